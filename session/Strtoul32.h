#pragma once
#include <cstdint>
#include <string_view>

namespace q7::session {

// Reads text the way std::stoul reads it with base 0 where unsigned long has
// 32 bits: leading white space, one sign (a minus negates modulo 2^32),
// "0x"/"0X" hexadecimal, a leading "0" octal, else decimal, stopping at the
// first character that does not fit. Throws std::invalid_argument("stoul")
// without digits and std::out_of_range("stoul") above 0xFFFFFFFF.
std::uint32_t strtoul32(std::string_view text);

} // namespace q7::session
