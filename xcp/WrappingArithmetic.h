#pragma once

#include <cstdint>

namespace q7::xcp {

// Slave times are the slave's counter times its tick and may lie anywhere in
// 64 bits, far from host time: offsets between the two wrap as two's
// complement instead of overflowing, so a slave's odd clock can never make
// the arithmetic undefined.
inline std::int64_t wrappingAdd(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

inline std::int64_t wrappingSubtract(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

} // namespace q7::xcp
