// Damaged copies of a real recording, in its folder and packed: the reader
// keeps the writer's records without the damaged ones, never reads damaged
// bytes as records, and says what it left out and where.
#include "storage/Recording.h"

#include "platform/FileCalls.h"
#include "storage/GroupFileFormat.h"
#include "storage/MetaJson.h"
#include "storage/RecordingPacker.h"
#include "storage/RecordingWriter.h"
#include "storage/tests/RecordingFixtures.h"
#include "tests/support/FileCallFaults.h"
#include "tests/support/ReadCost.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <set>

namespace q7::storage {
namespace {

namespace fs = std::filesystem;
using q7::test::readFile;
using q7::test::TempDir;
using q7::test::writeFile;

constexpr std::int64_t kMs = 1000000;
constexpr int kRecords = 20000; // 20 s, 1250 blocks of the time index
constexpr std::uint64_t kEntry = 12;

std::uint64_t entryOffset(std::uint64_t record) { return kFileHeaderSize + kEntry * record; }

// Groups of one FLOAT32 "value" each; record i of every group at i ms, value i.
void writeRecording(const fs::path& dir, std::size_t groups = 1) {
  RecordingInfo info = test::floatRecording();
  for (std::size_t g = 1; g < groups; ++g) {
    info.groups.push_back(info.groups[0]);
    info.groups.back().name = "g" + std::to_string(g);
  }
  WriterOptions options;
  options.queueBytes = std::uint64_t{64} * kRecords * groups;
  options.flushIntervalMs = 5;
  auto writer = RecordingWriter::create(dir, info, options);
  ASSERT_TRUE(writer.ok()) << writer.error().message;
  for (int i = 0; i < kRecords; ++i)
    for (std::size_t g = 0; g < groups; ++g)
      ASSERT_TRUE(writer.value()->push(static_cast<std::uint16_t>(g), i * kMs, test::bytesOf(float(i))));
  ASSERT_TRUE(writer.value()->close().ok());
}

struct Read {
  std::vector<Sample> samples;
  std::uint64_t count = 0;
  std::vector<std::string> warnings;
};

// Every sample of group 0, checked to be one the writer wrote; the count
// after they were read, and what the reader said meanwhile.
Read readAll(const fs::path& path, std::uint16_t group = 0) {
  Read read;
  auto opened = Recording::open(path);
  EXPECT_TRUE(opened.ok()) << opened.error().message;
  if (!opened.ok()) return read;
  Recording& recording = *opened.value();
  recording.setWarningHandler([&read](const Recording::Warning& warning) { read.warnings.push_back(warning.line()); });
  auto samples = recording.samples(SignalRef(group, 0), INT64_MIN, INT64_MAX, 2 * kRecords);
  EXPECT_TRUE(samples.ok());
  if (samples.ok()) read.samples = std::move(samples).value();
  read.count = recording.recordCount(group);
  std::int64_t last = -1;
  for (const Sample& sample : read.samples) {
    EXPECT_EQ(sample.timestampNs, static_cast<std::int64_t>(sample.value) * kMs) << "not a record of the writer";
    EXPECT_GT(sample.timestampNs, last) << "read twice or out of order";
    last = sample.timestampNs;
  }
  return read;
}

bool said(const Read& read, const std::string& text) {
  for (const std::string& warning : read.warnings)
    if (warning == "recording: " + text) return true;
  ADD_FAILURE() << "not said: " << text;
  for (const std::string& warning : read.warnings) ADD_FAILURE() << "said: " << warning;
  return false;
}

std::vector<std::int64_t> valuesOf(const Read& read) {
  std::vector<std::int64_t> values;
  for (const Sample& sample : read.samples) values.push_back(static_cast<std::int64_t>(sample.value));
  return values;
}

std::vector<std::int64_t> allBut(std::initializer_list<std::int64_t> left) {
  std::vector<std::int64_t> values;
  for (std::int64_t i = 0; i < kRecords; ++i)
    if (std::find(left.begin(), left.end(), i) == left.end()) values.push_back(i);
  return values;
}

void storeTime(const fs::path& records, std::uint64_t record, std::int64_t timeNs) {
  std::fstream file(records, std::ios::binary | std::ios::in | std::ios::out);
  std::uint8_t bytes[8];
  storeLe64(bytes, static_cast<std::uint64_t>(timeNs));
  file.seekp(static_cast<std::streamoff>(entryOffset(record)));
  file.write(reinterpret_cast<const char*>(bytes), 8);
}

// A recording as a build before block sums wrote it: the reader finds the
// damage by the records' times (the sums' own cases are in
// RecordingSumsTest.cpp).
class RecordingDamage : public ::testing::Test {
protected:
  void SetUp() override {
    writeRecording(dir / "run.rec");
    test::removeBlockSums(dir / "run.rec");
  }

  // The damaged folder and its packed copy.
  std::vector<fs::path> damagedCopies() {
    EXPECT_TRUE(packRecording(dir / "run.rec", dir / "run.q7rec", {}, false).ok());
    return {dir / "run.rec", dir / "run.q7rec"};
  }
  fs::path records() const { return dir / "run.rec/g0000.rec"; }

  TempDir dir;
};

TEST_F(RecordingDamage, ARecordWhoseTimeGoesBackIsLeftOutAlone) {
  storeTime(records(), 5000, 5000 * kMs - 5000 * kMs); // 5 s before its neighbours
  for (const fs::path& path : damagedCopies()) {
    SCOPED_TRACE(path);
    const Read read = readAll(path);
    EXPECT_EQ(valuesOf(read), allBut({5000}));
    EXPECT_EQ(read.count, kRecords - 1u);
    said(read, (path / "g0000.rec").string() + ": 1 record left out at record 5000: its time goes back");
  }
}

TEST_F(RecordingDamage, IndexEntriesFarAheadLeaveNoRecordOut) {
  // Entries 51 and 52 of the time index say their blocks lie days ahead.
  std::fstream index(dir / "run.rec/g0000.tix", std::ios::binary | std::ios::in | std::ios::out);
  for (std::uint64_t entry : {51, 52}) {
    std::uint8_t bytes[16];
    storeLe64(bytes, (std::uint64_t{1} << 50) + entry);
    storeLe64(bytes + 8, (std::uint64_t{1} << 50) + entry + 1);
    index.seekp(static_cast<std::streamoff>(kFileHeaderSize + 16 * entry));
    index.write(reinterpret_cast<const char*>(bytes), 16);
  }
  index.close();
  for (const fs::path& path : damagedCopies()) {
    SCOPED_TRACE(path);
    const Read read = readAll(path);
    EXPECT_EQ(valuesOf(read), allBut({}));
    said(read, (path / "g0000.tix").string() + ": entries 51 to 52 disagree with the entries around them, left out");
  }
}

TEST_F(RecordingDamage, AMissingTimeIndexIsSaidAndTheRecordsRead) {
  fs::remove(dir / "run.rec/g0000.tix");
  for (const fs::path& path : damagedCopies()) {
    SCOPED_TRACE(path);
    const Read read = readAll(path);
    EXPECT_EQ(valuesOf(read), allBut({}));
    auto opened = Recording::open(path);
    ASSERT_TRUE(opened.ok());
    const auto damaged = opened.value()->damagedFiles(0);
    ASSERT_EQ(damaged.size(), 1u);
    EXPECT_EQ(damaged[0].message, "missing time index " + (path / "g0000.tix").string() + ": rebuilt from the records");
    EXPECT_FALSE(damaged[0].records);
  }
}

// Another program cuts the record file short while a query reads it: the
// query's view of the file finds zeros past the new end (no SIGBUS ends
// the program), and it answers again from the records that are left.
TEST_F(RecordingDamage, ARecordFileCutShortUnderAQueryEndsNothing) {
  storeTime(records(), 5, 0); // a record that goes back, said while the query runs
  auto opened = Recording::open(dir / "run.rec");
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  Recording& recording = *opened.value();
  bool cut = false;
  recording.setWarningHandler([&](const Recording::Warning&) {
    if (!cut) fs::resize_file(records(), entryOffset(1000));
    cut = true;
  });
  auto samples = recording.samples(SignalRef(0, 0), INT64_MIN, INT64_MAX, 2 * kRecords);
  ASSERT_TRUE(cut) << "the file was cut while the query read it";
  ASSERT_TRUE(samples.ok());
  EXPECT_EQ(samples.value().size(), 999u) << "answered again from the records left";
  EXPECT_EQ(recording.recordCount(0), 999u);
  auto after = recording.samples(SignalRef(0, 0), INT64_MIN, INT64_MAX, 2 * kRecords);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after.value().size(), 999u);
}

// Cuts a file short at the first stat of another file through the file
// layer while it lives: a query that stats its group's files before it reads
// them has its view of the record file taken by then, and reads on.
class CutAtStat {
public:
  CutAtStat(fs::path cut, std::uint64_t size, std::string statOf)
      : cut_(std::move(cut)), size_(size), statOf_(std::move(statOf)), calls_(withStat()), scope_(calls_) {
    active = this;
  }
  ~CutAtStat() { active = nullptr; }
  CutAtStat(const CutAtStat&) = delete;
  CutAtStat& operator=(const CutAtStat&) = delete;

  bool done() const { return done_; }

private:
  static platform::FileCalls withStat() {
    platform::FileCalls calls = platform::systemFileCalls();
    calls.stat = [](const char* path, struct stat* info) {
      if (active != nullptr && !active->done_ && fs::path(path).filename() == active->statOf_) {
        active->done_ = true;
        fs::resize_file(active->cut_, active->size_);
      }
      return platform::systemFileCalls().stat(path, info);
    };
    return calls;
  }

  static inline CutAtStat* active = nullptr;
  const fs::path cut_;
  const std::uint64_t size_;
  const std::string statOf_;
  bool done_ = false;
  platform::FileCalls calls_;
  platform::ScopedFileCalls scope_;
};

// Another program cuts the record file short after a query took its view
// of it, in blocks the reader had checked before, by many pages or within
// its last page (whose part past the new end reads as zeros without a
// fault): no query answers with those zeros, each says which records
// went, and answers from the records that are left.
TEST_F(RecordingDamage, ARecordFileCutUnderAQueryAfterItsCheckShowsNoZeros) {
  struct Query {
    const char* name;
    std::function<void(Recording&, std::int64_t left)> run;
  };
  const Query queries[] = {
      {"samples",
       [](Recording& recording, std::int64_t left) {
         const auto samples = recording.samples(SignalRef(0, 0), INT64_MIN, INT64_MAX, 2 * kRecords);
         ASSERT_TRUE(samples.ok());
         EXPECT_EQ(samples.value().size(), static_cast<std::size_t>(left));
         for (std::size_t i = 0; i < samples.value().size(); ++i) {
           EXPECT_EQ(samples.value()[i].value, static_cast<double>(i)) << "not record " << i;
           EXPECT_EQ(samples.value()[i].timestampNs, static_cast<std::int64_t>(i) * kMs) << "not record " << i;
         }
       }},
      {"time range",
       [](Recording& recording, std::int64_t left) {
         const auto range = recording.timeRange(0);
         ASSERT_TRUE(range);
         EXPECT_EQ(range->first, 0);
         EXPECT_EQ(range->second, (left - 1) * kMs);
       }},
      {"sample at",
       [](Recording& recording, std::int64_t left) {
         EXPECT_EQ(recording.sampleAt(SignalRef(0, 0), kRecords * kMs)->value, static_cast<double>(left - 1));
         EXPECT_FALSE(recording.sampleAfter(SignalRef(0, 0), (left - 1) * kMs));
       }},
      {"envelope",
       [](Recording& recording, std::int64_t left) {
         const auto columns = recording.envelope(SignalRef(0, 0), 0, kRecords * kMs, 20);
         ASSERT_TRUE(columns.ok());
         std::uint64_t count = 0;
         double max = 0;
         for (const EnvelopeBucket& column : columns.value()) {
           count += column.count;
           if (column.count != 0) max = column.max;
         }
         EXPECT_EQ(count, static_cast<std::uint64_t>(left));
         EXPECT_EQ(max, static_cast<double>(left - 1));
       }},
  };
  const std::string whole = readFile(records());
  for (const std::int64_t left : {1000, 19990}) {
    char after[32];
    std::snprintf(after, sizeof after, "%.3f", static_cast<double>(left - 1) / 1000);
    const std::string cut = records().string() + ": cut short while it was read: records " + std::to_string(left) +
                            " to 19999 (after " + after + " s) went";
    for (const Query& query : queries) {
      fs::remove(records());
      writeFile(records(), whole);
      auto opened = Recording::open(dir / "run.rec");
      ASSERT_TRUE(opened.ok()) << opened.error().message;
      Recording& recording = *opened.value();
      std::vector<std::string> warnings;
      recording.setWarningHandler([&](const Recording::Warning& warning) { warnings.push_back(warning.text); });
      recording.checkAllRecords(0); // every block checked, and its pages read
      {
        const CutAtStat cutter(records(), entryOffset(static_cast<std::uint64_t>(left)), "g0000.sum");
        query.run(recording, left);
        ASSERT_TRUE(cutter.done()) << query.name;
      }
      EXPECT_NE(std::find(warnings.begin(), warnings.end(), cut), warnings.end()) << query.name << ", " << left;
      const auto damage = recording.damagedFiles(0);
      EXPECT_TRUE(std::any_of(damage.begin(), damage.end(),
                              [&](const FileDamage& d) { return d.records && d.message == cut; }))
          << query.name << ", " << left;
    }
  }
}

// The time index cut short under a query that had checked it: the query
// finds its records where they are, and says the index was cut.
TEST_F(RecordingDamage, ATimeIndexCutUnderAQueryMisplacesNoWindow) {
  auto opened = Recording::open(dir / "run.rec");
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  Recording& recording = *opened.value();
  std::vector<std::string> warnings;
  recording.setWarningHandler([&](const Recording::Warning& warning) { warnings.push_back(warning.text); });
  ASSERT_EQ(recording.samples(SignalRef(0, 0), 15000 * kMs, 15100 * kMs, 1000).value().size(), 100u);
  const fs::path index = dir / "run.rec/g0000.tix";
  std::optional<Result<std::vector<Sample>>> window;
  {
    const CutAtStat cutter(index, kFileHeaderSize + 16 * 100, "g0000.sum");
    window = recording.samples(SignalRef(0, 0), 15000 * kMs, 15100 * kMs, 1000);
    ASSERT_TRUE(cutter.done());
  }
  ASSERT_TRUE(window->ok());
  ASSERT_EQ(window->value().size(), 100u);
  EXPECT_EQ(window->value().front().value, 15000.0);
  EXPECT_EQ(window->value().back().value, 15099.0);
  EXPECT_NE(std::find(warnings.begin(), warnings.end(), index.string() + ": cut short while it was read: read again"),
            warnings.end());
}

// Another program cuts a pyramid level short while an envelope reads it,
// after the query checked the level's entries against their block sums or
// the levels around them: no column shows the zeros past the new end as
// min or max, nor calls them damage of the level. The query says the cut
// and answers again from the level as it is now.
TEST_F(RecordingDamage, APyramidLevelCutUnderAnEnvelopeShowsNoZeros) {
  struct Case {
    bool sums;
    const char* cut;
    const char* atStatOf; // mapped after the cut level, while the query runs
  };
  const Case cases[] = {
      {false, "g0000_L2.pyr", "g0000_L1.pyr"},
      {false, "g0000_L2.pyr", "g0000_L3.pyr"},
      {false, "g0000_L3.pyr", "g0000_L1.pyr"},
      {true, "g0000_L2.pyr", "g0000_L1.pyr"},
  };
  const fs::path run = dir / "run.rec";
  const fs::path summed = dir / "summed.rec";
  writeRecording(summed);
  for (const Case& c : cases)
    for (const std::uint64_t left : {kFileHeaderSize, kFileHeaderSize + 8 * 3}) { // all entries gone, or most
      SCOPED_TRACE(std::string(c.cut) + " at " + c.atStatOf + (c.sums ? ", summed" : "") + ", " +
                   std::to_string(left) + " bytes left");
      const fs::path copy = dir / "copy.rec";
      fs::remove_all(copy);
      fs::copy(c.sums ? summed : run, copy);
      auto opened = Recording::open(copy);
      ASSERT_TRUE(opened.ok()) << opened.error().message;
      Recording& recording = *opened.value();
      std::vector<std::string> warnings;
      recording.setWarningHandler([&](const Recording::Warning& warning) { warnings.push_back(warning.text); });
      std::optional<Result<std::vector<EnvelopeBucket>>> columns;
      {
        const CutAtStat cutter(copy / c.cut, left, c.atStatOf);
        columns = recording.envelope(SignalRef(0, 0), 0, kRecords * kMs, 20);
        ASSERT_TRUE(cutter.done());
      }
      ASSERT_TRUE(columns->ok()) << columns->error().message;
      std::uint64_t count = 0;
      for (const EnvelopeBucket& column : columns->value()) {
        count += column.count;
        if (column.count == 0) continue;
        // Each record holds its own number of milliseconds.
        EXPECT_EQ(column.min, static_cast<double>(column.firstNs / kMs));
        EXPECT_EQ(column.max, static_cast<double>(column.lastNs / kMs));
      }
      EXPECT_EQ(count, static_cast<std::uint64_t>(kRecords));
      EXPECT_EQ(warnings, std::vector<std::string>{(copy / c.cut).string() + ": cut short while it was read: read again"});
    }
}

// A pack cut short while it is open is mapped again, as a folder's files
// are: its queries answer from the records it still holds, as those of the
// cut pack opened afresh do, not with an error for as long as it is open.
TEST_F(RecordingDamage, APackCutWhileOpenAnswersFromWhatIsLeft) {
  const fs::path pack = damagedCopies().back();
  auto opened = Recording::open(pack);
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  Recording& recording = *opened.value();
  recording.setWarningHandler([](const Recording::Warning&) {});
  ASSERT_EQ(recording.samples(SignalRef(0, 0), INT64_MIN, INT64_MAX, 2 * kRecords).value().size(),
            static_cast<std::size_t>(kRecords));
  fs::resize_file(pack, fs::file_size(pack) / 2);
  auto afresh = Recording::open(pack);
  ASSERT_TRUE(afresh.ok()) << afresh.error().message;
  afresh.value()->setWarningHandler([](const Recording::Warning&) {});
  const auto left = afresh.value()->samples(SignalRef(0, 0), INT64_MIN, INT64_MAX, 2 * kRecords);
  ASSERT_TRUE(left.ok()) << left.error().message;
  ASSERT_GT(left.value().size(), 0u);
  ASSERT_LT(left.value().size(), static_cast<std::size_t>(kRecords));
  for (int query = 0; query < 2; ++query) {
    const auto samples = recording.samples(SignalRef(0, 0), INT64_MIN, INT64_MAX, 2 * kRecords);
    ASSERT_TRUE(samples.ok()) << samples.error().message;
    ASSERT_EQ(samples.value().size(), left.value().size());
    for (std::size_t i = 0; i < samples.value().size(); ++i)
      ASSERT_EQ(samples.value()[i].value, left.value()[i].value) << "not record " << i;
    EXPECT_EQ(recording.recordCount(0), afresh.value()->recordCount(0));
    EXPECT_EQ(recording.timeRange(0), afresh.value()->timeRange(0));
  }
}

// A disk's damage comes in sectors: two 512-byte blocks swapped, a page of
// zeros. The records whose bytes lie there, also the ones at the edges
// whose times stayed whole (their values did not), are left out, and
// every other record is read.
TEST_F(RecordingDamage, DamagedSectorsLeaveOutEveryRecordThatReachesIntoThem) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> damaged; // byte ranges
  };
  const std::vector<Case> cases = {
      {"two blocks swapped", {{512 * 200, 512 * 201}, {512 * 240, 512 * 241}}},
      {"a page of zeros", {{4096 * 20, 4096 * 21}}},
  };
  const std::string intact = readFile(records());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = intact;
    if (c.damaged.size() == 2) {
      const std::string first = bytes.substr(c.damaged[0].first, 512);
      bytes.replace(c.damaged[0].first, 512, bytes.substr(c.damaged[1].first, 512));
      bytes.replace(c.damaged[1].first, 512, first);
    } else {
      std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(c.damaged[0].first),
                bytes.begin() + static_cast<std::ptrdiff_t>(c.damaged[0].second), '\0');
    }
    fs::remove(records());
    writeFile(records(), bytes);
    fs::remove(dir / "run.q7rec");
    std::vector<std::int64_t> expected;
    for (std::uint64_t i = 0; i < kRecords; ++i) {
      bool touched = false;
      for (const auto& [from, to] : c.damaged) touched = touched || (entryOffset(i) < to && entryOffset(i) + kEntry > from);
      if (!touched) expected.push_back(static_cast<std::int64_t>(i));
    }
    for (const fs::path& path : damagedCopies()) {
      SCOPED_TRACE(path);
      const Read read = readAll(path); // every sample is one the writer wrote
      EXPECT_EQ(valuesOf(read), expected);
      EXPECT_EQ(read.count, read.samples.size());
      EXPECT_FALSE(read.warnings.empty());
    }
  }
}

TEST_F(RecordingDamage, AZeroByteInATimeLeavesOutItsRecordAlone) {
  std::string bytes = readFile(records());
  bytes[entryOffset(7000) + 2] = 0; // 7 s: 0x1_a1_3b_86_00 ns, now 0x1_a1_00_86_00
  fs::remove(records());
  writeFile(records(), bytes);
  for (const fs::path& path : damagedCopies()) {
    SCOPED_TRACE(path);
    const Read read = readAll(path);
    EXPECT_EQ(valuesOf(read), allBut({7000}));
    said(read, (path / "g0000.rec").string() + ": 1 record left out at record 7000: its time goes back");
  }
}

TEST_F(RecordingDamage, BytesRepeatedInsideTheRecordsAreNeverReadAsRecords) {
  // 512 bytes of the file written twice, at a place no record starts at.
  std::string bytes = readFile(records());
  constexpr std::size_t kAt = 512 * 100;
  bytes.insert(kAt, bytes.substr(kAt - 512, 512));
  fs::remove(records());
  writeFile(records(), bytes);
  for (const fs::path& path : damagedCopies()) {
    SCOPED_TRACE(path);
    const Read read = readAll(path);
    // At most the record that holds the place may be left out.
    EXPECT_GE(read.samples.size(), kRecords - 1u);
    EXPECT_EQ(read.count, read.samples.size());
    ASSERT_FALSE(read.warnings.empty());
    EXPECT_TRUE(read.warnings[0].starts_with("recording: " + (path / "g0000.rec").string() + ": the records from record "))
        << read.warnings[0];
    EXPECT_NE(read.warnings[0].find(" on lie 512 bytes later than the ones before them: the bytes put in near offset "),
              std::string::npos)
        << read.warnings[0];
  }
}

TEST_F(RecordingDamage, BytesTakenOutLeaveOutOnlyTheRecordsTheyCut) {
  std::string bytes = readFile(records());
  bytes.erase(60001, 16);
  fs::remove(records());
  writeFile(records(), bytes);
  const Read read = readAll(dir / "run.rec");
  // The 16 bytes lie in records 4997 and 4998.
  EXPECT_GE(read.samples.size(), kRecords - 3u);
  for (const Sample& sample : read.samples) EXPECT_TRUE(sample.value < 4997 || sample.value > 4998) << sample.value;
  ASSERT_FALSE(read.warnings.empty());
  EXPECT_NE(read.warnings[0].find(" on lie 16 bytes earlier than the ones before them: bytes near offset "),
            std::string::npos)
      << read.warnings[0];
}

TEST_F(RecordingDamage, ARecordFileCutShortSaysWhereItsGroupEnds) {
  fs::resize_file(records(), entryOffset(10000) + 5);
  for (const fs::path& path : damagedCopies()) {
    SCOPED_TRACE(path);
    const Read read = readAll(path);
    EXPECT_EQ(read.samples.size(), 10000u);
    said(read, (path / "g0000.rec").string() + ": record file ends 10.0 s into a group its index says lasts 20.0 s");
  }
}

TEST_F(RecordingDamage, ATailOfZerosIsCutOnceAndNotPacked) {
  // What a crash leaves: the file made longer, nothing written there.
  fs::resize_file(records(), fs::file_size(records()) + (std::uint64_t{8} << 20));
  std::vector<std::string> notes;
  ASSERT_TRUE(packRecording(dir / "run.rec", dir / "run.q7rec", {}, false,
                            [&notes](const std::string& text) { notes.push_back(text); })
                  .ok());
  const std::string cut = records().string() + ": " + std::to_string((std::uint64_t{8} << 20) / kEntry) + " of " +
                          std::to_string(kRecords + (std::uint64_t{8} << 20) / kEntry) +
                          " records left out, from record 20000 on, where the time goes back";
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0], cut);
  EXPECT_EQ(notes[1], records().string() + ": " + std::to_string(std::uint64_t{8} << 20) + " bytes after offset " +
                          std::to_string(entryOffset(kRecords)) + " left out, no records the reader takes");
  EXPECT_LT(fs::file_size(dir / "run.q7rec"), std::uint64_t{1} << 20);
  for (const fs::path& path : {dir / "run.rec", dir / "run.q7rec"}) {
    SCOPED_TRACE(path);
    const Read read = readAll(path);
    EXPECT_EQ(valuesOf(read), allBut({}));
  }
  const Read folder = readAll(dir / "run.rec");
  ASSERT_EQ(folder.warnings.size(), 1u);
  EXPECT_EQ(folder.warnings[0], "recording: " + cut);
}

TEST_F(RecordingDamage, BytesRepeatedInsideAPackedMemberKeepTheMembersAround) {
  ASSERT_TRUE(packRecording(dir / "run.rec", dir / "run.q7rec", {}, false).ok());
  std::string bytes = readFile(dir / "run.q7rec");
  const std::size_t index = bytes.find("Q7TIX");
  ASSERT_NE(index, std::string::npos);
  bytes.insert(index + 100, bytes.substr(index + 84, 16));
  writeFile(dir / "damaged.q7rec", bytes);
  auto opened = Recording::open(dir / "damaged.q7rec");
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  ASSERT_EQ(opened.value()->openDamage().size(), 1u);
  const std::string& damage = opened.value()->openDamage()[0];
  EXPECT_TRUE(damage.starts_with((dir / "damaged.q7rec").string() +
                                 ": the packed recording is damaged after member g0000.tix: no tar header at offset "))
      << damage;
  EXPECT_NE(damage.find("; read on from the next tar header at offset "), std::string::npos) << damage;
  EXPECT_TRUE(opened.value()->packedMemberSize("g0000_L1.pyr"));
  const Read read = readAll(dir / "damaged.q7rec");
  EXPECT_EQ(valuesOf(read), allBut({}));

  // Cut inside the record file: the records up to there are read.
  bytes = readFile(dir / "run.q7rec");
  const std::size_t recordsAt = bytes.find("Q7REC");
  ASSERT_NE(recordsAt, std::string::npos);
  bytes.resize(recordsAt + entryOffset(3000) + 7);
  writeFile(dir / "cut.q7rec", bytes);
  opened = Recording::open(dir / "cut.q7rec");
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  ASSERT_EQ(opened.value()->openDamage().size(), 1u);
  EXPECT_EQ(opened.value()->openDamage()[0],
            (dir / "cut.q7rec").string() + ": the packed recording is incomplete: member g0000.rec at offset " +
                std::to_string(recordsAt) + " holds " + std::to_string(entryOffset(3000) + 7) + " of its " +
                std::to_string(entryOffset(kRecords)) + " bytes");
  EXPECT_EQ(readAll(dir / "cut.q7rec").samples.size(), 3000u);
}

TEST(RecordingGroups, OneMissingOrUnreadableRecordFileLeavesTheOtherGroups) {
  TempDir dir;
  writeRecording(dir / "run.rec", 6);
  const fs::path missing = dir / "run.rec/g0003.rec";
  const std::string kept = readFile(missing);
  fs::remove(missing);
  const auto groupsRead = [&](const std::string& damage) {
    auto opened = Recording::open(dir / "run.rec");
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    Recording& recording = *opened.value();
    for (std::uint16_t g = 0; g < 6; ++g) EXPECT_EQ(recording.recordCount(g), g == 3 ? 0u : std::uint64_t{kRecords});
    const auto damaged = recording.damagedFiles(3);
    ASSERT_EQ(damaged.size(), 1u);
    EXPECT_EQ(damaged[0].message, damage);
    EXPECT_TRUE(damaged[0].records);
    for (std::uint16_t g : {0, 5}) EXPECT_TRUE(recording.damagedFiles(g).empty());
  };
  groupsRead("missing record file " + missing.string() + ": its group has no records");
  writeFile(missing, kept);
  q7::test::FileCallFaults faults;
  faults.failEvery("open", "g0003.rec", EACCES);
  groupsRead("cannot open " + missing.string() + ": Permission denied: its group has no records");
}

// A description that lost a group or holds a group its records do not fit:
// that group is left out with a warning, and the others read.
TEST(RecordingGroups, AGroupTheRecordFileDoesNotFitIsLeftOut) {
  struct Case {
    const char* what;
    void (*damage)(RecordingInfo& info);
    std::set<std::uint16_t> leftOut; // the groups left without records
    std::string (*message)(const fs::path& recording); // of the first of them
  };
  const std::vector<Case> cases = {
      // Every group after it now stands where its file does not.
      {"group 0 lost", [](RecordingInfo& info) { info.groups.erase(info.groups.begin()); }, {0, 1},
       [](const fs::path& recording) {
         return (recording / "g0000.rec").string() +
                " was written for another group than group 0 \"g1\" in meta.json: its group has no records";
       }},
      {"a record size too small for a signal",
       [](RecordingInfo& info) {
         info.groups[1].recordSize = 2;
         info.groups[1].signals.push_back(test::makeSignal("wide", a2l::DataType::ULONG, 0));
       },
       {1},
       [](const fs::path& recording) {
         return "group 1 \"g1\" of meta.json places value and wide outside its record of 2 bytes, so " +
                (recording / "g0001.rec").string() + " is not read: its group has no records";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writeRecording(dir / "run.rec", 3);
    auto info = loadMeta(dir / "run.rec");
    ASSERT_TRUE(info.ok());
    c.damage(info.value());
    ASSERT_TRUE(writeMeta(dir / "run.rec", info.value()).ok());
    ASSERT_TRUE(packRecording(dir / "run.rec", dir / "run.q7rec", {}, false).ok());
    for (const fs::path& path : {dir / "run.rec", dir / "run.q7rec"}) {
      SCOPED_TRACE(path);
      auto opened = Recording::open(path);
      ASSERT_TRUE(opened.ok()) << opened.error().message;
      Recording& recording = *opened.value();
      for (std::uint16_t g = 0; g < recording.info.groups.size(); ++g) {
        const bool left = c.leftOut.count(g) != 0;
        EXPECT_EQ(recording.recordCount(g), left ? 0u : std::uint64_t{kRecords}) << g;
        EXPECT_EQ(recording.damagedFiles(g).empty(), !left) << g;
        if (!left) {
          EXPECT_EQ(readAll(path, g).samples.size(), std::uint64_t{kRecords});
        }
      }
      const auto damaged = recording.damagedFiles(*c.leftOut.begin());
      ASSERT_EQ(damaged.size(), 1u);
      EXPECT_EQ(damaged[0].message, c.message(path));
      EXPECT_TRUE(damaged[0].records);
    }
  }
}

// Four sines of 1.87 over 10,019 records 1 ms apart, and the pyramid level 1
// damaged: a page of zeros, or one entry's maximum turned into its minimum
// where it holds the maximum of the entry above it. Every column holds what
// the records hold, neither less nor (beyond float32 rounding) more, and one
// warning names the file and the stretch read instead.
TEST(RecordingPyramid, ADamagedEntryIsNeverTakenForTheRecords) {
  constexpr int kSines = 4;
  constexpr int kCount = 10019;
  constexpr std::size_t kPyramidEntry = 8 * kSines;
  const auto writeSines = [](const fs::path& dir) {
    RecordingInfo info;
    std::vector<SignalInfo> signals;
    for (int s = 0; s < kSines; ++s)
      signals.push_back(test::makeSignal("s" + std::to_string(s), a2l::DataType::FLOAT32_IEEE, 4 * s));
    info.groups.push_back(test::makeGroup("g", 4 * kSines, signals));
    WriterOptions options;
    options.queueBytes = std::uint64_t{1} << 22;
    auto writer = RecordingWriter::create(dir, info, options);
    ASSERT_TRUE(writer.ok()) << writer.error().message;
    for (int i = 0; i < kCount; ++i) {
      float values[kSines];
      for (int s = 0; s < kSines; ++s) values[s] = static_cast<float>(1.87 * std::sin(i * 0.003 * (s + 1)));
      ASSERT_TRUE(writer.value()->push(0, i * kMs, test::bytesOf(values)));
    }
    ASSERT_TRUE(writer.value()->close().ok());
  };
  struct Case {
    const char* what;
    void (*damage)(std::string& level1, const std::string& level2);
  };
  const std::vector<Case> cases = {
      {"a page of zeros", [](std::string& level1, const std::string&) { std::fill_n(level1.begin() + 4096, 4096, '\0'); }},
      {"a maximum made smaller",
       [](std::string& level1, const std::string& level2) {
         // Signal 1 in entry 20 of level 2, and the entry of level 1 that holds its maximum.
         const auto bound = [](const std::string& file, std::size_t entry, std::size_t half) {
           return loadLeFloat(reinterpret_cast<const std::uint8_t*>(file.data()) + 32 + kPyramidEntry * entry + 8 + 4 * half);
         };
         for (std::size_t k = 20 * 16; k < 21 * 16; ++k)
           if (bound(level1, k, 1) == bound(level2, 20, 1)) {
             std::memcpy(&level1[32 + kPyramidEntry * k + 12], &level1[32 + kPyramidEntry * k + 8], 4);
             return;
           }
         ADD_FAILURE() << "no entry holds the maximum";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writeSines(dir / "run.rec");
    // What the records hold, from a copy without its pyramid.
    fs::copy(dir / "run.rec", dir / "bare.rec");
    for (const char* level : {"g0000_L1.pyr", "g0000_L2.pyr", "g0000_L3.pyr"}) fs::remove(dir / "bare.rec" / level);
    std::string level1 = readFile(dir / "run.rec/g0000_L1.pyr");
    c.damage(level1, readFile(dir / "run.rec/g0000_L2.pyr"));
    fs::remove(dir / "run.rec/g0000_L1.pyr");
    writeFile(dir / "run.rec/g0000_L1.pyr", level1);
    ASSERT_TRUE(packRecording(dir / "run.rec", dir / "run.q7rec", {}, false).ok());
    auto bare = Recording::open(dir / "bare.rec");
    ASSERT_TRUE(bare.ok());
    for (const fs::path& path : {dir / "run.rec", dir / "run.q7rec"}) {
      SCOPED_TRACE(path);
      auto opened = Recording::open(path);
      ASSERT_TRUE(opened.ok()) << opened.error().message;
      Recording& recording = *opened.value();
      std::vector<std::string> warnings;
      recording.setWarningHandler([&warnings](const Recording::Warning& warning) { warnings.push_back(warning.line()); });
      for (std::uint16_t s = 0; s < kSines; ++s) {
        const auto columns = recording.envelope(SignalRef(0, s), 0, kCount * kMs, 50);
        const auto exact = bare.value()->envelope(SignalRef(0, s), 0, kCount * kMs, 50);
        ASSERT_TRUE(columns.ok() && exact.ok());
        for (std::size_t n = 0; n < 50; ++n) {
          const EnvelopeBucket& got = columns.value()[n];
          const EnvelopeBucket& held = exact.value()[n];
          EXPECT_EQ(got.count, held.count);
          EXPECT_LE(got.min, held.min) << "signal " << s << " column " << n;
          EXPECT_GE(got.max, held.max) << "signal " << s << " column " << n;
          EXPECT_LE(held.min - got.min, 1e-6) << "signal " << s << " column " << n;
          EXPECT_LE(got.max - held.max, 1e-6) << "signal " << s << " column " << n;
        }
      }
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_TRUE(warnings[0].starts_with("recording: " + (path / "g0000_L1.pyr").string() + ": entries "))
          << warnings[0];
      EXPECT_NE(warnings[0].find(" are read instead"), std::string::npos) << warnings[0];
    }
  }
}

// What a glance costs: the overview and an envelope of the whole recording
// read the time index and the pyramid, and of the records no more than the
// pages at their ends and at the columns' edges, however long it is, nor
// the disk's read-ahead around them.
constexpr int kMany = 250000;

// 250,000 records of 16 FLOAT32 signals, 64 bytes: 18 MB of records.
void writeMany(const fs::path& dir) {
  RecordingInfo info;
  info.source = "test";
  std::vector<SignalInfo> signals;
  for (std::uint32_t s = 0; s < 16; ++s)
    signals.push_back(test::makeSignal("s" + std::to_string(s), a2l::DataType::FLOAT32_IEEE, 4 * s));
  info.groups.push_back(test::makeGroup("g", 64, signals));
  WriterOptions options;
  options.queueBytes = std::uint64_t{32} << 20;
  options.flushIntervalMs = 5;
  auto writer = RecordingWriter::create(dir, info, options);
  ASSERT_TRUE(writer.ok()) << writer.error().message;
  std::vector<std::uint8_t> record(64);
  for (int i = 0; i < kMany; ++i) {
    const float value = static_cast<float>(i % 1000);
    for (std::size_t s = 0; s < 16; ++s) std::memcpy(record.data() + 4 * s, &value, 4);
    ASSERT_TRUE(test::pushWhenRoom(*writer.value(), options, 0, i * kMs, record));
  }
  ASSERT_TRUE(writer.value()->close().ok());
}

TEST(RecordingCost, TheOverviewAndAnEnvelopeDoNotReadTheRecords) {
  TempDir dir;
  writeMany(dir / "run.rec");
  const fs::path records = dir / "run.rec/g0000.rec";
  const std::uint64_t size = fs::file_size(records);
  ASSERT_GE(size, std::uint64_t{17} << 20);
  const auto readBefore = q7::test::bytesReadByCalls();
  if (!readBefore) GTEST_SKIP() << "the system counts no bytes read";
  // From the disk, as a recording of yesterday: a first touch of a page then
  // also reads what the kernel reads ahead around it.
  q7::test::dropFromPageCache(records);
  const bool fromDisk = q7::test::pageCacheBytes(records) == 0;
  auto opened = Recording::open(dir / "run.rec");
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  Recording& recording = *opened.value();
  EXPECT_EQ(recording.recordCount(0), std::uint64_t{kMany});
  const auto range = recording.timeRange(0);
  ASSERT_TRUE(range);
  auto columns = recording.envelope(SignalRef(0, 3), range->first, range->second + 1, 10);
  ASSERT_TRUE(columns.ok());
  std::uint64_t counted = 0;
  for (const EnvelopeBucket& bucket : columns.value()) counted += bucket.count;
  EXPECT_EQ(counted, std::uint64_t{kMany});
  const std::uint64_t read = *q7::test::bytesReadByCalls() - *readBefore;
  const std::uint64_t mapped = q7::test::mappedBytesPresent(records);
  // The reads go to the description (the time index is checked page by
  // page as it is used, through its mapping), and of the records no more
  // than 1 % is brought in.
  EXPECT_LE(read, fs::file_size(dir / "run.rec/meta.json") + (std::uint64_t{16} << 10)) << "bytes read by calls";
  EXPECT_LE(mapped, size / 100) << "bytes of the records' mapping";
  // Nor does the disk's read-ahead bring in more (8 MiB on some disks).
  if (fromDisk) EXPECT_LE(q7::test::pageCacheBytes(records), size / 100) << "bytes of the records read from the disk";
  else std::printf("the file system keeps the records in memory: what is read from the disk is not looked at\n");
}

// A pack cut short in its record file keeps the time index and pyramid
// before it: a glance at it reads what one at the whole pack does, and
// says where the records end.
TEST(RecordingCost, AGlanceAtAPackCutShortReadsWhatOneAtTheWholePackDoes) {
  TempDir dir;
  writeMany(dir / "run.rec");
  ASSERT_TRUE(packRecording(dir / "run.rec", dir / "run.q7rec", {}, false).ok());
  const fs::path cut = dir / "cut.q7rec";
  fs::copy_file(dir / "run.q7rec", cut);
  fs::resize_file(cut, fs::file_size(cut) / 2);
  if (!q7::test::bytesReadByCalls()) GTEST_SKIP() << "the system counts no bytes read";
  struct Glance {
    std::uint64_t read = 0;   // by read calls
    std::uint64_t mapped = 0; // of the pack's mapping
    std::uint64_t count = 0;
    std::vector<std::string> warnings;
  };
  // The overview and an envelope of 10 columns, as q7-rec's glances.
  const auto glance = [](const fs::path& pack) {
    Glance seen;
    const std::uint64_t readBefore = *q7::test::bytesReadByCalls();
    auto opened = Recording::open(pack);
    EXPECT_TRUE(opened.ok()) << opened.error().message;
    if (!opened.ok()) return seen;
    Recording& recording = *opened.value();
    recording.setWarningHandler(
        [&seen](const Recording::Warning& warning) { seen.warnings.push_back(warning.line()); });
    seen.count = recording.recordCount(0);
    const auto range = recording.timeRange(0);
    EXPECT_TRUE(range);
    if (range) {
      EXPECT_TRUE(recording.envelope(SignalRef(0, 3), range->first, range->second + 1, 10).ok());
    }
    seen.read = *q7::test::bytesReadByCalls() - readBefore;
    seen.mapped = q7::test::mappedBytesPresent(pack);
    return seen;
  };
  const Glance whole = glance(dir / "run.q7rec");
  const Glance part = glance(cut);
  EXPECT_EQ(whole.count, std::uint64_t{kMany});
  EXPECT_GT(part.count, std::uint64_t{kMany} / 3);
  EXPECT_LT(part.count, std::uint64_t{kMany} / 2);
  EXPECT_LE(part.read, whole.read + (std::uint64_t{16} << 10)) << "bytes read by calls";
  // A fault maps up to 64 KiB of cached pages around the page it needs: the
  // mapping is allowed two such faults more (the ThreadSanitizer build
  // takes 96 KiB more at the cut, the others less than 64).
  EXPECT_LE(part.mapped, whole.mapped + (std::uint64_t{128} << 10)) << "bytes of the pack's mapping";
  ASSERT_FALSE(part.warnings.empty());
  EXPECT_NE(part.warnings[0].find("g0000.rec: record file ends "), std::string::npos) << part.warnings[0];
}

// Without its time index a group's records are walked once, to tell their
// order: read in chunks, they keep no pages of the mapping.
TEST(RecordingCost, RecordsWalkedWithoutTheirIndexKeepNoPages) {
  TempDir dir;
  writeMany(dir / "run.rec");
  fs::remove(dir / "run.rec/g0000.tix");
  auto opened = Recording::open(dir / "run.rec");
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_EQ(opened.value()->recordCount(0), std::uint64_t{kMany});
  const fs::path records = dir / "run.rec/g0000.rec";
  EXPECT_LE(q7::test::mappedBytesPresent(records), fs::file_size(records) / 100);
}

} // namespace
} // namespace q7::storage

