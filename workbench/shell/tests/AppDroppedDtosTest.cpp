// The App against a slave that sends DTOs the decoder has to drop: short
// ones and ones with a PID no list has, one whose DTOs get lost on the way
// and one that stops a list. The stop line counts them. PIDs no list has
// that keep coming in a stream that began clean are another master's, and
// fail the ECU.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "storage/Recording.h"
#include "tests/support/MisbehavingSlaves.h"
#include "tests/support/gui/SlaveApp.h"

namespace q7::gui {
namespace {

// Nine of ten DTOs of list 0 come 5 bytes short, and every tenth of list 1
// is followed by a copy with a PID no list has.
TEST(AppDroppedDtos, ShortDtosAndUnknownPidsAreCountedInTheStopLine) {
  test::TempDir dir;
  test::DroppedDtosSlave dropping;
  ASSERT_TRUE(dropping.slave.start());
  // The 1 ms list (counter and sine) and the 10 ms one (ramp).
  std::unique_ptr<test::AppHarness> connected =
      test::appConnectedTo(dir, dropping.slave, {"SIM:sim_counter_u32", "SIM:sim_sine", "SIM:sim_ramp"});
  ASSERT_FALSE(HasFailure());
  test::AppHarness& harness = *connected;
  App& app = harness.app();
  app.postStartMeasurement();
  ASSERT_TRUE(harness.waitForLog("measuring - "));
  ASSERT_TRUE(harness.frameUntil([&] { return dropping.shortened.load() > 50 && dropping.strays.load() > 5; }));
  app.postStopMeasurement();
  ASSERT_TRUE(harness.waitForLog("measurement stopped - SIM: "));
  std::string stop;
  for (const std::string& line : harness.logLines())
    if (line.find("measurement stopped - SIM: ") != std::string::npos) stop = line;
  const auto shortDtos = test::countAfter(stop, ", short DTOs ");
  const auto unknownPids = test::countAfter(stop, ", unknown PIDs ");
  ASSERT_TRUE(shortDtos && unknownPids) << stop;
  EXPECT_GT(*shortDtos, 0u) << stop;
  EXPECT_GT(*unknownPids, 0u) << stop;
  dropping.slave.stop();
  EXPECT_LE(*shortDtos, static_cast<unsigned long long>(dropping.shortened.load())) << stop;
  EXPECT_LE(*unknownPids, static_cast<unsigned long long>(dropping.strays.load())) << stop;
}

// Every 50th DTO is lost on the way: the stop line counts the CTR values
// skipped as lost packets, as the client's summary does, and is a warning
// (data missing), not the info of a clean run.
TEST(AppDroppedDtos, PacketsLostOnTheWayAreCountedInTheStopLine) {
  test::TempDir dir;
  test::LostPacketsSlave losing;
  ASSERT_TRUE(losing.slave.start());
  std::unique_ptr<test::AppHarness> connected = test::appConnectedTo(dir, losing.slave, {"SIM:sim_counter_u32"});
  ASSERT_FALSE(HasFailure());
  test::AppHarness& harness = *connected;
  App& app = harness.app();
  app.postStartMeasurement();
  ASSERT_TRUE(harness.waitForLog("measuring - "));
  ASSERT_TRUE(harness.frameUntil([&] { return losing.lost.load() > 5; }));
  app.postStopMeasurement();
  ASSERT_TRUE(harness.waitForLog("measurement stopped - SIM: "));
  std::string stop;
  LogLevel level = LogLevel::info;
  for (const LogLine& line : harness.logEntries())
    if (line.text.find("measurement stopped - SIM: ") != std::string::npos) {
      stop = line.text;
      level = line.level;
    }
  losing.slave.stop();
  EXPECT_EQ(level, LogLevel::warning) << stop;
  const auto lost = test::countAfter(stop, ", lost packets ");
  ASSERT_TRUE(lost) << stop;
  // The last may lie after the last DTO the stop took, which nothing tells.
  EXPECT_LE(*lost, static_cast<unsigned long long>(losing.lost.load())) << stop;
  EXPECT_GE(*lost + 1, static_cast<unsigned long long>(losing.lost.load())) << stop;
}

// The 10 ms list stops half a second into the data while the 1 ms list goes
// on: the log names it, the stop line counts its cycles as missed, and the
// recording keeps its group's stretch without data.
TEST(AppDroppedDtos, AListThatFallsSilentIsNamedAndItsCyclesMissed) {
  test::TempDir dir;
  test::SilentListSlave silencing;
  ASSERT_TRUE(silencing.slave.start());
  std::unique_ptr<test::AppHarness> connected =
      test::appConnectedTo(dir, silencing.slave, {"SIM:sim_counter_u32", "SIM:sim_ramp"});
  ASSERT_FALSE(HasFailure());
  test::AppHarness& harness = *connected;
  App& app = harness.app();
  app.postStartMeasurement();
  ASSERT_TRUE(harness.waitForLog("measuring - "));
  ASSERT_TRUE(harness.waitForLog("SIM: list 1 \"10ms\" silent since "));
  app.postStopMeasurement();
  ASSERT_TRUE(harness.waitForLog("measurement stopped - SIM: "));
  std::string stop;
  for (const std::string& line : harness.logLines())
    if (line.find("measurement stopped - SIM: ") != std::string::npos) stop = line;
  silencing.slave.stop();
  const auto missed = test::countAfter(stop, "missed cycles ");
  ASSERT_TRUE(missed) << stop;
  EXPECT_GE(*missed, 90u) << stop; // ten cycles and at least a second

  // The writer has closed and the packing that follows has ended: the view
  // holds the recording where it is now, packed or (had packing failed) not.
  ASSERT_TRUE(harness.frameUntil([&] { return !app.liveRecording && app.packJobs.empty(); }));
  auto recording = storage::Recording::open(app.recordingPath);
  ASSERT_TRUE(recording.ok()) << recording.error().message;
  ASSERT_EQ(recording.value()->info.gaps.size(), 1u);
  EXPECT_EQ(recording.value()->info.gaps[0].kind, storage::DataGap::Kind::silent);
  EXPECT_EQ(recording.value()->info.gaps[0].groups, std::vector<std::uint16_t>{1});
}

// From the 200th DTO on, every DTO is followed by one with PID 0x50, as
// from lists another master set up in the slave: the ECU fails at once, its
// log line names the other master, and none of the DTOs after it is taken.
// (One such DTO alone is a stray: counted, and the measurement goes on.)
TEST(AppDroppedDtos, AnotherMastersDtosFailTheEcu) {
  using Packet = test::ScriptedUdpSim::Packet;
  test::TempDir dir;
  std::atomic<int> dtos{0};
  test::ScriptedUdpSim slave([&](const Packet& dto) {
    std::vector<Packet> out{dto};
    if (++dtos >= 200) {
      Packet stray = dto;
      stray[0] = 0x50;
      out.push_back(stray);
    }
    return out;
  });
  ASSERT_TRUE(slave.start());
  std::unique_ptr<test::AppHarness> connected = test::appConnectedTo(dir, slave, {"SIM:sim_counter_u32"});
  ASSERT_FALSE(HasFailure());
  test::AppHarness& harness = *connected;
  App& app = harness.app();
  app.postStartMeasurement();
  ASSERT_TRUE(harness.frameUntil([&] { return !app.measuredSignals.empty(); }));
  const std::uint16_t list = app.measuredSignals.front().daqList;
  ASSERT_TRUE(harness.waitForLog("SIM failed: measurement stopped, no values taken any more: DTOs of DAQ lists this "
                                 "client did not set up (PID 80): another master may be using this ECU"));
  EXPECT_TRUE(harness.frameUntil([&] { return app.ecuStates.at("SIM") == session::SessionState::failed; }));
  const std::optional<std::int64_t> lastBefore = app.latestValues.receivedNs(list);
  const int sentAtFailure = dtos.load();
  ASSERT_TRUE(harness.frameUntil([&] { return dtos.load() > sentAtFailure + 300; }));
  harness.frames(5);
  EXPECT_EQ(app.latestValues.receivedNs(list), lastBefore) << "DTOs after the other master's were taken";
  app.postStopMeasurement();
  ASSERT_TRUE(harness.waitForLog("measurement stopped - SIM: "));
  slave.stop();
}

} // namespace
} // namespace q7::gui
