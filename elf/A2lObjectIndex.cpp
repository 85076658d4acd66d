#include "elf/A2lObjectIndex.h"

#include <cmath>
#include <initializer_list>
#include <utility>

namespace q7::a2l {
namespace {

TextSpan spanOf(const char* textStart, const Token& token) {
  return {static_cast<std::uint64_t>(token.text.data() - textStart), token.text.size()};
}

// Truncated toward zero, low 32 bits. Values a signed 64-bit integer cannot
// hold give 0 rather than an undefined conversion; an integer written
// exactly keeps the bits a double would round away.
std::uint32_t addressFromNumber(const Token& token) {
  const double value = token.number;
  constexpr double kTwo63 = 9223372036854775808.0;
  if (!std::isfinite(value) || value >= kTwo63 || value < -kTwo63) return 0;
  if (const auto exact = token.exactInteger()) return static_cast<std::uint32_t>(*exact);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
}

bool allNumbers(const std::vector<Token>& items, std::initializer_list<std::size_t> positions) {
  for (std::size_t i : positions)
    if (items[i].kind != TokenKind::Number) return false;
  return true;
}

void fill(const char* textStart, const Token& token, std::string& text, TextSpan& span) {
  text.assign(token.text);
  span = spanOf(textStart, token);
}

A2lObjectEntry entryOf(const char* textStart, const Block& block, A2lObjectKind kind) {
  A2lObjectEntry entry;
  entry.kind = kind;
  entry.blockBegin = block.sourceBegin;
  entry.blockEnd = block.sourceEnd;
  const std::vector<Token>& items = block.items;
  entry.name.assign(items[0].text);
  entry.longIdentifier.assign(items[1].text);
  switch (kind) {
  case A2lObjectKind::Measurement:
    fill(textStart, items[2], entry.dataType, entry.dataTypeSpan);
    // Short of its numeric parameters, the block's keyword lines would be
    // taken for its limits.
    if (items.size() >= 8 && allNumbers(items, {4, 5, 6, 7})) {
      fill(textStart, items[3], entry.conversion, entry.conversionSpan);
      entry.lowerLimitSpan = spanOf(textStart, items[6]);
      entry.upperLimitSpan = spanOf(textStart, items[7]);
    }
    for (std::size_t i = 4; i + 1 < items.size(); ++i) {
      if (items[i].isKeyword("ECU_ADDRESS") && items[i + 1].kind == TokenKind::Number) {
        entry.address = addressFromNumber(items[i + 1]);
        entry.addressSpan = spanOf(textStart, items[i + 1]);
        break;
      }
    }
    break;
  case A2lObjectKind::Characteristic:
    entry.characteristicType.assign(items[2].text);
    entry.address = addressFromNumber(items[3]);
    entry.addressSpan = spanOf(textStart, items[3]);
    entry.dataType.assign(items[4].text);
    if (items.size() >= 9 && allNumbers(items, {5, 7, 8})) {
      fill(textStart, items[6], entry.conversion, entry.conversionSpan);
      entry.lowerLimitSpan = spanOf(textStart, items[7]);
      entry.upperLimitSpan = spanOf(textStart, items[8]);
    }
    break;
  case A2lObjectKind::AxisPts:
    entry.address = addressFromNumber(items[2]);
    entry.addressSpan = spanOf(textStart, items[2]);
    entry.dataType.assign(items[4].text);
    break;
  }
  return entry;
}

bool isDefinition(std::string_view name) {
  return name == "COMPU_METHOD" || name == "COMPU_VTAB" || name == "COMPU_VTAB_RANGE" || name == "RECORD_LAYOUT";
}

} // namespace

void indexBlock(const char* textStart, const Block& block, A2lObjectIndex& index) {
  const std::vector<Token>& items = block.items;
  const std::string_view name = block.name;
  if (name == "MODULE") {
    if (index.moduleEnd == TextSpan::npos) {
      index.moduleName = items.empty() ? std::string() : std::string(items[0].text);
      index.moduleEnd = block.endTagBegin;
    }
  } else if (isDefinition(name)) {
    if (!items.empty())
      index.definitions.push_back({std::string(name), std::string(items[0].text), block.sourceBegin, block.sourceEnd});
  } else if (name == "MEASUREMENT") {
    if (items.size() >= 3) index.objects.push_back(entryOf(textStart, block, A2lObjectKind::Measurement));
  } else if (name == "CHARACTERISTIC") {
    if (items.size() >= 5 && items[3].kind == TokenKind::Number)
      index.objects.push_back(entryOf(textStart, block, A2lObjectKind::Characteristic));
  } else if (name == "AXIS_PTS") {
    if (items.size() >= 5 && items[2].kind == TokenKind::Number)
      index.objects.push_back(entryOf(textStart, block, A2lObjectKind::AxisPts));
  }
  for (const Block& child : block.children) {
    // IF_DATA holds vendor data whose blocks may share the names of objects.
    if (child.name != "IF_DATA") indexBlock(textStart, child, index);
  }
}

Result<A2lObjectIndex> indexA2l(std::string_view text) {
  auto tree = parseTree(text);
  if (!tree) return tree.error();
  A2lObjectIndex index;
  indexBlock(text.data(), tree.value(), index);
  return index;
}

Result<std::vector<A2lObjectEntry>> indexA2lObjects(std::string_view text) {
  auto index = indexA2l(text);
  if (!index) return index.error();
  return std::move(index.value().objects);
}

} // namespace q7::a2l
