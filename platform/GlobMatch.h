#pragma once

#include <cstddef>
#include <string_view>

namespace q7::platform {

// Whether the whole `text` matches the whole `pattern`: '*' matches any run
// of bytes (also none), '?' exactly one byte, every other byte itself. With
// `foldText`, the text's ASCII capitals compare as their lower case, for a
// pattern made lower case beforehand (the pattern itself is never folded).
//
// One pass with one point to return to, the latest '*' and where the text
// stood then: on a mismatch that '*' takes one more byte of the text, so a
// match costs at most the product of the two lengths and allocates nothing.
// A '*' of the pattern is a wildcard before it is a character, so "*"
// matches the text "*x".
inline bool globMatch(std::string_view pattern, std::string_view text, bool foldText = false) {
  constexpr std::size_t none = std::string_view::npos;
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = none; // the latest '*' of the pattern met
  std::size_t starText = 0; // where the text stood then
  while (t < text.size()) {
    char c = text[t];
    if (foldText && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      starText = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == c)) {
      ++p;
      ++t;
    } else if (star != none) {
      p = star + 1;
      t = ++starText;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

} // namespace q7::platform
