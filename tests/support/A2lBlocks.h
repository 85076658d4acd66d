#pragma once

#include <cctype>
#include <cstddef>
#include <string>

namespace q7::test {

// The "/begin KEYWORD" blocks of an A2L text, found by plain search: what a
// reader's object counts are checked against.
inline std::size_t countA2lBlocks(const std::string& text, const std::string& keyword) {
  std::size_t count = 0;
  for (std::size_t at = text.find("/begin"); at != std::string::npos; at = text.find("/begin", at + 1)) {
    std::size_t name = at + 6;
    while (name < text.size() && std::isspace(static_cast<unsigned char>(text[name]))) ++name;
    const std::size_t end = name + keyword.size();
    if (text.compare(name, keyword.size(), keyword) == 0 &&
        (end == text.size() || std::isspace(static_cast<unsigned char>(text[end]))))
      ++count;
  }
  return count;
}

} // namespace q7::test
