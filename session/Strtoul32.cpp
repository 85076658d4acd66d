/*
 * Reads an unsigned number as strtoul does with base 0 and reports errors as std::stoul does, but
 * with a range of 32 bits on every platform. Text after the last digit is ignored.
 */
#include "session/Strtoul32.h"

#include <stdexcept>

namespace q7::session {

namespace {

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // Above every base, so any other character ends the number.
  return 99;
}

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

} // namespace

std::uint32_t strtoul32(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && text[i] == '0') {
    // "0x" counts as a prefix only when a hex digit follows; "0xg" reads as 0.
    if (i + 2 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') && digitValue(text[i + 2]) < 16) {
      base = 16;
      i += 2;
    } else {
      // The 0 is not skipped: it counts as a digit, so "0" alone is valid, and "08" gives 0.
      base = 8;
    }
  }
  std::uint64_t value = 0;
  bool overflow = false;
  bool anyDigit = false;
  for (; i < text.size(); ++i) {
    const int digit = digitValue(text[i]);
    if (digit >= base) break;
    anyDigit = true;
    if (!overflow) {
      value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
      // Further digits are read but no longer added, so the 64-bit value cannot wrap.
      if (value > 0xFFFFFFFFull) overflow = true;
    }
  }
  if (!anyDigit) throw std::invalid_argument("stoul");
  if (overflow) throw std::out_of_range("stoul");
  const auto magnitude = static_cast<std::uint32_t>(value);
  // A minus sign wraps modulo 2^32: "-1" gives 4294967295.
  return negative ? static_cast<std::uint32_t>(0u - magnitude) : magnitude;
}

} // namespace q7::session
