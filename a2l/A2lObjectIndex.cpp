#include "a2l/A2lObjectIndex.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <utility>

#include "a2l/A2lReader.h"
#include "a2l/BlockCounts.h"
#include "a2l/Numbers.h"
#include "a2l/ParamCursor.h"

namespace q7::a2l {
namespace {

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

// Positions of tokens within one block, which the caller has found shorter
// than 4 GiB.
class BlockTokens {
public:
  BlockTokens(const char* textStart, const Block& block) : blockStart_(textStart + block.sourceBegin) {}

  BlockToken of(const Token& token) const { return between(token.text.data(), token.text.data() + token.text.size()); }
  BlockToken between(const char* first, const char* end) const {
    return {static_cast<std::uint32_t>(first - blockStart_), static_cast<std::uint32_t>(end - first)};
  }

private:
  const char* blockStart_;
};

// Searched for after the fixed parameters (from the ECU_ADDRESS search's
// start for a MEASUREMENT, which may be written short).
std::uint32_t addressExtension(const Block& block, std::size_t from) {
  const Token* extension = block.numberTokenAfter(from, "ECU_ADDRESS_EXTENSION");
  return extension ? addressFromNumber(*extension) : 0;
}

void fillBitMask(A2lObjectEntry& entry, const BlockTokens& tokens, const Block& block, std::size_t from) {
  const std::size_t at = block.findKeyword(from, "BIT_MASK");
  if (at == Block::npos || at >= block.items.size() || block.items[at].kind != TokenKind::Number) return;
  const Token& keyword = block.items[at - 1];
  const Token& number = block.items[at];
  entry.bitMask = toUint64(number);
  entry.bitMaskToken = tokens.between(keyword.text.data(), number.text.data() + number.text.size());
}

// As the reader takes it, deprecated names included.
void fillByteOrder(A2lObjectEntry& entry, const Block& block, std::size_t from) {
  if (const std::optional<ByteOrder> order = ParamCursor{&block, from}.byteOrder())
    entry.byteOrder = static_cast<std::uint8_t>(1 + static_cast<std::uint8_t>(*order));
}

// Filled where it stands in the index rather than moved there.
void fillEntry(A2lObjectEntry& entry, const char* textStart, const Block& block, A2lObjectKind kind,
               std::int32_t module) {
  const BlockTokens tokens(textStart, block);
  entry.kind = kind;
  entry.module = module;
  entry.blockBegin = block.sourceBegin;
  entry.endTagOffset = static_cast<std::uint32_t>(block.endTagBegin - block.sourceBegin);
  entry.blockLength = static_cast<std::uint32_t>(block.sourceEnd - block.sourceBegin);
  const std::vector<Token>& items = block.items;
  entry.nameToken = tokens.of(items[0]);
  entry.longIdentifierToken = tokens.of(items[1]);
  switch (kind) {
  case A2lObjectKind::Measurement:
    entry.dataTypeToken = tokens.of(items[2]);
    // Short of its numeric parameters, the block's keyword lines would be
    // taken for its limits.
    if (items.size() >= 8 && allNumbers(items, {4, 5, 6, 7})) {
      entry.conversionToken = tokens.of(items[3]);
      entry.lowerLimitToken = tokens.of(items[6]);
      entry.upperLimitToken = tokens.of(items[7]);
    }
    for (std::size_t i = 4; i + 1 < items.size(); ++i) {
      if (items[i].isKeyword("ECU_ADDRESS") && items[i + 1].kind == TokenKind::Number) {
        entry.address = addressFromNumber(items[i + 1]);
        entry.addressToken = tokens.of(items[i + 1]);
        break;
      }
    }
    entry.addressExtension = addressExtension(block, 4);
    fillBitMask(entry, tokens, block, 4);
    fillByteOrder(entry, block, 4);
    break;
  case A2lObjectKind::Characteristic:
    entry.characteristicTypeToken = tokens.of(items[2]);
    entry.address = addressFromNumber(items[3]);
    entry.addressToken = tokens.of(items[3]);
    entry.dataTypeToken = tokens.of(items[4]);
    if (items.size() >= 9 && allNumbers(items, {5, 7, 8})) {
      entry.conversionToken = tokens.of(items[6]);
      entry.lowerLimitToken = tokens.of(items[7]);
      entry.upperLimitToken = tokens.of(items[8]);
    }
    entry.addressExtension = addressExtension(block, 9);
    fillBitMask(entry, tokens, block, 9);
    fillByteOrder(entry, block, 9);
    break;
  case A2lObjectKind::AxisPts:
    entry.address = addressFromNumber(items[2]);
    entry.addressToken = tokens.of(items[2]);
    entry.dataTypeToken = tokens.of(items[4]);
    entry.addressExtension = addressExtension(block, 10);
    fillByteOrder(entry, block, 10);
    break;
  }
}

// Token positions within an object block take 32 bits.
bool indexable(const Block& block) {
  return block.sourceEnd - block.sourceBegin < std::numeric_limits<std::uint32_t>::max();
}

bool isDefinition(std::string_view name) {
  return name == "COMPU_METHOD" || name == "COMPU_VTAB" || name == "COMPU_VTAB_RANGE" || name == "RECORD_LAYOUT";
}

} // namespace

namespace {

// What the index records of one block itself, without its children;
// `parent` is the block it stands in (null at the top).
void recordBlock(const char* textStart, const Block& block, const Block* parent, A2lObjectIndex& index,
                 std::int32_t module, std::vector<std::string>& inputQuantities) {
  const std::vector<Token>& items = block.items;
  const std::string_view name = block.name;
  const bool object = name == "MEASUREMENT" || name == "CHARACTERISTIC" || name == "AXIS_PTS";
  if (name == "MODULE") {
    std::string moduleName = items.empty() ? std::string() : std::string(items[0].text);
    if (index.moduleEnd == TextSpan::npos) {
      index.moduleName = moduleName;
      index.moduleEnd = block.endTagBegin;
    }
    index.modules.push_back({std::move(moduleName), block.endTagBegin, {}});
  } else if (isDefinition(name)) {
    if (!items.empty())
      index.definitions.push_back(
          {std::string(name), std::string(items[0].text), block.sourceBegin, block.sourceEnd, module});
  } else if (name == "INSTANCE" || name == "TYPEDEF_STRUCTURE") {
    if (!items.empty())
      index.unexamined.push_back(
          {std::string(name), std::string(items[0].text), block.sourceBegin, block.sourceEnd, module});
  } else if (name == "AXIS_DESCR") {
    if (parent && parent->name == "CHARACTERISTIC" && items.size() >= 2) inputQuantities.emplace_back(items[1].text);
  } else if (object && !indexable(block)) {
    // Left out, like a block too short to be an object.
  } else if (name == "MEASUREMENT") {
    if (items.size() >= 3) fillEntry(index.objects.emplace_back(), textStart, block, A2lObjectKind::Measurement, module);
  } else if (name == "CHARACTERISTIC") {
    if (items.size() >= 5 && items[3].kind == TokenKind::Number)
      fillEntry(index.objects.emplace_back(), textStart, block, A2lObjectKind::Characteristic, module);
  } else if (name == "AXIS_PTS") {
    if (items.size() >= 5 && items[2].kind == TokenKind::Number)
      fillEntry(index.objects.emplace_back(), textStart, block, A2lObjectKind::AxisPts, module);
    if (items.size() >= 4) inputQuantities.emplace_back(items[3].text);
  }
}

// Each MODULE's input quantities, sorted and each once.
void keepInputQuantities(A2lModuleEntry& module, std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  module.inputQuantities = std::move(names);
}

// Indexes each block as soon as its /end is read and then drops it, so the
// tree of a large file never exists whole. Blocks close innermost first,
// while the index lists them in the order of their /begin, which is the order
// of their offsets: what closes out of that order (a block nested in an
// object) is put in place at the end, and MODULEs, known by their offsets
// until then, get their numbers there too.
class StreamingIndexer {
public:
  explicit StreamingIndexer(std::string_view text) : textStart_(text.data()) {
    const std::size_t expected = countObjectBlocks(text).total();
    reserveTable(index_.objects, expected);
    reserveTable(objectModules_, expected);
  }

  bool onClosed(std::span<Block* const> parents, const Block& block) {
    // IF_DATA holds vendor data whose blocks may share the names of objects.
    if (block.name == "IF_DATA") return true;
    const Block* module = nullptr;
    for (const Block* parent : parents) {
      if (parent->name == "IF_DATA") return true;
      if (parent->name == "MODULE") module = parent;
    }
    const std::size_t objects = index_.objects.size();
    const std::size_t definitions = index_.definitions.size();
    recordBlock(textStart_, block, parents.empty() ? nullptr : parents.back(), index_, -1, quantities_);
    const std::size_t moduleBegin = module ? module->sourceBegin : kNone;
    if (block.name == "MODULE") moduleBegins_.push_back(block.sourceBegin);
    if (index_.objects.size() > objects) objectModules_.push_back(moduleBegin);
    if (index_.definitions.size() > definitions) definitionModules_.push_back(moduleBegin);
    for (std::string& name : quantities_) inputQuantities_.emplace_back(moduleBegin, std::move(name));
    quantities_.clear();
    return true;
  }

  // `read`, when given, holds the "/begin" offsets of the objects the A2L
  // reader took.
  A2lObjectIndex finish(std::vector<std::uint64_t>* read = nullptr) {
    std::vector<std::size_t> moduleOrder(index_.modules.size());
    for (std::size_t i = 0; i < moduleOrder.size(); ++i) moduleOrder[i] = i;
    std::sort(moduleOrder.begin(), moduleOrder.end(),
              [&](std::size_t a, std::size_t b) { return moduleBegins_[a] < moduleBegins_[b]; });
    std::vector<A2lModuleEntry> modules;
    std::vector<std::size_t> begins;
    for (const std::size_t i : moduleOrder) {
      modules.push_back(std::move(index_.modules[i]));
      begins.push_back(moduleBegins_[i]);
    }
    index_.modules = std::move(modules);
    if (!index_.modules.empty()) {
      index_.moduleName = index_.modules.front().name;
      index_.moduleEnd = index_.modules.front().end;
    }
    const auto numberOf = [&](std::size_t begin) -> std::int32_t {
      const auto at = std::lower_bound(begins.begin(), begins.end(), begin);
      return at == begins.end() || *at != begin ? -1 : static_cast<std::int32_t>(at - begins.begin());
    };
    for (std::size_t i = 0; i < index_.objects.size(); ++i) index_.objects[i].module = numberOf(objectModules_[i]);
    for (std::size_t i = 0; i < index_.definitions.size(); ++i)
      index_.definitions[i].module = numberOf(definitionModules_[i]);
    std::vector<std::vector<std::string>> quantities(index_.modules.size());
    for (auto& [moduleBegin, name] : inputQuantities_)
      if (const std::int32_t m = numberOf(moduleBegin); m >= 0) quantities[static_cast<std::size_t>(m)].push_back(std::move(name));
    for (std::size_t m = 0; m < quantities.size(); ++m) keepInputQuantities(index_.modules[m], std::move(quantities[m]));
    inTextOrder(index_.objects);
    inTextOrder(index_.definitions);
    inTextOrder(index_.unexamined);
    if (read) markRead(*read);
    return std::move(index_);
  }

private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  template <class Entry>
  static void inTextOrder(std::vector<Entry>& entries) {
    const auto byBegin = [](const Entry& a, const Entry& b) { return a.blockBegin < b.blockBegin; };
    if (!std::is_sorted(entries.begin(), entries.end(), byBegin))
      std::stable_sort(entries.begin(), entries.end(), byBegin);
  }

  // Both lists are in text order, apart from objects nested in objects.
  void markRead(std::vector<std::uint64_t>& read) {
    if (!std::is_sorted(read.begin(), read.end())) std::sort(read.begin(), read.end());
    auto next = read.begin();
    for (A2lObjectEntry& entry : index_.objects) {
      next = std::lower_bound(next, read.end(), entry.blockBegin);
      entry.read = next != read.end() && *next == entry.blockBegin;
    }
  }

  const char* textStart_;
  A2lObjectIndex index_;
  std::vector<std::string> quantities_; // of the block being recorded
  std::vector<std::pair<std::size_t, std::string>> inputQuantities_; // with the begin of their MODULE
  std::vector<std::size_t> moduleBegins_;      // of each entry of index_.modules
  std::vector<std::size_t> objectModules_;     // the begin of each object's MODULE, kNone outside one
  std::vector<std::size_t> definitionModules_; // likewise for the definitions
};

} // namespace

Result<A2lObjectIndex> indexA2l(std::string_view text) {
  StreamingIndexer indexer(text);
  auto tree = parseTree(text, [&](std::span<Block* const> parents, const Block& block) {
    return indexer.onClosed(parents, block);
  });
  if (!tree) return tree.error();
  return indexer.finish();
}

Result<IndexedA2l> indexAndParseA2l(std::string_view text, std::string_view source) {
  StreamingIndexer indexer(text);
  std::vector<std::uint64_t> read;
  ParseOptions options;
  options.observe = [&](std::span<Block* const> parents, const Block& block) { indexer.onClosed(parents, block); };
  options.keepObjects = false;
  options.objectsRead = &read;
  options.source = source;
  auto model = parse(text, options);
  if (!model) return model.error();
  return IndexedA2l{indexer.finish(&read), std::move(model.value())};
}

Result<std::vector<A2lObjectEntry>> indexA2lObjects(std::string_view text) {
  auto index = indexA2l(text);
  if (!index) return index.error();
  return std::move(index.value().objects);
}

const A2lDefinition* findDefinition(const A2lObjectIndex& index, std::int32_t module, std::string_view keyword,
                                    std::string_view name) {
  for (const A2lDefinition& d : index.definitions)
    if (d.module == module && d.keyword == keyword && d.name == name) return &d;
  return nullptr;
}

const Module* modelModule(const A2lFile& model, const A2lObjectIndex& index, std::int32_t module) {
  if (module < 0 || static_cast<std::size_t>(module) >= index.modules.size()) return nullptr;
  const std::string& name = index.modules[static_cast<std::size_t>(module)].name;
  const std::size_t at = static_cast<std::size_t>(module);
  if (at < model.modules.size() && model.modules[at].name == name) return &model.modules[at];
  for (const Module& candidate : model.modules)
    if (candidate.name == name) return &candidate;
  return nullptr;
}

} // namespace q7::a2l
