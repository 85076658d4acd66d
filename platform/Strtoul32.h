#pragma once

#include <cstdint>
#include <string_view>

namespace q7::platform {

// What C's strtoul gives where unsigned long has 32 bits: leading white space,
// one sign (a minus negates modulo 2^32), then digits of the base (8, 10 or
// 16, or 0); base 0 reads "0x"/"0X" as hexadecimal (only when a hex digit
// follows), a leading "0" as octal, else decimal. Reading stops at the first character that does
// not fit. A magnitude above 0xFFFFFFFF saturates to 0xFFFFFFFF.
struct Strtoul32 {
  std::uint32_t value = 0;
  bool anyDigit = false; // false: nothing was read, value is 0
  bool overflow = false;
};
Strtoul32 strtoul32(std::string_view text, int base);

// std::stoul(text, nullptr, 0) where unsigned long has 32 bits: throws
// std::invalid_argument("stoul") without digits and std::out_of_range("stoul")
// above 0xFFFFFFFF.
std::uint32_t stoul32(std::string_view text);

} // namespace q7::platform
