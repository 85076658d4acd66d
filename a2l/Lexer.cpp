#include "a2l/Lexer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <system_error>

#include "a2l/CharClasses.h"
#include "platform/HexDigit.h"

namespace q7::a2l {

namespace {

// Word bytes: letters, digits and _ . [ ] + -; every other byte, those of
// multi-byte UTF-8 characters included, stands alone.
constexpr std::array<bool, 256> makeWordTable() {
  std::array<bool, 256> table{};
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  for (char c : {'_', '.', '[', ']', '+', '-'}) table[static_cast<unsigned char>(c)] = true;
  return table;
}
constexpr std::array<bool, 256> kWordChars = makeWordTable();

// A lone CR ends a line too (old Mac files); in CR LF the LF counts.
bool endsLine(std::string_view text, std::size_t pos) {
  return text[pos] == '\n' || (text[pos] == '\r' && (pos + 1 == text.size() || text[pos + 1] != '\n'));
}

// The digits of a hexadecimal word after its "0x"; none when a byte is no hex
// digit or the value needs more than 64 bits.
std::optional<std::uint64_t> parseHexDigits(std::string_view digits) {
  std::uint64_t value = 0;
  for (char c : digits) {
    const int d = platform::hexDigitValue(c);
    if (d < 0 || (value >> 60) != 0) return std::nullopt;
    value = (value << 4) | static_cast<std::uint64_t>(d);
  }
  return value;
}

bool isHexForm(std::string_view body) {
  return body.size() >= 3 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X');
}

// Classifies a run of word characters as a Number or a Word.
Token classifyWord(std::string_view word, std::uint32_t line) {
  Token token{TokenKind::Word, word, 0, line};
  const bool negative = word[0] == '-';
  const std::size_t signLength = (word[0] == '+' || word[0] == '-') ? 1 : 0;
  const std::string_view body = word.substr(signLength);
  if (body.empty()) return token;
  if (!isDigit(body[0]) && !(body[0] == '.' && body.size() > 1 && isDigit(body[1]))) return token;

  if (isHexForm(body)) {
    if (const auto value = parseHexDigits(body.substr(2))) {
      const double magnitude = static_cast<double>(*value);
      token.kind = TokenKind::Number;
      token.number = negative ? -magnitude : magnitude;
      return token;
    }
    // Not a hexadecimal number, and no decimal reading is tried; the leading
    // decimal number of the word is "0".
    return token;
  }

  // from_chars takes a leading '-' but no '+'.
  const char* first = negative ? word.data() : body.data();
  const char* last = word.data() + word.size();
  double value = 0;
  const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (ec == std::errc()) {
    if (ptr == last) token.kind = TokenKind::Number;
    token.number = value;
  }
  return token;
}

} // namespace

std::optional<std::uint64_t> Token::exactInteger() const {
  if (kind != TokenKind::Number || text.empty()) return std::nullopt;
  const bool negative = text[0] == '-';
  const std::string_view body = text.substr((text[0] == '+' || negative) ? 1 : 0);
  std::optional<std::uint64_t> magnitude;
  if (isHexForm(body)) {
    magnitude = parseHexDigits(body.substr(2));
  } else {
    std::uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value, 10);
    if (ec == std::errc() && ptr == body.data() + body.size()) magnitude = value;
  }
  if (!magnitude) return std::nullopt;
  return negative ? ~*magnitude + 1 : *magnitude;
}

std::uint32_t countLineEnds(std::string_view text, std::size_t from, std::size_t to) {
  std::uint32_t lines = 0;
  for (std::size_t pos = from; pos < to; ++pos)
    if (endsLine(text, pos)) ++lines;
  return lines;
}

std::string a2lLineContext(std::string_view source, std::uint32_t line) {
  if (source.empty()) return "A2L line " + std::to_string(line) + ": ";
  return std::string(source) + ": line " + std::to_string(line) + ": ";
}

std::string a2lTextContext(std::string_view source) {
  return source.empty() ? std::string("A2L: ") : std::string(source) + ": ";
}

Error lexError(const Lexer& lexer, std::string_view message) {
  Error error;
  error.code = ErrorCode::invalidArgument;
  error.message = a2lLineContext(lexer.source, lexer.line);
  error.message += message;
  return error;
}

namespace {

// Steps over white space and comments. Fails only on a block comment that is
// never closed, reported with the line where it opens.
inline bool skipSpaceAndComments(Lexer& lexer, Error& error) {
  const std::string_view text = lexer.text;
  const std::size_t size = text.size();
  std::size_t pos = lexer.position;
  while (pos < size) {
    const char c = text[pos];
    if (isSpace(c)) {
      if (endsLine(text, pos)) ++lexer.line;
      ++pos;
      continue;
    }
    if (c != '/' || pos + 1 >= size) break;
    if (text[pos + 1] == '*') {
      // The closing "*/" must begin two bytes after the "/" at the earliest,
      // so "/*/" stays open while "/**/" is closed.
      std::size_t star = pos + 2;
      for (;;) {
        const void* hit = star < size ? std::memchr(text.data() + star, '*', size - star) : nullptr;
        if (!hit) {
          lexer.position = pos;
          error = lexError(lexer, "unterminated comment");
          return false;
        }
        star = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
        if (star + 1 < size && text[star + 1] == '/') break;
        ++star;
      }
      lexer.line += countLineEnds(text, pos, star);
      pos = star + 2;
      continue;
    }
    if (text[pos + 1] == '/') {
      // Up to the line end, which the loop then counts.
      while (pos < size && text[pos] != '\n' && text[pos] != '\r') ++pos;
      continue;
    }
    break;
  }
  lexer.position = pos;
  return true;
}

// "/begin" or "/end" at `pos`, followed by a byte that is no word character.
std::size_t blockKeywordLength(std::string_view text, std::size_t pos, LexemeKind& kind) {
  const std::string_view rest = text.substr(pos);
  const auto followedWell = [&](std::size_t length) {
    return rest.size() == length || !kWordChars[static_cast<unsigned char>(rest[length])];
  };
  if (rest.starts_with("/begin") && followedWell(6)) {
    kind = LexemeKind::Begin;
    return 6;
  }
  if (rest.starts_with("/end") && followedWell(4)) {
    kind = LexemeKind::End;
    return 4;
  }
  return 0;
}

} // namespace

bool nextLexeme(Lexer& lexer, Lexeme& lexeme, Error& error) {
  if (!skipSpaceAndComments(lexer, error)) return false;
  const std::string_view text = lexer.text;
  std::size_t& position = lexer.position;
  std::uint32_t& line = lexer.line;
  lexeme = Lexeme{};
  lexeme.line = line;
  const std::size_t size = text.size();
  if (position >= size) return true; // EndOfText, again on every later call

  const char c = text[position];
  if (c == '"') {
    const std::size_t open = position;
    std::size_t pos = open + 1;
    for (; pos < size; ++pos) {
      if (text[pos] == '"') {
        // Two quotes in a row stand for one quote inside the string, as ASAP2
        // allows besides the backslash.
        if (pos + 1 < size && text[pos + 1] == '"') {
          ++pos;
          continue;
        }
        break;
      }
      if (text[pos] == '\\') {
        if (pos + 1 < size && endsLine(text, pos + 1)) ++line;
        ++pos;
        continue;
      }
      if (endsLine(text, pos)) ++line;
    }
    if (pos >= size) {
      position = size;
      error = lexError(lexer, "unterminated string");
      return false;
    }
    lexeme.kind = LexemeKind::Token;
    lexeme.token = Token{TokenKind::String, text.substr(open + 1, pos - open - 1), 0, lexeme.line};
    position = pos + 1;
    return true;
  }

  if (c == '/') {
    LexemeKind kind = LexemeKind::Token;
    if (const std::size_t length = blockKeywordLength(text, position, kind)) {
      const std::size_t start = position;
      position += length;
      if (!skipSpaceAndComments(lexer, error)) return false;
      std::size_t end = position;
      while (end < size && kWordChars[static_cast<unsigned char>(text[end])]) ++end;
      if (end == position) {
        error = lexError(lexer, "keyword expected after /begin or /end");
        return false;
      }
      lexeme.kind = kind;
      lexeme.name = text.substr(position, end - position);
      lexeme.start = start;
      lexeme.end = end;
      position = end;
      return true;
    }
  }

  lexeme.kind = LexemeKind::Token;
  if (kWordChars[static_cast<unsigned char>(c)]) {
    std::size_t end = position + 1;
    while (end < size && kWordChars[static_cast<unsigned char>(text[end])]) ++end;
    lexeme.token = classifyWord(text.substr(position, end - position), line);
    position = end;
    return true;
  }
  // Any other byte, "/" included, is a word of its own: "1,2" is three tokens.
  lexeme.token = Token{TokenKind::Word, text.substr(position, 1), 0, line};
  ++position;
  return true;
}

Result<Lexeme> Lexer::next() {
  Lexeme lexeme;
  Error error;
  if (!nextLexeme(*this, lexeme, error)) return error;
  return lexeme;
}

std::string unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
      out += '"';
      ++i;
      continue;
    }
    if (c != '\\' || i + 1 == text.size()) {
      out += c;
      continue;
    }
    const char escaped = text[++i];
    switch (escaped) {
    case 'n': out += '\n'; break;
    case 't': out += '\t'; break;
    case 'r': out += '\r'; break;
    default: out += escaped; break;
    }
  }
  return out;
}

} // namespace q7::a2l
