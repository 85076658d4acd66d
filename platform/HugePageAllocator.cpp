#include "platform/HugePageAllocator.h"

#include <cstdint>

#include <sys/mman.h>

namespace q7::platform {
namespace {

std::size_t roundUp(std::size_t bytes) { return (bytes + kHugePageSize - 1) / kHugePageSize * kHugePageSize; }

} // namespace

void* allocateHugePages(std::size_t bytes) {
  if (bytes > static_cast<std::size_t>(-1) - 2 * kHugePageSize) throw std::bad_alloc();
  const std::size_t size = roundUp(bytes);
  // Mapped with room for the alignment, then cut to it: huge pages need a
  // block that starts on a 2 MiB boundary.
  const std::size_t mapped = size + kHugePageSize;
  void* raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
  if (aligned > start) ::munmap(raw, aligned - start);
  const std::uintptr_t end = start + mapped;
  if (end > aligned + size) ::munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
  // Without transparent huge pages the advice fails and the block stays
  // ordinary memory.
  ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void adviseHugePages(void* data, std::size_t bytes) {
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
  const std::uintptr_t last = (start + bytes) / kHugePageSize * kHugePageSize;
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

std::string largeString(std::size_t bytes) {
  std::string text;
  text.reserve(bytes);
  adviseHugePages(text.data(), text.capacity());
  return text;
}

void freeHugePages(void* block, std::size_t bytes) {
  if (block) ::munmap(block, roundUp(bytes));
}

} // namespace q7::platform
