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
    lexer.line += countLineEnds(text, from, endTag);
    from = endTag + 4;
    std::size_t pos = from;
    while (pos < text.size() && isA2mlSpace(text[pos])) ++pos;
    if (text.compare(pos, 4, "A2ML") == 0) {
      lexer.line += countLineEnds(text, from, pos);
      lexer.position = pos + 4;
      return {};
    }
  }
}

// Reads blocks with one token stack for the whole tree: a block's items
// collect on top of the stack while it is open and are copied into a vector
// of their exact size at its /end. This spares the growth of many small
// vectors (time) and their spare capacity (memory). Children go straight into
// their parent, which is not touched while a child is read.
class TreeReader {
public:
  TreeReader(Lexer& lexer, const ClosedBlockHandler* onClosed, std::vector<std::string>* includes = nullptr)
      : lexer_(lexer), onClosed_(onClosed), includes_(includes) {}

  Result<void> read(Block& block, std::size_t depth) {
    const std::size_t tokenBase = tokens_.size();
    open_.push_back(&block);
    Lexeme lexeme;
    Error error;
    for (;;) {
      if (!nextLexeme(lexer_, lexeme, error)) return error;
      switch (lexeme.kind) {
      case LexemeKind::Token:
        if (includes_) noteInclude(lexeme.token);
        tokens_.push_back(lexeme.token);
        break;
      case LexemeKind::Begin: {
        if (lexeme.name == "A2ML") {
          if (auto skipped = skipA2ml(lexer_); !skipped) return skipped;
          break;
        }
        if (depth + 1 > kMaxBlockDepth) {
          return lexError(lexer_, "blocks nested deeper than " + std::to_string(kMaxBlockDepth) +
                                      " levels at /begin " + std::string(lexeme.name));
        }
        Block& child = block.children.emplace_back();
        child.name = lexeme.name;
        child.line = lexeme.line;
        child.sourceBegin = lexeme.start;
        if (auto read = this->read(child, depth + 1); !read) return read;
        if (onClosed_ && (*onClosed_)(std::span<Block* const>(open_), child)) block.children.pop_back();
        break;
      }
      case LexemeKind::End:
        if (block.name.empty()) return lexError(lexer_, "unexpected /end " + std::string(lexeme.name));
        if (lexeme.name != block.name) {
          return lexError(lexer_, "/end " + std::string(lexeme.name) + " does not match /begin " +
                                      std::string(block.name) + " (line " + std::to_string(block.line) + ")");
        }
        block.endTagBegin = lexeme.start;
        block.sourceEnd = lexeme.end;
        close(block, tokenBase);
        open_.pop_back();
        return {};
      case LexemeKind::EndOfText:
        if (!block.name.empty()) {
          return lexError(lexer_, "missing /end " + std::string(block.name) + " for block at line " +
                                      std::to_string(block.line));
        }
        close(block, tokenBase);
        open_.pop_back();
        return {};
      }
    }
  }

private:
  // "/include" lexes as the word "/" right before the word "include"; the
  // token after them names the file.
  void noteInclude(const Token& token) {
    if (includeNamed_) {
      includeNamed_ = false;
      includes_->push_back(token.kind == TokenKind::String ? unescape(token.text) : std::string(token.text));
      return;
    }
    if (token.isKeyword("include") && !tokens_.empty()) {
      const Token& slash = tokens_.back();
      includeNamed_ = slash.isKeyword("/") && slash.text.data() + 1 == token.text.data();
    }
  }

  void close(Block& block, std::size_t tokenBase) {
    block.items.reserve(block.items.size() + (tokens_.size() - tokenBase));
    block.items.insert(block.items.end(), tokens_.begin() + static_cast<std::ptrdiff_t>(tokenBase), tokens_.end());
    tokens_.resize(tokenBase);
  }

  Lexer& lexer_;
  const ClosedBlockHandler* onClosed_;
  std::vector<Token> tokens_;
  std::vector<Block*> open_; // the blocks being read, the root first
  std::vector<std::string>* includes_;
  bool includeNamed_ = false; // the next token names an included file
};

} // namespace

const Block* Block::child(std::string_view childName) const {
  for (const Block& candidate : children) {
    if (candidate.name == childName) return &candidate;
  }
  return nullptr;
}

Result<void> parseBlock(Lexer& lexer, Block& block) { return TreeReader(lexer, nullptr).read(block, 0); }

Result<Block> parseTree(std::string_view text) { return parseTree(text, nullptr); }

Result<Block> parseTree(std::string_view text, const ClosedBlockHandler& onClosed,
                        std::vector<std::string>* includes, std::string_view source) {
  Lexer lexer{text, 0, 1, source};
  if (text.size() > 2 && text.starts_with("\xEF\xBB\xBF")) lexer.position = 3;
  Block root;
  if (auto parsed = TreeReader(lexer, onClosed ? &onClosed : nullptr, includes).read(root, 0); !parsed)
    return parsed.error();
  return root;
}

} // namespace q7::a2l
