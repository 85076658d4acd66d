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

// The block "/begin KEYWORD NAME ..." of an A2L text, to the end of its
// "/end KEYWORD"; empty when there is none.
inline std::string a2lBlock(const std::string& text, const std::string& keyword, const std::string& name) {
  const std::size_t begin = text.find("/begin " + keyword + " " + name + " ");
  if (begin == std::string::npos) return {};
  const std::size_t end = text.find("/end " + keyword, begin);
  return text.substr(begin, end + 5 + keyword.size() - begin);
}

} // namespace q7::test
