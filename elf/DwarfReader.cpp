/*
 * Turns the raw DWARF sections into flat lists of units, abbreviations and DIEs, then answers
 * questions about single DIEs from them. readUnits must run first: it walks .debug_info, then
 * .debug_types, and keeps for each DIE its offset, abbreviation, depth and a few flags, but not
 * its attributes. Later queries find the DIE's unit, go back to its offset and decode the
 * attributes again from the section bytes. Offsets of both sections share one number space, with
 * .debug_types counted on from the end of .debug_info. Malformed input is thrown as ParseError,
 * with the place added on the way out.
 */
#include "elf/DwarfReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace q7::elf {

using namespace dwarf;

namespace {

// Links to the declaration and to the abstract origin followed for one name; real
// compilers need two at most.
constexpr int kMaxNameHops = 16;

// Width of offsets into other DWARF sections. It depends on the unit's 32-bit or 64-bit DWARF
// format, not on the target's address size, so the two must not be swapped.
std::uint64_t offsetSize(const DwarfUnit& unit) { return unit.is64 ? 8 : 4; }

// The view points into the section's bytes and copies nothing. An offset at or past the end gives
// an empty view, and a string with no zero byte ends where the section ends.
std::string_view cString(ByteView section, std::uint64_t offset) {
  if (offset >= section.size) return {};
  const char* start = reinterpret_cast<const char*>(section.data + offset);
  const std::uint64_t room = section.size - offset;
  const void* end = std::memchr(start, 0, room);
  return std::string_view(start, end ? static_cast<std::size_t>(static_cast<const char*>(end) - start) : room);
}

// Size of a form's value in its unit, -1 when it varies.
std::int64_t fixedFormSize(std::uint64_t form, const DwarfUnit& unit) {
  // These sizes must agree with what readAttribute consumes for the same form: the unit walk skips
  // by them, and a difference would put every later DIE of the unit out of step.
  switch (form) {
  case DW_FORM_addr: return unit.addressSize;
  case DW_FORM_data2: case DW_FORM_ref2: case DW_FORM_strx2: case DW_FORM_addrx2: return 2;
  case DW_FORM_data4: case DW_FORM_ref4: case DW_FORM_ref_sup4: case DW_FORM_strx4: case DW_FORM_addrx4: return 4;
  case DW_FORM_data8: case DW_FORM_ref8: case DW_FORM_ref_sig8: case DW_FORM_ref_sup8: return 8;
  case DW_FORM_data1: case DW_FORM_flag: case DW_FORM_ref1: case DW_FORM_strx1: case DW_FORM_addrx1: return 1;
  case DW_FORM_strp: case DW_FORM_sec_offset: case DW_FORM_strp_sup: case DW_FORM_line_strp: case DW_FORM_GNU_ref_alt: case DW_FORM_GNU_strp_alt: return static_cast<std::int64_t>(offsetSize(unit));
  // DWARF 2 gave this reference the size of an address; from version 3 on it has the size of a
  // section offset.
  case DW_FORM_ref_addr: return unit.version <= 2 ? unit.addressSize : static_cast<std::int64_t>(offsetSize(unit));
  // Neither takes bytes in the DIE: a present flag is true by its form alone, and an implicit
  // constant has its value in the abbreviation.
  case DW_FORM_flag_present: case DW_FORM_implicit_const: return 0;
  case DW_FORM_data16: return 16;
  case DW_FORM_strx3: case DW_FORM_addrx3: return 3;
  default: return -1;
  }
}

} // namespace

void throwTruncated() { throw ParseError("DWARF data truncated"); }

// Functions and lexical blocks are not among these tags, so whatever is nested in them, at any
// depth, loses the static scope flag that readSectionUnits hands down.
bool holdsStaticStorage(std::uint64_t tag) {
  return tag == DW_TAG_compile_unit || tag == DW_TAG_partial_unit || tag == DW_TAG_namespace ||
         tag == DW_TAG_structure_type || tag == DW_TAG_class_type;
}

// Units are stored in the order of their first DIE, so the owner is the last unit whose firstDie
// is not above the index. With first DIEs 0, 40 and 90, DIE 57 belongs to the second. A unit
// without DIEs shares its firstDie with the next one, and the later of the two is chosen, which is
// the one that holds the DIE. There must be at least one unit and the index must be valid.
const DwarfUnit& DwarfReader::unitOf(std::uint32_t die) const {
  auto after = std::upper_bound(units.begin(), units.end(), die, [](std::uint32_t d, const DwarfUnit& u) { return d < u.firstDie; });
  return *(after - 1);
}

// DIEs are stored parent first, in file order, so a child, if there is one, comes directly after
// its parent and is one level deeper.
std::int32_t DwarfReader::firstChild(std::uint32_t die) const {
  const std::size_t next = static_cast<std::size_t>(die) + 1;
  if (next < dies.size() && dies[next].depth() == dies[die].depth() + 1) return static_cast<std::int32_t>(next);
  return -1;
}

// Steps over the whole subtree of the DIE, so the cost grows with the number of its descendants.
// With depths 0, 1, 2, 2, 1 the sibling of entry 1 is entry 4, and entry 4 has none.
std::int32_t DwarfReader::nextSibling(std::uint32_t die) const {
  const std::uint32_t depth = dies[die].depth();
  std::size_t next = static_cast<std::size_t>(die) + 1;
  while (next < dies.size() && dies[next].depth() > depth) ++next;
  // Depth 0 would also match the first DIE of the next unit.
  if (depth > 0 && next < dies.size() && dies[next].depth() == depth) return static_cast<std::int32_t>(next);
  return -1;
}

DwarfReader::DwarfReader(const ElfFile& file)
    : elf(file), info(findSection(file, ".debug_info")), abbrev(findSection(file, ".debug_abbrev")),
      str(findSection(file, ".debug_str")), lineStr(findSection(file, ".debug_line_str")),
      strOffsets(findSection(file, ".debug_str_offsets")), addr(findSection(file, ".debug_addr")),
      types(findSection(file, ".debug_types")) {}

// The order matters: .debug_types offsets are counted on from info.size, so reading it second
// keeps the DIE offsets ascending, which DieTable::find relies on for its binary search.
void DwarfReader::readUnits() {
  // DIE offsets are kept in 32 bits.
  if (info.size > 0xffffffffu || types.size > 0xffffffffu - info.size)
    throw ParseError("DWARF sections of 4 GiB and more are not supported");
  // Both sizes together must fit, since a DIE of .debug_types is stored at info.size plus its own
  // offset. The check subtracts instead of adding, so it cannot wrap.
  readSection(info, false);
  if (!types.empty()) readSection(types, true);
}

// Appends one unit's abbreviation table to the shared lists and fills the two lookups from code to
// index. They are cleared first because codes have a meaning only within their table. The sizes
// worked out here depend on the unit's address and offset size, so a table used by two units is
// read once for each.
std::uint32_t DwarfReader::readAbbreviations(std::uint64_t offset, const DwarfUnit& unit, std::vector<std::int32_t>& dense,
                                             std::unordered_map<std::uint64_t, std::int32_t>& sparse) {
  DwarfCursor cursor(abbrev, elf.littleEndian, offset);
  if (offset > abbrev.size) throwTruncated();
  dense.clear();
  sparse.clear();
  std::uint32_t count = 0;
  for (;;) {
    const std::uint64_t code = cursor.readUleb128();
    if (code == 0) break;
    Abbreviation entry;
    entry.tag = cursor.readUleb128();
    entry.hasChildren = cursor.readU8() != 0;
    entry.firstSpec = static_cast<std::uint32_t>(specs.size());
    // Sum of the attribute sizes of a DIE with this abbreviation. Once one form varies it becomes
    // -1 and stays so; otherwise the unit walk can pass over such a DIE in one step.
    std::int64_t fixed = 0;
    for (;;) {
      AttrSpec spec;
      spec.attribute = cursor.readUleb128();
      spec.form = cursor.readUleb128();
      if (spec.attribute == 0 && spec.form == 0) break;
      // The constant follows the form in the abbreviation itself and has to be read here, or the
      // next pair would start in the wrong place.
      if (spec.form == DW_FORM_implicit_const) spec.implicitConst = cursor.readSleb128();
      supplementaryForms = supplementaryForms || spec.form == DW_FORM_GNU_ref_alt || spec.form == DW_FORM_GNU_strp_alt ||
                           spec.form == DW_FORM_ref_sup4 || spec.form == DW_FORM_ref_sup8 || spec.form == DW_FORM_strp_sup;
      const std::int64_t size = fixedFormSize(spec.form, unit);
      spec.fixedSize = static_cast<std::int32_t>(size);
      // Marked once per abbreviation, so the walk need not compare tag and attribute again for
      // each variable.
      spec.variableLocation = entry.tag == DW_TAG_variable && spec.attribute == DW_AT_location;
      fixed = (fixed < 0 || size < 0) ? -1 : fixed + size;
      specs.push_back(spec);
    }
    entry.specCount = static_cast<std::uint32_t>(specs.size() - entry.firstSpec);
    entry.fixedSize = fixed;
    const auto index = static_cast<std::int32_t>(abbreviations.size());
    abbreviations.push_back(entry);
    ++count;
    // Codes are usually 1, 2, 3, ...; a table indexed by code serves them.
    // A code far above the number of entries read goes to the hash map, so
    // the size of the table never comes from the file.
    if (code < 2 * static_cast<std::uint64_t>(count) + 64) {
      if (dense.size() <= code) dense.resize(code + 1, -1);
      dense[code] = index;
      // When a code is defined twice the later entry wins; without this an older entry for it
      // would stay behind in the map.
      sparse.erase(code);
    } else {
      sparse[code] = index;
    }
  }
  return count;
}

// The place is passed by reference and moves along with the reading, so that an error can be
// reported at the unit or DIE being read when it was thrown.
void DwarfReader::readSection(ByteView section, bool inTypes) {
  std::uint64_t place = inTypes ? info.size : 0;
  try {
    readSectionUnits(section, inTypes, place);
  } catch (const ParseError& error) {
    rethrowAt(error, place);
  }
}

// Turns an offset of the shared number space back into a section and an offset within it. With a
// .debug_info of 0x1000 bytes, 0x1010 becomes .debug_types offset 0x10.
std::string DwarfReader::placeText(std::uint64_t offset) const {
  const bool inTypes = offset >= info.size && !types.empty();
  char text[64];
  std::snprintf(text, sizeof text, " at %s offset 0x%llx", inTypes ? ".debug_types" : ".debug_info",
                static_cast<unsigned long long>(inTypes ? offset - info.size : offset));
  return text;
}

// Adds the place once: an error that already has one, or is marked as needing none, passes through
// as it is.
void DwarfReader::rethrowAt(const ParseError& error, std::uint64_t offset) const {
  if (error.located()) throw error;
  throw ParseError(error.what() + placeText(offset), true);
}

// Walks the units of one section in two levels: the header gives the unit's sizes and its
// abbreviation table, then each DIE is recorded and its attributes are skipped or decoded. Cursor
// positions count from the start of this section, while offsets that are stored or reported have
// base added.
void DwarfReader::readSectionUnits(ByteView section, bool inTypes, std::uint64_t& place) {
  const std::uint64_t base = inTypes ? info.size : 0;
  DwarfCursor cursor(section, elf.littleEndian);
  std::vector<std::int32_t> dense;
  std::unordered_map<std::uint64_t, std::int32_t> sparse;
  struct Open {
    bool staticScope; // its children are in a scope of static storage
  };
  // The DIEs whose children are being read, outermost first. Its size is the depth of the next
  // DIE.
  std::vector<Open> open;
  std::vector<DieAttribute> cuAttributes;
  while (cursor.position < section.size) {
    const std::uint64_t start = cursor.position;
    DwarfUnit unit;
    unit.offset = base + start;
    unit.inTypes = inTypes;
    place = unit.offset;
    std::uint64_t length = cursor.readU32();
    // This value marks the 64-bit format, where the real length follows in 8 bytes. It also
    // decides the width of the offsets read further on.
    if (length == 0xffffffffu) {
      length = cursor.readU64();
      unit.is64 = true;
    }
    // The unit's length counts from here, after the length field itself.
    const std::uint64_t lengthEnd = cursor.position;
    unit.version = cursor.readU16();
    std::uint64_t abbrevOffset = 0;
    std::optional<std::uint64_t> signature;
    std::uint64_t typeOffset = 0;
    if (unit.version >= 5) {
      const std::uint8_t unitType = cursor.readU8();
      // Version 5 puts the address size before the abbreviation offset; versions 2 to 4 have them
      // the other way round.
      unit.addressSize = cursor.readU8();
      abbrevOffset = cursor.readUnsigned(offsetSize(unit));
      if (unitType == DW_UT_skeleton || unitType == DW_UT_split_compile) {
        cursor.skip(8);
      } else if (unitType == DW_UT_type || unitType == DW_UT_split_type) {
        signature = cursor.readU64();
        typeOffset = cursor.readUnsigned(offsetSize(unit));
      }
    } else if (unit.version >= 2) {
      abbrevOffset = cursor.readUnsigned(offsetSize(unit));
      unit.addressSize = cursor.readU8();
      if (inTypes) {
        signature = cursor.readU64();
        typeOffset = cursor.readUnsigned(offsetSize(unit));
      }
    } else {
      throw ParseError("unsupported DWARF version " + std::to_string(unit.version));
    }
    if (length > section.size - lengthEnd) throw ParseError("DWARF unit outside .debug_info");
    const std::uint64_t unitEnd = lengthEnd + length;
    addressSize = unit.addressSize;
    // The type offset counts from the unit's header, so the unit's offset is added to reach the
    // type's DIE. If a signature occurs again, the first one is kept.
    if (signature) typeUnitDies.emplace(*signature, unit.offset + typeOffset);

    unit.firstAbbreviation = static_cast<std::uint32_t>(abbreviations.size());
    unit.firstDie = static_cast<std::uint32_t>(dies.size());
    readAbbreviations(abbrevOffset, unit, dense, sparse);
    // A DIE keeps its abbreviation as an index within the unit in the low 16 bits of packed, so a
    // larger table could not be told apart.
    if (abbreviations.size() - unit.firstAbbreviation > Die::kMaxAbbreviations)
      throw ParseError("DWARF unit with more than 65536 abbreviations");
    units.push_back(unit);
    DwarfUnit& current = units.back();

    open.clear();
    std::int32_t lastCompileUnit = -1;
    while (cursor.position < unitEnd) {
      const std::uint64_t dieOffset = cursor.position;
      place = base + dieOffset;
      const std::uint64_t code = cursor.readUleb128();
      // A null entry ends the list of children of the innermost open DIE. More of them at the end
      // of a unit, as padding, find the stack empty and change nothing.
      if (code == 0) {
        if (!open.empty()) open.pop_back();
        continue;
      }
      // A code read into the hash map before the table grew past it stays
      // there: the table holds -1 at its place.
      std::int32_t abbrevIndex = code < dense.size() ? dense[code] : -1;
      if (abbrevIndex < 0) {
        if (auto found = sparse.find(code); found != sparse.end()) abbrevIndex = found->second;
      }
      if (abbrevIndex < 0) throw ParseError("unknown DWARF abbreviation code");
      const Abbreviation& entry = abbreviations[static_cast<std::size_t>(abbrevIndex)];
      if (dies.size() >= 0x7fffffffu) throw ParseError("DWARF has too many entries");
      if (open.size() > Die::kMaxDepth) throw ParseError("DWARF entries nested too deep");
      const auto index = static_cast<std::int32_t>(dies.size());
      Die die;
      die.offset = static_cast<std::uint32_t>(base + dieOffset);
      // A unit's top DIE has no parent and counts as static scope. Below it the flag is handed
      // down, and once it is lost no descendant gets it back.
      const bool staticScope = open.empty() || open.back().staticScope;
      // Index within the unit in the low 16 bits, depth from bit 16 on, flags on top. The unit's
      // third abbreviation at depth 1 gives 0x10002 before the flag is added.
      die.packed = (static_cast<std::uint32_t>(abbrevIndex) - current.firstAbbreviation) |
                   static_cast<std::uint32_t>(open.size()) << 16 | (staticScope ? Die::kStaticScope : 0);

      const bool isUnitDie = entry.tag == DW_TAG_compile_unit || entry.tag == DW_TAG_partial_unit || entry.tag == DW_TAG_skeleton_unit;
      // The quick way for DIEs of known size. Unit DIEs never take it, since the bases and the
      // .dwo name must be read from them.
      if (entry.fixedSize >= 0 && !isUnitDie) {
        cursor.skip(static_cast<std::uint64_t>(entry.fixedSize));
      } else {
        cuAttributes.clear();
        for (std::uint32_t s = 0; s < entry.specCount; ++s) {
          const AttrSpec& spec = specs[entry.firstSpec + s];
          if (spec.fixedSize >= 0 && !isUnitDie) {
            cursor.skip(static_cast<std::uint64_t>(spec.fixedSize));
            continue;
          }
          AttrValue value = readAttribute(cursor, spec.form, current, current.offset, spec.implicitConst);
          if (isUnitDie && value.kind != AttrKind::none) cuAttributes.push_back({spec.attribute, value});
          // Looks at the first operation alone: a location that starts with an address operation
          // marks the DIE as a variable at a fixed address, so later passes can pick these out
          // without decoding them.
          if (spec.variableLocation && value.kind == AttrKind::block && value.block.size != 0) {
            const std::uint8_t op = value.block.data[0];
            if (op == DW_OP_addr || op == DW_OP_addrx || op == DW_OP_GNU_addr_index) die.packed |= Die::kAddressLocation;
          }
        }
      }
      if (isUnitDie) {
        auto baseOf = [&](std::uint64_t code) -> std::uint64_t {
          for (const DieAttribute& a : cuAttributes)
            if (a.attribute == code) return a.value.isConstant() ? a.value.value : 0;
          return 0;
        };
        // Both bases must be set before any text is looked up: a name given as a string index,
        // such as the .dwo name below, is found through strOffsetsBase.
        current.strOffsetsBase = baseOf(DW_AT_str_offsets_base);
        current.addrBase = baseOf(DW_AT_addr_base);
        lastCompileUnit = index;
        // A skeleton unit leaves its variables and types to a .dwo file;
        // read without it, the program would seem to have no variables.
        for (const DieAttribute& a : cuAttributes) {
          if (a.attribute != DW_AT_dwo_name && a.attribute != DW_AT_GNU_dwo_name) continue;
          std::string dwo(attributeText(a.value, current));
          // Where the compiler wrote it: relative to the unit's build folder.
          for (const DieAttribute& dir : cuAttributes)
            if (dir.attribute == DW_AT_comp_dir && !dwo.empty() && dwo.front() != '/') {
              const std::string_view folder = attributeText(dir.value, current);
              if (!folder.empty()) dwo = std::string(folder) + (folder.back() == '/' ? "" : "/") + dwo;
            }
          // Passed as located, since the message names a file and a section offset would not help
          // the user.
          throw ParseError("split DWARF in " + (dwo.empty() ? std::string("a .dwo file") : dwo) +
                               " is not read (the studio reads the variables and types from the ELF file alone, "
                               "no .dwo or .dwp file): build without -gsplit-dwarf",
                           true);
        }
      }
      // Added after its attributes were read, so an entry that fails to parse never gets into the
      // table. The index taken above is right because nothing else is added in between.
      dies.push_back(die);
      if (entry.hasChildren) open.push_back({staticScope && holdsStaticStorage(entry.tag)});
    }
    // Left until the unit is read because attribute() needs the DIE and its unit in the tables.
    // The place goes back to the unit's DIE so that an error here names it and not the last DIE
    // read.
    if (lastCompileUnit >= 0) {
      place = dies[static_cast<std::size_t>(lastCompileUnit)].offset;
      if (auto name = attribute(static_cast<std::uint32_t>(lastCompileUnit), DW_AT_name))
        current.name = attributeString(*name, current);
    }
    // The header's length decides where the next unit starts, wherever the last DIE left the
    // cursor.
    cursor.position = unitEnd;
  }
}

// Decodes one value and moves the cursor past it. Strings in the DIE and blocks are views into the
// section, and offsets and indices are left for attributeText or others to look up. References
// inside a unit come out as offsets in the shared number space.
AttrValue DwarfReader::readAttribute(DwarfCursor& cursor, std::uint64_t form, const DwarfUnit& unit,
                                     std::uint64_t unitOffset, std::int64_t implicitConst) const {
  AttrValue v;
  auto constant = [&](std::uint64_t value) {
    v.kind = AttrKind::unsignedConstant;
    v.value = value;
    v.signedValue = static_cast<std::int64_t>(value);
  };
  auto withKind = [&](AttrKind kind, std::uint64_t value) {
    v.kind = kind;
    v.value = value;
  };
  auto block = [&](std::uint64_t length) {
    // Checked before the view is made, so a length from the file cannot reach past the section.
    cursor.need(length);
    v.kind = AttrKind::block;
    v.block = {cursor.here(), length};
    cursor.position += length;
  };
  const std::uint64_t offSize = offsetSize(unit);
  switch (form) {
  case DW_FORM_addr: withKind(AttrKind::address, cursor.readUnsigned(unit.addressSize)); break;
  case DW_FORM_block2: block(cursor.readU16()); break;
  case DW_FORM_block4: block(cursor.readU32()); break;
  case DW_FORM_data2: constant(cursor.readU16()); break;
  case DW_FORM_data4: constant(cursor.readU32()); break;
  case DW_FORM_data8: constant(cursor.readU64()); break;
  case DW_FORM_string:
    v.kind = AttrKind::string;
    v.text = cursor.readCString();
    break;
  case DW_FORM_block: block(cursor.readUleb128()); break;
  case DW_FORM_block1: block(cursor.readU8()); break;
  case DW_FORM_data1: constant(cursor.readU8()); break;
  case DW_FORM_flag: withKind(AttrKind::flag, cursor.readU8()); break;
  case DW_FORM_sdata:
  case DW_FORM_implicit_const: {
    const std::int64_t value = form == DW_FORM_sdata ? cursor.readSleb128() : implicitConst;
    v.kind = AttrKind::signedConstant;
    v.value = static_cast<std::uint64_t>(value);
    v.signedValue = value;
    break;
  }
  case DW_FORM_strp: withKind(AttrKind::stringOffset, cursor.readUnsigned(offSize)); break;
  case DW_FORM_udata: constant(cursor.readUleb128()); break;
  // Counts from the start of .debug_info and not from the unit, so unitOffset is not added.
  case DW_FORM_ref_addr: withKind(AttrKind::reference, cursor.readUnsigned(unit.version <= 2 ? unit.addressSize : offSize)); break;
  // Relative to the unit's header: in a unit at 0x100 the value 0x2b refers to the DIE at 0x12b.
  case DW_FORM_ref1: withKind(AttrKind::reference, unitOffset + cursor.readU8()); break;
  case DW_FORM_ref2: withKind(AttrKind::reference, unitOffset + cursor.readU16()); break;
  case DW_FORM_ref4: withKind(AttrKind::reference, unitOffset + cursor.readU32()); break;
  case DW_FORM_ref8: withKind(AttrKind::reference, unitOffset + cursor.readU64()); break;
  case DW_FORM_ref_udata: withKind(AttrKind::reference, unitOffset + cursor.readUleb128()); break;
  case DW_FORM_indirect: {
    const std::uint64_t actual = cursor.readUleb128();
    // An indirect form that names itself again would recurse without end.
    if (actual == DW_FORM_indirect) throw ParseError("DW_FORM_indirect names DW_FORM_indirect");
    // The real form is stored in the DIE in front of the value, which is why this form has no
    // fixed size.
    return readAttribute(cursor, actual, unit, unitOffset, implicitConst);
  }
  case DW_FORM_sec_offset: constant(cursor.readUnsigned(offSize)); break;
  case DW_FORM_exprloc: block(cursor.readUleb128()); break;
  case DW_FORM_flag_present: withKind(AttrKind::flag, 1); break;
  case DW_FORM_strx: withKind(AttrKind::stringIndex, cursor.readUleb128()); break;
  case DW_FORM_addrx: withKind(AttrKind::addressIndex, cursor.readUleb128()); break;
  // The forms that are just skipped leave the kind at its default, and callers drop such values.
  // The bytes must still be passed over, or the next attribute would be read from the wrong place.
  case DW_FORM_ref_sup4: cursor.skip(4); break;
  case DW_FORM_strp_sup: cursor.skip(offSize); break;
  case DW_FORM_data16: cursor.skip(16); break;
  case DW_FORM_line_strp: withKind(AttrKind::lineStringOffset, cursor.readUnsigned(offSize)); break;
  case DW_FORM_ref_sig8: withKind(AttrKind::signature, cursor.readU64()); break;
  case DW_FORM_loclistx: constant(cursor.readUleb128()); break;
  case DW_FORM_rnglistx: constant(cursor.readUleb128()); break;
  case DW_FORM_ref_sup8: cursor.skip(8); break;
  case DW_FORM_strx1: withKind(AttrKind::stringIndex, cursor.readU8()); break;
  case DW_FORM_strx2: withKind(AttrKind::stringIndex, cursor.readU16()); break;
  case DW_FORM_strx3: withKind(AttrKind::stringIndex, cursor.readUnsigned(3)); break;
  case DW_FORM_strx4: withKind(AttrKind::stringIndex, cursor.readU32()); break;
  case DW_FORM_addrx1: withKind(AttrKind::addressIndex, cursor.readU8()); break;
  case DW_FORM_addrx2: withKind(AttrKind::addressIndex, cursor.readU16()); break;
  case DW_FORM_addrx3: withKind(AttrKind::addressIndex, cursor.readUnsigned(3)); break;
  case DW_FORM_addrx4: withKind(AttrKind::addressIndex, cursor.readU32()); break;
  case DW_FORM_GNU_addr_index: withKind(AttrKind::addressIndex, cursor.readUleb128()); break;
  case DW_FORM_GNU_str_index: withKind(AttrKind::stringIndex, cursor.readUleb128()); break;
  case DW_FORM_GNU_ref_alt: cursor.skip(offSize); break;
  case DW_FORM_GNU_strp_alt: cursor.skip(offSize); break;
  default: {
    char text[64];
    std::snprintf(text, sizeof text, "unsupported DWARF form 0x%llx", static_cast<unsigned long long>(form));
    throw ParseError(text);
  }
  }
  return v;
}

// Takes the DIE's offset back from the shared number space to its own section. The cursor stands
// on the abbreviation code, not on the first attribute.
DwarfCursor DwarfReader::cursorAt(std::uint32_t die, const DwarfUnit& unit) const {
  const Die& d = dies[die];
  return DwarfCursor(unit.inTypes ? types : info, elf.littleEndian, unit.inTypes ? d.offset - info.size : d.offset);
}

// Decodes the attributes in file order and hands each one to visit until it returns true. Values
// cannot be reached directly, as their positions depend on the sizes of those before them.
template <class F>
void DwarfReader::visitAttributes(std::uint32_t die, F visit) const {
  const DwarfUnit& unit = unitOf(die);
  DwarfCursor cursor = cursorAt(die, unit);
  // Passes over the abbreviation code; the DIE's packed index already says which abbreviation it
  // is.
  cursor.readUleb128();
  const Abbreviation& entry = abbreviationOf(die, unit);
  for (std::uint32_t s = 0; s < entry.specCount; ++s) {
    const AttrSpec& spec = specs[entry.firstSpec + s];
    const AttrValue value = readAttribute(cursor, spec.form, unit, unit.offset, spec.implicitConst);
    if (value.kind != AttrKind::none && visit(spec.attribute, value)) return;
  }
}

void DwarfReader::attributes(std::uint32_t die, std::vector<DieAttribute>& out) const {
  out.clear();
  visitAttributes(die, [&](std::uint64_t code, const AttrValue& value) {
    out.push_back({code, value});
    return false;
  });
}

// Gives the first attribute with this code and stops there. Each call decodes from the start of
// the DIE, so for several attributes of one DIE a single call of attributes() is cheaper.
std::optional<AttrValue> DwarfReader::attribute(std::uint32_t die, std::uint64_t code) const {
  std::optional<AttrValue> found;
  visitAttributes(die, [&](std::uint64_t attribute, const AttrValue& value) {
    if (attribute == code) found = value;
    return found.has_value();
  });
  return found;
}

// Two binary searches, both relying on DIEs being stored by ascending offset. An offset between
// two DIEs gives nothing, so a wrong reference never lands on a neighbour.
std::optional<std::uint32_t> DieTable::find(std::uint64_t offset) const {
  if (offset > 0xffffffffu || size_ == 0) return std::nullopt;
  // The last block whose first DIE does not lie after the offset, then the
  // DIE within it.
  auto block = std::upper_bound(blocks_.begin(), blocks_.end(), offset,
                                [](std::uint64_t o, const std::unique_ptr<Die[]>& b) { return o < b[0].offset; });
  if (block == blocks_.begin()) return std::nullopt;
  --block;
  const std::size_t blockIndex = static_cast<std::size_t>(block - blocks_.begin());
  // The last block may be only partly filled, and the search must not run into its unused entries.
  const std::size_t used = std::min(kBlockSize, size_ - (blockIndex << kBlockBits));
  const Die* first = block->get();
  const Die* found = std::lower_bound(first, first + used, offset, [](const Die& d, std::uint64_t o) { return d.offset < o; });
  if (found == first + used || found->offset != offset) return std::nullopt;
  return static_cast<std::uint32_t>((blockIndex << kBlockBits) + static_cast<std::size_t>(found - first));
}

std::optional<std::uint32_t> DwarfReader::dieAt(std::uint64_t offset) const { return dies.find(offset); }

// A signature leads through typeUnitDies to the type's DIE in its type unit. Values of other
// kinds, and references that hit no DIE, give nothing.
std::optional<std::uint32_t> DwarfReader::resolveReference(const AttrValue& value) const {
  if (value.kind == AttrKind::reference) return dieAt(value.value);
  if (value.kind == AttrKind::signature) {
    if (auto found = typeUnitDies.find(value.value); found != typeUnitDies.end()) return dieAt(found->second);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> DwarfReader::referencedDie(std::uint32_t die, std::uint64_t code) const {
  if (auto value = attribute(die, code)) return resolveReference(*value);
  return std::nullopt;
}

// Empty when the value is no string or its offset or index lies outside the section. The view
// points into section data, so it is valid only as long as that is.
std::string_view DwarfReader::attributeText(const AttrValue& value, const DwarfUnit& unit) const {
  switch (value.kind) {
  case AttrKind::string: return std::string_view(reinterpret_cast<const char*>(value.text.data), value.text.size);
  case AttrKind::stringOffset: return cString(str, value.value);
  case AttrKind::lineStringOffset: return cString(lineStr, value.value);
  case AttrKind::stringIndex: {
    const std::uint64_t entrySize = offsetSize(unit);
    // Without a base in the unit, version 5 starts behind the 8-byte header of the 32-bit format,
    // and older versions at 0. Index 3 with 4-byte entries is then read at 8 + 3 * 4 = 20.
    const std::uint64_t base = unit.strOffsetsBase != 0 ? unit.strOffsetsBase : (unit.version >= 5 ? 8 : 0);
    // Keeps the multiplication below from wrapping on a huge index; the test of at against base
    // does the same for the addition.
    if (value.value > (strOffsets.size / entrySize)) return {};
    const std::uint64_t at = base + value.value * entrySize;
    if (at < base || at > strOffsets.size || strOffsets.size - at < entrySize) return {};
    return cString(str, readInt(elf, strOffsets.data + at, entrySize));
  }
  default: return {};
  }
}

std::string DwarfReader::dieName(std::uint32_t die) const {
  std::vector<DieAttribute> attrs;
  attributes(die, attrs);
  return dieName(die, attrs);
}

// Looks for a name on the DIE itself, then follows its link to the declaration or, if that leads
// nowhere, to the abstract origin. The caller passes the first DIE's attributes already decoded,
// which saves reading them twice. Links that form a circle end at the hop limit with an empty
// name.
std::string_view DwarfReader::dieNameText(std::uint32_t die, const std::vector<DieAttribute>& first) const {
  std::uint32_t current = die;
  std::vector<DieAttribute> decoded;
  const std::vector<DieAttribute>* attrs = &first;
  for (int hop = 0; hop <= kMaxNameHops; ++hop) {
    if (hop > 0) {
      attributes(current, decoded);
      attrs = &decoded;
    }
    const AttrValue* name = nullptr;
    const AttrValue* declaration = nullptr;
    const AttrValue* origin = nullptr;
    for (const DieAttribute& a : *attrs) {
      if (a.attribute == DW_AT_name && !name) name = &a.value;
      if (a.attribute == DW_AT_specification && !declaration) declaration = &a.value;
      if (a.attribute == DW_AT_abstract_origin && !origin) origin = &a.value;
    }
    if (name) {
      // The unit is looked up for each DIE, since a link may lead into another unit with its own
      // offset size and string base.
      const std::string_view text = attributeText(*name, unitOf(current));
      if (!text.empty()) return text;
    }
    std::optional<std::uint32_t> next;
    if (declaration) next = resolveReference(*declaration);
    if (!next && origin) next = resolveReference(*origin);
    if (!next) return {};
    current = *next;
  }
  return {};
}

} // namespace q7::elf
