// The check of every record, on a thread of its own beside the queries: it
// reads without holding what the queries need, so a slow disk under it
// never holds them up.
#include "storage/Recording.h"

#include "storage/RecordingWriter.h"
#include "storage/tests/RecordingFixtures.h"
#include "tests/support/HeldFileReads.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace q7::storage {
namespace {

using q7::test::TempDir;

TEST(RecordingCheck, QueriesGoOnWhileTheCheckWaitsForTheDisk) {
  TempDir dir;
  // 20 MB of records: the check reads them in several turns.
  RecordingInfo info = test::floatRecording();
  info.groups[0].recordSize = 1016;
  WriterOptions options;
  options.queueBytes = std::uint64_t{32} << 20;
  auto writer = RecordingWriter::create(dir / "run.rec", info, options);
  ASSERT_TRUE(writer.ok()) << writer.error().message;
  std::vector<std::uint8_t> record(1016);
  constexpr int kRecords = 20000;
  for (int i = 0; i < kRecords; ++i) {
    const float value = static_cast<float>(i);
    std::memcpy(record.data(), &value, 4);
    ASSERT_TRUE(test::pushWhenRoom(*writer.value(), options, 0, i * 1000000LL, record));
  }
  ASSERT_TRUE(writer.value()->close().ok());
  auto opened = Recording::open(dir / "run.rec");
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  Recording& recording = *opened.value();

  q7::test::HeldFileReads disk(".rec");
  std::thread check([&recording] { recording.checkAllRecords(0); });
  ASSERT_TRUE(disk.readWaits(std::chrono::seconds(60)));
  // The check waits for the disk: every query of the group answers meanwhile.
  EXPECT_EQ(recording.recordCount(0), std::uint64_t{kRecords});
  ASSERT_TRUE(recording.timeRange(0));
  const auto columns = recording.envelope(SignalRef(0, 0), 0, kRecords * 1000000LL, 100);
  ASSERT_TRUE(columns.ok());
  EXPECT_EQ(columns.value()[50].min, 10000.0);
  const auto samples = recording.samples(SignalRef(0, 0), 5000 * 1000000LL, 5100 * 1000000LL, 1000);
  ASSERT_TRUE(samples.ok());
  EXPECT_EQ(samples.value().size(), 100u);
  EXPECT_FALSE(disk.timedOut()) << "the queries waited for the check";
  disk.letGo();
  check.join();
  EXPECT_TRUE(recording.damagedFiles(0).empty());
}

} // namespace
} // namespace q7::storage
