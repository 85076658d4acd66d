/*
 * Compares the objects of an A2L text with the variables of an ELF file and replaces outdated
 * tokens. Global variables are flattened to scalar leaves, leaves and then ELF symbols go into a
 * name table, and the indexed A2L objects are looked up there in turn. The checks share one report
 * and one list of edits whose positions refer to the original text, which is why nothing is
 * replaced until the last object is done. The table points into the list of leaves, so that list
 * must not change while the checks run.
 */
#include "elf/A2lCheck.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <unordered_map>

#include "a2l/A2lObjectIndex.h"
#include "a2l/A2lReader.h"
#include "elf/A2lLimits.h"
#include "elf/A2lNames.h"
#include "elf/ImageAddresses.h"
#include "elf/ScalarVariable.h"

namespace q7::elf2a2l {
namespace {

// What a name stands for in the ELF file. Without a leaf there is an address and a size but no
// type, so such an entry leads to notes and never to an edit.
struct ElfEntry {
  const elf::ScalarVariable* leaf = nullptr; // null: known from the symbol table only
  std::uint64_t address = 0;
  std::uint64_t size = 0;
  bool identifierForm = false; // entered under the identifier form of the leaf's name
};

struct TextEdit {
  std::uint64_t position = 0;
  std::uint64_t length = 0;
  std::string replacement;
};

constexpr std::uint64_t kMaxCheckedElements = 1u << 20;

// The first insertion of a name wins: a leaf's own name beats another leaf's
// identifier form, and the debug information beats the symbol table. Leaves
// of one name at different addresses (file-scope statics of several units)
// are kept apart in `ambiguous`: none of them wins.
struct NameTable {
  std::unordered_map<std::string, ElfEntry> entries;
  std::unordered_map<std::string, std::vector<const elf::ScalarVariable*>> ambiguous;

  void enter(const std::string& name, const elf::ScalarVariable& leaf, bool identifierForm) {
    const auto [at, fresh] = entries.try_emplace(name, ElfEntry{&leaf, leaf.address, leaf.size, identifierForm});
    // Own names go in first and keep their place against an identifier form. Only two leaves of
    // the same rank go on to the address comparison.
    if (fresh || !at->second.leaf || at->second.identifierForm != identifierForm) return;
    std::vector<const elf::ScalarVariable*>& carriers = ambiguous[name];
    if (carriers.empty()) carriers.push_back(at->second.leaf);
    // Example: "count" at 0x100 and then at 0x200 leaves both as carriers. A third "count" at
    // 0x200 adds nothing, and the list stays because it holds two addresses.
    if (std::none_of(carriers.begin(), carriers.end(), [&](const elf::ScalarVariable* c) { return c->address == leaf.address; }))
      carriers.push_back(&leaf);
    else if (carriers.size() == 1)
      ambiguous.erase(name); // the same address twice is one variable
  }
};

NameTable nameTable(const elf::ElfFile& elf, const std::vector<elf::ScalarVariable>& leaves) {
  NameTable table;
  // All own names go in before the first identifier form; a single loop doing both would let an
  // identifier form take a name that a later leaf carries itself.
  for (const elf::ScalarVariable& leaf : leaves) table.enter(leaf.name, leaf, false);
  for (const elf::ScalarVariable& leaf : leaves) table.enter(a2lIdentifier(leaf.name), leaf, true);
  // The name the A2L writers give a static of a function: "step::history[2]"
  // as "step__history[2]".
  for (const elf::ScalarVariable& leaf : leaves)
    if (leaf.name.find(':') != std::string::npos) table.enter(sanitizeIdentifier(leaf.name), leaf, true);
  // Type 1 is STT_OBJECT, a data object in the ELF standard, so functions and sections stay out.
  // Symbols come last and add only names that no leaf has taken.
  for (const elf::ElfSymbol& symbol : elf::readSymbols(elf))
    if (symbol.type == 1 && !symbol.name.empty()) table.entries.try_emplace(symbol.name, ElfEntry{nullptr, symbol.value, symbol.size});
  return table;
}

std::string decimal(std::uint64_t value) { return std::to_string(value); }

struct Checker {
  const elf::DebugInfo& debugInfo;
  const NameTable& table;
  const elf::ImageAddresses& image;
  std::string_view text;
  // Null when the text could be indexed but not parsed; moduleOf then returns null, and the bit
  // mask and record layout checks are skipped.
  const a2l::A2lFile* model = nullptr;
  const a2l::A2lObjectIndex& index;
  A2lCheckReport& report;
  std::vector<TextEdit> edits;

  // The model's MODULE the entry stands in; top-level objects, which the
  // reader takes as one module, use the first.
  const a2l::Module* moduleOf(const a2l::A2lObjectEntry& entry) const {
    if (!model || model->modules.empty()) return nullptr;
    if (entry.module < 0) return &model->modules.front();
    return a2l::modelModule(*model, index, entry.module);
  }

  std::string nameOf(const a2l::A2lObjectEntry& entry) const { return std::string(entry.name(text)); }

  std::string addressNote(const a2l::A2lObjectEntry& entry, const ElfEntry& found, const std::string& reason) const {
    return nameOf(entry) + ": address " + formatAddress(entry.address) + " in the A2L, " + formatAddress(found.address) + " for '" +
           nameOf(entry) + "' in the ELF (" + reason + ", not changed - check)";
  }

  // Counts the object exactly once, as changed or unchanged, on whichever path it leaves. An
  // address is rewritten only if it passes all the tests: same address space, a scalar with debug
  // information, and a value of at most 0xFFFFFFFF.
  void checkAddress(const a2l::A2lObjectEntry& entry, const ElfEntry& found) {
    if (!entry.addressSpan().present() || entry.address == found.address) {
      ++report.unchanged;
      return;
    }
    // Addresses in another address space (an extension, a segment-relative
    // address) would be broken by the ELF's plain address.
    if (entry.addressExtension != 0 || image.otherAddressSpace(entry.address, found.address)) {
      ++report.unchanged;
      report.notes.push_back(addressNote(entry, found,
                                         entry.addressExtension != 0 ? "address extension " + decimal(entry.addressExtension)
                                                                     : "A2L address outside the ELF's sections"));
      return;
    }
    // Only a MEASUREMENT or a CHARACTERISTIC of type VALUE is patched. Other kinds, and names
    // known from the symbol table alone, get a note.
    const bool scalar = found.leaf && (entry.kind == a2l::A2lObjectKind::Measurement ||
                                       (entry.kind == a2l::A2lObjectKind::Characteristic && entry.characteristicType(text) == "VALUE"));
    if (!scalar) {
      ++report.unchanged;
      report.notes.push_back(addressNote(entry, found, found.leaf ? "not a scalar" : "symbol table only"));
      return;
    }
    // An A2L address has 32 bits; a wider one written there would be cut
    // by every reader of the file.
    if (found.address > std::numeric_limits<std::uint32_t>::max()) {
      ++report.unchanged;
      report.notes.push_back(nameOf(entry) + ": address " + formatAddress(entry.address) + " in the A2L, " +
                             formatAddress(found.address) + " in the ELF does not fit 32 bits (not changed - check)");
      return;
    }
    edits.push_back({entry.addressSpan().position, entry.addressSpan().length, formatAddress(found.address)});
    report.changes.push_back(nameOf(entry) + ": address " + formatAddress(entry.address) + " -> " + formatAddress(found.address));
    ++report.changed;
  }

  // Copies the token because strtod needs a terminated string, which a view into the text does not
  // give.
  std::string token(const a2l::TextSpan& span) const { return std::string(text.substr(span.position, span.length)); }

  // Limits written for the old data type that the new one cannot hold are
  // brought into its range, as far as the conversion tells that range.
  void fitLimits(const a2l::A2lObjectEntry& entry, const elf::ScalarVariable& leaf, const elf::TypeInfo& type,
                 const A2lDataType& dataType) {
    if (!entry.lowerLimitSpan().present() || !entry.upperLimitSpan().present()) return;
    const Limits raw = rawLimits(&type, dataType, leaf.isBitField ? leaf.bitMask : 0);
    const std::optional<Limits> range = conversionLimits(raw, moduleOf(entry), entry.conversion(text));
    if (!range) return;
    const std::string lowerText = token(entry.lowerLimitSpan());
    const std::string upperText = token(entry.upperLimitSpan());
    const Limits written{std::strtod(lowerText.c_str(), nullptr), std::strtod(upperText.c_str(), nullptr)};
    const Limits fitted = clipLimits(written, *range);
    // Compares numbers, not spelling: limits written as 0.0 and 1e2 stay untouched if 0 and 100
    // are within the range.
    if (fitted == written) return;
    std::string lower = lowerText;
    std::string upper = upperText;
    const bool rawValues = keepsRawValues(moduleOf(entry), entry.conversion(text));
    // Each limit is edited on its own. With 0 and 65535 written and a range of 0 to 255, only the
    // upper token is replaced and the lower one keeps its spelling.
    if (fitted.lower != written.lower) {
      lower = limitText(fitted.lower, dataType, rawValues);
      edits.push_back({entry.lowerLimitSpan().position, entry.lowerLimitSpan().length, lower});
    }
    if (fitted.upper != written.upper) {
      upper = limitText(fitted.upper, dataType, rawValues);
      edits.push_back({entry.upperLimitSpan().position, entry.upperLimitSpan().length, upper});
    }
    report.changes.push_back(nameOf(entry) + ": limits " + lowerText + " " + upperText + " -> " + lower + " " + upper);
  }

  // Needs an entry with a leaf, which "check" makes sure of. It runs whatever checkAddress decided
  // about the address, and it looks at the limits only when the data type itself gets an edit.
  void checkDataType(const a2l::A2lObjectEntry& entry, const ElfEntry& found) {
    const elf::ScalarVariable& leaf = *found.leaf;
    if (leaf.type < 0 || static_cast<std::size_t>(leaf.type) >= debugInfo.types.size()) return;
    const elf::TypeInfo& type = debugInfo.types[leaf.type];
    const std::optional<A2lDataType> expected = a2lTypeName(type, found.size);
    if (!expected) return;
    if (sameDataType(entry.dataType(text), expected->keyword, &type)) return;
    if (!entry.dataTypeSpan().present()) return;
    edits.push_back({entry.dataTypeSpan().position, entry.dataTypeSpan().length, expected->keyword});
    report.changes.push_back(nameOf(entry) + ": data type " + std::string(entry.dataType(text)) + " -> " + expected->keyword);
    fitLimits(entry, leaf, type, *expected);
  }

  void checkBitMask(const a2l::Module& module, const a2l::A2lObjectEntry& entry, const ElfEntry& found) {
    const a2l::Measurement* measurement = module.findMeasurement(entry.name(text));
    if (!measurement || !measurement->bitMask || !found.leaf->isBitField || *measurement->bitMask == found.leaf->bitMask) return;
    report.notes.push_back(nameOf(entry) + ": BIT_MASK " + formatAddress(*measurement->bitMask) + " in the A2L, " +
                           formatAddress(found.leaf->bitMask) + " in the ELF (not changed)");
  }

  // For a CHARACTERISTIC, entry.dataType gives the name of its record layout, so it is looked up
  // among the layouts. Only byte counts are compared: a 2-byte layout for a 4-byte variable gives
  // a note.
  void checkRecordLayout(const a2l::Module& module, const a2l::A2lObjectEntry& entry, const ElfEntry& found) {
    const a2l::Characteristic* characteristic = module.findCharacteristic(entry.name(text));
    const a2l::RecordLayout* layout = module.findRecordLayout(entry.dataType(text));
    if (!characteristic || characteristic->type != a2l::CharacteristicType::VALUE || !layout || !layout->fncValues) return;
    const std::size_t layoutSize = a2l::dataTypeSize(layout->fncValues->dataType);
    if (layoutSize == found.size) return;
    report.notes.push_back(nameOf(entry) + ": " + decimal(found.size) + " byte(s) in the ELF, record layout " + layout->name +
                           " has " + decimal(layoutSize) + " (not changed)");
  }

  // Of several variables of one name, the one at the A2L address; none when
  // the A2L address is none of theirs.
  std::optional<ElfEntry> choose(const a2l::A2lObjectEntry& entry, const std::vector<const elf::ScalarVariable*>& carriers) {
    // A match means equal addresses, so checkAddress will count the object as unchanged; what the
    // choice decides is whose type, size and bit mask are compared.
    for (const elf::ScalarVariable* leaf : carriers)
      if (entry.addressSpan().present() && leaf->address == entry.address) return ElfEntry{leaf, leaf->address, leaf->size};
    // Counted here because "check" then returns without calling checkAddress.
    ++report.unchanged;
    report.notes.push_back(nameOf(entry) + ": " +
                           (entry.addressSpan().present() ? "address " + formatAddress(entry.address) + " in the A2L, " : "") +
                           decimal(carriers.size()) + " variables named '" + nameOf(entry) +
                           "' in the ELF (ambiguous, not changed - check)");
    return std::nullopt;
  }

  // Each object ends up in exactly one of missing, changed and unchanged, so the three add up to
  // "objects". The address is checked first; the checks that need a type follow only if there is
  // debug information for the name.
  void check(const a2l::A2lObjectEntry& entry) {
    ++report.objects;
    const auto found = table.entries.find(nameOf(entry));
    if (found == table.entries.end()) {
      report.missing.push_back(nameOf(entry));
      return;
    }
    // "entries" keeps the first of several leaves with one name, so the ambiguous list has to be
    // asked before this entry is used.
    ElfEntry elfEntry = found->second;
    if (const auto same = table.ambiguous.find(nameOf(entry)); same != table.ambiguous.end()) {
      const std::optional<ElfEntry> chosen = choose(entry, same->second);
      if (!chosen) return;
      elfEntry = *chosen;
    }
    checkAddress(entry, elfEntry);
    if (!elfEntry.leaf) return;
    const a2l::Module* module = moduleOf(entry);
    if (entry.kind == a2l::A2lObjectKind::Measurement) {
      checkDataType(entry, elfEntry);
      if (module) checkBitMask(*module, entry, elfEntry);
    } else if (entry.kind == a2l::A2lObjectKind::Characteristic && module) {
      checkRecordLayout(*module, entry, elfEntry);
    }
  }
};

} // namespace

Result<A2lCheckReport> checkA2lAgainstElf(const elf::ElfFile& elf, const elf::DebugInfo& debugInfo, std::string_view a2lText) {
  auto index = a2l::indexA2l(a2lText);
  if (!index) return index.error();

  std::vector<elf::ScalarVariable> leaves;
  for (const elf::GlobalVariable& variable : debugInfo.variables) {
    std::vector<elf::ScalarVariable> some = elf::flattenVariables(debugInfo, variable, kMaxCheckedElements, nullptr);
    leaves.insert(leaves.end(), std::make_move_iterator(some.begin()), std::make_move_iterator(some.end()));
  }
  // Must come after the last insert: the table stores pointers to elements of "leaves", which a
  // growing vector would move.
  const NameTable table = nameTable(elf, leaves);
  const elf::ImageAddresses image(elf);

  // Without a model only addresses and data types can be compared.
  auto model = a2l::parse(a2lText);

  A2lCheckReport report;
  Checker checker{debugInfo, table, image, a2lText, model ? &model.value() : nullptr, index.value(), report, {}};
  for (const a2l::A2lObjectEntry& entry : index.value().objects) checker.check(entry);

  // From the back, so the positions of the edits still to come stay valid.
  std::sort(checker.edits.begin(), checker.edits.end(),
            [](const TextEdit& a, const TextEdit& b) { return a.position > b.position; });
  report.text.assign(a2lText);
  for (const TextEdit& edit : checker.edits) report.text.replace(edit.position, edit.length, edit.replacement);
  return report;
}

} // namespace q7::elf2a2l
