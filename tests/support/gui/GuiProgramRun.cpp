/*
 * Runs the GUI program on a virtual screen in a test's folder, and prepares input for it. runGui
 * builds the command line, underXvfb fills in the options, and runUnderXvfb does the run.
 * saveUdpSimConfig has the command line program write a configuration for a running simulator, and
 * writeTwoSignalRecording makes a small recording directly through the storage writer.
 */
#include "tests/support/gui/GuiProgramRun.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>

#include "storage/RecordingWriter.h"
#include "tests/support/XvfbRun.h"

namespace q7::test {

std::string gui() { return (binDir() / "orvane-gui").string(); }

ChildProcess::Options guiOptions(const TempDir& dir) {
  ChildProcess::Options options;
  // Turns off AddressSanitizer's leak check, whose findings at exit would otherwise change the
  // program's exit status.
  options.env["ASAN_OPTIONS"] = "detect_leaks=0";
  options.workDir = dir.path();
  return options;
}

RunResult underXvfb(const TempDir& dir, std::vector<std::string> args, ChildProcess::Options options,
                    std::chrono::seconds limit) {
  // A missing workDir selects the defaults of guiOptions; the caller's variables are laid over
  // them and win for equal names.
  if (options.workDir.empty()) {
    auto base = guiOptions(dir);
    for (auto& [k, v] : options.env) base.env[k] = v;
    options = base;
  }
  return runUnderXvfb(args, options, limit);
}

RunResult runGui(const TempDir& dir, std::vector<std::string> args) {
  std::vector<std::string> command{gui(), "--settings", (dir / "settings.json").string()};
  command.insert(command.end(), args.begin(), args.end());
  return underXvfb(dir, command);
}

// Expects sim.a2l in the test's folder and a simulator that has reported its UDP port, since
// udpPort() is 0 otherwise.
RunResult saveUdpSimConfig(const TempDir& dir, const SimProcess& sim, const std::filesystem::path& config) {
  return runProgram(binDir() / "orvane-cli", {"--a2l", (dir / "sim.a2l").string(), "--udp",
                                              "127.0.0.1:" + std::to_string(sim.udpPort()), "save-config",
                                              config.string()});
}

std::filesystem::path writeTwoSignalRecording(const std::filesystem::path& dir, const std::string& first,
                                              const std::string& second) {
  storage::RecordingInfo info;
  info.source = "hand-made";
  storage::GroupInfo group;
  group.name = "10ms";
  group.ecu = "ECU1";
  group.recordSize = 3;
  group.signals.resize(2);
  group.signals[0].name = first;
  group.signals[1].name = second;
  group.signals[1].recordOffset = 2;
  info.groups = {group};
  auto writer = storage::RecordingWriter::create(dir, info, {});
  EXPECT_TRUE(writer) << writer.error().text();
  // EXPECT_TRUE records the failure but does not leave the function, so this return keeps value()
  // from being used without a writer.
  if (!writer) return dir;
  const std::uint8_t record[3] = {1, 2, 3};
  // Ten equal records at 0 to 90,000,000, a step of 10 ms in nanoseconds, as the group's name
  // says.
  for (std::int64_t i = 0; i < 10; ++i) writer.value()->push(0, i * 10'000'000, std::span(record, 3));
  EXPECT_TRUE(writer.value()->close());
  return dir;
}

} // namespace q7::test
