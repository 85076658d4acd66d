#pragma once
// What the benchmark programs share: the memory figures of this process, a
// run of a child with its output and processor time, a run of llvm-dwarfdump
// to compare with, and (from tests/support) the temporary folder of a run and
// the runner of child processes.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace q7::bench {

using q7::test::ChildProcess;
using q7::test::TempDir;

// A kB field of /proc/self/status ("VmRSS", "VmHWM"); -1 when it is missing.
long statusKb(const char* field);

// Processor time (user and system) of a finished child: on a busy machine
// far steadier than the wall clock, and the same measure for every side.
double cpuSeconds(const rusage& usage);

// One run of a program (looked up on PATH when its name has no '/') through
// the tests' runner: its standard output, and the resources it used. What it
// writes to standard error is passed on to ours after its end.
struct ChildRun {
  bool succeeded = false; // started, and exited with status 0 within the limit
  std::string out;        // empty when discarded
  rusage usage{};
};
// `discardOutput` sends its standard output and error to /dev/null. A run
// that takes longer than `limit` is ended.
ChildRun runChild(const std::vector<std::string>& args, bool discardOutput = false,
                  std::chrono::minutes limit = std::chrono::minutes(30));

// q7-sim (`program`) on a UDP port of its choosing on 127.0.0.1:
// "q7-sim udp --udp 0 --local" and `args`, its log (standard error) in `log`.
// port() is 0 when it did not tell its port within 20 s; what it logged is
// then on our standard error.
class SimOnUdp {
public:
  SimOnUdp(const std::filesystem::path& program, const std::vector<std::string>& args, const std::filesystem::path& log);
  std::uint16_t port() const { return port_; }
  ChildProcess& process() { return process_; }

private:
  ChildProcess process_;
  std::uint16_t port_ = 0;
};

struct ChildFigures {
  double seconds = -1; // of processor time; negative when the child failed
  double peakBytes = 0;
};

// One `llvm-dwarfdump --debug-info FILE > /dev/null`.
ChildFigures runDwarfdump(const std::filesystem::path& path);

} // namespace q7::bench
