// Flattening the ELF's globals into the document's table of leaves. A
// program of a million leaves has some ten thousand globals of a few thousand
// types: each type is flattened once, and every further global of it repeats
// those leaves under its own name and address. The globals come in the order
// of their leaves' names, so the table comes out sorted without a sort of the
// whole.
#include "studio/ElfLeafTable.h"

#include <algorithm>
#include <bit>
#include <span>
#include <unordered_map>

#include "elf/ScalarVariable.h"

namespace q7::studio {

namespace {

constexpr std::uint64_t kMaxLeavesReserved = std::uint64_t{1} << 24;

// `count` bytes of a name from `from` on as a number that orders as the
// bytes do; past the name's end they count as zero bytes.
std::uint64_t nameBytes(std::string_view name, std::size_t from, std::size_t count) {
  std::uint64_t bytes = 0;
  for (std::size_t i = from; i < from + count; ++i)
    bytes = bytes << 8 | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
  return bytes;
}

// The whole table by name, leaves of one name in the order they have, for
// the rare table whose globals do not come in the order of their leaves.
// Keys are sorted rather than the variables, which would move their 32 bytes
// at each step. A key carries the first twelve bytes of its
// name, which decide most comparisons where they differ before the name's
// first bracket (up to there the order is byte-wise), and the name itself for
// the rest, so no comparison reads the variable. The variables are then
// copied in key order into a second table: a move in place, one cycle of the
// permutation after the other, waits for each read before it knows the next,
// which on a million variables costs more than the second table's memory
// (the leaves of one global stay together, so the copy reads in runs).
void sortByName(LargeTable<ElfVariable>& variables) {
  struct Key {
    std::uint64_t head; // name bytes 0 to 7
    std::uint32_t tail; // name bytes 8 to 11
    std::uint32_t from; // the position of the variable that belongs here
    std::string_view name;
    std::uint8_t plain; // of the twelve bytes, those before the first '['
  };
  LargeTable<Key> keys(variables.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string_view name = variables[i].name;
    keys[i] = {nameBytes(name, 0, 8), static_cast<std::uint32_t>(nameBytes(name, 8, 4)), static_cast<std::uint32_t>(i),
               name, static_cast<std::uint8_t>(std::min<std::size_t>(12, name.find('[')))};
  }
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.head != b.head || a.tail != b.tail) {
      const int differs = a.head != b.head ? std::countl_zero(a.head ^ b.head) / 8
                                           : 8 + std::countl_zero(a.tail ^ b.tail) / 8;
      if (differs < a.plain && differs < b.plain) return a.head != b.head ? a.head < b.head : a.tail < b.tail;
    }
    const int byName = compareNames(a.name, b.name);
    return byName < 0 || (byName == 0 && a.from < b.from);
  });
  LargeTable<ElfVariable> sorted;
  sorted.reserve(variables.size());
  for (const Key& key : keys) sorted.push_back(variables[key.from]);
  variables = std::move(sorted);
}

// What follows a global's name in the names of its leaves: "[" for an array,
// "." for a structure or a union, nothing for a scalar.
std::string_view leafSeparator(const elf::DebugInfo& info, std::int32_t type) {
  const std::int32_t resolved = info.resolveType(type);
  if (resolved < 0 || static_cast<std::size_t>(resolved) >= info.types.size()) return {};
  switch (info.types[static_cast<std::size_t>(resolved)].kind) {
  case elf::TypeKind::array: return "[";
  case elf::TypeKind::structure:
  case elf::TypeKind::unionType: return ".";
  default: return {};
  }
}

// f(globals) for each name of the globals, with the positions of the globals
// of that name in the order of the debug information, the names in the order
// of their leaves: each leaf's name begins with its global's name and the
// separator, so the leaf "g1[0]" of an array g1 comes after "g10.a" of a
// structure g10.
template <class F>
void forEachNameInLeafOrder(const elf::DebugInfo& info, F f) {
  std::vector<std::string> keys;
  keys.reserve(info.variables.size());
  for (const elf::GlobalVariable& global : info.variables)
    keys.push_back(global.name + std::string(leafSeparator(info, global.type)));
  std::vector<std::uint32_t> order(info.variables.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const int byKey = compareNames(keys[a], keys[b]);
    return byKey < 0 || (byKey == 0 && a < b);
  });
  for (std::size_t first = 0; first < order.size();) {
    std::size_t end = first + 1;
    while (end < order.size() && keys[order[end]] == keys[order[first]]) ++end;
    f(std::span<const std::uint32_t>(order.data() + first, end - first));
    first = end;
  }
}

// The shapes of flattened leaves, each kept once by the texts.
class ShapeMaker {
public:
  ShapeMaker(const elf::DebugInfo& info, VariableTexts& texts) : info_(info), texts_(texts) {}

  const LeafShape* of(const elf::ScalarVariable& leaf) {
    LeafShape shape;
    shape.typeIndex = leaf.type;
    shape.isBitField = leaf.isBitField;
    shape.size = leaf.size;
    shape.bitMask = leaf.bitMask;
    shape.typedefs = texts_.chain(leaf.typedefs);
    shape.typeText = shape.typedefs.empty() ? typeText(leaf.type) : std::string_view(shape.typedefs.front());
    if (leaf.type >= 0 && static_cast<std::size_t>(leaf.type) < info_.types.size())
      shape.a2lType = elf2a2l::a2lDataTypeOf(info_.types[static_cast<std::size_t>(leaf.type)], leaf.size);
    return texts_.shape(shape);
  }

private:
  // A type's C name, kept once.
  std::string_view typeText(std::int32_t type) {
    auto [known, fresh] = typeTexts_.try_emplace(type);
    if (fresh) known->second = texts_.keep(elf::typeName(info_, type));
    return known->second;
  }

  const elf::DebugInfo& info_;
  VariableTexts& texts_;
  std::unordered_map<std::int32_t, std::string_view> typeTexts_;
};

// The globals of each type: how many, and the first of them.
struct TypeUse {
  std::uint32_t globals = 0;
  std::uint32_t first = 0;
};

// Where the leaves of the first global of a type stand in the table, for the
// further globals of that type to repeat.
struct TypeLeaves {
  std::size_t first = 0;
  std::size_t count = 0;
  std::size_t nameLength = 0; // of the global they were made for
  std::uint64_t address = 0;  // likewise
};

// A warning of the flattening with the global it is about.
struct GlobalWarning {
  std::uint32_t global;
  std::string text;
};

class LeafTableBuilder {
public:
  LeafTableBuilder(const elf::DebugInfo& info, std::uint64_t maxElements, VariableTexts& texts)
      : info_(info), maxElements_(maxElements), texts_(texts), shapes_(info, texts) {
    for (std::size_t g = 0; g < info.variables.size(); ++g) {
      TypeUse& use = uses_[info.variables[g].type];
      if (use.globals++ == 0) use.first = static_cast<std::uint32_t>(g);
    }
    std::uint64_t leaves = 0;
    for (const auto& [type, use] : uses_) {
      const std::uint64_t each = elf::countLeaves(info, info.variables[use.first], maxElements);
      leaves += std::min(each, kMaxLeavesReserved) * use.globals;
    }
    // The count comes from the file: beyond this it is left to the growth of
    // the table rather than trusted for an allocation.
    table_.reserve(static_cast<std::size_t>(std::min(leaves, kMaxLeavesReserved)));
  }

  // The leaves of the globals of one name, in order after those added before.
  void add(std::span<const std::uint32_t> globals) {
    const std::size_t start = table_.size();
    const elf::GlobalVariable& first = info_.variables[globals.front()];
    const auto known = globals.size() == 1 ? ofType_.find(first.type) : ofType_.end();
    if (known != ofType_.end()) {
      repeat(known->second, first);
    } else if (flatten(globals) && globals.size() == 1 && uses_[first.type].globals > 1 && table_.size() > start) {
      ofType_.emplace(first.type, TypeLeaves{start, table_.size() - start, first.name.size(), first.address});
    }
    if (start > 0 && start < table_.size() && compareNames(table_[start - 1].name, table_[start].name) >= 0)
      inOrder_ = false;
  }

  LargeTable<ElfVariable> finish(std::vector<std::string>& warnings,
                                 std::vector<std::vector<std::string>>* warningVariables) {
    if (!inOrder_) sortByName(table_);
    std::stable_sort(warnings_.begin(), warnings_.end(),
                     [](const GlobalWarning& a, const GlobalWarning& b) { return a.global < b.global; });
    if (warningVariables) warningVariables->resize(warnings.size());
    for (GlobalWarning& warning : warnings_) {
      warnings.push_back(std::move(warning.text));
      if (warningVariables) warningVariables->push_back({info_.variables[warning.global].name});
    }
    return std::move(table_);
  }

private:
  // Flattens the globals and adds their leaves by name; whether flattening
  // gave no warning.
  bool flatten(std::span<const std::uint32_t> globals) {
    leaves_.clear();
    bool quiet = true;
    for (const std::uint32_t g : globals) {
      const elf::GlobalVariable& global = info_.variables[g];
      flattenWarnings_.clear();
      info_.flatten(global.name, global.address, global.type, maxElements_, leaves_, &flattenWarnings_, 0);
      quiet = quiet && flattenWarnings_.empty();
      for (std::string& warning : flattenWarnings_) warnings_.push_back({g, std::move(warning)});
    }
    order_.resize(leaves_.size());
    for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<std::uint32_t>(i);
    // Each name begins with the globals' name, so only what follows compares.
    const std::size_t from = info_.variables[globals.front()].name.size();
    std::sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) {
      const int byName = compareNames(std::string_view(leaves_[a].name).substr(from),
                                      std::string_view(leaves_[b].name).substr(from));
      return byName < 0 || (byName == 0 && a < b);
    });
    for (const std::uint32_t k : order_) {
      const elf::ScalarVariable& leaf = leaves_[k];
      table_.push_back({texts_.keep(leaf.name), leaf.address, shapes_.of(leaf)});
    }
    return quiet;
  }

  // The leaves of another global of the type, which flattening gives in the
  // same order with the same shapes: only the part of their names before what
  // the type adds, and their addresses, differ.
  void repeat(const TypeLeaves& leaves, const elf::GlobalVariable& global) {
    if (table_.capacity() - table_.size() < leaves.count)
      table_.reserve(std::max(table_.size() + leaves.count, 2 * table_.capacity()));
    for (std::size_t j = leaves.first; j < leaves.first + leaves.count; ++j) {
      const ElfVariable& model = table_[j];
      table_.push_back({texts_.keep(global.name, model.name.substr(leaves.nameLength)),
                        global.address + (model.address - leaves.address), model.shape});
    }
  }

  const elf::DebugInfo& info_;
  std::uint64_t maxElements_;
  VariableTexts& texts_;
  ShapeMaker shapes_;
  LargeTable<ElfVariable> table_;
  bool inOrder_ = true;
  std::unordered_map<std::int32_t, TypeUse> uses_;
  // Of the types more than one global has, once one of them was flattened
  // without a warning (a warning names the global, so each gives its own).
  std::unordered_map<std::int32_t, TypeLeaves> ofType_;
  std::vector<GlobalWarning> warnings_;
  std::vector<std::string> flattenWarnings_;
  std::vector<elf::ScalarVariable> leaves_;
  std::vector<std::uint32_t> order_;
};

} // namespace

LargeTable<ElfVariable> elfLeafTable(const elf::DebugInfo& info, std::uint64_t maxElements, VariableTexts& texts,
                                     std::vector<std::string>& warnings,
                                     std::vector<std::vector<std::string>>* warningVariables) {
  LeafTableBuilder builder(info, maxElements, texts);
  forEachNameInLeafOrder(info, [&](std::span<const std::uint32_t> globals) { builder.add(globals); });
  return builder.finish(warnings, warningVariables);
}

} // namespace q7::studio
