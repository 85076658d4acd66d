#include "tests/support/HeapBytes.h"

#include <cstddef>

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define Q7_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define Q7_SANITIZER_ALLOCATOR 1
#endif
#endif

#ifdef Q7_SANITIZER_ALLOCATOR
// The sanitizers' common allocator interface (sanitizer/allocator_interface.h,
// which GCC does not install).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace q7::test {

std::int64_t heapBytesInUse() {
#ifdef Q7_SANITIZER_ALLOCATOR
  return static_cast<std::int64_t>(__sanitizer_get_current_allocated_bytes());
#else
  const struct mallinfo2 info = ::mallinfo2();
  // Small blocks in the arenas, and the large ones mapped on their own.
  return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
#endif
}

} // namespace q7::test
