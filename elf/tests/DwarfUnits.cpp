/*
 * Builds the two byte streams a DWARF test needs: an abbreviation table and units whose DIEs use
 * its codes. A caller appends DIEs to a UnitWriter's body, using the offsets it returns as
 * reference values, and then calls bytes(), which puts the header in front. The header size is
 * fixed in the constructor, before any header byte exists, so it must agree with what bytes()
 * writes or every returned offset would be wrong.
 */
#include "elf/tests/DwarfUnits.h"

namespace q7::elf::test {

std::vector<std::uint8_t> standardAbbreviations() {
  struct Entry {
    std::uint8_t code;
    std::uint64_t tag;
    bool children;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> specs;
  };
  const std::vector<Entry> entries = {
      {kCu, 0x11, true, {{0x03, 0x08}}},
      {kVar, 0x34, false, {{0x03, 0x08}, {0x49, 0x13}, {0x02, 0x18}, {0x3F, 0x19}}},
      {kBase, 0x24, false, {{0x03, 0x08}, {0x0B, 0x0B}, {0x3E, 0x0B}}},
      {kStruct, 0x13, true, {{0x03, 0x08}, {0x0B, 0x0B}}},
      {kBitMember, 0x0D, false, {{0x03, 0x08}, {0x49, 0x13}, {0x0D, 0x0B}, {0x6B, 0x0B}}},
      {kOldBitMember, 0x0D, false, {{0x03, 0x08}, {0x49, 0x13}, {0x38, 0x0B}, {0x0B, 0x0B}, {0x0D, 0x0B}, {0x0C, 0x0B}}},
      {kArray, 0x01, true, {{0x49, 0x13}}},
      {kUpper, 0x21, false, {{0x2F, 0x0B}}},
      {kCount, 0x21, false, {{0x37, 0x06}}},
      {kTypedef, 0x16, false, {{0x03, 0x08}, {0x49, 0x13}}},
      {kNoBounds, 0x21, false, {}},
      {kMember, 0x0D, false, {{0x03, 0x08}, {0x49, 0x13}, {0x38, 0x0B}}},
      {kStaticVar, 0x34, false, {{0x03, 0x08}, {0x49, 0x13}, {0x02, 0x18}}},
      {kDeclaration, 0x34, false, {{0x03, 0x08}, {0x49, 0x13}, {0x3F, 0x19}, {0x3C, 0x19}}},
      {kDefinition, 0x34, false, {{0x47, 0x13}, {0x02, 0x18}}},
      {kSubprogram, 0x2E, true, {{0x03, 0x08}}},
      {kCu5, 0x11, true, {{0x03, 0x25}, {0x72, 0x17}, {0x73, 0x17}}},
      {kVarStrx, 0x34, false, {{0x03, 0x25}, {0x49, 0x13}, {0x02, 0x18}}},
      {kPointer, 0x0F, false, {{0x49, 0x13}}},
      {kSigVar, 0x34, false, {{0x03, 0x08}, {0x49, 0x20}, {0x02, 0x18}}},
      {kVirtualBase, 0x1C, false, {{0x49, 0x13}, {0x38, 0x18}, {0x4C, 0x0B}}},
      {kSignedBitMember, 0x0D, false, {{0x03, 0x08}, {0x49, 0x13}, {0x38, 0x0B}, {0x0B, 0x0B}, {0x0D, 0x0B}, {0x0C, 0x0D}}},
  };
  Bytes out;
  for (const Entry& e : entries) {
    out.uleb(e.code).uleb(e.tag).u8(e.children ? 1 : 0);
    for (auto [attribute, form] : e.specs) out.uleb(attribute).uleb(form);
    // A pair of zeros ends one entry's attribute list. kUpper, for example, becomes 08 21 00 2F 0B
    // 00 00.
    out.uleb(0).uleb(0);
  }
  out.uleb(0);
  return out.data;
}

// Adds up the header: 32-bit version 4 gives 4 + 2 + 4 + 1 = 11 bytes and version 5 gives 12. Unit
// types 2 and 6 add a signature and a type offset, making 24; types 4 and 5 add 8 bytes, making
// 20.
UnitWriter::UnitWriter(int version, bool littleEndian, bool is64, std::uint8_t addressSize, std::uint8_t unitType)
    : body(littleEndian), version_(version), le_(littleEndian), is64_(is64), addressSize_(addressSize), unitType_(unitType) {
  const std::size_t lengthField = is64 ? 12 : 4;
  const std::size_t offsetSize = is64 ? 8 : 4;
  header_ = lengthField + 2 + offsetSize + 1;
  if (version >= 5) {
    header_ += 1;
    if (unitType == 2 || unitType == 6) header_ += 8 + offsetSize;
    if (unitType == 4 || unitType == 5) header_ += 8;
  }
}

void UnitWriter::location(std::uint64_t address) {
  body.uleb(1 + addressSize_).u8(0x03).put(address, addressSize_);
}

std::vector<std::uint8_t> UnitWriter::bytes() const {
  Bytes out(le_);
  const std::size_t lengthField = is64_ ? 12 : 4;
  // The length field does not count itself: an 11-byte header with 20 bytes of body gives 11 - 4 +
  // 20 = 27.
  const std::uint64_t length = header_ - lengthField + body.size();
  if (is64_) {
    out.u32(0xffffffffu).u64(length);
  } else {
    out.u32(length);
  }
  out.u16(static_cast<std::uint64_t>(version_));
  const int offsetSize = is64_ ? 8 : 4;
  if (version_ >= 5) {
    // Version 5 puts the address size before the abbreviation offset, older versions after it. The
    // offset is 0, so the table must start its section.
    out.u8(unitType_).u8(addressSize_).put(0, offsetSize);
    if (unitType_ == 2 || unitType_ == 6) out.u64(signature).put(typeOffset, offsetSize);
    if (unitType_ == 4 || unitType_ == 5) out.u64(0);
  } else {
    out.put(0, offsetSize).u8(addressSize_);
  }
  out.raw(body.data);
  return out.data;
}

} // namespace q7::elf::test
