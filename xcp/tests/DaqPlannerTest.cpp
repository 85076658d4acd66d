/*
 * Runs the planner and the bus load estimates on slave descriptions built by hand, without a
 * slave. planDaq() groups signals into one list per event, packs them into ODTs and tells for each
 * signal where its bytes lie in the record; the estimates then take that plan together with the
 * same description. The tests start from slaveInfo() and change only the field they are about.
 * Expected sizes follow from MAX_DTO less the identification field, and in the first ODT of a list
 * also less the time stamp.
 */
#include "xcp/DaqPlanner.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace q7::xcp;
using q7::ErrorCode;

namespace {

// The identification field takes one byte here, so MAX_DTO 8 leaves 7 bytes of payload, or 3 in a
// first ODT that carries the 4-byte time stamp.
DaqInfo slaveInfo() {
  DaqInfo info;
  info.dynamicConfig = true;
  info.prescalerSupported = true;
  info.timestampSupported = true;
  info.timestampSize = 4;
  info.timestampTickNs = 1000;
  info.maxEventChannel = 8;
  info.idFieldType = 0;
  info.odtEntryGranularity = 1;
  // 0 sets no limit of its own: an entry may then be as large as the payload of an ODT.
  info.maxOdtEntrySize = 0;
  // Channel 2 has no cycle and so no rate to estimate from. The channels have gaps, so an event
  // must be found by its number, not by its index.
  info.events = {{1, "10ms", 10'000'000, 1, 0}, {2, "cycle0", 0, 1, 0}, {5, "1ms", 1'000'000, 1, 0}};
  return info;
}

DaqSignal signal(std::uint64_t id, std::uint32_t address, std::uint8_t size, std::uint16_t event = 1,
                 std::uint8_t prescaler = 1) {
  return {id, {address, 0}, size, event, prescaler};
}

// The entries of one ODT as (address, offset) pairs.
std::vector<std::pair<std::uint32_t, std::uint16_t>> layout(const Odt& odt) {
  std::vector<std::pair<std::uint32_t, std::uint16_t>> out;
  for (const auto& entry : odt.entries) out.emplace_back(entry.address.address, entry.offset);
  return out;
}

using Layout = std::vector<std::pair<std::uint32_t, std::uint16_t>>;

// n signals of `size` bytes at distinct addresses on one event.
std::vector<DaqSignal> distinct(std::size_t n, std::uint8_t size, std::uint16_t event = 1) {
  std::vector<DaqSignal> out;
  // The addresses lie 256 bytes apart, more than any `size` can reach, so no two signals are alike
  // and none can share an entry.
  for (std::size_t i = 0; i < n; ++i) out.push_back(signal(i, static_cast<std::uint32_t>(0x1000 + i * 256), size, event));
  return out;
}

// An accepted plan gives the empty string, so that one comparison checks both acceptance and the
// exact refusal.
std::string planError(const std::vector<DaqSignal>& signals, const DaqInfo& info, DaqPlanOptions options) {
  auto plan = planDaq(signals, info, options);
  return plan.ok() ? "" : plan.error().message;
}

} // namespace

TEST(DaqPlanner, FirstFitWithTimestampInTheFirstOdt) {
  // A=4, B=2, C=4, D=1 bytes; MAX_DTO 8, absolute PIDs, 4-byte time stamp.
  const std::vector<DaqSignal> signals = {signal(10, 0xA, 4), signal(11, 0xB, 2), signal(12, 0xC, 4),
                                          signal(13, 0xD, 1)};
  // A does not fit into the 3 bytes beside the time stamp and opens ODT 1. B goes into ODT 0, C
  // finds only 3 bytes left in ODT 1 and opens ODT 2, and D fills the last byte of ODT 0.
  auto plan = planDaq(signals, slaveInfo(), {8, true});
  ASSERT_TRUE(plan.ok()) << plan.error().message;
  ASSERT_EQ(plan.value().lists.size(), 1u);
  const DaqList& list = plan.value().lists[0];
  EXPECT_TRUE(list.timestamped);
  ASSERT_EQ(list.odts.size(), 3u);
  // Offsets count through the whole record in the order of the ODTs, not of the signals: B and D
  // come first, then A at 3 and C at 7.
  EXPECT_EQ(layout(list.odts[0]), (Layout{{0xB, 0}, {0xD, 2}}));
  EXPECT_EQ(layout(list.odts[1]), (Layout{{0xA, 3}}));
  EXPECT_EQ(layout(list.odts[2]), (Layout{{0xC, 7}}));
  EXPECT_EQ(list.odts[0].size, 3);
  EXPECT_EQ(list.odts[1].size, 4);
  // 3 + 4 + 4 bytes: a record holds signal data only, without identification fields or time stamp.
  EXPECT_EQ(list.recordSize, 11);
  const auto& placements = plan.value().placements;
  ASSERT_EQ(placements.size(), 4u);
  EXPECT_EQ(placements[0].id, 10u);
  EXPECT_EQ(placements[0].offset, 3);
  EXPECT_EQ(placements[1].offset, 0);
  EXPECT_EQ(placements[2].offset, 7);
  EXPECT_EQ(placements[3].offset, 2);
  EXPECT_EQ(placements[3].size, 1);

  // Without a time stamp the first ODT has all 7 bytes: A, B and D fill it as 4 + 2 + 1, and C
  // needs a second one.
  auto plain = planDaq(signals, slaveInfo(), {8, false});
  ASSERT_TRUE(plain.ok());
  const DaqList& untimed = plain.value().lists[0];
  EXPECT_FALSE(untimed.timestamped);
  ASSERT_EQ(untimed.odts.size(), 2u);
  EXPECT_EQ(layout(untimed.odts[0]), (Layout{{0xA, 0}, {0xB, 4}, {0xD, 6}}));
  EXPECT_EQ(layout(untimed.odts[1]), (Layout{{0xC, 7}}));

  // TIMESTAMP_FIXED: the slave sends them whether asked or not.
  DaqInfo fixed = slaveInfo();
  fixed.timestampFixed = true;
  EXPECT_TRUE(planDaq(signals, fixed, {8, false}).value().lists[0].timestamped);
}

TEST(DaqPlanner, IdenticalSignalsShareOneEntry) {
  // Sharing needs the same address and the same size: the third signal starts at 0x100 too, but
  // with 2 bytes it gets an entry of its own, which makes the record 4 + 2 = 6 bytes.
  const std::vector<DaqSignal> signals = {signal(1, 0x100, 4), signal(2, 0x100, 4), signal(3, 0x100, 2)};
  auto plan = planDaq(signals, slaveInfo(), {64, false});
  ASSERT_TRUE(plan.ok());
  const DaqList& list = plan.value().lists[0];
  ASSERT_EQ(list.odts.size(), 1u);
  EXPECT_EQ(list.odts[0].entries.size(), 2u);
  const auto& p = plan.value().placements;
  EXPECT_EQ(p[0].offset, p[1].offset);
  EXPECT_EQ(p[2].offset, 4);
  EXPECT_EQ(list.recordSize, 6);
}

TEST(DaqPlanner, ListsByEventAndPlacementsById) {
  // The ids arrive as 7, 3, 5 and the events as 5, 1, 5, so neither the order of the lists nor
  // that of the placements can pass by accident.
  const std::vector<DaqSignal> signals = {signal(7, 0x10, 2, 5, 3), signal(3, 0x20, 4, 1, 4), signal(5, 0x30, 1, 5, 2)};
  auto plan = planDaq(signals, slaveInfo(), {8, false});
  ASSERT_TRUE(plan.ok());
  ASSERT_EQ(plan.value().lists.size(), 2u);
  EXPECT_EQ(plan.value().lists[0].event, 1);
  EXPECT_EQ(plan.value().lists[1].event, 5);
  // The two signals on event 5 ask for 3 and 2; a list has one prescaler, and it must be 2.
  EXPECT_EQ(plan.value().lists[1].prescaler, 2);
  EXPECT_EQ(plan.value().lists[0].prescaler, 4);
  const auto& p = plan.value().placements;
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].id, 3u);
  // `list` is an index into the plan's lists, not an event channel: event 5 is list 1.
  EXPECT_EQ(p[0].list, 0);
  EXPECT_EQ(p[1].id, 5u);
  EXPECT_EQ(p[1].list, 1);
  EXPECT_EQ(p[2].id, 7u);

  DaqInfo noPrescaler = slaveInfo();
  noPrescaler.prescalerSupported = false;
  // The signal asks for 4, but a slave without prescalers gets 1 and the plan is not refused.
  EXPECT_EQ(planDaq(signals, noPrescaler, {8, false}).value().lists[0].prescaler, 1);
}

TEST(DaqPlanner, RefusedPlans) {
  DaqInfo granular = slaveInfo();
  granular.odtEntryGranularity = 2;
  DaqInfo noEvents = slaveInfo();
  noEvents.events.clear();
  // With no events described, the channel count is the only bound: 3 admits channels 0 to 2, as
  // the last check of this test shows.
  noEvents.maxEventChannel = 3;
  DaqInfo limited = slaveInfo();
  limited.maxOdtEntrySize = 7;

  using Kind = PlanFault::Kind;
  struct Case {
    const char* what;
    std::vector<DaqSignal> signals;
    DaqInfo info;
    DaqPlanOptions options;
    std::string message;
    // The members are the kind, the signal at fault, the bytes of the time stamp and the room left
    // beside it. In the last case 8 - 1 - 4 leaves 3 bytes, too few for signals of 4 and 5, so the
    // first ODT would stay empty.
    PlanFault fault; // the signal a caller names, and the room beside the time stamp
  };
  const std::vector<Case> cases = {
      {"MAX_DTO too small", {signal(0, 0, 1)}, slaveInfo(), {5, true},
       "MAX_DTO too small for identification field and timestamp", {}},
      {"odd size at granularity 2", {signal(0, 0, 3)}, granular, {8, false},
       "signal of 3 bytes does not fit into an ODT entry (max 7)", {Kind::entrySize, 0, 0, 0}},
      {"larger than the entry limit", {signal(0, 0, 2), signal(1, 8, 8)}, limited, {64, false},
       "signal of 8 bytes does not fit into an ODT entry (max 7)", {Kind::entrySize, 1, 0, 0}},
      {"larger than the payload", {signal(0, 0, 8)}, slaveInfo(), {8, false},
       "signal of 8 bytes does not fit into an ODT entry (max 7)", {Kind::entrySize, 0, 0, 0}},
      {"size 0", {signal(0, 0, 0)}, slaveInfo(), {8, false},
       "signal of 0 bytes does not fit into an ODT entry (max 7)", {Kind::entrySize, 0, 0, 0}},
      {"unknown event", {signal(0, 0, 1, 3)}, slaveInfo(), {8, false}, "event channel 3 does not exist", {}},
      {"beyond MAX_EVENT_CHANNEL", {signal(0, 0, 1, 3)}, noEvents, {8, false}, "event channel 3 does not exist", {}},
      {"all too large next to the time stamp", {signal(0, 0, 4, 5), signal(1, 8, 5, 5)}, slaveInfo(), {8, true},
       "first ODT of event 5 is empty (signals too large next to the timestamp)", {Kind::firstOdtEmpty, 1, 4, 3}},
  };
  for (const auto& c : cases) {
    // Filled with values no case expects, so that a planner which leaves the fault untouched fails
    // even where {} is expected.
    PlanFault fault{Kind::entrySize, 99, 99, 99};
    auto plan = planDaq(c.signals, c.info, c.options, &fault);
    ASSERT_FALSE(plan.ok()) << c.what;
    EXPECT_EQ(plan.error().message, c.message) << c.what;
    EXPECT_EQ(plan.error().code, ErrorCode::invalidArgument) << c.what;
    EXPECT_EQ(fault.kind, c.fault.kind) << c.what;
    EXPECT_EQ(fault.signal, c.fault.signal) << c.what;
    EXPECT_EQ(fault.timestampBytes, c.fault.timestampBytes) << c.what;
    EXPECT_EQ(fault.firstOdtRoom, c.fault.firstOdtRoom) << c.what;
  }
  // The accepting side of the bound: channel 2 lies below a count of 3 and passes although no
  // event describes it.
  EXPECT_TRUE(planDaq(std::vector<DaqSignal>{signal(0, 0, 1, 2)}, noEvents, {8, false}).ok());
}

// The plan is worked out before the static configuration is refused, so a caller hears of a wrong
// signal first: the unknown channel 3 wins over the unsupported configuration.
TEST(DaqPlanner, StaticConfigurationIsRefusedLast) {
  DaqInfo info = slaveInfo();
  info.dynamicConfig = false;
  auto plan = planDaq(std::vector<DaqSignal>{signal(0, 0, 1)}, info, {8, false});
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error().message, "static DAQ configuration is not supported");
  EXPECT_EQ(plan.error().code, ErrorCode::unsupported);
  EXPECT_EQ(planError({signal(0, 0, 1, 3)}, info, {8, false}), "event channel 3 does not exist");
  // No signals are no error: the plan succeeds and has no lists.
  auto empty = planDaq(std::vector<DaqSignal>{}, slaveInfo(), {8, false});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().lists.empty());
}

TEST(DaqPlanner, PidLimits) {
  // One 7-byte signal per ODT at MAX_DTO 8.
  DaqInfo info = slaveInfo();
  // A PID byte has 256 values and the top four are not for DAQ, which leaves 252.
  EXPECT_EQ(planError(distinct(252, 7), info, {8, false}), "");
  EXPECT_EQ(planError(distinct(253, 7), info, {8, false}), "253 ODTs exceed the 252 available PIDs");
  // The overload flag takes the top bit of the PID, which leaves 128 values, less the four again:
  // 124.
  info.overloadMsb = true;
  EXPECT_EQ(planError(distinct(124, 7), info, {8, false}), "");
  EXPECT_EQ(planError(distinct(125, 7), info, {8, false}), "125 ODTs exceed the 124 available PIDs");

  // Counted over all lists for absolute PIDs.
  info.overloadMsb = false;
  // 126 and 127 ODTs each stay well below 252; only their sum of 253 breaks the limit.
  auto two = distinct(126, 7, 1);
  for (auto& s : distinct(127, 7, 5)) {
    // Keeps the ids of the second event apart from those of the first, which also start at 0.
    s.id += 1000;
    two.push_back(s);
  }
  EXPECT_EQ(planError(two, info, {8, false}), "253 ODTs exceed the 252 available PIDs");

  // Relative identification counts per list; no list may have more than 252.
  info.idFieldType = 2; // 3-byte identification field: 5 payload bytes at MAX_DTO 8
  auto relative = distinct(252, 5, 1);
  for (auto& s : distinct(252, 5, 5)) {
    s.id += 1000;
    relative.push_back(s);
  }
  // 504 ODTs in all are accepted, because each list numbers its own from the start.
  EXPECT_EQ(planError(relative, info, {8, false}), "");
  EXPECT_EQ(planError(distinct(253, 5), info, {8, false}), "253 ODTs of event 1 exceed the 252 available PIDs");
}

TEST(DaqPlanner, OdtTakesAtMost255Entries) {
  // 999 bytes of payload would hold all 256 signals, so it is the number of entries and not the
  // room that opens the second ODT. Its entry goes on at offset 255.
  auto plan = planDaq(distinct(256, 1), slaveInfo(), {1000, false});
  ASSERT_TRUE(plan.ok());
  const DaqList& list = plan.value().lists[0];
  ASSERT_EQ(list.odts.size(), 2u);
  EXPECT_EQ(list.odts[0].entries.size(), 255u);
  EXPECT_EQ(list.odts[1].entries.size(), 1u);
  EXPECT_EQ(list.odts[1].entries[0].offset, 255);
}

TEST(DaqPlanner, RecordsMustFitSixteenBits) {
  DaqInfo info = slaveInfo();
  // A two-byte identification field. 257 signals of 255 bytes make exactly 65535 bytes, the last
  // record size that fits; one more makes 65790.
  info.idFieldType = 1;
  info.maxOdtEntrySize = 255;
  EXPECT_EQ(planError(distinct(257, 255), info, {65535, false}), "");
  EXPECT_EQ(planError(distinct(258, 255), info, {65535, false}), "record of event 1 exceeds 65535 bytes");
}

TEST(DaqPlanner, CanLoad) {
  DaqInfo info = slaveInfo();
  // Seven bytes and the PID fill an 8-byte frame, sent once in each 10 ms cycle of event 1, hence
  // 100 frames a second.
  auto plan = planDaq(std::vector<DaqSignal>{signal(0, 0, 7)}, info, {8, false});
  ASSERT_TRUE(plan.ok());
  const BusLoad classic = estimateCanLoad(plan.value(), info, 500000, false, 0, false, 8);
  EXPECT_DOUBLE_EQ(classic.framesPerSecond, 100.0);
  // 135 bits a frame: 111 for a standard frame with 8 data bytes and the gap after it, and 24
  // stuff bits at worst. 13500 of 500000 bits/s is a load of 0.027.
  EXPECT_NEAR(classic.bitsPerSecond, 13500.0, 1e-6);
  EXPECT_NEAR(classic.load, 0.027, 1e-12);
  EXPECT_FALSE(classic.incomplete);

  const BusLoad extended = estimateCanLoad(plan.value(), info, 500000, true, 0, false, 8);
  // The 29-bit identifier raises the worst case to 160 bits a frame.
  EXPECT_NEAR(extended.bitsPerSecond, 16000.0, 1e-6);
  // The frame already has 8 bytes, so filling adds nothing.
  const BusLoad filled = estimateCanLoad(plan.value(), info, 500000, false, 0, true, 8);
  EXPECT_NEAR(filled.bitsPerSecond, 13500.0, 1e-6);

  // CAN FD: n = 8 stays 8; arbitration at 500k, data phase at 2M.
  const BusLoad fd = estimateCanLoad(plan.value(), info, 500000, false, 2000000, false, 8);
  // 34.1 bits at the arbitration rate take 68.2 us, and 1.1 * 91 = 100.1 bits at the data rate
  // take 50.05 us. That is 118.25 us a frame, a load of 0.011825 at 100 frames a second.
  const double fdTime = 34.1 / 500000 + 1.1 * (8 * 8 + 9 + 17 + 1) / 2000000.0;
  EXPECT_NEAR(fd.load, 100 * fdTime, 1e-12);
  // With two bit rates in play, bits per second means the busy time expressed at the arbitration
  // rate, so that it still matches the load.
  EXPECT_NEAR(fd.bitsPerSecond, 500000 * 100 * fdTime, 1e-6);
  const BusLoad fdFilled = estimateCanLoad(plan.value(), info, 500000, true, 2000000, true, 64);
  // 597.3 is 1.1 * (8 * 64 + 9 + 21 + 1): the 8 bytes are filled up to 64, which also brings the
  // longer CRC.
  EXPECT_NEAR(fdFilled.load, 100 * (55.0 / 500000 + 597.3 / 2000000.0), 1e-12);
  // Filled to a MAX_DLC of 32, not to 64.
  const BusLoad fd32 = estimateCanLoad(plan.value(), info, 500000, false, 2000000, true, 32);
  EXPECT_NEAR(fd32.load, 100 * (34.1 / 500000 + 1.1 * (8 * 32 + 9 + 21 + 1) / 2000000.0), 1e-12);

  // 20 bytes on FD round up to 20, above 16: the longer CRC.
  auto wide = planDaq(std::vector<DaqSignal>{signal(0, 0, 19)}, info, {64, false});
  // The final 8 does not cap this frame of 20 bytes: without filling it has no effect.
  const BusLoad fdWide = estimateCanLoad(wide.value(), info, 1000000, false, 4000000, false, 8);
  EXPECT_NEAR(fdWide.load, 100 * (34.1 / 1000000 + 1.1 * (8 * 20 + 9 + 21 + 1) / 4000000.0), 1e-12);

  // Without a bit rate the frames can still be counted, but the bits per second stay 0.
  const BusLoad noRate = estimateCanLoad(plan.value(), info, 0, false, 0, false, 8);
  EXPECT_DOUBLE_EQ(noRate.framesPerSecond, 100.0);
  EXPECT_EQ(noRate.bitsPerSecond, 0.0);
}

TEST(DaqPlanner, ListsWithoutRateAreLeftOut) {
  DaqInfo info = slaveInfo();
  auto plan = planDaq(std::vector<DaqSignal>{signal(0, 0, 7, 1), signal(1, 8, 7, 2), signal(2, 16, 3, 5, 2)},
                      info, {8, false});
  ASSERT_TRUE(plan.ok()) << plan.error().message;
  const BusLoad can = estimateCanLoad(plan.value(), info, 500000, false, 0, false, 8);
  EXPECT_TRUE(can.incomplete);
  // Event 1 at 100/s and event 5 at 1 kHz with prescaler 2; event 2 has no cycle.
  const DaqList& l1 = plan.value().lists[0];
  const DaqList& l5 = plan.value().lists[2];
  // Both lists have one ODT, so this is 100 + 500 = 600 frames a second, with list 1 adding
  // nothing.
  EXPECT_DOUBLE_EQ(can.framesPerSecond, 100.0 * l1.odts.size() + 500.0 * l5.odts.size());

  DaqInfo unknown = info;
  // The plan still names its events, but their cycles come from the description: without them no
  // list has a rate.
  unknown.events.clear();
  EXPECT_TRUE(estimateCanLoad(plan.value(), unknown, 500000, false, 0, false, 8).incomplete);
  EXPECT_EQ(estimateCanLoad(plan.value(), unknown, 500000, false, 0, false, 8).framesPerSecond, 0.0);
}

TEST(DaqPlanner, SerialLoad) {
  DaqInfo info = slaveInfo();
  auto plan = planDaq(std::vector<DaqSignal>{signal(0, 0, 7), signal(1, 8, 2, 2)}, info, {8, false});
  ASSERT_TRUE(plan.ok());
  const BusLoad line = estimateSerialLoad(plan.value(), info, 115200);
  // The second signal is on event 2, which has no cycle; it adds no frames and only marks the
  // estimate as incomplete.
  EXPECT_TRUE(line.incomplete);
  EXPECT_DOUBLE_EQ(line.framesPerSecond, 100.0);
  // Each byte costs 10 bits on the line, its start and stop bits included; 13 is the 8 bytes of
  // the packet and 5 of framing.
  EXPECT_DOUBLE_EQ(line.bitsPerSecond, 10.0 * 13 * 100); // 8 bytes + CRC, COBS, delimiters
  EXPECT_DOUBLE_EQ(line.load, 13000.0 / 115200);

  // With a time stamp the first ODT grows by its size; 252 bytes cost one more COBS byte.
  auto big = planDaq(std::vector<DaqSignal>{signal(0, 0, 251)}, info, {1000, true});
  ASSERT_TRUE(big.ok());
  const BusLoad bigLine = estimateSerialLoad(big.value(), info, 0);
  // 1 + 4 + 251 = 256 bytes of packet, 5 of framing and 1 for the longer block: 262 bytes a
  // packet, 262000 bits/s.
  EXPECT_DOUBLE_EQ(bigLine.bitsPerSecond, 10.0 * (256 + 5 + 1) * 100);
  // A line rate of 0 gives a load of 0, not a division by zero, while the bits per second above
  // are still worked out.
  EXPECT_EQ(bigLine.load, 0.0);
}
