#include "dbc/Tokenizer.h"

#include <array>
#include <cstdint>

namespace q7::dbc {

namespace {

// Only membership counts; they tell where the next statement begins.
constexpr std::array<std::string_view, 35> kStatementKeywords = {
    "VERSION",      "NS_",           "NS_DESC_",       "BS_",         "BU_",        "BO_",
    "SG_",          "CM_",           "BA_DEF_",        "BA_",         "VAL_",       "VAL_TABLE_",
    "SIG_VALTYPE_", "BO_TX_BU_",     "EV_",            "ENVVAR_DATA_", "BA_DEF_DEF_", "SIG_GROUP_",
    "SG_MUL_VAL_",  "BA_DEF_REL_",   "BA_REL_",        "BA_DEF_DEF_REL_", "BU_SG_REL_", "BU_EV_REL_",
    "BU_BO_REL_",   "SGTYPE_",       "SGTYPE_VAL_",    "SIG_TYPE_REF_", "CAT_DEF_",  "CAT_",
    "FILTER",       "SIGTYPE_VALTYPE_", "BA_SGTYPE_",  "BA_DEF_SGTYPE_", "EV_DATA_",
};

// White space as isspace sees it in the "C" locale, line feed excluded.
constexpr bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

constexpr bool isPunct(char c) {
  switch (c) {
  case '(': case ')': case ':': case ';': case ',': case '@': case '[': case ']': case '|':
    return true;
  default:
    return false;
  }
}

// Character classes as one table look-up each, for the loops over long runs
// of a file's text.
enum CharClass : std::uint8_t {
  kOther = 0,
  kBlank = 1,
  kNewline = 2,
  kQuote = 3,
  kPunctuation = 4,
  kSlash = 5,
  kBackslash = 6,
  kReturn = 7, // also blank
};

constexpr std::array<std::uint8_t, 256> kClasses = [] {
  std::array<std::uint8_t, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    const auto ch = static_cast<char>(c);
    std::uint8_t cls = kOther;
    if (ch == '\r')
      cls = kReturn;
    else if (isBlank(ch))
      cls = kBlank;
    else if (ch == '\n')
      cls = kNewline;
    else if (ch == '"')
      cls = kQuote;
    else if (isPunct(ch))
      cls = kPunctuation;
    else if (ch == '/')
      cls = kSlash;
    else if (ch == '\\')
      cls = kBackslash;
    classes[static_cast<std::size_t>(c)] = cls;
  }
  return classes;
}();

std::uint8_t classOf(char c) { return kClasses[static_cast<unsigned char>(c)]; }

// A word runs up to a line feed, a blank, punctuation or a quote.
bool endsWord(char c) {
  const std::uint8_t cls = classOf(c);
  return cls != kOther && cls != kSlash && cls != kBackslash;
}

// Inside a string only these need a look of their own.
bool specialInString(char c) {
  const std::uint8_t cls = classOf(c);
  return cls == kQuote || cls == kBackslash || cls == kReturn || cls == kNewline;
}

} // namespace

bool Token::isStatementKeyword() const {
  if (kind != TokenKind::Word) return false;
  for (std::string_view keyword : kStatementKeywords)
    if (text == keyword) return true;
  return false;
}

void Tokenizer::next(Token& token) {
  const std::string_view text = text_;
  const std::size_t n = text.size();
  std::size_t i = position_;
  const auto finish = [&](TokenKind kind, std::uint64_t tokenLine) {
    token.kind = kind;
    token.line = tokenLine;
    token.lineStart = tokenLine != previousLine_;
    previousLine_ = tokenLine;
    position_ = i;
  };

  while (i < n) {
    const char c = text[i];
    const std::uint8_t cls = classOf(c);
    if (cls == kBlank || cls == kReturn) {
      ++i;
    } else if (c == '\n') {
      ++line_;
      ++i;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      // The line feed that ends the comment is counted as usual.
      const std::size_t end = text.find('\n', i);
      i = end == std::string_view::npos ? n : end;
    } else if (c == '"') {
      const std::uint64_t startLine = line_;
      token.text.clear();
      ++i;
      while (i < n) {
        const std::size_t run = i;
        while (i < n && !specialInString(text[i])) ++i;
        token.text.append(text.data() + run, i - run);
        if (i >= n || text[i] == '"') break;
        char b = text[i];
        if (b == '\\' && i + 1 < n) b = text[++i]; // taken as it is, quote included
        ++i;
        if (b == '\r') continue;
        if (b == '\n') ++line_;
        token.text.push_back(b);
      }
      if (i < n) ++i; // closing quote; an open string runs to the end of the text
      finish(TokenKind::String, startLine);
      return;
    } else if (isPunct(c)) {
      token.text.assign(1, c);
      ++i;
      finish(TokenKind::Punct, line_);
      return;
    } else {
      const std::size_t start = i;
      while (i < n && !endsWord(text[i])) ++i;
      token.text.assign(text.substr(start, i - start));
      finish(TokenKind::Word, line_);
      return;
    }
  }
  position_ = n;
  token.kind = TokenKind::End;
  token.text.clear();
  token.line = line_ + 1;
  token.lineStart = true;
}

std::vector<Token> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  Tokenizer tokenizer(text);
  do {
    tokens.emplace_back();
    tokenizer.next(tokens.back());
  } while (tokens.back().kind != TokenKind::End);
  return tokens;
}

} // namespace q7::dbc
