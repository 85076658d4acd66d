#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace q7::dbc {

enum class TokenKind : std::uint8_t { Word = 0, String = 1, Punct = 2, End = 3 };

struct Token {
  TokenKind kind = TokenKind::End;
  std::string text; // string content without quotes; the punctuation character; empty at the end
  std::uint64_t line = 1; // of the token's first character, from 1
  bool lineStart = true;  // its line differs from the line of the token before

  // A Word naming one of the statements of the format.
  bool isStatementKeyword() const;
};

// Cuts DBC text into words, strings and punctuation; "//" comments and white
// space are dropped. The list always ends with exactly one End token.
std::vector<Token> tokenize(std::string_view text);

} // namespace q7::dbc
