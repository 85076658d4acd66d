#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace q7::test {

// How long a GUI run may take: software rendering on a busy machine makes
// slow frames. It stays below the time limit of a test (300 s by default),
// so that a run that hangs is ended with its output in the test's report.
inline constexpr std::chrono::seconds kGuiRunLimit{240};

// Runs a command (program and arguments) under xvfb-run -a with a
// 1920x1080x24 screen, each run its own free display. Two runs that start
// together may pick the same display, or trip over each other's clean-up, and
// on a loaded machine a program now and then finds no server at its display;
// each hides the program's own status, so such a run is made again.
RunResult runUnderXvfb(const std::vector<std::string>& command, const ChildProcess::Options& options,
                       std::chrono::milliseconds timeout = kGuiRunLimit);

} // namespace q7::test
