/*
 * Exercises reading a slave's DAQ capabilities and loading DAQ lists into it, with a real Master
 * talking to a scripted slave. The fixture's fields hold what the slave answers: a test changes
 * them, calls connect for a fresh master and then runs queryDaqInfo or configureDaq. Reactions
 * queued for a command code take the place of the normal answers, one per command. Tests check the
 * returned values, the error texts and often the exact sequence of commands, which starts after
 * the connection because connect clears the record.
 */
#include "xcp/DaqConfig.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/ScriptedTransport.h"

using namespace q7::xcp;
using q7::ErrorCode;
using q7::test::Packet;
using q7::test::ScriptedSlave;
using q7::test::ScriptedTransport;
using Reaction = ScriptedSlave::Reaction;

namespace {

// cycle and unit go out as two bytes of the event answer: 10 with unit 6 reads as 10 ms.
struct ScriptedEvent {
  std::string name;
  std::uint8_t cycle;
  std::uint8_t unit;
};

// Each event's name has a slot of 256 bytes from here on; that of channel 1 begins at 0x8100.
constexpr std::uint32_t kNameBase = 0x8000;

class DaqConfigTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Runs for each command that has no queued reaction and reads the fields at that moment, so a
    // test may change them after SetUp. nullopt leaves the command to ScriptedSlave's own answer.
    slave.onCommand = [this](const Packet& c) -> std::optional<Packet> {
      switch (c[0]) {
      case 0xDA: return Packet{0xFF, properties, 0, 0, maxEventChannel, 0, minDaq, keyByte};
      case 0xD9: return resolution;
      case 0xD7: {
        // The channel number comes low byte first.
        const std::size_t channel = c[2] | (c[3] << 8);
        if (channel >= events.size()) return Packet{0xFE, 0x22};
        // GET_DAQ_EVENT_INFO leaves the slave's memory pointer (MTA) at the event's name, from
        // where the uploads that follow read it.
        slave.setMta(static_cast<std::uint32_t>(kNameBase + channel * 256));
        const ScriptedEvent& e = events[channel];
        return Packet{0xFF, 0x04, 1, static_cast<std::uint8_t>(e.name.size()), e.cycle, e.unit, 3};
      }
      // The first PID depends on the list number, 0x10 + 2 * list, which leaves room for two ODTs
      // a list before the next one begins.
      case 0xDE: return Packet{0xFF, static_cast<std::uint8_t>(0x10 + 2 * c[2])};
      default: return std::nullopt;
      }
    };
  }
  void connect() {
    // Written anew at each connect, since tests replace the events first.
    for (std::size_t i = 0; i < events.size(); ++i)
      slave.setMemory(static_cast<std::uint32_t>(kNameBase + i * 256), Packet(events[i].name.begin(), events[i].name.end()));
    master.reset(); // the old master detaches from the transport when it goes
    master = std::make_unique<Master>(transport, options);
    ASSERT_TRUE(master->connect(0).ok());
    transport.clearSent();
  }

  MasterOptions options = [] {
    MasterOptions o;
    // Short timeouts keep the tests with lost answers quick.
    o.timeoutsMs = {20, 20, 20, 20, 20, 20, 5};
    return o;
  }();
  // 0x53 has bits 0, 1, 4 and 6 set: dynamic lists, prescaler, time stamps and the overload bit in
  // the PID. Resume (bit 2) and the overload event (bit 7) are clear.
  std::uint8_t properties = 0x53;
  std::uint8_t maxEventChannel = 2;
  std::uint8_t minDaq = 0;
  std::uint8_t keyByte = 0;
  // Granularity 1 and entry size 7, for DAQ and then for STIM, followed by the time stamp mode and
  // the ticks. Mode 0x62 is 2 bytes in unit 6 (1 ms); with 1 tick a unit this makes 1,000,000 ns.
  Packet resolution{0xFF, 0x01, 0x07, 0x01, 0x07, 0x62, 0x01, 0x00};
  std::vector<ScriptedEvent> events{{"1ms", 1, 6}, {"10ms", 10, 6}};
  ScriptedTransport transport;
  ScriptedSlave slave{transport};
  // Declared after the transport and so destroyed before it, as the master still detaches from it.
  std::unique_ptr<Master> master;
};

// Lays the entries back to back from 0x1000 * (event + 1). For event 0 and sizes {{4, 2}, {1}} the
// first ODT reads 4 bytes at 0x1000 and 2 at 0x1004, the second 1 byte at 0x1006.
DaqList list(std::uint16_t event, std::vector<std::vector<std::uint8_t>> odtSizes, bool timestamped,
             std::uint8_t prescaler = 1) {
  DaqList l;
  l.event = event;
  l.prescaler = prescaler;
  l.timestamped = timestamped;
  std::uint32_t address = 0x1000 * (event + 1);
  for (const auto& sizes : odtSizes) {
    Odt odt;
    for (auto size : sizes) {
      odt.entries.push_back({{address, 0}, size, 0});
      address += size;
      odt.size = static_cast<std::uint16_t>(odt.size + size);
    }
    l.odts.push_back(odt);
  }
  return l;
}

} // namespace

TEST_F(DaqConfigTest, QueryReadsCapabilitiesAndEvents) {
  events = {{"1ms", 1, 6}, {"a name of twenty ch.", 10, 6}};
  connect();
  auto info = queryDaqInfo(*master);
  ASSERT_TRUE(info.ok()) << info.error().message;
  const DaqInfo& d = info.value();
  EXPECT_TRUE(d.dynamicConfig);
  EXPECT_TRUE(d.prescalerSupported);
  EXPECT_FALSE(d.resumeSupported);
  EXPECT_TRUE(d.overloadMsb);
  EXPECT_FALSE(d.overloadEvent);
  EXPECT_EQ(d.maxEventChannel, 2);
  EXPECT_EQ(d.odtEntryGranularity, 1);
  EXPECT_EQ(d.maxOdtEntrySize, 7);
  EXPECT_EQ(d.timestampSize, 2);
  EXPECT_FALSE(d.timestampFixed);
  EXPECT_TRUE(d.timestampSupported);
  EXPECT_EQ(d.timestampTickNs, 1'000'000u);
  ASSERT_EQ(d.events.size(), 2u);
  EXPECT_EQ(d.events[0].name, "1ms");
  EXPECT_EQ(d.events[0].cycleNs, 1'000'000u);
  EXPECT_EQ(d.events[0].priority, 3);
  EXPECT_EQ(d.events[1].name, "a name of twenty ch.");
  EXPECT_EQ(d.events[1].cycleNs, 10'000'000u);
  // Each event is followed by the uploads of its name: 3 bytes for the first, then 20 as 7 + 7 +
  // 6, since an answer carries at most 7 bytes of data here.
  EXPECT_EQ(transport.sentCodes(), (Packet{0xDA, 0xD9, 0xD7, 0xF5, 0xD7, 0xF5, 0xF5, 0xF5}));
  const auto sent = transport.sent();
  EXPECT_EQ(sent[3].bytes, (Packet{0xF5, 3}));
  EXPECT_EQ(sent[5].bytes, (Packet{0xF5, 7}));
  EXPECT_EQ(sent[6].bytes, (Packet{0xF5, 7}));
  EXPECT_EQ(sent[7].bytes, (Packet{0xF5, 6}));
}

TEST_F(DaqConfigTest, QueryRefusals) {
  // The DAQ bit (0x04) is clear, so the query is refused before a command goes out.
  slave.resource = 0x01;
  connect();
  auto noDaq = queryDaqInfo(*master);
  ASSERT_FALSE(noDaq.ok());
  EXPECT_EQ(noDaq.error().message, "slave does not offer the DAQ resource");
  EXPECT_EQ(noDaq.error().code, ErrorCode::unsupported);
  EXPECT_TRUE(transport.sent().empty());

  master->stopTransport();
  // The slave still offers no DAQ, yet the error is about the connection: that is checked first.
  EXPECT_EQ(queryDaqInfo(*master).error().message, "XCP slave not connected");
}

TEST_F(DaqConfigTest, ResolutionDefaultsAndTimestampModes) {
  struct Case {
    const char* what;
    std::optional<Packet> answer; // nullopt: ERR_CMD_UNKNOWN
    std::uint16_t maxDto;
    std::uint8_t entrySize, timestampSize;
    std::uint64_t tickNs;
    bool supported;
  };
  // Where the command is unknown, the entry size becomes 7 for a MAX_DTO of 8 and 255, the most a
  // byte holds, for 1000. Mode 0x33 names 3 bytes, which is no valid size, so time stamps count as
  // unsupported although the tick of 4 * 1 us is still worked out. Mode 0xA4 keeps its 4 bytes,
  // but its unit is finer than a nanosecond and the tick comes out as 0.
  const std::vector<Case> cases = {
      {"not offered, MAX_DTO 8", std::nullopt, 8, 7, 0, 0, false},
      {"not offered, MAX_DTO 1000", std::nullopt, 1000, 255, 0, 0, false},
      {"size 3", Packet{0xFF, 0, 9, 1, 7, 0x33, 4, 0}, 8, 9, 0, 4000, false},
      {"unit code 10", Packet{0xFF, 1, 7, 1, 7, 0xA4, 1, 0}, 8, 7, 4, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    slave.maxDto = c.maxDto;
    if (c.answer) resolution = *c.answer;
    else slave.queue(0xD9, Reaction::error(0x20));
    connect();
    auto info = queryDaqInfo(*master);
    ASSERT_TRUE(info.ok()) << info.error().message;
    EXPECT_EQ(info.value().odtEntryGranularity, 1);
    EXPECT_EQ(info.value().maxOdtEntrySize, c.entrySize);
    EXPECT_EQ(info.value().timestampSize, c.timestampSize);
    EXPECT_EQ(info.value().timestampTickNs, c.tickNs);
    EXPECT_EQ(info.value().timestampSupported, c.supported);
  }

  // Without TIMESTAMP_SUPPORTED the mode byte is not read.
  properties = 0x43;
  // 0x43 is 0x53 without bit 4. Mode 0x64 would stand for 4 bytes, but the size has to come out as
  // 0.
  resolution = {0xFF, 1, 7, 1, 7, 0x64, 1, 0};
  connect();
  EXPECT_EQ(queryDaqInfo(*master).value().timestampSize, 0);

  // ERR_CMD_UNKNOWN led to defaults above; this error fails the query instead.
  slave.queue(0xD9, Reaction::error(0x22));
  EXPECT_EQ(queryDaqInfo(*master).error().message, "GET_DAQ_RESOLUTION_INFO: ERR_OUT_OF_RANGE (0x22)");
  // A short answer is refused, not taken as no time stamps: 2 bytes of 8, and 7.
  for (const Packet& tooShort : {Packet{0xFF, 1}, Packet{0xFF, 1, 7, 1, 7, 0x62, 1}}) {
    slave.queue(0xD9, Reaction::raw(tooShort));
    EXPECT_EQ(queryDaqInfo(*master).error().message, "GET_DAQ_RESOLUTION_INFO response too short");
  }
}

TEST_F(DaqConfigTest, EventInformation) {
  // An empty name is accepted. A cycle of 0 and unit code 12 both end as 0 ns, which stands for no
  // cycle time.
  events = {{"", 0, 6}, {"unit", 10, 12}};
  connect();
  auto info = queryDaqInfo(*master);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info.value().events[0].name, "");
  EXPECT_EQ(info.value().events[0].cycleNs, 0u);
  EXPECT_EQ(info.value().events[1].cycleNs, 0u);

  // ERR_CMD_UNKNOWN for the first event means that the slave does not describe its events, and the
  // query succeeds without them. After one event was answered, as in the next case, the same error
  // is a failure.
  slave.queue(0xD7, Reaction::error(0x20));
  auto none = queryDaqInfo(*master);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().events.empty());

  slave.queue(0xD7, Reaction::answer());
  slave.queue(0xD7, Reaction::error(0x20));
  EXPECT_EQ(queryDaqInfo(*master).error().message, "GET_DAQ_EVENT_INFO: ERR_CMD_UNKNOWN (0x20)");

  // One byte short in both cases: 6 of 7 here, 7 of 8 for the processor information below.
  slave.queue(0xD7, Reaction::raw({0xFF, 0, 1, 0, 1, 6}));
  EXPECT_EQ(queryDaqInfo(*master).error().message, "GET_DAQ_EVENT_INFO response too short");
  slave.queue(0xDA, Reaction::raw({0xFF, 0x53, 0, 0, 2, 0, 0}));
  EXPECT_EQ(queryDaqInfo(*master).error().message, "GET_DAQ_PROCESSOR_INFO response too short");
}

TEST_F(DaqConfigTest, EventNamesSurviveLostUploadsAndFailures) {
  events = {{"a name of twenty ch.", 1, 6}, {"10ms", 10, 6}};
  connect();
  // The normal answer uses up the first upload, so the loss hits the second, in the middle of the
  // name. Reading on from where the slave's pointer now stands would leave out 7 characters.
  slave.queue(0xF5, Reaction::answer());
  slave.queue(0xF5, Reaction::lost()); // the MTA moved, the answer is lost
  auto info = queryDaqInfo(*master);
  ASSERT_TRUE(info.ok()) << info.error().message;
  EXPECT_EQ(info.value().events[0].name, "a name of twenty ch.");
  EXPECT_EQ(info.value().events[1].name, "10ms");

  // A refused upload ends the name with what was read.
  slave.queue(0xF5, Reaction::answer());
  slave.queue(0xF5, Reaction::error(0x22));
  // The first upload brought 7 bytes, the space at the end included.
  EXPECT_EQ(queryDaqInfo(*master).value().events[0].name, "a name ");
}

TEST_F(DaqConfigTest, EventNamesAreMadeSafe) {
  events = {{std::string("x\x1b[2J\xff\xc3\xa9", 8), 1, 6}};
  maxEventChannel = 1;
  connect();
  // The escape character and the stray 0xFF each become U+FFFD (EF BF BD), while C3 A9 is valid
  // UTF-8 and stays.
  EXPECT_EQ(queryDaqInfo(*master).value().events[0].name, "x\xEF\xBF\xBD[2J\xEF\xBF\xBD\xC3\xA9");

  // Malformed input gives one replacement for each byte, so a surrogate's three bytes give three.
  // C2 85 is well formed but a control character, and gives one for the pair. A zero byte ends the
  // text; the explicit length 8 is what keeps the bytes after it in the input.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {std::string("cut\0here", 8), "cut"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},               // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // cut short
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC2\x85", "\xEF\xBF\xBD"}, // C1 control
      {"\x7F", "\xEF\xBF\xBD"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitizeSlaveText(in), out);
}

TEST_F(DaqConfigTest, ConfigureLoadsEveryList) {
  minDaq = 2;
  connect();
  DaqInfo info;
  // configureDaq goes by this value: numbers below MIN_DAQ belong to the slave's predefined lists,
  // so the two new lists become 2 and 3 in the commands.
  info.minDaq = 2;
  const std::vector<DaqList> lists = {list(0, {{4, 2}, {1}}, true, 3), list(1, {{2}}, false)};
  auto pids = configureDaq(*master, lists, info);
  ASSERT_TRUE(pids.ok()) << pids.error().message;
  // By the fixture's rule: 0x10 + 2 * 2 and 0x10 + 2 * 3.
  EXPECT_EQ(pids.value(), (std::vector<std::uint8_t>{0x14, 0x16}));
  std::vector<Packet> sent;
  for (const auto& s : transport.sent()) sent.push_back(s.bytes);
  // XCP wants the allocations in this order: FREE_DAQ, ALLOC_DAQ, ALLOC_ODT for the lists, then
  // ALLOC_ODT_ENTRY for their ODTs. After that each list is filled, given its mode and selected
  // (0xDE with 2). In 0xE1 the 0xFF says that the entry is no single bit, and the address comes
  // low byte first. In 0xE0, 0x10 turns time stamps on and the 3 is the prescaler.
  const std::vector<Packet> expected = {
      {0xD6},
      {0xD5, 0, 2, 0},
      {0xD4, 0, 2, 0, 2},
      {0xD4, 0, 3, 0, 1},
      {0xD3, 0, 2, 0, 0, 2},
      {0xD3, 0, 2, 0, 1, 1},
      {0xD3, 0, 3, 0, 0, 1},
      {0xE2, 0, 2, 0, 0, 0},
      {0xE1, 0xFF, 4, 0, 0x00, 0x10, 0, 0},
      {0xE1, 0xFF, 2, 0, 0x04, 0x10, 0, 0},
      {0xE2, 0, 2, 0, 1, 0},
      {0xE1, 0xFF, 1, 0, 0x06, 0x10, 0, 0},
      {0xE0, 0x10, 2, 0, 0, 0, 3, 0},
      {0xDE, 2, 2, 0},
      {0xE2, 0, 3, 0, 0, 0},
      {0xE1, 0xFF, 2, 0, 0x00, 0x20, 0, 0},
      {0xE0, 0x00, 3, 0, 1, 0, 1, 0},
      {0xDE, 2, 3, 0},
  };
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(odtCount(lists), 3u);

  transport.clearSent();
  // No lists still means FREE_DAQ, so nothing from the previous configuration stays allocated.
  auto empty = configureDaq(*master, {}, info);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().empty());
  EXPECT_EQ(transport.sentCodes(), Packet{0xD6});

  transport.clearSent();
  // START_STOP_SYNCH with 1 starts the lists selected before; with 0 it stops all of them.
  ASSERT_TRUE(startDaq(*master).ok());
  ASSERT_TRUE(stopDaq(*master).ok());
  EXPECT_EQ(transport.sent()[0].bytes, (Packet{0xDD, 1}));
  EXPECT_EQ(transport.sent()[1].bytes, (Packet{0xDD, 0}));
}

TEST_F(DaqConfigTest, LostWriteDaqResponsePointsTheSlaveAgain) {
  connect();
  const std::vector<DaqList> lists = {list(0, {{4, 2, 1}}, false)};
  slave.queue(0xE1, Reaction::answer());
  slave.queue(0xE1, Reaction::lost());
  ASSERT_TRUE(configureDaq(*master, lists, DaqInfo{}).ok());
  // The answer to the second of three WRITE_DAQ is lost, so the slave's pointer may already stand
  // on entry 2, and a plain repeat would land there. After SYNCH (0xFC) a new SET_DAQ_PTR names
  // entry 1, the same entry is written again, and the third one follows.
  EXPECT_EQ(transport.sentCodes(), (Packet{0xD6, 0xD5, 0xD4, 0xD3, 0xE2, 0xE1, 0xE1, 0xFC, 0xE2, 0xE1, 0xE1, 0xE0, 0xDE}));
  const auto sent = transport.sent();
  EXPECT_EQ(sent[8].bytes, (Packet{0xE2, 0, 0, 0, 0, 1}));
  EXPECT_EQ(sent[9].bytes, sent[6].bytes);
}

TEST_F(DaqConfigTest, LostAllocationResponseStartsAgainFromFreeDaq) {
  connect();
  const std::vector<DaqList> lists = {list(0, {{4}}, false)};
  slave.queue(0xD3, Reaction::lost());
  auto pids = configureDaq(*master, lists, DaqInfo{});
  ASSERT_TRUE(pids.ok()) << pids.error().message;
  // Whether the slave carried out the lost allocation is unknown, so after SYNCH nothing is
  // repeated singly: FREE_DAQ brings the slave back to a known state and all allocations are made
  // again.
  EXPECT_EQ(transport.sentCodes(),
            (Packet{0xD6, 0xD5, 0xD4, 0xD3, 0xFC, 0xD6, 0xD5, 0xD4, 0xD3, 0xE2, 0xE1, 0xE0, 0xDE}));

  // A slave that never answers an allocation gives up after a bounded number of attempts.
  options.synchRetries = 0;
  connect();
  // An empty packet means no answer at all. This function stays in place for the case with one
  // retry below.
  slave.onCommand = [](const Packet& c) -> std::optional<Packet> {
    if (c[0] == 0xD4) return Packet{};
    return std::nullopt;
  };
  auto silent = configureDaq(*master, lists, DaqInfo{});
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.error().message, "ALLOC_ODT: no response from slave (t1)");

  // With a retry SYNCH succeeds and the configuration starts over, but ALLOC_ODT is lost each
  // time, until the limit of attempts ends it.
  options.synchRetries = 1;
  connect();
  auto lost = configureDaq(*master, lists, DaqInfo{});
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(lost.error().message, "DAQ configuration: allocation responses lost in 20 attempts");
}

TEST_F(DaqConfigTest, FirstFailureEndsTheConfiguration) {
  connect();
  slave.queue(0xD5, Reaction::error(0x30));
  auto pids = configureDaq(*master, {list(0, {{4}}, false)}, DaqInfo{});
  ASSERT_FALSE(pids.ok());
  EXPECT_EQ(pids.error().message, "ALLOC_DAQ: ERR_MEMORY_OVERFLOW (0x30)");
  EXPECT_EQ(pids.error().nativeCode, 0x30);
  // Nothing follows the refused ALLOC_DAQ, not even another FREE_DAQ.
  EXPECT_EQ(transport.sentCodes(), (Packet{0xD6, 0xD5}));

  transport.clearSent();
  // An answer without the first PID byte is accepted and counts as PID 0.
  slave.queue(0xDE, Reaction::raw({0xFF}));
  auto bare = configureDaq(*master, {list(0, {{4}}, false)}, DaqInfo{});
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare.value(), std::vector<std::uint8_t>{0});
}

// The slave's lack of room is told by the step that was refused, never by
// the message: each allocation names what ran out; ERR_MEMORY_OVERFLOW to
// another command, or another error to an allocation, names nothing.
TEST_F(DaqConfigTest, RefusedAllocationTellsWhatRanOut) {
  struct Case {
    std::uint8_t command;
    std::uint8_t error;
    DaqShortage shortage;
  };
  const Case cases[] = {
      {0xD5, 0x30, DaqShortage::lists},   {0xD4, 0x30, DaqShortage::odts}, {0xD3, 0x30, DaqShortage::entries},
      {0xE1, 0x30, DaqShortage::none},    {0xD4, 0x22, DaqShortage::none},
  };
  for (const Case& c : cases) {
    connect();
    slave.queue(c.command, Reaction::error(c.error));
    DaqShortage shortage = DaqShortage::lists; // overwritten on every call
    auto pids = configureDaq(*master, {list(0, {{4}}, false)}, DaqInfo{}, nullptr, &shortage);
    ASSERT_FALSE(pids.ok());
    // The codes are bytes, which a stream would print as characters without int.
    EXPECT_EQ(shortage, c.shortage) << std::hex << int(c.command) << " " << int(c.error);
    EXPECT_EQ(pids.error().nativeCode, c.error);
  }
}

// With absolute PIDs each list owns first PID .. first PID + ODTs - 1; lists
// whose ranges meet cannot be told apart, nor can a DTO from the slave's own
// PIDs on (0xFC, or 0x7C beside the overload bit), and the configuration
// fails.
TEST_F(DaqConfigTest, ListsWhosePidsOverlapFailTheConfiguration) {
  struct Case {
    const char* what;
    std::vector<Packet> answers; // to START_STOP_DAQ_LIST, list by list
    std::uint8_t keyByte;
    std::string error; // empty: success
    bool overloadMsb = false;
  };
  // List 0 has two ODTs and list 1 three. Side by side, list 1 takes PIDs 0 to 2 and list 0 takes
  // 3 and 4, so the ranges need not follow the order of the lists. From 0xFA two ODTs end exactly
  // at 0xFB, the highest PID allowed; from 0xFB three would end at 0xFD. With the overload bit the
  // same limit lies at 0x7B.
  const std::vector<Case> cases = {
      {"bare answers", {{0xFF}, {0xFF}}, 0x00,
       "DAQ lists 0 and 1 both start at PID 0: the ECU's START_STOP_DAQ_LIST answers give no first PID"},
      {"one bare answer", {{0xFF, 0x00}, {0xFF}}, 0x00,
       "DAQ lists 0 and 1 both start at PID 0: the ECU's START_STOP_DAQ_LIST answers give no first PID"},
      {"one first PID twice", {{0xFF, 0x05}, {0xFF, 0x05}}, 0x00,
       "DAQ lists 0 and 1 both start at PID 5: the ECU's START_STOP_DAQ_LIST answers give overlapping PIDs"},
      {"a range that reaches into the next", {{0xFF, 0x04}, {0xFF, 0x02}}, 0x00,
       "DAQ lists 0 and 1 share PIDs (list 1 has 3 ODTs from PID 2, list 0 starts at PID 4): the ECU's "
       "START_STOP_DAQ_LIST answers give overlapping PIDs"},
      {"ranges side by side", {{0xFF, 0x03}, {0xFF, 0x00}}, 0x00, ""},
      {"PIDs up to 0xFB", {{0xFF, 0xFA}, {0xFF, 0x00}}, 0x00, ""},
      {"a range into the slave's own PIDs", {{0xFF, 0x00}, {0xFF, 0xFB}}, 0x00,
       "DAQ list 1: the ECU's START_STOP_DAQ_LIST answer gives first PID 251, so its 3 ODT(s) would take PIDs 251 "
       "to 253, above 251 (0xFB), the highest PID of a DTO"},
      {"a first PID of 0xFC", {{0xFF, 0xFC}, {0xFF, 0x00}}, 0x00,
       "DAQ list 0: the ECU's START_STOP_DAQ_LIST answer gives first PID 252, so its 2 ODT(s) would take PIDs 252 "
       "to 253, above 251 (0xFB), the highest PID of a DTO"},
      {"PIDs up to 0x7B beside the overload bit", {{0xFF, 0x7A}, {0xFF, 0x00}}, 0x00, "", true},
      {"PIDs beyond 0x7B beside the overload bit", {{0xFF, 0x7B}, {0xFF, 0x00}}, 0x00,
       "DAQ list 0: the ECU's START_STOP_DAQ_LIST answer gives first PID 123, so its 2 ODT(s) would take PIDs 123 "
       "to 124, above 123 (0x7B), the highest PID of a DTO beside the overload bit",
       true},
      {"relative identification needs no first PID", {{0xFF}, {0xFF}}, 0x40, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    connect();
    // START_STOP_DAQ_LIST is sent once per list, in order, so the first answer goes to list 0 and
    // the second to list 1.
    for (const Packet& answer : c.answers) slave.queue(0xDE, Reaction::raw(answer));
    DaqInfo info;
    // The top two bits of the key byte give the identification type: 0x00 is type 0, absolute
    // PIDs, and 0x40 is type 1, where a DTO carries its list number and a relative ODT number.
    info.idFieldType = static_cast<std::uint8_t>(c.keyByte >> 6);
    info.overloadMsb = c.overloadMsb;
    const std::vector<DaqList> lists = {list(0, {{4}, {4}}, false), list(1, {{4}, {4}, {4}}, false)};
    auto pids = configureDaq(*master, lists, info);
    if (c.error.empty()) {
      EXPECT_TRUE(pids.ok()) << pids.error().message;
    } else {
      ASSERT_FALSE(pids.ok());
      EXPECT_EQ(pids.error().message, c.error);
    }
  }
  // A single list may start anywhere, a bare answer too.
  connect();
  slave.queue(0xDE, Reaction::raw({0xFF}));
  EXPECT_TRUE(configureDaq(*master, {list(0, {{4}, {4}}, false)}, DaqInfo{}).ok());
}
