#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

namespace q7::storage {

// The byte ring between the producers of a recording and its writer thread.
// Producers copy an entry in under one short lock and never wait for room; the
// one consumer reads entries without a lock. Both positions only grow; the
// byte at position p lies at p & mask.
//
// Entry, in native byte order: int32 length (record bytes + 16), uint64 group,
// int64 timestamp, the record; the entry takes record bytes + 20 rounded up to
// a multiple of 4. A length of -1 is the wrap marker: the rest of the buffer
// holds nothing and the next entry starts at offset 0.
//
// The pages of the buffer become resident as entries are first written into
// them, and stay so. A producer that finds the queue empty once it has come
// kHotBytes into the buffer therefore wraps there, as if the buffer ended: a
// long measurement whose writer keeps up reuses the first pages instead of
// making all of the buffer resident in turn (64 MiB over the first minutes of
// a measurement of a few kilobytes a second). A backlog spreads into the rest,
// which then stays resident as its high-water mark. Until the writer has read
// the first entry behind such a marker, the skipped end counts as queued, so
// the room left is the kHotBytes and more before it.
class RecordQueue {
public:
  static constexpr std::uint64_t kHotBytes = std::uint64_t{1} << 20;

  // The smallest power of two that is at least max(requested, 64).
  static std::uint64_t capacityFor(std::uint64_t requestedBytes);

  // Allocates the buffer without touching it; throws std::bad_alloc.
  explicit RecordQueue(std::uint64_t requestedBytes);
  RecordQueue(const RecordQueue&) = delete;
  RecordQueue& operator=(const RecordQueue&) = delete;

  // False when the entry would take more than half the buffer or there is no
  // room for it now.
  bool push(std::uint16_t group, std::int64_t timestampNs, std::span<const std::uint8_t> record);

  struct Entry {
    std::uint16_t group = 0;
    std::int64_t timestampNs = 0;
    std::span<const std::uint8_t> record;
  };
  // Consumer only: the oldest entry, which stays in place until release().
  bool front(Entry& entry);
  // Consumer only: frees the entry front() returned.
  void release();

  std::uint64_t capacity() const { return capacity_; }
  // Write position minus read position: entries, their rounding and skipped
  // buffer ends included.
  std::uint64_t bytesQueued() const;
  std::uint64_t writePosition() const { return writePos_.load(std::memory_order_acquire); }
  std::uint64_t readPosition() const { return readPos_.load(std::memory_order_acquire); }

private:
  static constexpr std::uint64_t kHeaderBytes = 20;

  // Capacity, mask and buffer share a cache line that only changes at
  // construction; each position has a line of its own.
  alignas(64) std::uint64_t capacity_;
  std::uint64_t mask_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  alignas(64) std::atomic<std::uint64_t> writePos_{0};
  alignas(64) std::atomic<std::uint64_t> readPos_{0};
  alignas(64) std::mutex pushMutex_; // serialises the producers
  // Consumer-side state: where the entry handed out by front() ends.
  std::uint64_t consumeEnd_ = 0;
};

} // namespace q7::storage
