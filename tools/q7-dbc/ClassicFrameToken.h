#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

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
inline constexpr std::array<std::uint8_t, 256> kHexDigits = [] {
  std::array<std::uint8_t, 256> digits{};
  for (int c = 0; c < 256; ++c)
    digits[static_cast<std::size_t>(c)] = c >= '0' && c <= '9'   ? static_cast<std::uint8_t>(c - '0')
                                          : c >= 'a' && c <= 'f' ? static_cast<std::uint8_t>(c - 'a' + 10)
                                          : c >= 'A' && c <= 'F' ? static_cast<std::uint8_t>(c - 'A' + 10)
                                                                 : std::uint8_t{0xFF};
  return digits;
}();
} // namespace detail

// The token "III#DD.." or "IIIIIIII#DD.." with up to eight bytes written as
// plain hex pairs and an identifier in range: what the frame parser makes of
// it, without its general paths. False for anything else (FD and remote
// frames, separators, errors), which the frame parser then takes.
inline bool parseClassicFrame(std::string_view token, ClassicFrame& frame) {
  const std::size_t size = token.size();
  std::size_t idDigits;
  if (size >= 4 && token[3] == '#')
    idDigits = 3;
  else if (size >= 9 && token[8] == '#')
    idDigits = 8;
  else
    return false;
  const std::size_t payloadDigits = size - idDigits - 1;
  if (payloadDigits > 16 || payloadDigits % 2 != 0) return false;
  const auto* text = reinterpret_cast<const unsigned char*>(token.data());
  std::uint8_t bad = 0;
  std::uint32_t id = 0;
  for (std::size_t i = 0; i < idDigits; ++i) {
    const std::uint8_t digit = detail::kHexDigits[text[i]];
    bad |= digit;
    id = id << 4 | (digit & 0xFu);
  }
  std::uint64_t payload = 0;
  const unsigned char* digits = text + idDigits + 1;
  for (std::size_t byte = 0; byte < payloadDigits / 2; ++byte) {
    const std::uint8_t high = detail::kHexDigits[digits[2 * byte]];
    const std::uint8_t low = detail::kHexDigits[digits[2 * byte + 1]];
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

} // namespace q7::tools
