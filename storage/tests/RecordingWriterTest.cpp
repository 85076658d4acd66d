#include "storage/RecordingWriter.h"

#include "storage/GroupFileFormat.h"
#include "storage/Recording.h"
#include "storage/RecordingPaths.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ResidentMemory.h"
#include "tests/support/Sanitizers.h"
#include "storage/tests/RecordingFixtures.h"
#include "tests/support/FileCallFaults.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

namespace q7::storage {
namespace {

using q7::test::readFile;
using q7::test::TempDir;
using test::fileSizeOf;

WriterOptions fastOptions(std::uint64_t queueBytes = 1 << 20) {
  WriterOptions options;
  options.queueBytes = queueBytes;
  options.flushIntervalMs = 5;
  return options;
}

std::unique_ptr<RecordingWriter> createOrFail(const std::filesystem::path& dir, const RecordingInfo& info,
                                              const WriterOptions& options = fastOptions()) {
  auto writer = RecordingWriter::create(dir, info, options);
  EXPECT_TRUE(writer.ok()) << (writer.ok() ? "" : writer.error().message);
  return writer.ok() ? std::move(writer).value() : nullptr;
}

std::vector<std::int64_t> recordTimestamps(const std::filesystem::path& file, std::uint32_t entrySize) {
  const std::string data = readFile(file);
  std::vector<std::int64_t> times;
  for (std::size_t at = kFileHeaderSize; at + entrySize <= data.size(); at += entrySize)
    times.push_back(loadLeI64(reinterpret_cast<const std::uint8_t*>(data.data()) + at));
  return times;
}

// A measurement starts a writer with a queue of 64 MiB and four files per
// group (records, time index, block sums, the index's sums), each with a buffer of 64 kB; a
// start must cost the memory of what is written, not all of it filled in
// advance.
TEST(RecordingWriter, ANewWriterTouchesLittleOfItsQueueAndFileBuffers) {
  if (q7::test::kThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer writes shadow memory for every block it hands out";
  TempDir dir;
  RecordingInfo info;
  for (int g = 0; g < 128; ++g)
    info.groups.push_back(
        test::makeGroup("g" + std::to_string(g), 4, {test::makeSignal("s", a2l::DataType::FLOAT32_IEEE, 0)}));
  const std::int64_t before = q7::test::residentBytes();
  auto writer = createOrFail(dir / "run", info, fastOptions(std::uint64_t{64} << 20));
  ASSERT_TRUE(writer);
  // Filled, the queue alone would be 64 MiB and the 512 file buffers 32 MiB.
  EXPECT_LT(q7::test::residentBytes() - before, std::int64_t{18} << 20);
  const float value = 1.5f;
  for (std::uint16_t g = 0; g < 128; ++g) ASSERT_TRUE(writer->push(g, 1000, test::bytesOf(value)));
  ASSERT_TRUE(writer->close().ok());
  EXPECT_EQ(writer->statistics().recordsWritten, 128u);
}

TEST(RecordingWriter, ThreeHundredFloatRecordsGiveTheExpectedFiles) {
  TempDir dir;
  auto writer = createOrFail(dir / "run", test::floatRecording());
  ASSERT_TRUE(writer);
  for (int i = 0; i < 300; ++i) {
    const float value = i % 7 == 3 ? std::numeric_limits<float>::quiet_NaN() : 0.1f * static_cast<float>(i * i % 97);
    ASSERT_TRUE(writer->push(0, 1000 * i, test::bytesOf(value)));
  }
  ASSERT_TRUE(writer->close().ok());
  const WriterStats stats = writer->statistics();
  EXPECT_EQ(stats.recordsWritten, 300u);
  EXPECT_EQ(stats.bytesWritten, 300u * 12);
  EXPECT_EQ(stats.recordsDropped, 0u);
  EXPECT_EQ(stats.bytesQueued, 0u);

  EXPECT_EQ(fileSizeOf(dir / "run/g0000.rec"), 3632u);
  EXPECT_EQ(fileSizeOf(dir / "run/g0000.tix"), 320u);
  EXPECT_EQ(fileSizeOf(dir / "run/g0000_L1.pyr"), 176u);
  EXPECT_EQ(fileSizeOf(dir / "run/g0000_L2.pyr"), 40u);
  EXPECT_FALSE(std::filesystem::exists(dir / "run/g0000_L3.pyr"));
  const auto check = test::checkRecording(dir / "run");
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  EXPECT_EQ(check.out, "recording ok: 1 groups, 300 records\n");
}

TEST(RecordingWriter, SeveralGroupsAndSignalKinds) {
  TempDir dir;
  RecordingInfo info;
  SignalInfo masked = test::makeSignal("bits", a2l::DataType::SWORD, 0, test::linearConversion(0.25, -3, "V"));
  masked.bitMask = 0x0FF0;
  SignalInfo big = test::makeSignal("big", a2l::DataType::ULONG, 2);
  big.byteOrder = a2l::ByteOrder::MsbFirst;
  SignalInfo last = test::makeSignal("last", a2l::DataType::FLOAT64_IEEE, 6); // ends at the record's end
  info.groups.push_back(test::makeGroup("fast", 14, {masked, big, last}));
  info.groups.push_back(test::makeGroup("none", 3, {}));
  info.groups.push_back(test::makeGroup("idle", 2, {test::makeSignal("u", a2l::DataType::UWORD, 0)}));
  info.groups.back().ecu = "Engine";
  auto writer = createOrFail(dir / "run", info);
  ASSERT_TRUE(writer);
  for (std::uint32_t i = 0; i < 5000; ++i) {
    std::array<std::uint8_t, 14> record{};
    record[0] = static_cast<std::uint8_t>(i * 37);
    record[1] = static_cast<std::uint8_t>(i >> 3);
    record[2] = static_cast<std::uint8_t>(i >> 8);
    record[5] = static_cast<std::uint8_t>(i);
    const double value = i % 100 == 0 ? -1e300 : i * 1.5;
    std::memcpy(record.data() + 6, &value, 8);
    ASSERT_TRUE(writer->push(0, 10 * (i / 3), record));
    if (i % 2 == 0) {
      ASSERT_TRUE(writer->push(1, i, std::array<std::uint8_t, 3>{1, 2, 3}));
    }
  }
  ASSERT_TRUE(writer->close().ok());
  EXPECT_EQ(fileSizeOf(dir / "run/g0002.rec"), 32u);
  EXPECT_EQ(fileSizeOf(dir / "run/g0002.tix"), 32u);
  EXPECT_FALSE(std::filesystem::exists(dir / "run/g0001_L1.pyr"));
  EXPECT_TRUE(std::filesystem::exists(dir / "run/g0000_L3.pyr"));
  const auto check = test::checkRecording(dir / "run");
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}

TEST(RecordingWriter, TimestampsNeverDecreaseAndEmptyRecordsAreWritten) {
  TempDir dir;
  RecordingInfo info = test::floatRecording();
  info.groups.push_back(test::makeGroup("stamps", 0, {}));
  auto writer = createOrFail(dir.path(), info);
  ASSERT_TRUE(writer);
  for (std::int64_t t : {100, 50, 120}) ASSERT_TRUE(writer->push(0, t, test::bytesOf(1.0f)));
  for (std::int64_t t : {-5, -9, 7}) ASSERT_TRUE(writer->push(1, t, {}));
  ASSERT_TRUE(writer->close().ok());
  EXPECT_EQ(recordTimestamps(dir / "g0000.rec", 12), (std::vector<std::int64_t>{100, 100, 120}));
  EXPECT_EQ(recordTimestamps(dir / "g0001.rec", 8), (std::vector<std::int64_t>{-5, -5, 7}));
  EXPECT_EQ(fileSizeOf(dir / "g0001.rec"), 32u + 3 * 8);
}

TEST(RecordingWriter, PushRefusesWhatDoesNotFit) {
  TempDir dir;
  auto writer = createOrFail(dir.path(), test::floatRecording(), fastOptions(64));
  ASSERT_TRUE(writer);
  EXPECT_FALSE(writer->push(0, 1, std::array<std::uint8_t, 3>{}));  // one byte short
  EXPECT_FALSE(writer->push(1, 1, std::array<std::uint8_t, 4>{}));  // no such group
  EXPECT_TRUE(writer->push(0, 1, std::array<std::uint8_t, 4>{}));
  EXPECT_EQ(writer->statistics().recordsDropped, 2u);
  ASSERT_TRUE(writer->close().ok());
  EXPECT_TRUE(writer->close().ok());
  EXPECT_FALSE(writer->push(0, 2, std::array<std::uint8_t, 4>{}));
  EXPECT_EQ(writer->statistics().recordsDropped, 3u);
  EXPECT_EQ(writer->statistics().recordsWritten, 1u);
}

TEST(RecordingWriter, CreateRefusesBadDescriptionsAndExistingRecordings) {
  TempDir dir;
  {
    std::filesystem::create_directory(dir / "taken");
    q7::test::writeFile(dir / "taken/meta.json", "{}");
    auto refused = RecordingWriter::create(dir / "taken", test::floatRecording(), fastOptions());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, ErrorCode::alreadyOpen);
    EXPECT_EQ(refused.error().message, (dir / "taken").string() + " already contains a recording");
    EXPECT_FALSE(std::filesystem::exists(dir / "taken/g0000.rec"));
    EXPECT_EQ(readFile(dir / "taken/meta.json"), "{}");
  }
  {
    q7::test::writeFile(dir / "file", "x");
    auto refused = RecordingWriter::create(dir / "file/run", test::floatRecording(), fastOptions());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, ErrorCode::ioError);
    EXPECT_EQ(refused.error().message.rfind("cannot create " + (dir / "file/run").string() + ": ", 0), 0u);
  }
  {
    // The folders are made through the file calls: their failure is told.
    q7::test::FileCallFaults faults;
    faults.failEvery("mkdir", "run", EIO);
    auto refused = RecordingWriter::create(dir / "deep/run", test::floatRecording(), fastOptions());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "cannot create " + (dir / "deep/run").string() + ": Input/output error");
  }
  {
    RecordingInfo info = test::floatRecording();
    info.groups[0].signals.push_back(test::makeSignal("wide", a2l::DataType::UWORD, 3));
    auto refused = RecordingWriter::create(dir / "outside", info, fastOptions());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, ErrorCode::invalidArgument);
    EXPECT_EQ(refused.error().message, "wide: outside the group record");
    EXPECT_FALSE(std::filesystem::exists(dir / "outside/meta.json"));
  }
  {
    RecordingInfo info = test::floatRecording();
    info.groups[0].signals[0].conversion.type = a2l::ConversionType::FORM;
    info.groups[0].signals[0].conversion.formula = "X1 +* 2";
    auto refused = RecordingWriter::create(dir / "formula", info, fastOptions());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message.rfind("value: ", 0), 0u) << refused.error().message;
  }
  {
    RecordingInfo info;
    auto writer = createOrFail(dir / "empty", info);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->close().ok());
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "empty"))
      names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"meta.json"});
  }
}

// Before a run starts, the folder is made and written to, and gone again:
// a full disk (each write or the fsync failing as tmpfs and delayed
// allocation fail) and a file system that takes no folder (as /proc, also
// for root) are refused with the system's reason, and leave nothing.
TEST(RecordingWriter, ProbeRefusesWhatOnlyAWriteShowsAndLeavesNothing) {
  TempDir dir;
  std::filesystem::create_directory(dir / "empty");
  for (const char* where : {"deep/er/rec", "empty"}) {
    SCOPED_TRACE(where);
    ASSERT_TRUE(RecordingWriter::probeDirectory(dir / where).ok());
    EXPECT_FALSE(std::filesystem::exists(dir / "deep"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "empty")) << "the folder that was there stays, empty";
  }
  for (const char* call : {"write", "fsync", "open"}) {
    SCOPED_TRACE(call);
    q7::test::FileCallFaults faults;
    faults.failEvery(call, "", ENOSPC);
    auto refused = RecordingWriter::probeDirectory(dir / "full/rec");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, ErrorCode::ioError);
    EXPECT_EQ(refused.error().message, "cannot create " + (dir / "full/rec").string() + ": No space left on device");
    EXPECT_EQ(faults.descriptorsOpen(), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir / "full"));
  }
  auto proc = RecordingWriter::probeDirectory("/proc/rec");
  ASSERT_FALSE(proc.ok());
  EXPECT_EQ(proc.error().message.rfind("cannot create /proc/rec: ", 0), 0u) << proc.error().message;
}

// Files of an earlier recording in the folder would pass for this one's.
TEST(RecordingWriter, RemovesStaleGroupFilesOnly) {
  TempDir dir;
  for (const char* name : {"g0000.rec", "g0000_L1.pyr", "g0000_L3.pyr", "g0007.tix", "notes.txt"})
    q7::test::writeFile(dir / name, "stale");
  std::ifstream held(dir / "g0000_L3.pyr"); // a reader of the old file keeps its copy
  auto writer = createOrFail(dir.path(), test::floatRecording());
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->close().ok());
  EXPECT_FALSE(std::filesystem::exists(dir / "g0000_L1.pyr"));
  EXPECT_FALSE(std::filesystem::exists(dir / "g0000_L3.pyr"));
  EXPECT_FALSE(std::filesystem::exists(dir / "g0007.tix"));
  EXPECT_EQ(readFile(dir / "notes.txt"), "stale");
  EXPECT_EQ(fileSizeOf(dir / "g0000.rec"), 32u);
  std::string old;
  std::getline(held, old);
  EXPECT_EQ(old, "stale");
}

TEST(RecordingWriter, ThreadIsNamedAndFlushesWhileRunning) {
  TempDir dir;
  auto writer = createOrFail(dir.path(), test::floatRecording());
  ASSERT_TRUE(writer);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool named = false;
  while (!named && std::chrono::steady_clock::now() < deadline) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
      named = named || readFile(task.path() / "comm") == "rec-writer\n";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(named);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(writer->push(0, i, test::bytesOf(float(i))));
  // The periodic flush hands the records to the system before close; the
  // record file and its index are flushed one after the other.
  while ((fileSizeOf(dir / "g0000.rec") < 32 + 20 * 12 || fileSizeOf(dir / "g0000.tix") < 32 + 16) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(fileSizeOf(dir / "g0000.rec"), 32u + 20 * 12);
  EXPECT_EQ(fileSizeOf(dir / "g0000.tix"), 32u + 16);
  ASSERT_TRUE(writer->close().ok());
}

// Four producers against one writer: every record is either written or
// counted as dropped, and the record file holds exactly the written ones,
// each whole and in its producer's order.
TEST(RecordingWriter, ConcurrentProducersLoseNothingUncounted) {
  TempDir dir;
  RecordingInfo info;
  info.groups.push_back(test::makeGroup("p", 8, {test::makeSignal("producer", a2l::DataType::ULONG, 0),
                                                 test::makeSignal("sequence", a2l::DataType::ULONG, 4)}));
  auto writer = createOrFail(dir.path(), info, fastOptions(1 << 16));
  ASSERT_TRUE(writer);
  constexpr std::uint32_t kThreads = 4;
  constexpr std::uint32_t kPerThread = 250000;
  std::vector<std::thread> producers;
  for (std::uint32_t t = 0; t < kThreads; ++t) {
    producers.emplace_back([&, t] {
      for (std::uint32_t i = 0; i < kPerThread; ++i) {
        const std::array<std::uint32_t, 2> record{t, i};
        writer->push(0, i, std::span(reinterpret_cast<const std::uint8_t*>(record.data()), 8));
      }
    });
  }
  for (auto& producer : producers) producer.join();
  ASSERT_TRUE(writer->close().ok());
  const WriterStats stats = writer->statistics();
  EXPECT_EQ(stats.recordsWritten + stats.recordsDropped, std::uint64_t{kThreads} * kPerThread);
  EXPECT_EQ(fileSizeOf(dir / "g0000.rec"), 32 + stats.recordsWritten * 16);

  const std::string data = readFile(dir / "g0000.rec");
  std::array<std::int64_t, kThreads> last{-1, -1, -1, -1};
  std::uint64_t bad = 0;
  for (std::size_t at = 32; at + 16 <= data.size(); at += 16) {
    const auto* entry = reinterpret_cast<const std::uint8_t*>(data.data()) + at;
    const std::uint32_t producer = loadLe32(entry + 8);
    const std::uint32_t sequence = loadLe32(entry + 12);
    if (producer >= kThreads || std::int64_t{sequence} <= last[producer]) {
      ++bad;
      continue;
    }
    last[producer] = sequence;
  }
  EXPECT_EQ(bad, 0u);
}

// A disk whose writes wait until the test lets them through.
std::atomic<bool> diskHeld{false};
ssize_t heldWrite(int fd, const void* data, size_t size) {
  while (diskHeld.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return platform::systemFileCalls().write(fd, data, size);
}

// A disk slower than the records: the first record dropped is told at once
// and once, each stretch of dropped records is kept with its times and
// count in meta.json beside the total, and a stop that leaves much to write
// says so.
TEST(RecordingWriter, RecordsDroppedForASlowDiskAreToldAndKept) {
  TempDir dir;
  q7::test::LogCapture log;
  RecordingInfo info;
  info.groups.push_back(test::makeGroup("g", 12, {test::makeSignal("a", a2l::DataType::FLOAT32_IEEE, 0),
                                                  test::makeSignal("b", a2l::DataType::SLONG, 4),
                                                  test::makeSignal("c", a2l::DataType::FLOAT32_IEEE, 8)}));
  auto writer = createOrFail(dir.path(), info, fastOptions(2 << 20));
  ASSERT_TRUE(writer);
  platform::FileCalls slow = platform::systemFileCalls();
  slow.write = heldWrite;
  platform::ScopedFileCalls scope(slow);

  const auto pushRange = [&](std::int64_t from, std::int64_t to) {
    std::uint64_t refused = 0;
    for (std::int64_t t = from; t < to; ++t) {
      const std::array<std::int32_t, 3> record{static_cast<std::int32_t>(t), 0, 0};
      if (!writer->push(0, t * 1000, std::span(reinterpret_cast<const std::uint8_t*>(record.data()), 12))) ++refused;
    }
    return refused;
  };
  diskHeld = true;
  const std::uint64_t firstDrops = pushRange(0, 200000); // 4 MB of entries for a queue of 2 MiB
  ASSERT_GT(firstDrops, 0u);
  EXPECT_EQ(log.count("recording: the disk does not keep up, records are being dropped"), 1u);
  diskHeld = false;
  while (writer->statistics().recordsWritten < 200000 - firstDrops)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(pushRange(200000, 200100), 0u); // room again: the stretch ends
  diskHeld = true;
  const std::uint64_t secondDrops = pushRange(300000, 500000);
  ASSERT_GT(secondDrops, 0u);
  EXPECT_EQ(log.count("recording: the disk does not keep up"), 1u) << "told once per recording";

  // The disk goes on only once the stop has said how much it still has to
  // write, twice: at the stop, and again while it waits.
  std::thread release([&log] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (log.count("MB still to write") < 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    diskHeld = false;
  });
  const auto closed = writer->close();
  release.join();
  ASSERT_TRUE(closed.ok()) << closed.error().message;
  EXPECT_EQ(log.count("MB still to write after the stop"), 1u);
  EXPECT_GE(log.count("MB still to write"), 2u) << "the drain's progress";

  const WriterStats stats = writer->statistics();
  EXPECT_EQ(stats.recordsDropped, firstDrops + secondDrops);
  auto recording = Recording::open(dir.path());
  ASSERT_TRUE(recording.ok()) << recording.error().message;
  const RecordingInfo& kept = recording.value()->info;
  EXPECT_EQ(kept.recordsDropped, stats.recordsDropped);
  ASSERT_EQ(kept.gaps.size(), 2u);
  EXPECT_EQ(kept.gaps[0].kind, DataGap::Kind::dropped);
  EXPECT_EQ(kept.gaps[0].records, firstDrops);
  EXPECT_GT(kept.gaps[0].startNs, 0);
  EXPECT_EQ(kept.gaps[0].endNs, 199999 * 1000);
  EXPECT_EQ(kept.gaps[1].records, secondDrops);
  EXPECT_GT(kept.gaps[1].startNs, 300000 * 1000);
  EXPECT_EQ(kept.gaps[1].endNs, 499999 * 1000);
  EXPECT_EQ(recording.value()->recordCount(0), stats.recordsWritten);
  const auto check = test::checkRecording(dir.path(), true);
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}

// A disk that keeps falling behind frees room a write at a time. Each
// stretch of dropped records lasts until the queue is half empty, so the
// recording holds a few long stretches, however often the disk wrote.
ssize_t slowWrite(int fd, const void* data, size_t size) {
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return platform::systemFileCalls().write(fd, data, size);
}

TEST(RecordingWriter, ADiskThatKeepsFallingBehindLeavesFewLongStretches) {
  TempDir dir;
  RecordingInfo info;
  info.groups.push_back(test::makeGroup("g", 12, {test::makeSignal("a", a2l::DataType::SLONG, 0)}));
  constexpr std::uint64_t kQueueBytes = 1 << 20;
  auto writer = createOrFail(dir.path(), info, fastOptions(kQueueBytes));
  ASSERT_TRUE(writer);
  platform::FileCalls slow = platform::systemFileCalls();
  slow.write = slowWrite;
  platform::ScopedFileCalls scope(slow);

  // Pushed as fast as the producer can until the disk has cost a good many
  // records; what was taken after the first drop bounds the stretches.
  std::uint64_t refused = 0, takenAfterFirstDrop = 0;
  for (std::int64_t t = 0; refused < 300000 && t < 50'000'000; ++t) {
    const std::array<std::int32_t, 3> record{static_cast<std::int32_t>(t), 0, 0};
    if (!writer->push(0, t * 1000, std::span(reinterpret_cast<const std::uint8_t*>(record.data()), 12))) ++refused;
    else if (refused > 0) ++takenAfterFirstDrop;
  }
  ASSERT_GT(refused, 0u);
  ASSERT_TRUE(writer->close().ok());
  auto recording = Recording::open(dir.path());
  ASSERT_TRUE(recording.ok()) << recording.error().message;
  const std::vector<DataGap>& gaps = recording.value()->info.gaps;
  // A queue entry of a 12-byte record takes 32 bytes; a new stretch begins
  // only after half the queue was filled again (the one more allows for the
  // entry that ended a stretch).
  const std::uint64_t refills = takenAfterFirstDrop * 32 / (kQueueBytes / 2);
  EXPECT_LE(gaps.size(), refills + 2) << takenAfterFirstDrop << " records taken after the first drop";
  std::uint64_t dropped = 0;
  for (const DataGap& gap : gaps) dropped += gap.records;
  EXPECT_EQ(dropped, refused);
}

// A full disk, simulated with the file size limit: the first failed write is
// logged once with the file and the reason, close reports it, the record file
// keeps whole entries only, and only the records it holds count as written.
TEST(RecordingWriter, FailedWritesAreReportedOnceAndLeaveWholeEntries) {
  TempDir dir;
  q7::test::LogCapture log;
  RecordingInfo info;
  info.groups.push_back(test::makeGroup("g", 12, {test::makeSignal("a", a2l::DataType::FLOAT32_IEEE, 0),
                                                  test::makeSignal("b", a2l::DataType::SLONG, 4),
                                                  test::makeSignal("c", a2l::DataType::FLOAT32_IEEE, 8)}));
  const WriterOptions options = fastOptions(8 << 20);
  auto writer = createOrFail(dir.path(), info, options);
  ASSERT_TRUE(writer);

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  limited.rlim_cur = 200000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  for (std::int32_t i = 0; i < 50000; ++i) {
    const std::array<std::int32_t, 3> record{i, -i, i * 3};
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(record.data()), 12);
    ASSERT_TRUE(test::pushWhenRoom(*writer, options, 0, i, bytes));
  }
  auto closed = writer->close();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  std::signal(SIGXFSZ, previousHandler);

  ASSERT_FALSE(closed.ok());
  const std::string expected = "write error in " + (dir / "g0000.rec").string() + ": File too large";
  EXPECT_EQ(closed.error().code, ErrorCode::ioError);
  EXPECT_EQ(closed.error().message, expected);
  EXPECT_EQ(closed.error().osError, EFBIG);
  EXPECT_EQ(log.count("recording: " + expected), 1u);
  const std::uint64_t size = fileSizeOf(dir / "g0000.rec");
  EXPECT_LE(size, 200000u);
  EXPECT_GT(size, 150000u);
  EXPECT_EQ((size - 32) % 20, 0u);
  const WriterStats stats = writer->statistics();
  EXPECT_TRUE(stats.writeFailed);
  EXPECT_EQ(stats.recordsWritten, (size - 32) / 20);
  EXPECT_EQ(stats.bytesWritten, size - 32);
  EXPECT_EQ(stats.recordsWritten + stats.recordsDropped, 50000u);
  EXPECT_TRUE(writer->close().ok());
  const auto check = test::checkRecording(dir.path(), true);
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  auto reopened = Recording::open(dir.path());
  ASSERT_TRUE(reopened.ok()) << reopened.error().message;
  EXPECT_EQ(reopened.value()->recordCount(0), stats.recordsWritten);
}

// Each system call of a recording's files fails in turn. A failure while
// the recording is made fails create() and leaves nothing behind; later, a
// record file's or a time index's failure is what close() reports, naming
// the file and the call, while a pyramid level's costs only speed. Whatever
// failed, the recording then reads back whole: the records counted as
// written, each as it was pushed.
TEST(RecordingWriter, EachFailingFileCallIsReportedAndLeavesWholeRecords) {
  constexpr std::uint32_t kRecordSize = 1016; // 1 kB entries: the 64 kB buffer fills often
  constexpr std::int32_t kRecords = 300;      // pyramid levels 1 and 2
  RecordingInfo info;
  info.groups.push_back(test::makeGroup("g", kRecordSize, {test::makeSignal("v", a2l::DataType::SLONG, 0)}));
  WriterOptions options;
  options.queueBytes = 1 << 20;
  options.flushIntervalMs = 3'600'000; // one flush at the end: the same calls each run
  const auto record = [](std::int32_t i) {
    std::vector<std::uint8_t> bytes(kRecordSize, static_cast<std::uint8_t>(i));
    std::memcpy(bytes.data(), &i, sizeof i);
    return bytes;
  };
  struct Run {
    Result<void> created;
    Result<void> closed;
    WriterStats stats;
  };
  const auto runOnce = [&](const std::filesystem::path& dir) {
    Run run;
    auto writer = RecordingWriter::create(dir, info, options);
    if (!writer) {
      run.created = writer.error();
      return run;
    }
    for (std::int32_t i = 0; i < kRecords; ++i) EXPECT_TRUE(writer.value()->push(0, 1000 * i, record(i)));
    run.closed = writer.value()->close();
    run.stats = writer.value()->statistics();
    return run;
  };

  // The calls in the order a recording makes them, and what a failure of
  // each gives: create()'s error, close()'s error, or only a log line; or,
  // while close() replaces the description it made at the start, close()'s
  // error with the records all written.
  struct Step {
    std::string call;
    std::string file; // the file's name; a temporary file's begins so
    std::string createError;
    std::string closeError;
    std::string logged;
    std::string described = {};
  };
  const std::string kEio = "Input/output error";
  const auto steps = [&](const std::filesystem::path& dir) {
    const std::string rec = (dir / "g0000.rec").string();
    const std::string tix = (dir / "g0000.tix").string();
    const std::string meta = (dir / "meta.json").string();
    const std::string level1 = "recording: cannot create " + (dir / "g0000_L1.pyr").string() + ": ";
    const std::string level2 = "recording: cannot create " + (dir / "g0000_L2.pyr").string() + ": ";
    const std::string sums = "recording: cannot create " + (dir / "g0000.sum").string() + ": ";
    const std::string noSums = ": the group is written without block sums";
    const std::string sumsEnd = "recording: write error in " + (dir / "g0000.sum").string() + ": ";
    const std::string indexSums = "recording: cannot create " + (dir / "g0000.tsum").string() + ": ";
    const std::string indexSumsEnd = "recording: write error in " + (dir / "g0000.tsum").string() + ": ";
    const std::string lastSums = ": the blocks after it have no sums";
    const std::string folder = dir.filename().string();
    const std::string temporary = ".meta.json.tmp-";
    return std::vector<Step>{
        {"stat", folder, "cannot create " + dir.string() + ": " + kEio, "", ""}, // is the folder there?
        {"open", folder, "cannot lock " + dir.string() + ": " + kEio, "", ""},
        {"unlink", "g0000.sum", "", "", sums + "unlink: " + kEio + noSums},
        {"open", "g0000.sum", "", "", sums + kEio + noSums},
        {"write", "g0000.sum", "", "", sums + "write: " + kEio + noSums},
        {"unlink", "g0000.rec", "cannot create " + rec + ": unlink: " + kEio, "", ""},
        {"open", "g0000.rec", "cannot create " + rec + ": " + kEio, "", ""},
        {"write", "g0000.rec", "cannot create " + rec + ": write: " + kEio, "", ""},
        {"unlink", "g0000.tsum", "", "", indexSums + "unlink: " + kEio + noSums},
        {"open", "g0000.tsum", "", "", indexSums + kEio + noSums},
        {"write", "g0000.tsum", "", "", indexSums + "write: " + kEio + noSums},
        {"unlink", "g0000.tix", "cannot create " + tix + ": unlink: " + kEio, "", ""},
        {"open", "g0000.tix", "cannot create " + tix + ": " + kEio, "", ""},
        {"write", "g0000.tix", "cannot create " + tix + ": write: " + kEio, "", ""},
        {"stat", "meta.json", "cannot write " + meta + ": stat: " + kEio, "", ""},
        {"open", temporary, "cannot write " + meta + ": " + kEio, "", ""},
        {"write", temporary, "cannot write " + meta + ": " + kEio, "", ""},
        {"fsync", temporary, "cannot write " + meta + ": fsync: " + kEio, "", ""},
        {"close", temporary, "cannot write " + meta + ": close: " + kEio, "", ""},
        {"rename", temporary, "cannot replace " + meta + ": " + kEio, "", ""},
        {"open", folder, "cannot sync the folder of " + meta + ": open: " + kEio, "", ""},
        {"fsync", folder, "cannot sync the folder of " + meta + ": " + kEio, "", ""},
        {"close", folder, "", "", ""},
        {"unlink", "g0000_L1.pyr", "", "", level1 + "unlink: " + kEio},
        {"open", "g0000_L1.pyr", "", "", level1 + kEio},
        {"write", "g0000_L1.pyr", "", "", level1 + "write: " + kEio},
        {"write", "g0000.rec", "", "write error in " + rec + ": " + kEio, ""},
        {"write", "g0000.rec", "", "write error in " + rec + ": " + kEio, ""},
        {"write", "g0000.rec", "", "write error in " + rec + ": " + kEio, ""},
        {"unlink", "g0000_L2.pyr", "", "", level2 + "unlink: " + kEio},
        {"open", "g0000_L2.pyr", "", "", level2 + kEio},
        {"write", "g0000_L2.pyr", "", "", level2 + "write: " + kEio},
        {"write", "g0000.rec", "", "write error in " + rec + ": " + kEio, ""},
        {"write", "g0000.rec", "", "write error in " + rec + ": " + kEio, ""},
        {"write", "g0000_L1.pyr", "", "", ""},
        {"write", "g0000_L2.pyr", "", "", ""},
        {"write", "g0000.tix", "", "write error in " + tix + ": " + kEio, ""},
        {"write", "g0000.sum", "", "", sumsEnd + kEio + lastSums},
        {"close", "g0000_L1.pyr", "", "", ""},
        {"close", "g0000_L2.pyr", "", "", ""},
        {"close", "g0000.tix", "", "write error in " + tix + ": close: " + kEio, ""},
        {"close", "g0000.rec", "", "write error in " + rec + ": close: " + kEio, ""},
        {"write", "g0000.sum", "", "", sumsEnd + kEio + lastSums},
        {"close", "g0000.sum", "", "", sumsEnd + "close: " + kEio + lastSums},
        {"write", "g0000.tsum", "", "", indexSumsEnd + kEio + lastSums},
        {"close", "g0000.tsum", "", "", indexSumsEnd + "close: " + kEio + lastSums},
        {"stat", "meta.json", "", "", "", "cannot write " + meta + ": stat: " + kEio},
        {"open", temporary, "", "", "", "cannot write " + meta + ": " + kEio},
        {"fchmod", temporary, "", "", "", "cannot write " + meta + ": fchmod: " + kEio}, // the mode of the one it replaces
        {"write", temporary, "", "", "", "cannot write " + meta + ": " + kEio},
        {"fsync", temporary, "", "", "", "cannot write " + meta + ": fsync: " + kEio},
        {"close", temporary, "", "", "", "cannot write " + meta + ": close: " + kEio},
        {"rename", temporary, "", "", "", "cannot replace " + meta + ": " + kEio},
        {"open", folder, "", "", "", "cannot sync the folder of " + meta + ": open: " + kEio},
        {"fsync", folder, "", "", "", "cannot sync the folder of " + meta + ": " + kEio},
        {"close", folder, "", "", ""},
        {"close", folder, "", "", ""}, // the lock's: nothing is lost
    };
  };

  {
    TempDir dir;
    q7::test::FileCallFaults faults;
    const Run run = runOnce(dir.path());
    ASSERT_TRUE(run.created.ok() && run.closed.ok());
    const std::vector<q7::test::FileCall> calls = faults.calls();
    const std::vector<Step> expected = steps(dir.path());
    ASSERT_EQ(calls.size(), expected.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].name, expected[i].call) << i;
      EXPECT_EQ(calls[i].path.filename().string().rfind(expected[i].file, 0), 0u) << i << " " << calls[i].path;
    }
  }

  // One capture for all runs (a capture is costly to set up): each names its
  // own folder.
  q7::test::LogCapture log;
  for (std::size_t i = 0; i < steps("").size(); ++i) {
    TempDir dir;
    const Step step = steps(dir.path())[i];
    SCOPED_TRACE("call " + std::to_string(i) + ": " + step.call + " " + step.file);
    Run run;
    {
      q7::test::FileCallFaults faults;
      faults.failAt(i, EIO);
      run = runOnce(dir.path());
      EXPECT_EQ(faults.descriptorsOpen(), 0u);
    }
    if (!step.createError.empty()) {
      ASSERT_FALSE(run.created.ok());
      EXPECT_EQ(run.created.error().message, step.createError);
      EXPECT_EQ(run.created.error().osError, EIO);
      EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
      continue;
    }
    ASSERT_TRUE(run.created.ok()) << run.created.error().message;
    if (!step.described.empty()) {
      ASSERT_FALSE(run.closed.ok());
      EXPECT_EQ(run.closed.error().message, step.described);
      EXPECT_FALSE(run.stats.writeFailed);
    } else if (step.closeError.empty()) {
      EXPECT_TRUE(run.closed.ok()) << run.closed.error().message;
      EXPECT_FALSE(run.stats.writeFailed);
    } else {
      ASSERT_FALSE(run.closed.ok());
      EXPECT_EQ(run.closed.error().message, step.closeError);
      EXPECT_EQ(run.closed.error().osError, EIO);
      EXPECT_TRUE(run.stats.writeFailed);
      EXPECT_EQ(log.count("recording: " + step.closeError), 1u);
    }
    if (!step.logged.empty()) {
      EXPECT_EQ(log.count(step.logged), 1u);
    }
    EXPECT_EQ(run.stats.recordsWritten + run.stats.recordsDropped, std::uint64_t{kRecords});

    auto recording = Recording::open(dir.path());
    ASSERT_TRUE(recording.ok()) << recording.error().message;
    EXPECT_EQ(recording.value()->recordCount(0), run.stats.recordsWritten);
    const auto signal = recording.value()->findSignal("v");
    ASSERT_TRUE(signal);
    const auto samples = recording.value()->samples(*signal, 0, 1000 * kRecords, kRecords);
    ASSERT_TRUE(samples.ok());
    ASSERT_EQ(samples.value().size(), run.stats.recordsWritten);
    for (std::size_t k = 0; k < samples.value().size(); ++k) {
      EXPECT_EQ(samples.value()[k].timestampNs, 1000 * static_cast<std::int64_t>(k));
      EXPECT_EQ(samples.value()[k].raw, static_cast<double>(k));
    }
  }
}

} // namespace
} // namespace q7::storage
