#pragma once

#include <cstdint>

namespace q7::test {

// This process's resident memory in bytes, from /proc/self/statm.
std::int64_t residentBytes();

} // namespace q7::test
