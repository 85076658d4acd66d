#pragma once

#include <chrono>
#include <cstdint>

namespace q7::platform {

// The steady clock in nanoseconds: the host time of frames, records and
// console lines, and the clock of every timeout and duration measured here.
inline std::int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The wall clock in nanoseconds since 1970 (UTC): when a recording started.
inline std::int64_t utcNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

} // namespace q7::platform
