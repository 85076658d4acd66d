#include "storage/Recording.h"

#include "storage/GroupFileFormat.h"
#include "storage/MetaJson.h"
#include "storage/RecordingPacker.h"
#include "storage/RecordingPaths.h"
#include "storage/RecordingWriter.h"
#include "storage/TarFormat.h"
#include "storage/tests/RecordingFixtures.h"
#include "tests/support/FileCallFaults.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>

namespace q7::storage {
namespace {

using q7::test::readFile;
using q7::test::TempDir;
using q7::test::writeFile;

void append(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out << bytes;
}

// One record of floatRecording(): its time stamp and value.
std::string floatEntry(std::int64_t timeNs, float value) {
  std::uint8_t entry[12];
  storeLe64(entry, static_cast<std::uint64_t>(timeNs));
  std::memcpy(entry + 8, &value, 4);
  return std::string(reinterpret_cast<const char*>(entry), sizeof entry);
}

std::string errorOf(const std::filesystem::path& path) {
  auto opened = Recording::open(path);
  EXPECT_FALSE(opened.ok()) << path;
  return opened.ok() ? std::string() : opened.error().message;
}

TEST(Recording, OpensDirectoryAndPackedFileAlike) {
  TempDir dir;
  test::writeFloats(dir / "run1.rec", 40);
  auto directory = Recording::open(dir / "run1.rec");
  ASSERT_TRUE(directory.ok()) << directory.error().message;
  EXPECT_FALSE(directory.value()->isPacked());
  EXPECT_EQ(directory.value()->path, dir / "run1.rec");
  EXPECT_EQ(directory.value()->info.source, "test");
  EXPECT_EQ(directory.value()->recordCount(0), 40u);
  EXPECT_EQ(directory.value()->recordCount(1), 0u);

  ASSERT_TRUE(packRecording(dir / "run1.rec", dir / "run1.q7rec", {}, false).ok());
  auto packed = Recording::open(dir / "run1.q7rec");
  ASSERT_TRUE(packed.ok()) << packed.error().message;
  EXPECT_TRUE(packed.value()->isPacked());
  EXPECT_EQ(packed.value()->recordCount(0), 40u);
  EXPECT_EQ(packed.value()->timeRange(0), std::make_pair(std::int64_t{0}, std::int64_t{390}));
  EXPECT_TRUE(packed.value()->hasFile(dir / "elsewhere/g0000_L1.pyr"));
  EXPECT_FALSE(packed.value()->hasFile(dir / "run1.rec/g0000_L2.pyr"));
  EXPECT_EQ(packed.value()->mapPyramid(0, 1).count, 2u);
  EXPECT_EQ(packed.value()->mapPyramid(0, 2).count, 0u);
}

TEST(Recording, OpenErrors) {
  TempDir dir;
  EXPECT_EQ(errorOf(dir / "missing"), "no recording in " + (dir / "missing").string() + ": cannot open " +
                                          (dir / "missing/meta.json").string() + ": No such file or directory");

  writeFile(dir / "small.q7rec", std::string(1023, '\0'));
  EXPECT_EQ(errorOf(dir / "small.q7rec"), (dir / "small.q7rec").string() + " is not a packed recording");
  writeFile(dir / "empty.q7rec", "");
  EXPECT_EQ(errorOf(dir / "empty.q7rec"), (dir / "empty.q7rec").string() + " is not a packed recording");
  writeFile(dir / "text.q7rec", std::string(1024, 'x'));
  EXPECT_EQ(errorOf(dir / "text.q7rec"), (dir / "text.q7rec").string() + " is not a packed recording (no tar archive)");
  writeFile(dir / "zero.q7rec", std::string(1024, '\0'));
  EXPECT_EQ(errorOf(dir / "zero.q7rec"), (dir / "zero.q7rec").string() + ": no meta.json in the packed recording");

  test::writeFloats(dir / "run", 20);
  ASSERT_TRUE(packRecording(dir / "run", dir / "run.q7rec", {}, false).ok());
  std::string archive = readFile(dir / "run.q7rec");
  auto members = readTarMembers(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size(), "");
  ASSERT_TRUE(members.ok());
  const std::uint64_t recordData = members.value().entries.at("g0000.rec").offset;
  // Cut inside the record file's contents: the records it holds are read.
  writeFile(dir / "cut.q7rec", archive.substr(0, recordData + 100));
  {
    auto cut = Recording::open(dir / "cut.q7rec");
    ASSERT_TRUE(cut.ok()) << cut.error().message;
    EXPECT_EQ(cut.value()->recordCount(0), (100u - kFileHeaderSize) / 12u);
    ASSERT_EQ(cut.value()->openDamage().size(), 1u);
    EXPECT_EQ(cut.value()->openDamage()[0], (dir / "cut.q7rec").string() +
                                                ": the packed recording is incomplete: member g0000.rec at offset " +
                                                std::to_string(recordData) + " holds 100 of its 272 bytes");
  }
  writeFile(dir / "nometa.q7rec", archive.substr(0, 1024));
  EXPECT_EQ(errorOf(dir / "nometa.q7rec"),
            (dir / "nometa.q7rec").string() +
                ": the packed recording is incomplete: member meta.json at offset 512 holds 512 of its " +
                std::to_string(readFile(dir / "run/meta.json").size()) + " bytes; without meta.json nothing is read");

  // Record files that do not belong to the description leave their group
  // without records, and say why.
  const std::filesystem::path record = dir / "run/g0000.rec";
  const std::string good = readFile(record);
  const auto groupDamage = [](const std::filesystem::path& path) {
    auto opened = Recording::open(path);
    EXPECT_TRUE(opened.ok()) << path;
    if (!opened.ok()) return std::string();
    EXPECT_EQ(opened.value()->recordCount(0), 0u);
    EXPECT_FALSE(opened.value()->timeRange(0));
    const auto damage = opened.value()->damagedFiles(0);
    EXPECT_EQ(damage.size(), 1u);
    return damage.empty() || !damage[0].records ? std::string() : damage[0].message;
  };
  std::filesystem::remove(record);
  EXPECT_EQ(groupDamage(dir / "run"), "missing record file " + record.string() + ": its group has no records");
  // A packed recording without it says the same.
  const std::string meta = readFile(dir / "run/meta.json");
  std::string onlyMeta(kTarBlock, '\0');
  writeTarHeader(std::span<std::uint8_t, kTarBlock>(reinterpret_cast<std::uint8_t*>(onlyMeta.data()), kTarBlock), "",
                 "meta.json", 9, meta.size(), '0', 0);
  onlyMeta += meta;
  onlyMeta.resize((onlyMeta.size() + kTarBlock - 1) / kTarBlock * kTarBlock + 2 * kTarBlock, '\0');
  writeFile(dir / "nofile.q7rec", onlyMeta);
  EXPECT_EQ(groupDamage(dir / "nofile.q7rec"),
            "missing record file " + (dir / "nofile.q7rec/g0000.rec").string() + ": its group has no records");
  writeFile(record, good.substr(0, 31));
  EXPECT_EQ(groupDamage(dir / "run"), "invalid header in " + record.string() + ": its group has no records");
  std::string other = good;
  other[12] = 5;
  writeFile(record, other);
  EXPECT_EQ(groupDamage(dir / "run"), record.string() + " holds records of 5 bytes, not the 4 of group 0 \"g\" in "
                                                         "meta.json: its group has no records");
  // The header names the group it was written for.
  other = good;
  other[20] = 1;
  writeFile(record, other);
  EXPECT_EQ(groupDamage(dir / "run"), record.string() + " holds the records of group 1, not of group 0 \"g\" in "
                                                         "meta.json: its group has no records");
  other = good;
  other[30] ^= 0x40;
  writeFile(record, other);
  EXPECT_EQ(groupDamage(dir / "run"), record.string() + " was written for another group than group 0 \"g\" in "
                                                         "meta.json: its group has no records");
  writeFile(record, good);
  {
    q7::test::FileCallFaults faults;
    faults.failEvery("open", "g0000.rec", EACCES);
    EXPECT_EQ(groupDamage(dir / "run"),
              "cannot open " + record.string() + ": Permission denied: its group has no records");
  }
  other = good;
  other[8] = 7; // another version is accepted (without the sums, which it fails)
  writeFile(record, other);
  std::filesystem::remove(dir / "run/g0000.tix");
  std::filesystem::remove(dir / "run/g0000.sum");
  auto opened = Recording::open(dir / "run");
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_EQ(opened.value()->recordCount(0), 20u);

  // A signal beyond its record would be read outside the entries: its
  // group is left out. (A header of an older writer names no group.)
  other = good;
  std::fill(other.begin() + 20, other.begin() + 32, '\0');
  writeFile(record, other);
  RecordingInfo info = test::floatRecording();
  info.groups[0].signals[0].recordOffset = 1;
  std::filesystem::remove(dir / "run/meta.json");
  ASSERT_TRUE(writeMeta(dir / "run", info).ok());
  EXPECT_EQ(groupDamage(dir / "run"), "group 0 \"g\" of meta.json places value outside its record of 4 bytes, so " +
                                          record.string() + " is not read: its group has no records");

  // A conversion that does not compile.
  info = test::floatRecording();
  info.groups[0].signals[0].conversion.type = a2l::ConversionType::FORM;
  info.groups[0].signals[0].conversion.formula = "sin(";
  std::filesystem::remove(dir / "run/meta.json");
  ASSERT_TRUE(writeMeta(dir / "run", info).ok());
  EXPECT_EQ(errorOf(dir / "run").rfind("value: ", 0), 0u);

  std::filesystem::create_directory(dir / "nogroups");
  ASSERT_TRUE(writeMeta(dir / "nogroups", RecordingInfo{}).ok());
  EXPECT_TRUE(Recording::open(dir / "nogroups").ok());
}

// Names that are not UTF-8 (a description file of another code page, a
// character cut short) reach meta.json with U+FFFD: the record file written
// for them is still their group's, and packed as well.
TEST(Recording, NamesThatAreNotUtf8KeepTheirRecords) {
  TempDir dir;
  RecordingInfo info = test::floatRecording();
  info.groups[0].name = "caf\xe9";
  info.groups[0].ecu = "ECU \xe2\x82";
  info.groups[0].signals[0].name = "v\xf0\x9f\x98 x";
  test::writeFloats(dir / "run", 100, info);
  ASSERT_TRUE(packRecording(dir / "run", dir / "run.q7rec", {}, false).ok());
  for (const auto& path : {dir / "run", dir / "run.q7rec"}) {
    SCOPED_TRACE(path);
    auto opened = Recording::open(path);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    EXPECT_EQ(opened.value()->info.groups[0].name, "caf\xef\xbf\xbd");
    EXPECT_EQ(opened.value()->recordCount(0), 100u);
    EXPECT_TRUE(opened.value()->damagedFiles(0).empty()) << opened.value()->damagedFiles(0).front().message;
  }
}

TEST(Recording, GrowingFilesAreRemappedAndOldViewsKeepTheirSize) {
  TempDir dir;
  test::writeFloats(dir.path(), 32);
  auto opened = Recording::open(dir.path());
  ASSERT_TRUE(opened.ok());
  Recording& recording = *opened.value();

  const std::filesystem::path record = dir / "g0000.rec";
  const std::string third = floatEntry(340, 34.0f);
  append(record, floatEntry(320, 32.0f) + floatEntry(330, 33.0f) + third.substr(0, 6)); // two entries and half of one
  EXPECT_EQ(recording.recordCount(0), 34u);
  append(record, third.substr(6));
  EXPECT_EQ(recording.recordCount(0), 35u);

  const GroupView before = recording.mapPyramid(0, 1);
  EXPECT_EQ(before.count, 2u);
  append(dir / "g0000_L1.pyr", std::string(8, '\0'));
  EXPECT_EQ(recording.mapPyramid(0, 1).count, 3u);
  EXPECT_EQ(before.count, 2u);
  EXPECT_EQ(loadLeFloat(before.entry(1)), 16.0f);

  // A level that does not exist yet is found once it does.
  EXPECT_EQ(recording.mapPyramid(0, 2).count, 0u);
  EXPECT_FALSE(recording.mapPyramid(0, 2).mapping);
  const FileHeader header = pyramidFileHeader(2, 1);
  writeFile(dir / "g0000_L2.pyr", std::string(header.begin(), header.end()) + std::string(8, '\0'));
  EXPECT_EQ(recording.mapPyramid(0, 2).count, 1u);
}

TEST(Recording, LevelAndIndexFilesWithForeignHeadersAreIgnored) {
  TempDir dir;
  test::writeFloats(dir.path(), 64);
  const FileHeader wrong = pyramidFileHeader(1, 2); // two signals, the group has one
  writeFile(dir / "g0000_L1.pyr", std::string(wrong.begin(), wrong.end()) + std::string(64, '\x7f'));
  std::string index = readFile(dir / "g0000.tix");
  index[16] = 8;
  writeFile(dir / "g0000.tix", index);
  auto opened = Recording::open(dir.path());
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened.value()->mapPyramid(0, 1).count, 0u);
  auto buckets = opened.value()->envelope(SignalRef(0, 0), 0, 640, 1);
  ASSERT_TRUE(buckets.ok());
  EXPECT_EQ(buckets.value()[0].count, 64u);
  EXPECT_EQ(buckets.value()[0].min, 0.0);
  EXPECT_EQ(buckets.value()[0].max, 63.0);
}

// Replaces the file as a writer of whole files does, so that a mapping of
// the old one stays valid.
void replaceFile(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::remove(file);
  writeFile(file, bytes);
}

TEST(Recording, DamagedFilesAreNamedAfterEveryQueryThatMeetsThem) {
  TempDir dir;
  test::writeFloats(dir.path(), 64);
  const std::string wrongMagic = "Q7XXX";
  std::string level = readFile(dir / "g0000_L1.pyr");
  level.replace(0, wrongMagic.size(), wrongMagic);
  replaceFile(dir / "g0000_L1.pyr", level);
  ASSERT_TRUE(std::filesystem::remove(dir / "g0000.tix"));
  std::filesystem::create_directory(dir / "g0000.tix");
  auto opened = Recording::open(dir.path());
  ASSERT_TRUE(opened.ok());
  Recording& recording = *opened.value();
  const auto damage = [&](std::uint16_t group) {
    std::vector<std::string> texts;
    for (const FileDamage& file : recording.damagedFiles(group))
      texts.push_back((file.records ? "records " : "") + file.message);
    return texts;
  };
  // Only what a query read: the record file is whole, and the time index,
  // which tells how far the records go, is no file.
  EXPECT_EQ(recording.recordCount(0), 64u);
  EXPECT_EQ(damage(0), std::vector<std::string>{(dir / "g0000.tix").string() + ": not a file"});

  const std::vector<std::string> sideFiles = {(dir / "g0000.tix").string() + ": not a file",
                                              "invalid header in " + (dir / "g0000_L1.pyr").string()};
  for (int query = 0; query < 2; ++query) {
    SCOPED_TRACE(query);
    auto buckets = recording.envelope(SignalRef(0, 0), 0, 640, 1);
    ASSERT_TRUE(buckets.ok());
    EXPECT_EQ(buckets.value()[0].max, 63.0);
    EXPECT_EQ(damage(0), sideFiles);
  }
  EXPECT_EQ(damage(1), std::vector<std::string>{});

  // A record file replaced under the reader: the older mapping still answers,
  // but the answer no longer comes from the file that is there.
  const std::filesystem::path record = dir / "g0000.rec";
  const std::string intact = readFile(record);
  replaceFile(record, wrongMagic + intact.substr(wrongMagic.size()) + floatEntry(640, 64.0f));
  EXPECT_EQ(recording.recordCount(0), 64u);
  std::vector<std::string> withRecords = {"records invalid header in " + record.string()};
  withRecords.insert(withRecords.end(), sideFiles.begin(), sideFiles.end());
  EXPECT_EQ(damage(0), withRecords);
  EXPECT_EQ(recording.recordCount(0), 64u);
  EXPECT_EQ(damage(0), withRecords);

  replaceFile(record, intact + floatEntry(640, 64.0f));
  EXPECT_EQ(recording.recordCount(0), 65u);
  EXPECT_EQ(damage(0), sideFiles);
}

// Zeros behind the records, as a crash or a sparse file leaves them: every
// query works on the records before them, and the reader says once how many
// it left out.
TEST(Recording, ADamagedTailLeavesEveryQueryOnTheRecordsBeforeIt) {
  TempDir dir;
  test::writeFloats(dir.path(), 100); // times 0, 10, ... 990, values 0 .. 99
  const std::filesystem::path record = dir / "g0000.rec";
  append(record, std::string(std::size_t{1} << 20, '\0'));
  const std::uint64_t zeros = (std::uint64_t{1} << 20) / 12;
  q7::test::LogCapture log;
  auto opened = Recording::open(dir.path());
  ASSERT_TRUE(opened.ok());
  Recording& recording = *opened.value();
  const SignalRef value(0, 0);
  EXPECT_EQ(recording.recordCount(0), 100u);
  ASSERT_TRUE(recording.timeRange(0));
  EXPECT_EQ(*recording.timeRange(0), std::make_pair(std::int64_t{0}, std::int64_t{990}));
  auto samples = recording.samples(value, 0, 1000, 3);
  ASSERT_TRUE(samples.ok());
  ASSERT_EQ(samples.value().size(), 3u);
  EXPECT_EQ(samples.value()[0].timestampNs, 0);
  EXPECT_EQ(recording.samples(value, INT64_MIN, INT64_MAX, 1000000).value().size(), 100u);
  ASSERT_TRUE(recording.sampleAt(value, INT64_MAX));
  EXPECT_EQ(recording.sampleAt(value, INT64_MAX)->value, 99.0);
  EXPECT_FALSE(recording.sampleAfter(value, 990));
  auto buckets = recording.envelope(value, 0, 1000, 4);
  ASSERT_TRUE(buckets.ok());
  for (const EnvelopeBucket& bucket : buckets.value()) EXPECT_EQ(bucket.count, 25u);
  EXPECT_EQ(buckets.value()[3].max, 99.0);
  EXPECT_EQ(log.count("recording: " + record.string() + ": " + std::to_string(zeros) + " of " +
                      std::to_string(zeros + 100) + " records left out, from record 100 on, where the time goes back"),
            1u);
  EXPECT_EQ(log.count("records left out"), 1u) << "said once";

  // An owner that shows the warnings itself gets them instead of the log.
  auto again = Recording::open(dir.path());
  ASSERT_TRUE(again.ok());
  std::vector<std::string> told;
  again.value()->setWarningHandler([&told](const Recording::Warning& warning) { told.push_back(warning.line()); });
  EXPECT_EQ(again.value()->recordCount(0), 100u);
  EXPECT_EQ(again.value()->recordCount(0), 100u);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find(record.string() + ": " + std::to_string(zeros) + " of "), std::string::npos) << told[0];
  EXPECT_EQ(log.count("records left out"), 1u);
}

// Old times in the midst of a file far larger than one read of the reader
// (written over, after the time index was made), in a directory and packed:
// the queries leave those records out, said once, and read the rest. (A
// recording without block sums: with them, the blocks would fail whole.)
TEST(Recording, OldTimesInTheMiddleOfALargeFileAreLeftOut) {
  TempDir dir;
  constexpr int kRecords = 100000; // 1.2 MB: several reads of the reader
  constexpr int kFirstOld = 70003;
  test::writeFloats(dir / "run.rec", kRecords); // time 10 * i, value i
  test::removeBlockSums(dir / "run.rec");
  const std::filesystem::path record = dir / "run.rec" / "g0000.rec";
  {
    std::fstream file(record, std::ios::binary | std::ios::in | std::ios::out);
    for (int i = kFirstOld; i < kFirstOld + 100; ++i) {
      file.seekp(static_cast<std::streamoff>(kFileHeaderSize + std::uint64_t{12} * static_cast<std::uint64_t>(i)));
      file << floatEntry(1, static_cast<float>(i));
    }
  }
  ASSERT_TRUE(packRecording(dir / "run.rec", dir / "run.q7rec", {}, false).ok());
  for (const std::filesystem::path& path : {dir / "run.rec", dir / "run.q7rec"}) {
    SCOPED_TRACE(path.string());
    q7::test::LogCapture log;
    auto opened = Recording::open(path);
    ASSERT_TRUE(opened.ok());
    Recording& recording = *opened.value();
    const SignalRef value(0, 0);
    EXPECT_EQ(*recording.timeRange(0), std::make_pair(std::int64_t{0}, std::int64_t{10} * (kRecords - 1)));
    ASSERT_TRUE(recording.sampleAt(value, 10 * 50000));
    EXPECT_EQ(recording.sampleAt(value, 10 * 50000)->value, 50000.0);
    // Before the old ones, and after them.
    EXPECT_EQ(recording.sampleAfter(value, 10 * (kFirstOld - 1))->value, kFirstOld + 100.0);
    EXPECT_EQ(recording.sampleBefore(value, 10 * (kFirstOld + 100))->value, kFirstOld - 1.0);
    // Whole blocks of 16 come from the index and the pyramid, the edges
    // from the records: every column holds its records and no old one.
    auto buckets = recording.envelope(value, 0, 10 * kRecords, 7);
    ASSERT_TRUE(buckets.ok());
    std::uint64_t counted = 0;
    for (const EnvelopeBucket& bucket : buckets.value()) counted += bucket.count;
    EXPECT_EQ(counted, std::uint64_t{kRecords - 100});
    EXPECT_EQ(buckets.value()[6].max, static_cast<double>(kRecords - 1));
    auto all = recording.samples(value, INT64_MIN, INT64_MAX, kRecords);
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all.value().size(), std::uint64_t{kRecords - 100});
    EXPECT_EQ(recording.recordCount(0), std::uint64_t{kRecords - 100});
    EXPECT_EQ(log.count("recording: " + (path / "g0000.rec").string() + ": 100 records left out at records " +
                        std::to_string(kFirstOld) + " to " + std::to_string(kFirstOld + 99) +
                        ": their time goes back"),
              1u);
  }
}

} // namespace
} // namespace q7::storage
