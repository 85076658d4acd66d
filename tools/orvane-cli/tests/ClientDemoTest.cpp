// scripts/demo, the main job, on the programs of this build.
#include <gtest/gtest.h>

#include "tools/orvane-cli/tests/ClientProgram.h"

namespace q7::tools::test {
namespace {

TEST(ClientDemo, RunsTheMainJobAndLeavesNothingBehind) {
  q7::test::TempDir tmp;
  q7::test::ChildProcess::Options options;
  options.env = {{"Q7_DEMO_BIN_DIR", q7::test::binDir().string()}, {"TMPDIR", tmp.path().string()}};
  const auto demo = q7::test::runProgram("/bin/bash", {(q7::test::sourceDir() / "scripts" / "demo").string()}, options);
  ASSERT_EQ(demo.exitCode, 0) << demo.out << demo.err;
  for (const std::string& step : std::vector<std::string>{"$ orvane-cli info\nECU            SIM (XCP on UDP/IP, 127.0.0.1:",
                                 "$ orvane-cli set sim_amplitude=20\n" + valueLine("sim_amplitude", "20.000 V"),
                                 "$ orvane-cli get sim_amplitude\n" + valueLine("sim_amplitude", "20.000 V"),
                                 "group 0 \"1ms\": ", "group 1 \"10ms\": ", "  sim_ramp ", "\ndemo: done\n"})
    EXPECT_NE(demo.out.find(step), std::string::npos) << step << "\n" << demo.out;
  EXPECT_NE(demo.err.find("measuring 3 signal(s) in 2 DAQ list(s)"), std::string::npos) << demo.err;
  EXPECT_NE(demo.err.find(" (dropped 0)\n"), std::string::npos) << demo.err;
  // The simulator was stopped and its folder removed.
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

} // namespace
} // namespace q7::tools::test
