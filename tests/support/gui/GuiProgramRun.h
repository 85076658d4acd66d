#pragma once
// Real orvane-gui runs under Xvfb, and what such runs are given: the
// simulator's session configuration and small recordings.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TestEnv.h"
#include "tests/support/XvfbRun.h"

namespace q7::test {

// The orvane-gui of this build.
std::string gui();

// A run in the test's folder. The GL driver's own allocations stay until
// exit, so leaks are not checked; the App's are checked by the headless tests.
ChildProcess::Options guiOptions(const TempDir& dir);

// Runs orvane-gui (or a wrapper) under Xvfb; without options of its own a
// run gets guiOptions, and the environment given is added to theirs.
RunResult underXvfb(const TempDir& dir, std::vector<std::string> args, ChildProcess::Options options = {},
                    std::chrono::seconds limit = kGuiRunLimit);
// orvane-gui with a settings file of the test's folder and these options,
// under Xvfb.
RunResult runGui(const TempDir& dir, std::vector<std::string> args);

// orvane-cli's save-config for the simulator on loopback UDP with the A2L
// it wrote to the test's folder.
RunResult saveUdpSimConfig(const TempDir& dir, const SimProcess& sim, const std::filesystem::path& config);

// A recording of one ECU group "10ms" with two signals and ten records, as a
// measurement leaves it; the test fails on an error.
std::filesystem::path writeTwoSignalRecording(const std::filesystem::path& dir, const std::string& first,
                                              const std::string& second);

} // namespace q7::test
