#include "a2l/BlockTree.h"

#include <algorithm>
#include <cstring>

namespace q7::a2l {

namespace {

bool isA2mlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t findEndTag(std::string_view text, std::size_t from) {
  while (from < text.size()) {
    const void* hit = std::memchr(text.data() + from, '/', text.size() - from);
    if (!hit) return std::string_view::npos;
    const auto slash = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    if (text.compare(slash, 4, "/end") == 0) return slash;
    from = slash + 1;
  }
  return std::string_view::npos;
}

// An A2ML body is a grammar in a language of its own (with quotes and comment
// openers of its own), so it is passed over as raw text up to "/end A2ML".
Result<void> skipA2ml(Lexer& lexer) {
  const std::string_view text = lexer.text;
  std::size_t from = lexer.position;
  for (;;) {
    const std::size_t endTag = findEndTag(text, from);
    if (endTag == std::string_view::npos) return lexError(lexer, "missing /end A2ML");
    lexer.line += static_cast<std::uint32_t>(std::count(text.data() + from, text.data() + endTag, '\n'));
    from = endTag + 4;
    std::size_t pos = from;
    std::uint32_t lineFeeds = 0;
    while (pos < text.size() && isA2mlSpace(text[pos])) {
      if (text[pos] == '\n') ++lineFeeds;
      ++pos;
    }
    if (text.compare(pos, 4, "A2ML") == 0) {
      lexer.line += lineFeeds;
      lexer.position = pos + 4;
      return {};
    }
  }
}

Result<void> parseBlockAt(Lexer& lexer, Block& block, std::size_t depth) {
  for (;;) {
    auto next = lexer.next();
    if (!next) return next.error();
    Lexeme& lexeme = next.value();
    switch (lexeme.kind) {
    case LexemeKind::Token:
      block.items.push_back(lexeme.token);
      break;
    case LexemeKind::Begin: {
      if (lexeme.name == "A2ML") {
        if (auto skipped = skipA2ml(lexer); !skipped) return skipped;
        break;
      }
      if (depth + 1 > kMaxBlockDepth) {
        return lexError(lexer, "blocks nested deeper than " + std::to_string(kMaxBlockDepth) +
                                   " levels at /begin " + std::string(lexeme.name));
      }
      Block& child = block.children.emplace_back();
      child.name = lexeme.name;
      child.line = lexeme.line;
      child.sourceBegin = lexeme.start;
      if (auto parsed = parseBlockAt(lexer, child, depth + 1); !parsed) return parsed;
      break;
    }
    case LexemeKind::End:
      if (block.name.empty()) return lexError(lexer, "unexpected /end " + std::string(lexeme.name));
      if (lexeme.name != block.name) {
        return lexError(lexer, "/end " + std::string(lexeme.name) + " does not match /begin " +
                                   std::string(block.name) + " (line " + std::to_string(block.line) + ")");
      }
      block.endTagBegin = lexeme.start;
      block.sourceEnd = lexeme.end;
      return {};
    case LexemeKind::EndOfText:
      if (block.name.empty()) return {};
      return lexError(lexer, "missing /end " + std::string(block.name) + " for block at line " +
                                 std::to_string(block.line));
    }
  }
}

} // namespace

const Block* Block::child(std::string_view childName) const {
  for (const Block& candidate : children) {
    if (candidate.name == childName) return &candidate;
  }
  return nullptr;
}

Result<void> parseBlock(Lexer& lexer, Block& block) { return parseBlockAt(lexer, block, 0); }

Result<Block> parseTree(std::string_view text) {
  Lexer lexer{text, 0, 1};
  if (text.size() > 2 && text.starts_with("\xEF\xBB\xBF")) lexer.position = 3;
  Block root;
  if (auto parsed = parseBlock(lexer, root); !parsed) return parsed.error();
  return root;
}

} // namespace q7::a2l
