#pragma once

// The byte classes the A2L tokenizer and the formula compiler share: the
// text is read as bytes, whatever the locale.

namespace q7::a2l {

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace q7::a2l
