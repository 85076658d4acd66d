/*
 * Tests how damaged recordings are surveyed and checked: which records and index entries are left
 * out, what text reports them, and how the layout maps record slots to file offsets. Helpers build
 * record files and time indexes in memory from lists of times, and a test damages one of them so
 * that the two disagree. The check helper runs a survey first, then a check over the full range,
 * and collects the layout and findings. The last test exercises the layout on its own.
 */
#include "storage/RecordChecker.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "storage/GroupFileFormat.h"
#include "storage/Recording.h"

namespace q7::storage {
namespace {

// A group file in memory: its 32-byte header (not read here) and entries.
struct MemoryFile {
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kFileHeaderSize, 0);
  std::uint32_t entrySize = 0;

  // The view points straight into bytes without copying, so this object must outlive it and bytes
  // must not grow or be replaced meanwhile; take a new view after a change. The division drops a
  // partial last entry: 4003 bytes of 8-byte records count as 500.
  GroupView view() const {
    GroupView view;
    auto mapping = std::make_shared<RecordingMapping>();
    mapping->data = bytes.data();
    mapping->size = bytes.size();
    view.mapping = mapping;
    view.entrySize = entrySize;
    view.count = (bytes.size() - kFileHeaderSize) / entrySize;
    return view;
  }
};

// Appends the time as 8 little-endian bytes; the cast keeps the bit pattern of negative values.
void put(MemoryFile& file, std::int64_t value) {
  std::uint8_t entry[8];
  storeLe64(entry, static_cast<std::uint64_t>(value));
  file.bytes.insert(file.bytes.end(), entry, entry + 8);
}

// Records of a time stamp and no values.
MemoryFile recordsAt(const std::vector<std::int64_t>& times) {
  MemoryFile file;
  file.entrySize = 8;
  for (const std::int64_t t : times) put(file, t);
  return file;
}

// The time index the writer made of these times: every whole block.
MemoryFile indexOf(const std::vector<std::int64_t>& times) {
  MemoryFile file;
  file.entrySize = kIndexEntrySize;
  // An entry holds the first and last time of 16 records. A partial block gets none: 100 times
  // give 6 entries for records 0 to 95, so damage at record 97 lies beyond the index.
  for (std::size_t k = 0; (k + 1) * 16 <= times.size(); ++k) {
    put(file, times[k * 16]);
    put(file, times[k * 16 + 15]);
  }
  return file;
}

// Times start at 1000 and step by 10, so a block of 16 spans 150 from first to last.
std::vector<std::int64_t> rising(std::size_t count) {
  std::vector<std::int64_t> times;
  for (std::size_t i = 0; i < count; ++i) times.push_back(1000 + 10 * static_cast<std::int64_t>(i));
  return times;
}

struct Checked {
  std::shared_ptr<const RecordLayout> layout;
  std::vector<std::string> findings;
};

// Surveys the records, then checks all of them as the queries would.
Checked check(const MemoryFile& records, const MemoryFile& index) {
  // The two names are the prefixes of the findings: REC for records, TIX for the time index.
  RecordChecker checker({"REC", "TIX", 0}, records.entrySize);
  const GroupView recordView = records.view();
  const GroupView indexView = index.view();
  checker.survey(recordView, indexView, {}, {}, false);
  Checked checked;
  checked.layout = checker.check(recordView, indexView, {}, 0, UINT64_MAX);
  for (const Finding& finding : checker.takeNewFindings()) checked.findings.push_back(finding.text);
  return checked;
}

// Copies the lost ranges into a vector so they compare with a literal list. A range excludes its
// end: {40, 41} is record 40 alone.
std::vector<std::pair<std::uint64_t, std::uint64_t>> lostOf(const RecordLayout& layout) {
  return {layout.lost.begin(), layout.lost.end()};
}

TEST(RecordChecker, WhatIsLeftOutOfRecordsWhoseTimesDoNotRise) {
  struct Case {
    const char* what;
    std::size_t count;
    // Changes the times after the index was made from the intact ones.
    void (*damage)(std::vector<std::int64_t>& times);
    std::uint64_t slots;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> lost;
    std::vector<std::string> findings;
  };
  // The index decides which wording applies. Record 50 lies in block 3, whose indexed times run
  // from 1480 to 1630, so 1 << 30 does not fit there. Record 97 of 100 has no index entry, and
  // only the records after it show that it ran ahead. With 120 records the index ends at record
  // 111, so 113 and 114 are past it too. Losses inside the file keep their slots and become lost
  // ranges, whereas the tail of zeros lowers the slot count to 100 and leaves no range.
  const std::vector<Case> cases = {
      {"whole", 100, [](std::vector<std::int64_t>&) {}, 100, {}, {}},
      {"one that goes back in a block of the index", 100, [](auto& t) { t[40] = 5; }, 100, {{40, 41}},
       {"REC: 1 record left out at record 40: its time goes back"}},
      {"the first of a block", 100, [](auto& t) { t[48] = 5; }, 100, {{48, 49}},
       {"REC: 1 record left out at record 48: its time goes back"}},
      {"one that runs ahead", 100, [](auto& t) { t[50] = 1 << 30; }, 100, {{50, 51}},
       {"REC: 1 record left out at record 50: it does not fit the time index"}},
      {"one that goes back after the index", 100, [](auto& t) { t[97] = 5; }, 100, {{97, 98}},
       {"REC: 1 record left out at record 97: its time goes back"}},
      {"one that runs ahead after the index", 100, [](auto& t) { t[97] = 1 << 30; }, 100, {{97, 98}},
       {"REC: 1 record left out at record 97: its time runs ahead of the records after it"}},
      {"two that run ahead after the index", 120,
       [](auto& t) {
         t[113] = 1 << 30;
         t[114] = (1 << 30) + 10;
       },
       120, {{113, 115}}, {"REC: 2 records left out at records 113 to 114: their time runs ahead"}},
      {"a hundred old ones amid the index", 300,
       [](auto& t) {
         for (std::size_t i = 40; i < 140; ++i) t[i] = 1;
       },
       300, {{40, 140}},
       {"REC: 100 records left out at records 40 to 139: their time goes back"}},
      {"a tail of zeros", 200,
       [](auto& t) {
         for (std::size_t i = 100; i < 200; ++i) t[i] = 0;
       },
       100, {}, {"REC: 100 of 200 records left out, from record 100 on, where the time goes back"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::int64_t> times = rising(c.count);
    // The tail of zeros came after the index, as a sparse file's does.
    const MemoryFile index = indexOf(std::string(c.what) == "a tail of zeros" ? rising(100) : times);
    c.damage(times);
    const Checked checked = check(recordsAt(times), index);
    EXPECT_EQ(checked.layout->slots, c.slots);
    EXPECT_EQ(lostOf(*checked.layout), c.lost);
    EXPECT_EQ(checked.findings, c.findings);
  }
}

TEST(RecordChecker, WithoutAnIndexTheRecordsAreWalkedAtTheSurvey) {
  std::vector<std::int64_t> times = rising(300);
  // Record 121 rises above 120, but both stay below the 2190 of record 119, so both are lost.
  times[120] = 3;
  times[121] = 4;
  RecordChecker checker({"REC", "TIX", 0}, 8);
  const MemoryFile records = recordsAt(times);
  const GroupView recordView = records.view();
  // An empty view stands for a missing index. The survey alone must then find the damage, as check
  // is never called here.
  const GroupView none;
  const auto layout = checker.survey(recordView, none, {}, {}, false);
  EXPECT_EQ(layout->slots, 300u);
  EXPECT_EQ(lostOf(*layout), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{120, 122}}));
}

TEST(RecordChecker, AnIndexThatReachesBeyondTheRecordsSaysWhereTheyEnd) {
  // 1000 records 1 ms apart from the start, the file cut in the middle of
  // record 500: the index says the group lasts 999 ms.
  std::vector<std::int64_t> times;
  for (std::int64_t i = 0; i < 1000; ++i) times.push_back(i * 1000000);
  const MemoryFile index = indexOf(times);
  MemoryFile records = recordsAt(times);
  // Leaves 500 whole records and 3 bytes of the next, which the view does not count.
  records.bytes.resize(kFileHeaderSize + 500 * 8 + 3);
  const Checked checked = check(records, index);
  EXPECT_EQ(checked.layout->slots, 500u);
  EXPECT_EQ(checked.layout->lostSlots, 0u);
  // The last record kept is at 499 ms, shown as 0.5 s. The index has 62 whole blocks, ending with
  // record 991 at 991 ms, shown as 1.0 s.
  EXPECT_EQ(checked.findings,
            std::vector<std::string>{"REC: record file ends 0.5 s into a group its index says lasts 1.0 s"});
  // Only blocks whose records are all present count: 500 / 16 gives 31, though the index holds
  // more entries.
  EXPECT_EQ(checked.layout->indexBlocks(), 31u);
}

TEST(RecordChecker, IndexEntriesThatDisagreeWithTheirNeighboursAreLeftOut) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint64_t, std::int64_t>> firstTimes; // entry, its first time
    std::set<std::uint64_t> left;
    const char* finding;
  };
  // Entry 5 should start at 1000 + 10 * 80 = 1800. In the second case the two entries are 160
  // apart, as true neighbours are, so they agree with each other and only the entries around them
  // give them away.
  const std::vector<Case> cases = {
      {"one that goes back", {{5, 7}}, {5}, "TIX: entry 5 disagrees with the entries around it, left out"},
      {"two side by side far ahead", {{5, std::int64_t{1} << 40}, {6, (std::int64_t{1} << 40) + 160}}, {5, 6},
       "TIX: entries 5 to 6 disagree with the entries around them, left out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::int64_t> times = rising(320);
    MemoryFile index = indexOf(times);
    for (const auto& [entry, first] : c.firstTimes) {
      // Sets both times of the entry, 150 apart as in an intact block, so it looks sound by
      // itself.
      storeLe64(index.bytes.data() + kFileHeaderSize + entry * kIndexEntrySize, static_cast<std::uint64_t>(first));
      storeLe64(index.bytes.data() + kFileHeaderSize + entry * kIndexEntrySize + 8,
                static_cast<std::uint64_t>(first + 150));
    }
    const Checked checked = check(recordsAt(times), index);
    EXPECT_EQ(checked.layout->slots, 320u);
    EXPECT_EQ(checked.layout->lostSlots, 0u);
    // Bad entries still count here; they are only listed in badIndexEntries. The records are
    // intact, so none is lost.
    EXPECT_EQ(checked.layout->indexEntries, 20u);
    EXPECT_EQ(checked.layout->badIndexEntries, c.left);
    EXPECT_EQ(checked.findings, std::vector<std::string>{c.finding});
  }
}

// One checker surveys the same group again and again as its files change. The index may lag behind
// the records, as when 64 records meet an index of 2 blocks, and neither that nor the shrinking
// may produce a finding.
TEST(RecordChecker, GrowsWithTheFileAndStartsAgainWhenItShrinks) {
  RecordChecker checker({"REC", "TIX", 0}, 8);
  const std::vector<std::int64_t> times = rising(64);
  MemoryFile records = recordsAt(std::vector<std::int64_t>(times.begin(), times.begin() + 40));
  MemoryFile index = indexOf(std::vector<std::int64_t>(times.begin(), times.begin() + 40));
  EXPECT_EQ(checker.survey(records.view(), index.view(), {}, {}, true)->slots, 40u);
  records = recordsAt(times);
  EXPECT_EQ(checker.survey(records.view(), index.view(), {}, {}, true)->slots, 64u);
  index = indexOf(times);
  EXPECT_EQ(checker.survey(records.view(), index.view(), {}, {}, true)->indexBlocks(), 4u);
  records = recordsAt(std::vector<std::int64_t>(times.begin(), times.begin() + 20));
  index = indexOf(std::vector<std::int64_t>(times.begin(), times.begin() + 20));
  const auto shrunk = checker.survey(records.view(), index.view(), {}, {}, true);
  // The shorter files replace what was known: 20 records and one whole block, not the 64 and 4
  // from before.
  EXPECT_EQ(shrunk->slots, 20u);
  EXPECT_EQ(shrunk->indexBlocks(), 1u);
  EXPECT_TRUE(checker.takeNewFindings().empty());
}

TEST(RecordLayout, RunsAndLostSlots) {
  RecordLayout layout;
  layout.entrySize = 10;
  layout.slots = 100;
  // A slot's offset is the base of its run plus slot * entrySize, so slots from 40 on move 512
  // bytes further into the file while 39 stays put.
  layout.setBase(40, UINT64_MAX, 32 + 512);
  EXPECT_EQ(layout.offsetOf(39), 32u + 390u);
  EXPECT_EQ(layout.offsetOf(40), 32u + 512u + 400u);
  layout.setBase(60, 70, 32);
  // The change splits the run that began at 40. Runs now start at 0, 40, 60 and 70, and the one at
  // 70 keeps the base 32 + 512.
  ASSERT_EQ(layout.runs.size(), 4u);
  EXPECT_EQ(layout.baseOf(65), 32);
  EXPECT_EQ(layout.baseOf(70), 32 + 512);
  layout.setBase(40, 60, 32);
  layout.setBase(60, 70, 32);
  // Neighbouring runs with equal bases merge, so slots 0 to 69 are one run again.
  ASSERT_EQ(layout.runs.size(), 2u);
  EXPECT_EQ(layout.runs[1].first, 70u);

  layout.lose(10, 12);
  layout.lose(12, 15);
  layout.lose(20, 21);
  // Ranges that touch merge: 10 to 12 and 12 to 15 become one, next to the single slot 20.
  EXPECT_EQ(layout.lost.size(), 2u);
  EXPECT_EQ(layout.lostSlots, 6u);
  // Counts slots 11 to 14 and slot 20; the end, 21, is excluded.
  EXPECT_EQ(layout.lostIn(11, 21), 5u);
  // keptFrom gives the first kept slot at or after its argument, keptBefore the last one below it.
  // Both step over lost ranges, so 15 leads back past 14 to 10 and gives 9.
  EXPECT_EQ(layout.keptFrom(10), 15u);
  EXPECT_EQ(layout.keptBefore(15), 9u);
  EXPECT_EQ(layout.keptBefore(21), 19u);
  layout.lose(95, 100);
  // Lost slots at the very end are cut off rather than kept as a range: slots drops to 95, and the
  // 5 lost there leave the total again, from 11 to 6.
  layout.endAt(100);
  EXPECT_EQ(layout.slots, 95u);
  EXPECT_EQ(layout.lostSlots, 6u);
}

} // namespace
} // namespace q7::storage
