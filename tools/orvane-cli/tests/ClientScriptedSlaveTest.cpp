// orvane-cli against slaves on UDP/IP loopback that answer as a buggy ECU
// does: what the slave gets wrong is never recorded as data, never keeps the
// client from ending, and is counted where the user looks.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ScriptedUdpSim.h"
#include "tools/orvane-cli/tests/ClientProgram.h"

namespace q7::tools::test {
namespace {

using Packet = q7::test::ScriptedUdpSim::Packet;
using q7::test::ScriptedUdpSim;
using q7::test::TempDir;

constexpr std::uint8_t kStartStopDaqList = 0xDE;

std::vector<Packet> unchanged(const Packet& packet) { return {packet}; }

// A bare positive response to every selection of a DAQ list, so that every
// list reads first PID 0.
std::vector<Packet> bareSelection(const Packet& command, const Packet& answer) {
  if (command[0] == kStartStopDaqList && answer[0] == 0xFF) return {{0xFF}};
  return {answer};
}

// The slave's A2L in dir and the client's arguments for it.
std::vector<std::string> clientArgs(const ScriptedUdpSim& slave, const TempDir& dir, std::vector<std::string> rest) {
  const auto a2l = dir / "sim.a2l";
  slave.writeA2l(a2l);
  std::vector<std::string> args{"--a2l", a2l.string(), "--udp", "127.0.0.1:" + std::to_string(slave.port())};
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

TEST(ClientScriptedSlave, ListsThatClaimOneFirstPidRecordNothing) {
  TempDir dir;
  ScriptedUdpSim slave(unchanged);
  slave.setAnswerScript(bareSelection);
  ASSERT_TRUE(slave.start());
  const std::string rec = (dir / "rec").string();
  // sim_counter_u32 is on the 1 ms event, sim_ramp on the 10 ms one: two lists.
  const auto measured =
      runClient(clientArgs(slave, dir, {"measure", "-s", "sim_counter_u32", "-s", "sim_ramp", "-t", "1", "-r", rec}));
  slave.stop();
  EXPECT_EQ(measured.exitCode, 1) << measured.err;
  EXPECT_NE(measured.err.find("measure: DAQ lists 0 and 1 both start at PID 0: the ECU's START_STOP_DAQ_LIST "
                              "answers give no first PID\n"),
            std::string::npos)
      << measured.err;
  EXPECT_EQ(measured.out, "");
  EXPECT_FALSE(std::filesystem::exists(rec)) << "nothing is recorded";

  // One list needs no first PID of its own.
  TempDir single;
  ScriptedUdpSim oneList(unchanged);
  oneList.setAnswerScript(bareSelection);
  ASSERT_TRUE(oneList.start());
  const auto one = runClient(clientArgs(oneList, single, {"measure", "-s", "sim_counter_u32", "-t", "0.3"}));
  oneList.stop();
  EXPECT_EQ(one.exitCode, 0) << one.err;
  const auto stats = parseStatsLine(lines(one.err).empty() ? "" : lines(one.err).back());
  ASSERT_TRUE(stats) << one.err;
  EXPECT_GT(stats->records, 0u);
}

} // namespace
} // namespace q7::tools::test
