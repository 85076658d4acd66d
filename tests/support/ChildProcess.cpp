#include "tests/support/ChildProcess.h"

#include "tests/support/TempDir.h"
#include "tests/support/TestEnv.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

extern char** environ;

namespace q7::test {

namespace {

// The process groups of the children still alive, so that a test stopped by
// Ctrl-C or a plain kill takes them along: in groups of their own they no
// longer get the terminal's signals.
constexpr std::size_t kMaxGroups = 256;
std::atomic<pid_t> liveGroups[kMaxGroups];

void killLiveGroups(int sig) {
  for (auto& group : liveGroups)
    if (const pid_t id = group.load(); id > 0) ::kill(-id, SIGKILL);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

constexpr int kGroupKillerSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void installGroupKiller() {
  static const bool installed = [] {
    for (int sig : kGroupKillerSignals) {
      struct sigaction action {};
      action.sa_handler = killLiveGroups;
      ::sigemptyset(&action.sa_mask);
      ::sigaction(sig, &action, nullptr);
    }
    return true;
  }();
  (void)installed;
}

void addLiveGroup(pid_t id) {
  for (auto& group : liveGroups) {
    pid_t empty = 0;
    if (group.compare_exchange_strong(empty, id)) return;
  }
}

void removeLiveGroup(pid_t id) {
  for (auto& group : liveGroups) {
    pid_t expected = id;
    if (group.compare_exchange_strong(expected, 0)) return;
  }
}

// The processes of the group but its leader that have not ended.
std::vector<pid_t> othersInGroup(pid_t group) {
  std::vector<pid_t> others = liveGroupMembers(group);
  std::erase(others, group);
  return others;
}

// Waits until no process of the group but its leader is left; false when the
// time ran out first.
bool othersEnded(pid_t group, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!othersInGroup(group).empty()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A copy of the program that every user may run, in a fresh folder under
// the temporary folder that every user may enter; the folder is returned.
std::filesystem::path copyAnyoneMayRun(const std::filesystem::path& program) {
  const std::filesystem::path dir = makeTempDir("q7program");
  const auto copy = dir / program.filename();
  std::error_code error;
  std::filesystem::copy_file(program, copy, error);
  if (!error) ::chmod(copy.c_str(), 0755);
  if (error || ::chmod(dir.c_str(), 0755) != 0) {
    std::filesystem::remove_all(dir, error);
    throw std::runtime_error("cannot copy " + program.string() + " where every user may run it");
  }
  return dir;
}

// A sanitizer's options name files by path (suppressions=...), which a
// program run as nobody cannot read where a folder above them is closed to
// others: each such file is copied beside the program's copy and the option
// names the copy.
std::string withFilesAnyoneMayRead(const std::string& entry, const std::filesystem::path& dir) {
  static constexpr const char* kSanitizers[] = {"ASAN_OPTIONS=", "LSAN_OPTIONS=", "TSAN_OPTIONS=", "UBSAN_OPTIONS="};
  if (std::none_of(std::begin(kSanitizers), std::end(kSanitizers),
                   [&](const char* name) { return entry.starts_with(name); }))
    return entry;
  static constexpr std::string_view kKey = "suppressions=";
  std::string result = entry;
  std::size_t at = result.find(kKey);
  if (at == std::string::npos) return result;
  at += kKey.size();
  // A path with spaces or colons comes in quotes, which the sanitizers take.
  const bool quoted = at < result.size() && (result[at] == '\'' || result[at] == '"');
  const std::size_t begin = quoted ? at + 1 : at;
  const std::size_t end = std::min(quoted ? result.find(result[at], begin) : result.find(':', begin), result.size());
  const std::filesystem::path original = result.substr(begin, end - begin);
  const std::filesystem::path copy = dir / original.filename();
  std::error_code error;
  std::filesystem::copy_file(original, copy, std::filesystem::copy_options::overwrite_existing, error);
  if (error || ::chmod(copy.c_str(), 0644) != 0) return result;
  return result.replace(begin, end - begin, copy.string());
}

// A capture file of the runner's own lives in memory, not in the temporary
// folder: nothing is left behind when the test is killed before its
// destructor runs (a time limit's SIGKILL).
int captureFile(const char* kind) {
  const int fd = ::memfd_create(kind, MFD_CLOEXEC);
  if (fd < 0) throw std::runtime_error(std::string("memfd_create failed: ") + std::strerror(errno));
  return fd;
}

// All the capture holds so far, read from its start whatever the child's
// descriptor offset is.
std::string readCapture(int fd) {
  std::string text;
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
}
} // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program, std::vector<std::string> args)
    : ChildProcess(program, std::move(args), Options{}) {}

ChildProcess::ChildProcess(const std::filesystem::path& program, std::vector<std::string> args, Options options) {
  std::filesystem::path run = program;
  if (options.asNobody && ::geteuid() == 0 && program.string().find('/') != std::string::npos) {
    copyDir_ = copyAnyoneMayRun(program);
    run = copyDir_ / program.filename();
    if (options.workDir.empty()) options.workDir = copyDir_;
  }
  // Made before the fork: the child only execs.
  std::vector<std::string> envStrings;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    const auto name = text.substr(0, text.find('='));
    if (!options.env.count(name)) envStrings.push_back(text);
  }
  for (const auto& [name, value] : options.env) envStrings.push_back(name + "=" + value);
  if (!copyDir_.empty())
    for (std::string& text : envStrings) text = withFilesAnyoneMayRead(text, copyDir_);
  std::vector<char*> envp;
  for (auto& text : envStrings) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings{run.string()};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& text : argStrings) argv.push_back(text.data());
  argv.push_back(nullptr);
  const bool onPath = argStrings[0].find('/') == std::string::npos;
  start(
      [&] {
        if (onPath) ::execvpe(argv[0], argv.data(), envp.data());
        else ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
      },
      options);
}

ChildProcess::ChildProcess(const std::function<int()>& body) : ChildProcess(body, Options{}) {}

ChildProcess::ChildProcess(const std::function<int()>& body, const Options& options) {
  start(
      [&] {
        int code = 125;
        try {
          code = body();
        } catch (...) {
        }
        // No exit handlers and no flush of stdio buffers copied from the
        // parent: what the body wrote is in its files already.
        ::_exit(code);
      },
      options);
}

void ChildProcess::start(const std::function<void()>& inChild, const Options& options) {
  outPath_ = options.outPath;
  errPath_ = options.errPath;
  if (outPath_.empty()) outFd_ = captureFile("q7child-out");
  if (errPath_.empty()) errFd_ = captureFile("q7child-err");
  int stdinPipe[2] = {-1, -1};
  if (options.stdinText && ::pipe(stdinPipe) != 0) throw std::runtime_error("pipe failed");

  installGroupKiller();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // A group of its own, which the destructor kills whole: the program's
    // own children too (xvfb-run's Xvfb server, a shell's commands).
    ::setpgid(0, 0);
    const int out = outFd_ >= 0 ? outFd_ : ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = errFd_ >= 0 ? errFd_ : ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(options.stdoutFd >= 0 ? options.stdoutFd : out, 1);
    ::dup2(err, 2);
    if (options.stdinFd >= 0) {
      ::dup2(options.stdinFd, 0);
    } else if (stdinPipe[0] >= 0) {
      ::dup2(stdinPipe[0], 0);
      ::close(stdinPipe[1]);
    } else {
      const int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
    }
    if (!options.workDir.empty() && ::chdir(options.workDir.c_str()) != 0) ::_exit(126);
    constexpr uid_t kNobody = 65534;
    if (options.asNobody && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
      ::_exit(126);
    // A forked body must not end the test's other children when it is ended
    // itself (an exec resets these anyway).
    for (int sig : kGroupKillerSignals) ::signal(sig, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    inChild();
    ::_exit(127);
  }
  // Also here, so that the group exists before the destructor may kill it.
  ::setpgid(pid_, pid_);
  addLiveGroup(pid_);
  pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (stdinPipe[0] >= 0) {
    ::close(stdinPipe[0]);
    const std::string& text = *options.stdinText;
    std::size_t done = 0;
    while (done < text.size()) {
      const auto n = ::write(stdinPipe[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(stdinPipe[1]);
  }
}

// The child is reaped only here: until then its process ID stays taken, so
// the group of that ID is still the child's own and no other process's.
// The group is ended with SIGTERM, so that what it started cleans up (an X
// server removes its lock file and socket in /tmp, xvfb-run its folder);
// SIGKILL only takes what is still there after a few seconds. The processes
// the child started go first, so that a wrapper such as xvfb-run sees its
// command end and cleans up after it as it does after a normal run.
ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    constexpr auto kCleanUpTime = std::chrono::seconds(5);
    if (running()) {
      const std::vector<pid_t> started = othersInGroup(pid_);
      for (pid_t member : started) ::kill(member, SIGTERM);
      if (started.empty() || !wait(kCleanUpTime)) ::kill(pid_, SIGTERM);
      wait(kCleanUpTime);
    }
    // Those that outlive the child, such as the X server xvfb-run told to
    // stop as it ended.
    ::kill(-pid_, SIGTERM);
    if (running() || !othersEnded(pid_, kCleanUpTime)) ::kill(-pid_, SIGKILL);
    wait(std::chrono::seconds(5));
    ::waitpid(pid_, nullptr, WNOHANG);
    removeLiveGroup(pid_);
  }
  if (pidFd_ >= 0) ::close(pidFd_);
  std::error_code ignored;
  if (outFd_ >= 0) ::close(outFd_);
  if (errFd_ >= 0) ::close(errFd_);
  if (!copyDir_.empty()) std::filesystem::remove_all(copyDir_, ignored);
}

bool ChildProcess::running() {
  if (exitCode_ || pid_ <= 0) return false;
  siginfo_t info{};
  // The system call itself, which also tells the resources of a child that
  // is not reaped yet (the C library's waitid has no argument for them).
  if (::syscall(SYS_waitid, P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT, &usage_) != 0) {
    exitCode_ = -1;
    return false;
  }
  if (info.si_pid == 0) return true;
  exitCode_ = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
  return false;
}

void ChildProcess::signal(int sig) {
  if (running()) ::kill(pid_, sig);
}

// Woken by the child's end itself where the system gives a descriptor for
// it, so that a benchmark's wall clock is the child's own.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    if (pidFd_ >= 0) {
      pollfd ended{pidFd_, POLLIN, 0};
      ::poll(&ended, 1, static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 1000)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return exitCode_;
}

namespace {

// Waits until the captured text holds `text`; the last look comes after the
// child ended or the time ran out, so nothing it wrote before is missed.
template <class Captured>
bool waitForText(ChildProcess& child, Captured captured, const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (captured().find(text) != std::string::npos) return true;
    if (!child.running() || std::chrono::steady_clock::now() >= deadline)
      return captured().find(text) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

} // namespace

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  return waitForText(*this, [this] { return out(); }, text, timeout);
}

bool ChildProcess::waitForErrorOutput(const std::string& text, std::chrono::milliseconds timeout) {
  return waitForText(*this, [this] { return err(); }, text, timeout);
}

std::string ChildProcess::out() const { return outFd_ >= 0 ? readCapture(outFd_) : readFile(outPath_); }
std::string ChildProcess::err() const { return errFd_ >= 0 ? readCapture(errFd_) : readFile(errPath_); }

std::optional<rusage> ChildProcess::usage() {
  if (running() || !exitCode_ || *exitCode_ < 0) return std::nullopt;
  return usage_;
}

RunResult runProgram(const std::filesystem::path& program, std::vector<std::string> args,
                     ChildProcess::Options options, std::chrono::milliseconds timeout) {
  ChildProcess child(program, std::move(args), std::move(options));
  RunResult result;
  auto code = child.wait(timeout);
  result.exitCode = code ? *code : -1;
  result.out = child.out();
  result.err = child.err();
  return result;
}

std::chrono::steady_clock::duration timeOfARun(const std::filesystem::path& program, std::vector<std::string> args) {
  const auto start = std::chrono::steady_clock::now();
  const RunResult run = runProgram(program, std::move(args));
  const auto took = std::chrono::steady_clock::now() - start;
  if (run.exitCode != 0)
    throw std::runtime_error(program.string() + " ended with " + std::to_string(run.exitCode) + ": " + run.err);
  return took;
}

namespace {

// Whether a UDP socket can be bound to 127.0.0.1:port (0: any port), and the
// port it got.
int bindUdp(int port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t length = sizeof address;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  ::close(fd);
  return bound ? ntohs(address.sin_port) : -1;
}

// The first port the kernel hands out to a socket bound to port 0.
int firstEphemeralPort() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int first = 0;
  return range >> first ? first : 0;
}

} // namespace

std::vector<pid_t> liveGroupMembers(pid_t group) {
  std::vector<pid_t> members;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    // pid (comm) state ppid pgrp ...: comm may hold spaces and parentheses.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    int processGroup = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &parent, &processGroup) != 3) continue;
    if (processGroup == group && state != 'Z') members.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return members;
}

std::uint64_t udpReceiveDrops(pid_t pid) {
  // The process's sockets by inode, from its descriptors ("socket:[N]").
  std::vector<std::string> inodes;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.rfind("socket:[", 0) == 0) inodes.push_back(target.substr(8, target.size() - 9));
  }
  std::uint64_t drops = 0;
  for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line); // the column names
    while (std::getline(in, line)) {
      // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ref pointer drops
      std::istringstream fields(line);
      std::vector<std::string> field;
      for (std::string word; fields >> word;) field.push_back(word);
      if (field.size() >= 13 && std::find(inodes.begin(), inodes.end(), field[9]) != inodes.end())
        drops += std::stoull(field.back());
    }
  }
  return drops;
}

namespace {

// Whether the process is stopped by a signal (state T in /proc).
bool isStopped(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  // pid (comm) state ...: comm may hold spaces and parentheses.
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
}

} // namespace

bool holdUntilDropped(ChildProcess& held, std::uint64_t drops, std::chrono::milliseconds longest) {
  const auto deadline = std::chrono::steady_clock::now() + longest;
  held.signal(SIGSTOP);
  bool stopped = false;
  while (!(stopped = isStopped(held.pid())) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::uint64_t before = udpReceiveDrops(held.pid());
  bool dropped = false;
  while (stopped && !(dropped = udpReceiveDrops(held.pid()) >= before + drops) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  held.signal(SIGCONT);
  return dropped;
}

int freeUdpPort() {
  // Below the kernel's ephemeral range: a simulator of another test that
  // binds port 0 never gets it between this call and the test's use.
  constexpr int kLowest = 10000;
  const int end = firstEphemeralPort();
  if (end > kLowest) {
    static std::atomic<unsigned> calls{0};
    const unsigned span = static_cast<unsigned>(end - kLowest);
    // Test processes that start together begin far apart.
    const unsigned start = static_cast<unsigned>(::getpid()) * 7919u + calls.fetch_add(1) * 101u;
    for (unsigned i = 0; i < 64; ++i)
      if (const int port = bindUdp(kLowest + static_cast<int>((start + i) % span)); port > 0) return port;
  }
  return bindUdp(0);
}

} // namespace q7::test
