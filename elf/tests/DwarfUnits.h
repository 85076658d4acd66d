#pragma once

// DWARF units written by hand for the reader's tests: one abbreviation
// table that covers the cases, and a body writer that knows the offsets of
// the DIEs it writes, so references can point back at them.

#include <cstdint>
#include <string>
#include <vector>

#include "elf/tests/ElfBuilder.h"

namespace q7::elf::test {

// Abbreviation codes of standardAbbreviations().
enum Abbrev : std::uint8_t {
  kCu = 1,            // compile_unit, children: name string
  kVar = 2,           // variable: name string, type ref4, location exprloc, external
  kBase = 3,          // base_type: name string, byte_size data1, encoding data1
  kStruct = 4,        // structure_type, children: name string, byte_size data1
  kBitMember = 5,     // member: name, type ref4, bit_size data1, data_bit_offset data1
  kOldBitMember = 6,  // member: name, type, data_member_location data1, byte_size data1, bit_size data1, bit_offset data1
  kArray = 7,         // array_type, children: type ref4
  kUpper = 8,         // subrange_type: upper_bound data1
  kCount = 9,         // subrange_type: count data4
  kTypedef = 10,      // typedef: name string, type ref4
  kNoBounds = 11,     // subrange_type without attributes
  kMember = 12,       // member: name, type ref4, data_member_location data1
  kStaticVar = 13,    // variable: name, type ref4, location exprloc
  kDeclaration = 14,  // variable: name, type ref4, external, declaration
  kDefinition = 15,   // variable: declaration ref4 (DW_AT_specification), location exprloc
  kSubprogram = 16,   // subprogram, children: name string
  kCu5 = 17,          // compile_unit, children: name strx1, str_offsets_base sec_offset, addr_base sec_offset
  kVarStrx = 18,      // variable: name strx1, type ref4, location exprloc
  kPointer = 19,      // pointer_type: type ref4
  kSigVar = 20,       // variable: name string, type ref_sig8, location exprloc
  kVirtualBase = 21,  // inheritance: type ref4, data_member_location exprloc, virtuality data1
  kSignedBitMember = 22, // as kOldBitMember, bit_offset sdata (negative where a packed field passes its unit)
};

std::vector<std::uint8_t> standardAbbreviations();

class UnitWriter {
public:
  // version 5 writes a compile unit header (type DW_UT_compile unless given).
  UnitWriter(int version, bool littleEndian = true, bool is64 = false, std::uint8_t addressSize = 8,
             std::uint8_t unitType = 1);

  std::uint32_t offset() const { return static_cast<std::uint32_t>(header_ + body.size()); } // of the next DIE
  std::uint32_t die(std::uint8_t code) {
    const std::uint32_t at = offset();
    body.uleb(code);
    return at;
  }
  void end() { body.u8(0); }
  // DW_OP_addr with an 8-byte address (or the unit's size).
  void location(std::uint64_t address);

  // DIEs of the standard abbreviations with their attributes, for the ones
  // most cases write; each returns the DIE's offset.
  std::uint32_t compileUnit(const std::string& name) { return withName(kCu, name); }
  std::uint32_t baseType(const std::string& name, std::uint64_t size, std::uint64_t encoding) {
    const std::uint32_t at = withName(kBase, name);
    body.u8(size).u8(encoding);
    return at;
  }
  std::uint32_t structure(const std::string& name, std::uint64_t size) { // children follow, then end()
    const std::uint32_t at = withName(kStruct, name);
    body.u8(size);
    return at;
  }
  std::uint32_t member(const std::string& name, std::uint32_t type, std::uint64_t offset) {
    const std::uint32_t at = withName(kMember, name);
    body.u32(type).u8(offset);
    return at;
  }
  std::uint32_t variable(const std::string& name, std::uint32_t type, std::uint64_t address) {
    const std::uint32_t at = withName(kVar, name);
    body.u32(type);
    location(address);
    return at;
  }
  std::vector<std::uint8_t> bytes() const;

  Bytes body;
  std::uint64_t signature = 0;  // of a type unit
  std::uint64_t typeOffset = 0; // of its type DIE, from the unit start

private:
  std::uint32_t withName(std::uint8_t code, const std::string& name) {
    const std::uint32_t at = die(code);
    body.str(name);
    return at;
  }

  int version_;
  bool le_;
  bool is64_;
  std::uint8_t addressSize_;
  std::uint8_t unitType_;
  std::size_t header_;
};

} // namespace q7::elf::test
