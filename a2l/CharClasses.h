#pragma once

// The byte classes the A2L tokenizer and the formula compiler share: the
// text is read as bytes, whatever the locale.

namespace q7::a2l {

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
// The value of a hexadecimal digit, -1 for any other byte.
inline int hexDigit(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

} // namespace q7::a2l
