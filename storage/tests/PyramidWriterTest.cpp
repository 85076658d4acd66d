/*
 * Tests the writer that condenses records into pyramid levels, where sixteen entries of one level
 * become one entry of the next with a lower and an upper bound per signal, and tests the
 * double-to-float rounding behind those bounds. The fixture feeds records to a writer in a
 * temporary directory and closes it, then readLevel parses the files back into pairs to compare. A
 * level that never fills a block shows up as a file that does not exist.
 */
#include "storage/PyramidWriter.h"

#include "storage/FloatBounds.h"
#include "storage/GroupFileFormat.h"
#include "storage/RecordingPaths.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace q7::storage {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kFloatMax = std::numeric_limits<float>::max();
constexpr float kFloatInf = std::numeric_limits<float>::infinity();

struct Level {
  std::uint32_t level = 0;
  std::uint32_t signals = 0;
  // The pair is the signal's lower bound, then its upper bound.
  std::vector<std::vector<std::pair<float, float>>> entries; // [entry][signal]
};

// Checks the header as it reads. Only a file shorter than the header returns early, since the
// loads after that would run past its end. An entry takes 8 bytes per signal: with two signals it
// is 16 bytes long, and signal 1 has its lower bound at byte 8 and its upper bound at byte 12.
Level readLevel(const std::filesystem::path& path) {
  const std::string text = q7::test::readFile(path);
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  Level out;
  EXPECT_GE(text.size(), kFileHeaderSize);
  if (text.size() < kFileHeaderSize) return out;
  EXPECT_EQ(std::memcmp(data, kPyramidMagic, 8), 0);
  EXPECT_EQ(loadLe32(data + 8), 2u);
  out.level = loadLe32(data + 12);
  out.signals = loadLe32(data + 20);
  EXPECT_EQ(loadLe32(data + 16), out.signals * 8);
  EXPECT_EQ((text.size() - kFileHeaderSize) % (out.signals * 8), 0u);
  for (std::size_t at = kFileHeaderSize; at + out.signals * 8 <= text.size(); at += out.signals * 8) {
    std::vector<std::pair<float, float>> entry;
    for (std::uint32_t k = 0; k < out.signals; ++k)
      entry.emplace_back(loadLeFloat(data + at + 8 * k), loadLeFloat(data + at + 8 * k + 4));
    out.entries.push_back(entry);
  }
  return out;
}

class PyramidWriterTest : public ::testing::Test {
protected:
  void addRecord(std::initializer_list<double> values) {
    std::vector<double> v(values);
    // The same vector goes in twice, so a record is its own minimum and maximum. The group number
    // 3 must match the one in level(), or the tests would look at other files.
    pyramid.add(dir.path(), 3, v, v, failureLogged);
  }
  void finish() {
    pyramid.close();
  }
  std::filesystem::path level(std::uint32_t l) const { return pyramidFilePath(dir.path(), 3, l); }

  // Declared before the writer and so destroyed after it.
  q7::test::TempDir dir;
  PyramidWriter pyramid;
  bool failureLogged = false;
};

TEST_F(PyramidWriterTest, SixteenRecordsMakeOneLevelOneEntry) {
  for (int i = 1; i <= 15; ++i) addRecord({double(i)});
  // The file appears only once a block is full: fifteen records leave nothing on disk.
  EXPECT_FALSE(std::filesystem::exists(level(1)));
  addRecord({16});
  finish();
  const Level l1 = readLevel(level(1));
  EXPECT_EQ(l1.level, 1u);
  ASSERT_EQ(l1.entries.size(), 1u);
  EXPECT_EQ(l1.entries[0][0], std::make_pair(1.0f, 16.0f));
  EXPECT_FALSE(std::filesystem::exists(level(2)));
}

TEST_F(PyramidWriterTest, LevelsAboveOneCombineBlocksOfSixteen) {
  for (int i = 1; i <= 300; ++i) addRecord({double(i), -double(i)});
  finish();
  const Level l1 = readLevel(level(1));
  ASSERT_EQ(l1.entries.size(), 18u); // the last 12 records are in no entry
  for (std::size_t j = 0; j < l1.entries.size(); ++j) {
    EXPECT_EQ(l1.entries[j][0], std::make_pair(float(16 * j + 1), float(16 * j + 16)));
    // The negated signal would expose swapped bounds: block 0 runs from -1 down to -16, so its
    // lower bound comes from the last record.
    EXPECT_EQ(l1.entries[j][1], std::make_pair(-float(16 * j + 16), -float(16 * j + 1)));
  }
  // The first 16 of the 18 entries, 256 records, make this one; the other two fill no block.
  const Level l2 = readLevel(level(2));
  EXPECT_EQ(l2.level, 2u);
  ASSERT_EQ(l2.entries.size(), 1u);
  EXPECT_EQ(l2.entries[0][0], std::make_pair(1.0f, 256.0f));
  EXPECT_EQ(l2.entries[0][1], std::make_pair(-256.0f, -1.0f));
  EXPECT_FALSE(std::filesystem::exists(level(3)));
}

TEST_F(PyramidWriterTest, NanIsLeftOutAndAllNanBlocksStoreQuietNan) {
  // Block 0: signal 0 NaN throughout, signal 1 NaN in some records.
  for (int i = 0; i < 16; ++i) addRecord({kNaN, i % 3 == 0 ? kNaN : double(i)});
  // Blocks 1..15: finite.
  for (int i = 16; i < 256; ++i) addRecord({double(i), double(i)});
  finish();
  const Level l1 = readLevel(level(1));
  ASSERT_EQ(l1.entries.size(), 16u);
  const std::string raw = q7::test::readFile(level(1));
  // Compared as raw bits because NaN never equals itself. Bytes 32 and 36 are the two bounds of
  // signal 0 in the first entry, right after the header.
  EXPECT_EQ(loadLe32(reinterpret_cast<const std::uint8_t*>(raw.data()) + 32), 0x7FC00000u);
  EXPECT_EQ(loadLe32(reinterpret_cast<const std::uint8_t*>(raw.data()) + 36), 0x7FC00000u);
  // Records 0, 3, 6, 9, 12 and 15 are NaN here, which leaves 1 to 14.
  EXPECT_EQ(l1.entries[0][1], std::make_pair(1.0f, 14.0f));
  const Level l2 = readLevel(level(2));
  ASSERT_EQ(l2.entries.size(), 1u);
  // The NaN entry of block 0 adds nothing, so the lower bound is the first value of block 1.
  EXPECT_EQ(l2.entries[0][0], std::make_pair(16.0f, 255.0f));
  EXPECT_EQ(l2.entries[0][1], std::make_pair(1.0f, 255.0f));
}

TEST_F(PyramidWriterTest, ExtremesAreRoundedOutward) {
  for (int i = 0; i < 16; ++i) addRecord({0.1, 0.5, 1e300, -1e300, -std::numeric_limits<double>::infinity()});
  finish();
  const Level l1 = readLevel(level(1));
  ASSERT_EQ(l1.entries.size(), 1u);
  const auto& e = l1.entries[0];
  EXPECT_LT(double(e[0].first), 0.1);
  EXPECT_GT(double(e[0].second), 0.1);
  // No float lies between the two bounds, so the rounding is as tight as it can be.
  EXPECT_EQ(std::nextafter(e[0].first, kFloatInf), e[0].second);
  EXPECT_EQ(e[1], std::make_pair(0.5f, 0.5f));
  // 1e300 is finite but above the largest float, so only infinity can bound it from above.
  EXPECT_EQ(e[2], std::make_pair(kFloatMax, kFloatInf));
  EXPECT_EQ(e[3], std::make_pair(-kFloatInf, -kFloatMax));
  EXPECT_EQ(e[4], std::make_pair(-kFloatInf, -kFloatInf));
}

TEST(FloatBounds, RoundsTowardTheOutside) {
  struct Case {
    double value;
    float below;
    float above;
  };
  const float third = 1.0f / 3.0f; // nearest float32, just above 1/3
  // Exact floats round to themselves both ways. Negative values mirror positive ones, with the
  // bounds swapping roles, and 1e-50, below the smallest denormal, lies between zero and that
  // denormal.
  const Case cases[] = {
      {0.5, 0.5f, 0.5f},
      {-0.5, -0.5f, -0.5f},
      {1.0 / 3.0, std::nextafter(third, 0.0f), third},
      {-1.0 / 3.0, -third, -std::nextafter(third, 0.0f)},
      {double(kFloatMax), kFloatMax, kFloatMax},
      {1e39, kFloatMax, kFloatInf},
      {-1e39, -kFloatInf, -kFloatMax},
      {std::numeric_limits<double>::infinity(), kFloatInf, kFloatInf},
      {1e-50, 0.0f, std::numeric_limits<float>::denorm_min()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(floatAtOrBelow(c.value), c.below) << c.value;
    EXPECT_EQ(floatAtOrAbove(c.value), c.above) << c.value;
  }
}

TEST_F(PyramidWriterTest, FailedLevelFileIsLoggedOnceAndHigherLevelsStillWork) {
  q7::test::LogCapture log;
  std::filesystem::create_directory(level(1)); // cannot be opened for writing
  // Both writers get this one flag and both fail at level 1, yet only one message may be logged.
  bool sharedFlag = false;
  PyramidWriter other;
  std::filesystem::create_directory(pyramidFilePath(dir.path(), 4, 1));
  for (int i = 1; i <= 256; ++i) {
    std::vector<double> v{double(i)};
    pyramid.add(dir.path(), 3, v, v, sharedFlag);
    other.add(dir.path(), 4, v, v, sharedFlag);
  }
  pyramid.close();
  other.close();
  EXPECT_EQ(log.count("recording: cannot create "), 1u);
  EXPECT_EQ(log.count("(further levels may be missing; the data is complete)"), 1u);
  EXPECT_TRUE(std::filesystem::is_directory(level(1)));
  // Level 2 comes out right although level 1 was never written, so it cannot depend on reading
  // that file back.
  const Level l2 = readLevel(level(2));
  ASSERT_EQ(l2.entries.size(), 1u);
  EXPECT_EQ(l2.entries[0][0], std::make_pair(1.0f, 256.0f));
}

} // namespace
} // namespace q7::storage
