#pragma once

// Narrowing of A2L numbers into integer fields: truncated toward zero, the
// field keeping the low bits of its width. A NaN gives 0 and values beyond
// the signed 64-bit range saturate, so no conversion is undefined.

#include <cmath>
#include <cstdint>
#include <limits>

#include "a2l/Lexer.h"

namespace q7::a2l {

inline std::int64_t truncateToInt64(double value) {
  if (std::isnan(value)) return 0;
  constexpr double kLimit = 9223372036854775808.0; // 2^63
  if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (value <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

template <class T>
T lowBits(double value) {
  return static_cast<T>(static_cast<std::uint64_t>(truncateToInt64(value)));
}

// As above, but exact for integers beyond 2^53 that the token spells out.
template <class T>
T lowBits(const Token& token) {
  if (const auto exact = token.exactInteger()) return static_cast<T>(*exact);
  return lowBits<T>(token.number);
}

// The unsigned 64-bit value of a BIT_MASK: exact when written as an integer,
// else truncated, with the upper half of the unsigned range kept.
inline std::uint64_t toUint64(const Token& token) {
  if (const auto exact = token.exactInteger()) return *exact;
  const double value = token.number;
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  if (value >= 9223372036854775808.0) return static_cast<std::uint64_t>(value);
  return lowBits<std::uint64_t>(value);
}

} // namespace q7::a2l
