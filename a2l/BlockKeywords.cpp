/*
 * Finds values in a block's flat item list by the keyword in front of them. The number and text
 * getters all go through findKeyword, whose npos is larger than any index, so one test against
 * items.size() covers both a missing keyword and one that is the last item.
 */
#include "a2l/BlockTree.h"
#include "a2l/Numbers.h"

namespace q7::a2l {

std::size_t Block::findKeyword(std::size_t from, std::string_view keyword) const {
  for (std::size_t i = from; i < items.size(); ++i) {
    if (items[i].isKeyword(keyword)) return i + 1;
  }
  return npos;
}

const Token* Block::numberTokenAfter(std::size_t from, std::string_view keyword) const {
  const std::size_t at = findKeyword(from, keyword);
  if (at >= items.size() || items[at].kind != TokenKind::Number) return nullptr;
  return &items[at];
}

std::optional<double> Block::numberAfter(std::size_t from, std::string_view keyword) const {
  if (const Token* token = numberTokenAfter(from, keyword)) return token->number;
  return std::nullopt;
}

std::optional<std::uint32_t> Block::uintAfter(std::string_view keyword) const {
  if (const Token* token = numberTokenAfter(0, keyword)) return lowBits<std::uint32_t>(*token);
  return std::nullopt;
}

std::string Block::textAfter(std::size_t from, std::string_view keyword) const {
  const std::size_t at = findKeyword(from, keyword);
  if (at >= items.size()) return {};
  const Token& token = items[at];
  return token.kind == TokenKind::String ? unescape(token.text) : std::string(token.text);
}

// Appends without clearing or removing duplicates. A block's own events come before those of its
// nested blocks, and nested blocks of other names are not entered.
void Block::collectEvents(std::vector<std::uint16_t>& events) const {
  // Written as i + 1 < size because size() - 1 would wrap for a block without items.
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    if (items[i].isKeyword("EVENT") && items[i + 1].kind == TokenKind::Number) {
      events.push_back(lowBits<std::uint16_t>(items[i + 1]));
    }
  }
  for (const Block& nested : children) {
    if (nested.name == "DAQ_EVENT" || nested.name == "FIXED_EVENT_LIST" || nested.name == "IF_DATA") {
      nested.collectEvents(events);
    }
  }
}

} // namespace q7::a2l
