#include "xcp/DaqDecoder.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace q7::xcp;
using Bytes8 = std::vector<std::uint8_t>;

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

// A list of `odts` ODTs with one 2-byte entry each.
DaqList makeList(std::uint16_t event, std::size_t odts, bool timestamped = false, std::uint8_t prescaler = 1) {
  DaqList list;
  list.event = event;
  list.prescaler = prescaler;
  list.timestamped = timestamped;
  for (std::size_t k = 0; k < odts; ++k) {
    Odt odt;
    odt.entries.push_back({{static_cast<std::uint32_t>(0x100 + k), 0}, 2, static_cast<std::uint16_t>(2 * k)});
    odt.size = 2;
    list.odts.push_back(odt);
  }
  list.recordSize = static_cast<std::uint16_t>(2 * odts);
  return list;
}

DaqInfo makeInfo(std::uint8_t idFieldType = 0) {
  DaqInfo info;
  info.dynamicConfig = true;
  info.idFieldType = idFieldType;
  info.events = {{0, "1ms", 1'000'000, 1, 0}, {1, "10ms", 10'000'000, 1, 0}};
  return info;
}

struct Collected {
  std::uint16_t list;
  Bytes8 data;
  std::uint64_t timeNs;
  std::uint64_t hostNs;
  std::uint64_t ticks;
  bool hasSlaveTime;
  bool overload;
};

class CollectingRecords : public IDaqRecordSink {
public:
  void onRecord(const DaqRecord& r) override {
    records.push_back({r.daqList, Bytes8(r.data.begin(), r.data.end()), r.timeNs, r.hostNs, r.slaveTicks,
                       r.hasSlaveTime, r.overload});
  }
  void onRecordDropped(std::uint16_t, std::uint64_t) override { ++dropped; }
  std::vector<Collected> records;
  std::uint64_t dropped = 0;
};

struct Feeder {
  DaqDecoder& decoder;
  std::uint64_t hostNs = 1000;
  void operator()(Bytes8 dto) {
    decoder.onDto(dto, PacketTime{hostNs, 0});
    hostNs += 1000;
  }
  void at(std::uint64_t host, Bytes8 dto) {
    hostNs = host;
    (*this)(std::move(dto));
  }
};

// ODT k of a three-ODT list whose first PID is 10: payload k, k + 0x10.
Bytes8 odt(std::uint8_t k) { return {static_cast<std::uint8_t>(10 + k), k, static_cast<std::uint8_t>(k + 0x10)}; }

} // namespace

TEST(DaqDecoder, AssemblesRecordsAndChecksTheSequence) {
  DaqPlan plan;
  plan.lists = {makeList(0, 3)};
  DaqDecoder decoder(plan, makeInfo(), {10});
  CollectingRecords sink;
  decoder.setRecordSink(&sink);
  Feeder feed{decoder};
  feed(odt(0));
  feed(odt(1));
  feed(odt(2));
  ASSERT_EQ(sink.records.size(), 1u);
  EXPECT_EQ(sink.records[0].data, (Bytes8{0, 0x10, 1, 0x11, 2, 0x12}));
  EXPECT_EQ(sink.records[0].hostNs, 1000u);
  EXPECT_EQ(sink.records[0].timeNs, 1000u);
  EXPECT_FALSE(sink.records[0].hasSlaveTime);

  // 0, 1, 0, 1, 2: the first record lost ODT 2; the second is whole.
  for (std::uint8_t k : {0, 1, 0, 1, 2}) feed(odt(k));
  auto stats = decoder.statistics();
  EXPECT_EQ(stats.lostOdts, 1u);
  EXPECT_EQ(stats.sequenceGaps, 1u);
  EXPECT_EQ(stats.records, 2u);
  EXPECT_EQ(stats.dtos, 8u);
  EXPECT_EQ(sink.records[1].hostNs, 6000u);
}

TEST(DaqDecoder, OutOfSequenceDtosAreDropped) {
  struct Case {
    std::vector<std::uint8_t> before; // ODTs fed first
    std::uint8_t arriving;
    std::uint64_t lost;
  };
  const std::vector<Case> cases = {
      {{0, 1}, 1, 1}, // waiting for 2, 1 arrives
      {{}, 2, 2},     // waiting for 0, 2 arrives
      {{0}, 3, 2},    // waiting for 1, 3 arrives
  };
  for (const auto& c : cases) {
    DaqPlan plan;
    plan.lists = {makeList(0, 4)};
    DaqDecoder decoder(plan, makeInfo(), {10});
    CollectingRecords sink;
    decoder.setRecordSink(&sink);
    Feeder feed{decoder};
    for (auto k : c.before) feed(odt(k));
    feed(odt(c.arriving));
    EXPECT_EQ(decoder.statistics().lostOdts, c.lost) << int(c.arriving);
    EXPECT_EQ(decoder.statistics().sequenceGaps, 1u);
    // The dropped DTO does not continue a record: ODT 0 must come first.
    for (std::uint8_t k = 1; k < 4; ++k) feed(odt(k));
    EXPECT_TRUE(sink.records.empty());
    for (std::uint8_t k = 0; k < 4; ++k) feed(odt(k));
    EXPECT_EQ(sink.records.size(), 1u);
  }
}

TEST(DaqDecoder, ShortAndLongDtos) {
  DaqPlan plan;
  plan.lists = {makeList(0, 2, true)};
  DaqInfo info = makeInfo(3); // 4-byte identification field
  info.timestampSize = 2;
  info.timestampTickNs = 1'000'000;
  DaqDecoder decoder(plan, info, {});
  CollectingRecords sink;
  decoder.setRecordSink(&sink);
  Feeder feed{decoder};
  feed({0x00, 0x00, 0x00});                      // shorter than the identification field
  feed({0x00, 0x00, 0x00, 0x00, 0x05});          // ODT 0 too short for its time stamp
  feed({0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 1}); // time stamp but only 1 payload byte
  EXPECT_EQ(decoder.statistics().shortDtos, 3u);
  feed({0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 1, 2, 0xEE, 0xEE}); // fill bytes after the payload
  feed({0x01, 0x00, 0x00, 0x00, 3, 4, 0xEE});
  ASSERT_EQ(sink.records.size(), 1u);
  EXPECT_EQ(sink.records[0].data, (Bytes8{1, 2, 3, 4}));
  EXPECT_TRUE(sink.records[0].hasSlaveTime);
  EXPECT_EQ(sink.records[0].ticks, 5u);
  EXPECT_EQ(decoder.statistics().shortDtos, 3u);
}

namespace {
struct ThreeOdtRun {
  DaqDecoderStats stats;
  std::vector<Collected> records;
  std::uint64_t dropped = 0; // records the sink heard were dropped
};

// Ticks 1 to `last` of a time-stamped three-ODT list on the 1 ms event, one
// record a tick (ODT k carries 2k + 1, 2k + 2), its DTOs as `change` leaves
// them; ended as the decoder's owner ends it at the stop.
ThreeOdtRun runThreeOdtList(std::uint32_t last,
                            const std::function<std::vector<Bytes8>(std::uint32_t, std::vector<Bytes8>)>& change) {
  DaqPlan plan;
  plan.lists = {makeList(0, 3, true)};
  DaqInfo info = makeInfo();
  info.timestampSize = 4;
  info.timestampTickNs = 1'000'000;
  DaqDecoder decoder(plan, info, {0});
  CollectingRecords sink;
  decoder.setRecordSink(&sink);
  for (std::uint32_t tick = 1; tick <= last; ++tick) {
    const std::vector<Bytes8> dtos = {{0, static_cast<std::uint8_t>(tick), 0, 0, 0, 1, 2}, {1, 3, 4}, {2, 5, 6}};
    for (const Bytes8& dto : change(tick, dtos)) decoder.onDto(dto, PacketTime{tick * 1'000'000ull + 500'000, 0});
  }
  decoder.flush();
  return {decoder.statistics(), sink.records, sink.dropped};
}
} // namespace

// Records of a three-ODT list on the 1 ms event, one a tick, every fifth
// one damaged: each fault is counted once, as what it was, and the cycles
// of the records dropped for it are not missed cycles (they came); the sink
// hears of each, so that nothing takes their list for silent.
TEST(DaqDecoder, ADroppedRecordIsCountedOnceAsItsFault) {
  struct Case {
    const char* what;
    std::function<std::vector<Bytes8>(std::vector<Bytes8>)> damage; // of a record's three DTOs
    std::uint64_t shortDtos, lostOdts, gaps;
  };
  const std::vector<Case> cases = {
      {"ODT 1 short", [](std::vector<Bytes8> d) { d[1].pop_back(); return d; }, 20, 0, 0},
      {"ODT 0 short of its time stamp", [](std::vector<Bytes8> d) { d[0].resize(3); return d; }, 20, 0, 0},
      {"ODT 2 short", [](std::vector<Bytes8> d) { d[2].resize(1); return d; }, 20, 0, 0},
      {"ODT 1 lost", [](std::vector<Bytes8> d) { d.erase(d.begin() + 1); return d; }, 0, 20, 20},
      {"ODT 0 lost", [](std::vector<Bytes8> d) { d.erase(d.begin()); return d; }, 0, 20, 20},
      {"ODT 2 lost", [](std::vector<Bytes8> d) { d.pop_back(); return d; }, 0, 20, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A whole record after the last damaged one, which a lost last ODT needs.
    const ThreeOdtRun run = runThreeOdtList(101, [&c](std::uint32_t tick, std::vector<Bytes8> dtos) {
      return tick % 5 == 0 && tick <= 100 ? c.damage(std::move(dtos)) : dtos;
    });
    const DaqDecoderStats& stats = run.stats;
    EXPECT_EQ(stats.records, 81u);
    EXPECT_EQ(stats.shortDtos, c.shortDtos);
    EXPECT_EQ(stats.lostOdts, c.lostOdts);
    EXPECT_EQ(stats.sequenceGaps, c.gaps);
    EXPECT_EQ(stats.missedCycles, 0u);
    EXPECT_EQ(run.dropped, 20u);
  }
}

// Another node's frame that begins with the PID of a further ODT of a
// three-ODT list, between two records or within one: the list goes on
// without it (the next record is the next cycle's, the record's next ODT
// comes), so it is refused and counted, and costs no ODT and no record. A
// record that lost its ODT 0 or 1 on the link still counts the ODTs lost.
TEST(DaqDecoder, AFurtherOdtTheListGoesOnWithoutIsRefused) {
  struct Case {
    const char* what;
    std::function<std::vector<Bytes8>(std::vector<Bytes8>)> change; // of the record of tick `when`
    std::uint64_t foreignDtos, lostOdts, records;
    std::uint32_t when = 10;
  };
  const Bytes8 foreign = {1, 0xEE, 0xEE};
  const auto insertAt = [foreign](std::size_t at) {
    return [foreign, at](std::vector<Bytes8> d) {
      std::vector<Bytes8> changed;
      for (std::size_t i = 0; i <= d.size(); ++i) {
        if (i == at) changed.push_back(foreign);
        if (i < d.size()) changed.push_back(std::move(d[i]));
      }
      return changed;
    };
  };
  const std::vector<Case> cases = {
      {"before the record", insertAt(0), 1, 0, 20},
      {"within the record, behind its ODT 1", insertAt(2), 1, 0, 20},
      {"after the record", insertAt(3), 1, 0, 20},
      {"two, before and within", [&](std::vector<Bytes8> d) { return insertAt(3)(insertAt(0)(d)); }, 2, 0, 20},
      // Nothing after it tells: it is taken as what is left of a record.
      {"after the last record", insertAt(3), 0, 1, 20, 20},
      {"ODT 0 lost", [](std::vector<Bytes8> d) { d.erase(d.begin()); return d; }, 0, 1, 19},
      {"ODT 1 lost", [](std::vector<Bytes8> d) { d.erase(d.begin() + 1); return d; }, 0, 1, 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ThreeOdtRun run = runThreeOdtList(20, [&c](std::uint32_t tick, std::vector<Bytes8> dtos) {
      return tick == c.when ? c.change(std::move(dtos)) : dtos;
    });
    EXPECT_EQ(run.stats.foreignDtos, c.foreignDtos);
    EXPECT_EQ(run.stats.lostOdts, c.lostOdts);
    EXPECT_EQ(run.records.size(), c.records);
    for (const Collected& record : run.records) EXPECT_EQ(record.data, (Bytes8{1, 2, 3, 4, 5, 6})) << record.ticks;
  }
}

// A time stamp of 1 byte in 1 us ticks wraps four times in a cycle of 1 ms:
// it cannot tell cycles apart, whatever the host clock says, so none are
// counted from it and the decoder says so. Two bytes can.
TEST(DaqDecoder, ATimeStampThatWrapsWithinTwoCyclesCountsNoCycles) {
  for (const std::uint8_t size : {1, 2}) {
    SCOPED_TRACE(std::to_string(size) + " byte(s)");
    DaqPlan plan;
    plan.lists = {makeList(0, 1, true)};
    DaqInfo info = makeInfo();
    info.timestampSize = size;
    info.timestampTickNs = 1000;
    DaqDecoder decoder(plan, info, {0});
    // A record every 1 ms, the host's reception late by up to 0.6 ms, and one
    // record in ten missing.
    for (std::uint32_t cycle = 1; cycle <= 300; ++cycle) {
      if (cycle % 10 == 0) continue;
      const std::uint32_t ticks = cycle * 1000;
      decoder.onDto(Bytes8{0, static_cast<std::uint8_t>(ticks), static_cast<std::uint8_t>(ticks >> 8), 7, 7},
                    PacketTime{cycle * 1'000'000ull + (cycle * 7919 % 6) * 100'000, 0});
    }
    if (size == 1) {
      ASSERT_EQ(decoder.notes().size(), 1u);
      EXPECT_EQ(decoder.notes()[0], "DAQ list 0 (event 0): its time stamp of 1 byte(s) in ticks of 1 us wraps every "
                                    "256 us, within two of its cycles of 1 ms: missed cycles are not counted for it");
      EXPECT_EQ(decoder.statistics().missedCycles, 0u);
    } else {
      EXPECT_TRUE(decoder.notes().empty());
      EXPECT_EQ(decoder.statistics().missedCycles, 29u);
    }
  }
}

TEST(DaqDecoder, OverloadBitAndBadPids) {
  DaqPlan plan;
  plan.lists = {makeList(0, 4)};
  DaqInfo info = makeInfo();
  info.overloadMsb = true;
  DaqDecoder decoder(plan, info, {0});
  CollectingRecords sink;
  decoder.setRecordSink(&sink);
  Feeder feed{decoder};
  feed({0x00, 1, 1});
  feed({0x01, 1, 1});
  feed({0x82, 1, 1}); // ODT 2 with the overload bit
  feed({0x03, 1, 1});
  ASSERT_EQ(sink.records.size(), 1u);
  EXPECT_TRUE(sink.records[0].overload);
  EXPECT_EQ(decoder.statistics().overloads, 1u);
  for (std::uint8_t k = 0; k < 4; ++k) feed({k, 2, 2});
  EXPECT_FALSE(sink.records[1].overload);
  {
    // The first unknown PID is told by its number, without the overload bit.
    q7::test::LogCapture log;
    const auto level = q7::logger()->level();
    q7::logger()->set_level(spdlog::level::debug);
    feed({0x84, 0, 0}); // no list owns PID 4
    feed({0x05, 0, 0});
    q7::logger()->set_level(level);
    EXPECT_EQ(decoder.statistics().badPids, 2u);
    EXPECT_EQ(log.count("first DTO with an unknown PID: PID 4 is no ODT"), 1u);
    EXPECT_EQ(log.count("unknown PID"), 1u);
  }

  // Without OVERLOAD_MSB, 0x83 is a PID of its own.
  DaqInfo plain = makeInfo();
  DaqDecoder second(plan, plain, {0x80});
  Feeder feed2{second};
  feed2({0x83, 0, 0});
  EXPECT_EQ(second.statistics().sequenceGaps, 1u); // ODT 3 of the list, out of sequence
  EXPECT_EQ(second.statistics().overloads, 0u);
  EXPECT_EQ(second.statistics().badPids, 0u);
}

// Unknown PIDs after records of the plan may be lists of another master:
// the listener hears of each, with its arrival. A stream with unknown PIDs
// from its start (lists the slave runs by itself) tells nothing.
TEST(DaqDecoder, UnknownPidsAfterACleanStartAreTold) {
  class Told : public IForeignDtoListener {
  public:
    void onForeignDto(const std::string& what, std::uint64_t hostNs) override {
      heard.push_back(what + " at " + std::to_string(hostNs));
    }
    std::vector<std::string> heard;
  };
  DaqPlan plan;
  plan.lists = {makeList(0, 2)};
  const DaqInfo info = makeInfo();

  DaqDecoder clean(plan, info, {0});
  Told told;
  clean.setForeignDtoListener(&told);
  Feeder feed{clean};
  feed({0x00, 1, 1});
  feed({0x07, 1, 1}); // before the first record: not yet a clean start
  EXPECT_TRUE(told.heard.empty());
  DaqDecoder second(plan, info, {0});
  second.setForeignDtoListener(&told);
  Feeder feed2{second};
  feed2({0x00, 1, 1});
  feed2({0x01, 1, 1});
  feed2({0x05, 2, 2});
  feed2({0x06, 2, 2});
  EXPECT_EQ(told.heard, (std::vector<std::string>{"PID 5 at 3000", "PID 6 at 4000"}));
  EXPECT_EQ(second.statistics().badPids, 2u);
}

TEST(DaqDecoder, RelativeIdentificationFields) {
  struct Case {
    std::uint8_t type;
    Bytes8 header; // identification field of list 1 (DAQ number 3), ODT 0
  };
  const std::vector<Case> cases = {{1, {0, 3}}, {2, {0, 3, 0}}, {3, {0, 0xAA, 3, 0}}};
  for (const auto& c : cases) {
    DaqPlan plan;
    plan.lists = {makeList(0, 1), makeList(1, 1)};
    DaqInfo info = makeInfo(c.type);
    info.minDaq = 2;
    DaqDecoder decoder(plan, info, {});
    CollectingRecords sink;
    decoder.setRecordSink(&sink);
    Bytes8 dto = c.header;
    dto.insert(dto.end(), {7, 8});
    decoder.onDto(dto, {});
    ASSERT_EQ(sink.records.size(), 1u) << int(c.type);
    EXPECT_EQ(sink.records[0].list, 1);
    EXPECT_EQ(sink.records[0].data, (Bytes8{7, 8}));

    Bytes8 outside = c.header;
    outside[c.type == 3 ? 2 : 1] = 1; // DAQ number 1 is below MIN_DAQ
    outside.insert(outside.end(), {7, 8});
    decoder.onDto(outside, {});
    Bytes8 badOdt = c.header;
    badOdt[0] = 1; // ODT 1 of a one-ODT list
    badOdt.insert(badOdt.end(), {7, 8});
    decoder.onDto(badOdt, {});
    EXPECT_EQ(decoder.statistics().badPids, 2u) << int(c.type);
  }
}

TEST(DaqDecoder, RecordsAreCountedWithoutSink) {
  DaqPlan plan;
  plan.lists = {makeList(0, 1)};
  DaqDecoder decoder(plan, makeInfo(), {5});
  decoder.onDto(Bytes8{5, 1, 2}, {});
  decoder.onDto(Bytes8{5, 1, 2}, {});
  EXPECT_EQ(decoder.statistics().records, 2u);
}

TEST(DaqDecoder, InconsistentPlanNeverWritesPastTheRecord) {
  DaqPlan plan;
  DaqList list = makeList(0, 2);
  list.odts[1].entries[0].offset = 60000; // far beyond the 4-byte record
  list.odts[1].size = 40;
  plan.lists = {list};
  DaqDecoder decoder(plan, makeInfo(), {0});
  CollectingRecords sink;
  decoder.setRecordSink(&sink);
  decoder.onDto(Bytes8{0, 1, 2}, {});
  decoder.onDto(Bytes8(45, 1), {});
  ASSERT_EQ(sink.records.size(), 1u);
  EXPECT_EQ(sink.records[0].data.size(), 4u);
}

TEST(DaqDecoder, TimeStampsMapToHostTimeAndCountMissedCycles) {
  DaqPlan plan;
  plan.lists = {makeList(1, 1, true)};
  DaqInfo info = makeInfo();
  info.timestampSize = 4;
  info.timestampTickNs = 1000; // 1 us ticks on a 10 ms event: 10000 ticks per record
  DaqDecoder decoder(plan, info, {0});
  CollectingRecords sink;
  decoder.setRecordSink(&sink);
  const auto dto = [](std::uint32_t ticks) {
    return Bytes8{0, static_cast<std::uint8_t>(ticks), static_cast<std::uint8_t>(ticks >> 8),
                  static_cast<std::uint8_t>(ticks >> 16), static_cast<std::uint8_t>(ticks >> 24), 0xAB, 0xCD};
  };
  Feeder feed{decoder};
  feed.at(5'000'000, dto(1000));  // slave 1 ms at host 5 ms: offset 4 ms
  feed.at(14'500'000, dto(11000)); // offset 3.5 ms: the better sample
  feed.at(45'000'000, dto(41000)); // 30000 ticks: 2 cycles missed
  feed.at(59'000'000, dto(55000)); // 14000 ticks: rounds to one cycle
  ASSERT_EQ(sink.records.size(), 4u);
  EXPECT_EQ(sink.records[0].timeNs, 5'000'000u);
  EXPECT_EQ(sink.records[1].timeNs, 14'500'000u);
  EXPECT_EQ(sink.records[2].timeNs, 41'000'000u + 3'500'000u);
  EXPECT_EQ(sink.records[2].hostNs, 45'000'000u);
  EXPECT_EQ(sink.records[3].ticks, 55000u);
  EXPECT_EQ(decoder.statistics().missedCycles, 2u);

  decoder.reset();
  feed.at(100'000'000, dto(7));
  EXPECT_EQ(sink.records.back().ticks, 7u);
  EXPECT_EQ(sink.records.back().timeNs, 100'000'000u);
  EXPECT_EQ(decoder.statistics().missedCycles, 2u);
}

namespace {

// A slave with a 4-byte time stamp in 1 ms ticks: list 0 (PID 0) on the 1 ms
// event, list 1 (PID 1) on the 10 ms event. Its DTOs reach the host 2 ms
// after their time stamp's tick, plus up to 0.4 ms of jitter.
struct TickedSlave {
  static constexpr std::uint64_t kMs = 1'000'000;
  std::uint32_t firstTick = 300;
  std::uint32_t lastTick = 900;
  bool overloadMsb = false;
  // The time stamp the slave sends at a tick; its own clock by default.
  std::function<std::uint32_t(std::uint32_t tick)> stamp = [](std::uint32_t tick) { return tick; };
  // DTOs sent right behind those of a tick.
  std::function<std::vector<Bytes8>(std::uint32_t tick)> extra = [](std::uint32_t) { return std::vector<Bytes8>{}; };
  // Whether the DTOs of a tick reach the host, when, and the losses the
  // link has told of by then (PacketTime::linkLosses).
  std::function<bool(std::uint32_t tick)> arrives = [](std::uint32_t) { return true; };
  std::function<std::uint64_t(std::uint32_t tick)> host = [](std::uint32_t tick) { return hostNs(tick); };
  std::function<std::uint64_t(std::uint32_t tick)> losses = [](std::uint32_t) { return std::uint64_t{0}; };
  // The link's losses of unknown size by then (PacketTime::linkBreaks).
  std::function<std::uint64_t(std::uint32_t tick)> breaks = [](std::uint32_t) { return std::uint64_t{0}; };
  std::uint64_t lossCountRange = 0; // PacketTime::lossCountRange
  bool eventCycles = true;          // false: the events have no cycle, the lists are not screened

  static Bytes8 dto(std::uint8_t pid, std::uint32_t stamp) {
    return {pid, static_cast<std::uint8_t>(stamp), static_cast<std::uint8_t>(stamp >> 8),
            static_cast<std::uint8_t>(stamp >> 16), static_cast<std::uint8_t>(stamp >> 24), pid, 0x5A};
  }
  static std::uint64_t hostNs(std::uint32_t tick) { return (tick + 2) * kMs + (tick * 7 % 5) * 100'000; }

  struct Run {
    std::vector<Collected> lists[2];
    DaqDecoderStats stats;
    std::vector<LossStretch> lossStretches;
  };
  Run run() const {
    DaqPlan plan;
    plan.lists = {makeList(0, 1, true), makeList(1, 1, true)};
    DaqInfo info = makeInfo();
    info.overloadMsb = overloadMsb;
    info.timestampSize = 4;
    info.timestampTickNs = kMs;
    if (!eventCycles)
      for (DaqEvent& event : info.events) event.cycleNs = 0;
    DaqDecoder decoder(plan, info, {0, 1});
    CollectingRecords sink;
    decoder.setRecordSink(&sink);
    for (std::uint32_t tick = firstTick; tick <= lastTick; ++tick) {
      if (!arrives(tick)) continue;
      const PacketTime time{host(tick), 0, losses(tick), breaks(tick), lossCountRange};
      decoder.onDto(dto(0, stamp(tick)), time);
      if (tick % 10 == 0) decoder.onDto(dto(1, stamp(tick)), time);
      for (const Bytes8& more : extra(tick)) decoder.onDto(more, time);
    }
    decoder.flush(); // as its owner does at the stop
    Run result;
    for (const Collected& record : sink.records) result.lists[record.list].push_back(record);
    result.stats = decoder.statistics();
    result.lossStretches = decoder.lossStretches();
    return result;
  }
};

std::vector<std::uint64_t> timesOf(const std::vector<Collected>& records) {
  std::vector<std::uint64_t> times;
  for (const Collected& record : records) times.push_back(record.timeNs);
  return times;
}

void expectRising(const std::vector<Collected>& records, const char* what) {
  for (std::size_t i = 1; i < records.size(); ++i)
    ASSERT_GT(records[i].timeNs, records[i - 1].timeNs) << what << ", record " << i;
}

} // namespace

// A single stale DTO of list 0 whose time stamp is 0, about 200 ticks behind
// (or the counter of a slave that restarted), once read as a forward wrap of
// 2^32 ticks: its sample then mapped every list 4294967 s back for 10 s and
// its step counted 2^32 - 1 missed cycles.
TEST(DaqDecoder, AStepBackReanchorsItsListAndLeavesTheOthers) {
  const TickedSlave clean;
  const TickedSlave::Run expected = clean.run();
  ASSERT_EQ(expected.stats.missedCycles, 0u);
  ASSERT_EQ(expected.stats.timestampStepsBack, 0u);

  TickedSlave stale;
  stale.extra = [](std::uint32_t tick) {
    return tick == 500 ? std::vector<Bytes8>{TickedSlave::dto(0, 0)} : std::vector<Bytes8>{};
  };
  const TickedSlave::Run run = stale.run();
  expectRising(run.lists[0], "list 0");
  expectRising(run.lists[1], "list 1");
  EXPECT_EQ(timesOf(run.lists[1]), timesOf(expected.lists[1]));
  // The stale record is kept, right behind its predecessor; every other
  // record keeps the time it has without it.
  ASSERT_EQ(run.lists[0].size(), expected.lists[0].size() + 1);
  const std::size_t at = 500 - 300 + 1;
  EXPECT_EQ(run.lists[0][at].ticks, 0u);
  EXPECT_EQ(run.lists[0][at].timeNs, run.lists[0][at - 1].timeNs + 1);
  std::vector<std::uint64_t> others = timesOf(run.lists[0]);
  others.erase(others.begin() + static_cast<std::ptrdiff_t>(at));
  EXPECT_EQ(others, timesOf(expected.lists[0]));
  EXPECT_EQ(run.stats.missedCycles, 0u);
  EXPECT_EQ(run.stats.timestampStepsBack, 1u);
  EXPECT_EQ(run.stats.records, expected.stats.records + 1);
}

// DTOs with the overload bit and nothing but zeros behind it: each is a
// record of list 0 at time stamp 0.
TEST(DaqDecoder, AFloodOfZeroDtosCountsNoCycles) {
  TickedSlave clean;
  clean.overloadMsb = true;
  const TickedSlave::Run expected = clean.run();

  TickedSlave flood = clean;
  flood.extra = [](std::uint32_t tick) {
    std::vector<Bytes8> zeros;
    if (tick >= 400 && tick < 500) zeros.assign(3, Bytes8{0x80, 0, 0, 0, 0, 0, 0});
    return zeros;
  };
  const TickedSlave::Run run = flood.run();
  expectRising(run.lists[0], "list 0");
  EXPECT_EQ(timesOf(run.lists[1]), timesOf(expected.lists[1]));
  EXPECT_EQ(run.stats.missedCycles, 0u);
  EXPECT_EQ(run.stats.timestampStepsBack, 100u); // the first zero behind each real DTO
  EXPECT_EQ(run.stats.overloads, 300u);
  // The real records around the flood keep their times.
  std::vector<std::uint64_t> real;
  for (const Collected& record : run.lists[0])
    if (record.ticks != 0) real.push_back(record.timeNs);
  EXPECT_EQ(real, timesOf(expected.lists[0]));
}

// A slave whose clock restarts 3.9 s back: every list steps back in turn,
// and after the last one the times follow the host clock again instead of
// holding on to samples the restart made wrong.
TEST(DaqDecoder, ASlaveRestartMovesEveryListToTheNewClock) {
  TickedSlave clean;
  clean.firstTick = 3000;
  clean.lastTick = 4300;
  const TickedSlave::Run expected = clean.run();

  TickedSlave restart = clean;
  restart.stamp = [](std::uint32_t tick) { return tick < 4000 ? tick : tick - 3900; };
  const TickedSlave::Run run = restart.run();
  for (int list = 0; list < 2; ++list) {
    expectRising(run.lists[list], list == 0 ? "list 0" : "list 1");
    ASSERT_EQ(run.lists[list].size(), expected.lists[list].size());
    // Once list 1 has stepped back too, both map within the jitter of the
    // clean times.
    std::size_t far = 0;
    for (std::size_t i = 0; i < run.lists[list].size(); ++i) {
      const auto time = static_cast<std::int64_t>(run.lists[list][i].timeNs);
      const auto cleanTime = static_cast<std::int64_t>(expected.lists[list][i].timeNs);
      if (i * (list == 0 ? 1 : 10) >= 4010 - 3000 && std::abs(time - cleanTime) > 500'000) ++far;
    }
    EXPECT_EQ(far, 0u) << "records of list " << list << " off their clean times";
  }
  EXPECT_EQ(run.stats.timestampStepsBack, 2u);
  EXPECT_EQ(run.stats.missedCycles, 0u);
}

namespace {

// Records of a 1 ms list keep the slave's spacing, within a tenth.
void expectTheSlavesSpacing(const std::vector<Collected>& records) {
  for (std::size_t i = 1; i < records.size(); ++i) {
    const auto spacing = static_cast<std::int64_t>(records[i].timeNs - records[i - 1].timeNs);
    ASSERT_GE(spacing, 900'000) << "record " << i;
    ASSERT_LE(spacing, 1'100'000) << "record " << i;
  }
}

// A slave with time stamps of `bytes` bytes in 1 us ticks and three lists,
// one ODT each: PID 0 on a 1 ms event, PID 1 on 10 ms, PID 2 on 100 ms. Its
// clock reads `startUs` at the first tick; each tick's DTOs reach the host
// 0.5 ms late, plus up to 0.3 ms of jitter, except the first `heldTicks`,
// which its queue held and sends together with the tick after them.
struct ThreeListSlave {
  static constexpr std::uint64_t kUs = 1000;
  std::uint8_t bytes = 2;
  std::uint64_t startUs = 0;
  std::uint32_t ticks = 1500; // 1.5 s
  std::uint32_t heldTicks = 0;
  // A receiver held from tick stallFrom on: the DTOs of the ticks up to
  // stallTo come together with those of stallTo.
  std::uint32_t stallFrom = 0;
  std::uint32_t stallTo = 0;
  // The link stamps each DTO's arrival on a clock of its own
  // (PacketTime::deviceNs), held receiver or not.
  bool arrivalStamps = false;

  static Bytes8 dto(std::uint8_t pid, std::uint64_t stampUs, std::uint8_t bytes) {
    Bytes8 out{pid};
    for (std::uint8_t i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(stampUs >> (8 * i)));
    out.push_back(pid);
    out.push_back(0x5A);
    return out;
  }
  std::uint64_t hostNs(std::uint32_t tick) const {
    const std::uint32_t sent = tick >= stallFrom && tick < stallTo ? stallTo : std::max(tick, heldTicks);
    return 7'000'000'000 + (sent * 1000 + 500 + (sent * 7 % 4) * 100) * kUs;
  }

  // The records of each list, in arrival order.
  std::vector<Collected> lists[3];
  DaqDecoderStats stats;
  std::optional<std::string> notice;
  void run() {
    DaqPlan plan;
    plan.lists = {makeList(0, 1, true), makeList(1, 1, true), makeList(2, 1, true)};
    DaqInfo info = makeInfo();
    info.events.push_back({2, "100ms", 100'000'000, 1, 0});
    info.timestampSize = bytes;
    info.timestampTickNs = kUs;
    DaqDecoder decoder(plan, info, {0, 1, 2});
    CollectingRecords sink;
    decoder.setRecordSink(&sink);
    for (std::uint32_t tick = 0; tick < ticks; ++tick) {
      const std::uint64_t arrivalNs = 3'000'000'000 + (tick * 1000 + 400 + (tick * 7 % 4) * 100) * kUs;
      const PacketTime time{hostNs(tick), arrivalStamps ? arrivalNs : 0};
      const std::uint64_t stamp = startUs + tick * 1000ull;
      decoder.onDto(dto(0, stamp, bytes), time);
      if (tick % 10 == 5) decoder.onDto(dto(1, stamp, bytes), time);
      if (tick % 100 == 55) decoder.onDto(dto(2, stamp, bytes), time);
    }
    for (const Collected& record : sink.records) lists[record.list].push_back(record);
    stats = decoder.statistics();
    notice = decoder.clockNotice();
  }
};

} // namespace

// The first 25 ticks come at once: each is a better sample than the one
// before, and took its own host time, so they all got one time. Now each
// record keeps at least nine tenths of the slave's spacing while the clock
// takes the better offset in, and then the spacing the slave gave it.
TEST(DaqDecoder, TheFirstRecordsKeepTheSlavesSpacing) {
  for (const std::uint8_t bytes : {std::uint8_t{2}, std::uint8_t{4}}) {
    SCOPED_TRACE(std::to_string(bytes) + "-byte time stamps");
    ThreeListSlave slave;
    slave.bytes = bytes;
    slave.heldTicks = 25;
    slave.run();
    const std::vector<Collected>& fast = slave.lists[0];
    ASSERT_EQ(fast.size(), slave.ticks);
    expectTheSlavesSpacing(fast);
    // Then on the least delayed samples: 0.5 ms after the slave's tick.
    const std::uint64_t base = fast.back().timeNs - (slave.ticks - 1) * 1'000'000ull;
    EXPECT_NEAR(static_cast<double>(base), 7'000'000'000.0 + 500'000.0, 1000.0);
  }
}

// 2-byte time stamps of 1 us wrap every 65.5 ms: each list once unwrapped
// from its own first value, so the 100 ms list lay whole wraps from the 1 ms
// list. Now the records of one tick carry one time in every list, whatever
// the slave's clock read at the start; with 1-byte stamps of 1 us (256 us a
// wrap) that cannot be told apart, and the decoder says so.
TEST(DaqDecoder, TheListsOfOneSlaveShareItsClockWithShortTimeStamps) {
  for (const std::uint64_t startUs : {0ull, 40'000ull, 65'000ull, 123'456'789ull}) {
    for (const std::uint8_t bytes : {std::uint8_t{2}, std::uint8_t{4}}) {
      SCOPED_TRACE(std::to_string(bytes) + "-byte time stamps from " + std::to_string(startUs) + " us");
      ThreeListSlave slave;
      slave.bytes = bytes;
      slave.startUs = startUs;
      slave.run();
      ASSERT_EQ(slave.lists[2].size(), 15u);
      std::map<std::uint64_t, std::uint64_t> fastTimes; // by the record's host arrival
      for (const Collected& record : slave.lists[0]) fastTimes[record.hostNs] = record.timeNs;
      for (int list = 1; list < 3; ++list)
        for (const Collected& record : slave.lists[list]) {
          const std::uint64_t fastTime = fastTimes.at(record.hostNs);
          EXPECT_NEAR(static_cast<double>(record.timeNs), static_cast<double>(fastTime), 2e6)
              << "list " << list << " at " << record.hostNs;
        }
      EXPECT_EQ(slave.stats.missedCycles, 0u);
      EXPECT_FALSE(slave.notice) << *slave.notice;
    }
  }
  ThreeListSlave tiny;
  tiny.bytes = 1;
  tiny.ticks = 300;
  tiny.run();
  ASSERT_TRUE(tiny.notice);
  EXPECT_EQ(tiny.notice->rfind("the ECU's 1-byte DAQ time stamps wrap every 0.256 ms, too soon for delays that differ by up to ",
                               0),
            0u)
      << *tiny.notice;
}

// A receiver held from tick 1000 to 2500: the DTOs of ticks 1000 to 1100
// waited in its socket, those up to 2499 were dropped, and the time stamps
// jump ahead of the host clock. With no sign of a loss the slave's clock
// jumped, and no cycle was missed. Across a loss the link could not count,
// the 1399 records of the 1 ms list and the 139 of the 10 ms one are
// missing, lost there or never sent: neither lost packets nor missed
// cycles. A loss of one packet counted is one record of them, and the rest
// are cycles the ECU missed.
TEST(DaqDecoder, AJumpAheadAcrossALossIsRecordsTheLinkLost) {
  struct Case {
    const char* what;
    std::uint64_t losses, breaks;
    std::uint64_t missedCycles, acrossOverruns, jumpsAhead;
  };
  const Case cases[] = {
      {"a loss of unknown size", 0, 1, 0, 1399 + 139, 0},
      {"one packet lost", 1, 0, 1398 + 139, 0, 0},
      {"no loss told", 0, 0, 0, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TickedSlave held;
    held.firstTick = 300;
    held.lastTick = 3000;
    held.arrives = [](std::uint32_t tick) { return tick <= 1100 || tick >= 2500; };
    held.host = [](std::uint32_t tick) {
      return tick < 1000 || tick >= 2500 ? TickedSlave::hostNs(tick)
                                         : TickedSlave::hostNs(2500) - (1101 - tick) * 1000u;
    };
    held.losses = [&c](std::uint32_t tick) { return tick >= 2500 ? c.losses : 0; };
    held.breaks = [&c](std::uint32_t tick) { return tick >= 2500 ? c.breaks : 0; };
    const TickedSlave::Run run = held.run();
    ASSERT_EQ(run.lists[0].size(), 1100u - 300u + 1u + 3000u - 2500u + 1u);
    EXPECT_EQ(run.stats.missedCycles, c.missedCycles);
    EXPECT_EQ(run.stats.missingAcrossOverruns, c.acrossOverruns);
    EXPECT_EQ(run.stats.lostUncounted, 0u);
    EXPECT_EQ(run.stats.timestampJumpsAhead, c.jumpsAhead);
    expectRising(run.lists[0], "list 0");
    expectRising(run.lists[1], "list 1");
  }
}

// Records lost on the link are no cycles the ECU missed: the losses it
// counts are taken by the list that lacks records where they happened, the
// 10 ms list's by itself although the 1 ms list lacks one of its own in the
// same stretch, and only that one is missed.
TEST(DaqDecoder, RecordsTheLinkLostAreNoMissedCycles) {
  DaqPlan plan;
  plan.lists = {makeList(0, 1, true), makeList(1, 1, true)};
  DaqInfo info = makeInfo();
  info.timestampSize = 4;
  info.timestampTickNs = TickedSlave::kMs;
  DaqDecoder decoder(plan, info, {0, 1});
  // The link loses list 0's DTO of tick 400 and list 1's of 600; the ECU
  // sends nothing of list 0 at tick 605.
  std::uint64_t lost = 0;
  for (std::uint32_t tick = 300; tick <= 900; ++tick) {
    if (tick == 400 || tick == 600) ++lost;
    const PacketTime time{TickedSlave::hostNs(tick), 0, lost};
    if (tick != 400 && tick != 605) decoder.onDto(TickedSlave::dto(0, tick), time);
    if (tick % 10 == 0 && tick != 600) decoder.onDto(TickedSlave::dto(1, tick), time);
  }
  EXPECT_EQ(decoder.statistics().missedCycles, 1u);
  EXPECT_EQ(decoder.statistics().lostUncounted, 0u);
}

// The link counts its losses modulo 65536 (a 16-bit CTR) and drops the DTOs
// of 70 s of both lists, 77000 packets: it counts 11464. The time stamps
// show a whole range more lost, which the lists take between them; no
// cycle was missed.
TEST(DaqDecoder, ALossPastTheRangeOfTheLinksCountIsFoundByTheTimeStamps) {
  TickedSlave dropped;
  dropped.firstTick = 300;
  dropped.lastTick = 72000;
  dropped.lossCountRange = 65536;
  dropped.arrives = [](std::uint32_t tick) { return tick <= 1000 || tick > 71000; };
  dropped.losses = [](std::uint32_t tick) { return std::uint64_t{tick > 71000 ? (70000u + 7000u) % 65536u : 0u}; };
  const TickedSlave::Run run = dropped.run();
  EXPECT_EQ(run.stats.lostUncounted, 65536u);
  EXPECT_EQ(run.stats.missedCycles, 0u);
  EXPECT_EQ(run.stats.timestampJumpsAhead, 0u);
}

// Time stamps that step back and jump ahead, of a slave that mixes its
// clock with another (a time of day in ms, cut to 32 bits) or starts its
// counter anew and then jumps: every record comes, so no cycle is missed,
// and the steps are counted as such.
TEST(DaqDecoder, TimeStampsThatStepBackAndJumpCountNoCycles) {
  struct Case {
    const char* what;
    std::function<std::uint32_t(std::uint32_t)> stamp;
  };
  constexpr std::uint32_t kTimeOfDay = 0x9C3E'1A2Bu;
  const Case cases[] = {
      {"every fifth from another clock", [](std::uint32_t tick) { return tick % 5 == 0 ? kTimeOfDay + tick : tick; }},
      {"the other clock from tick 500", [](std::uint32_t tick) { return tick < 500 ? tick : kTimeOfDay + tick; }},
      {"anew at 500, far ahead at 600",
       [](std::uint32_t tick) { return tick < 500 ? tick : tick < 600 ? tick - 500 : 3'000'000'000u + tick; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TickedSlave odd;
    odd.stamp = c.stamp;
    // The last record on the slave's own clock: one of another clock at the
    // stop has nothing after it to tell it from another node's frame.
    odd.lastTick = 901;
    const TickedSlave::Run run = odd.run();
    EXPECT_EQ(run.stats.missedCycles, 0u);
    EXPECT_GT(run.stats.timestampStepsBack + run.stats.timestampJumpsAhead, 0u);
    EXPECT_EQ(run.stats.foreignDtos, 0u);
    EXPECT_EQ(run.stats.records, 602u + 61u);
  }
}

// Packets of another node on the slave's identifier that begin with a PID
// of a list. One whose time stamp fits neither the list's records before it
// nor those after, which go on from each other within a cycle, was sent by
// no slave: it is refused and counted, alone or several in a row, and
// neither steps the list's clock nor counts a cycle; so is one after the
// list's last record, more than a transmission delay from it. A slave that
// starts anew, or jumps, goes on from its new stamp; a record within a
// transmission delay is one of the slave's, held on its way or overtaking.
TEST(DaqDecoder, ARecordThatFitsNeitherNeighbourIsRefused) {
  constexpr std::uint8_t kForeignByte = 0xEE;
  constexpr std::uint32_t kFar = 0x9C3E'1A2Bu;
  const auto foreign = [](std::uint8_t pid, std::uint32_t stamp) {
    Bytes8 dto = TickedSlave::dto(pid, stamp);
    dto[5] = kForeignByte;
    return dto;
  };
  struct Case {
    const char* what;
    std::function<std::vector<Bytes8>(std::uint32_t)> extra;
    std::function<std::uint32_t(std::uint32_t)> stamp;
    std::uint64_t foreignDtos, badPids, shortDtos, records;
    std::uint64_t steps; // back and ahead
  };
  const auto own = [](std::uint32_t tick) { return tick; };
  const auto anew = [](std::uint32_t t) { return t < 500 ? t : t - 500; };
  // The DTOs sent behind those of one tick.
  const auto at = [](std::uint32_t when, std::vector<Bytes8> dtos) {
    return [when, dtos](std::uint32_t tick) { return tick == when ? dtos : std::vector<Bytes8>{}; };
  };
  const auto none = [](std::uint32_t) { return std::vector<Bytes8>{}; };
  const Case cases[] = {
      {"a stamp far ahead", at(400, {foreign(0, kFar)}), own, 1, 0, 0, 662, 0},
      {"a stamp seconds behind, in both lists",
       [&](std::uint32_t t) {
         return t % 100 == 50 ? std::vector<Bytes8>{foreign(0, t + 5000), foreign(1, t + 7000)} : std::vector<Bytes8>{};
       },
       [](std::uint32_t t) { return t + 10000; }, 12, 0, 0, 662, 0},
      {"two in a row, one stamp", at(400, {foreign(0, kFar), foreign(0, kFar)}), own, 2, 0, 0, 662, 0},
      {"three in a row", at(400, {foreign(0, kFar), foreign(0, kFar + 7), foreign(0, 5400)}), own, 3, 0, 0, 662, 0},
      {"more in a row than are held", at(400, std::vector<Bytes8>(20, foreign(0, kFar))), own, 20, 0, 0, 662, 0},
      {"after the last record", at(900, {foreign(0, kFar)}), own, 1, 0, 0, 662, 0},
      {"two after the last record", at(900, {foreign(0, kFar), foreign(0, kFar)}), own, 2, 0, 0, 662, 0},
      {"right after a slave that starts anew", at(500, {foreign(0, kFar)}), anew, 1, 0, 0, 662, 2},
      // Less than a transmission delay away: a packet held on the way.
      {"a stamp just behind", at(400, {foreign(0, 360)}), own, 0, 0, 0, 663, 1},
      {"one just behind, then one far", at(400, {TickedSlave::dto(0, 360), foreign(0, kFar)}), own, 1, 0, 0, 663, 1},
      {"a PID no list has", at(400, {foreign(7, 400)}), own, 0, 1, 0, 662, 0},
      {"too short for its ODT", at(400, {{0, 1, 2}}), own, 0, 0, 1, 662, 0},
      {"the last record, held back", at(900, {foreign(0, 5)}), own, 0, 0, 0, 663, 1},
      {"a slave that starts anew", none, anew, 0, 0, 0, 662, 2},
      {"a slave clock that jumps", none, [](std::uint32_t t) { return t < 500 ? t : 3'000'000'000u + t; }, 0, 0, 0, 662,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TickedSlave slave;
    slave.extra = c.extra;
    slave.stamp = c.stamp;
    const TickedSlave::Run run = slave.run();
    EXPECT_EQ(run.stats.foreignDtos, c.foreignDtos);
    EXPECT_EQ(run.stats.badPids, c.badPids);
    EXPECT_EQ(run.stats.shortDtos, c.shortDtos);
    EXPECT_EQ(run.lists[0].size() + run.lists[1].size(), c.records);
    EXPECT_EQ(run.stats.missedCycles, 0u);
    EXPECT_EQ(run.stats.timestampStepsBack + run.stats.timestampJumpsAhead, c.steps);
    if (c.foreignDtos == 0) continue;
    for (const auto& list : run.lists)
      for (const Collected& record : list) EXPECT_NE(record.data.at(0), kForeignByte) << record.ticks;
    expectRising(run.lists[0], "list 0");
    expectRising(run.lists[1], "list 1");
  }
}

// A decoder replaced (the link lost and a new stream begun) holds a record
// back: it goes out ahead of the new decoder's first record, or at the
// new one's flush when no DTO comes.
TEST(DaqDecoder, TheRecordAReplacedDecoderHeldGoesOutFirst) {
  DaqPlan plan;
  plan.lists = {makeList(0, 1, true)};
  DaqInfo info = makeInfo();
  info.timestampSize = 4;
  info.timestampTickNs = TickedSlave::kMs;
  for (const bool dtoAfter : {true, false}) {
    SCOPED_TRACE(dtoAfter ? "a DTO after" : "no DTO after");
    CollectingRecords sink;
    DaqDecoder before(plan, info, {0});
    before.setRecordSink(&sink);
    before.onDto(TickedSlave::dto(0, 300), {TickedSlave::hostNs(300)});
    before.onDto(TickedSlave::dto(0, 250), {TickedSlave::hostNs(301)}); // held: behind
    ASSERT_EQ(sink.records.size(), 1u);
    DaqDecoder after(plan, info, {0});
    after.setRecordSink(&sink);
    after.replacing(&before);
    if (dtoAfter) after.onDto(TickedSlave::dto(0, 5), {TickedSlave::hostNs(400)});
    after.flush();
    ASSERT_EQ(sink.records.size(), dtoAfter ? 3u : 2u);
    EXPECT_EQ(sink.records[1].ticks, 250u);
  }
}

// A slave whose time stamp ticks in 65535 s (its GET_DAQ_RESOLUTION_INFO
// may say so): 2^32 of them wrap past what 64 bits of ns hold. A second
// list, whose first time stamp joins the clock the first one set, is placed
// all the same.
TEST(DaqDecoder, ATimeStampWhoseWrapIsPastSixtyFourBitsIsPlaced) {
  DaqPlan plan;
  plan.lists = {makeList(0, 1, true), makeList(1, 1, true)};
  DaqInfo info = makeInfo();
  info.timestampSize = 4;
  info.timestampTickNs = 65535ull * kSecond;
  DaqDecoder decoder(plan, info, {0, 1});
  CollectingRecords sink;
  decoder.setRecordSink(&sink);
  Feeder feed{decoder};
  feed.at(kSecond, TickedSlave::dto(0, 7));
  feed.at(2 * kSecond, TickedSlave::dto(1, 7));
  feed.at(3 * kSecond, TickedSlave::dto(0, 7));
  ASSERT_EQ(sink.records.size(), 3u);
  EXPECT_EQ(sink.records[1].ticks, 7u);
}

// The first 45 ticks come at once, so the clock starts 45 ms late and takes
// the better offset in slowly. The 100 ms list's first record (tick 55) came
// in time: placed nearest the slave time of the slewing clock, it lay a wrap
// of the 2-byte stamps (65.5 ms) early. Now it is placed by the quickest
// delay seen.
TEST(DaqDecoder, AListThatJoinsWhileTheClockStillSlewsFindsItsWrap) {
  ThreeListSlave slave;
  slave.bytes = 2;
  slave.heldTicks = 45;
  slave.startUs = 123'456'789;
  slave.run();
  ASSERT_EQ(slave.lists[2].size(), 15u);
  std::map<std::uint64_t, std::uint64_t> fastTimes; // by the record's host arrival
  for (const Collected& record : slave.lists[0]) fastTimes[record.hostNs] = record.timeNs;
  for (int list = 1; list < 3; ++list)
    for (const Collected& record : slave.lists[list]) {
      if (record.hostNs <= slave.hostNs(slave.heldTicks)) continue; // the held ticks share one arrival
      EXPECT_NEAR(static_cast<double>(record.timeNs), static_cast<double>(fastTimes.at(record.hostNs)), 2e6)
          << "list " << list << " at " << record.hostNs;
    }
  EXPECT_FALSE(slave.notice) << *slave.notice;
}

// A receiver held for 40 ms, more than half a wrap of the 2-byte stamps
// (65.5 ms): the host clock counted a wrap between the 1 ms list's DTOs of
// ticks 699 and 700 (and the 10 ms list's of 695 and 705), while the 100 ms
// list, whose DTO of 755 came in time, counted none, so the records of one
// tick lay a wrap apart from there on. Now no wrap is counted that would put
// a DTO ahead of the quickest delay seen by more than a quarter of a wrap.
TEST(DaqDecoder, AHeldReceiverCountsNoWrapsTheSlaveDidNotMake) {
  ThreeListSlave slave;
  slave.bytes = 2;
  slave.stallFrom = 700;
  slave.stallTo = 740;
  slave.run();
  const std::vector<Collected>& fast = slave.lists[0];
  ASSERT_EQ(fast.size(), slave.ticks);
  for (std::size_t list = 1; list < 3; ++list) {
    const std::uint32_t every = list == 1 ? 10 : 100;
    for (std::size_t j = 0; j < slave.lists[list].size(); ++j) {
      const std::size_t tick = j * every + (list == 1 ? 5 : 55);
      EXPECT_NEAR(static_cast<double>(slave.lists[list][j].timeNs), static_cast<double>(fast[tick].timeNs), 2e6)
          << "list " << list << " at tick " << tick;
    }
  }
  expectTheSlavesSpacing(fast);
}

// A receiver held for 300 ms, more than four wraps of the 2-byte stamps of
// 1 us: the host clock cannot tell how many wraps passed before the DTOs it
// read late, but the link's arrival stamps can. Every record keeps the
// slave's spacing, and the lists keep one time per tick.
TEST(DaqDecoder, TheLinksArrivalTimesCountTheWrapsAcrossAHold) {
  ThreeListSlave slave;
  slave.bytes = 2;
  slave.stallFrom = 700;
  slave.stallTo = 1000;
  slave.arrivalStamps = true;
  slave.run();
  const std::vector<Collected>& fast = slave.lists[0];
  ASSERT_EQ(fast.size(), slave.ticks);
  expectTheSlavesSpacing(fast);
  for (std::size_t j = 0; j < slave.lists[1].size(); ++j)
    EXPECT_NEAR(static_cast<double>(slave.lists[1][j].timeNs), static_cast<double>(fast[j * 10 + 5].timeNs), 2e6)
        << "at tick " << j * 10 + 5;
  EXPECT_EQ(slave.stats.missedCycles, 0u);
  EXPECT_EQ(slave.stats.wrapsUndecided, 0u);
}

// A list whose next record arrives 20 s after the one before: the slave's
// clock and the link's may have drifted apart by more than a quarter of the
// 65.5 ms wrap of its 2-byte stamps of 1 us. The record is placed at the
// nearest wrap and the stretch kept as one whose wraps are unknown; records
// that follow closely are sure again.
TEST(DaqDecoder, AStretchLongerThanTheArrivalTimesBridgeIsUnplaced) {
  DaqPlan plan;
  plan.lists = {makeList(0, 1, true)};
  DaqInfo info = makeInfo();
  info.timestampSize = 2;
  info.timestampTickNs = 1000;
  DaqDecoder decoder(plan, info, {0});
  CollectingRecords sink;
  decoder.setRecordSink(&sink);
  const auto send = [&](std::uint64_t us) {
    const Bytes8 dto{0, static_cast<std::uint8_t>(us), static_cast<std::uint8_t>(us >> 8), 0x11, 0x22};
    decoder.onDto(dto, PacketTime{1'000'000'000 + us * 1000 + 300'000, 5'000'000 + us * 1000});
  };
  for (std::uint64_t ms = 0; ms < 100; ++ms) send(ms * 1000);
  send(20'000'000);
  send(20'001'000);
  ASSERT_EQ(sink.records.size(), 102u);
  EXPECT_EQ(decoder.statistics().wrapsUndecided, 1u);
  const std::vector<UnplacedStretch> expected{
      {0, static_cast<std::int64_t>(sink.records[99].timeNs), static_cast<std::int64_t>(sink.records[100].timeNs)}};
  EXPECT_EQ(decoder.unplacedStretches(), expected);
  EXPECT_NEAR(static_cast<double>(sink.records[100].timeNs - sink.records[99].timeNs), 20e9 - 99e6, 1e6);
}

// The ECU could not send the DTOs of ticks 100 to 104 and says so with the
// overload bit of the next one: those records are lost, not cycles it
// missed, and the stretch is kept. An overload bit with nothing missing
// before it lost nothing.
TEST(DaqDecoder, RecordsMissingBeforeAnOverloadBitAreLost) {
  DaqPlan plan;
  plan.lists = {makeList(0, 1, true)};
  DaqInfo info = makeInfo();
  info.overloadMsb = true;
  info.timestampSize = 4;
  info.timestampTickNs = 1'000'000;
  DaqDecoder decoder(plan, info, {0});
  CollectingRecords sink;
  decoder.setRecordSink(&sink);
  const auto send = [&](std::uint32_t tick, bool overload) {
    const std::uint8_t pid = overload ? 0x80 : 0x00;
    decoder.onDto(Bytes8{pid, static_cast<std::uint8_t>(tick), static_cast<std::uint8_t>(tick >> 8), 0, 0, 0x11, 0x22},
                  PacketTime{(tick + 2) * 1'000'000ull, 0});
  };
  for (std::uint32_t tick = 0; tick < 100; ++tick) send(tick, tick == 50);
  send(105, true);
  send(106, false);
  const DaqDecoderStats stats = decoder.statistics();
  EXPECT_EQ(stats.recordsLostInOverload, 5u);
  EXPECT_EQ(stats.missedCycles, 0u);
  EXPECT_EQ(stats.overloads, 2u);
  ASSERT_EQ(sink.records.size(), 102u);
  const std::vector<LossStretch> expected{{0, static_cast<std::int64_t>(sink.records[99].timeNs),
                                           static_cast<std::int64_t>(sink.records[100].timeNs),
                                           LossStretch::Cause::overload, 5, LossCount::about}};
  EXPECT_EQ(decoder.lossStretches(), expected);
}

// An overrun loses the DTOs of ticks 1001 to 1004: the 1 ms list lacks
// four records across it, the 10 ms list none (its DTOs of 1000 and 1010
// came). Only the list that lacks records keeps the stretch; whether the
// ECU sent them nothing tells, so they are up to four, and neither lost
// packets nor missed cycles.
TEST(DaqDecoder, ALossTheLinkCouldNotCountIsKeptOnlyWhereRecordsAreMissing) {
  TickedSlave overrun;
  overrun.lastTick = 1100;
  overrun.arrives = [](std::uint32_t tick) { return tick <= 1000 || tick >= 1005; };
  overrun.breaks = [](std::uint32_t tick) { return std::uint64_t{tick >= 1005 ? 1u : 0u}; };
  const TickedSlave::Run run = overrun.run();
  ASSERT_EQ(run.lossStretches.size(), 1u);
  const LossStretch& stretch = run.lossStretches[0];
  EXPECT_EQ(stretch.list, 0u);
  EXPECT_EQ(stretch.cause, LossStretch::Cause::overrun);
  EXPECT_EQ(stretch.records, 4u);
  EXPECT_EQ(stretch.count, LossCount::upTo);
  EXPECT_EQ(run.stats.missingAcrossOverruns, 4u);
  EXPECT_EQ(run.stats.lostUncounted, 0u);
  EXPECT_EQ(run.stats.missedCycles, 0u);
}

// A list without time stamps across a loss the link could not count (a CAN
// receive overrun): nothing tells how many of its records were lost, but
// the stretch is kept, from its record before to its first after.
TEST(DaqDecoder, ALossTheLinkCouldNotCountIsKeptAsAStretchOfEachList) {
  DaqPlan plan;
  plan.lists = {makeList(0, 1)};
  DaqDecoder decoder(plan, makeInfo(), {0});
  for (std::uint64_t i = 1; i <= 10; ++i) decoder.onDto(Bytes8{0, 1, 2}, PacketTime{i * 1'000'000, 0, 0, 0});
  decoder.onDto(Bytes8{0, 1, 2}, PacketTime{50'000'000, 0, 0, 1});
  decoder.onDto(Bytes8{0, 1, 2}, PacketTime{51'000'000, 0, 0, 1});
  const std::vector<LossStretch> expected{
      {0, 10'000'000, 50'000'000, LossStretch::Cause::overrun, 0, LossCount::unknown}};
  EXPECT_EQ(decoder.lossStretches(), expected);
}

// A stale DTO with time stamp 0 at tick 1020, more than a transmission
// delay behind the slave's clock, moved list 0 to samples of its own; the
// receiver then held the next 40 ticks, so the list's real time stamp after
// it read as a step forward within what the host clock allows, not as a jump
// ahead. The list stayed on the stale samples and its records lay nearly a
// second late, slewing back. Now it goes back to the other list's clock as
// soon as it agrees with it. A list with a cycle refuses the DTO: the list
// goes on from the record before it, which it lies too far behind.
TEST(DaqDecoder, AListLeavesTheSamplesOfAStaleStampWithoutAStep) {
  for (const bool cycles : {false, true}) {
    SCOPED_TRACE(cycles ? "events with a cycle" : "events without a cycle");
    TickedSlave clean;
    clean.firstTick = 900;
    clean.lastTick = 1300;
    clean.eventCycles = cycles;
    clean.host = [](std::uint32_t tick) {
      return tick <= 1020 || tick > 1060 ? TickedSlave::hostNs(tick)
                                         : TickedSlave::hostNs(1060) - (1061 - tick) * 1000u;
    };
    const TickedSlave::Run expected = clean.run();

    TickedSlave stale = clean;
    stale.extra = [](std::uint32_t tick) {
      return tick == 1020 ? std::vector<Bytes8>{TickedSlave::dto(0, 0)} : std::vector<Bytes8>{};
    };
    const TickedSlave::Run run = stale.run();
    expectRising(run.lists[0], "list 0");
    EXPECT_EQ(timesOf(run.lists[1]), timesOf(expected.lists[1]));
    std::vector<std::uint64_t> real;
    for (const Collected& record : run.lists[0])
      if (record.ticks != 0) real.push_back(record.timeNs);
    EXPECT_EQ(real, timesOf(expected.lists[0]));
    EXPECT_EQ(run.lists[0].size(), expected.lists[0].size() + (cycles ? 0 : 1));
    EXPECT_EQ(run.stats.timestampStepsBack, cycles ? 0u : 1u);
    EXPECT_EQ(run.stats.foreignDtos, cycles ? 1u : 0u);
  }
}

TEST(TimestampUnwrapper, ExtendsAWrappingCounter) {
  const std::int64_t tick = 1000;
  TimestampUnwrapper seen(16, tick);
  EXPECT_EQ(seen.unwrap(65530, 0), 65530u);
  EXPECT_EQ(seen.unwrap(4, 10 * tick), 65540u);

  TimestampUnwrapper missed(16, tick);
  EXPECT_EQ(missed.unwrap(65530, 0), 65530u);
  EXPECT_EQ(missed.unwrap(4, 65546 * tick), 131076u);

  // No wrap past the most the counter can read by the caller's clock.
  TimestampUnwrapper held(16, tick);
  EXPECT_EQ(held.unwrap(65530, 0), 65530u);
  EXPECT_EQ(held.unwrap(4, 65546 * tick, 131075), 65540u);
  TimestampUnwrapper allowed(16, tick);
  allowed.unwrap(65530, 0);
  EXPECT_EQ(allowed.unwrap(4, 65546 * tick, 131076), 131076u);

  // Without a tick length the host clock is not consulted.
  TimestampUnwrapper blind(16, 0);
  blind.unwrap(65530, 0);
  EXPECT_EQ(blind.unwrap(4, 65546 * tick), 65540u);

  TimestampUnwrapper wide(32, tick);
  wide.unwrap(0xFFFFFFF0u, 0);
  EXPECT_EQ(wide.unwrap(0x10, 32 * tick), 0x100000000u + 0x10u);

  TimestampUnwrapper narrow(8, 0);
  EXPECT_EQ(narrow.unwrap(0x1FF, 0), 0xFFu); // reduced to the counter's width
  EXPECT_EQ(narrow.unwrap(0x01, 0), 0x101u);
  narrow.reset();
  EXPECT_EQ(narrow.unwrap(0x05, 0), 0x05u);
}

// Over a long enough stretch the clocks may drift apart by a quarter of a
// wrap (a thousandth of the time passed): the wraps are then a guess.
TEST(TimestampUnwrapper, AStretchTooLongForTheClocksIsUndecided) {
  const std::int64_t us = 1000;
  TimestampUnwrapper unwrapper(16, us);
  unwrapper.unwrap(100, 0);
  EXPECT_FALSE(unwrapper.lastUndecided());
  unwrapper.unwrap(200, 16'000'000 * us); // 16 s: 16 ms of drift, under a quarter of 65.5 ms
  EXPECT_FALSE(unwrapper.lastUndecided());
  unwrapper.unwrap(300, 33'000'000 * us); // 17 s more
  EXPECT_TRUE(unwrapper.lastUndecided());
  unwrapper.unwrap(400, 33'001'000 * us);
  EXPECT_FALSE(unwrapper.lastUndecided());
}

// A value the host clock shows cannot follow by a forward step is a step
// back, where the counter's range is long enough for the host to tell.
TEST(TimestampUnwrapper, TellsAStepBackFromAWrap) {
  using Step = TimestampUnwrapper::Step;
  constexpr std::int64_t kMs = 1'000'000;
  constexpr std::uint64_t k2to64Minus50 = ~std::uint64_t{0} - 49;
  struct Case {
    const char* what;
    unsigned width;
    std::int64_t tick;
    std::uint32_t first, second;
    std::int64_t secondHostNs; // the first comes at 0
    std::uint64_t expected;
    Step step;
  };
  const std::vector<Case> cases = {
      {"a stale value 200 ticks back", 32, kMs, 500, 300, 1 * kMs, 300, Step::back},
      {"a counter restarted at 0", 32, 1000, 5'000'000, 0, 1 * kMs, 0, Step::back},
      {"back across 0 before any wrap", 32, kMs, 100, 0xFFFFFFCEu, 1 * kMs, k2to64Minus50, Step::back},
      {"a wrap the host clock allows", 32, 1000, 0xFFFFFFF0u, 0x10, 32'000, 0x100000010u, Step::inOrder},
      {"far ahead of the host clock", 32, kMs, 500, 5500, 1 * kMs, 5500, Step::jumpedAhead},
      {"ahead within a transmission delay", 32, kMs, 500, 1400, 1 * kMs, 1400, Step::inOrder},
      // 2^16 us are 65 ms, less than a delay: a step back reads as a wrap.
      {"a range too short to tell", 16, 1000, 500, 300, 1 * kMs, 65836, Step::inOrder},
  };
  for (const Case& c : cases) {
    TimestampUnwrapper unwrapper(c.width, c.tick);
    unwrapper.unwrap(c.first, 0);
    EXPECT_EQ(unwrapper.unwrap(c.second, c.secondHostNs), c.expected) << c.what;
    EXPECT_EQ(unwrapper.lastStep(), c.step) << c.what;
    // The next value goes on from the new one.
    EXPECT_EQ(unwrapper.unwrap(c.second + 1, c.secondHostNs + c.tick), c.expected + 1) << c.what;
    EXPECT_EQ(unwrapper.lastStep(), Step::inOrder) << c.what;
  }
}

TEST(SlaveClock, KeepsTheSmallestOffsetOfTheLastTenSeconds) {
  SlaveClock clock;
  EXPECT_EQ(clock.applyOffset(42), 42);
  EXPECT_EQ(clock.toHostTime(-100, 0), 0);
  EXPECT_EQ(clock.toHostTime(1 * kSecond - 80, 1 * kSecond), 1 * kSecond);
  EXPECT_EQ(clock.toHostTime(2 * kSecond - 90, 2 * kSecond), 2 * kSecond - 90 + 80);
  EXPECT_EQ(clock.sampleCount(), 2u); // 80 and 90
  EXPECT_EQ(clock.applyOffset(1000), 1080);
  EXPECT_EQ(clock.toHostTime(12 * kSecond - 95, 12 * kSecond), 12 * kSecond - 95 + 90);
  EXPECT_EQ(clock.sampleCount(), 2u); // 80 dropped; the 2 s sample is exactly 10 s old and stays
  EXPECT_EQ(clock.applyOffset(0), 90);
  clock.clear();
  EXPECT_EQ(clock.applyOffset(5), 5);
}

// A slave whose counter times its tick lands far from host time (found by
// fuzzing the DTO decoder): the offsets wrap instead of overflowing.
TEST(SlaveClock, SlaveTimesFarFromHostTimeDoNotOverflow) {
  SlaveClock clock;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(clock.toHostTime(kMin, kSecond), kSecond);
  // The first sample keeps the smallest offset, kMin + 1 s.
  EXPECT_EQ(clock.toHostTime(kMax, 2 * kSecond), kSecond - 1);
  (void)clock.applyOffset(kMax);
  (void)clock.toHostTime(-9184010476725073216, 5866397944754836320);
}
