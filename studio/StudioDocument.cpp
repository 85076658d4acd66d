#include "studio/StudioDocument.h"
#include "studio/VariablePairing.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <ostream>
#include <set>
#include <cstdio>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "a2l/DataType.h"
#include "studio/ObjectOptions.h"

namespace q7::studio {

namespace {

using elf2a2l::formatHex;

ObjectKind entryKind(const a2l::A2lObjectEntry& entry) {
  return entry.kind == a2l::A2lObjectKind::Measurement ? ObjectKind::Measurement : ObjectKind::Parameter;
}

bool entryEditable(const a2l::A2lObjectEntry& entry, std::string_view text) {
  return entry.kind == a2l::A2lObjectKind::Measurement ||
         (entry.kind == a2l::A2lObjectKind::Characteristic && entry.characteristicType(text) == "VALUE");
}

// UBYTE against SBYTE and the like: enumerations keep the signedness the A2L has.
bool signednessOnly(std::string_view a, std::string_view b) {
  return a.size() == b.size() && !a.empty() && a.substr(1) == b.substr(1);
}

void addNote(RowNote& note, std::string_view text) {
  if (!note.empty()) note += "; ";
  note += text;
}

std::string decimal(std::uint64_t value) { return std::to_string(value); }

// An object's own BYTE_ORDER, where it is not the ELF's and the object has
// more than one byte, is never the studio's: a note for a check.
std::string byteOrderNote(const elf::ElfFile* elf, const a2l::A2lObjectEntry& entry, std::uint64_t size) {
  if (!elf || entry.byteOrder == 0 || size <= 1) return {};
  const auto order = static_cast<a2l::ByteOrder>(entry.byteOrder - 1);
  if ((order == a2l::ByteOrder::MsbLast) == elf->littleEndian) return {};
  return "BYTE_ORDER " + std::string(byteOrderName(order)) + ", the ELF is " +
         (elf->littleEndian ? "little-endian" : "big-endian") + " (not changed)";
}

} // namespace

RowNote& RowNote::operator=(std::string text) {
  if (text.empty()) {
    text_.reset();
  } else if (text_) {
    *text_ = std::move(text);
  } else {
    text_ = std::make_unique<std::string>(std::move(text));
  }
  return *this;
}

RowNote& RowNote::operator+=(std::string_view text) {
  if (text.empty()) return *this;
  if (!text_) text_ = std::make_unique<std::string>();
  *text_ += text;
  return *this;
}

const std::string& RowNote::str() const {
  static const std::string none;
  return text_ ? *text_ : none;
}

std::ostream& operator<<(std::ostream& out, const RowNote& note) { return out << note.str(); }

const char* rowStatusName(RowStatus status) {
  switch (status) {
  case RowStatus::Same: return "same";
  case RowStatus::Changed: return "changed";
  case RowStatus::Check: return "check";
  case RowStatus::A2lOnly: return "A2L only";
  case RowStatus::ElfOnly: return "ELF only";
  }
  return "?";
}

namespace {

std::uint64_t wholeMask(const ElfVariable& variable) {
  return variable.size() >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * variable.size())) - 1;
}

} // namespace

std::optional<std::uint64_t> bitMaskChange(const a2l::A2lObjectEntry& entry, const ElfVariable& variable) {
  if (!variable.isBitField()) return std::nullopt;
  const std::uint64_t whole = wholeMask(variable);
  const std::uint64_t wanted = variable.bitMask() == whole ? 0 : variable.bitMask();
  const std::uint64_t held = entry.bitMask == whole ? 0 : entry.bitMask;
  if (wanted == held) return std::nullopt;
  return wanted;
}

bool maskOnPlainVariable(const a2l::A2lObjectEntry& entry, const ElfVariable& variable) {
  return !variable.isBitField() && entry.bitMask != 0 && entry.bitMask != wholeMask(variable);
}

std::string bitMaskText(std::uint64_t mask) { return mask == 0 ? std::string("none") : formatHex(mask, 2); }

namespace {

// The position of the first byte where the texts differ, or the shorter
// one's size; eight bytes at a time, since sorted names share long beginnings.
std::size_t firstDifference(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  std::size_t at = 0;
  for (; at + 8 <= common; at += 8) {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::memcpy(&x, a.data() + at, 8);
    std::memcpy(&y, b.data() + at, 8);
    if (x != y) {
      const std::uint64_t bits = x ^ y;
      return at + static_cast<std::size_t>(std::endian::native == std::endian::little ? std::countr_zero(bits)
                                                                                       : std::countl_zero(bits)) / 8;
    }
  }
  while (at < common && a[at] == b[at]) ++at;
  return at;
}

} // namespace

int compareNames(std::string_view a, std::string_view b) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // Before the first byte where the names differ, the numbers in brackets
  // are the same in both, so the comparison below starts at the digits that
  // run up to that byte, or at that byte: the names as they stand there
  // compare as the whole names do. Where neither name has a digit at that
  // byte, it (or the shorter name) decides, as in most comparisons of a sort.
  const std::size_t differs = firstDifference(a, b);
  const std::size_t common = std::min(a.size(), b.size());
  if ((differs == a.size() || !digit(a[differs])) && (differs == b.size() || !digit(b[differs]))) {
    if (differs < common) return static_cast<unsigned char>(a[differs]) < static_cast<unsigned char>(b[differs]) ? -1 : 1;
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
  }
  std::size_t i = differs;
  while (i > 0 && digit(a[i - 1])) --i;
  std::size_t j = i;
  while (i < a.size() && j < b.size()) {
    if (i > 0 && j > 0 && a[i - 1] == '[' && b[j - 1] == '[' && digit(a[i]) && digit(b[j])) {
      std::size_t endA = i;
      while (endA < a.size() && digit(a[endA])) ++endA;
      std::size_t endB = j;
      while (endB < b.size() && digit(b[endB])) ++endB;
      while (i + 1 < endA && a[i] == '0') ++i;
      while (j + 1 < endB && b[j] == '0') ++j;
      if (endA - i != endB - j) return endA - i < endB - j ? -1 : 1;
      if (const int byDigits = a.compare(i, endA - i, b, j, endB - j); byDigits != 0) return byDigits < 0 ? -1 : 1;
      i = endA;
      j = endB;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
  const int bytes = a.compare(b);
  return bytes < 0 ? -1 : bytes > 0 ? 1 : 0;
}

std::string rowStatusText(const VariableRow& row) {
  std::string text = rowStatusName(row.status);
  if (row.segmentRelative && row.status == RowStatus::Same) text += " (segment-relative)";
  if (row.segmentRelative && row.status == RowStatus::Changed) text += " (layout)";
  return text;
}

const a2l::Module* StudioDocument::firstModule() const {
  return a2l && !a2l->modules.empty() ? &a2l->modules.front() : nullptr;
}

const elf::TypeInfo* StudioDocument::typeOf(const ElfVariable& variable) const {
  if (!debugInfo || variable.typeIndex() < 0 || static_cast<std::size_t>(variable.typeIndex()) >= debugInfo->types.size())
    return nullptr;
  return &debugInfo->types[static_cast<std::size_t>(variable.typeIndex())];
}

const std::unordered_map<std::string, std::uint64_t>& StudioDocument::dataSymbols() {
  if (symbolsOf_ != elf.get()) {
    symbols_.clear();
    if (elf)
      for (elf::ElfSymbol& symbol : elf::readSymbols(*elf))
        if (symbol.type == 1 && !symbol.name.empty()) symbols_.emplace(std::move(symbol.name), symbol.value);
    symbolsOf_ = elf.get();
  }
  return symbols_;
}

const elf::ImageAddresses& StudioDocument::imageAddresses() {
  if (imageOf_ != elf.get()) {
    image_ = elf ? elf::ImageAddresses(*elf) : elf::ImageAddresses();
    imageOf_ = elf.get();
  }
  return image_;
}

void StudioDocument::plan() {
  rows.clear();
  planByteOrders();
  const auto byVariableName = [](const ElfVariable& a, const ElfVariable& b) { return nameLess(a.name, b.name); };
  const bool sorted = std::is_sorted(variables.begin(), variables.end(), byVariableName);

  // Without objects nothing is paired, and a million variables need no maps.
  std::optional<VariablePairing> pairing;
  if (!a2lIndex.objects.empty()) pairing.emplace(variables, sorted, debugInfo.get());

  // Why the reader left out an object of a MODULE it reads; empty for an
  // object it read.
  const auto unreadReason = [&](const a2l::A2lObjectEntry& entry) -> std::string {
    if (entry.read || !a2l || entry.module < 0 || !a2l::modelModule(*a2l, a2lIndex, entry.module)) return {};
    if (const a2l::SkippedBlock* skipped = a2l::findSkipped(*a2l, entry.blockBegin)) return skipped->reason;
    return "it lies inside another block of its MODULE";
  };

  const elf::ImageAddresses& image = imageAddresses();
  std::vector<bool> matched(variables.size(), false);
  const a2l::Module* module = firstModule();

  // The rows of the objects are made in the room of the rows before, and
  // become the rows when no variable is left over: a plan of a million rows
  // then takes no memory beyond them.
  LargeTable<VariableRow> objectRows;
  if (!a2lIndex.objects.empty()) objectRows.swap(rows);
  objectRows.reserve(a2lIndex.objects.size());
  std::vector<std::size_t> segmentRows; // positions in objectRows
  for (std::size_t o = 0; o < a2lIndex.objects.size(); ++o) {
    const a2l::A2lObjectEntry& entry = a2lIndex.objects[o];
    VariableRow row;
    const std::string_view entryName = entry.name(a2lText);
    row.name = entryName;
    row.objectIndex = static_cast<std::int32_t>(o);
    row.editable = entryEditable(entry, a2lText);
    row.kindNow = row.kindChosen = entryKind(entry);
    const VariablePairing::Found paired = pairing->find(entryName);
    std::int32_t found = paired.variable;
    if (const std::string reason = unreadReason(entry); !reason.empty()) {
      // What the reader cannot read whole, no reader of the file will; an
      // update would patch the part it can find and leave the rest broken.
      if (found >= 0) matched[static_cast<std::size_t>(found)] = true;
      row.variableIndex = found;
      row.editable = false;
      row.status = RowStatus::Check;
      row.note = "the A2L reader skips it: " + reason + " (not changed)";
      objectRows.push_back(std::move(row));
      continue;
    }
    if (!paired.ambiguous.empty()) {
      // An older file's name that several variables of this ELF have now:
      // any of them may be the one it was written for.
      row.editable = false;
      row.status = RowStatus::Check;
      row.note = decimal(paired.ambiguous.size()) + (paired.sameIdentifier
                                                         ? " variables of the ELF have this A2L name:"
                                                         : " variables of the ELF have this name without their scope:");
      for (std::size_t k = 0; k < paired.ambiguous.size(); ++k)
        row.note += (k == 0 ? " " : ", ") + std::string(paired.ambiguous[k]);
      row.note += " (ambiguous, not changed)";
    } else if (found >= 0) {
      const std::vector<std::int32_t>& carried = pairing->carriers(found);
      matched[static_cast<std::size_t>(found)] = true;
      for (const std::int32_t k : carried) matched[static_cast<std::size_t>(k)] = true;
      if (carried.size() > 1) {
        // The object is one of them only where the addresses say so.
        const auto same = std::find_if(carried.begin(), carried.end(), [&](std::int32_t k) {
          return entry.addressSpan().present() && variables[static_cast<std::size_t>(k)].address == entry.address;
        });
        if (same == carried.end()) {
          row.variableIndex = found;
          row.editable = false;
          row.status = RowStatus::Check;
          row.note = (entry.addressSpan().present() ? "address " + formatHex(entry.address, 8) + ", " : std::string()) +
                     decimal(carried.size()) + " variables of this name in the ELF (ambiguous, not changed)";
          objectRows.push_back(std::move(row));
          continue;
        }
        found = *same;
      }
      row.variableIndex = found;
      if (compareWithVariable(row, entry, variables[static_cast<std::size_t>(found)], image, module))
        segmentRows.push_back(objectRows.size());
    } else if (const elf::GlobalVariable* whole = pairing->whole(entryName, entry.address)) {
      compareWithWhole(row, entry, *whole, module);
    } else {
      compareUnpaired(row, entry);
    }
    objectRows.push_back(std::move(row));
  }
  if (!segmentRows.empty() && debugInfo) compareLayouts(objectRows, segmentRows, *debugInfo, image);
  // Where an object the ELF lacks lies now, by address: the variable there,
  // and the ELF-only variable that took its place.
  std::unordered_map<std::uint64_t, std::string_view> lostAt;
  if (debugInfo) lostAt = placeLostObjects(objectRows, image, module);

  // Sorted by name, objects of one name in text order, and merged with the
  // variables (already in name order when sorted) so that equal names keep a
  // fixed order: objects in text order, then variables. Output is
  // deterministic. The text order is the rows' object index, so a plain sort
  // gives the order a stable one would, without a second table of rows.
  std::sort(objectRows.begin(), objectRows.end(), [](const VariableRow& a, const VariableRow& b) {
    const int byName = compareNames(a.name, b.name);
    return byName < 0 || (byName == 0 && a.objectIndex < b.objectIndex);
  });

  mergeVariableRows(objectRows, matched, sorted, lostAt);
  applyChoicesAndRules();
}

// An object bound to a leaf of the ELF: its address, data type, bit mask,
// record layout, byte order and verbal table compared with the variable's.
// True when its A2L address is of another address space, so that the
// objects of its variable are compared by their layout (compareLayouts).
bool StudioDocument::compareWithVariable(VariableRow& row, const a2l::A2lObjectEntry& entry, const ElfVariable& v,
                                         const elf::ImageAddresses& image, const a2l::Module* module) const {
  const std::string_view entryType = entry.dataType(a2lText);
  bool changed = false;
  bool check = false;
  bool typeChanged = false; // the data type or record layout is rewritten
  const bool moved = entry.addressSpan().present() && v.address != entry.address;
  // An address in another address space (an extension, a segment) cannot
  // be compared: the ELF's would break it. Addresses relative to a segment
  // are compared by the layout of their variable (compareLayouts). An old
  // address outside the ELF's memory but near it is where the variable lay
  // before its memory moved: followed below when it only moved.
  const bool movedMemory =
      moved && entry.addressExtension == 0 && image.otherAddressSpace(entry.address, v.address) &&
      (image.nearby(entry.address) || image.pastTheEnd(entry.address, v.address));
  if (movedMemory) {
    row.keepAddress = true;
  } else if (moved && entry.addressExtension == 0 && image.otherAddressSpace(entry.address, v.address)) {
    row.segmentRelative = true;
    row.keepAddress = true;
    row.segmentAddress = entry.address;
  } else if (moved && entry.addressExtension != 0) {
    addNote(row.note, "address " + formatHex(entry.address, 8) + ", " + formatHex(v.address, 8) +
                          " in the ELF (address extension " + decimal(entry.addressExtension) + ", not changed)");
    row.keepAddress = true;
    check = true;
  } else if (moved) {
    if (row.editable) {
      addNote(row.note, "address " + formatHex(entry.address, 8) + " -> " + formatHex(v.address, 8));
      changed = true;
    } else {
      addNote(row.note, "address " + formatHex(entry.address, 8) + ", " + formatHex(v.address, 8) +
                            " in the ELF (not a scalar, not changed)");
      check = true;
    }
  }
  if (updateTypes && entry.kind == a2l::A2lObjectKind::Measurement && v.a2lType() && entry.dataTypeSpan().present() &&
      entryType != v.a2lType()->keyword) {
    const elf::TypeInfo* type = typeOf(v);
    const bool enumeration = type && type->kind == elf::TypeKind::enumeration;
    if (!(enumeration && signednessOnly(entryType, v.a2lType()->keyword))) {
      addNote(row.note, "type " + std::string(entryType) + " -> " + v.a2lType()->keyword);
      changed = typeChanged = true;
    }
  }
  if (const std::optional<std::uint64_t> mask = row.editable ? bitMaskChange(entry, v) : std::nullopt) {
    addNote(row.note, "bit mask " + bitMaskText(entry.bitMask) + " -> " + bitMaskText(*mask));
    changed = true;
  } else if (row.editable && maskOnPlainVariable(entry, v)) {
    addNote(row.note, "bit mask " + bitMaskText(entry.bitMask) + " in the A2L, none in the ELF (not a bit-field, "
                                                                "not changed)");
    check = true;
  }
  switch (const LayoutFit layout = layoutFit(entry, a2lText, module, v, typeOf(v), row.editable, updateTypes);
          layout.kind) {
  case LayoutFit::fits: break;
  case LayoutFit::follows:
    addNote(row.note, "record layout " + std::string(entryType) + " -> " + v.a2lType()->keyword);
    changed = typeChanged = true;
    break;
  case LayoutFit::otherSize:
    addNote(row.note, decimal(v.size()) + " byte(s) in the ELF, " + std::string(entryType) + " has " +
                          decimal(layout.layoutSize));
    check = true;
    break;
  case LayoutFit::otherType:
    addNote(row.note, std::string(v.a2lType()->keyword) + " in the ELF, " + std::string(entryType) + " has " +
                          a2l::dataTypeName(layout.layout->fncValues->dataType) + " (not changed)");
    check = true;
    break;
  }
  if (const std::string order = byteOrderNote(elf.get(), entry, v.size()); !order.empty()) {
    addNote(row.note, order);
    check = true;
  }
  if (row.editable && !v.a2lType()) {
    // A scalar whose type became one A2L has no form of (long double).
    const ObjectShape shape = objectShape(a2lText, entry, module);
    addNote(row.note, (shape.known ? shape.text : std::string(entryType)) + ", the ELF has " +
                          std::string(v.typeText()) + ", which has no A2L data type (not changed)");
    check = true;
  }
  if (module && row.editable) {
    const VerbalTableChange table = verbalTableChange(*module, entry.conversion(a2lText), typeOf(v));
    if (table.studioTable) {
      addNote(row.note, "verbal table " + table.name + " " + decimal(table.entries) + " -> " +
                            decimal(typeOf(v)->enumerators.size()) + " entries");
      changed = true;
    } else if (!table.name.empty()) {
      addNote(row.note, "verbal table " + table.name + " differs from the enumerators of " +
                            std::string(v.typeText()) + " in the ELF (not changed)");
      check = true;
    }
  }
  if (typeChanged && v.a2lType()) {
    const std::string_view held = entry.longIdentifier(a2lText);
    if (held != v.typeText() && namesAType(held)) {
      addNote(row.note, "long identifier " + elf2a2l::quoteText(held) + " -> " + elf2a2l::quoteText(v.typeText()));
      row.staleLongIdentifier = true;
    }
  }
  // A variable that only moved with its memory (a RAM linked elsewhere,
  // a buffer removed before it) is followed there like any other move;
  // one that changed besides is a check, its address left as it is.
  if (movedMemory) {
    const std::string others = row.note.str();
    if (!changed && !check && row.editable) {
      row.keepAddress = false;
      row.note = "address " + formatHex(entry.address, 8) + " -> " + formatHex(v.address, 8);
      changed = true;
    } else {
      row.note = "address " + formatHex(entry.address, 8) + ", " + formatHex(v.address, 8) + " in the ELF (" +
                 (row.editable ? "A2L address outside the ELF's sections" : "not a scalar") + ", not changed)";
      check = true;
    }
    if (!others.empty()) addNote(row.note, others);
  }
  row.status = check ? RowStatus::Check : changed ? RowStatus::Changed : RowStatus::Same;
  return row.segmentRelative;
}

void StudioDocument::compareWithWhole(VariableRow& row, const a2l::A2lObjectEntry& entry,
                                      const elf::GlobalVariable& whole, const a2l::Module* module) const {
  // A variable that is more than one scalar (an array, a structure),
  // which another tool describes whole, or which became more than the
  // scalar the object was written for: compared by what the object
  // describes, never changed.
  row.editable = false;
  const ObjectShape shape = objectShape(a2lText, entry, module);
  const WholeFit fit = wholeVariableFit(shape, *debugInfo, whole.type);
  if (!shape.known) {
    row.note = "the whole of " + fit.elfType + " in the ELF (not compared)";
  } else if (!fit.fits) {
    row.note = shape.text + ", the ELF has " + fit.elfType;
    row.status = RowStatus::Check;
  }
  if (entry.addressSpan().present() && entry.address != whole.address) {
    addNote(row.note, "address " + formatHex(entry.address, 8) + ", " + formatHex(whole.address, 8) +
                          " in the ELF (not a scalar, not changed)");
    row.status = RowStatus::Check;
  }
  if (const std::string order = byteOrderNote(elf.get(), entry, debugInfo->typeSize(whole.type)); !order.empty()) {
    addNote(row.note, order);
    row.status = RowStatus::Check;
  }
}

// An object that names no variable of the ELF: a data symbol's, or none.
void StudioDocument::compareUnpaired(VariableRow& row, const a2l::A2lObjectEntry& entry) {
  row.editable = false;
  // The symbol table is read when an object is first not found.
  const std::unordered_map<std::string, std::uint64_t>& symbols = dataSymbols();
  const auto symbol = symbols.find(std::string(entry.name(a2lText)));
  if (symbol != symbols.end()) {
    if (symbol->second == entry.address) {
      row.note = "symbol table only";
    } else {
      row.status = RowStatus::Check;
      row.note = "address " + formatHex(entry.address, 8) + ", " + formatHex(symbol->second, 8) +
                 " in the symbol table (not changed)";
    }
  } else {
    row.status = RowStatus::A2lOnly;
    if (debugInfo) {
      row.note = "not in the ELF";
      row.notInElf = true;
    }
  }
}

// The rows of the variables no object was paired with, merged into the
// object rows by name.
void StudioDocument::mergeVariableRows(LargeTable<VariableRow>& objectRows, const std::vector<bool>& matched,
                                       bool sorted, const std::unordered_map<std::uint64_t, std::string_view>& lostAt) {
  // Positions as rows keep them, half the memory of size_t for a million.
  LargeTable<std::int32_t> unmatched;
  unmatched.reserve(variables.size());
  for (std::size_t i = 0; i < variables.size(); ++i)
    if (!matched[i]) unmatched.push_back(static_cast<std::int32_t>(i));
  if (!sorted)
    std::stable_sort(unmatched.begin(), unmatched.end(), [&](std::int32_t a, std::int32_t b) {
      return nameLess(variables[static_cast<std::size_t>(a)].name, variables[static_cast<std::size_t>(b)].name);
    });

  RuleLookup kindLookup(rules.kinds);
  if (unmatched.empty()) rows.swap(objectRows);
  rows.reserve(objectRows.size() + unmatched.size());
  auto nextObject = objectRows.begin();
  for (const std::int32_t i : unmatched) {
    const ElfVariable& v = variables[static_cast<std::size_t>(i)];
    while (nextObject != objectRows.end() && !nameLess(v.name, nextObject->name))
      rows.push_back(std::move(*nextObject++));
    VariableRow& row = rows.emplace_back();
    row.name = v.name;
    row.variableIndex = i;
    row.status = RowStatus::ElfOnly;
    row.editable = v.a2lType() != nullptr;
    const int kindRule = kindLookup.find(v.name, v.typedefs());
    row.kindNow = row.kindChosen =
        kindRule < 0 ? ObjectKind::Measurement : rules.kinds[static_cast<std::size_t>(kindRule)].kind;
    if (!v.a2lType()) row.note = "no A2L data type for " + std::string(v.typeText());
    if (const auto lost = lostAt.find(v.address); lost != lostAt.end())
      addNote(row.note, "at the address of A2L object " + std::string(lost->second));
  }
  while (nextObject != objectRows.end()) rows.push_back(std::move(*nextObject++));

}

// The user's choices and the conversion rules, on every row.
void StudioDocument::applyChoicesAndRules() {
  RuleLookup conversionLookup(rules.conversions);
  for (VariableRow& row : rows) {
    if (!choices.empty() && row.editable) {
      const auto choice = choices.find(row.name);
      if (choice != choices.end()) {
        if (row.status == RowStatus::ElfOnly && choice->second.add) row.add = *choice->second.add;
        if (choice->second.kind) row.kindChosen = *choice->second.kind;
      }
    }
    const bool candidate = row.variableIndex >= 0 && row.editable;
    const ElfVariable* v = candidate ? &variables[static_cast<std::size_t>(row.variableIndex)] : nullptr;
    applyRule(row, v ? conversionLookup.find(v->name, v->typedefs()) : -1);
  }
}

namespace {

// An A2L name for a member or an element of the global (its own name, or its
// identifier form).
bool namesPartOf(std::string_view name, std::string_view global) {
  return name.size() > global.size() && name.starts_with(global) &&
         (name[global.size()] == '.' || name[global.size()] == '[' || name[global.size()] == '_');
}

void prependNote(RowNote& note, const std::string& text) { note = note.empty() ? text : text + "; " + note.str(); }

} // namespace

// Objects of one variable whose A2L addresses all lie outside the ELF's
// sections, at a segment's base plus their offset, are compared by that
// layout: the offsets from each other and the types. Where the offsets
// moved, the segment's base is taken from the object at the variable's
// offset 0 when its type agrees and no object of the variable that the ELF
// lacks lies below it (a member removed or renamed in front); then every
// object's address follows from its offset in the ELF. Without that
// evidence nothing is written and every object is a check.
void StudioDocument::compareLayouts(LargeTable<VariableRow>& objectRows, const std::vector<std::size_t>& segmentRows,
                                    const elf::DebugInfo& info, const elf::ImageAddresses& image) const {
  std::map<std::string_view, std::vector<std::size_t>> groups;
  for (const std::size_t r : segmentRows)
    groups[globalName(variables[static_cast<std::size_t>(objectRows[r].variableIndex)].name)].push_back(r);
  // Variables with an object in the ELF's memory: their A2L addresses are
  // the ELF's own kind, and those outside it lie where the sections were
  // before a rebuild moved them.
  std::set<std::string_view> absolute;
  std::map<std::string_view, std::uint32_t> lostBelow; // the lowest A2L address of an object the ELF lacks
  for (const VariableRow& row : objectRows) {
    if (row.segmentRelative) continue;
    if (row.variableIndex >= 0) {
      const a2l::A2lObjectEntry& entry = a2lIndex.objects[static_cast<std::size_t>(row.objectIndex)];
      if (entry.addressExtension != 0 || !entry.addressSpan().present() || !image.inMemory(entry.address)) continue;
      const auto group = groups.find(globalName(variables[static_cast<std::size_t>(row.variableIndex)].name));
      if (group != groups.end()) absolute.insert(group->first);
    } else if (row.status == RowStatus::A2lOnly) {
      const std::uint32_t address = a2lIndex.objects[static_cast<std::size_t>(row.objectIndex)].address;
      for (const auto& [name, members] : groups)
        if (namesPartOf(row.name, name)) {
          const auto [known, fresh] = lostBelow.emplace(name, address);
          if (!fresh) known->second = std::min(known->second, address);
        }
    }
  }

  for (const auto& group : groups) {
    const std::string_view name = group.first;
    const std::vector<std::size_t>& members = group.second;
    const elf::GlobalVariable* global = nullptr;
    bool ambiguous = false;
    for (const elf::GlobalVariable& candidate : info.variables)
      if (candidate.name == name) {
        ambiguous = ambiguous || (global && global->address != candidate.address);
        global = &candidate;
      }
    const auto entryOf = [&](std::size_t r) -> const a2l::A2lObjectEntry& {
      return a2lIndex.objects[static_cast<std::size_t>(objectRows[r].objectIndex)];
    };
    const auto variableOf = [&](std::size_t r) -> const ElfVariable& {
      return variables[static_cast<std::size_t>(objectRows[r].variableIndex)];
    };
    if (absolute.count(name) != 0) {
      for (const std::size_t r : members) {
        VariableRow& row = objectRows[r];
        row.segmentRelative = false;
        row.keepAddress = false;
        const std::string from = formatHex(entryOf(r).address, 8);
        const std::string to = formatHex(variableOf(r).address, 8);
        if (row.editable) {
          prependNote(row.note, "address " + from + " -> " + to);
          if (row.status == RowStatus::Same) row.status = RowStatus::Changed;
        } else {
          prependNote(row.note, "address " + from + ", " + to + " in the ELF (not a scalar, not changed)");
          row.status = RowStatus::Check;
        }
      }
      continue;
    }
    // One object has no layout to compare.
    if (!global || ambiguous || members.size() < 2) {
      for (const std::size_t r : members) {
        VariableRow& row = objectRows[r];
        row.segmentRelative = false;
        prependNote(row.note, "address " + formatHex(entryOf(r).address, 8) + ", " + formatHex(variableOf(r).address, 8) +
                                  " in the ELF (A2L address outside the ELF's sections, not changed)");
        row.status = RowStatus::Check;
      }
      continue;
    }
    const auto offsetOf = [&](std::size_t r) { return variableOf(r).address - global->address; };
    const auto baseOf = [&](std::size_t r) { return static_cast<std::uint32_t>(entryOf(r).address - offsetOf(r)); };
    const bool sameLayout = std::all_of(members.begin(), members.end(),
                                        [&](std::size_t r) { return baseOf(r) == baseOf(members.front()); });
    const std::string in = " in " + std::string(name);
    if (sameLayout) {
      for (const std::size_t r : members) prependNote(objectRows[r].note, "segment-relative, offset " + decimal(offsetOf(r)) + in);
      continue;
    }
    const auto lost = lostBelow.find(name);
    const auto anchor = std::find_if(members.begin(), members.end(), [&](std::size_t r) {
      return offsetOf(r) == 0 && objectRows[r].status == RowStatus::Same &&
             (lost == lostBelow.end() || lost->second > entryOf(r).address);
    });
    if (anchor == members.end()) {
      for (const std::size_t r : members) {
        VariableRow& row = objectRows[r];
        prependNote(row.note, "address " + formatHex(entryOf(r).address, 8) + " (segment-relative): the layout of " +
                                  std::string(name) +
                                  " differs from the ELF's, and no object at its offset 0 gives the segment's base "
                                  "(not changed)");
        row.status = RowStatus::Check;
      }
      continue;
    }
    const std::uint32_t base = baseOf(*anchor);
    for (const std::size_t r : members) {
      VariableRow& row = objectRows[r];
      const std::uint32_t address = entryOf(r).address;
      row.segmentAddress = static_cast<std::uint32_t>(base + offsetOf(r));
      if (row.segmentAddress == address) {
        prependNote(row.note, "segment-relative, offset " + decimal(offsetOf(r)) + in);
        continue;
      }
      prependNote(row.note, "address " + formatHex(address, 8) + " -> " + formatHex(row.segmentAddress, 8) +
                                " (segment-relative, offset " + decimal(static_cast<std::uint32_t>(address - base)) +
                                " -> " + decimal(offsetOf(r)) + in + ")");
      if (row.status == RowStatus::Same) row.status = RowStatus::Changed;
    }
  }
}

namespace {

// The bytes an object covers: its data type's, or for a VALUE its record
// layout's; 1 where neither tells.
std::uint64_t objectBytes(const a2l::A2lObjectEntry& entry, std::string_view text, const a2l::Module* module) {
  const std::string_view type = entry.dataType(text);
  if (entry.kind == a2l::A2lObjectKind::Measurement) {
    for (int t = 0; t <= static_cast<int>(a2l::DataType::FLOAT64_IEEE); ++t)
      if (type == a2l::dataTypeName(static_cast<a2l::DataType>(t))) return a2l::dataTypeSize(static_cast<a2l::DataType>(t));
    return 1;
  }
  if (module && entry.kind == a2l::A2lObjectKind::Characteristic && entry.characteristicType(text) == "VALUE")
    if (const a2l::RecordLayout* layout = module->findRecordLayout(type); layout && layout->fncValues)
      return a2l::dataTypeSize(layout->fncValues->dataType);
  return 1;
}

} // namespace

bool isStudioLayout(std::string_view name) { return name.starts_with("Q7_RL_"); }

LayoutFit layoutFit(const a2l::A2lObjectEntry& entry, std::string_view text, const a2l::Module* module,
                    const ElfVariable& variable, const elf::TypeInfo* type, bool editable, bool compareTypes) {
  LayoutFit fit;
  if (!module || entry.kind != a2l::A2lObjectKind::Characteristic || entry.characteristicType(text) != "VALUE")
    return fit;
  const std::string_view name = entry.dataType(text);
  fit.layout = module->findRecordLayout(name);
  if (!fit.layout || !fit.layout->fncValues) {
    fit.layout = nullptr;
    return fit;
  }
  fit.layoutSize = a2l::dataTypeSize(fit.layout->fncValues->dataType);
  const bool otherSize = fit.layoutSize != variable.size();
  const bool otherType = compareTypes && variable.a2lType() &&
                         !elf2a2l::sameDataType(a2l::dataTypeName(fit.layout->fncValues->dataType),
                                                variable.a2lType()->keyword, type);
  if (!otherSize && !otherType) return fit;
  if (editable && variable.a2lType() && isStudioLayout(name))
    fit.kind = LayoutFit::follows;
  else
    fit.kind = otherSize ? LayoutFit::otherSize : LayoutFit::otherType;
  return fit;
}

bool verbalTableHolds(const a2l::CompuVtab& table, const std::vector<elf::Enumerator>& entries) {
  return std::equal(table.entries.begin(), table.entries.end(), entries.begin(), entries.end(),
                    [](const a2l::VerbalRange& range, const elf::Enumerator& entry) {
                      return range.min == range.max && range.min == static_cast<double>(entry.value) &&
                             range.text == entry.name;
                    });
}

VerbalTableChange verbalTableChange(const a2l::Module& module, std::string_view conversion, const elf::TypeInfo* type) {
  VerbalTableChange change;
  if (!type || type->kind != elf::TypeKind::enumeration || type->enumerators.empty()) return change;
  const a2l::CompuMethod* method = module.findCompuMethod(conversion);
  if (!method || method->conversionType != a2l::ConversionType::TAB_VERB) return change;
  const a2l::CompuVtab* table = module.findCompuVtab(method->compuTabRef);
  if (!table) return change;
  // The studio's own pair, "Q7E_" and "Q7V_" with one name, follows the
  // enumeration whole; another table only for its values, its texts being
  // someone's own.
  const bool studio = conversion.starts_with("Q7E_") && method->compuTabRef == "Q7V_" + std::string(conversion.substr(4));
  if (studio) {
    if (verbalTableHolds(*table, type->enumerators)) return change;
  } else {
    std::set<double> written;
    for (const a2l::VerbalRange& range : table->entries) {
      if (range.min != range.max) return change;
      written.insert(range.min);
    }
    std::set<double> values;
    for (const elf::Enumerator& e : type->enumerators) values.insert(static_cast<double>(e.value));
    if (written == values) return change;
  }
  change.name = table->name;
  change.entries = table->entries.size();
  change.studioTable = studio;
  change.table = table;
  return change;
}

bool namesAType(std::string_view text) {
  static const std::set<std::string_view, std::less<>> kBaseTypes = {
      "_Bool",    "bool",          "char",      "signed char", "unsigned char", "short int",  "short unsigned int",
      "int",      "unsigned int",  "long int",  "long unsigned int", "long long int", "long long unsigned int",
      "float",    "double",        "long double", "pointer",   "wchar_t",     "char16_t",   "char32_t",
      "int8_t",   "uint8_t",       "int16_t",   "uint16_t",    "int32_t",     "uint32_t",   "int64_t",
      "uint64_t", "_Float16",
      // Rust's
      "i8", "u8", "i16", "u16", "i32", "u32", "i64", "u64", "isize", "usize", "f32", "f64"};
  return kBaseTypes.count(text) != 0;
}

bool studioLongIdentifier(std::string_view text, const ElfVariable& variable) {
  return !text.empty() && (text == variable.typeText() || namesAType(text));
}

// An object the ELF lacks whose bytes reach one of its variables is left
// where another variable now is: writing it would write that one.
std::unordered_map<std::uint64_t, std::string_view> StudioDocument::placeLostObjects(
    LargeTable<VariableRow>& objectRows, const elf::ImageAddresses& image, const a2l::Module* module) const {
  std::unordered_map<std::uint64_t, std::string_view> lostAt;
  std::vector<std::size_t> lost;
  for (std::size_t r = 0; r < objectRows.size(); ++r) {
    const VariableRow& row = objectRows[r];
    if (row.status != RowStatus::A2lOnly || !row.notInElf) continue;
    const a2l::A2lObjectEntry& entry = a2lIndex.objects[static_cast<std::size_t>(row.objectIndex)];
    // Outside the program's memory (a stack object, another address space)
    // it cannot be told from the ELF where it lies.
    if (entry.addressSpan().present() && entry.addressExtension == 0 && image.inMemory(entry.address)) lost.push_back(r);
  }
  if (lost.empty()) return lostAt;
  std::vector<std::int32_t> byAddress(variables.size());
  std::uint64_t largest = 0;
  for (std::size_t i = 0; i < variables.size(); ++i) {
    byAddress[i] = static_cast<std::int32_t>(i);
    largest = std::max(largest, variables[i].size());
  }
  const auto addressOf = [&](std::int32_t i) { return variables[static_cast<std::size_t>(i)].address; };
  std::sort(byAddress.begin(), byAddress.end(), [&](std::int32_t a, std::int32_t b) { return addressOf(a) < addressOf(b); });
  // The bytes a leaf holds, [from, to): of a bit-field only those of its
  // bits, not its whole unit, which the members beside it share; as a
  // debugger names the member at an address.
  const bool littleEndian = !elf || elf->littleEndian;
  const auto heldBytes = [&](const ElfVariable& v) -> std::pair<std::uint64_t, std::uint64_t> {
    const std::uint64_t size = std::max<std::uint64_t>(v.size(), 1);
    const std::uint64_t mask = v.bitMask();
    if (!v.isBitField() || mask == 0 || size > 8) return {v.address, v.address + size};
    const auto low = static_cast<std::uint64_t>(std::countr_zero(mask)) / 8;
    const auto high = static_cast<std::uint64_t>(63 - std::countl_zero(mask)) / 8;
    // Byte k of the unit holds its bits 8k and up in a little-endian file,
    // 8(size - 1 - k) and up in a big-endian one.
    if (littleEndian) return {v.address + low, v.address + high + 1};
    return {v.address + size - 1 - high, v.address + size - low};
  };
  // Bytes no leaf holds may still be a variable's: past the elements a long
  // array is cut to, or in data that only the symbol table knows (code built
  // without debug information). Whole variables and data symbols, made when
  // an object reaches no leaf.
  struct Extent {
    std::uint64_t address = 0;
    std::uint64_t size = 0;
    std::string_view name;
  };
  std::vector<Extent> extents;
  std::vector<elf::ElfSymbol> symbols;
  std::vector<std::uint64_t> reachedUpTo; // the highest end of the extents up to each one
  bool extentsMade = false;
  const auto makeExtents = [&] {
    extentsMade = true;
    if (debugInfo)
      for (const elf::GlobalVariable& global : debugInfo->variables)
        extents.push_back({global.address, std::max<std::uint64_t>(debugInfo->typeSize(global.type), 1), global.name});
    if (elf) symbols = elf::readSymbols(*elf);
    // A symbol of no size (the end of a table, say) marks a place, not bytes.
    for (const elf::ElfSymbol& symbol : symbols)
      if (symbol.type == 1 && !symbol.name.empty() && symbol.size != 0)
        extents.push_back({symbol.value, symbol.size, symbol.name});
    std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) { return a.address < b.address; });
    std::uint64_t upTo = 0;
    for (const Extent& extent : extents) {
      // Sizes are the file's: an end past the address space is its top.
      upTo = std::max(upTo, extent.address + std::min(extent.size, ~std::uint64_t{0} - extent.address));
      reachedUpTo.push_back(upTo);
    }
  };
  // The lowest extent that [begin, end) reaches, or null: of those that
  // begin below its end, back to where none before reaches its begin.
  const auto extentReached = [&](std::uint64_t begin, std::uint64_t end) -> const Extent* {
    if (!extentsMade) makeExtents();
    std::size_t k = static_cast<std::size_t>(
        std::lower_bound(extents.begin(), extents.end(), end,
                         [](const Extent& e, std::uint64_t a) { return e.address < a; }) -
        extents.begin());
    const Extent* reached = nullptr;
    while (k > 0 && reachedUpTo[k - 1] > begin) {
      const Extent& e = extents[--k];
      if (e.address >= begin || begin - e.address < e.size) reached = &e;
    }
    return reached;
  };
  for (const std::size_t r : lost) {
    VariableRow& row = objectRows[r];
    const a2l::A2lObjectEntry& entry = a2lIndex.objects[static_cast<std::size_t>(row.objectIndex)];
    const std::uint64_t begin = entry.address;
    const std::uint64_t end = begin + objectBytes(entry, a2lText, module);
    // Any variable the object's bytes reach is written with it: one it
    // begins in, one it covers (a wider object than the variable now at
    // its address) or one its end runs into. The variables that begin
    // below its end, nearest first; the lowest of those it reaches is named.
    auto at = std::lower_bound(byAddress.begin(), byAddress.end(), end,
                               [&](std::int32_t i, std::uint64_t a) { return addressOf(i) < a; });
    const ElfVariable* inside = nullptr;
    std::uint64_t insideFrom = 0;
    while (at != byAddress.begin()) {
      const ElfVariable& v = variables[static_cast<std::size_t>(*--at)];
      if (v.address + largest <= begin) break;
      if (const auto [from, to] = heldBytes(v); from < end && to > begin) {
        inside = &v;
        insideFrom = from;
      }
    }
    std::uint64_t from = 0;
    std::string_view within;
    if (inside) {
      from = insideFrom;
      within = inside->name;
    } else if (const Extent* extent = extentReached(begin, end)) {
      from = extent->address;
      within = extent->name;
    } else {
      continue;
    }
    row.status = RowStatus::Check;
    row.note = "not in the ELF; " + formatHex(std::max(begin, from), 8) + " is now inside " + std::string(within);
    lostAt.emplace(begin, row.name);
  }
  return lostAt;
}

void StudioDocument::matchRule(VariableRow& row) const {
  if (row.variableIndex < 0 || !row.editable) return applyRule(row, -1);
  const ElfVariable& v = variables.at(static_cast<std::size_t>(row.variableIndex));
  applyRule(row, rules.findConversionRule(v.name, v.typedefs()));
}

void StudioDocument::applyRule(VariableRow& row, int ruleIndex) const {
  row.ruleIndex = -1;
  row.ruleApplies = false;
  if (row.variableIndex < 0 || !row.editable) return;
  const ElfVariable& v = variables.at(static_cast<std::size_t>(row.variableIndex));
  row.ruleIndex = ruleIndex;
  if (row.ruleIndex < 0 || !v.a2lType()) return;
  if (row.objectIndex < 0) {
    row.ruleApplies = row.add;
  } else if (row.kindChosen != row.kindNow) {
    row.ruleApplies = true;
  } else if (row.status == RowStatus::Check) {
    row.ruleApplies = false; // its object stays as it is
  } else {
    // A method named after the rule is the rule's own and follows it.
    const std::string_view conversion = a2lIndex.objects.at(static_cast<std::size_t>(row.objectIndex)).conversion(a2lText);
    row.ruleApplies = overwriteConversions || conversion == "NO_COMPU_METHOD" ||
                      conversion == compuMethodName(rules.conversions, ruleIndex);
  }
}

bool StudioDocument::setAdd(std::size_t index, bool add) {
  VariableRow& row = rows.at(index);
  if (!row.editable || row.status != RowStatus::ElfOnly) return false;
  const bool changed = row.add != add;
  row.add = add;
  std::optional<bool>& chosen = choices.try_emplace(std::string(row.name)).first->second.add;
  if (chosen != add) {
    chosen = add;
    ++choicesRevision;
  }
  matchRule(row);
  return changed;
}

bool StudioDocument::setKind(std::size_t index, ObjectKind kind) {
  VariableRow& row = rows.at(index);
  if (!row.editable) return false;
  const bool changed = row.kindChosen != kind;
  row.kindChosen = kind;
  std::optional<ObjectKind>& chosen = choices.try_emplace(std::string(row.name)).first->second.kind;
  if (chosen != kind) {
    chosen = kind;
    ++choicesRevision;
  }
  matchRule(row);
  return changed;
}

std::map<std::string, bool> StudioDocument::addedChoices() const {
  std::map<std::string, bool> out;
  for (const auto& [name, choice] : choices)
    if (choice.add) out.emplace(name, *choice.add);
  return out;
}

std::map<std::string, ObjectKind> StudioDocument::kindChoices() const {
  std::map<std::string, ObjectKind> out;
  for (const auto& [name, choice] : choices)
    if (choice.kind) out.emplace(name, *choice.kind);
  return out;
}

std::string ruleText(const StudioDocument& doc, const VariableRow& row) {
  if (row.ruleIndex < 0 || static_cast<std::size_t>(row.ruleIndex) >= doc.rules.conversions.size()) return {};
  const ConversionRule& rule = doc.rules.conversions[static_cast<std::size_t>(row.ruleIndex)];
  const bool isFloat = row.variableIndex >= 0 && doc.variables[static_cast<std::size_t>(row.variableIndex)].a2lType() &&
                       doc.variables[static_cast<std::size_t>(row.variableIndex)].a2lType()->isFloat;
  const std::string format = !rule.format.empty()                                     ? rule.format
                             : rule.offset != 0 || rule.factor != 1 || isFloat ? "%10.3"
                                                                                      : "%8.0";
  char line[200];
  std::snprintf(line, sizeof line, "%s: x%g %+g %s %s", rule.name.empty() ? "rule" : rule.name.c_str(), rule.factor,
                rule.offset, format.c_str(), rule.unit.c_str());
  return line;
}

std::string conversionText(const StudioDocument& doc, const VariableRow& row) {
  if (row.objectIndex < 0 || static_cast<std::size_t>(row.objectIndex) >= doc.a2lIndex.objects.size()) return {};
  const std::string name(doc.a2lIndex.objects[static_cast<std::size_t>(row.objectIndex)].conversion(doc.a2lText));
  const a2l::Module* module = doc.firstModule();
  const a2l::CompuMethod* method = module ? module->findCompuMethod(name) : nullptr;
  if (!method) return name;
  switch (method->conversionType) {
  case a2l::ConversionType::IDENTICAL: return "IDENTICAL " + method->format + " " + method->unit;
  case a2l::ConversionType::LINEAR: {
    char line[160];
    std::snprintf(line, sizeof line, "LINEAR %g %g %s %s", method->coeffsLinear[0], method->coeffsLinear[1],
                  method->format.c_str(), method->unit.c_str());
    return line;
  }
  case a2l::ConversionType::RAT_FUNC: return "RAT_FUNC " + method->unit;
  case a2l::ConversionType::TAB_VERB: return "TAB_VERB";
  case a2l::ConversionType::FORM: return "FORM " + method->formula;
  default: return name;
  }
}

} // namespace q7::studio
