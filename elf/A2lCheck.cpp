#include "elf/A2lCheck.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>

#include "a2l/A2lReader.h"
#include "elf/A2lNames.h"
#include "elf/A2lObjectIndex.h"
#include "elf/ScalarVariable.h"

namespace q7::elf2a2l {
namespace {

struct ElfEntry {
  const elf::ScalarVariable* leaf = nullptr; // null: known from the symbol table only
  std::uint64_t address = 0;
  std::uint64_t size = 0;
};

struct TextEdit {
  std::uint64_t position = 0;
  std::uint64_t length = 0;
  std::string replacement;
};

constexpr std::uint64_t kMaxCheckedElements = 1u << 20;

// The first insertion of a name wins: a leaf's own name beats another leaf's
// identifier form, and the debug information beats the symbol table.
std::unordered_map<std::string, ElfEntry> nameTable(const elf::ElfFile& elf, const std::vector<elf::ScalarVariable>& leaves) {
  std::unordered_map<std::string, ElfEntry> table;
  for (const elf::ScalarVariable& leaf : leaves) table.try_emplace(leaf.name, ElfEntry{&leaf, leaf.address, leaf.size});
  for (const elf::ScalarVariable& leaf : leaves) table.try_emplace(a2lIdentifier(leaf.name), ElfEntry{&leaf, leaf.address, leaf.size});
  for (const elf::ElfSymbol& symbol : elf::readSymbols(elf))
    if (symbol.type == 1 && !symbol.name.empty()) table.try_emplace(symbol.name, ElfEntry{nullptr, symbol.value, symbol.size});
  return table;
}

// An enumeration's signedness follows its enumerators, which a changed
// compiler or a new negative value may flip; "UBYTE" and "SBYTE" both serve.
bool sameDataType(std::string_view written, std::string_view expected, bool enumeration) {
  if (written == expected) return true;
  return enumeration && !written.empty() && written.size() == expected.size() && written.substr(1) == expected.substr(1);
}

struct Checker {
  const elf::DebugInfo& debugInfo;
  const std::unordered_map<std::string, ElfEntry>& table;
  const a2l::Module* module = nullptr;
  A2lCheckReport& report;
  std::vector<TextEdit> edits;

  void checkAddress(const a2l::A2lObjectEntry& entry, const ElfEntry& found) {
    if (!entry.addressSpan.present() || entry.address == found.address) {
      ++report.unchanged;
      return;
    }
    const bool scalar = found.leaf && (entry.kind == a2l::A2lObjectKind::Measurement ||
                                       (entry.kind == a2l::A2lObjectKind::Characteristic && entry.characteristicType == "VALUE"));
    if (!scalar) {
      ++report.unchanged;
      report.notes.push_back(entry.name + ": address " + formatAddress(entry.address) + " in the A2L, " +
                             formatAddress(found.address) + " for '" + entry.name + "' in the ELF (" +
                             (found.leaf ? "not a scalar" : "symbol table only") + ", not changed - check)");
      return;
    }
    // An A2L address has 32 bits; a wider one written there would be cut
    // by every reader of the file.
    if (found.address > std::numeric_limits<std::uint32_t>::max()) {
      ++report.unchanged;
      report.notes.push_back(entry.name + ": address " + formatAddress(entry.address) + " in the A2L, " +
                             formatAddress(found.address) + " in the ELF does not fit 32 bits (not changed - check)");
      return;
    }
    edits.push_back({entry.addressSpan.position, entry.addressSpan.length, formatAddress(found.address)});
    report.changes.push_back(entry.name + ": address " + formatAddress(entry.address) + " -> " + formatAddress(found.address));
    ++report.changed;
  }

  void checkDataType(const a2l::A2lObjectEntry& entry, const ElfEntry& found) {
    const elf::ScalarVariable& leaf = *found.leaf;
    if (leaf.type < 0 || static_cast<std::size_t>(leaf.type) >= debugInfo.types.size()) return;
    const elf::TypeInfo& type = debugInfo.types[leaf.type];
    const std::optional<A2lDataType> expected = a2lTypeName(type, found.size);
    if (!expected) return;
    if (sameDataType(entry.dataType, expected->keyword, type.kind == elf::TypeKind::enumeration)) return;
    if (!entry.dataTypeSpan.present()) return;
    edits.push_back({entry.dataTypeSpan.position, entry.dataTypeSpan.length, expected->keyword});
    report.changes.push_back(entry.name + ": data type " + entry.dataType + " -> " + expected->keyword);
  }

  void checkBitMask(const a2l::A2lObjectEntry& entry, const ElfEntry& found) {
    const a2l::Measurement* measurement = module->findMeasurement(entry.name);
    if (!measurement || !measurement->bitMask || !found.leaf->isBitField || *measurement->bitMask == found.leaf->bitMask) return;
    report.notes.push_back(entry.name + ": BIT_MASK " + formatAddress(*measurement->bitMask) + " in the A2L, " +
                           formatAddress(found.leaf->bitMask) + " in the ELF (not changed)");
  }

  void checkRecordLayout(const a2l::A2lObjectEntry& entry, const ElfEntry& found) {
    const a2l::Characteristic* characteristic = module->findCharacteristic(entry.name);
    const a2l::RecordLayout* layout = module->findRecordLayout(entry.dataType);
    if (!characteristic || characteristic->type != a2l::CharacteristicType::VALUE || !layout || !layout->fncValues) return;
    const std::size_t layoutSize = a2l::dataTypeSize(layout->fncValues->dataType);
    if (layoutSize == found.size) return;
    report.notes.push_back(entry.name + ": " + std::to_string(found.size) + " byte(s) in the ELF, record layout " + layout->name +
                           " has " + std::to_string(layoutSize) + " (not changed)");
  }

  void check(const a2l::A2lObjectEntry& entry) {
    ++report.objects;
    const auto found = table.find(entry.name);
    if (found == table.end()) {
      report.missing.push_back(entry.name);
      return;
    }
    checkAddress(entry, found->second);
    if (!found->second.leaf) return;
    if (entry.kind == a2l::A2lObjectKind::Measurement) {
      checkDataType(entry, found->second);
      if (module) checkBitMask(entry, found->second);
    } else if (entry.kind == a2l::A2lObjectKind::Characteristic && module) {
      checkRecordLayout(entry, found->second);
    }
  }
};

} // namespace

Result<A2lCheckReport> checkA2lAgainstElf(const elf::ElfFile& elf, const elf::DebugInfo& debugInfo, std::string_view a2lText) {
  auto objects = a2l::indexA2lObjects(a2lText);
  if (!objects) return objects.error();

  std::vector<elf::ScalarVariable> leaves;
  for (const elf::GlobalVariable& variable : debugInfo.variables) {
    std::vector<elf::ScalarVariable> some = elf::flattenVariables(debugInfo, variable, kMaxCheckedElements, nullptr);
    leaves.insert(leaves.end(), std::make_move_iterator(some.begin()), std::make_move_iterator(some.end()));
  }
  const auto table = nameTable(elf, leaves);

  // Without a model only addresses and data types can be compared.
  auto model = a2l::parse(a2lText);
  const a2l::Module* module = model && !model.value().modules.empty() ? &model.value().modules.front() : nullptr;

  A2lCheckReport report;
  Checker checker{debugInfo, table, module, report, {}};
  for (const a2l::A2lObjectEntry& entry : objects.value()) checker.check(entry);

  // From the back, so the positions of the edits still to come stay valid.
  std::sort(checker.edits.begin(), checker.edits.end(),
            [](const TextEdit& a, const TextEdit& b) { return a.position > b.position; });
  report.text.assign(a2lText);
  for (const TextEdit& edit : checker.edits) report.text.replace(edit.position, edit.length, edit.replacement);
  return report;
}

} // namespace q7::elf2a2l
