#pragma once
// What the benchmark programs share: the memory figures of this process, a
// run of a child with its output and processor time, a run of llvm-dwarfdump
// to compare with, and (from tests/support) the temporary folder of a run.
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "tests/support/TempDir.h"

namespace q7::bench {

using q7::test::TempDir;

// A kB field of /proc/self/status ("VmRSS", "VmHWM"); -1 when it is missing.
long statusKb(const char* field);

// Processor time (user and system) of a finished child: on a busy machine
// far steadier than the wall clock, and the same measure for every side.
double cpuSeconds(const rusage& usage);

// One run of a program (looked up on PATH when its name has no '/'): its
// standard output, and the resources it used, waited for as this child only.
struct ChildRun {
  bool succeeded = false; // started, and exited with status 0
  std::string out;        // empty when discarded
  rusage usage{};
};
// `discardOutput` sends its standard output and error to /dev/null.
ChildRun runChild(const std::vector<std::string>& args, bool discardOutput = false);

struct ChildFigures {
  double seconds = -1; // of processor time; negative when the child failed
  double peakBytes = 0;
};

// One `llvm-dwarfdump --debug-info FILE > /dev/null`.
ChildFigures runDwarfdump(const std::filesystem::path& path);

} // namespace q7::bench
