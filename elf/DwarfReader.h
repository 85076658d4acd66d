#pragma once

// The lower half of the DWARF reader: units, abbreviation tables, attribute
// forms and the DIE tree of .debug_info (and .debug_types). Private to the
// reader; readDwarf (DebugInfo.h) is the entry from outside.
//
// The tree is compact: a DIE keeps its offset, abbreviation and links, and its
// attributes are decoded again from the section when asked for. The first
// pass decodes every attribute, so a malformed DIE fails the read there.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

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
};

struct Die {
  std::uint64_t offset = 0; // in .debug_info; .debug_types follows it
  std::uint32_t abbreviation = 0;
  std::uint32_t unit = 0;
  std::int32_t parent = -1;
  std::int32_t firstChild = -1;
  std::int32_t nextSibling = -1;
};

inline constexpr std::uint64_t kTagCompileUnit = 0x11;
inline constexpr std::uint64_t kTagPartialUnit = 0x3C;
inline constexpr std::uint64_t kAtName = 0x03;
inline constexpr std::uint64_t kAtSpecification = 0x47;
inline constexpr std::uint64_t kAtAbstractOrigin = 0x31;

class DwarfReader {
public:
  explicit DwarfReader(const ElfFile& elf);

  const ElfFile& elf;
  ByteView info, abbrev, str, lineStr, strOffsets, addr, types;
  std::vector<DwarfUnit> units;
  std::vector<Die> dies;
  std::vector<Abbreviation> abbreviations;
  std::vector<AttrSpec> specs;
  std::unordered_map<std::uint64_t, std::uint64_t> typeUnitDies; // signature -> DIE offset
  std::uint64_t addressSize = 4;

  void readUnits();
  AttrValue readAttribute(DwarfCursor& cursor, std::uint64_t form, const DwarfUnit& unit, std::uint64_t unitOffset,
                          std::int64_t implicitConst) const;

  std::uint64_t tag(std::uint32_t die) const { return abbreviations[dies[die].abbreviation].tag; }
  // All attributes of the DIE in abbreviation order, those of kind none left out.
  void attributes(std::uint32_t die, std::vector<DieAttribute>& out) const;
  std::optional<AttrValue> attribute(std::uint32_t die, std::uint64_t code) const;
  std::optional<std::uint32_t> dieAt(std::uint64_t offset) const;
  std::optional<std::uint32_t> referencedDie(std::uint32_t die, std::uint64_t code) const;
  std::optional<std::uint32_t> resolveReference(const AttrValue& value) const;
  std::string dieName(std::uint32_t die) const;
  // The string an attribute value names, resolved through the string sections.
  std::string attributeString(const AttrValue& value, const DwarfUnit& unit) const;

private:
  void readSection(ByteView section, bool inTypes);
  std::uint32_t readAbbreviations(std::uint64_t offset, const DwarfUnit& unit, std::vector<std::int32_t>& dense,
                                  std::unordered_map<std::uint64_t, std::int32_t>& sparse);
  DwarfCursor cursorAt(std::uint32_t die) const;
};

} // namespace q7::elf
