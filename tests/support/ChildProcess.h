#pragma once
// The one way tests and benchmarks start other processes: a program with its
// arguments as a vector (never a shell line), or a function of this program
// run in a forked child; standard output and error captured in files; a time
// limit on every wait; and the child's process group, with all it started,
// ended with the object. Without GoogleTest, so that benchmarks use it too.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

namespace q7::test {

class ChildProcess {
public:
  struct Options {
    std::map<std::string, std::string> env; // added to the program's environment (not a body's)
    std::optional<std::string> stdinText;   // written to its standard input, then closed
    std::filesystem::path workDir;          // empty: the test's folder
    // Standard output goes to this descriptor (a pipe the test reads) instead
    // of the capture file; out() is then empty. The test closes its copy.
    int stdoutFd = -1;
    // Standard input comes from this descriptor (a pipe whose other end the
    // test holds open) instead of stdinText or /dev/null.
    int stdinFd = -1;
    // The files standard output and error are captured in, which the caller
    // keeps (a benchmark's logs; "/dev/null" discards). Empty: captures of
    // the runner's own in memory, gone with the object.
    std::filesystem::path outPath{};
    std::filesystem::path errPath{};
    // Run as the user nobody when the test runs as root, whom no file's
    // permissions refuse anything (exit code 126 when it cannot). A program
    // given by its path then runs as a copy in a temporary folder of its own
    // that every user may enter, which is also its working folder unless
    // workDir names one: the build may lie under a folder that only root
    // may enter (root's home, mode 0700).
    bool asNobody = false;
  };

  // A program by its path, or by a name without '/' looked up on PATH.
  ChildProcess(const std::filesystem::path& program, std::vector<std::string> args);
  ChildProcess(const std::filesystem::path& program, std::vector<std::string> args, Options options);
  // `body` run in a forked copy of this process, its result the exit code
  // (125 when it throws). For calls that might hang, grow or change the
  // process (its limits, its user); `body` must not use GoogleTest, and
  // writes what the test reads to standard output (descriptor 1).
  explicit ChildProcess(const std::function<int()>& body);
  ChildProcess(const std::function<int()>& body, const Options& options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  void signal(int sig);
  // The exit code (128 + N when killed by signal N, 127 when the program
  // could not be started), or nullopt on timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Waits until standard output holds the text; false on timeout or exit.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The same for standard error, where the simulator and the tools log.
  bool waitForErrorOutput(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20));

  std::string out() const;
  std::string err() const;
  // What the child used (processor time, peak memory), once it has ended.
  std::optional<rusage> usage();

private:
  void start(const std::function<void()>& inChild, const Options& options);

  pid_t pid_ = -1;
  int pidFd_ = -1; // readable once the child has ended; -1 where the system has none
  std::optional<int> exitCode_;
  rusage usage_{};
  std::filesystem::path outPath_; // the caller's capture files, if it named them
  std::filesystem::path errPath_;
  int outFd_ = -1; // the runner's own captures, in memory
  int errFd_ = -1;
  std::filesystem::path copyDir_; // the folder of the program's copy run as nobody
};

// Runs a program to its end; the usual way to test a command-line tool.
// A run that does not end within the time limit is ended, exit code -1.
struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};
RunResult runProgram(const std::filesystem::path& program, std::vector<std::string> args,
                     ChildProcess::Options options = {},
                     std::chrono::milliseconds timeout = std::chrono::seconds(60));

// How long a run of the program with these arguments (--help, say) takes on
// this machine now: what a bound on the time a program takes to end allows
// for a sanitizer build on a busy machine, beside the wait the bound is about.
// A run that fails or does not end in 60 s throws, which fails the calling
// test.
std::chrono::steady_clock::duration timeOfARun(const std::filesystem::path& program, std::vector<std::string> args);

// A free UDP port on 127.0.0.1 at the moment of the call, below the ports the
// kernel gives to sockets bound to port 0.
int freeUdpPort();

// The processes of a process group that have not ended (zombies have: only
// their parent's wait is left of them).
std::vector<pid_t> liveGroupMembers(pid_t group);

// The datagrams the kernel dropped for want of room in the receive buffers
// of the process's UDP sockets (XCP on UDP, the virtual CAN bus).
std::uint64_t udpReceiveDrops(pid_t pid);

// Holds `held` (SIGSTOP) until the kernel has dropped `drops` more datagrams
// for it, or `longest` has passed, then lets it go on (SIGCONT): the
// sender's rate, which a busy machine slows, sets only how long that takes.
// False when not that many were dropped in time.
bool holdUntilDropped(ChildProcess& held, std::uint64_t drops,
                      std::chrono::milliseconds longest = std::chrono::seconds(120));

} // namespace q7::test
