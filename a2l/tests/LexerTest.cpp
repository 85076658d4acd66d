// The ASAP2 tokenizer: character classes, comments, strings, block keywords,
// numbers and words, and the failures with their lines.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "a2l/Lexer.h"

namespace q7::a2l {
namespace {

// One lexeme in a compact, comparable form: "W:abc", "S:x", "N:abc=12",
// "B:NAME@start-end", "E:NAME@start-end".
std::string describe(const Lexeme& lexeme) {
  switch (lexeme.kind) {
  case LexemeKind::Token: {
    const Token& t = lexeme.token;
    if (t.kind == TokenKind::String) return "S:" + std::string(t.text);
    char value[64];
    std::snprintf(value, sizeof value, "%.17g", t.number);
    if (t.kind == TokenKind::Number) return "N:" + std::string(t.text) + "=" + value;
    return "W:" + std::string(t.text) + (t.number != 0 ? std::string("=") + value : "");
  }
  case LexemeKind::Begin:
  case LexemeKind::End:
    return std::string(lexeme.kind == LexemeKind::Begin ? "B:" : "E:") + std::string(lexeme.name) + "@" +
           std::to_string(lexeme.start) + "-" + std::to_string(lexeme.end);
  case LexemeKind::EndOfText:
    break;
  }
  return "EOT";
}

// All lexemes up to the end of the text, or the error text as the last entry.
std::vector<std::string> lex(std::string_view text) {
  Lexer lexer{text};
  std::vector<std::string> out;
  for (;;) {
    auto next = lexer.next();
    if (!next) {
      out.push_back("error " + next.error().message);
      return out;
    }
    if (next.value().kind == LexemeKind::EndOfText) return out;
    out.push_back(describe(next.value()));
  }
}

using Lexemes = std::vector<std::string>;

struct LexCase {
  const char* text;
  Lexemes expected;
};

TEST(Lexer, TokenRules) {
  const LexCase cases[] = {
      {"", {}},
      {" \t\v\f\r\n", {}},
      // Comments
      {"abc/*x*/def", {"W:abc", "W:def"}},
      {"a /**/ b", {"W:a", "W:b"}},
      {"a /*/ still comment */ b", {"W:a", "W:b"}},
      {"a // to the end\nb", {"W:a", "W:b"}},
      {"a //", {"W:a"}},
      {"a / b", {"W:a", "W:/", "W:b"}},
      {"a /", {"W:a", "W:/"}},
      // Strings
      {R"("plain" "")", {"S:plain", "S:"}},
      {R"("a\"b")", {R"(S:a\"b)"}},
      {R"("back\\" x)", {R"(S:back\\)", "W:x"}},
      {R"("say ""hi"" now")", {R"(S:say ""hi"" now)"}},
      {R"("str"word)", {"S:str", "W:word"}},
      {"\"/* not a comment */\"", {"S:/* not a comment */"}},
      // Block keywords
      {"/begin A /end A", {"B:A@0-8", "E:A@9-15"}},
      {"/beginX", {"W:/", "W:beginX"}},
      {"/ending", {"W:/", "W:ending"}},
      {"/begin/*c*/MEASUREMENT", {"B:MEASUREMENT@0-22"}},
      {"/begin\n  NAME", {"B:NAME@0-13"}},
      {"abc/begin X", {"W:abc", "B:X@3-11"}},
      {"/begin(", {"error A2L line 1: keyword expected after /begin or /end"}},
      // Punctuation bytes are words of their own
      {"1,2", {"N:1=1", "W:,", "N:2=2"}},
      {"f(x);={}", {"W:f", "W:(", "W:x", "W:)", "W:;", "W:=", "W:{", "W:}"}},
      {"\xC3\xA4x", {"W:\xC3", "W:\xA4", "W:x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(lex(c.text), c.expected) << c.text;
}

TEST(Lexer, NumbersAndWords) {
  const LexCase cases[] = {
      {"0x1F -0x10 0x0000 0XfF", {"N:0x1F=31", "N:-0x10=-16", "N:0x0000=0", "N:0XfF=255"}},
      {"+5 .5 5. -.5 1E+3 -1e-2", {"N:+5=5", "N:.5=0.5", "N:5.=5", "N:-.5=-0.5", "N:1E+3=1000", "N:-1e-2=-0.01"}},
      {"0xFFFFFFFFFFFFFFFF 0x0000FFFFFFFFFFFFFFFF", {"N:0xFFFFFFFFFFFFFFFF=1.8446744073709552e+19",
                                                   "N:0x0000FFFFFFFFFFFFFFFF=1.8446744073709552e+19"}},
      // Words: not numbers, some with a leading decimal value
      {"0x 0x1G 0x1.8 0x10000000000000000", {"W:0x", "W:0x1G", "W:0x1.8", "W:0x10000000000000000"}},
      {"12ab 1.2.3 1e 1e999", {"W:12ab=12", "W:1.2.3=1.2", "W:1e=1", "W:1e999"}},
      {"inf nan - + +-5 .x _1 a.b[0]", {"W:inf", "W:nan", "W:-", "W:+", "W:+-5", "W:.x", "W:_1", "W:a.b[0]"}},
  };
  for (const auto& c : cases) EXPECT_EQ(lex(c.text), c.expected) << c.text;

  // -0x0 is minus zero.
  Lexer lexer{"-0x0"};
  auto zero = lexer.next();
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ(zero.value().token.kind, TokenKind::Number);
  EXPECT_TRUE(std::signbit(zero.value().token.number));
}

TEST(Lexer, ExactIntegers) {
  const struct {
    const char* text;
    std::optional<std::uint64_t> expected;
  } cases[] = {
      {"0xFFFFFFFFFFFFFFFF", 0xFFFFFFFFFFFFFFFFull},
      {"0x8000000000000001", 0x8000000000000001ull}, // not representable as a double
      {"18446744073709551615", 0xFFFFFFFFFFFFFFFFull},
      {"9007199254740993", 9007199254740993ull},
      {"+7", 7},
      {"-1", 0xFFFFFFFFFFFFFFFFull},
      {"-0x10", static_cast<std::uint64_t>(-16)},
      {"3.0", std::nullopt},
      {"1e3", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"12ab", std::nullopt}, // a Word
  };
  for (const auto& c : cases) {
    Lexer lexer{c.text};
    auto token = lexer.next();
    ASSERT_TRUE(token.ok()) << c.text;
    EXPECT_EQ(token.value().token.exactInteger(), c.expected) << c.text;
  }
}

TEST(Lexer, LinesAndPositions) {
  const std::string text = "a\n\"two\nlines\" b /* x\n y */ c\n/begin\n N // end\n";
  // The same text with CR LF and with lone CR (old Mac files) line ends.
  std::string crlf, cr;
  for (const char c : text) {
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    cr += c == '\n' ? '\r' : c;
  }
  for (const std::string& variant : {text, crlf, cr}) {
    Lexer lexer{variant};
    std::vector<std::uint32_t> lines;
    for (;;) {
      auto next = lexer.next();
      ASSERT_TRUE(next.ok());
      if (next.value().kind == LexemeKind::EndOfText) break;
      lines.push_back(next.value().line);
    }
    // a, the string (line of its opening quote), b after it, c after the
    // comment, the /begin (line of the "/", though its name is on the next);
    // the line comment ends at its line end, whatever that is.
    EXPECT_EQ(lines, (std::vector<std::uint32_t>{1, 2, 3, 4, 5})) << variant;
    EXPECT_EQ(lexer.line, 7u) << variant;
    auto again = lexer.next();
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value().kind, LexemeKind::EndOfText);
  }
  Lexer afterComment{"// one\rtwo"};
  auto word = afterComment.next();
  ASSERT_TRUE(word.ok());
  EXPECT_EQ(word.value().token.text, "two");
  EXPECT_EQ(word.value().line, 2u);
}

TEST(Lexer, Failures) {
  const LexCase cases[] = {
      {"a\n/* open\n\n", {"W:a", "error A2L line 2: unterminated comment"}},
      {"x /*/", {"W:x", "error A2L line 1: unterminated comment"}},
      {"\"open\n\nstill", {"error A2L line 3: unterminated string"}},
      {"\"ends with backslash\\\"", {"error A2L line 1: unterminated string"}},
      {"a\n/begin", {"W:a", "error A2L line 2: keyword expected after /begin or /end"}},
      {"/end\n\n", {"error A2L line 3: keyword expected after /begin or /end"}},
  };
  for (const auto& c : cases) EXPECT_EQ(lex(c.text), c.expected) << c.text;

  Lexer lexer{"\n/* x"};
  auto failed = lexer.next();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, ErrorCode::invalidArgument);
  EXPECT_EQ(failed.error().osError, 0);
  EXPECT_EQ(failed.error().nativeCode, -1);
}

TEST(Lexer, Unescape) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain", "plain"},
      {R"(a\"b)", "a\"b"},
      {R"(a\\b)", "a\\b"},
      {R"(\n\t\r)", "\n\t\r"},
      {R"(\q\%)", "q%"},
      {R"(tail\)", "tail\\"},
      {R"(say ""hi"")", "say \"hi\""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(unescape(c.in), c.out) << c.in;
}

} // namespace
} // namespace q7::a2l
