#pragma once

// Numbers as text, byte for byte as printf writes them in the "C" locale, but
// several times faster: std::to_chars, with a short path for the values that
// decoded signals mostly have (integers, and few decimals after scaling).

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace q7::platform {

// Room that formatGeneral needs at most (precision up to 17).
inline constexpr std::size_t kGeneralChars = 32;

// printf "%.<precision>g": precision 0 counts as 1, at most 17 is supported.
// Writes into [first, last) and returns the end of the text, or nullptr when
// it does not fit (no terminating NUL).
char* formatGeneral(char* first, char* last, double value, int precision);
// formatGeneral, faster for values of at most `decimals` decimals (such as a
// raw integer times a factor plus an offset of that many decimals); any
// other value is formatted as formatGeneral does.
inline constexpr int kMaxShortDecimals = 8;
char* formatGeneralDecimals(char* first, char* last, double value, int precision, int decimals);
// The fewest decimals, 0 .. kMaxShortDecimals, that write the value exactly
// enough to read it back; -1 when it needs more (or is not finite).
int shortDecimals(double value);
// printf "%<width>.<precision>f", padded with blanks on the left.
char* formatFixed(char* first, char* last, double value, int precision, int width = 0);

// An integer in decimal, as printf's "%lld"; needs 20 bytes of room. It is
// also "%.10g" of the integer converted to double while its magnitude is
// below 10^10.
char* formatInteger(char* first, long long value);

namespace detail {
// The decimal digits of 0 .. 999, left-aligned in four bytes, the last byte
// holding their count: one store of fixed size writes any of them, and no
// branch depends on the count.
extern const std::array<std::array<char, 4>, 1000> kSmallNumbers;
} // namespace detail

// formatInteger of a value below 1000, for the hottest paths; needs 4 bytes
// of room (the byte after the digits is overwritten).
inline char* formatSmallInteger(char* first, unsigned value) {
  const auto& entry = detail::kSmallNumbers[value];
  std::memcpy(first, entry.data(), 4);
  return first + static_cast<unsigned char>(entry[3]);
}

namespace detail {
extern const std::array<std::uint64_t, 20> kPowers10; // 10^i

// GCC's and Clang's 128-bit integer, for shifts across two words.
__extension__ typedef unsigned __int128 Unsigned128;

// The eight decimal digits of a value below 10^8 with leading zeros, as
// characters, the first in the lowest byte (in memory first on a
// little-endian machine): each step splits all lanes at
// once (by 10^4, 10^2, 10), dividing by multiplication and shift.
inline std::uint64_t eightDigits(std::uint64_t value) {
  const std::uint64_t merged = value / 10000 | (value % 10000) << 32;
  const std::uint64_t hundreds = ((merged * 10486) >> 20) & 0x0000007F0000007Full;
  const std::uint64_t pairs = ((merged - 100 * hundreds) << 16) + hundreds;
  std::uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000Full;
  tens += (pairs - 10 * tens) << 8;
  return tens + 0x3030303030303030ull;
}

// r / 10^decimals (r of `digits` digits, 1 .. 15; decimals 0 .. 8) in
// fixed notation with its trailing zeros dropped, little-endian only.
inline char* writeDecimal(char* first, std::uint64_t r, int digits, bool negative, int decimals) {
  // All digits of r as 16 characters with leading zeros, in one 128-bit
  // integer (the first character lowest); the integer part is the (at least
  // one) digits before the last `decimals`, the fraction those without their
  // trailing zeros. Shifted into place in registers and stored in pieces of
  // fixed size: no branch on any length, and no load of what was just
  // stored (which the processor could not forward).
  // Most values have fewer than nine digits: their upper eight are zeros.
  const std::uint64_t high = r < 100000000 ? 0x3030303030303030ull : eightDigits(r / 100000000);
  const std::uint64_t low = eightDigits(r < 100000000 ? r : r % 100000000);
  const Unsigned128 all = static_cast<Unsigned128>(low) << 64 | high;
  const int integerDigits = std::max(digits - decimals, 1);
  const Unsigned128 integer = all >> (8 * (16 - decimals - integerDigits));
  // '0' characters at the end: zero bytes at the top of the last eight.
  const int trailingZeros = std::min(std::countl_zero(low ^ 0x3030303030303030ull) / 8, decimals);
  const int fractionDigits = decimals - trailingZeros;
  const std::uint64_t fraction = low >> (8 * ((8 - decimals) & 7)); // decimals 0: not written
  char* p = first;
  *p = '-';
  p += negative ? 1 : 0;
  const auto integerLow = static_cast<std::uint64_t>(integer);
  const auto integerHigh = static_cast<std::uint64_t>(integer >> 64);
  std::memcpy(p, &integerLow, 8);
  std::memcpy(p + 8, &integerHigh, 8);
  p += integerDigits;
  *p = '.';
  std::memcpy(p + 1, &fraction, 8);
  return p + (fractionDigits > 0 ? fractionDigits + 1 : 0);
}
} // namespace detail

// magnitude / 10^decimals, decimals 0 .. kMaxShortDecimals, magnitude 1 ..
// 10^15 - 1, with its trailing decimal zeros dropped: what "%.Pg" writes for
// a value that rounds to it at P >= its significant digits, when that is at
// least 10^-4. Needs kGeneralChars of room; little-endian machines only.
// Inline, as decoders call it for most of their values.
inline char* formatDecimal(char* first, std::uint64_t magnitude, bool negative, int decimals) {
  const int bits = 64 - std::countl_zero(magnitude | 1);
  const int estimate = (bits * 1233) >> 12;
  const int digits = estimate + (magnitude >= detail::kPowers10[static_cast<std::size_t>(estimate)] ? 1 : 0);
  return detail::writeDecimal(first, magnitude, digits, negative, decimals);
}

void appendGeneral(std::string& out, double value, int precision);
void appendFixed(std::string& out, double value, int precision, int width = 0);

} // namespace q7::platform
