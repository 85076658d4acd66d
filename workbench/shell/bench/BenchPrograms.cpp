/*
 * Starts the programs a benchmark measures, reads their cost from the kernel and prepares their
 * input. A Program stays alive while its CPU time is sampled from /proc; runToEnd waits instead
 * and hands back exit status and peak memory. The simulator setup needs both kinds in order, since
 * orvane-cli can save a configuration only once the simulator has a port. The project writers fill
 * a gui::Project in memory and leave the file to writeProject, and the last helpers turn log lines
 * and lists of figures into numbers.
 */
#include "workbench/shell/bench/BenchPrograms.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "workbench/project/ProjectFile.h"

namespace q7::bench {

namespace {

// Reads to the end of the stream instead of asking for a size, which /proc files report as 0. A
// file that cannot be opened gives an empty string, which cpuSeconds turns into 0.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

ChildProcess::Options logsIn(const Environment& env, const std::filesystem::path& logDir, const std::string& name) {
  ChildProcess::Options options;
  options.env = env;
  options.outPath = logDir / (name + ".out");
  options.errPath = logDir / (name + ".err");
  return options;
}

std::int64_t clockTicksPerSecond() { return ::sysconf(_SC_CLK_TCK); }

} // namespace

std::filesystem::path binDir() {
  std::error_code error;
  // The link names the running executable, so neither the working directory nor argv[0] matters.
  // With the error_code overload a failed read gives an empty path instead of an exception.
  return std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
}

std::filesystem::path libDir() { return binDir().parent_path() / "lib"; }

Program::Program(const std::filesystem::path& program, const std::vector<std::string>& args, const Environment& env,
                 const std::filesystem::path& logDir, const std::string& name)
    : process_(program, args, logsIn(env, logDir, name)) {}

bool Program::running() { return process_.running(); }

bool Program::waitForErr(const std::string& text, std::chrono::milliseconds timeout) {
  return process_.waitForErrorOutput(text, timeout);
}

std::string Program::err() const { return process_.err(); }

double Program::cpuSeconds() const {
  // Fields 14 and 15 of /proc/PID/stat, user and system time in clock
  // ticks; they count every thread of the process. The name in field 2 may
  // hold blanks, so the fields are counted from its closing parenthesis.
  const std::string stat = readFile("/proc/" + std::to_string(pid()) + "/stat");
  // The last parenthesis, because the name itself may contain one.
  const std::size_t end = stat.rfind(')');
  if (end == std::string::npos) return 0;
  // Skips the parenthesis and the blank after it, so the first word read is field 3: in "42 (a b)
  // S 1" end is 7 and the text from 9 on starts with "S".
  std::istringstream fields(stat.substr(end + 2));
  std::string field;
  long long user = 0;
  long long system = 0;
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14) user = std::atoll(field.c_str());
    if (number == 15) system = std::atoll(field.c_str());
  }
  // 250 user and 50 system ticks at 100 ticks per second make 3.0 seconds.
  return static_cast<double>(user + system) / static_cast<double>(clockTicksPerSecond());
}

std::optional<int> Program::stop() {
  if (!process_.running()) return process_.wait(std::chrono::milliseconds(0));
  process_.signal(SIGTERM);
  if (const std::optional<int> status = process_.wait(std::chrono::seconds(5))) return status;
  // From here on the result is empty whatever the second wait returns, so a caller can tell a
  // forced end from an exit status.
  process_.signal(SIGKILL);
  (void)process_.wait(std::chrono::seconds(5));
  return std::nullopt;
}

Finished runToEnd(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::filesystem::path& logDir, const std::string& name) {
  Finished finished;
  ChildProcess child(program, args, logsIn({}, logDir, name));
  const std::optional<int> status = child.wait(std::chrono::minutes(30));
  const std::optional<rusage> usage = child.usage();
  // Status 137 leaves the defaults of -1 and 0 kB, while status 1 is passed on: a program that
  // reports failure still ran to its end.
  if (!status || !usage || *status >= 128) return finished; // killed, or not started
  finished.status = *status;
  // Linux gives ru_maxrss in kilobytes already.
  finished.peakRssKb = usage->ru_maxrss;
  return finished;
}

VirtualDisplay::VirtualDisplay(const std::filesystem::path& logDir) {
  // Xvfb writes the number of the display it found free to -displayfd, a
  // descriptor it inherits (pipe() sets no close-on-exec).
  int fds[2];
  // Returning here leaves server_ null and name_ empty, so ok() is false and serverCpuSeconds()
  // gives 0.
  if (::pipe(fds) != 0) return;
  server_ = std::make_unique<Program>("Xvfb",
                                      std::vector<std::string>{"-displayfd", std::to_string(fds[1]), "-screen", "0",
                                                               "1920x1080x24", "-nolisten", "tcp"},
                                      Environment{}, logDir, "xvfb");
  ::close(fds[1]);
  std::string number;
  pollfd readable{fds[0], POLLIN, 0};
  // The parent's copy of the write end is closed by now, so the read returns 0 and ends the loop
  // when Xvfb exits early. The 20 seconds apply to each byte, not to the whole number; "99" and a
  // newline give the name ":99".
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
  process_ = std::make_unique<SimOnUdp>(
      binDir() / "q7-sim",
      std::vector<std::string>{"--a2l", (dir / "sim.a2l").string(), "--signals", std::to_string(extraSignals)},
      dir / "sim.err");
  const int port = process_->port();
  if (port == 0) return;
  const Finished saved = runToEnd(binDir() / "orvane-cli",
                             {"--a2l", (dir / "sim.a2l").string(), "--udp", "127.0.0.1:" + std::to_string(port),
                              "save-config", config().string()},
                             dir, "save-config");
  if (saved.status != 0) {
    std::fprintf(stderr, "orvane-cli save-config failed\n");
    return;
  }
  // Set last, so ok() stays false unless the simulator has its port and the configuration was
  // saved.
  port_ = static_cast<std::uint16_t>(port);
}

std::vector<std::string> simulatorSignals(int extraSignals) {
  std::vector<std::string> names{"SIM:sim_counter_u8", "SIM:sim_counter_u32", "SIM:sim_sine",    "SIM:sim_ramp",
                                 "SIM:sim_square",     "SIM:sim_temperature", "SIM:sim_noise"};
  for (int i = 0; i < extraSignals; ++i) {
    char name[32];
    // Padded to four digits: 2 extra signals add SIM:sim_signal_0000 and SIM:sim_signal_0001.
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
    // Also 1 when there is no scope and this is the only display; the scope keeps the default id.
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
  // The hour starts at character 12, after the bracket, the ten characters of the date and a
  // blank. The fraction is read as a whole number, which is milliseconds only because the logger
  // writes three digits.
  if (line.size() < 25 || std::sscanf(line.c_str() + 12, "%d:%d:%d.%d", &h, &m, &s, &ms) != 4) return std::nullopt;
  // 10:05:28.123 gives 36328123. The date is left out, so two results can be subtracted only
  // within one day.
  return ((static_cast<std::int64_t>(h) * 60 + m) * 60 + s) * 1000 + ms;
}

// Smaller counts as better, as for times and other costs. An empty list gives 0, which looks the
// same as a measured 0.
double best(std::vector<double> values) {
  return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

double worst(std::vector<double> values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

std::string loadAverageText() {
  double load[3] = {0, 0, 0};
  // getloadavg returns how many of the averages it could get, or -1.
  if (::getloadavg(load, 3) != 3) return "load average unknown";
  char text[64];
  std::snprintf(text, sizeof text, "load average %.2f, %.2f, %.2f", load[0], load[1], load[2]);
  return text;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // An even count takes the upper of the two middle values, not their mean: 4, 1, 3, 2 gives 3.
  // The list is a copy, so sorting leaves the caller's order alone.
  return values[values.size() / 2];
}

} // namespace q7::bench
