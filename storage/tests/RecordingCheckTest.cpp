// The check of every record, on a thread of its own beside the queries: it
// reads without holding what the queries need, so a slow disk under it
// never holds them up.
#include "storage/Recording.h"

#include "platform/FileCalls.h"
#include "storage/RecordingWriter.h"
#include "storage/tests/RecordingFixtures.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace q7::storage {
namespace {

namespace fs = std::filesystem;
using q7::test::TempDir;

// A disk that holds every read of record files (*.rec) by pread until it is
// let go, or, so that a fault never hangs the test, until 20 s passed (then
// it lets go of all and says so).
struct HeldRecordReads {
  static inline std::mutex mutex;
  static inline std::condition_variable changed;
  static inline bool held = true;
  static inline bool timedOut = false;
  static inline int waiting = 0;

  static bool isRecordFile(int fd) {
    char target[512];
    const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    return length > 4 && std::string(target, static_cast<std::size_t>(length)).ends_with(".rec");
  }
  static ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
    if (isRecordFile(fd)) {
      std::unique_lock lock(mutex);
      ++waiting;
      changed.notify_all();
      if (!changed.wait_for(lock, std::chrono::seconds(20), [] { return !held; })) {
        timedOut = true;
        held = false;
        changed.notify_all();
      }
      --waiting;
    }
    return platform::systemFileCalls().pread(fd, buffer, size, offset);
  }
  static bool someoneWaits(std::chrono::seconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [] { return waiting > 0; });
  }
  static void letGo() {
    std::lock_guard lock(mutex);
    held = false;
    changed.notify_all();
  }
};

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
    ASSERT_TRUE(writer.value()->push(0, i * 1000000LL, record));
  }
  ASSERT_TRUE(writer.value()->close().ok());
  auto opened = Recording::open(dir / "run.rec");
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  Recording& recording = *opened.value();

  platform::FileCalls calls = platform::systemFileCalls();
  calls.pread = HeldRecordReads::pread;
  platform::ScopedFileCalls scope(calls);
  std::thread check([&recording] { recording.checkAllRecords(0); });
  ASSERT_TRUE(HeldRecordReads::someoneWaits(std::chrono::seconds(60)));
  // The check waits for the disk: every query of the group answers meanwhile.
  EXPECT_EQ(recording.recordCount(0), std::uint64_t{kRecords});
  ASSERT_TRUE(recording.timeRange(0));
  const auto columns = recording.envelope(SignalRef(0, 0), 0, kRecords * 1000000LL, 100);
  ASSERT_TRUE(columns.ok());
  EXPECT_EQ(columns.value()[50].min, 10000.0);
  const auto samples = recording.samples(SignalRef(0, 0), 5000 * 1000000LL, 5100 * 1000000LL, 1000);
  ASSERT_TRUE(samples.ok());
  EXPECT_EQ(samples.value().size(), 100u);
  {
    std::lock_guard lock(HeldRecordReads::mutex);
    EXPECT_FALSE(HeldRecordReads::timedOut) << "the queries waited for the check";
  }
  HeldRecordReads::letGo();
  check.join();
  EXPECT_TRUE(recording.damagedFiles(0).empty());
}

} // namespace
} // namespace q7::storage
