#include "dbc/Tokenizer.h"

#include <array>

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
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

bool isPunct(char c) {
  switch (c) {
  case '(': case ')': case ':': case ';': case ',': case '@': case '[': case ']': case '|':
    return true;
  default:
    return false;
  }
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
    if (c == '\n') {
      ++line_;
      ++i;
    } else if (isBlank(c)) {
      ++i;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      // The line feed that ends the comment is counted as usual.
      const std::size_t end = text.find('\n', i);
      i = end == std::string_view::npos ? n : end;
    } else if (c == '"') {
      const std::uint64_t startLine = line_;
      token.text.clear();
      ++i;
      while (i < n && text[i] != '"') {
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
      while (i < n && text[i] != '\n' && !isBlank(text[i]) && !isPunct(text[i]) && text[i] != '"') ++i;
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
