#pragma once

#include <cstdint>

namespace q7::test {

// The bytes this process holds on the heap (malloc and new) now, as its
// allocator counts them: the sanitizer's allocator under a sanitizer, else
// the C library's. Unlike the resident memory it leaves out what a sanitizer
// adds (shadow memory, the quarantine of freed blocks) and what a busy
// machine changes (pages paged in or out), so a bound on it holds for the
// program's own memory in every build.
std::int64_t heapBytesInUse();

} // namespace q7::test
