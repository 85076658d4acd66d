#include "storage/RecordQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/support/ResidentMemory.h"

namespace q7::storage {
namespace {

std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t first = 0) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

TEST(RecordQueue, CapacityIsPowerOfTwoOfAtLeast64) {
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0, 64}, {10, 64}, {64, 64}, {65, 128}, {100, 128}, {67108864, 67108864}, {67108865, 134217728}};
  for (auto [requested, capacity] : cases) EXPECT_EQ(RecordQueue::capacityFor(requested), capacity) << requested;
}

TEST(RecordQueue, AcceptsEntriesOfAtMostHalfTheBuffer) {
  RecordQueue queue(10);
  ASSERT_EQ(queue.capacity(), 64u);
  EXPECT_FALSE(queue.push(0, 1, bytes(13))); // 36 bytes
  EXPECT_TRUE(queue.push(0, 1, bytes(12)));  // 32 bytes
  EXPECT_EQ(queue.bytesQueued(), 32u);
  RecordQueue::Entry entry;
  ASSERT_TRUE(queue.front(entry));
  queue.release();
  EXPECT_FALSE(queue.push(0, 1, bytes(13)));
}

TEST(RecordQueue, WrapsWithMarkerWhenTheTailIsTooShort) {
  RecordQueue queue(64);
  const auto record = bytes(4, 10);
  EXPECT_TRUE(queue.push(1, 100, record));
  EXPECT_TRUE(queue.push(2, 200, record));
  EXPECT_EQ(queue.writePosition(), 48u);
  // 16 bytes up to the end; the entry needs 24 and the skipped end 16 more.
  EXPECT_FALSE(queue.push(3, 300, record));

  RecordQueue::Entry entry;
  for (std::uint16_t group : {1, 2}) {
    ASSERT_TRUE(queue.front(entry));
    EXPECT_EQ(entry.group, group);
    EXPECT_EQ(entry.timestampNs, group * 100);
    queue.release();
  }
  EXPECT_EQ(queue.readPosition(), 48u);
  EXPECT_FALSE(queue.front(entry));

  const auto other = bytes(4, 77);
  EXPECT_TRUE(queue.push(65535, -5, other));
  EXPECT_EQ(queue.writePosition(), 88u);
  EXPECT_EQ(queue.bytesQueued(), 40u);
  ASSERT_TRUE(queue.front(entry));
  EXPECT_EQ(entry.group, 65535);
  EXPECT_EQ(entry.timestampNs, -5);
  ASSERT_EQ(entry.record.size(), 4u);
  EXPECT_EQ(std::memcmp(entry.record.data(), other.data(), 4), 0);
  queue.release();
  EXPECT_EQ(queue.readPosition(), 88u);
  EXPECT_EQ(queue.bytesQueued(), 0u);
}

TEST(RecordQueue, EmptyRecordsAndFullQueue) {
  RecordQueue queue(64);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(queue.push(0, i, {})); // 20 bytes each
  EXPECT_FALSE(queue.push(0, 3, {}));
  RecordQueue::Entry entry;
  ASSERT_TRUE(queue.front(entry));
  EXPECT_TRUE(entry.record.empty());
}

// Four producers, which retry what the full queue refuses, and one consumer:
// every entry arrives once, whole, and in its producer's order, across many
// wraps of a small buffer and early wraps of a large one.
void runFourProducers(std::uint64_t capacity, std::uint32_t perThread) {
  RecordQueue queue(capacity);
  constexpr int kThreads = 4;
  std::atomic<int> producing{kThreads};
  std::atomic<bool> abandoned{false}; // the consumer found a broken entry
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&, t] {
      for (std::uint32_t i = 0; i < perThread; ++i) {
        std::array<std::uint32_t, 3> record{i, i * 7u, ~i};
        while (!queue.push(static_cast<std::uint16_t>(t), i,
                           std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(record.data()),
                                                         sizeof record)) &&
               !abandoned.load())
          std::this_thread::yield();
      }
      --producing;
    });
  }
  std::array<std::int64_t, kThreads> last{-1, -1, -1, -1};
  std::array<std::uint64_t, kThreads> received{};
  bool intact = true;
  for (;;) {
    RecordQueue::Entry entry;
    if (!queue.front(entry)) {
      if (producing.load() == 0 && queue.bytesQueued() == 0) break;
      std::this_thread::yield();
      continue;
    }
    std::array<std::uint32_t, 3> record{};
    intact = intact && entry.group < kThreads && entry.record.size() == sizeof record;
    if (!intact) break;
    std::memcpy(record.data(), entry.record.data(), sizeof record);
    const auto i = static_cast<std::uint32_t>(entry.timestampNs);
    intact = entry.timestampNs > last[entry.group] && record[0] == i && record[1] == i * 7u && record[2] == ~i;
    last[entry.group] = entry.timestampNs;
    ++received[entry.group];
    queue.release();
    if (!intact) break;
  }
  abandoned = true;
  for (auto& producer : producers) producer.join();
  EXPECT_TRUE(intact) << "capacity " << capacity;
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(received[t], perThread) << "capacity " << capacity;
  EXPECT_GT(queue.writePosition(), queue.capacity()); // it did wrap
}

TEST(RecordQueue, ConcurrentProducersKeepEntriesWholeAndOrdered) {
  runFourProducers(4096, 20000);
  runFourProducers(RecordQueue::kHotBytes * 4, 40000); // 5 MB through 1 MiB of hot pages
}

// A measurement of a few kilobytes a second for a long time: the writer
// keeps up, so the producers stay on the first pages of the buffer, and the
// process grows by those pages, not by the 64 MiB of the whole buffer.
TEST(RecordQueue, AWriterThatKeepsUpKeepsTheProducersOnTheFirstPages) {
  const std::int64_t before = q7::test::residentBytes();
  RecordQueue queue(std::uint64_t{64} << 20);
  const auto record = bytes(400); // an entry of 420 bytes
  std::uint64_t highestEnd = 0;
  bool delivered = true;
  for (std::int64_t i = 0; i < 200000 && delivered; ++i) { // 84 MB, more than the buffer
    delivered = queue.push(7, i, record);
    highestEnd = std::max(highestEnd, queue.writePosition() & (queue.capacity() - 1));
    RecordQueue::Entry entry;
    delivered = delivered && queue.front(entry) && entry.timestampNs == i && entry.record.size() == 400 &&
                std::memcmp(entry.record.data(), record.data(), 400) == 0;
    queue.release();
  }
  EXPECT_TRUE(delivered);
  EXPECT_GT(queue.writePosition(), queue.capacity());
  EXPECT_LE(highestEnd, RecordQueue::kHotBytes + 420);
  EXPECT_LT(q7::test::residentBytes() - before, std::int64_t{16} << 20);
}

// A backlog (the disk is slow) takes all of the buffer as before; once the
// writer has caught up, the producers come back to its start.
TEST(RecordQueue, ABacklogStillTakesTheWholeBufferAndThenTheProducersStartOver) {
  RecordQueue queue(RecordQueue::kHotBytes * 4);
  const auto record = bytes(1004); // an entry of 1024 bytes
  const std::uint64_t backlog = RecordQueue::kHotBytes * 3 / 1024;
  for (std::uint64_t i = 0; i < backlog; ++i) ASSERT_TRUE(queue.push(1, static_cast<std::int64_t>(i), record));
  EXPECT_EQ(queue.bytesQueued(), RecordQueue::kHotBytes * 3);
  RecordQueue::Entry entry;
  for (std::uint64_t i = 0; i < backlog; ++i) {
    ASSERT_TRUE(queue.front(entry));
    EXPECT_EQ(entry.timestampNs, static_cast<std::int64_t>(i));
    queue.release();
  }
  EXPECT_FALSE(queue.front(entry));
  // The next entry goes to offset 0 behind a wrap marker; the skipped end
  // counts as queued until the writer has passed it.
  ASSERT_TRUE(queue.push(2, -1, record));
  EXPECT_EQ(queue.writePosition(), queue.capacity() + 1024);
  EXPECT_EQ(queue.bytesQueued(), queue.capacity() - RecordQueue::kHotBytes * 3 + 1024);
  ASSERT_TRUE(queue.front(entry));
  EXPECT_EQ(entry.group, 2);
  EXPECT_EQ(entry.timestampNs, -1);
  ASSERT_EQ(entry.record.size(), record.size());
  EXPECT_EQ(std::memcmp(entry.record.data(), record.data(), record.size()), 0);
  queue.release();
  EXPECT_EQ(queue.bytesQueued(), 0u);
}

} // namespace
} // namespace q7::storage
