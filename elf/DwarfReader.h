#pragma once

// The lower half of the DWARF reader: units, abbreviation tables, attribute
// forms and the DIE tree of .debug_info (and .debug_types). Private to the
// reader; readDwarf (DebugInfo.h) is the entry from outside.
//
// The tree is compact: a DIE keeps its offset, abbreviation and links, and its
// attributes are decoded again from the section when asked for. The first
// pass decodes every attribute, so a malformed DIE fails the read there.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "elf/DwarfConstants.h"
#include "elf/DwarfCursor.h"
#include "elf/ElfFile.h"

namespace q7::elf {

enum class AttrKind : std::uint8_t {
  none = 0,
  unsignedConstant = 1,
  signedConstant = 2,
  string = 3,
  stringOffset = 4,
  lineStringOffset = 5,
  stringIndex = 6,
  reference = 7,
  block = 8,
  address = 9,
  addressIndex = 10,
  flag = 11,
  signature = 12, // DW_FORM_ref_sig8: `value` is the signature of a type unit
};

struct AttrValue {
  AttrKind kind = AttrKind::none;
  std::uint64_t value = 0;
  std::int64_t signedValue = 0;
  ByteView text;  // DW_FORM_string, in place in the section
  ByteView block; // blocks and expressions, in place in the section

  bool isConstant() const { return kind == AttrKind::unsignedConstant || kind == AttrKind::signedConstant; }
};

struct DieAttribute {
  std::uint64_t attribute = 0;
  AttrValue value;
};

struct AttrSpec {
  std::uint64_t attribute = 0;
  std::uint64_t form = 0;
  std::int64_t implicitConst = 0;
  // Bytes of the value when the form has a fixed size in its unit, else -1:
  // the first pass steps over such values without decoding them.
  std::int32_t fixedSize = -1;
  // The location of a variable, which the first pass looks at.
  bool variableLocation = false;
};

struct Abbreviation {
  std::uint64_t tag = 0;
  bool hasChildren = false;
  std::uint32_t firstSpec = 0; // into DwarfReader::specs
  std::uint32_t specCount = 0;
  // Bytes of all attribute values when every form has a fixed size in its
  // unit; -1 otherwise. Lets the first pass skip such DIEs in one step.
  std::int64_t fixedSize = -1;
};

struct DwarfUnit {
  std::uint16_t version = 0;
  std::uint8_t addressSize = 0;
  bool is64 = false;
  std::uint64_t strOffsetsBase = 0;
  std::uint64_t addrBase = 0;
  std::string name;
  std::uint64_t offset = 0; // where the header begins, as a DIE offset
  bool inTypes = false;     // the unit lies in .debug_types
  std::uint32_t firstAbbreviation = 0; // its table in DwarfReader::abbreviations
  std::uint32_t firstDie = 0;
};

// 8 bytes a DIE. Its unit is found from its index, its abbreviation is an
// index into its unit's table, and the tree is kept as each DIE's depth:
// the children of a DIE are the DIEs after it one level deeper, up to the
// next DIE that is not deeper than it.
struct Die {
  std::uint32_t offset = 0; // in .debug_info; .debug_types follows it
  // abbreviation (16 bits), depth (14 bits), address location (1 bit), static scope (1 bit)
  std::uint32_t packed = 0;

  static constexpr std::uint32_t kMaxAbbreviations = 1u << 16;
  static constexpr std::uint32_t kMaxDepth = (1u << 14) - 1;
  static constexpr std::uint32_t kAddressLocation = 1u << 30;
  static constexpr std::uint32_t kStaticScope = 1u << 31;
  std::uint32_t localAbbreviation() const { return packed & 0xFFFF; }
  std::uint32_t depth() const { return (packed >> 16) & kMaxDepth; }
  // Every ancestor is a compile or partial unit, a namespace, a structure or a class.
  bool inStaticScope() const { return (packed & kStaticScope) != 0; }
  // A variable whose location expression begins with an address: the
  // statics among the locals of functions, found without a second reading.
  bool addressLocation() const { return (packed & kAddressLocation) != 0; }
};

// The DIEs in section order, in blocks of a fixed size: growing never copies
// the table, and an index reaches its DIE with a shift and a mask.
class DieTable {
public:
  static constexpr unsigned kBlockBits = 10;
  static constexpr std::size_t kBlockSize = std::size_t{1} << kBlockBits;

  std::size_t size() const { return size_; }
  const Die& operator[](std::size_t index) const { return blocks_[index >> kBlockBits][index & (kBlockSize - 1)]; }
  void push_back(const Die& die) {
    if ((size_ & (kBlockSize - 1)) == 0) blocks_.push_back(std::make_unique<Die[]>(kBlockSize));
    blocks_.back()[size_ & (kBlockSize - 1)] = die;
    ++size_;
  }
  void clear() {
    std::vector<std::unique_ptr<Die[]>>().swap(blocks_);
    size_ = 0;
  }
  // The index of the DIE that begins at `offset`; offsets rise with the index.
  std::optional<std::uint32_t> find(std::uint64_t offset) const;

private:
  std::vector<std::unique_ptr<Die[]>> blocks_;
  std::size_t size_ = 0;
};

// Scopes whose variables have static storage.
bool holdsStaticStorage(std::uint64_t tag);


class DwarfReader {
public:
  explicit DwarfReader(const ElfFile& elf);

  const ElfFile& elf;
  ByteView info, abbrev, str, lineStr, strOffsets, addr, types;
  std::vector<DwarfUnit> units;
  DieTable dies;
  std::vector<Abbreviation> abbreviations;
  std::vector<AttrSpec> specs;
  std::unordered_map<std::uint64_t, std::uint64_t> typeUnitDies; // signature -> DIE offset
  std::uint64_t addressSize = 4;
  // Some abbreviation has a form that refers into a supplementary file (a
  // dwz multifile, a DWARF 5 supplementary file).
  bool supplementaryForms = false;

  void readUnits();
  AttrValue readAttribute(DwarfCursor& cursor, std::uint64_t form, const DwarfUnit& unit, std::uint64_t unitOffset,
                          std::int64_t implicitConst) const;

  const DwarfUnit& unitOf(std::uint32_t die) const;
  const Abbreviation& abbreviationOf(std::uint32_t die, const DwarfUnit& unit) const {
    return abbreviations[unit.firstAbbreviation + dies[die].localAbbreviation()];
  }
  std::uint64_t tag(std::uint32_t die) const { return abbreviationOf(die, unitOf(die)).tag; }
  // The same for a DIE known to lie in `unit`, such as the child of a DIE of it.
  std::uint64_t tag(std::uint32_t die, const DwarfUnit& unit) const { return abbreviationOf(die, unit).tag; }
  std::int32_t firstChild(std::uint32_t die) const;
  std::int32_t nextSibling(std::uint32_t die) const;
  // f(die index, tag) for every DIE in order, without a unit search for each.
  template <class F>
  void forEachDie(F f) const {
    for (std::size_t u = 0; u < units.size(); ++u) {
      const std::uint32_t end = u + 1 < units.size() ? units[u + 1].firstDie : static_cast<std::uint32_t>(dies.size());
      for (std::uint32_t i = units[u].firstDie; i < end; ++i) f(i, abbreviationOf(i, units[u]).tag);
    }
  }
  // All attributes of the DIE in abbreviation order, those of kind none left out.
  void attributes(std::uint32_t die, std::vector<DieAttribute>& out) const;
  std::optional<AttrValue> attribute(std::uint32_t die, std::uint64_t code) const;
  std::optional<std::uint32_t> dieAt(std::uint64_t offset) const;
  std::optional<std::uint32_t> referencedDie(std::uint32_t die, std::uint64_t code) const;
  std::optional<std::uint32_t> resolveReference(const AttrValue& value) const;
  std::string dieName(std::uint32_t die) const;
  // The same, with the DIE's attributes already decoded.
  std::string dieName(std::uint32_t die, const std::vector<DieAttribute>& attributes) const {
    return std::string(dieNameText(die, attributes));
  }
  // The name in place in its section.
  std::string_view dieNameText(std::uint32_t die, const std::vector<DieAttribute>& attributes) const;
  // The string an attribute value names, resolved through the string sections.
  std::string attributeString(const AttrValue& value, const DwarfUnit& unit) const {
    return std::string(attributeText(value, unit));
  }
  std::string_view attributeText(const AttrValue& value, const DwarfUnit& unit) const;

  // " at .debug_info offset 0x1a2b": the section and place of a unit or DIE
  // offset as units and dies count them (.debug_types after .debug_info),
  // for error messages.
  std::string placeText(std::uint64_t offset) const;
  // The error with the place of the DIE (or unit) at `offset` appended,
  // unless it names a place already.
  [[noreturn]] void rethrowAt(const ParseError& error, std::uint64_t offset) const;

private:
  void readSection(ByteView section, bool inTypes);
  // place: the offset of the unit or DIE being read, for readSection's errors.
  void readSectionUnits(ByteView section, bool inTypes, std::uint64_t& place);
  std::uint32_t readAbbreviations(std::uint64_t offset, const DwarfUnit& unit, std::vector<std::int32_t>& dense,
                                  std::unordered_map<std::uint64_t, std::int32_t>& sparse);
  DwarfCursor cursorAt(std::uint32_t die, const DwarfUnit& unit) const;
  // visit(code, value) for the DIE's attributes in abbreviation order, those
  // of kind none left out, until it returns true.
  template <class F>
  void visitAttributes(std::uint32_t die, F visit) const;
};

} // namespace q7::elf
