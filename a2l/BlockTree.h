#pragma once

// The block tree of an A2L text: every "/begin NAME ... /end NAME" becomes a
// Block with its own tokens and its nested blocks. Names and tokens are views
// into the text, which must stay alive and unchanged while the tree is used.
// The offsets let a caller replace a block's text in place.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "a2l/Lexer.h"
#include "platform/Result.h"

namespace q7::a2l {

// Blocks nested deeper than this fail the parse instead of exhausting the
// stack; real files nest fewer than ten levels.
inline constexpr std::size_t kMaxBlockDepth = 100;

struct Block {
  static constexpr std::size_t npos = std::numeric_limits<std::size_t>::max();

  std::string_view name;      // keyword after "/begin"; empty for the root
  std::vector<Token> items;   // own tokens in text order, without those of nested blocks
  std::vector<Block> children; // nested blocks in text order
  std::uint32_t line = 0;     // of the "/begin"; 0 for the root
  std::size_t sourceBegin = 0; // offset of the "/" of "/begin"
  std::size_t endTagBegin = 0; // offset of the "/" of the matching "/end"
  std::size_t sourceEnd = 0;   // just past the name after "/end"

  // First child of this exact name, or null.
  const Block* child(std::string_view childName) const;

  // Keyword searches among the items: only Words match, exactly, and the first
  // match at or after `from` decides even when what follows it is unsuitable.
  // Index just past the first match, or npos.
  std::size_t findKeyword(std::size_t from, std::string_view keyword) const;
  // The Number right after the keyword.
  std::optional<double> numberAfter(std::size_t from, std::string_view keyword) const;
  // The token right after the keyword when it is a Number (exact integer access).
  const Token* numberTokenAfter(std::size_t from, std::string_view keyword) const;
  // numberAfter from item 0, truncated toward zero, low 32 bits (-1 gives all ones).
  std::optional<std::uint32_t> uintAfter(std::string_view keyword) const;
  // The item after the keyword: a String unescaped, a Word or Number as written.
  std::string textAfter(std::size_t from, std::string_view keyword) const;
  // Appends the XCP event channels named "EVENT n" among the items and, in
  // order, in nested DAQ_EVENT, FIXED_EVENT_LIST and IF_DATA blocks.
  void collectEvents(std::vector<std::uint16_t>& events) const;
};

// Reads the content of `block` up to and including its "/end" (the root: up to
// the end of the text). Fails with the first error met.
Result<void> parseBlock(Lexer& lexer, Block& block);

// The root block of the whole text (a leading UTF-8 byte order mark is
// skipped). On failure the partial tree is discarded.
Result<Block> parseTree(std::string_view text);

// Called right after a block's /end, with the blocks still open from the root
// down to its parent. Returning true drops the block from its parent at once,
// so a reader that has taken what it needs frees the tree as it goes.
using ClosedBlockHandler = std::function<bool(std::span<Block* const> parents, const Block& block)>;
// `includes`, when given, receives the file named by each "/include FILE"
// (as written, a string unescaped), in text order. The files are not read:
// their tokens stay where they stand. Messages name the text by `source`
// (Lexer::source).
Result<Block> parseTree(std::string_view text, const ClosedBlockHandler& onClosed,
                        std::vector<std::string>* includes = nullptr, std::string_view source = {});

} // namespace q7::a2l
