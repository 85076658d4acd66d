#include "workbench/shell/bench/BenchPrograms.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "workbench/project/ProjectFile.h"

extern char** environ;

namespace q7::bench {

namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// This process's environment with `env` laid over it.
std::vector<std::string> environmentWith(const Environment& env) {
  std::vector<std::string> all;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (env.count(text.substr(0, text.find('='))) == 0) all.push_back(text);
  }
  for (const auto& [name, value] : env) all.push_back(name + "=" + value);
  return all;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

pid_t spawn(const std::filesystem::path& program, const std::vector<std::string>& args, const Environment& env,
            const std::filesystem::path& outPath, const std::filesystem::path& errPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> argTexts{program.string()};
  argTexts.insert(argTexts.end(), args.begin(), args.end());
  std::vector<std::string> envTexts = environmentWith(env);
  std::vector<char*> argv = pointers(argTexts);
  std::vector<char*> envp = pointers(envTexts);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

std::int64_t clockTicksPerSecond() { return ::sysconf(_SC_CLK_TCK); }

} // namespace

std::filesystem::path binDir() {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
}

std::filesystem::path libDir() { return binDir().parent_path() / "lib"; }

Program::Program(const std::filesystem::path& program, const std::vector<std::string>& args, const Environment& env,
                 const std::filesystem::path& logDir, const std::string& name)
    : errPath_(logDir / (name + ".err")) {
  pid_ = spawn(program, args, env, logDir / (name + ".out"), errPath_);
  if (pid_ <= 0) std::fprintf(stderr, "cannot start %s\n", program.c_str());
}

Program::~Program() { (void)stop(); }

bool Program::running() {
  if (pid_ <= 0 || status_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return false;
}

bool Program::waitForErr(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (err().find(text) != std::string::npos) return true;
    if (!running() || std::chrono::steady_clock::now() >= deadline) return err().find(text) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string Program::err() const { return readFile(errPath_); }

double Program::cpuSeconds() const {
  // Fields 14 and 15 of /proc/PID/stat, user and system time in clock
  // ticks; they count every thread of the process. The name in field 2 may
  // hold blanks, so the fields are counted from its closing parenthesis.
  const std::string stat = readFile("/proc/" + std::to_string(pid_) + "/stat");
  const std::size_t end = stat.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream fields(stat.substr(end + 2));
  std::string field;
  long long user = 0;
  long long system = 0;
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14) user = std::atoll(field.c_str());
    if (number == 15) system = std::atoll(field.c_str());
  }
  return static_cast<double>(user + system) / static_cast<double>(clockTicksPerSecond());
}

std::optional<int> Program::stop() {
  if (!running()) return status_;
  ::kill(pid_, SIGTERM);
  for (int i = 0; i < 500 && running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (running()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    status_ = std::nullopt;
    pid_ = -1;
  }
  return status_;
}

Finished runToEnd(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::filesystem::path& logDir, const std::string& name) {
  Finished finished;
  const pid_t pid = spawn(program, args, {}, logDir / (name + ".out"), logDir / (name + ".err"));
  if (pid <= 0) return finished;
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return finished;
  finished.peakRssKb = usage.ru_maxrss;
  if (WIFEXITED(status)) finished.status = WEXITSTATUS(status);
  return finished;
}

VirtualDisplay::VirtualDisplay(const std::filesystem::path& logDir) {
  // Xvfb writes the number of the display it found free to -displayfd, a
  // descriptor it inherits (pipe() sets no close-on-exec).
  int fds[2];
  if (::pipe(fds) != 0) return;
  server_ = std::make_unique<Program>("Xvfb",
                                      std::vector<std::string>{"-displayfd", std::to_string(fds[1]), "-screen", "0",
                                                               "1920x1080x24", "-nolisten", "tcp"},
                                      Environment{}, logDir, "xvfb");
  ::close(fds[1]);
  std::string number;
  pollfd readable{fds[0], POLLIN, 0};
  while (::poll(&readable, 1, 20000) > 0) {
    char c = 0;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (!number.empty()) name_ = ":" + number;
  else std::fprintf(stderr, "Xvfb did not start: %s\n", server_->err().c_str());
}

UdpSimulator::UdpSimulator(const std::filesystem::path& dir, int extraSignals) : dir_(dir) {
  process_ = std::make_unique<Program>(binDir() / "q7-sim",
                                       std::vector<std::string>{"udp", "--udp", "0", "--local", "--a2l",
                                                                (dir / "sim.a2l").string(), "--signals",
                                                                std::to_string(extraSignals)},
                                       Environment{}, dir, "sim");
  const std::string running = "q7-sim running on UDP port ";
  if (!process_->waitForErr(running, std::chrono::seconds(20))) {
    std::fprintf(stderr, "q7-sim did not start: %s\n", process_->err().c_str());
    return;
  }
  const std::string err = process_->err();
  const int port = std::atoi(err.c_str() + err.find(running) + running.size());
  const Finished saved = runToEnd(binDir() / "orvane-cli",
                             {"--a2l", (dir / "sim.a2l").string(), "--udp", "127.0.0.1:" + std::to_string(port),
                              "save-config", config().string()},
                             dir, "save-config");
  if (saved.status != 0) {
    std::fprintf(stderr, "orvane-cli save-config failed\n");
    return;
  }
  port_ = static_cast<std::uint16_t>(port);
}

std::vector<std::string> simulatorSignals(int extraSignals) {
  std::vector<std::string> names{"SIM:sim_counter_u8", "SIM:sim_counter_u32", "SIM:sim_sine",    "SIM:sim_ramp",
                                 "SIM:sim_square",     "SIM:sim_temperature", "SIM:sim_noise"};
  for (int i = 0; i < extraSignals; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "SIM:sim_signal_%04d", i);
    names.push_back(name);
  }
  return names;
}

bool writeDisplayProject(const std::filesystem::path& path, const std::vector<std::string>& signals) {
  return writeDisplaysProject(path, signals, signals);
}

bool writeDisplaysProject(const std::filesystem::path& path, const std::vector<std::string>& scopeSignals,
                          const std::vector<std::string>& valueSignals) {
  gui::Project project;
  project.pages = {gui::PageConfig{0, "Page 1", ""}};
  if (!scopeSignals.empty()) {
    gui::DisplayConfig scope;
    scope.title = "Scope 1";
    scope.signals = scopeSignals;
    project.displays.push_back(scope);
  }
  if (!valueSignals.empty()) {
    gui::DisplayConfig values;
    values.kind = gui::DisplayKind::Numeric;
    values.title = "Values 1";
    values.id = 1;
    values.signals = valueSignals;
    project.displays.push_back(values);
  }
  return gui::writeProject(path, project).ok();
}

bool writeBusProject(const std::filesystem::path& path, const std::string& busName, const std::filesystem::path& dbc,
                     const std::string& channel) {
  gui::Project project;
  project.pages = {gui::PageConfig{0, "Page 1", ""}};
  project.buses = {gui::BusEntry{busName, dbc, channel, 500000, false, std::nullopt}};
  return gui::writeProject(path, project).ok();
}

std::optional<std::int64_t> loggedAtMs(const std::string& log, const std::string& text) {
  const std::size_t at = log.find(text);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t lineStart = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
  // "[YYYY-MM-DD HH:MM:SS.mmm]"
  const std::string line = log.substr(lineStart, 25);
  int h = 0, m = 0, s = 0, ms = 0;
  if (line.size() < 25 || std::sscanf(line.c_str() + 12, "%d:%d:%d.%d", &h, &m, &s, &ms) != 4) return std::nullopt;
  return ((static_cast<std::int64_t>(h) * 60 + m) * 60 + s) * 1000 + ms;
}

double best(std::vector<double> values) {
  return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

double worst(std::vector<double> values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

std::string loadAverageText() {
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) != 3) return "load average unknown";
  char text[64];
  std::snprintf(text, sizeof text, "load average %.2f, %.2f, %.2f", load[0], load[1], load[2]);
  return text;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

} // namespace q7::bench
