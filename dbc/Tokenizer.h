#pragma once

#include <cstddef>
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

// Cuts DBC text into words, strings and punctuation, one token at a time;
// "//" comments and white space are dropped. Only a cursor into the text, so
// a copy looks ahead without moving the original.
class Tokenizer {
public:
  explicit Tokenizer(std::string_view text) : text_(text) {}

  // Fills `token` with the next token, reusing its text's storage; after the
  // last one, End again and again.
  void next(Token& token);

private:
  std::string_view text_;
  std::size_t position_ = 0;
  std::uint64_t line_ = 1;
  std::uint64_t previousLine_ = 0; // of the token before; 0 before the first
};

// The whole list, ending with exactly one End token.
std::vector<Token> tokenize(std::string_view text);

} // namespace q7::dbc
