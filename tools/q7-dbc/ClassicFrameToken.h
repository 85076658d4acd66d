#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/HexDigit.h"

namespace q7::tools {

// A classic data frame as most candump lines carry it, its payload bytes in
// one little-endian word (byte 0 lowest), bytes past the length zero.
struct ClassicFrame {
  std::uint32_t id = 0;
  bool extended = false;
  std::uint8_t length = 0;
  std::uint64_t payload = 0;
};

namespace detail {
// 0 .. 15 for hex digits, 0xFF for any other byte: one OR of all the digits
// of a token tells whether they were all hex.
inline std::uint8_t hexDigitByte(char c) { return static_cast<std::uint8_t>(platform::hexDigitValue(c)); }

// Eight hex digits, digit 0 in the lowest byte of `chars`, as the four bytes
// they write (byte 0 lowest); false when any is no hex digit. All bytes at
// once: per-byte sums that never carry into the next byte.
inline bool hexChunk(std::uint64_t chars, std::uint32_t& bytes) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const std::uint64_t low7 = chars & ~kHigh;
  // Bit 7 of each byte: its low seven bits lie in [lo, hi].
  const auto inRange = [&](std::uint64_t lo, std::uint64_t hi) {
    return (low7 + (0x80 - lo) * kOnes) & ~(low7 + (0x7F - hi) * kOnes) & kHigh;
  };
  const std::uint64_t hex = (inRange('0', '9') | inRange('A', 'F') | inRange('a', 'f')) & ~chars;
  if (hex != kHigh) return false;
  // '0'..'9' keep their low nibble, letters (bit 6 set) add 9 to theirs.
  const std::uint64_t nibbles = (chars & 0x0F * kOnes) + ((chars >> 6) & kOnes) * 9;
  std::uint64_t pairs = ((nibbles << 4) | (nibbles >> 8)) & 0x00FF00FF00FF00FFull;
  pairs = (pairs | (pairs >> 8)) & 0x0000FFFF0000FFFFull;
  bytes = static_cast<std::uint32_t>(pairs | (pairs >> 16));
  return true;
}

inline std::uint64_t loadChars(const char* text) {
  std::uint64_t chars;
  std::memcpy(&chars, text, sizeof chars);
  return chars;
}

} // namespace detail

// The token "III#DD.." or "IIIIIIII#DD.." with up to eight bytes written as
// plain hex pairs and an identifier in range: what the frame parser makes of
// it, without its general paths. False for anything else (FD and remote
// frames, separators, errors), which the frame parser then takes.
inline bool parseClassicFrame(std::string_view token, ClassicFrame& frame) {
  const std::size_t size = token.size();
  const char* text = token.data();
  std::size_t idDigits;
  if (size >= 4 && text[3] == '#')
    idDigits = 3;
  else if (size >= 9 && text[8] == '#')
    idDigits = 8;
  else
    return false;
  const std::size_t payloadDigits = size - idDigits - 1;
  if (payloadDigits > 16 || payloadDigits % 2 != 0) return false;
  constexpr bool kLittle = std::endian::native == std::endian::little;
  std::uint8_t bad = 0;
  std::uint32_t id = 0;
  if (kLittle && idDigits == 8) {
    std::uint32_t bytes = 0;
    if (!detail::hexChunk(detail::loadChars(text), bytes)) return false;
    id = __builtin_bswap32(bytes);
  } else {
    for (std::size_t i = 0; i < idDigits; ++i) {
      const std::uint8_t digit = detail::hexDigitByte(text[i]);
      bad |= digit;
      id = id << 4 | (digit & 0xFu);
    }
  }
  std::uint64_t payload = 0;
  const char* digits = text + idDigits + 1;
  std::size_t byte = 0;
  if (kLittle) {
    for (; byte + 4 <= payloadDigits / 2; byte += 4) {
      std::uint32_t bytes = 0;
      if (!detail::hexChunk(detail::loadChars(digits + 2 * byte), bytes)) return false;
      payload |= std::uint64_t{bytes} << (8 * byte);
    }
  }
  for (; byte < payloadDigits / 2; ++byte) {
    const std::uint8_t high = detail::hexDigitByte(digits[2 * byte]);
    const std::uint8_t low = detail::hexDigitByte(digits[2 * byte + 1]);
    bad |= high | low;
    payload |= std::uint64_t((high & 0xFu) << 4 | (low & 0xFu)) << (8 * byte);
  }
  if (bad & 0xF0) return false;
  if (id > (idDigits == 8 ? 0x1FFFFFFFu : 0x7FFu)) return false;
  frame.id = id;
  frame.extended = idDigits == 8;
  frame.length = static_cast<std::uint8_t>(payloadDigits / 2);
  frame.payload = payload;
  return true;
}

// The frame of a candump line whose last token (before trailing blanks) is
// such a classic frame, found by a scan from the end that looks at eight
// bytes at a time. The token then holds the line's last '#', so it is the
// frame token of the line. False for any other line, which then goes the
// general way.
inline bool parseClassicLine(std::string_view line, ClassicFrame& frame) {
  const auto isBlank = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  const char* text = line.data();
  std::size_t end = line.size();
  while (end > 0 && isBlank(static_cast<unsigned char>(text[end - 1]))) --end;
  // Back to the last byte up to ' ' (blanks and control bytes).
  std::size_t start = end;
  bool found = false;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    while (start >= 8) {
      const std::uint64_t chars = detail::loadChars(text + start - 8);
      const std::uint64_t above = (((chars & ~kHigh) + 0x5F5F5F5F5F5F5F5Full) | chars) & kHigh;
      const std::uint64_t low = ~above & kHigh;
      if (low != 0) {
        start = start - 8 + static_cast<std::size_t>((63 - std::countl_zero(low)) / 8) + 1;
        found = true;
        break;
      }
      start -= 8;
    }
  }
  if (!found)
    while (start > 0 && static_cast<unsigned char>(text[start - 1]) > 0x20) --start;
  // A control byte that is no blank belongs to the token: the general way.
  if (start > 0 && !isBlank(static_cast<unsigned char>(text[start - 1]))) return false;
  return parseClassicFrame(std::string_view(text + start, end - start), frame);
}

} // namespace q7::tools
