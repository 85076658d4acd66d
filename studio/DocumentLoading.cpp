// Bringing the ELF and A2L files into the document and taking the A2L out.
#include <algorithm>
#include <bit>
#include <unordered_map>

#include "a2l/A2lReader.h"
#include "elf/ScalarVariable.h"
#include "platform/RegularFile.h"
#include "studio/StudioDocument.h"

namespace q7::studio {

namespace {

constexpr std::uint64_t kMaxArrayElements = 65536;
constexpr std::uint64_t kMaxLeavesReserved = std::uint64_t{1} << 24;

// The reader's messages start with "A2L" for programs that do not say what
// they read; the studio names the file instead ("ecu.a2l: line 3: ...").
Error inA2lFile(const std::string& file, Error error) {
  std::string_view text = error.message;
  if (text.starts_with("A2L: ")) {
    text.remove_prefix(5);
  } else if (text.starts_with("A2L line ")) {
    text.remove_prefix(4);
  }
  error.message = std::string(text);
  return withContext(file, std::move(error));
}

// `count` bytes of a name from `from` on as a number that orders as the
// bytes do; past the name's end they count as zero bytes.
std::uint64_t nameBytes(std::string_view name, std::size_t from, std::size_t count) {
  std::uint64_t bytes = 0;
  for (std::size_t i = from; i < from + count; ++i)
    bytes = bytes << 8 | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
  return bytes;
}

// By name (compareNames), two statics of one name in the order of the debug
// information. Keys are sorted rather than the variables, which would move
// their eighty bytes at each step. A key carries the first twelve bytes of its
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

} // namespace

Result<void> StudioDocument::loadElf(const std::filesystem::path& path) {
  auto file = elf::loadElf(path);
  if (!file) return file.error();
  auto newElf = std::make_unique<elf::ElfFile>(std::move(file.value()));
  auto dwarf = elf::readDwarf(*newElf);
  if (!dwarf) return dwarf.error();
  auto newDebugInfo = std::make_unique<elf::DebugInfo>(std::move(dwarf.value()));

  // Built aside, so a failure leaves the document as it was.
  VariableTexts newTexts;
  std::vector<std::string> newWarnings = newDebugInfo->warnings;
  LargeTable<ElfVariable> loaded;
  std::uint64_t leaves = 0;
  for (const elf::GlobalVariable& global : newDebugInfo->variables)
    leaves += elf::countLeaves(*newDebugInfo, global, kMaxArrayElements);
  // The count comes from the file: beyond this it is left to the growth of
  // the table rather than trusted for an allocation.
  loaded.reserve(static_cast<std::size_t>(std::min(leaves, kMaxLeavesReserved)));
  std::unordered_map<std::int32_t, std::string_view> typeTexts; // a type's C name, kept once
  for (const elf::GlobalVariable& global : newDebugInfo->variables) {
    for (const elf::ScalarVariable& scalar :
         elf::flattenVariables(*newDebugInfo, global, kMaxArrayElements, &newWarnings)) {
      ElfVariable& v = loaded.emplace_back();
      v.name = newTexts.keep(scalar.name);
      v.address = scalar.address;
      v.size = scalar.size;
      v.typeIndex = scalar.type;
      v.typedefs = newTexts.chain(scalar.typedefs);
      v.bitMask = scalar.bitMask;
      v.isBitField = scalar.isBitField;
      if (!v.typedefs.empty()) {
        v.typeText = v.typedefs.front();
      } else {
        auto [known, fresh] = typeTexts.try_emplace(v.typeIndex);
        if (fresh) known->second = newTexts.keep(elf::typeName(*newDebugInfo, v.typeIndex));
        v.typeText = known->second;
      }
      if (v.typeIndex >= 0 && static_cast<std::size_t>(v.typeIndex) < newDebugInfo->types.size())
        v.a2lType = elf2a2l::a2lDataTypeOf(newDebugInfo->types[static_cast<std::size_t>(v.typeIndex)], v.size);
    }
  }
  sortByName(loaded);

  elf = std::move(newElf);
  debugInfo = std::move(newDebugInfo);
  elfPath = path;
  warnings = std::move(newWarnings);
  // The rows name the old variables: they go before the texts behind them.
  rows.clear();
  variables = std::move(loaded);
  texts = std::move(newTexts);
  plan();
  return {};
}

Result<void> StudioDocument::loadA2l(const std::filesystem::path& path) {
  const std::string label = path.string();
  auto file = platform::openRegularFile(path);
  if (!file) {
    if (file.error().osError != 0) return Error{ErrorCode::notFound, "cannot open " + label};
    return file.error();
  }
  auto content = platform::readWholeFile(file.value(), path);
  if (!content) return Error{ErrorCode::ioError, "cannot read " + label};
  std::string text = std::move(content.value());
  auto read = a2l::indexAndParseA2l(text);
  if (!read) return inA2lFile(label, read.error());
  holdA2l(path, std::move(text), std::move(read.value()));
  return {};
}

void StudioDocument::holdA2l(const std::filesystem::path& path, std::string text, a2l::IndexedA2l read) {
  a2lPath = path;
  a2lText = std::move(text);
  a2lIndex = std::move(read.index);
  a2l = std::move(read.model);
  plan();
}

void StudioDocument::closeA2l() {
  releaseA2l();
  plan();
}

void StudioDocument::releaseA2l() {
  LargeTable<VariableRow>().swap(rows);
  a2lPath.clear();
  std::string().swap(a2lText);
  a2lIndex = a2l::A2lObjectIndex{};
  a2l.reset();
}

void StudioDocument::applyChoices(const std::map<std::string, bool>& added,
                                  const std::map<std::string, ObjectKind>& kinds) {
  choices.clear();
  for (const auto& [name, add] : added) choices[name].add = add;
  for (const auto& [name, kind] : kinds) choices[name].kind = kind;
  plan();
}

} // namespace q7::studio
