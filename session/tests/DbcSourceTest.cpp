// The passive DBC bus over a channel without a device: creation, connecting,
// the measurement's records and counters, and its recording groups.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "session/DbcSource.h"
#include "tests/support/FakeCanChannel.h"
#include "storage/Recording.h"
#include "storage/RecordingWriter.h"
#include "platform/SteadyClock.h"
#include "tests/support/TestEnv.h"

using namespace q7;
using namespace q7::session;

namespace {

// One record as the sink saw it, with its bytes copied out so that a later frame, which may change
// the bus's record, cannot alter what a test compares.
struct SeenRecord {
  std::uint16_t group;
  std::uint64_t timeNs;
  std::uint64_t hostNs;
  std::vector<std::uint8_t> data;
};

// Gathers a measurement's records in arrival order until a test takes them. The mutex guards the
// vector, so a test may take records on one thread while they arrive on another.
class CollectingSink : public xcp::IDaqRecordSink {
public:
  void onRecord(const xcp::DaqRecord& record) override {
    std::lock_guard lock(mutex);
    seen.push_back({record.daqList, record.timeNs, record.hostNs, {record.data.begin(), record.data.end()}});
  }
  std::vector<SeenRecord> take() {
    std::lock_guard lock(mutex);
    // Leaves the vector empty, so each take holds only what came since the previous one. Tests use
    // this to tie records to the frames just delivered, and sometimes to throw away a first batch.
    return std::exchange(seen, {});
  }

private:
  std::mutex mutex;
  std::vector<SeenRecord> seen;
};

// Engine (0x100): the multiplexor Mode, the plain Rpm and two multiplexor
// values. Door (extended 0x18FF0010): plain. Ping (0x200): no signals.
const char* kBusDbc = R"(VERSION ""
BU_: ECU
BO_ 256 Engine: 8 ECU
 SG_ Mode M : 0|4@1+ (1,0) [0|0] "" ECU
 SG_ Rpm : 8|16@1+ (0.25,0) [0|8000] "rpm" ECU
 SG_ Temp m0 : 24|8@1- (1,-40) [0|0] "degC" ECU
 SG_ Volt m1 : 24|12@1+ (0.01,0) [0|0] "V" ECU
 SG_ Load m0 : 40|7@1+ (1,0) [0|100] "%" ECU
BO_ 2566848528 Door: 2 ECU
 SG_ Open : 0|1@1+ (1,0) [0|1] "" ECU
BO_ 512 Ping: 0 ECU
BA_ "GenMsgCycleTime" BO_ 256 100;
VAL_ 2566848528 Open 0 "closed" 1 "open" ;
)";

// Builds a received frame; the id counts as extended only through the flag, not through its size.
// The data must fit the frame's payload array, since the copy has no bound of its own. The host
// time given here becomes the record's time.
hal::CanFrame frame(std::uint32_t id, std::vector<std::uint8_t> data, bool extended = false,
                    std::uint64_t hostNs = 0) {
  hal::CanFrame result;
  result.id = id;
  result.flags = extended ? hal::CanFlags::extended : 0;
  result.length = static_cast<std::uint8_t>(data.size());
  std::copy(data.begin(), data.end(), result.data.begin());
  result.hostTimeNs = hostNs;
  return result;
}

// Each test gets its own directory with body.dbc, a fake device and a pool making channels on that
// device. No test needs hardware: the device counts makes and opens, can fail an open, and exposes
// the sink that frames are pushed into.
class DbcSourceTest : public ::testing::Test {
protected:
  DbcSourceTest()
      : pool(q7::test::fakeCanFactory(device)) {
    q7::test::writeFile(dir / "body.dbc", kBusDbc);
  }

  // Every bus gets the same interface and bit rate unless a test changes them, so buses of one
  // test share a channel of the pool.
  BusConfig busConfig(std::string name = "Chassis") {
    BusConfig config;
    config.name = std::move(name);
    config.dbc = dir / "body.dbc";
    config.channel.interfaceName = "PCAN_USBBUS1";
    config.channel.nominal = hal::CanBitTiming{500000, 0};
    return config;
  }

  // Returns null after reporting the failure. A function with a return value cannot use ASSERT, so
  // each caller must assert the pointer before using it.
  std::unique_ptr<DbcSource> createBus(std::string name = "Chassis") {
    auto bus = createDbcBus(busConfig(std::move(name)), pool);
    EXPECT_TRUE(bus) << bus.error().message;
    return bus ? std::move(bus).value() : nullptr;
  }

  // Delivers frames as the channel's receive thread would.
  void deliver(std::vector<hal::CanFrame> frames) {
    // The sink is set once a channel has been made, so a bus must be created first. A failed
    // ASSERT here leaves only this helper, not the calling test. The frames are handled on the
    // calling thread, which is why tests can take the records right afterwards without waiting.
    ASSERT_NE(device.sink, nullptr);
    device.sink->onFrames(frames);
  }

  q7::test::TempDir dir;
  // Must stand before the pool: the pool's factory works on this device, so the device has to be
  // constructed earlier and destroyed later.
  q7::test::FakeCanDevice device;
  ChannelPool pool;
  CollectingSink sink;
};

} // namespace

TEST_F(DbcSourceTest, CreationNamesTheBusAndRefusesUnusableFiles) {
  auto unnamed = createBus("");
  ASSERT_TRUE(unnamed);
  // Without a configured name the bus takes the file's name without its extension: body.dbc gives
  // "body".
  EXPECT_EQ(unnamed->config().name, "body");
  EXPECT_FALSE(unnamed->isConnected());
  // Creation makes the channel but does not open it; opening is left to connect or to the start of
  // a measurement.
  EXPECT_EQ(device.made, 1);
  EXPECT_EQ(device.opens, 0);

  q7::test::writeFile(dir / "empty.dbc", "VERSION \"\"\nBU_: ECU\n");
  BusConfig empty = busConfig();
  empty.dbc = dir / "empty.dbc";
  // An interface no bus uses yet. On PCAN_USBBUS1 the pool could hand out the live channel, and
  // the count of made channels below would stay 1 even if the file were checked too late.
  empty.channel.interfaceName = "PCAN_USBBUS2";
  auto refused = createDbcBus(empty, pool);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::invalidArgument);
  EXPECT_EQ(refused.error().message, "empty.dbc: no messages");

  BusConfig missing = busConfig();
  missing.dbc = dir / "missing.dbc";
  missing.channel.interfaceName = "PCAN_USBBUS2";
  refused = createDbcBus(missing, pool);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "cannot open " + missing.dbc.string());
  EXPECT_EQ(device.made, 1) << "no channel is made for an unusable file";

  BusConfig noChannel = busConfig();
  noChannel.channel.interfaceName.clear();
  refused = createDbcBus(noChannel, pool);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "no CAN channel given");

  // A bit-rate conflict with the live channel is the pool's error.
  BusConfig conflicting = busConfig();
  // The conflict exists because the first bus is still alive and holds PCAN_USBBUS1 at 500000; it
  // must stay in scope up to here.
  conflicting.channel.nominal = hal::CanBitTiming{250000, 0};
  refused = createDbcBus(conflicting, pool);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "PCAN_USBBUS1: bitrate 250000 conflicts with 500000 of another ECU on this channel");
}

TEST_F(DbcSourceTest, ConnectStartAndTheirFailures) {
  auto bus = createBus();
  ASSERT_TRUE(bus);
  device.openError = Error{ErrorCode::ioError, "PCAN_USBBUS1: adapter unplugged", 5, 0x400};
  auto connected = bus->connect();
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().message, "PCAN_USBBUS1: adapter unplugged");
  EXPECT_FALSE(bus->isConnected());

  // The start tries to connect by itself and so meets the same open error. It puts the bus name
  // before the message, unlike connect, but passes the code, the OS error and the native code
  // through unchanged.
  auto started = bus->startMeasurement(nullptr, 0, &sink);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().code, ErrorCode::ioError);
  EXPECT_EQ(started.error().message, "Chassis: PCAN_USBBUS1: adapter unplugged");
  EXPECT_EQ(started.error().osError, 5);
  EXPECT_EQ(started.error().nativeCode, 0x400);
  EXPECT_FALSE(bus->isMeasuring());

  // A start on a bus that was never connected opens the channel.
  device.openError.reset();
  ASSERT_TRUE(bus->startMeasurement(nullptr, 0, &sink));
  EXPECT_TRUE(bus->isConnected());
  // Both failed attempts are left out of this count, and they did not keep the bus from starting
  // later.
  EXPECT_EQ(device.opens, 1);

  deliver({frame(0x100, {0, 0, 0, 0, 0, 0, 0, 0})});
  // Differs from the running measurement in group base and sink, so a start that wrongly took
  // effect would show: records would move to groups 7 and 8 or stop reaching the sink.
  started = bus->startMeasurement(nullptr, 7, nullptr);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().code, ErrorCode::alreadyOpen);
  EXPECT_EQ(started.error().message, "Chassis: already measuring");
  // The running measurement goes on unchanged.
  deliver({frame(0x100, {0, 0, 0, 0, 0, 0, 0, 0})});
  const auto seen = sink.take();
  // Two frames with Mode 0 give two records each, the plain one and Engine[m0]. The last is the
  // second frame's Engine[m0], in group 0 + 1.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3].group, 1);
  EXPECT_EQ(bus->statistics().frames, 2u);

  // Disconnecting also ends the measurement. The channel's sink remains set, so the next frame
  // still enters the channel's side but no longer reaches this bus.
  bus->disconnect();
  EXPECT_FALSE(bus->isConnected());
  EXPECT_FALSE(bus->isMeasuring());
  deliver({frame(0x100, {0, 0, 0, 0, 0, 0, 0, 0})});
  EXPECT_TRUE(sink.take().empty());
  // The shared channel stays open for its other users.
  ASSERT_TRUE(bus->connect());
  EXPECT_EQ(device.opens, 1);
}

TEST_F(DbcSourceTest, FramesBecomePlainAndMultiplexedRecords) {
  auto bus = createBus();
  ASSERT_TRUE(bus);
  ASSERT_TRUE(bus->startMeasurement(nullptr, 10, &sink));
  // Records: 0 Engine, 1 Engine[m0], 2 Engine[m1], 3 Door.
  ASSERT_EQ(bus->records().size(), 4u);

  // Mode 0, Rpm 0x1234, Temp -5, Load 99.
  deliver({frame(0x100, {0x00, 0x34, 0x12, 0xFB, 0x00, 99, 0, 0}, false, 1000)});
  auto seen = sink.take();
  ASSERT_EQ(seen.size(), 2u);
  // A record's group is the base given at the start plus the record's index, here 10 + 0;
  // Engine[m0] below gets 10 + 1.
  EXPECT_EQ(seen[0].group, 10);
  EXPECT_EQ(seen[0].timeNs, 1000u);
  EXPECT_EQ(seen[0].hostNs, 1000u);
  // Mode takes byte 0 and the 16-bit Rpm starts at offset 2, so byte 1 is padding. Rpm comes from
  // payload bytes 1 and 2, low byte first: 0x34, 0x12 is 0x1234.
  EXPECT_EQ(seen[0].data, (std::vector<std::uint8_t>{0x00, 0x00, 0x34, 0x12}));
  EXPECT_EQ(seen[1].group, 11);
  // Raw values, not yet converted: Temp from payload byte 3, where 0xFB is -5 as a signed byte,
  // and Load from byte 5. Bytes the signals do not use are not carried over.
  EXPECT_EQ(seen[1].data, (std::vector<std::uint8_t>{0xFB, 99}));

  // Mode 1 selects Volt; its earlier record content stays in Engine[m0].
  deliver({frame(0x100, {0x01, 0, 0, 0x21, 0x03, 0, 0, 0}, false, 2000)});
  seen = sink.take();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].group, 12);
  // The 12-bit Volt lies in payload bytes 3 and 4: 0x21 and the low half of 0x03 make 0x321, that
  // is 801, or 8.01 V after the factor 0.01.
  EXPECT_EQ(seen[1].data, (std::vector<std::uint8_t>{0x21, 0x03}));

  // Mode 7 has no record: the plain one only, and an unmatched value counted.
  deliver({frame(0x100, {0x07, 0, 0, 0, 0, 0, 0, 0})});
  seen = sink.take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].group, 10);

  // The extended message is found only as extended; a standard frame with its
  // number, and a frame of no message, are ignored without counting.
  deliver({frame(0x18FF0010, {0x01, 0}, true), frame(0x18FF0010 & 0x7FF, {0x01, 0}), frame(0x300, {1})});
  seen = sink.take();
  ASSERT_EQ(seen.size(), 1u);
  // The DBC file writes this id as 2566848528, which is 0x98FF0010: the top bit marks it as
  // extended and the rest is the 0x18FF0010 on the bus.
  EXPECT_EQ(seen[0].group, 13);
  EXPECT_EQ(seen[0].data, (std::vector<std::uint8_t>{0x01}));

  // A message without signals is counted and yields nothing.
  deliver({frame(0x200, {})});
  EXPECT_TRUE(sink.take().empty());

  const DbcSourceStats stats = bus->statistics();
  // Modes 0, 1 and 7, Door and Ping count; the two frames that match no message do not. Their
  // records are 2 + 2 + 1 + 1 + 0 = 6.
  EXPECT_EQ(stats.frames, 5u);
  EXPECT_EQ(stats.records, 6u);
  EXPECT_EQ(stats.shortFrames, 0u);
  EXPECT_EQ(stats.unmatchedMuxValues, 1u);
}

TEST_F(DbcSourceTest, ShortFramesAreCountedOncePerFrame) {
  auto bus = createBus();
  ASSERT_TRUE(bus);
  ASSERT_TRUE(bus->startMeasurement(nullptr, 0, &sink));
  // Fills both records with known non-zero values, so the checks below can tell a kept value from
  // a cleared one.
  deliver({frame(0x100, {0x00, 0x34, 0x12, 0xFB, 0x00, 99, 0, 0})});
  sink.take();

  // Too short for the multiplexor: the plain record, unchanged, and no
  // multiplexed record or unmatched value.
  deliver({frame(0x100, {})});
  auto seen = sink.take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].data, (std::vector<std::uint8_t>{0x00, 0x00, 0x34, 0x12}));
  EXPECT_EQ(bus->statistics().shortFrames, 1u);
  EXPECT_EQ(bus->statistics().unmatchedMuxValues, 0u);

  // Mode 0 in 2 bytes: Rpm and both m0 signals miss; still one short frame.
  deliver({frame(0x100, {0x00, 0x78})});
  seen = sink.take();
  ASSERT_EQ(seen.size(), 2u);
  // Rpm needs payload bytes 1 and 2 and only byte 1 came. The signal keeps its old value as a
  // whole; 0x78 is not merged into the low byte.
  EXPECT_EQ(seen[0].data, (std::vector<std::uint8_t>{0x00, 0x00, 0x34, 0x12}));
  EXPECT_EQ(seen[1].data, (std::vector<std::uint8_t>{0xFB, 99}));
  // Both records of this frame lack signals, yet the counter rises by one, from 1 to 2.
  EXPECT_EQ(bus->statistics().shortFrames, 2u);

  // Only the multiplexed record short (Load in byte 5 missing).
  deliver({frame(0x100, {0x00, 0x01, 0x00, 0x02})});
  // Four bytes cover Mode, Rpm and Temp, so the plain record is complete and the shortage lies in
  // Engine[m0] alone. Both records are still sent.
  EXPECT_EQ(sink.take().size(), 2u);
  EXPECT_EQ(bus->statistics().shortFrames, 3u);
  EXPECT_EQ(bus->statistics().frames, 4u);
}

TEST_F(DbcSourceTest, CountersAndRecordsAcrossMeasurements) {
  auto bus = createBus();
  ASSERT_TRUE(bus);
  // Neither writer nor sink: records are still counted.
  ASSERT_TRUE(bus->startMeasurement(nullptr, 65535, nullptr));
  deliver({frame(0x100, {0x00, 0x34, 0x12, 0xFB, 0x00, 99, 0, 0})});
  EXPECT_EQ(bus->statistics().records, 2u);
  bus->stopMeasurement();
  // A second stop is allowed and changes nothing; the bus also stays connected after it.
  bus->stopMeasurement();
  EXPECT_TRUE(bus->isConnected());
  deliver({frame(0x100, {0x00, 0x34, 0x12, 0xFB, 0x00, 99, 0, 0})});
  EXPECT_EQ(bus->statistics().frames, 1u) << "the last measurement's figures stay";
  EXPECT_EQ(bus->statistics().records, 2u);

  // Group base 65535: record 1 goes to group 0. Records start cleared.
  ASSERT_TRUE(bus->startMeasurement(nullptr, 65535, &sink));
  // The counters restart with the new measurement, not with the stop, so the figures of the last
  // one can be read in between.
  EXPECT_EQ(bus->statistics().frames, 0u);
  EXPECT_EQ(bus->statistics().records, 0u);
  deliver({frame(0x100, {0x00, 0x00})});
  const auto seen = sink.take();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].group, 65535);
  // Two bytes are too few for Rpm, so it shows what the record held at the start: zero, not the
  // 0x1234 of the previous measurement.
  EXPECT_EQ(seen[0].data, (std::vector<std::uint8_t>{0, 0, 0, 0}));
  // Group numbers have 16 bits, so 65535 + 1 wraps to 0.
  EXPECT_EQ(seen[1].group, 0);
  EXPECT_EQ(seen[1].data, (std::vector<std::uint8_t>{0, 0}));
}

TEST_F(DbcSourceTest, RecordingGroupsDescribeEveryRecord) {
  auto bus = createBus();
  ASSERT_TRUE(bus);
  const auto groups = bus->recordingGroups("Chassis");
  ASSERT_EQ(groups.size(), 4u);
  // Name, record size, cycle and number of signals. Engine's 4 bytes include one of padding, and
  // the 12-bit Volt takes 2. The multiplexed records share their message's cycle of 100 ms; Door
  // states none and gets 0.
  const std::vector<std::tuple<std::string, std::uint32_t, std::int64_t, std::size_t>> expected = {
      {"Engine", 4, 100000000, 2}, {"Engine[m0]", 2, 100000000, 2}, {"Engine[m1]", 2, 100000000, 1}, {"Door", 1, 0, 1}};
  for (std::size_t i = 0; i < groups.size(); ++i) {
    EXPECT_EQ(groups[i].name, std::get<0>(expected[i]));
    EXPECT_EQ(groups[i].ecu, "Chassis");
    EXPECT_EQ(groups[i].recordSize, std::get<1>(expected[i])) << groups[i].name;
    EXPECT_EQ(groups[i].cycleNs, std::get<2>(expected[i])) << groups[i].name;
    EXPECT_EQ(groups[i].signals.size(), std::get<3>(expected[i])) << groups[i].name;
  }
  const storage::SignalInfo& rpm = groups[0].signals[1];
  EXPECT_EQ(rpm.name, "Engine.Rpm");
  EXPECT_EQ(rpm.displayName, "Rpm");
  EXPECT_EQ(rpm.type, a2l::DataType::UWORD);
  EXPECT_EQ(rpm.byteOrder, a2l::ByteOrder::MsbLast);
  // Rpm's 16 bits fill the whole UWORD, so no mask is needed to cut it out.
  EXPECT_FALSE(rpm.bitMask);
  EXPECT_EQ(rpm.recordOffset, 2u);
  EXPECT_EQ(rpm.conversion.type, a2l::ConversionType::LINEAR);
  EXPECT_EQ(rpm.conversion.linear[0], 0.25);
  EXPECT_EQ(rpm.conversion.unit, "rpm");
  EXPECT_EQ(rpm.conversion.format, "%.1");
  const storage::SignalInfo& load = groups[1].signals[1];
  EXPECT_EQ(load.name, "Engine.Load");
  // Load follows the one-byte Temp in the record; its place in the CAN payload, byte 5, plays no
  // part here.
  EXPECT_EQ(load.recordOffset, 1u);
  // The VAL_ line for Open turns its conversion into a table of texts.
  EXPECT_EQ(groups[3].signals[0].conversion.type, a2l::ConversionType::TAB_VERB);
}

TEST_F(DbcSourceTest, RecordsReachTheWriterUnderTheirGroups) {
  auto bus = createBus();
  ASSERT_TRUE(bus);
  // The bus's groups after two groups of another source.
  storage::RecordingInfo info;
  info.source = "test";
  // These take indexes 0 and 1, so the bus's groups begin at 2. The base passed to the start below
  // must equal that index, or records would land in other groups.
  info.groups.push_back({"other", 1, 0, {}, ""});
  info.groups.push_back({"other2", 1, 0, {}, ""});
  for (auto& group : bus->recordingGroups("Chassis")) info.groups.push_back(std::move(group));
  auto writer = storage::RecordingWriter::create(dir / "rec", info, storage::WriterOptions{1 << 20, 10});
  ASSERT_TRUE(writer) << writer.error().message;

  ASSERT_TRUE(bus->startMeasurement(writer.value().get(), 2, &sink));
  deliver({frame(0x100, {0x00, 0x34, 0x12, 0xFB, 0x00, 99, 0, 0}, false, 5000),
           frame(0x100, {0x01, 0, 0, 0x21, 0x03, 0, 0, 0}, false, 6000), frame(0x18FF0010, {0x01, 0}, true, 7000)});
  bus->stopMeasurement();
  // Stopping first makes sure no record reaches the writer after it closes, and closing comes
  // before the recording is opened for reading.
  ASSERT_TRUE(writer.value()->close());
  const auto stats = writer.value()->statistics();
  EXPECT_EQ(stats.recordsWritten, 5u);
  EXPECT_EQ(stats.recordsDropped, 0u);
  EXPECT_EQ(sink.take().size(), 5u);

  auto recording = storage::Recording::open(dir / "rec");
  ASSERT_TRUE(recording) << recording.error().message;
  // Nothing for the two foreign groups, then Engine twice, and Engine[m0], Engine[m1] and Door
  // once each: five in all.
  const std::uint64_t counts[] = {0, 0, 2, 1, 1, 1};
  for (std::uint16_t group = 0; group < 6; ++group)
    EXPECT_EQ(recording.value()->recordCount(group), counts[group]) << "group " << group;
  const auto rpm = recording.value()->findSignal("Chassis:Engine.Rpm");
  ASSERT_TRUE(rpm);
  auto samples = recording.value()->samples(*rpm, 0, 10000, 10);
  ASSERT_TRUE(samples);
  // Both Engine frames give an Rpm sample, whatever their Mode, because Rpm lies in the plain
  // record. The first is 4660 * 0.25 = 1165.
  ASSERT_EQ(samples.value().size(), 2u);
  EXPECT_EQ(samples.value()[0].timestampNs, 5000);
  EXPECT_DOUBLE_EQ(samples.value()[0].value, 0x1234 * 0.25);
}

// A bus without a frame for longer than its limit (a second here) leaves a
// gap in the recording for all of its groups, from its last frame (or the
// start) to its next one (or the stop); a shorter pause leaves none.
TEST_F(DbcSourceTest, SilencesAreKeptInTheRecordingForEveryGroupOfTheBus) {
  constexpr std::int64_t s = 1'000'000'000;
  auto bus = createBus();
  ASSERT_TRUE(bus);
  EXPECT_EQ(bus->silenceLimitNs(), s);
  storage::RecordingInfo info;
  info.source = "test";
  info.groups.push_back({"other", 1, 0, {}, ""});
  info.groups.push_back({"other2", 1, 0, {}, ""});
  for (auto& group : bus->recordingGroups("Chassis")) info.groups.push_back(std::move(group));
  // Door has no cycle: its values stay current as long as the bus does.
  EXPECT_EQ(info.groups[2].silenceNs, 0);
  EXPECT_EQ(info.groups[5].silenceNs, s);
  auto writer = storage::RecordingWriter::create(dir / "rec", info, storage::WriterOptions{1 << 20, 10});
  ASSERT_TRUE(writer) << writer.error().message;

  // The start time is taken inside the call, so the test can only bracket it between two clock
  // readings.
  const std::int64_t before = platform::steadyNs();
  ASSERT_TRUE(bus->startMeasurement(writer.value().get(), 2, &sink));
  const std::int64_t after = platform::steadyNs();
  const auto at = [&](std::int64_t ns) { return frame(0x18FF0010, {0x01, 0}, true, static_cast<std::uint64_t>(ns)); };
  // Frame stamps run ahead of the clock, so no waiting is needed. The pauses are about 2 s from
  // the start, then 0.5 s, then 1.5 s; only the first and last exceed the limit. The stop comes
  // earlier than the last stamp and adds no gap.
  deliver({at(after + 2 * s), at(after + 2 * s + s / 2), at(after + 4 * s)});
  bus->stopMeasurement();
  ASSERT_TRUE(writer.value()->close());

  auto recording = storage::Recording::open(dir / "rec");
  ASSERT_TRUE(recording) << recording.error().message;
  const std::vector<storage::DataGap>& gaps = recording.value()->info.gaps;
  ASSERT_EQ(gaps.size(), 2u);
  for (const storage::DataGap& gap : gaps) {
    EXPECT_EQ(gap.kind, storage::DataGap::Kind::bus);
    EXPECT_EQ(gap.reason, "bus silent");
    EXPECT_EQ(gap.groups, (std::vector<std::uint16_t>{2, 3, 4, 5}));
  }
  EXPECT_GE(gaps[0].startNs, before);
  EXPECT_LE(gaps[0].startNs, after);
  EXPECT_EQ(gaps[0].endNs, after + 2 * s);
  EXPECT_EQ(gaps[1].startNs, after + 2 * s + s / 2);
  EXPECT_EQ(gaps[1].endNs, after + 4 * s);
  EXPECT_EQ(recording.value()->info.groups[5].silenceNs, s);
  // The statistics count them as the recording keeps them.
  const DbcSourceStats stats = bus->statistics();
  EXPECT_EQ(stats.silences, 2u);
  EXPECT_EQ(stats.silentNs, static_cast<std::uint64_t>(gaps[0].endNs - gaps[0].startNs + gaps[1].endNs - gaps[1].startNs));
}

TEST(BusSilenceText, SaysHowOftenAndHowLong) {
  DbcSourceStats stats;
  EXPECT_EQ(busSilenceText(stats), "");
  stats.silences = 1;
  stats.silentNs = 4'020'000'000;
  EXPECT_EQ(busSilenceText(stats), "silent 1 time, 4.02 s without frames");
  stats.silences = 3;
  // The duration is the total over all silences, so it stays at 4.02 s when only the count
  // changes.
  EXPECT_EQ(busSilenceText(stats), "silent 3 times, 4.02 s without frames");
}

TEST_F(DbcSourceTest, ABusSilentUpToTheStopLeavesAGapToTheStop) {
  auto bus = createBus();
  ASSERT_TRUE(bus);
  storage::RecordingInfo info;
  info.source = "test";
  info.groups = bus->recordingGroups("Chassis");
  auto writer = storage::RecordingWriter::create(dir / "rec", info, storage::WriterOptions{1 << 20, 10});
  ASSERT_TRUE(writer) << writer.error().message;
  ASSERT_TRUE(bus->startMeasurement(writer.value().get(), 0, &sink));
  // A real clock reading, unlike the future stamps of the previous test, because the gap's end is
  // the time of the stop and the two must be comparable.
  const std::int64_t lastFrame = platform::steadyNs();
  deliver({frame(0x18FF0010, {0x01, 0}, true, static_cast<std::uint64_t>(lastFrame))});
  // Past the bus's limit without a frame.
  std::this_thread::sleep_for(std::chrono::nanoseconds(bus->silenceLimitNs()) + std::chrono::milliseconds(100));
  bus->stopMeasurement();
  const std::int64_t stopped = platform::steadyNs();
  ASSERT_TRUE(writer.value()->close());
  auto recording = storage::Recording::open(dir / "rec");
  ASSERT_TRUE(recording) << recording.error().message;
  // Only the pause after the frame counts; the one between the start and the frame is far below
  // the limit.
  ASSERT_EQ(recording.value()->info.gaps.size(), 1u);
  const storage::DataGap& gap = recording.value()->info.gaps[0];
  EXPECT_EQ(gap.kind, storage::DataGap::Kind::bus);
  EXPECT_EQ(gap.startNs, lastFrame);
  EXPECT_GT(gap.endNs - gap.startNs, bus->silenceLimitNs());
  // Read after the stop returned, so it bounds the gap's end from above.
  EXPECT_LE(gap.endNs, stopped);
}
