// The workspace against real simulators: two ECUs on UDP and a passive bus
// on the virtual CAN bus measured into one recording, the start order and
// its rollback, connecting all, and two ECUs sharing one CAN link's load.

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "session/Workspace.h"
#include "session/tests/BusDecodeCheck.h"
#include "session/tests/SimLink.h"
#include "storage/Recording.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TestEnv.h"
#include "tests/support/RecordSinks.h"

using namespace q7;
using namespace q7::session;
using namespace q7::session::test;
using namespace std::chrono_literals;

namespace {

// Two messages that become four recording groups: Fast, Muxed and one more for each multiplexer
// page, Muxed[m1] and Muxed[m2]. P1 and P2 lie on the same bits 8 to 23, P1 unsigned and P2
// signed, so the value of Page decides which of them a frame carries. The tests count on the five
// signals and on the cycle times of 20 and 50 ms; a change here must be followed in the expected
// plans and groups.
const char* kPatterns = R"(VERSION ""
BU_: SIM
BO_ 100 Fast: 8 SIM
 SG_ Level : 0|16@1+ (0.1,0) [0|1000] "%" SIM
 SG_ Gear : 16|4@1+ (1,0) [0|0] "" SIM
BO_ 200 Muxed: 8 SIM
 SG_ Page M : 0|8@1+ (1,0) [0|0] "" SIM
 SG_ P1 m1 : 8|16@1+ (1,0) [0|0] "" SIM
 SG_ P2 m2 : 8|16@1- (1,0) [0|0] "" SIM
BA_ "GenMsgCycleTime" BO_ 100 20;
BA_ "GenMsgCycleTime" BO_ 200 50;
VAL_ 100 Gear 0 "P" 1 "R" 2 "N" ;
)";

EcuEntry entryOf(const std::string& name, const SimLink& link) { return {name, link.config()}; }

// Gives each simulator a folder of its own below the test's folder, so that the files of two links
// cannot collide.
std::filesystem::path subdir(const q7::test::TempDir& dir, const std::string& name) {
  std::filesystem::create_directories(dir / name);
  return dir / name;
}

// Polls on the calling thread. The condition is checked before the deadline, so one that already
// holds succeeds even with a timeout of zero, and one that comes true during the last sleep still
// counts.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

} // namespace

// Follows one measurement from the plan through the live counts to the stored recording, then
// checks the bus part against a second decoding of the same frames from the simulator's tap log.
TEST(WorkspaceSim, TwoEcusAndABusMeasureIntoOneRecording) {
  q7::test::TempDir dir;
  SimLink first(Link::udp, subdir(dir, "e1"));
  SimLink second(Link::udp, subdir(dir, "e2"));
  ASSERT_TRUE(first.started()) << first.err();
  ASSERT_TRUE(second.started()) << second.err();
  const auto dbcPath = dir / "patterns.dbc";
  q7::test::writeFile(dbcPath, kPatterns);
  const auto busDir = dir / "bus";
  q7::test::setVirtualCanBus(busDir);
  ::unsetenv("Q7_VCAN_TAP");
  q7::test::ChildProcess::Options busOptions;
  busOptions.env = q7::test::virtualCanEnv(busDir);
  // The tap is set for the simulator's process only and was removed from this one above, so the
  // log does not depend on a setting the test run inherited.
  busOptions.env["Q7_VCAN_TAP"] = (dir / "tap.log").string();
  q7::test::SimProcess busSim({"PCAN_USBBUS1", "-b", "500000", "--no-xcp", "--dbc", dbcPath.string()}, busOptions);
  ASSERT_TRUE(busSim.started()) << busSim.err();

  Workspace workspace;
  ASSERT_EQ(workspace.addEcu(entryOf("E1", first)).value(), "E1");
  ASSERT_EQ(workspace.addEcu(entryOf("E2", second)).value(), "E2");
  BusConfig busConfig;
  busConfig.name = "Body";
  busConfig.dbc = dbcPath;
  busConfig.channel.interfaceName = "PCAN_USBBUS1";
  busConfig.channel.nominal = hal::CanBitTiming{500000, 0};
  ASSERT_EQ(workspace.addBus(busConfig).value(), "Body");
  // The result lists one message per ECU that failed, so empty means that all are connected.
  EXPECT_TRUE(workspace.connectAll().empty());

  q7::test::CountingRecordSink sink;
  const auto recordingDir = dir / "rec";
  // E2 is named first; E1 is still planned and started first.
  auto started = workspace.startMeasurement(
      {{"E2:sim_sine", "E2:sim_ramp", "E1:sim_ramp", "E1:sim_square@1"}, recordingDir, &sink});
  ASSERT_TRUE(started) << started.error().message;
  const auto& plans = started.value();
  ASSERT_EQ(plans.size(), 3u);
  EXPECT_EQ(plans[0].name, "E1");
  // A source's first group number is the sum of the lists before it: E1 has one list and starts at
  // 0, E2 has two and starts at 1, and the bus follows at 0 + 1 + 2 = 3.
  EXPECT_EQ(plans[0].groupBase, 0);
  EXPECT_EQ(plans[0].plan.daq.lists.size(), 1u);
  EXPECT_EQ(plans[1].name, "E2");
  EXPECT_EQ(plans[1].groupBase, 1);
  EXPECT_EQ(plans[1].plan.daq.lists.size(), 2u);
  EXPECT_EQ(plans[2].name, "Body");
  EXPECT_TRUE(plans[2].isBus);
  EXPECT_EQ(plans[2].groupBase, 3);
  EXPECT_EQ(plans[2].plan.signals.size(), 5u);
  EXPECT_EQ(workspace.findEcu("E1")->state(), SessionState::measuring);

  // Records from three receive threads until every source has delivered.
  const bool enough = waitUntil(
      [&] {
        // A group has no entry until its first record arrives, and at() throws on a missing key,
        // hence the count() before each. At the nominal rates 80 records of 10 ms take 0.8 s, 500
        // of 1 ms take 0.5 s, and 60 frames at 50 + 20 a second about 0.9 s, so 20 s leaves ample
        // room for a slow machine.
        const auto counts = sink.perList();
        return counts.count(0) && counts.at(0) >= 80 && counts.count(1) && counts.at(1) >= 500 &&
               workspace.findBus("Body")->statistics().frames >= 60;
      },
      20s);
  EXPECT_TRUE(enough);
  // While measuring, records may still wait in the writer's queue, so either written records or
  // queued bytes prove that data reached it.
  EXPECT_GT(workspace.recordingStats().recordsWritten + workspace.recordingStats().bytesQueued, 0u);
  ASSERT_TRUE(workspace.stopMeasurement());
  EXPECT_FALSE(workspace.isMeasuring());
  EXPECT_EQ(workspace.findEcu("E1")->state(), SessionState::connected);
  // The simulator has to end before its tap log is decoded below, so that the log no longer grows
  // while it is read.
  busSim.process().signal(SIGINT);
  EXPECT_EQ(busSim.process().wait(), 0) << busSim.err();

  // Read only after the stop: now nothing may be left in the queue, and the written records must
  // equal what the sink counted.
  const storage::WriterStats stats = workspace.recordingStats();
  EXPECT_EQ(stats.recordsDropped, 0u);
  EXPECT_EQ(stats.recordsWritten, sink.total.load());

  auto recording = storage::Recording::open(recordingDir);
  ASSERT_TRUE(recording) << recording.error().message;
  const storage::RecordingInfo& info = recording.value()->info;
  EXPECT_EQ(info.source, "E1 (XCP on UDP/IP 127.0.0.1:" + std::to_string(*first.config().udp.port) +
                             ", sim.a2l); E2 (XCP on UDP/IP 127.0.0.1:" + std::to_string(*second.config().udp.port) +
                             ", sim.a2l); Body (DBC on PCAN_USBBUS1, patterns.dbc)");
  // The position in this table is the group number in the recording. Cycles are in nanoseconds:
  // the 20 ms of Fast are 20000000, and both pages of Muxed carry the 50 ms of their message.
  const std::vector<std::tuple<std::string, std::string, std::int64_t>> groups = {
      {"E1", "10ms", 10000000}, {"E2", "1ms", 1000000},          {"E2", "10ms", 10000000},  {"Body", "Fast", 20000000},
      {"Body", "Muxed", 50000000}, {"Body", "Muxed[m1]", 50000000}, {"Body", "Muxed[m2]", 50000000}};
  ASSERT_EQ(info.groups.size(), groups.size());
  const auto counts = sink.perList();
  for (std::size_t g = 0; g < groups.size(); ++g) {
    EXPECT_EQ(info.groups[g].ecu, std::get<0>(groups[g])) << "group " << g;
    EXPECT_EQ(info.groups[g].name, std::get<1>(groups[g])) << "group " << g;
    EXPECT_EQ(info.groups[g].cycleNs, std::get<2>(groups[g])) << "group " << g;
    // The sink saw every record under the recording's group number.
    const auto group = static_cast<std::uint16_t>(g);
    EXPECT_GT(recording.value()->recordCount(group), 0u) << "group " << g;
    EXPECT_EQ(recording.value()->recordCount(group), counts.count(group) ? counts.at(group) : 0) << "group " << g;
  }
  ASSERT_EQ(info.groups[0].signals.size(), 2u);
  // Within a group the name is stored without its ECU. E1 and E2 both record a sim_ramp, so a
  // lookup across the recording takes the ECU or bus as a prefix.
  EXPECT_EQ(info.groups[0].signals[0].name, "sim_ramp");
  EXPECT_TRUE(recording.value()->findSignal("E2:sim_sine"));
  EXPECT_TRUE(recording.value()->findSignal("Body:Fast.Level"));

  const auto decoded = decodeWithQ7Dbc(dbcPath, dir / "tap.log");
  for (const char* group : {"Fast", "Muxed", "Muxed[m1]", "Muxed[m2]"})
    EXPECT_TRUE(groupMatchesDecode(*recording.value(), "Body", group, decoded, 3));

  const auto checked = q7::test::runProgram(
      "/usr/bin/python3", {(q7::test::sourceDir() / "tests/support/check_recording.py").string(), recordingDir.string()});
  EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
  const auto inspected = q7::test::runProgram(q7::test::binDir() / "q7-rec", {recordingDir.string()});
  EXPECT_EQ(inspected.exitCode, 0) << inspected.err;
  EXPECT_NE(inspected.out.find("Fast.Level"), std::string::npos) << inspected.out;
}

// The start works through the ECUs in order, so A is already measuring when B fails; the rollback
// has to stop A, remove the recording and leave the workspace ready for another start.
TEST(WorkspaceSim, AFailedStartStopsWhatWasStarted) {
  q7::test::TempDir dir;
  SimLink a(Link::udp, subdir(dir, "a"));
  SimLink b(Link::udp, subdir(dir, "b"));
  ASSERT_TRUE(a.started() && b.started()) << a.err() << b.err();
  Workspace workspace;
  ASSERT_TRUE(workspace.addEcu(entryOf("A", a)));
  ASSERT_TRUE(workspace.addEcu(entryOf("B", b)));
  ASSERT_TRUE(workspace.connectAll().empty());

  // B goes silent after connecting: planning still works, B's start fails.
  b.sim().process().signal(SIGKILL);
  (void)b.sim().process().wait();
  StateRecorder states;
  // Attached after connecting, so the recorder hears only the state changes of the start and its
  // rollback.
  workspace.findEcu("A")->setListener(&states);
  q7::test::CountingRecordSink sink;
  auto started = workspace.startMeasurement({{"A:sim_ramp", "B:sim_ramp"}, dir / "rec", &sink});
  ASSERT_FALSE(started);
  // The error begins with the name of the ECU that failed, which tells the user which of several
  // it was.
  EXPECT_EQ(started.error().message.rfind("B: ", 0), 0u) << started.error().message;
  EXPECT_EQ(started.error().osError, 0);
  EXPECT_EQ(started.error().nativeCode, -1);
  EXPECT_FALSE(workspace.isMeasuring());
  // A measured, then stopped again.
  const auto changes = states.changes();
  // Guards the index size() - 2 below, which would wrap around with fewer than two changes.
  ASSERT_GE(changes.size(), 2u);
  EXPECT_EQ(changes[changes.size() - 2].first, SessionState::measuring);
  EXPECT_EQ(changes.back().first, SessionState::connected);
  // The recorder is declared after the workspace and so destroyed before it; the session must not
  // keep a pointer to it.
  workspace.findEcu("A")->setListener(nullptr);
  // The recording is gone with the start (no folder to open or pack), and
  // a new measurement can start.
  EXPECT_FALSE(std::filesystem::exists(dir / "rec"));
  EXPECT_EQ(workspace.recordingStats().recordsDropped, 0u);
  // Names signals of A alone, so the dead B, still in the workspace, does not stand in the way.
  // The empty path means no recording.
  auto again = workspace.startMeasurement({{"A:sim_ramp"}, {}, &sink});
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_TRUE(workspace.stopMeasurement());
}

TEST(WorkspaceSim, ConnectAllLeavesConnectedEcusAlone) {
  q7::test::TempDir dir;
  SimLink a(Link::udp, subdir(dir, "a"));
  ASSERT_TRUE(a.started()) << a.err();
  Workspace workspace;
  ASSERT_TRUE(workspace.addEcu(entryOf("A", a)));
  EcuEntry silent = entryOf("Gone", a);
  // Same configuration as A but on a port picked as free, so no simulator answers. The single
  // CONNECT attempt keeps each failure short.
  silent.config.udp.port = static_cast<std::uint16_t>(q7::test::freeUdpPort());
  silent.config.xcp.connectAttempts = 1;
  ASSERT_TRUE(workspace.addEcu(silent));

  StateRecorder states;
  workspace.findEcu("A")->setListener(&states);
  auto failures = workspace.connectAll();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].rfind("Gone: ", 0), 0u) << failures[0];
  EXPECT_EQ(states.changes().size(), 1u);
  failures = workspace.connectAll();
  // The second call tries the silent ECU again and reports it again, while A's count of changes
  // stays at the one from its first connect.
  EXPECT_EQ(failures.size(), 1u);
  EXPECT_EQ(states.changes().size(), 1u) << "a connected ECU is not connected again";
  workspace.findEcu("A")->setListener(nullptr);

  workspace.disconnectAll();
  EXPECT_EQ(workspace.findEcu("A")->state(), SessionState::disconnected);
}

TEST(WorkspaceSim, EcusOnOneCanLinkArePlannedWithEachOthersLoad) {
  q7::test::TempDir dir;
  SimLink a(Link::can, subdir(dir, "a"));
  ASSERT_TRUE(a.started()) << a.err();
  // The second ECU joins the same virtual bus with identifiers of its own.
  q7::test::SimProcess b({"PCAN_USBBUS1", "-b", "500000", "--cmd-id", "0x6F0", "--res-id", "0x6F1", "--a2l",
                          (dir / "b.a2l").string()},
                         {q7::test::virtualCanEnv(dir / "a" / "bus"), {}, {}});
  ASSERT_TRUE(b.started()) << b.err();
  // Copied from A to share its channel and bit rate. The description file and both identifiers
  // must match the options given to the second simulator above.
  SessionConfig bConfig = a.config();
  bConfig.a2l = dir / "b.a2l";
  bConfig.can.cmdId = 0x6F0;
  bConfig.can.resId = 0x6F1;

  const std::vector<std::string> signals = {"sim_sine", "sim_ramp"};
  // Measures the load of one ECU by itself, as a fraction of the bus. The temporary workspace ends
  // with the call and gives up the ECU for the next user. A failed start returns 0.0, which the
  // checks against 0.01 below then catch; ASSERT cannot be used in a lambda that returns a value.
  auto loadAlone = [&](const SessionConfig& config) {
    Workspace alone;
    EXPECT_TRUE(alone.addEcu({"X", config}));
    EXPECT_TRUE(alone.connectAll().empty());
    std::vector<std::string> names;
    for (const auto& signal : signals) names.push_back("X:" + signal);
    auto started = alone.startMeasurement({names, {}, nullptr});
    EXPECT_TRUE(started) << started.error().message;
    return started ? started.value().at(0).plan.load.load : 0.0;
  };
  const double loadA = loadAlone(a.config());
  const double loadB = loadAlone(bConfig);
  ASSERT_GT(loadA, 0.01);
  ASSERT_GT(loadB, 0.01);

  // B alone fits its limit, B beside A does not.
  bConfig.daq.maxBusLoad = loadB + loadA / 2;
  Workspace workspace;
  ASSERT_TRUE(workspace.addEcu({"A", a.config()}));
  ASSERT_TRUE(workspace.addEcu({"B", bConfig}));
  ASSERT_TRUE(workspace.connectAll().empty());
  std::vector<std::string> names;
  // B's signals come first in the request, yet the refusal must name B with A's load as "others":
  // planning follows the order of the workspace, not that of the names.
  for (const auto& signal : signals) names.insert(names.end(), {"B:" + signal, "A:" + signal});
  auto refused = workspace.startMeasurement({names, {}, nullptr});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::invalidArgument);
  char expected[200];
  std::snprintf(expected, sizeof expected,
                "B: estimated bus load on PCAN_USBBUS1 %.0f %% (this ECU %.0f %%, others %.0f %%) exceeds the limit of "
                "%.0f %%",
                (loadA + loadB) * 100, loadB * 100, loadA * 100, bConfig.daq.maxBusLoad * 100);
  EXPECT_EQ(refused.error().message, expected);
  EXPECT_FALSE(workspace.isMeasuring());

  // Both within the limit: both measure on the one shared channel, into
  // one recording.
  ASSERT_LT(loadA + loadB, 0.75);
  // The limit belongs to the configuration passed to addEcu, so B is removed and added anew. It
  // still comes after A, which keeps it at index 1 of the plans.
  ASSERT_TRUE(workspace.removeEcu("B"));
  bConfig.daq.maxBusLoad = 0.8;
  ASSERT_TRUE(workspace.addEcu({"B", bConfig}));
  ASSERT_TRUE(workspace.connectAll().empty());
  q7::test::CountingRecordSink sink;
  auto started = workspace.startMeasurement({names, dir / "rec", &sink});
  ASSERT_TRUE(started) << started.error().message;
  const std::uint16_t baseB = started.value().at(1).groupBase;
  EXPECT_EQ(baseB, started.value().at(0).plan.daq.lists.size());
  EXPECT_TRUE(waitUntil(
      [&] {
        const auto counts = sink.perList();
        return counts.count(0) && counts.at(0) >= 100 && counts.count(baseB) && counts.at(baseB) >= 100;
      },
      20s));
  EXPECT_TRUE(workspace.stopMeasurement());
  auto recording = storage::Recording::open(dir / "rec");
  ASSERT_TRUE(recording) << recording.error().message;
  EXPECT_EQ(recording.value()->info.source, "A (XCP on CAN PCAN_USBBUS1, sim.a2l); B (XCP on CAN PCAN_USBBUS1, b.a2l)");
  EXPECT_EQ(recording.value()->info.groups.at(baseB).ecu, "B");
  EXPECT_EQ(workspace.recordingStats().recordsDropped, 0u);
}

// Group numbers come from the plan and not from the recording, so a sink sees A's lists as 0 and 1
// and B's as 2 even when nothing is stored.
TEST(WorkspaceSim, WithoutARecordingTheSinkSeesTheSameGroupNumbers) {
  q7::test::TempDir dir;
  SimLink a(Link::udp, subdir(dir, "a"));
  SimLink b(Link::udp, subdir(dir, "b"));
  ASSERT_TRUE(a.started() && b.started()) << a.err() << b.err();
  Workspace workspace;
  ASSERT_TRUE(workspace.addEcu(entryOf("A", a)));
  ASSERT_TRUE(workspace.addEcu(entryOf("B", b)));
  ASSERT_TRUE(workspace.connectAll().empty());
  q7::test::CountingRecordSink sink;
  // A: lists of 1 ms and 10 ms (groups 0 and 1); B: 10 ms (group 2).
  auto started = workspace.startMeasurement({{"A:sim_sine", "A:sim_ramp", "B:sim_ramp"}, {}, &sink});
  ASSERT_TRUE(started) << started.error().message;
  ASSERT_EQ(started.value().at(1).groupBase, 2);
  EXPECT_TRUE(waitUntil(
      [&] {
        const auto counts = sink.perList();
        // Waiting on B's 10 ms group gives both ECUs about 0.2 s of data, enough to compare the
        // rates of A's two groups below.
        return counts.count(2) && counts.at(2) >= 20;
      },
      20s));
  EXPECT_TRUE(workspace.stopMeasurement());
  const auto counts = sink.perList();
  EXPECT_EQ(counts.size(), 3u);
  // 1 ms against 10 ms: group 0 is about ten times group 1.
  EXPECT_GT(counts.count(0) ? counts.at(0) : 0, 5 * (counts.count(1) ? counts.at(1) : 0));
}
