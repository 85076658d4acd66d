#pragma once

#include <cstdint>
#include <string_view>

namespace q7::dbc {

// Reads a multiplexor value as strtoul with base 10 does for a 32-bit
// unsigned long: leading white space and a sign, then decimal digits, the
// rest ignored; no digits give 0, a magnitude above 4294967295 gives
// 4294967295, a minus negates modulo 2^32. Never fails.
std::uint32_t parseMuxValue(std::string_view text);

} // namespace q7::dbc
