#include "elf/DwarfReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace q7::elf {
namespace {

constexpr std::uint64_t kFormIndirect = 0x16;
constexpr std::uint64_t kFormImplicitConst = 0x21;
constexpr std::uint64_t kAtStrOffsetsBase = 0x72;
constexpr std::uint64_t kAtAddrBase = 0x73;
constexpr std::uint64_t kTagSkeletonUnit = 0x4A;
// Unit types of a DWARF 5 unit header, which decide what follows the
// abbreviation offset.
constexpr std::uint8_t kUtType = 0x02;         // type signature and type offset
constexpr std::uint8_t kUtSkeleton = 0x04;     // dwo id
constexpr std::uint8_t kUtSplitCompile = 0x05; // dwo id
constexpr std::uint8_t kUtSplitType = 0x06;    // type signature and type offset
constexpr std::uint64_t kAtDwoName = 0x76;
constexpr std::uint64_t kAtGnuDwoName = 0x2130;
// Links to the declaration and to the abstract origin followed for one name; real
// compilers need two at most.
constexpr int kMaxNameHops = 16;

std::uint64_t offsetSize(const DwarfUnit& unit) { return unit.is64 ? 8 : 4; }

std::string_view cString(ByteView section, std::uint64_t offset) {
  if (offset >= section.size) return {};
  const char* start = reinterpret_cast<const char*>(section.data + offset);
  const std::uint64_t room = section.size - offset;
  const void* end = std::memchr(start, 0, room);
  return std::string_view(start, end ? static_cast<std::size_t>(static_cast<const char*>(end) - start) : room);
}

// Size of a form's value in its unit, -1 when it varies.
std::int64_t fixedFormSize(std::uint64_t form, const DwarfUnit& unit) {
  switch (form) {
  case 0x01: return unit.addressSize;
  case 0x05: case 0x12: case 0x26: case 0x2A: return 2;
  case 0x06: case 0x13: case 0x1C: case 0x28: case 0x2C: return 4;
  case 0x07: case 0x14: case 0x20: case 0x24: return 8;
  case 0x0B: case 0x0C: case 0x11: case 0x25: case 0x29: return 1;
  case 0x0E: case 0x17: case 0x1D: case 0x1F: case 0x1F20: case 0x1F21: return static_cast<std::int64_t>(offsetSize(unit));
  case 0x10: return unit.version <= 2 ? unit.addressSize : static_cast<std::int64_t>(offsetSize(unit));
  case 0x19: case 0x21: return 0;
  case 0x1E: return 16;
  case 0x27: case 0x2B: return 3;
  default: return -1;
  }
}

} // namespace

void throwTruncated() { throw ParseError("DWARF data truncated"); }

bool holdsStaticStorage(std::uint64_t tag) {
  return tag == kTagCompileUnit || tag == kTagPartialUnit || tag == 0x39 /* namespace */ ||
         tag == 0x13 /* structure_type */ || tag == 0x02 /* class_type */;
}

const DwarfUnit& DwarfReader::unitOf(std::uint32_t die) const {
  auto after = std::upper_bound(units.begin(), units.end(), die, [](std::uint32_t d, const DwarfUnit& u) { return d < u.firstDie; });
  return *(after - 1);
}

std::int32_t DwarfReader::firstChild(std::uint32_t die) const {
  const std::size_t next = static_cast<std::size_t>(die) + 1;
  if (next < dies.size() && dies[next].depth() == dies[die].depth() + 1) return static_cast<std::int32_t>(next);
  return -1;
}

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

void DwarfReader::readUnits() {
  // DIE offsets are kept in 32 bits.
  if (info.size > 0xffffffffu || types.size > 0xffffffffu - info.size)
    throw ParseError("DWARF sections of 4 GiB and more are not supported");
  readSection(info, false);
  if (!types.empty()) readSection(types, true);
}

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
    std::int64_t fixed = 0;
    for (;;) {
      AttrSpec spec;
      spec.attribute = cursor.readUleb128();
      spec.form = cursor.readUleb128();
      if (spec.attribute == 0 && spec.form == 0) break;
      if (spec.form == kFormImplicitConst) spec.implicitConst = cursor.readSleb128();
      const std::int64_t size = fixedFormSize(spec.form, unit);
      spec.fixedSize = static_cast<std::int32_t>(size);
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
      sparse.erase(code);
    } else {
      sparse[code] = index;
    }
  }
  return count;
}

void DwarfReader::readSection(ByteView section, bool inTypes) {
  std::uint64_t place = inTypes ? info.size : 0;
  try {
    readSectionUnits(section, inTypes, place);
  } catch (const ParseError& error) {
    rethrowAt(error, place);
  }
}

std::string DwarfReader::placeText(std::uint64_t offset) const {
  const bool inTypes = offset >= info.size && !types.empty();
  char text[64];
  std::snprintf(text, sizeof text, " at %s offset 0x%llx", inTypes ? ".debug_types" : ".debug_info",
                static_cast<unsigned long long>(inTypes ? offset - info.size : offset));
  return text;
}

void DwarfReader::rethrowAt(const ParseError& error, std::uint64_t offset) const {
  if (error.located()) throw error;
  throw ParseError(error.what() + placeText(offset), true);
}

void DwarfReader::readSectionUnits(ByteView section, bool inTypes, std::uint64_t& place) {
  const std::uint64_t base = inTypes ? info.size : 0;
  DwarfCursor cursor(section, elf.littleEndian);
  std::vector<std::int32_t> dense;
  std::unordered_map<std::uint64_t, std::int32_t> sparse;
  struct Open {
    bool staticScope; // its children are in a scope of static storage
  };
  std::vector<Open> open;
  std::vector<DieAttribute> cuAttributes;
  while (cursor.position < section.size) {
    const std::uint64_t start = cursor.position;
    DwarfUnit unit;
    unit.offset = base + start;
    unit.inTypes = inTypes;
    place = unit.offset;
    std::uint64_t length = cursor.readU32();
    if (length == 0xffffffffu) {
      length = cursor.readU64();
      unit.is64 = true;
    }
    const std::uint64_t lengthEnd = cursor.position;
    unit.version = cursor.readU16();
    std::uint64_t abbrevOffset = 0;
    std::optional<std::uint64_t> signature;
    std::uint64_t typeOffset = 0;
    if (unit.version >= 5) {
      const std::uint8_t unitType = cursor.readU8();
      unit.addressSize = cursor.readU8();
      abbrevOffset = cursor.readUnsigned(offsetSize(unit));
      if (unitType == kUtSkeleton || unitType == kUtSplitCompile) {
        cursor.skip(8);
      } else if (unitType == kUtType || unitType == kUtSplitType) {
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
    if (signature) typeUnitDies.emplace(*signature, unit.offset + typeOffset);

    unit.firstAbbreviation = static_cast<std::uint32_t>(abbreviations.size());
    unit.firstDie = static_cast<std::uint32_t>(dies.size());
    readAbbreviations(abbrevOffset, unit, dense, sparse);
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
      const bool staticScope = open.empty() || open.back().staticScope;
      die.packed = (static_cast<std::uint32_t>(abbrevIndex) - current.firstAbbreviation) |
                   static_cast<std::uint32_t>(open.size()) << 16 | (staticScope ? Die::kStaticScope : 0);

      const bool isUnitDie = entry.tag == kTagCompileUnit || entry.tag == kTagPartialUnit || entry.tag == kTagSkeletonUnit;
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
        }
      }
      if (isUnitDie) {
        auto baseOf = [&](std::uint64_t code) -> std::uint64_t {
          for (const DieAttribute& a : cuAttributes)
            if (a.attribute == code) return a.value.isConstant() ? a.value.value : 0;
          return 0;
        };
        current.strOffsetsBase = baseOf(kAtStrOffsetsBase);
        current.addrBase = baseOf(kAtAddrBase);
        lastCompileUnit = index;
        // A skeleton unit leaves its variables and types to a .dwo file;
        // read without it, the program would seem to have no variables.
        for (const DieAttribute& a : cuAttributes) {
          if (a.attribute != kAtDwoName && a.attribute != kAtGnuDwoName) continue;
          const std::string_view dwo = attributeText(a.value, current);
          throw ParseError("split DWARF in " + (dwo.empty() ? std::string("a .dwo file") : std::string(dwo)) +
                               " is not read: build without -gsplit-dwarf",
                           true);
        }
      }
      dies.push_back(die);
      if (entry.hasChildren) open.push_back({staticScope && holdsStaticStorage(entry.tag)});
    }
    if (lastCompileUnit >= 0) {
      place = dies[static_cast<std::size_t>(lastCompileUnit)].offset;
      if (auto name = attribute(static_cast<std::uint32_t>(lastCompileUnit), kAtName))
        current.name = attributeString(*name, current);
    }
    cursor.position = unitEnd;
  }
}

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
    cursor.need(length);
    v.kind = AttrKind::block;
    v.block = {cursor.here(), length};
    cursor.position += length;
  };
  const std::uint64_t offSize = offsetSize(unit);
  switch (form) {
  case 0x01: withKind(AttrKind::address, cursor.readUnsigned(unit.addressSize)); break;
  case 0x03: block(cursor.readU16()); break;
  case 0x04: block(cursor.readU32()); break;
  case 0x05: constant(cursor.readU16()); break;
  case 0x06: constant(cursor.readU32()); break;
  case 0x07: constant(cursor.readU64()); break;
  case 0x08:
    v.kind = AttrKind::string;
    v.text = cursor.readCString();
    break;
  case 0x09: block(cursor.readUleb128()); break;
  case 0x0A: block(cursor.readU8()); break;
  case 0x0B: constant(cursor.readU8()); break;
  case 0x0C: withKind(AttrKind::flag, cursor.readU8()); break;
  case 0x0D:
  case kFormImplicitConst: {
    const std::int64_t value = form == 0x0D ? cursor.readSleb128() : implicitConst;
    v.kind = AttrKind::signedConstant;
    v.value = static_cast<std::uint64_t>(value);
    v.signedValue = value;
    break;
  }
  case 0x0E: withKind(AttrKind::stringOffset, cursor.readUnsigned(offSize)); break;
  case 0x0F: constant(cursor.readUleb128()); break;
  case 0x10: withKind(AttrKind::reference, cursor.readUnsigned(unit.version <= 2 ? unit.addressSize : offSize)); break;
  case 0x11: withKind(AttrKind::reference, unitOffset + cursor.readU8()); break;
  case 0x12: withKind(AttrKind::reference, unitOffset + cursor.readU16()); break;
  case 0x13: withKind(AttrKind::reference, unitOffset + cursor.readU32()); break;
  case 0x14: withKind(AttrKind::reference, unitOffset + cursor.readU64()); break;
  case 0x15: withKind(AttrKind::reference, unitOffset + cursor.readUleb128()); break;
  case kFormIndirect: {
    const std::uint64_t actual = cursor.readUleb128();
    // An indirect form that names itself again would recurse without end.
    if (actual == kFormIndirect) throw ParseError("DW_FORM_indirect names DW_FORM_indirect");
    return readAttribute(cursor, actual, unit, unitOffset, implicitConst);
  }
  case 0x17: constant(cursor.readUnsigned(offSize)); break;
  case 0x18: block(cursor.readUleb128()); break;
  case 0x19: withKind(AttrKind::flag, 1); break;
  case 0x1A: withKind(AttrKind::stringIndex, cursor.readUleb128()); break;
  case 0x1B: withKind(AttrKind::addressIndex, cursor.readUleb128()); break;
  case 0x1C: cursor.skip(4); break;
  case 0x1D: cursor.skip(offSize); break;
  case 0x1E: cursor.skip(16); break;
  case 0x1F: withKind(AttrKind::lineStringOffset, cursor.readUnsigned(offSize)); break;
  case 0x20: withKind(AttrKind::signature, cursor.readU64()); break;
  case 0x22: constant(cursor.readUleb128()); break;
  case 0x23: constant(cursor.readUleb128()); break;
  case 0x24: cursor.skip(8); break;
  case 0x25: withKind(AttrKind::stringIndex, cursor.readU8()); break;
  case 0x26: withKind(AttrKind::stringIndex, cursor.readU16()); break;
  case 0x27: withKind(AttrKind::stringIndex, cursor.readUnsigned(3)); break;
  case 0x28: withKind(AttrKind::stringIndex, cursor.readU32()); break;
  case 0x29: withKind(AttrKind::addressIndex, cursor.readU8()); break;
  case 0x2A: withKind(AttrKind::addressIndex, cursor.readU16()); break;
  case 0x2B: withKind(AttrKind::addressIndex, cursor.readUnsigned(3)); break;
  case 0x2C: withKind(AttrKind::addressIndex, cursor.readU32()); break;
  case 0x1F01: withKind(AttrKind::addressIndex, cursor.readUleb128()); break;
  case 0x1F02: withKind(AttrKind::stringIndex, cursor.readUleb128()); break;
  case 0x1F20: cursor.skip(offSize); break;
  case 0x1F21: cursor.skip(offSize); break;
  default: {
    char text[64];
    std::snprintf(text, sizeof text, "unsupported DWARF form 0x%llx", static_cast<unsigned long long>(form));
    throw ParseError(text);
  }
  }
  return v;
}

DwarfCursor DwarfReader::cursorAt(std::uint32_t die, const DwarfUnit& unit) const {
  const Die& d = dies[die];
  return DwarfCursor(unit.inTypes ? types : info, elf.littleEndian, unit.inTypes ? d.offset - info.size : d.offset);
}

template <class F>
void DwarfReader::visitAttributes(std::uint32_t die, F visit) const {
  const DwarfUnit& unit = unitOf(die);
  DwarfCursor cursor = cursorAt(die, unit);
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

std::optional<AttrValue> DwarfReader::attribute(std::uint32_t die, std::uint64_t code) const {
  std::optional<AttrValue> found;
  visitAttributes(die, [&](std::uint64_t attribute, const AttrValue& value) {
    if (attribute == code) found = value;
    return found.has_value();
  });
  return found;
}

std::optional<std::uint32_t> DieTable::find(std::uint64_t offset) const {
  if (offset > 0xffffffffu || size_ == 0) return std::nullopt;
  // The last block whose first DIE does not lie after the offset, then the
  // DIE within it.
  auto block = std::upper_bound(blocks_.begin(), blocks_.end(), offset,
                                [](std::uint64_t o, const std::unique_ptr<Die[]>& b) { return o < b[0].offset; });
  if (block == blocks_.begin()) return std::nullopt;
  --block;
  const std::size_t blockIndex = static_cast<std::size_t>(block - blocks_.begin());
  const std::size_t used = std::min(kBlockSize, size_ - (blockIndex << kBlockBits));
  const Die* first = block->get();
  const Die* found = std::lower_bound(first, first + used, offset, [](const Die& d, std::uint64_t o) { return d.offset < o; });
  if (found == first + used || found->offset != offset) return std::nullopt;
  return static_cast<std::uint32_t>((blockIndex << kBlockBits) + static_cast<std::size_t>(found - first));
}

std::optional<std::uint32_t> DwarfReader::dieAt(std::uint64_t offset) const { return dies.find(offset); }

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

std::string_view DwarfReader::attributeText(const AttrValue& value, const DwarfUnit& unit) const {
  switch (value.kind) {
  case AttrKind::string: return std::string_view(reinterpret_cast<const char*>(value.text.data), value.text.size);
  case AttrKind::stringOffset: return cString(str, value.value);
  case AttrKind::lineStringOffset: return cString(lineStr, value.value);
  case AttrKind::stringIndex: {
    const std::uint64_t entrySize = offsetSize(unit);
    const std::uint64_t base = unit.strOffsetsBase != 0 ? unit.strOffsetsBase : (unit.version >= 5 ? 8 : 0);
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
      if (a.attribute == kAtName && !name) name = &a.value;
      if (a.attribute == kAtDeclarationLink && !declaration) declaration = &a.value;
      if (a.attribute == kAtAbstractOrigin && !origin) origin = &a.value;
    }
    if (name) {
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
