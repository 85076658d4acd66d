#include "storage/RecordQueue.h"

#include <cstring>
#include <limits>

namespace q7::storage {

namespace {
constexpr std::int32_t kWrapMarker = -1;
constexpr std::uint64_t kMinCapacity = 64;
} // namespace

std::uint64_t RecordQueue::capacityFor(std::uint64_t requestedBytes) {
  std::uint64_t wanted = requestedBytes < kMinCapacity ? kMinCapacity : requestedBytes;
  constexpr std::uint64_t kLargest = std::uint64_t{1} << 63;
  if (wanted > kLargest) return kLargest;
  std::uint64_t capacity = kMinCapacity;
  while (capacity < wanted) capacity <<= 1;
  return capacity;
}

// Left as the allocator hands it out, not zero-filled: push writes every byte
// before the consumer reads it, so the system maps the buffer's pages only as
// records arrive. Filling 64 MiB at every measurement start took seconds on a
// busy machine and kept all of it resident however few records came.
RecordQueue::RecordQueue(std::uint64_t requestedBytes)
    : capacity_(capacityFor(requestedBytes)), mask_(capacity_ - 1),
      buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(capacity_)) {}

bool RecordQueue::push(std::uint16_t group, std::int64_t timestampNs, std::span<const std::uint8_t> record) {
  const std::uint64_t n = record.size();
  if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) - 16) return false;
  const std::uint64_t need = (n + kHeaderBytes + 3) & ~std::uint64_t{3};
  if (need > capacity_ / 2) return false;

  std::lock_guard lock(pushMutex_);
  std::uint64_t w = writePos_.load(std::memory_order_relaxed);
  const std::uint64_t r = readPos_.load(std::memory_order_acquire);
  std::uint64_t off = w & mask_;
  const std::uint64_t tail = capacity_ - off;
  const std::uint64_t free = capacity_ - (w - r);
  // Past the hot pages with nothing queued: start over at offset 0. Only an
  // empty queue, so that the skipped end, which counts as queued until the
  // writer has passed the marker, never holds back entries still to be read.
  const bool wrapEarly = off >= kHotBytes && r == w && free >= need + tail;
  if (tail < need || wrapEarly) {
    if (free < need + tail) return false;
    std::memcpy(buffer_.get() + off, &kWrapMarker, sizeof kWrapMarker);
    w += tail;
    off = 0;
  } else if (free < need) {
    return false;
  }
  std::uint8_t* at = buffer_.get() + off;
  const std::int32_t length = static_cast<std::int32_t>(n + 16);
  const std::uint64_t group64 = group;
  std::memcpy(at, &length, 4);
  std::memcpy(at + 4, &group64, 8);
  std::memcpy(at + 12, &timestampNs, 8);
  if (n > 0) std::memcpy(at + 20, record.data(), n);
  writePos_.store(w + need, std::memory_order_release);
  return true;
}

bool RecordQueue::front(Entry& entry) {
  std::uint64_t r = readPos_.load(std::memory_order_relaxed);
  if (r == writePos_.load(std::memory_order_acquire)) return false;
  std::uint64_t off = r & mask_;
  std::int32_t length;
  std::memcpy(&length, buffer_.get() + off, 4);
  if (length == kWrapMarker) {
    // A marker is published together with the entry after it.
    r += capacity_ - off;
    off = 0;
    std::memcpy(&length, buffer_.get(), 4);
  }
  const std::uint8_t* at = buffer_.get() + off;
  std::uint64_t group64;
  std::memcpy(&group64, at + 4, 8);
  std::memcpy(&entry.timestampNs, at + 12, 8);
  entry.group = static_cast<std::uint16_t>(group64);
  entry.record = std::span<const std::uint8_t>(at + 20, static_cast<std::size_t>(length) - 16);
  consumeEnd_ = r + ((static_cast<std::uint64_t>(length) + 7) & ~std::uint64_t{3});
  return true;
}

void RecordQueue::release() { readPos_.store(consumeEnd_, std::memory_order_release); }

std::uint64_t RecordQueue::bytesQueued() const {
  const std::uint64_t r = readPos_.load(std::memory_order_acquire);
  const std::uint64_t w = writePos_.load(std::memory_order_acquire);
  return w - r;
}

} // namespace q7::storage
