#pragma once

// The ASAP2 tokenizer. It reads bytes (the text is not decoded) and gives no
// keyword a meaning: it sees words, quoted strings, numbers and the block
// keywords /begin and /end with their names. Every text it returns is a view
// into the source, which must outlive the tokens.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Result.h"

namespace q7::a2l {

enum class TokenKind : std::uint8_t {
  Word = 0, // identifier, keyword or any other word, also a lone punctuation byte
  String = 1,
  Number = 2,
};

struct Token {
  TokenKind kind = TokenKind::Word;
  // For a String the bytes between the quotes, escapes still in place.
  std::string_view text;
  // A Number's value; for a Word that begins with a decimal number which is not
  // the whole word (12ab) the value of that leading number; else 0.
  double number = 0;
  std::uint32_t line = 0; // of the first character (the opening quote of a String), from 1

  bool isKeyword(std::string_view keyword) const {
    return kind == TokenKind::Word && text == keyword;
  }
  // The exact value of a Number written as an integer (hexadecimal, or decimal
  // without fraction or exponent) that fits 64 bits, as two's complement when
  // negative; none otherwise. Doubles lose bits above 2^53, so BIT_MASK and
  // addresses are taken from here.
  std::optional<std::uint64_t> exactInteger() const;
};

enum class LexemeKind : std::uint8_t {
  Token = 0,
  Begin = 1, // "/begin" and its name
  End = 2,   // "/end" and its name
  EndOfText = 3,
};

struct Lexeme {
  LexemeKind kind = LexemeKind::EndOfText;
  Token token;           // for kind Token
  std::string_view name; // for Begin and End
  std::uint32_t line = 0;
  std::size_t start = 0; // Begin, End: offset of the "/"
  std::size_t end = 0;   // Begin, End: offset just past the name
};

struct Lexer {
  std::string_view text;
  std::size_t position = 0; // next unread byte
  std::uint32_t line = 1;   // LF, CR LF and a lone CR each end a line
  // What the messages call the text (see a2lLineContext); empty for "A2L".
  std::string_view source = {};

  Result<Lexeme> next();
};

// Lexer::next without the Result around it, for the tree reader's inner loop:
// false with `error` set on failure.
bool nextLexeme(Lexer& lexer, Lexeme& lexeme, Error& error);

// The line ends in text[from, to): LF, CR LF and a lone CR count one each.
std::uint32_t countLineEnds(std::string_view text, std::size_t from, std::size_t to);

// The start of a message about a line of the text `source` names: "A2L line
// 3: " for programs that do not say what they read (an empty source), else
// "ecu.a2l: line 3: ". The caller that knows the file says so here, where the
// message is made.
std::string a2lLineContext(std::string_view source, std::uint32_t line);
// The same for the whole text: "A2L: " or "ecu.a2l: ".
std::string a2lTextContext(std::string_view source);

// The error of every tokenizer and tree failure: a2lLineContext of the
// lexer's source and line, then the message.
Error lexError(const Lexer& lexer, std::string_view message);

// Resolves the escapes of a String token's text: \n, \t and \r, a backslash
// before any other byte stands for that byte, and two quotes for one.
std::string unescape(std::string_view text);

} // namespace q7::a2l
