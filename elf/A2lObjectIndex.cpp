/*
 * Parses A2L text into a block tree and walks it once, collecting modules, definitions and
 * measurement, characteristic and axis objects into an index. indexA2l starts the walk, indexBlock
 * recurses and checks that a block has the parameters needed, and entryOf then reads them by
 * position. Names are copied, while places are kept as byte offsets, so that a caller can find
 * them again in the same text. modelModule leads from a module number of the index back to the
 * parsed model.
 */
#include "elf/A2lObjectIndex.h"

#include <cmath>
#include <initializer_list>
#include <utility>

namespace q7::a2l {
namespace {

// The token must be a view into the buffer that starts at `textStart`; the pointer difference
// means nothing otherwise.
TextSpan spanOf(const char* textStart, const Token& token) {
  return {static_cast<std::uint64_t>(token.text.data() - textStart), token.text.size()};
}

// Truncated toward zero, low 32 bits. Values a signed 64-bit integer cannot
// hold give 0 rather than an undefined conversion; an integer written
// exactly keeps the bits a double would round away.
std::uint32_t addressFromNumber(const Token& token) {
  const double value = token.number;
  constexpr double kTwo63 = 9223372036854775808.0;
  // The upper test includes 2^63, the first value too large, while -2^63 still fits.
  if (!std::isfinite(value) || value >= kTwo63 || value < -kTwo63) return 0;
  if (const auto exact = token.exactInteger()) return static_cast<std::uint32_t>(*exact);
  // The signed step truncates and the unsigned ones wrap: -2.5 becomes -2 and then 0xFFFFFFFE.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
}

// Positions are not checked against the size, so callers test items.size() first.
bool allNumbers(const std::vector<Token>& items, std::initializer_list<std::size_t> positions) {
  for (std::size_t i : positions)
    if (items[i].kind != TokenKind::Number) return false;
  return true;
}

void fill(const char* textStart, const Token& token, std::string& text, TextSpan& span) {
  text.assign(token.text);
  span = spanOf(textStart, token);
}

// Searched for after the fixed parameters (from the ECU_ADDRESS search's
// start for a MEASUREMENT, which may be written short).
std::uint32_t addressExtension(const Block& block, std::size_t from) {
  const Token* extension = block.numberTokenAfter(from, "ECU_ADDRESS_EXTENSION");
  // A missing extension and one written as 0 give the same result.
  return extension ? addressFromNumber(*extension) : 0;
}

// Reads fixed positions without checking them: the caller ensures at least 3 items for a
// measurement, and 5 with a numeric address for the other two kinds.
A2lObjectEntry entryOf(const char* textStart, const Block& block, A2lObjectKind kind, std::int32_t module) {
  A2lObjectEntry entry;
  entry.kind = kind;
  entry.module = module;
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
      // The fixed order is name, long identifier, data type, conversion, resolution, accuracy,
      // lower and upper limit.
      fill(textStart, items[3], entry.conversion, entry.conversionSpan);
      entry.lowerLimitSpan = spanOf(textStart, items[6]);
      entry.upperLimitSpan = spanOf(textStart, items[7]);
    }
    // Starts at 4 rather than 8 so that a block short of its numbers still yields its address. The
    // first ECU_ADDRESS followed by a number wins.
    for (std::size_t i = 4; i + 1 < items.size(); ++i) {
      if (items[i].isKeyword("ECU_ADDRESS") && items[i + 1].kind == TokenKind::Number) {
        entry.address = addressFromNumber(items[i + 1]);
        entry.addressSpan = spanOf(textStart, items[i + 1]);
        break;
      }
    }
    entry.addressExtension = addressExtension(block, 4);
    break;
  case A2lObjectKind::Characteristic:
    entry.characteristicType.assign(items[2].text);
    entry.address = addressFromNumber(items[3]);
    entry.addressSpan = spanOf(textStart, items[3]);
    // The fifth parameter of a CHARACTERISTIC names its record layout, so dataType holds that name
    // here, not a keyword such as "UBYTE". The same goes for AXIS_PTS below.
    entry.dataType.assign(items[4].text);
    // Item 5 is the maximum difference, and 7 and 8 are the limits; item 6 is the conversion's
    // name and so is not tested as a number.
    if (items.size() >= 9 && allNumbers(items, {5, 7, 8})) {
      fill(textStart, items[6], entry.conversion, entry.conversionSpan);
      entry.lowerLimitSpan = spanOf(textStart, items[7]);
      entry.upperLimitSpan = spanOf(textStart, items[8]);
    }
    entry.addressExtension = addressExtension(block, 9);
    break;
  case A2lObjectKind::AxisPts:
    entry.address = addressFromNumber(items[2]);
    entry.addressSpan = spanOf(textStart, items[2]);
    entry.dataType.assign(items[4].text);
    // AXIS_PTS has ten fixed parameters, items 0 to 9, so the search starts behind them.
    entry.addressExtension = addressExtension(block, 10);
    break;
  }
  return entry;
}

bool isDefinition(std::string_view name) {
  return name == "COMPU_METHOD" || name == "COMPU_VTAB" || name == "COMPU_VTAB_RANGE" || name == "RECORD_LAYOUT";
}

} // namespace

void indexBlock(const char* textStart, const Block& block, A2lObjectIndex& index, std::int32_t module) {
  const std::vector<Token>& items = block.items;
  const std::string_view name = block.name;
  if (name == "MODULE") {
    std::string moduleName = items.empty() ? std::string() : std::string(items[0].text);
    // Only the first MODULE sets these two; npos marks them as not yet set.
    if (index.moduleEnd == TextSpan::npos) {
      index.moduleName = moduleName;
      index.moduleEnd = block.endTagBegin;
    }
    // Taken before the push, so it is the position of the new entry. `module` is a by-value
    // parameter: the children below see the new number, while blocks after this one keep the outer
    // number.
    module = static_cast<std::int32_t>(index.modules.size());
    index.modules.push_back({std::move(moduleName), block.endTagBegin});
  } else if (isDefinition(name)) {
    if (!items.empty())
      index.definitions.push_back(
          {std::string(name), std::string(items[0].text), block.sourceBegin, block.sourceEnd, module});
  } else if (name == "MEASUREMENT") {
    // A measurement is indexed even without an address, which is an optional keyword there; the
    // two kinds below have it as a fixed parameter and are skipped when it is no number.
    if (items.size() >= 3) index.objects.push_back(entryOf(textStart, block, A2lObjectKind::Measurement, module));
  } else if (name == "CHARACTERISTIC") {
    if (items.size() >= 5 && items[3].kind == TokenKind::Number)
      index.objects.push_back(entryOf(textStart, block, A2lObjectKind::Characteristic, module));
  } else if (name == "AXIS_PTS") {
    if (items.size() >= 5 && items[2].kind == TokenKind::Number)
      index.objects.push_back(entryOf(textStart, block, A2lObjectKind::AxisPts, module));
  }
  for (const Block& child : block.children) {
    // IF_DATA holds vendor data whose blocks may share the names of objects.
    if (child.name != "IF_DATA") indexBlock(textStart, child, index, module);
  }
}

Result<A2lObjectIndex> indexA2l(std::string_view text) {
  auto tree = parseTree(text);
  if (!tree) return tree.error();
  A2lObjectIndex index;
  // Spans are measured from text.data(), the same buffer the tree was parsed from.
  indexBlock(text.data(), tree.value(), index);
  return index;
}

Result<std::vector<A2lObjectEntry>> indexA2lObjects(std::string_view text) {
  auto index = indexA2l(text);
  if (!index) return index.error();
  return std::move(index.value().objects);
}

const Module* modelModule(const A2lFile& model, const A2lObjectIndex& index, std::int32_t module) {
  // A negative number stands for no module; testing it first keeps the cast from turning it into a
  // huge index.
  if (module < 0 || static_cast<std::size_t>(module) >= index.modules.size()) return nullptr;
  const std::string& name = index.modules[static_cast<std::size_t>(module)].name;
  const std::size_t at = static_cast<std::size_t>(module);
  // Trying the same position first tells modules of equal name apart. If the model lacks the first
  // of modules A and B, B is no longer at position 1 and the search by name finds it.
  if (at < model.modules.size() && model.modules[at].name == name) return &model.modules[at];
  for (const Module& candidate : model.modules)
    if (candidate.name == name) return &candidate;
  return nullptr;
}

} // namespace q7::a2l
