#pragma once

// An allocator for tables of a million entries and more. Filling such a table
// touches its memory page by page, and on a virtual machine each first touch
// of a 4 KiB page can cost tens of microseconds: more than computing the
// entries does. Blocks of 2 MiB and more are therefore mapped on their own,
// aligned to 2 MiB and offered to the kernel for transparent huge pages, which
// it fills 512 small pages at a time where its settings allow ("madvise" or
// "always"); elsewhere they behave as ordinary memory. Smaller blocks come
// from operator new.

#include <cstddef>
#include <new>
#include <string>

namespace q7::platform {

inline constexpr std::size_t kHugePageSize = std::size_t{2} << 20;

// A block of `bytes` (at least kHugePageSize) aligned to kHugePageSize; throws
// std::bad_alloc when the system has no room.
void* allocateHugePages(std::size_t bytes);
void freeHugePages(void* block, std::size_t bytes);
// Offers the whole 2 MiB pages within [data, data + bytes) of a large buffer
// allocated elsewhere (the reserve of a std::string or std::vector) to the
// kernel for transparent huge pages, as allocateHugePages does for its own
// blocks; for memory not yet written. Without huge pages it does nothing.
void adviseHugePages(void* data, std::size_t bytes);
// An empty string with room for `bytes`, offered for huge pages: for the
// whole text of a large file.
std::string largeString(std::size_t bytes);

template <class T>
struct HugePageAllocator {
  using value_type = T;

  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kHugePageSize) return static_cast<T*>(::operator new(bytes));
    return static_cast<T*>(allocateHugePages(bytes));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kHugePageSize) {
      ::operator delete(p);
    } else {
      freeHugePages(p, bytes);
    }
  }

  template <class U>
  bool operator==(const HugePageAllocator<U>&) const noexcept {
    return true;
  }
};

} // namespace q7::platform
