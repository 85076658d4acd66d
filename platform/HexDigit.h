#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace q7::platform {

namespace detail {
// A table, not comparisons: the digits of CAN payloads are random, and
// branches on them mispredict (decoding long candump logs spends its time
// here).
inline constexpr std::array<std::int8_t, 256> kHexDigitValues = [] {
  std::array<std::int8_t, 256> values{};
  for (int c = 0; c < 256; ++c)
    values[static_cast<std::size_t>(c)] = c >= '0' && c <= '9'   ? static_cast<std::int8_t>(c - '0')
                                          : c >= 'a' && c <= 'f' ? static_cast<std::int8_t>(c - 'a' + 10)
                                          : c >= 'A' && c <= 'F' ? static_cast<std::int8_t>(c - 'A' + 10)
                                                                 : std::int8_t{-1};
  return values;
}();
} // namespace detail

// The value of a hexadecimal digit ('0'-'9', 'a'-'f', 'A'-'F'), -1 for any
// other byte, whatever the locale. As an unsigned byte the -1 is 0xFF: an OR
// of several digits' values has a high bit set when one was no digit.
constexpr int hexDigitValue(char c) { return detail::kHexDigitValues[static_cast<unsigned char>(c)]; }

} // namespace q7::platform
