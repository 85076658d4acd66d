#pragma once
// What the workbench benchmarks run for real: programs of this build with
// their output in files, an X server of their own, the simulator on loopback
// UDP and the projects orvane-gui is started with.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/bench/BenchSupport.h"

namespace q7::bench {

// The folder of this program, where the build puts the other programs too.
std::filesystem::path binDir();
// The build's lib/ beside bin/, with libq7vcan.so.
std::filesystem::path libDir();

using Environment = std::map<std::string, std::string>;

// A program started with its standard output and error in files of `logDir`
// named after `name`. The destructor ends it and all it started.
class Program {
public:
  Program(const std::filesystem::path& program, const std::vector<std::string>& args, const Environment& env,
          const std::filesystem::path& logDir, const std::string& name);
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return process_.pid(); }
  bool running();
  // Waits until its standard error holds the text; false when the time ran
  // out or the program ended first.
  bool waitForErr(const std::string& text, std::chrono::milliseconds timeout);
  std::string err() const;
  // User and system CPU time of all its threads so far, in seconds.
  double cpuSeconds() const;
  // Ends it (SIGTERM, then SIGKILL) and waits; the exit status, or nothing
  // when it had to be killed.
  std::optional<int> stop();

private:
  ChildProcess process_;
};

// How a program run to its end ended.
struct Finished {
  int status = -1;          // exit status; -1 when it could not start, was killed or ran 30 minutes
  long long peakRssKb = 0;  // its largest resident memory
};
Finished runToEnd(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::filesystem::path& logDir, const std::string& name);

// Xvfb on a display number it chooses itself, with a 1920x1080x24 screen.
class VirtualDisplay {
public:
  explicit VirtualDisplay(const std::filesystem::path& logDir);
  bool ok() const { return !name_.empty(); }
  // ":N", the DISPLAY of the programs run on it.
  const std::string& name() const { return name_; }
  // The X server's own CPU time so far, in seconds.
  double serverCpuSeconds() const { return server_ ? server_->cpuSeconds() : 0; }

private:
  std::unique_ptr<Program> server_;
  std::string name_;
};

// q7-sim on 127.0.0.1 with `extraSignals` load-test signals, its A2L file
// sim.a2l in `dir` and the ECU configuration sim.json that orvane-cli
// save-config writes for it.
class UdpSimulator {
public:
  UdpSimulator(const std::filesystem::path& dir, int extraSignals);
  bool ok() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  std::filesystem::path a2l() const { return dir_ / "sim.a2l"; }
  std::filesystem::path config() const { return dir_ / "sim.json"; }

private:
  std::filesystem::path dir_;
  std::unique_ptr<SimOnUdp> process_;
  std::uint16_t port_ = 0;
};

// The simulator's 7 measurements of the default model and the first
// `extraSignals` load-test signals, qualified with the ECU name "SIM".
std::vector<std::string> simulatorSignals(int extraSignals);

// A project of one page with a scope and a values display that both show
// `signals`.
bool writeDisplayProject(const std::filesystem::path& path, const std::vector<std::string>& signals);
// A project of one page with a scope of `scopeSignals` and a values display
// of `valueSignals`; an empty list makes no display.
bool writeDisplaysProject(const std::filesystem::path& path, const std::vector<std::string>& scopeSignals,
                          const std::vector<std::string>& valueSignals);
// A project with one passive bus on a CAN channel and no display.
bool writeBusProject(const std::filesystem::path& path, const std::string& busName, const std::filesystem::path& dbc,
                     const std::string& channel);

// The time of day of a log line of the "q7" logger ("[2024-12-16
// 10:05:28.123] ..."), in milliseconds, of the first line that holds `text`.
std::optional<std::int64_t> loggedAtMs(const std::string& log, const std::string& text);

// Smallest, middle and largest value of a list of figures.
double best(std::vector<double> values);
double median(std::vector<double> values);
double worst(std::vector<double> values);

// The machine's load average over 1, 5 and 15 minutes, as a line of text:
// other load only ever adds to a figure.
std::string loadAverageText();

} // namespace q7::bench
