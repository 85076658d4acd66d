#include "storage/Recording.h"

#include "storage/GroupFileFormat.h"
#include "storage/RecordingPaths.h"
#include "storage/RecordingWriter.h"
#include "storage/tests/RecordingFixtures.h"
#include "tests/support/ReadCost.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include <unistd.h>

namespace q7::storage {
namespace {

using q7::test::TempDir;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

WriterOptions options() {
  WriterOptions result;
  result.queueBytes = 4 << 20;
  result.flushIntervalMs = 5;
  return result;
}

std::unique_ptr<Recording> openOrFail(const std::filesystem::path& dir) {
  auto opened = Recording::open(dir);
  EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error().message);
  return opened.ok() ? std::move(opened).value() : nullptr;
}

// Groups of two ECUs and one without; signal "a" appears in several.
RecordingInfo namedRecording() {
  RecordingInfo info;
  info.groups.push_back(test::makeGroup("e1", 4, {test::makeSignal("a", a2l::DataType::FLOAT32_IEEE, 0)}));
  info.groups.back().ecu = "Engine";
  info.groups.push_back(test::makeGroup("e2", 8, {test::makeSignal("b", a2l::DataType::FLOAT32_IEEE, 0),
                                                  test::makeSignal("a", a2l::DataType::FLOAT32_IEEE, 4)}));
  info.groups.back().ecu = "Brake";
  info.groups.push_back(test::makeGroup("plain", 4, {test::makeSignal("c:d", a2l::DataType::FLOAT32_IEEE, 0)}));
  return info;
}

TEST(RecordingQueries, FindSignalByNameAndEcu) {
  TempDir dir;
  ASSERT_TRUE(RecordingWriter::create(dir.path(), namedRecording(), options()).ok());
  auto recording = openOrFail(dir.path());
  ASSERT_TRUE(recording);
  struct Case {
    const char* text;
    std::optional<SignalRef> found;
  };
  const Case cases[] = {
      {"a", std::nullopt}, // in two groups: which one is not for the reader to guess
      {"Brake:a", SignalRef(1, 1)},   {"Engine:a", SignalRef(0, 0)},  {"Brake:b", SignalRef(1, 0)},
      {"Engine:b", std::nullopt},     {"Gear:a", std::nullopt},       {":d", std::nullopt},
      {"c:d", std::nullopt},          {"A", std::nullopt},            {"", std::nullopt},
      {"a@0", SignalRef(0, 0)},       {"a@1", SignalRef(1, 1)},       {"a@e2", SignalRef(1, 1)},
      {"Brake:a@1", SignalRef(1, 1)}, {"Brake:a@0", std::nullopt},    {"a@2", std::nullopt},
      {"a@9", std::nullopt},          {"a@", std::nullopt},           {"b@e2", SignalRef(1, 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(recording->findSignal(c.text), c.found) << c.text;
  auto ambiguous = recording->lookupSignal("a");
  ASSERT_FALSE(ambiguous);
  EXPECT_EQ(ambiguous.error().message, "signal a stands in groups 0 \"e1\" of Engine and 1 \"e2\" of Brake: "
                                       "name one as Engine:a or Brake:a");
  EXPECT_EQ(recording->lookupSignal("Gear:a").error().message, "signal Gear:a not found");
  EXPECT_EQ(recording->lookupSignal("Gear:a").error().code, ErrorCode::notFound);
  EXPECT_EQ(recording->uniqueName(SignalRef(1, 1)), "a");

  // Without ECU names the part before the colon is ignored, and the group
  // tells the signals of one name apart.
  TempDir plain;
  RecordingInfo info = namedRecording();
  for (GroupInfo& group : info.groups) group.ecu.clear();
  info.groups[1].name = "e1"; // both groups of "a" have one name
  ASSERT_TRUE(RecordingWriter::create(plain.path(), info, options()).ok());
  auto unnamed = openOrFail(plain.path());
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->findSignal("Brake:a"), std::nullopt);
  EXPECT_EQ(unnamed->lookupSignal("Brake:a").error().message,
            "signal Brake:a stands in groups 0 \"e1\" and 1 \"e1\": name one as a@0 or a@1");
  EXPECT_EQ(unnamed->findSignal("x:a@1"), SignalRef(1, 1));
  EXPECT_EQ(unnamed->findSignal("a@e1"), std::nullopt);
  EXPECT_EQ(unnamed->findSignal("x:b"), SignalRef(1, 0));
  EXPECT_EQ(unnamed->findSignal("c:d"), std::nullopt);
  EXPECT_EQ(unnamed->uniqueName(SignalRef(1, 1)), "a@1");
  EXPECT_EQ(unnamed->uniqueName(SignalRef(1, 0)), "b");
}

class QueriesOnRecords : public ::testing::Test {
protected:
  // Records at 100, 200, 200, 300, ... with values equal to their index.
  void SetUp() override {
    RecordingInfo info = test::floatRecording();
    info.groups[0].signals[0].conversion = test::linearConversion(2, 1, "V");
    info.groups[0].signals[0].conversion.format = "%6.2";
    info.groups.push_back(test::makeGroup("nan", 4, {test::makeSignal("n", a2l::DataType::FLOAT32_IEEE, 0)}));
    auto writer = RecordingWriter::create(dir.path(), info, options());
    ASSERT_TRUE(writer.ok());
    const std::int64_t times[] = {100, 200, 200, 300, 400, 500};
    for (int i = 0; i < 6; ++i) {
      ASSERT_TRUE(writer.value()->push(0, times[i], test::bytesOf(float(i))));
      ASSERT_TRUE(writer.value()->push(1, times[i], test::bytesOf(std::numeric_limits<float>::quiet_NaN())));
    }
    ASSERT_TRUE(writer.value()->close().ok());
    recording = openOrFail(dir.path());
    ASSERT_TRUE(recording);
  }

  TempDir dir;
  std::unique_ptr<Recording> recording;
  const SignalRef value{0, 0};
};

TEST_F(QueriesOnRecords, SamplesAroundATime) {
  EXPECT_FALSE(recording->sampleBefore(value, 100));
  EXPECT_EQ(recording->sampleBefore(value, 250)->raw, 2.0);
  EXPECT_EQ(recording->sampleAt(value, 200)->raw, 2.0); // the last of equal timestamps
  EXPECT_EQ(recording->sampleAt(value, 200)->value, 5.0);
  EXPECT_FALSE(recording->sampleAt(value, 99));
  EXPECT_EQ(recording->sampleAfter(value, 100)->raw, 1.0);
  EXPECT_FALSE(recording->sampleAfter(value, 500));
  EXPECT_EQ(recording->sampleAt(value, kMax)->timestampNs, 500);
  EXPECT_FALSE(recording->sampleBefore(value, kMin));
  EXPECT_FALSE(recording->sampleAt(SignalRef(0, 1), 300));
  EXPECT_FALSE(recording->sampleAt(SignalRef(2, 0), 300));
  EXPECT_EQ(recording->timeRange(0), std::make_pair(std::int64_t{100}, std::int64_t{500}));
  EXPECT_FALSE(recording->timeRange(2));
}

TEST_F(QueriesOnRecords, SamplesInAWindow) {
  auto window = recording->samples(value, 200, 400, 10);
  ASSERT_TRUE(window.ok());
  ASSERT_EQ(window.value().size(), 3u); // 400 is excluded
  EXPECT_EQ(window.value()[0].timestampNs, 200);
  EXPECT_EQ(window.value()[2].raw, 3.0);
  EXPECT_EQ(recording->samples(value, kMin, kMax, 2).value().size(), 2u);
  EXPECT_EQ(recording->samples(value, kMin, kMax, std::numeric_limits<std::size_t>::max()).value().size(), 6u);
  EXPECT_TRUE(recording->samples(value, 0, 1000, 0).value().empty());
  EXPECT_TRUE(recording->samples(value, 300, 300, 5).value().empty());
  auto unknown = recording->samples(SignalRef(0, 1), 0, 1000, 5);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().code, ErrorCode::notFound);
  EXPECT_EQ(unknown.error().message, "unknown signal");
}

TEST_F(QueriesOnRecords, EnvelopeOfFewRecords) {
  auto buckets = recording->envelope(value, 0, 800, 8);
  ASSERT_TRUE(buckets.ok());
  ASSERT_EQ(buckets.value().size(), 8u);
  const auto& b = buckets.value();
  EXPECT_EQ(b[0].count, 0u);
  EXPECT_EQ(b[0].firstNs, 0);
  EXPECT_EQ(b[0].min, 0.0);
  EXPECT_EQ(b[1].count, 1u);
  EXPECT_EQ(b[1].min, 1.0);
  EXPECT_EQ(b[2].count, 2u);
  EXPECT_EQ(b[2].firstNs, 200);
  EXPECT_EQ(b[2].min, 3.0);
  EXPECT_EQ(b[2].max, 5.0);
  EXPECT_EQ(b[5].lastNs, 500);
  EXPECT_EQ(b[6].count, 0u);

  // The whole int64 range as the window: no overflow, all records in one column.
  buckets = recording->envelope(value, kMin, kMax, 3);
  ASSERT_TRUE(buckets.ok());
  EXPECT_EQ(buckets.value()[0].count, 0u);
  EXPECT_EQ(buckets.value()[1].count, 6u);

  auto nan = recording->envelope(SignalRef(1, 0), 0, 800, 1);
  ASSERT_TRUE(nan.ok());
  EXPECT_EQ(nan.value()[0].count, 6u);
  EXPECT_TRUE(std::isnan(nan.value()[0].min));
  EXPECT_TRUE(std::isnan(nan.value()[0].max));

  for (auto [t1, columns] : {std::pair<std::int64_t, std::size_t>{100, 4}, {0, 4}, {800, 0}}) {
    auto empty = recording->envelope(value, 100, t1, columns);
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().code, ErrorCode::invalidArgument);
    EXPECT_EQ(empty.error().message, "empty query");
  }
  auto unknown = recording->envelope(SignalRef(3, 0), 0, 800, 4);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message, "unknown signal");
}

TEST_F(QueriesOnRecords, FormatValueAddsTheUnitExceptForVerbalTables) {
  Sample sample;
  sample.raw = 1.5;
  EXPECT_EQ(recording->formatValue(value, sample), "4.00 V");
  EXPECT_EQ(recording->formatValue(SignalRef(1, 0), sample), "1.5");

  TempDir verbalDir;
  RecordingInfo info = test::floatRecording();
  a2l::ConversionSpec& conversion = info.groups[0].signals[0].conversion;
  conversion.type = a2l::ConversionType::TAB_VERB;
  conversion.verbal = {{0, 1, "low"}, {2, 3, "high"}};
  conversion.defaultText = "none";
  conversion.unit = "state";
  ASSERT_TRUE(RecordingWriter::create(verbalDir.path(), info, options()).ok());
  auto verbal = openOrFail(verbalDir.path());
  ASSERT_TRUE(verbal);
  sample.raw = 2.5;
  EXPECT_EQ(verbal->formatValue(SignalRef(0, 0), sample), "high");
}

// A large recording: the envelope reads its middle from level 3 and gives the
// same columns when the pyramid is gone.
TEST(RecordingQueries, EnvelopeUsesThePyramidAndFallsBackToRecords) {
  TempDir dir;
  {
    auto writer = RecordingWriter::create(dir.path(), test::floatRecording(), options());
    ASSERT_TRUE(writer.ok());
    for (std::uint32_t i = 0; i < 1000000; ++i) {
      const float v = static_cast<float>(std::sin(i * 0.001) * 100.0 + 0.1);
      while (!writer.value()->push(0, std::int64_t{i} * 1000 + (i % 7) * 100, test::bytesOf(v)))
        std::this_thread::yield();
    }
    ASSERT_TRUE(writer.value()->close().ok());
  }
  const std::int64_t t0 = 0;
  const std::int64_t t1 = 1000000LL * 1000;
  std::vector<EnvelopeBucket> withPyramid;
  {
    auto recording = openOrFail(dir.path());
    ASSERT_TRUE(recording);
    auto buckets = recording->envelope(SignalRef(0, 0), t0, t1, 100);
    ASSERT_TRUE(buckets.ok());
    withPyramid = buckets.value();
    // Column edges come from the time index where they fall on a block's
    // edge: they must be the timestamps of the records there, at every level.
    auto all = recording->samples(SignalRef(0, 0), t0, t1, 2000000);
    ASSERT_TRUE(all.ok());
    ASSERT_EQ(all.value().size(), 1000000u);
    for (std::size_t columns : {7u, 100u, 761u, 5000u}) {
      auto edges = recording->envelope(SignalRef(0, 0), t0, t1, columns);
      ASSERT_TRUE(edges.ok());
      std::uint64_t at = 0;
      for (const EnvelopeBucket& b : edges.value()) {
        if (b.count == 0) continue;
        ASSERT_LE(at + b.count, all.value().size());
        EXPECT_EQ(b.firstNs, all.value()[at].timestampNs) << columns << " columns, record " << at;
        EXPECT_EQ(b.lastNs, all.value()[at + b.count - 1].timestampNs) << columns << " columns, record " << at;
        at += b.count;
      }
      EXPECT_EQ(at, 1000000u) << columns;
    }
  }
  std::uint64_t total = 0;
  for (const EnvelopeBucket& b : withPyramid) total += b.count;
  EXPECT_EQ(total, 1000000u);

  // Columns of 10000 records each hold whole level-3 entries. Widened to
  // the bounds of the level-4 entry above each, they still lie within their
  // level and are used where nothing else tells (a recording without block
  // sums); beyond it, they are not, and the records below are read instead.
  // With the block sums beside them, the widened entries fail their sums
  // and are never used.
  const std::string sums = q7::test::readFile(sumFilePath(dir.path(), 0));
  for (const bool summed : {false, true}) {
    if (summed) q7::test::writeFile(sumFilePath(dir.path(), 0), sums);
    else std::filesystem::remove(sumFilePath(dir.path(), 0));
    const std::filesystem::path level3 = pyramidFilePath(dir.path(), 0, 3);
    const std::string original = q7::test::readFile(level3);
    const std::string level4 = q7::test::readFile(pyramidFilePath(dir.path(), 0, 4));
    ASSERT_GT(original.size(), 32u);
    const auto bound = [](const std::string& file, std::size_t entry, std::size_t half) {
      return loadLeFloat(reinterpret_cast<const std::uint8_t*>(file.data()) + 32 + 8 * entry + 4 * half);
    };
    for (const float beyond : {0.0f, 500.0f}) {
      std::string data = original;
      for (std::size_t k = 0; 32 + 8 * (k + 1) <= data.size(); ++k) {
        // The newest entries have none above: they must be what the entries below hold.
        const bool above = 32 + 8 * (k / 16 + 1) <= level4.size();
        const float low = above ? bound(level4, k / 16, 0) - beyond : bound(original, k, 0) - beyond;
        const float high = above ? bound(level4, k / 16, 1) + beyond : bound(original, k, 1) + beyond;
        storeLe32(reinterpret_cast<std::uint8_t*>(data.data()) + 32 + 8 * k, std::bit_cast<std::uint32_t>(low));
        storeLe32(reinterpret_cast<std::uint8_t*>(data.data()) + 36 + 8 * k, std::bit_cast<std::uint32_t>(high));
      }
      std::filesystem::remove(level3);
      q7::test::writeFile(level3, data);
      auto recording = openOrFail(dir.path());
      auto marked = recording->envelope(SignalRef(0, 0), t0, t1, 100);
      ASSERT_TRUE(marked.ok());
      bool wider = false;
      for (std::size_t n = 0; n < 100; ++n) {
        const EnvelopeBucket& b = marked.value()[n];
        if (summed) {
          EXPECT_GE(b.min, withPyramid[n].min) << n;
          EXPECT_LE(b.max, withPyramid[n].max) << n;
        } else if (beyond == 0.0f) {
          EXPECT_LE(b.min, withPyramid[n].min) << n;
          EXPECT_GE(b.max, withPyramid[n].max) << n;
          if (b.min < withPyramid[n].min || b.max > withPyramid[n].max) wider = true;
        } else {
          EXPECT_EQ(b.min, withPyramid[n].min) << n;
          EXPECT_EQ(b.max, withPyramid[n].max) << n;
        }
      }
      const auto damage = recording->damagedFiles(0);
      if (summed) {
        ASSERT_EQ(damage.size(), 1u);
        EXPECT_EQ(damage[0].message.rfind(level3.string() + ": entries 0 to ", 0), 0u) << damage[0].message;
        EXPECT_NE(damage[0].message.find(") fail their block sums: records 0 to "), std::string::npos)
            << damage[0].message;
      } else if (beyond == 0.0f) {
        EXPECT_TRUE(wider) << "level 3 was used";
        EXPECT_TRUE(damage.empty());
      } else {
        ASSERT_EQ(damage.size(), 1u);
        EXPECT_EQ(damage[0].message.rfind(level3.string() + ": entries 0 to ", 0), 0u) << damage[0].message;
        EXPECT_NE(damage[0].message.find(" disagree with the levels around them: records 0 to "), std::string::npos)
            << damage[0].message;
      }
    }
    std::filesystem::remove(level3);
    q7::test::writeFile(level3, original);
  }

  for (std::uint32_t level = 1; level <= 4; ++level) std::filesystem::remove(pyramidFilePath(dir.path(), 0, level));
  auto recording = openOrFail(dir.path());
  ASSERT_TRUE(recording);
  auto fromRecords = recording->envelope(SignalRef(0, 0), t0, t1, 100);
  ASSERT_TRUE(fromRecords.ok());
  ASSERT_EQ(fromRecords.value().size(), 100u);
  for (std::size_t n = 0; n < 100; ++n) {
    const EnvelopeBucket& a = withPyramid[n];
    const EnvelopeBucket& b = fromRecords.value()[n];
    EXPECT_EQ(a.count, b.count) << n;
    EXPECT_EQ(a.firstNs, b.firstNs) << n;
    EXPECT_EQ(a.lastNs, b.lastNs) << n;
    // The pyramid's bounds are float32 rounded outward around the exact ones.
    EXPECT_LE(a.min, b.min) << n;
    EXPECT_GE(a.max, b.max) << n;
    EXPECT_LE(b.min - a.min, std::nextafter(std::abs(float(b.min)), INFINITY) - std::abs(float(b.min))) << n;
    EXPECT_LE(a.max - b.max, std::nextafter(std::abs(float(b.max)), INFINITY) - std::abs(float(b.max))) << n;
  }
}

// Values of 64-bit integers: a rising ramp of unsigned ones and a falling
// one of signed ones, one float32 step apart (so the pyramid tells the
// records of the ramp apart), and beyond either end values that differ
// only in their last digits, which no float32 or double tells apart. Some
// round in doubles to the float32 bound of an entry that holds a value
// beyond them; they lie where a walk meets them first.
struct WideValues {
  static constexpr std::uint64_t kRecords = 300000;
  static constexpr std::uint32_t kRecordSize = 64; // the rest is padding

  static std::uint64_t unsignedAt(std::uint64_t i) {
    switch (i) {
    case 12345: return 17000000000000000001ull;
    case 98765: return 17000000000000000003ull; // the highest
    case 250001: return 17000000000000000002ull;
    case 54321: return 9223372036854775811ull;
    case 123456: return 9223372036854775810ull;
    case 190000: return 9223372036854775809ull; // the lowest
    default: return (std::uint64_t{1} << 63) + (std::uint64_t{1} << 52) + (i << 40);
    }
  }
  static std::int64_t signedAt(std::uint64_t i) {
    switch (i) {
    case 40000: return -9223372036854775805ll;
    case 160000: return -9223372036854775807ll; // the lowest
    case 70000: return 9223372036854775807ll;   // the highest
    case 130000: return 9223372036854775805ll;
    case 280000: return 9223372036854775806ll;
    default: return -4000000000000000000ll - static_cast<std::int64_t>(i << 36);
    }
  }
  static RecordingInfo info() {
    RecordingInfo result;
    result.groups.push_back(test::makeGroup("wide", kRecordSize,
                                            {test::makeSignal("big", a2l::DataType::A_UINT64, 0),
                                             test::makeSignal("neg", a2l::DataType::A_INT64, 8)}));
    return result;
  }
  static void write(const std::filesystem::path& dir) {
    const WriterOptions writerOptions = options();
    auto writer = RecordingWriter::create(dir, info(), writerOptions);
    ASSERT_TRUE(writer.ok()) << writer.error().message;
    std::vector<std::uint8_t> record(kRecordSize);
    for (std::uint64_t i = 0; i < kRecords; ++i) {
      const std::uint64_t big = unsignedAt(i);
      const std::int64_t neg = signedAt(i);
      std::memcpy(record.data(), &big, 8);
      std::memcpy(record.data() + 8, &neg, 8);
      ASSERT_TRUE(test::pushWhenRoom(*writer.value(), writerOptions, 0, static_cast<std::int64_t>(i) * 1000, record));
    }
    ASSERT_TRUE(writer.value()->close().ok());
  }
};

// Min and max of 64-bit integers are exact in columns of any length, and
// finding them reads the records of the few pyramid entries whose bounds
// tie with the extremes, not the columns' records.
TEST(RecordingQueries, EnvelopeOfSixtyFourBitIntegersIsExactAndReadsLittle) {
  TempDir dir;
  WideValues::write(dir.path());
  const std::filesystem::path records = recordFilePath(dir.path(), 0);
  struct Exact {
    std::uint64_t bigMin = UINT64_MAX, bigMax = 0;
    std::int64_t negMin = INT64_MAX, negMax = INT64_MIN;
  };
  const auto exactOver = [](std::uint64_t from, std::uint64_t to) {
    Exact e;
    for (std::uint64_t i = from; i < to; ++i) {
      e.bigMin = std::min(e.bigMin, WideValues::unsignedAt(i));
      e.bigMax = std::max(e.bigMax, WideValues::unsignedAt(i));
      e.negMin = std::min(e.negMin, WideValues::signedAt(i));
      e.negMax = std::max(e.negMax, WideValues::signedAt(i));
    }
    return e;
  };
  for (const std::size_t columns : {1u, 10u, 37u}) {
    q7::test::dropFromPageCache(records);
    const bool cold = q7::test::pageCacheBytes(records) < std::filesystem::file_size(records) / 100;
    auto recording = openOrFail(dir.path());
    ASSERT_TRUE(recording);
    const std::int64_t t1 = static_cast<std::int64_t>(WideValues::kRecords) * 1000;
    auto big = recording->envelope(SignalRef(0, 0), 0, t1, columns);
    auto neg = recording->envelope(SignalRef(0, 1), 0, t1, columns);
    ASSERT_TRUE(big.ok() && neg.ok());
    // A few pages per column and per path down to a tied value. Where the
    // file system keeps the file cached after all, a fault maps up to 64
    // KiB of cached pages around the one it needs.
    const std::uint64_t mapped = q7::test::mappedBytesPresent(records);
    const std::uint64_t unit = cold ? static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) : std::uint64_t{64} << 10;
    EXPECT_LE(mapped, (32 + 8 * columns) * unit) << columns << " columns";
    EXPECT_LT(mapped, std::filesystem::file_size(records) / 3) << columns << " columns";
    std::uint64_t at = 0;
    for (std::size_t n = 0; n < columns; ++n) {
      const EnvelopeBucket& b = big.value()[n];
      const EnvelopeBucket& s = neg.value()[n];
      ASSERT_EQ(b.count, s.count);
      const Exact exact = exactOver(at, at + b.count);
      at += b.count;
      ASSERT_TRUE(b.minInteger && b.maxInteger && s.minInteger && s.maxInteger) << columns << " columns, " << n;
      EXPECT_EQ(*b.minInteger, exact.bigMin) << columns << " columns, " << n;
      EXPECT_EQ(*b.maxInteger, exact.bigMax) << columns << " columns, " << n;
      EXPECT_EQ(static_cast<std::int64_t>(*s.minInteger), exact.negMin) << columns << " columns, " << n;
      EXPECT_EQ(static_cast<std::int64_t>(*s.maxInteger), exact.negMax) << columns << " columns, " << n;
      EXPECT_EQ(b.min, static_cast<double>(exact.bigMin)); // the doubles round them
      EXPECT_EQ(s.max, static_cast<double>(exact.negMax));
    }
    EXPECT_EQ(at, WideValues::kRecords);
  }
}

// A reader beside a writer that appends 150,000 records, about 50,000 a
// second: counts never go down and end at the writer's count.
TEST(RecordingQueries, ReaderFollowsAGrowingRecording) {
  TempDir dir;
  constexpr std::int64_t kRecords = 150'000;
  // Room for every record, however long the disk keeps the writer waiting.
  WriterOptions roomForAll = options();
  roomForAll.queueBytes = 64 << 20;
  auto created = RecordingWriter::create(dir.path(), test::floatRecording(), roomForAll);
  ASSERT_TRUE(created.ok());
  RecordingWriter& writer = *created.value();
  auto recording = openOrFail(dir.path());
  ASSERT_TRUE(recording);

  std::atomic<bool> writing{true};
  std::atomic<std::uint64_t> decreases{0};
  std::atomic<std::uint64_t> badColumns{0};
  std::uint64_t lastSeen = 0;
  std::thread reader([&] {
    while (writing.load()) {
      const std::uint64_t count = recording->recordCount(0);
      if (count < lastSeen) ++decreases;
      lastSeen = count;
      if (const auto range = recording->timeRange(0)) {
        auto buckets = recording->envelope(SignalRef(0, 0), range->first, range->second + 1, 50);
        if (!buckets.ok()) ++badColumns;
        else {
          std::uint64_t sum = 0;
          for (const EnvelopeBucket& b : buckets.value()) sum += b.count;
          if (sum < count) ++badColumns; // records only ever grow
        }
        (void)recording->samples(SignalRef(0, 0), range->second - 100000, range->second + 1, 100);
        (void)recording->sampleAt(SignalRef(0, 0), range->second);
      }
    }
  });
  // Paced by the clock, so that the reader sees the files grow, but all of
  // them however late a busy machine runs this loop.
  const auto start = std::chrono::steady_clock::now();
  std::int64_t i = 0;
  std::uint64_t refused = 0;
  while (i < kRecords) {
    const auto elapsedUs =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    for (; i < std::min(elapsedUs / 20, kRecords); ++i)
      if (!writer.push(0, i * 20000, test::bytesOf(float(i % 1000)))) ++refused;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(writer.close().ok());
  const std::uint64_t written = writer.statistics().recordsWritten;
  writing = false;
  reader.join();
  EXPECT_EQ(decreases.load(), 0u);
  EXPECT_EQ(badColumns.load(), 0u);
  EXPECT_EQ(refused, 0u);
  EXPECT_EQ(written, static_cast<std::uint64_t>(kRecords));
  EXPECT_EQ(recording->recordCount(0), written);
}

} // namespace
} // namespace q7::storage
