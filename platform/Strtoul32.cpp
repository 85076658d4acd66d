/*
 * Reads a 32-bit unsigned number without depending on how wide unsigned long is: digits gather in
 * 64 bits and are judged against the 32-bit limit. stoul32 is the same reading with base 0, its
 * two flags turned into exceptions.
 */
#include "platform/Strtoul32.h"

#include "platform/HexDigit.h"

#include <stdexcept>

namespace q7::platform {

namespace {

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

} // namespace

Strtoul32 strtoul32(std::string_view text, int base) {
  std::size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // In base 0, "0xg" has no prefix by this test: it goes on as octal, reads "0" and stops at the
  // x.
  const bool hexPrefix = i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
                         hexDigitValue(text[i + 2]) >= 0;
  if ((base == 0 || base == 16) && hexPrefix) {
    base = 16;
    i += 2;
  } else if (base == 0) {
    base = i < text.size() && text[i] == '0' ? 8 : 10;
  }
  Strtoul32 result;
  std::uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const int digit = hexDigitValue(text[i]);
    if (digit < 0 || digit >= base) break;
    result.anyDigit = true;
    // Once past 32 bits the sum is left alone, so it cannot wrap in 64 bits; the digits after it
    // are still consumed.
    if (!result.overflow) {
      magnitude = magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
      if (magnitude > 0xFFFFFFFFull) result.overflow = true;
    }
  }
  if (result.overflow) {
    result.value = 0xFFFFFFFFu;
  } else {
    const auto value = static_cast<std::uint32_t>(magnitude);
    // "-1" becomes 0xFFFFFFFF here without counting as an overflow.
    result.value = negative ? static_cast<std::uint32_t>(0u - value) : value;
  }
  return result;
}

std::uint32_t stoul32(std::string_view text) {
  const Strtoul32 result = strtoul32(text, 0);
  if (!result.anyDigit) throw std::invalid_argument("stoul");
  if (result.overflow) throw std::out_of_range("stoul");
  return result.value;
}

} // namespace q7::platform
