// Damaged copies of a recording with its block sums, in its folder and
// packed: a page whose sum fails is never read as data, whatever its bytes
// look like; the records around it are read, and the reader names the
// file, the bytes and the times it left out.
#include "storage/Recording.h"

#include "storage/BlockSumFormat.h"
#include "storage/GroupFileFormat.h"
#include "storage/RecordingPacker.h"
#include "storage/RecordingPaths.h"
#include "storage/RecordingWriter.h"
#include "storage/tests/RecordingFixtures.h"
#include "tests/support/FileCallFaults.h"
#include "tests/support/ReadCost.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

// A namespace of its own: the damage tests beside it name their helpers alike.
namespace q7::storage::sums {
namespace {

namespace fs = std::filesystem;
using q7::test::readFile;
using q7::test::TempDir;
using q7::test::writeFile;

constexpr std::int64_t kMs = 1000000;
constexpr int kRecords = 20000; // record i at i ms holds i
constexpr std::uint64_t kEntry = 12;

void writeRecording(const fs::path& dir, int records = kRecords, std::int64_t startHostNs = 0) {
  RecordingInfo info = test::floatRecording();
  info.startHostNs = startHostNs;
  WriterOptions options;
  options.queueBytes = std::uint64_t{64} * static_cast<std::uint64_t>(records);
  auto writer = RecordingWriter::create(dir, info, options);
  ASSERT_TRUE(writer.ok()) << writer.error().message;
  for (int i = 0; i < records; ++i)
    ASSERT_TRUE(writer.value()->push(0, startHostNs + i * kMs, test::bytesOf(float(i))));
  ASSERT_TRUE(writer.value()->close().ok());
}

// The records of the record file whose bytes reach into [from, to).
std::pair<std::uint64_t, std::uint64_t> recordsIn(std::uint64_t from, std::uint64_t to) {
  const std::uint64_t first = from <= kFileHeaderSize ? 0 : (from - kFileHeaderSize) / kEntry;
  const std::uint64_t end = std::min<std::uint64_t>(kRecords, (to - kFileHeaderSize + kEntry - 1) / kEntry);
  return {first, end};
}

struct Read {
  std::vector<Sample> samples;
  std::vector<EnvelopeBucket> columns;
  std::uint64_t count = 0;
  std::vector<std::string> warnings;
  std::vector<FileDamage> damage;
};

// Every sample, 100 columns and 10 (from pyramid levels 1 and 2) of the
// recording, each checked to hold what
// the writer wrote (value i at i ms): no wrong value may come out.
Read readAll(const fs::path& path) {
  Read read;
  auto opened = Recording::open(path);
  EXPECT_TRUE(opened.ok()) << opened.error().message;
  if (!opened.ok()) return read;
  Recording& recording = *opened.value();
  recording.setWarningHandler([&read](const Recording::Warning& warning) { read.warnings.push_back(warning.text); });
  auto samples = recording.samples(SignalRef(0, 0), INT64_MIN, INT64_MAX, 2 * kRecords);
  EXPECT_TRUE(samples.ok());
  if (samples.ok()) read.samples = std::move(samples).value();
  for (const std::size_t count : {100, 10}) {
    auto columns = recording.envelope(SignalRef(0, 0), 0, kRecords * kMs, count);
    EXPECT_TRUE(columns.ok());
    if (columns.ok()) read.columns.insert(read.columns.end(), columns.value().begin(), columns.value().end());
  }
  read.count = recording.recordCount(0);
  read.damage = recording.damagedFiles(0);
  std::int64_t last = -1;
  for (const Sample& sample : read.samples) {
    EXPECT_EQ(sample.timestampNs, static_cast<std::int64_t>(sample.value) * kMs) << "not a record of the writer";
    EXPECT_GT(sample.timestampNs, last) << "read twice or out of order";
    last = sample.timestampNs;
  }
  for (const EnvelopeBucket& column : read.columns) {
    if (column.count == 0) continue;
    EXPECT_GE(column.min, static_cast<double>(column.firstNs / kMs)) << "a value below the column's records";
    EXPECT_LE(column.max, static_cast<double>(column.lastNs / kMs)) << "a value above the column's records";
    EXPECT_LE(column.lastNs, (kRecords - 1) * kMs) << "a time the recording never had";
  }
  return read;
}

std::string saidOf(const Read& read, const std::string& part) {
  for (const std::string& warning : read.warnings)
    if (warning.find(part) != std::string::npos) return warning;
  std::string all;
  for (const std::string& warning : read.warnings) all += "\n  " + warning;
  ADD_FAILURE() << "nothing said of \"" << part << "\"; said:" << all;
  return {};
}

void changeFile(const fs::path& file, const std::function<void(std::string&)>& change) {
  std::string bytes = readFile(file);
  change(bytes);
  fs::remove(file);
  writeFile(file, bytes);
}

void swapBytes(std::string& bytes, std::size_t a, std::size_t b, std::size_t length) {
  std::swap_ranges(bytes.begin() + static_cast<std::ptrdiff_t>(a), bytes.begin() + static_cast<std::ptrdiff_t>(a + length),
                   bytes.begin() + static_cast<std::ptrdiff_t>(b));
}

class RecordingSums : public ::testing::Test {
protected:
  void SetUp() override { writeRecording(folder()); }
  fs::path folder() const { return dir / "run.rec"; }
  fs::path file(const std::string& name) const { return folder() / name; }
  // The folder as it is, and packed.
  std::vector<fs::path> copies() {
    EXPECT_TRUE(packRecording(folder(), dir / "run.q7rec", {}, false).ok());
    return {folder(), dir / "run.q7rec"};
  }
  TempDir dir;
};

TEST_F(RecordingSums, TheWriterSumsEveryBlockOfEveryFile) {
  const q7::test::RunResult check = test::checkRecording(folder());
  EXPECT_EQ(check.exitCode, 0) << check.out;
  const Read read = readAll(folder());
  EXPECT_EQ(read.count, std::uint64_t{kRecords});
  EXPECT_EQ(read.samples.size(), std::size_t{kRecords});
  EXPECT_TRUE(read.warnings.empty());
}

// What q7-rec's overview, `-c 10` and `--samples 10` read of the time
// index and of the block sums, as the file calls and the page cache count
// it: as much at any length. The index is not read whole on opening: each
// page of it is checked against its sum as a query first uses it.
TEST(RecordingSumReads, AnOverviewReadsTheIndexAndSumsOfWhatItShows) {
  TempDir dir;
  std::vector<std::uint64_t> sumBytes;
  for (const int records : {300000, 1200000}) {
    SCOPED_TRACE(records);
    const fs::path path = dir / ("run" + std::to_string(records) + ".rec");
    writeRecording(path, records);
    const std::vector<fs::path> indexFiles = {path / "g0000.tix", path / "g0000.tsum"};
    // From the disk, as a recording of yesterday (where the file system
    // lets its pages go).
    bool fromDisk = true;
    for (const fs::path& file : indexFiles) {
      q7::test::dropFromPageCache(file);
      fromDisk = fromDisk && q7::test::pageCacheBytes(file) == 0;
    }
    q7::test::FileCallFaults faults;
    auto opened = Recording::open(path);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    Recording& recording = *opened.value();
    EXPECT_EQ(recording.recordCount(0), std::uint64_t(records));
    const auto range = recording.timeRange(0);
    ASSERT_TRUE(range);
    EXPECT_EQ(range->second, (records - 1) * kMs);
    ASSERT_TRUE(recording.envelope(SignalRef(0, 0), range->first, range->second + 1, 10).ok());
    const auto samples = recording.samples(SignalRef(0, 0), INT64_MIN, INT64_MAX, 10);
    ASSERT_TRUE(samples.ok());
    EXPECT_EQ(samples.value().size(), 10u);
    // A few pages of the index and of its sums per column, whatever the
    // length (the longer index here is 1.2 MB).
    std::uint64_t indexBytes = 0;
    for (const fs::path& file : indexFiles)
      indexBytes += faults.bytesRead(file.filename().string()) + (fromDisk ? q7::test::pageCacheBytes(file) : 0);
    EXPECT_LE(indexBytes, std::uint64_t{48} * kSumBlockBytes);
    if (!fromDisk) std::printf("the file system keeps the index in memory: what is read from the disk is not looked at\n");
    for (const std::size_t count : {100, 10}) {
      const auto columns = recording.envelope(SignalRef(0, 0), 0, records * kMs, count);
      ASSERT_TRUE(columns.ok());
    }
    sumBytes.push_back(faults.bytesRead("g0000.sum"));
  }
  EXPECT_GT(fs::file_size(dir / "run1200000.rec/g0000.sum"), 3 * fs::file_size(dir / "run300000.rec/g0000.sum"));
  EXPECT_LE(sumBytes[0], 4096u);
  EXPECT_LE(sumBytes[1], 4096u);
}

// Pyramid damage that keeps the entries plausible (two siblings swapped:
// their union is the same; entries zeroed; a page of 0xFF, NaN bounds):
// the columns come from the records below, and the level is named.
TEST_F(RecordingSums, ADamagedPyramidPageIsReadFromTheRecords) {
  const std::vector<std::pair<const char*, std::function<void(std::string&)>>> damages = {
      {"L1 entries 105 and 107 swapped", [](std::string& b) { swapBytes(b, 32 + 105 * 8, 32 + 107 * 8, 8); }},
      {"L2 entries 3 to 6 zeroed", [](std::string& b) { std::fill_n(b.begin() + 32 + 3 * 8, 4 * 8, '\0'); }},
      {"an L1 page of 0xFF", [](std::string& b) { std::fill_n(b.begin() + 4096, 4096, '\xff'); }},
  };
  const std::string level1 = readFile(file("g0000_L1.pyr"));
  const std::string level2 = readFile(file("g0000_L2.pyr"));
  for (const auto& [what, damage] : damages) {
    SCOPED_TRACE(what);
    const bool second = std::string(what).find("L2") != std::string::npos;
    const fs::path level = file(second ? "g0000_L2.pyr" : "g0000_L1.pyr");
    changeFile(file("g0000_L1.pyr"), [&](std::string& b) { b = level1; });
    changeFile(file("g0000_L2.pyr"), [&](std::string& b) { b = level2; });
    changeFile(level, damage);
    fs::remove(dir / "run.q7rec");
    for (const fs::path& path : copies()) {
      SCOPED_TRACE(path.string());
      const Read read = readAll(path);
      EXPECT_EQ(read.count, std::uint64_t{kRecords});
      const std::string said = saidOf(read, "fail their block sums");
      EXPECT_NE(said.find(level.filename().string()), std::string::npos) << said;
      EXPECT_NE(said.find(" are read instead"), std::string::npos) << said;
    }
  }
}

// Pages of the time index damaged, the records intact: every record is
// read by its own time stamp, none is left out, and the time range (from
// the first and last pages) is the records'.
TEST_F(RecordingSums, ADamagedTimeIndexHidesNoRecord) {
  const std::vector<std::pair<const char*, std::function<void(std::string&)>>> damages = {
      {"two 512-byte stretches swapped", [](std::string& b) { swapBytes(b, 4096 + 512, 8192 + 1024, 512); }},
      {"the first page's entries zeroed", [](std::string& b) { std::fill_n(b.begin() + 32, 4096 - 32, '\0'); }},
      {"two entries of the last page swapped", [](std::string& b) { swapBytes(b, b.size() - 64, b.size() - 640, 16); }},
  };
  const std::string intact = readFile(file("g0000.tix"));
  for (const auto& [what, damage] : damages) {
    SCOPED_TRACE(what);
    changeFile(file("g0000.tix"), [&intact, &damage = damage](std::string& b) {
      b = intact;
      damage(b);
    });
    fs::remove(dir / "run.q7rec");
    for (const fs::path& path : copies()) {
      SCOPED_TRACE(path.string());
      {
        auto opened = Recording::open(path);
        ASSERT_TRUE(opened.ok()) << opened.error().message;
        const auto range = opened.value()->timeRange(0);
        ASSERT_TRUE(range);
        EXPECT_EQ(*range, std::make_pair(std::int64_t{0}, (kRecords - 1) * kMs));
        EXPECT_EQ(opened.value()->recordCount(0), std::uint64_t{kRecords});
      }
      const Read read = readAll(path);
      EXPECT_EQ(read.count, std::uint64_t{kRecords});
      EXPECT_EQ(read.samples.size(), std::size_t{kRecords});
      const std::string said = saidOf(read, "g0000.tix: entries ");
      EXPECT_NE(said.find(") fail their block sums, left out: the records there are read by their own times"),
                std::string::npos)
          << said;
      for (const std::string& warning : read.warnings)
        EXPECT_EQ(warning.find("records left out"), std::string::npos) << warning;
    }
  }
}

// Queries on several threads at once meet a damaged page of the index:
// each reads every record, and the page is told once.
TEST_F(RecordingSums, QueriesOnSeveralThreadsTellADamagedIndexPageOnce) {
  changeFile(file("g0000.tix"), [](std::string& b) { std::fill_n(b.begin() + 2 * 4096, 4096, '\0'); });
  auto opened = Recording::open(folder());
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  Recording& recording = *opened.value();
  std::mutex mutex;
  std::vector<std::string> warnings;
  recording.setWarningHandler([&](const Recording::Warning& warning) {
    std::lock_guard lock(mutex);
    warnings.push_back(warning.text);
  });
  std::vector<std::size_t> read(4);
  std::vector<std::thread> queries;
  for (std::size_t q = 0; q < read.size(); ++q)
    queries.emplace_back([&recording, &read, q] {
      const auto samples = recording.samples(SignalRef(0, 0), INT64_MIN, INT64_MAX, 2 * kRecords);
      if (samples.ok()) read[q] = samples.value().size();
    });
  for (std::thread& query : queries) query.join();
  for (const std::size_t count : read) EXPECT_EQ(count, std::size_t{kRecords});
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("g0000.tix: entries 510 to 765 (bytes 8192 to 12287, "), std::string::npos) << warnings[0];
}

// A time index cut inside a page: the whole pages before the cut are
// checked by their sums, the rest of it and the records after it by their
// times. Nothing is left out, nothing is said.
TEST_F(RecordingSums, ACutTimeIndexHidesNoRecord) {
  changeFile(file("g0000.tix"), [](std::string& b) { b.resize(2 * 4096 + 1808); });
  const Read read = readAll(folder());
  EXPECT_EQ(read.count, std::uint64_t{kRecords});
  EXPECT_EQ(read.samples.size(), std::size_t{kRecords});
  EXPECT_TRUE(read.warnings.empty()) << read.warnings.front();
}

// Record bytes that cannot be told from records by their look: a value
// flipped, a block zeroed, two blocks swapped. The records in the blocks
// that fail are left out, told with the file, bytes and times; all others
// are read.
TEST_F(RecordingSums, RecordsInABlockThatFailsAreNeverShown) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    std::vector<std::uint64_t> blocks; // the blocks of the record file that fail
  };
  const std::vector<Case> cases = {
      {"a value's bit flipped", [](std::string& b) { b[32 + 3119 * kEntry + 9] ^= 0x10; }, {(32 + 3119 * kEntry) / 4096}},
      {"a block zeroed", [](std::string& b) { std::fill_n(b.begin() + 5 * 4096, 4096, '\0'); }, {5}},
      {"two blocks swapped", [](std::string& b) { swapBytes(b, 7 * 4096, 20 * 4096, 4096); }, {7, 20}},
  };
  const std::string intact = readFile(file("g0000.rec"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    changeFile(file("g0000.rec"), [&](std::string& b) {
      b = intact;
      c.damage(b);
    });
    fs::remove(dir / "run.q7rec");
    std::uint64_t lost = 0;
    for (const std::uint64_t block : c.blocks) {
      const auto [first, end] = recordsIn(block * 4096, (block + 1) * 4096);
      lost += end - first;
    }
    for (const fs::path& path : copies()) {
      SCOPED_TRACE(path.string());
      const Read read = readAll(path);
      EXPECT_EQ(read.samples.size(), kRecords - lost);
      EXPECT_EQ(read.count, kRecords - lost);
      for (const std::uint64_t block : c.blocks) {
        const auto [first, end] = recordsIn(block * 4096, (block + 1) * 4096);
        char times[96];
        std::snprintf(times, sizeof times, ", between %.3f s and %.3f s)", static_cast<double>(first - 1) * 1e-3,
                      static_cast<double>(end) * 1e-3);
        const std::string said = saidOf(read, " left out at records " + std::to_string(first) + " to ");
        EXPECT_NE(said.find("g0000.rec: " + std::to_string(end - first) + " records left out at records " +
                            std::to_string(first) + " to " + std::to_string(end - 1) + " (bytes "),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find(times), std::string::npos) << said;
        EXPECT_NE(said.find("their bytes fail their block sums"), std::string::npos) << said;
      }
      bool told = false;
      for (const FileDamage& damage : read.damage) told = told || damage.records;
      EXPECT_TRUE(told) << "records are missing: the answer says so";
    }
  }
}

// A record file of another recording of the same layout (put in alone, or
// with its sums): named as such, none of its records is shown.
TEST_F(RecordingSums, ARecordFileOfAnotherRecordingIsNamedAndNotRead) {
  writeRecording(dir / "other.rec", kRecords + 5000, 7 * kMs);
  for (const bool withSums : {false, true}) {
    SCOPED_TRACE(withSums ? "with its sums" : "alone");
    fs::copy_file(dir / "other.rec/g0000.rec", file("g0000.rec"), fs::copy_options::overwrite_existing);
    if (withSums) fs::copy_file(dir / "other.rec/g0000.sum", file("g0000.sum"), fs::copy_options::overwrite_existing);
    fs::remove(dir / "run.q7rec");
    for (const fs::path& path : copies()) {
      SCOPED_TRACE(path.string());
      auto opened = Recording::open(path);
      ASSERT_TRUE(opened.ok()) << opened.error().message;
      EXPECT_EQ(opened.value()->recordCount(0), 0u);
      const auto damage = opened.value()->damagedFiles(0);
      ASSERT_FALSE(damage.empty());
      EXPECT_NE(damage[0].message.find("g0000.rec is a record file of another recording"), std::string::npos)
          << damage[0].message;
      EXPECT_TRUE(damage[0].records);
    }
  }
}

// Sums written for another recording beside this one's files are not used:
// the records are read as a recording without sums, and the file is named.
TEST_F(RecordingSums, SumsOfAnotherRecordingAreNotUsed) {
  writeRecording(dir / "other.rec", kRecords, 7 * kMs);
  fs::copy_file(dir / "other.rec/g0000.sum", file("g0000.sum"), fs::copy_options::overwrite_existing);
  const Read read = readAll(folder());
  EXPECT_EQ(read.count, std::uint64_t{kRecords});
  EXPECT_EQ(read.samples.size(), std::size_t{kRecords});
  bool named = false;
  for (const FileDamage& damage : read.damage)
    named = named || damage.message.find("g0000.sum was written for another recording") != std::string::npos;
  EXPECT_TRUE(named);
}

// What a killed writer leaves: blocks of the files whose sums never reached
// the disk (of the records and pyramid, of the time index, of both). They
// are read as before sums, by their times.
TEST_F(RecordingSums, ATailWithoutSumsIsReadByItsTimes) {
  const std::vector<std::vector<std::string>> cuts = {{"g0000.sum"}, {"g0000.tsum"}, {"g0000.sum", "g0000.tsum"}};
  const std::string recordSums = readFile(file("g0000.sum"));
  const std::string indexSums = readFile(file("g0000.tsum"));
  for (const auto& cut : cuts) {
    SCOPED_TRACE(cut.size() == 2 ? "both" : cut.front());
    changeFile(file("g0000.sum"), [&](std::string& b) { b = recordSums; });
    changeFile(file("g0000.tsum"), [&](std::string& b) { b = indexSums; });
    for (const std::string& name : cut)
      changeFile(file(name), [&](std::string& b) {
        const std::size_t entries = (b.size() - kFileHeaderSize) / kSumEntrySize;
        b.resize(kFileHeaderSize + entries / 2 * kSumEntrySize + kSumEntrySize / 2);
      });
    const Read read = readAll(folder());
    EXPECT_EQ(read.count, std::uint64_t{kRecords});
    EXPECT_EQ(read.samples.size(), std::size_t{kRecords});
    EXPECT_TRUE(read.warnings.empty());
    EXPECT_TRUE(read.damage.empty());
  }
}

// Entries of the sum file damaged in its middle (each has a sum of its
// own): the blocks they summed are read by their times, the lookups of the
// others find theirs past them.
TEST_F(RecordingSums, DamagedSumEntriesLeaveTheirBlocksToTheTimes) {
  changeFile(file("g0000.sum"), [](std::string& b) {
    const std::size_t entries = (b.size() - kFileHeaderSize) / kSumEntrySize;
    ASSERT_GE(entries, 40u);
    std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(kFileHeaderSize + entries / 3 * kSumEntrySize),
                entries / 3 * kSumEntrySize, '\0');
  });
  const Read read = readAll(folder());
  EXPECT_EQ(read.count, std::uint64_t{kRecords});
  EXPECT_EQ(read.samples.size(), std::size_t{kRecords});
  for (const std::string& warning : read.warnings) EXPECT_EQ(warning.find("left out"), std::string::npos) << warning;
}

} // namespace
} // namespace q7::storage::sums
