#pragma once

// Numbers as text, byte for byte as printf writes them in the "C" locale, but
// several times faster: std::to_chars, with a short path for the values that
// decoded signals mostly have (integers, and few decimals after scaling).

#include <array>
#include <cstddef>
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
// magnitude / 10^decimals, decimals 0 .. kMaxShortDecimals, magnitude 1 ..
// 10^15 - 1, with its trailing decimal zeros dropped: what "%.Pg" writes for
// a value that rounds to it at P >= its significant digits, when that is at
// least 10^-4. Needs kGeneralChars of room; little-endian machines only.
char* formatDecimal(char* first, std::uint64_t magnitude, bool negative, int decimals);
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

void appendGeneral(std::string& out, double value, int precision);
void appendFixed(std::string& out, double value, int precision, int width = 0);

} // namespace q7::platform
