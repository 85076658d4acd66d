/*
 * Parses a multiplexor value in one pass, independent of the locale and of the platform's width of
 * long.
 */
#include "dbc/MuxValue.h"

namespace q7::dbc {

std::uint32_t parseMuxValue(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::uint64_t magnitude = 0;
  bool overflow = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + std::uint64_t(text[i] - '0');
    // Capping at each digit keeps the 64-bit product from overflowing.
    if (magnitude > 0xFFFFFFFFu) {
      overflow = true;
      magnitude = 0xFFFFFFFFu; // stays saturated; further digits keep it there
    }
  }
  // Returns before the sign is applied: "-4294967296" gives 4294967295, not 1.
  if (overflow) return 0xFFFFFFFFu;
  const auto value = static_cast<std::uint32_t>(magnitude);
  return negative ? static_cast<std::uint32_t>(0u - value) : value;
}

} // namespace q7::dbc
