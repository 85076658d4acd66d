// The workspace without a device: names, adding and removing, qualified
// names, and the measurement's refusals and group numbers with passive buses
// on a fake CAN channel.

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "session/Workspace.h"
#include "tests/support/FakeCanChannel.h"
#include "storage/Recording.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestEnv.h"

using namespace q7;
using namespace q7::session;

namespace {

// Three records come out of these two messages: Engine with Mode and Rpm, Engine[m0] with the
// multiplexed Temp, and Door. The tests count on that order for groups 0, 1 and 2. A 0x100 frame
// whose first four bits are 0 selects m0 and so yields two records, a 0x200 frame yields one.
const char* kBodyBusDbc = R"(VERSION ""
BU_: ECU
BO_ 256 Engine: 8 ECU
 SG_ Mode M : 0|4@1+ (1,0) [0|0] "" ECU
 SG_ Rpm : 8|16@1+ (0.25,0) [0|8000] "rpm" ECU
 SG_ Temp m0 : 24|8@1- (1,-40) [0|0] "degC" ECU
BO_ 512 Door: 1 ECU
 SG_ Open : 0|1@1+ (1,0) [0|1] "" ECU
)";

// The module name goes in unquoted, so a caller can pass a pair of quotes to get a module whose
// name is an empty string.
std::string a2lWithModule(const std::string& module) {
  return "ASAP2_VERSION 1 71\n/begin PROJECT P \"\"\n/begin MODULE " + module + " \"\"\n/end MODULE\n/end PROJECT\n";
}

// Keeps the group number of each record in order of arrival. The mutex lets records come from
// another thread than the one that reads them.
class GroupSink : public xcp::IDaqRecordSink {
public:
  void onRecord(const xcp::DaqRecord& record) override {
    std::lock_guard lock(mutex);
    groups.push_back(record.daqList);
  }
  // Swaps the list for an empty one under the lock, so each call returns what arrived since the
  // previous call and an empty result means nothing came in between.
  std::vector<std::uint16_t> take() {
    std::lock_guard lock(mutex);
    return std::exchange(groups, {});
  }

private:
  std::mutex mutex;
  std::vector<std::uint16_t> groups;
};

class WorkspaceTest : public ::testing::Test {
protected:
  // The factory is bound to the device member, which is declared before the workspace and
  // therefore built before it and destroyed after it. The directory is declared first of all, so
  // it outlives both.
  WorkspaceTest() : workspace(q7::test::fakeCanFactory(device)) {
    q7::test::writeFile(dir / "engine.a2l", a2lWithModule("ENGINE"));
    q7::test::writeFile(dir / "body.dbc", kBodyBusDbc);
  }

  // A UDP ECU that is never reached: creating it talks to nobody.
  EcuEntry ecu(std::string name, const std::string& a2l = "engine.a2l") {
    EcuEntry entry;
    entry.name = std::move(name);
    entry.config.a2l = dir / a2l;
    entry.config.udp.host = "127.0.0.1";
    entry.config.udp.port = 9;
    return entry;
  }

  // Buses made with the default interface name share one channel, and the nominal rate of 500000
  // is what a later bus on that interface has to match. Tests that need another DBC file replace
  // the dbc path in the returned config.
  BusConfig bus(std::string name, std::string interfaceName = "PCAN_USBBUS1") {
    BusConfig config;
    config.name = std::move(name);
    config.dbc = dir / "body.dbc";
    config.channel.interfaceName = std::move(interfaceName);
    config.channel.nominal = hal::CanBitTiming{500000, 0};
    return config;
  }

  // Hands one frame to the sink on the test's own thread, and the tests look at the results
  // straight afterwards. The ASSERT needs a void function and leaves only this helper on failure,
  // not the calling test. The data must fit the frame's array.
  void deliver(std::uint32_t id, std::vector<std::uint8_t> data) {
    hal::CanFrame frame;
    frame.id = id;
    frame.length = static_cast<std::uint8_t>(data.size());
    std::copy(data.begin(), data.end(), frame.data.begin());
    ASSERT_NE(device.sink, nullptr);
    device.sink->onFrames(std::span<const hal::CanFrame>(&frame, 1));
  }

  // ECUs come before buses whatever the order of adding, and the prefix tells the two lists apart,
  // so one comparison covers names, kinds and order.
  std::vector<std::string> slotNames() const {
    std::vector<std::string> names;
    for (const auto& slot : workspace.ecus()) names.push_back("ecu " + slot.name);
    for (const auto& slot : workspace.buses()) names.push_back("bus " + slot.name);
    return names;
  }

  q7::test::TempDir dir;
  q7::test::FakeCanDevice device;
  Workspace workspace;
  GroupSink sink;
};

} // namespace

TEST(QualifiedName, SplitsAtTheFirstColonAndJoins) {
  struct Case {
    const char* name;
    const char* source;
    const char* signal;
  };
  // A name without a colon has an empty source, and so does one that starts with a colon. Later
  // colons and an @ suffix stay in the signal part: "A:B:C" gives "A" and "B:C".
  const Case cases[] = {{"A:B:C", "A", "B:C"}, {":x", "", "x"}, {"x", "", "x"}, {"x:", "x", ""},
                        {"E1:rpm@2", "E1", "rpm@2"}, {"", "", ""}};
  for (const Case& c : cases) {
    const auto [source, signal] = splitQualifiedName(c.name);
    EXPECT_EQ(source, c.source) << c.name;
    EXPECT_EQ(signal, c.signal) << c.name;
  }
  // An empty source drops the colon, while an empty signal keeps it, so "E1:" still splits back
  // into the source "E1" and an empty signal.
  EXPECT_EQ(qualifiedName("", "rpm"), "rpm");
  EXPECT_EQ(qualifiedName("E1", ""), "E1:");
  EXPECT_EQ(qualifiedName("E1", "rpm"), "E1:rpm");
}

TEST_F(WorkspaceTest, NamesAreUniqueAcrossEcusAndBuses) {
  // With no name given, the ECU takes the module name of its A2L file. The second one finds ENGINE
  // in use and gets _2, and the bus then gets _3 because ECUs and buses draw on the same set of
  // names.
  EXPECT_EQ(workspace.addEcu(ecu("")).value(), "ENGINE");
  EXPECT_EQ(workspace.addEcu(ecu("")).value(), "ENGINE_2");
  EXPECT_EQ(workspace.addBus(bus("ENGINE")).value(), "ENGINE_3");
  // The requested name is the base even when it already ends in a number: ENGINE_2 is in use, so
  // _2 is appended to it rather than its number being raised.
  EXPECT_EQ(workspace.addEcu(ecu("ENGINE_2")).value(), "ENGINE_2_2");
  // The suffix goes on the base, not on an earlier candidate.
  EXPECT_EQ(workspace.uniqueName("ENGINE"), "ENGINE_4");
  // Names are compared with case, so "engine" is free although ENGINE is in use.
  EXPECT_EQ(workspace.uniqueName("engine"), "engine");

  // A module without a name gives "ECU".
  q7::test::writeFile(dir / "noname.a2l", a2lWithModule("\"\""));
  auto unnamed = workspace.addEcu(ecu("", "noname.a2l"));
  ASSERT_TRUE(unnamed) << unnamed.error().message;
  EXPECT_EQ(unnamed.value(), "ECU");
  EXPECT_EQ(workspace.addEcu(ecu("", "noname.a2l")).value(), "ECU_2");

  // A bus without a name keeps the DBC file's stem; the slot name is its own.
  EXPECT_EQ(workspace.addBus(bus("")).value(), "body");
  EXPECT_EQ(workspace.addBus(bus("")).value(), "body_2");
  // The suffix goes to the slot and leaves the bus's own config at "body", so a lookup has to use
  // the slot name.
  EXPECT_EQ(workspace.findBus("body_2")->config().name, "body");
  EXPECT_EQ(workspace.findEcu("ENGINE_2")->config().a2l, dir / "engine.a2l");

  // The two unnamed ECUs were added after the bus ENGINE_3 and still stand before it, since each
  // kind has its own list.
  EXPECT_EQ(slotNames(), (std::vector<std::string>{"ecu ENGINE", "ecu ENGINE_2", "ecu ENGINE_2_2", "ecu ECU",
                                                   "ecu ECU_2", "bus ENGINE_3", "bus body", "bus body_2"}));
  EXPECT_EQ(device.made, 1) << "all buses share the one channel of their interface";
}

TEST_F(WorkspaceTest, AddAndRemoveRefusalsLeaveTheListsAsTheyWere) {
  ASSERT_TRUE(workspace.addEcu(ecu("E1")));
  ASSERT_TRUE(workspace.addBus(bus("Body")));

  // The name is refused before the A2L or DBC file is read.
  for (const char* name : {"gw:1", "gw@1"}) {
    // The file does not exist, so an implementation that read it first would return a file error
    // instead of the one about the name.
    auto refused = workspace.addEcu(ecu(name, "missing.a2l"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::invalidArgument);
    EXPECT_EQ(refused.error().message, "ECU name must not contain ':' or '@'");
    BusConfig config = bus(name);
    config.dbc = dir / "missing.dbc";
    auto busRefused = workspace.addBus(config);
    ASSERT_FALSE(busRefused);
    EXPECT_EQ(busRefused.error().code, ErrorCode::invalidArgument);
    EXPECT_EQ(busRefused.error().message, "bus name must not contain ':' or '@'");
  }
  // The factories' errors pass unchanged.
  auto missing = workspace.addEcu(ecu("E2", "missing.a2l"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("missing.a2l"), std::string::npos) << missing.error().message;
  // A second bus on the same interface is accepted at the same bitrate. The next one asks for
  // 250000 where the channel already has 500000, and is refused.
  ASSERT_TRUE(workspace.addBus(bus("Other")));
  BusConfig slower = bus("Slow");
  slower.channel.nominal = hal::CanBitTiming{250000, 0};
  auto refused = workspace.addBus(slower);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "PCAN_USBBUS1: bitrate 250000 conflicts with 500000 of another ECU on this channel");

  // Removing a name that is not there counts as success and changes nothing.
  EXPECT_TRUE(workspace.removeEcu("nobody"));
  EXPECT_TRUE(workspace.removeBus("nobody"));
  // None of the refused adds left a slot behind: E2 and Slow are missing here.
  EXPECT_EQ(slotNames(), (std::vector<std::string>{"ecu E1", "bus Body", "bus Other"}));
  EXPECT_TRUE(workspace.removeBus("Body"));
  EXPECT_TRUE(workspace.removeEcu("E1"));
  EXPECT_EQ(slotNames(), (std::vector<std::string>{"bus Other"}));
  EXPECT_EQ(workspace.findEcu("E1"), nullptr);
}

TEST_F(WorkspaceTest, WhileMeasuringTheListsAreFixed) {
  ASSERT_TRUE(workspace.addEcu(ecu("E1")));
  ASSERT_TRUE(workspace.addBus(bus("Body")));
  // The three fields are the signals, the recording folder and the sink. An empty signal list is
  // enough because a bus is present, and E1, which is not connected, does not stop the start
  // because no signal is assigned to it.
  auto started = workspace.startMeasurement({{}, {}, &sink});
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_TRUE(workspace.isMeasuring());

  // E2 and B2 would be valid at any other time, so the running measurement is the one reason for
  // the refusal. The last line of the test adds E2 successfully.
  const std::vector<std::pair<Result<std::string>, std::string>> adds = {
      {workspace.addEcu(ecu("E2")), "cannot add an ECU while measuring"},
      {workspace.addBus(bus("B2")), "cannot add a bus while measuring"}};
  for (const auto& [result, message] : adds) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::alreadyOpen);
    EXPECT_EQ(result.error().message, message);
  }
  const std::vector<std::pair<Result<void>, std::string>> removes = {
      {workspace.removeEcu("E1"), "cannot remove an ECU while measuring"},
      {workspace.removeBus("Body"), "cannot remove a bus while measuring"}};
  for (const auto& [result, message] : removes) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::alreadyOpen);
    EXPECT_EQ(result.error().message, message);
  }
  auto again = workspace.startMeasurement({{}, {}, &sink});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, ErrorCode::alreadyOpen);
  EXPECT_EQ(again.error().message, "measurement already running");
  EXPECT_EQ(slotNames(), (std::vector<std::string>{"ecu E1", "bus Body"}));

  // Disconnecting also ends the measurement, which opens the lists for changes again without a
  // separate stop.
  workspace.disconnectAll();
  EXPECT_FALSE(workspace.isMeasuring());
  EXPECT_FALSE(workspace.findBus("Body")->isConnected());
  EXPECT_TRUE(workspace.addEcu(ecu("E2")));
}

TEST_F(WorkspaceTest, SignalAssignmentErrors) {
  // The workspace is still empty here. Once it holds a bus, an empty signal list is accepted, as
  // the other tests show.
  auto none = workspace.startMeasurement({{}, {}, nullptr});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, ErrorCode::invalidArgument);
  EXPECT_EQ(none.error().message, "no signals to measure");

  ASSERT_TRUE(workspace.addEcu(ecu("A")));
  ASSERT_TRUE(workspace.addEcu(ecu("B")));
  ASSERT_TRUE(workspace.addBus(bus("Body")));
  struct Case {
    std::vector<std::string> signals;
    ErrorCode code;
    std::string message;
  };
  // Each case must fail as a whole, even where its first signal is valid. The messages quote the
  // name as it was given, with its @ suffix. Bus signals are addressed as message and signal, so
  // "Body:Rpm" is unknown while "Body:Engine.Rpm" is found.
  const Case cases[] = {
      {{"Body:Engine.Rpm", "sim_sine"}, ErrorCode::notFound, "unknown ECU in 'sim_sine'"},
      {{"C:sim_sine@3"}, ErrorCode::notFound, "unknown ECU in 'C:sim_sine@3'"},
      {{"Body:Engine.Nope"}, ErrorCode::notFound, "unknown signal 'Body:Engine.Nope'"},
      {{"Body:Engine.Nope@2"}, ErrorCode::notFound, "unknown signal 'Body:Engine.Nope@2'"},
      {{"Body:Rpm"}, ErrorCode::notFound, "unknown signal 'Body:Rpm'"},
      // Planning a session that is not connected fails with its name first.
      {{"Body:Engine.Rpm@1", "B:sim_sine"}, ErrorCode::notOpen, "B: not connected"},
  };
  for (const Case& c : cases) {
    auto result = workspace.startMeasurement({c.signals, dir / "rec", nullptr});
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error().code, c.code) << c.message;
    EXPECT_EQ(result.error().message, c.message);
    // Zero and -1 show that these errors carry neither an operating system code nor a native one.
    EXPECT_EQ(result.error().osError, 0);
    EXPECT_EQ(result.error().nativeCode, -1);
    EXPECT_FALSE(workspace.isMeasuring());
    EXPECT_FALSE(std::filesystem::exists(dir / "rec")) << "nothing is created";
  }
  // None of the refused starts got as far as opening the bus's channel.
  EXPECT_EQ(device.opens, 0);
}

TEST_F(WorkspaceTest, BusesAloneMeasureWithGroupsAcrossThem) {
  ASSERT_TRUE(workspace.addBus(bus("Body")));
  ASSERT_TRUE(workspace.addBus(bus("Second")));
  // One signal is named, yet the plan below holds the four signals of Body and each of its records
  // is delivered. Second takes part without being named at all.
  auto started = workspace.startMeasurement({{"Body:Engine.Temp@7"}, {}, &sink});
  ASSERT_TRUE(started) << started.error().message;
  const auto& plans = started.value();
  ASSERT_EQ(plans.size(), 2u);
  EXPECT_EQ(plans[0].name, "Body");
  EXPECT_TRUE(plans[0].isBus);
  EXPECT_EQ(plans[0].groupBase, 0);
  EXPECT_EQ(plans[1].name, "Second");
  // The base is the number of groups before this bus. Body has three records and uses 0 to 2, so
  // Second uses 3 to 5.
  EXPECT_EQ(plans[1].groupBase, 3); // Engine, Engine[m0], Door
  ASSERT_EQ(plans[0].plan.signals.size(), 4u);
  EXPECT_EQ(plans[0].plan.signals[3].spec.name, "Door.Open");
  EXPECT_EQ(plans[0].plan.signals[3].daqList, 2);
  // A passive bus only listens, so its plan has signals but no DAQ lists to set up.
  EXPECT_TRUE(plans[0].plan.daq.lists.empty());
  EXPECT_EQ(device.opens, 1);

  // Both buses hear the one channel; each delivers under its own groups.
  deliver(0x100, {0, 0, 0, 0, 0, 0, 0, 0});
  deliver(0x200, {1});
  // Each frame goes to Body first and then to Second. Frame 0x100 with Mode 0 gives 0 and 1, then
  // 3 + 0 and 3 + 1. Frame 0x200 gives 2, then 3 + 2 = 5.
  EXPECT_EQ(sink.take(), (std::vector<std::uint16_t>{0, 1, 3, 4, 2, 5}));
  EXPECT_TRUE(workspace.stopMeasurement());
  // The channel still has its sink after the stop, so the frame is delivered but must no longer
  // become a record.
  deliver(0x200, {1});
  EXPECT_TRUE(sink.take().empty());
  EXPECT_TRUE(workspace.stopMeasurement()) << "nothing running";
}

TEST_F(WorkspaceTest, RecordingOfBusesAndItsStatistics) {
  ASSERT_TRUE(workspace.addBus(bus("Body")));
  EXPECT_EQ(workspace.recordingStats().recordsWritten, 0u);
  auto started = workspace.startMeasurement({{}, dir / "rec", &sink});
  ASSERT_TRUE(started) << started.error().message;
  deliver(0x100, {0, 0, 0, 0, 0, 0, 0, 0});
  deliver(0x200, {1});
  ASSERT_TRUE(workspace.stopMeasurement());
  // The Engine frame counts twice, as Engine and Engine[m0], and the Door frame once.
  EXPECT_EQ(workspace.recordingStats().recordsWritten, 3u);
  EXPECT_EQ(workspace.recordingStats().recordsDropped, 0u);

  auto recording = storage::Recording::open(dir / "rec");
  ASSERT_TRUE(recording) << recording.error().message;
  const storage::RecordingInfo& info = recording.value()->info;
  EXPECT_EQ(info.source, "Body (DBC on PCAN_USBBUS1, body.dbc)");
  EXPECT_EQ(info.formatVersion, 2u);
  ASSERT_EQ(info.groups.size(), 3u);
  EXPECT_EQ(info.groups[2].name, "Door");
  // The group carries the bus's slot name in the ecu field, the same field an ECU's name would
  // need.
  EXPECT_EQ(info.groups[2].ecu, "Body");
  EXPECT_EQ(recording.value()->recordCount(2), 1u);
  // The bound is 1600000000 seconds expressed in nanoseconds. A present time stored in seconds,
  // milliseconds or microseconds would fall far below it, so this checks the unit too.
  EXPECT_GT(info.startUtcNs, 1600000000LL * 1000000000LL);

  // A measurement without recording keeps the last recording's figures.
  ASSERT_TRUE(workspace.startMeasurement({{}, {}, &sink}));
  deliver(0x200, {1});
  EXPECT_EQ(workspace.recordingStats().recordsWritten, 3u);
  ASSERT_TRUE(workspace.stopMeasurement());
  EXPECT_EQ(workspace.recordingStats().recordsWritten, 3u);

  // A recording that cannot be created starts nothing.
  auto refused = workspace.startMeasurement({{}, dir / "rec", &sink});
  // The folder still exists from the first measurement, and a new recording does not overwrite it.
  ASSERT_FALSE(refused);
  EXPECT_FALSE(workspace.isMeasuring());
  deliver(0x200, {1});
  // The sink was not emptied before, so this is the total: three records from the first
  // measurement, one from the second and none from the frame after the refused start.
  EXPECT_EQ(sink.take().size(), 4u);
}

// What failed at the stop comes back by where it failed: a recording whose
// folder went is the recording's error, with no ECU's beside it.
TEST_F(WorkspaceTest, TheStopTellsTheRecordingsErrorApart) {
  ASSERT_TRUE(workspace.addBus(bus("Body")));
  ASSERT_TRUE(workspace.startMeasurement({{}, dir / "rec", &sink}));
  deliver(0x200, {1});
  // The folder disappears while the measurement runs. The loss is reported by the stop, not by the
  // calls before it.
  std::filesystem::remove_all(dir / "rec");
  // The result is false as a whole when the recording failed, so a caller must look at the two
  // error members to learn which part it was.
  const StopResult stopped = workspace.stopMeasurement();
  EXPECT_FALSE(stopped);
  EXPECT_FALSE(stopped.ecuError);
  ASSERT_TRUE(stopped.recordingError);
  EXPECT_EQ(stopped.recordingError->message,
            "write error in " + (dir / "rec").string() + ": the recording folder was removed");
  EXPECT_TRUE(workspace.recordingStats().writeFailed);
}

// A start refused after its recording was created (the second bus's
// adapter cannot be opened) leaves nothing running and no recording folder
// to open or pack.
TEST_F(WorkspaceTest, ABusThatCannotStartLeavesNothingRunning) {
  ASSERT_TRUE(workspace.addBus(bus("Body")));
  ASSERT_TRUE(workspace.addBus(bus("Other", "PCAN_USBBUS2")));
  // The first bus opens its channel; the second's device then refuses.
  ASSERT_TRUE(workspace.findBus("Body")->connect());
  // Set after Body has connected, so that this failure hits the open of the other interface and
  // not the one already in use.
  device.openError = Error{ErrorCode::ioError, "PCAN_USBBUS2: no such device"};
  const std::filesystem::path recording = dir / "recordings" / "rec";
  // The parent folder exists before the start, which lets the last check tell the removed
  // recording folder from what was there already.
  std::filesystem::create_directories(recording.parent_path());
  auto started = workspace.startMeasurement({{}, recording, &sink});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().code, ErrorCode::ioError);
  // The slot name is put before the device's message, as several buses may be starting at once.
  EXPECT_EQ(started.error().message, "Other: PCAN_USBBUS2: no such device");
  EXPECT_FALSE(workspace.isMeasuring());
  // Body could have started by itself, so this shows that a bus is taken out of the measurement
  // again when a later one fails.
  EXPECT_FALSE(workspace.findBus("Body")->isMeasuring());
  EXPECT_FALSE(std::filesystem::exists(recording));
  EXPECT_TRUE(std::filesystem::exists(recording.parent_path())) << "only what the start made goes";
}

TEST_F(WorkspaceTest, AtMost65535RecordingGroups) {
  // 65535 messages of one signal each: 65535 records.
  std::string text = "VERSION \"\"\nBU_: ECU\n";
  // Bit 31 marks an extended identifier in a DBC file. Standard identifiers have 11 bits and give
  // just 2048 values, too few for 65535 different messages.
  for (std::uint32_t i = 0; i < 65535; ++i)
    text += "BO_ " + std::to_string(0x80000000u + i) + " M" + std::to_string(i) +
            ": 1 ECU\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" ECU\n";
  q7::test::writeFile(dir / "big.dbc", text);
  BusConfig big = bus("Big");
  big.dbc = dir / "big.dbc";
  ASSERT_TRUE(workspace.addBus(big));
  ASSERT_EQ(workspace.findBus("Big")->records().size(), 65535u);

  // Exactly at the limit the start succeeds, with the 16-bit group numbers 0 to 65534.
  auto started = workspace.startMeasurement({{}, {}, &sink});
  ASSERT_TRUE(started) << started.error().message;
  ASSERT_TRUE(workspace.stopMeasurement());

  q7::test::writeFile(dir / "one.dbc", "BO_ 2 One: 1 ECU\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" ECU\n");
  BusConfig one = bus("One");
  one.dbc = dir / "one.dbc";
  ASSERT_TRUE(workspace.addBus(one));
  // One more record makes 65536. The total over the buses is what counts, since each bus alone is
  // within the limit, and the check comes before the recording folder is made.
  auto tooMany = workspace.startMeasurement({{}, dir / "rec", &sink});
  ASSERT_FALSE(tooMany);
  EXPECT_EQ(tooMany.error().code, ErrorCode::invalidArgument);
  EXPECT_EQ(tooMany.error().message, "too many recording groups");
  EXPECT_FALSE(std::filesystem::exists(dir / "rec"));
  EXPECT_FALSE(workspace.isMeasuring());
}

TEST_F(WorkspaceTest, DestroyingAMeasuringWorkspaceFinishesItsRecording) {
  {
    // A workspace of its own is needed because the fixture's lives until after the test body. This
    // one is destroyed at the closing brace, still measuring, and the recording is opened after
    // that.
    Workspace measuring(q7::test::fakeCanFactory(device));
    ASSERT_TRUE(measuring.addBus(bus("Body")));
    ASSERT_TRUE(measuring.startMeasurement({{}, dir / "rec", &sink}));
    deliver(0x200, {1});
  }
  auto recording = storage::Recording::open(dir / "rec");
  ASSERT_TRUE(recording) << recording.error().message;
  EXPECT_EQ(recording.value()->recordCount(2), 1u);
  // A separate Python program reads the same folder, so the format is checked without relying on
  // the C++ reader. Its output is shown if it fails.
  const auto checked = q7::test::runProgram("/usr/bin/python3",
                                            {(q7::test::sourceDir() / "tests/support/check_recording.py").string(),
                                             (dir / "rec").string()});
  EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
}
