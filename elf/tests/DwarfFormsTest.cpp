// The bottom layers of the DWARF reader on bytes made for each case: the
// cursor with its LEB128 numbers and the decoding of every attribute form.

#include <gtest/gtest.h>

#include "elf/DwarfReader.h"
#include "elf/tests/ElfBuilder.h"

using namespace q7::elf;
using q7::elf::test::Bytes;

namespace {

// Decodes one number from the start of the bytes. When consumed is given, it receives the cursor
// position afterwards; if the read throws, it keeps its old value.
std::uint64_t uleb(std::vector<std::uint8_t> bytes, std::uint64_t* consumed = nullptr) {
  DwarfCursor cursor(ByteView{bytes.data(), bytes.size()}, true);
  const std::uint64_t value = cursor.readUleb128();
  if (consumed) *consumed = cursor.position;
  return value;
}

std::int64_t sleb(std::vector<std::uint8_t> bytes) {
  DwarfCursor cursor(ByteView{bytes.data(), bytes.size()}, true);
  return cursor.readSleb128();
}

} // namespace

// The third number pins the 64-bit edge: nine bytes of 0xFF fill bits 0 to 62 and the tenth, 0x01,
// supplies bit 63. For E5 8E 26 the low seven bits of the bytes are 101, 14 and 38, so 101 + 14 *
// 128 + 38 * 16384 = 624485.
TEST(DwarfCursor, Leb128Limits) {
  EXPECT_EQ(uleb({0x7F}), 0x7Fu);
  EXPECT_EQ(uleb({0xE5, 0x8E, 0x26}), 624485u);
  EXPECT_EQ(uleb({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), ~0ull);
  std::uint64_t consumed = 0;
  // Bytes past the tenth add nothing but are consumed.
  EXPECT_EQ(uleb({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, &consumed), ~0ull);
  EXPECT_EQ(consumed, 12u);
  // Bit 6 of the last byte is the sign: 0x7F has it set and reads as -1, 0x3F has it clear and
  // stays 63. In 80 7F the first byte adds seven zero bits, so the result is -1 * 128.
  EXPECT_EQ(sleb({0x7F}), -1);
  EXPECT_EQ(sleb({0x80, 0x7F}), -128);
  EXPECT_EQ(sleb({0x3F}), 63);
  // Both bytes have the continuation bit set, so the reader needs a third and must throw instead
  // of returning a partial number.
  EXPECT_THROW(uleb({0x80, 0x80}), ParseError);
  EXPECT_THROW(sleb({}), ParseError);
}

TEST(DwarfCursor, ReadsStopAtTheEnd) {
  const std::uint8_t bytes[] = {1, 2, 3};
  DwarfCursor cursor(ByteView{bytes, 3}, false);
  EXPECT_EQ(cursor.readU16(), 0x0102u);
  // One byte is left, too few for a U16. The failed read must not move the cursor, or the readU8
  // after it would not get 3.
  EXPECT_THROW(cursor.readU16(), ParseError);
  EXPECT_EQ(cursor.readU8(), 3u);
  try {
    cursor.readU8();
    FAIL();
  } catch (const ParseError& error) {
    EXPECT_STREQ(error.what(), "DWARF data truncated");
  }
}

namespace {

// One form with its input and expected result. For block and string, value is not compared, as
// their results lie in other members of AttrValue. The defaults describe a 32-bit version 4 unit
// with 8-byte addresses, so a row names only what differs.
struct FormCase {
  const char* what;
  std::uint64_t form;
  std::vector<std::uint8_t> bytes;
  AttrKind kind;
  std::uint64_t value;
  std::uint64_t consumed;
  int version = 4;
  bool is64 = false;
  std::uint8_t addressSize = 8;
  std::int64_t implicitConst = 0;
};

} // namespace

TEST(DwarfForms, EveryFormDecodes) {
  // The ref1 to ref_udata rows expect 0x103, the stored 3 plus the 0x100 passed to readAttribute,
  // while the ref_addr rows expect the stored 5 unchanged. Rows marked skipped expect kind none,
  // yet their full width must be consumed, or the next attribute would be read from the wrong
  // place.
  const std::vector<FormCase> cases = {
      {"addr 4", 0x01, {0x78, 0x56, 0x34, 0x12}, AttrKind::address, 0x12345678, 4, 4, false, 4},
      {"addr 8", 0x01, {1, 0, 0, 0, 0, 0, 0, 0x80}, AttrKind::address, 0x8000000000000001ull, 8},
      {"block2", 0x03, {2, 0, 0xAA, 0xBB}, AttrKind::block, 0, 4},
      {"block4", 0x04, {1, 0, 0, 0, 0xAA}, AttrKind::block, 0, 5},
      {"data2", 0x05, {0x34, 0x12}, AttrKind::unsignedConstant, 0x1234, 2},
      {"data4", 0x06, {1, 0, 0, 0x80}, AttrKind::unsignedConstant, 0x80000001, 4},
      {"data8", 0x07, {0, 0, 0, 0, 0, 0, 0, 1}, AttrKind::unsignedConstant, 1ull << 56, 8},
      {"string", 0x08, {'a', 'b', 0}, AttrKind::string, 0, 3},
      {"block", 0x09, {2, 1, 2}, AttrKind::block, 0, 3},
      {"block1", 0x0A, {1, 7}, AttrKind::block, 0, 2},
      {"data1", 0x0B, {0xFE}, AttrKind::unsignedConstant, 0xFE, 1},
      {"flag", 0x0C, {0}, AttrKind::flag, 0, 1},
      {"sdata", 0x0D, {0x7F}, AttrKind::signedConstant, ~0ull, 1},
      {"strp 32", 0x0E, {4, 0, 0, 0}, AttrKind::stringOffset, 4, 4},
      {"strp 64", 0x0E, {4, 0, 0, 0, 0, 0, 0, 0}, AttrKind::stringOffset, 4, 8, 4, true},
      {"udata", 0x0F, {0x80, 0x01}, AttrKind::unsignedConstant, 128, 2},
      {"ref_addr v2 is an address", 0x10, {5, 0, 0, 0, 0, 0, 0, 0}, AttrKind::reference, 5, 8, 2, false, 8},
      {"ref_addr v3 is an offset", 0x10, {5, 0, 0, 0}, AttrKind::reference, 5, 4, 3, false, 8},
      {"ref_addr v3 64-bit", 0x10, {5, 0, 0, 0, 0, 0, 0, 0}, AttrKind::reference, 5, 8, 3, true, 4},
      {"ref1", 0x11, {3}, AttrKind::reference, 0x103, 1},
      {"ref2", 0x12, {3, 0}, AttrKind::reference, 0x103, 2},
      {"ref4", 0x13, {3, 0, 0, 0}, AttrKind::reference, 0x103, 4},
      {"ref8", 0x14, {3, 0, 0, 0, 0, 0, 0, 0}, AttrKind::reference, 0x103, 8},
      {"ref_udata", 0x15, {3}, AttrKind::reference, 0x103, 1},
      {"indirect data1", 0x16, {0x0B, 9}, AttrKind::unsignedConstant, 9, 2},
      {"sec_offset 32", 0x17, {1, 0, 0, 0}, AttrKind::unsignedConstant, 1, 4},
      {"sec_offset 64", 0x17, {1, 0, 0, 0, 0, 0, 0, 0}, AttrKind::unsignedConstant, 1, 8, 5, true},
      {"exprloc", 0x18, {1, 0x9C}, AttrKind::block, 0, 2},
      {"flag_present", 0x19, {}, AttrKind::flag, 1, 0},
      {"strx", 0x1A, {0x81, 0x01}, AttrKind::stringIndex, 129, 2},
      {"addrx", 0x1B, {2}, AttrKind::addressIndex, 2, 1},
      {"ref_sup4 skipped", 0x1C, {1, 2, 3, 4}, AttrKind::none, 0, 4},
      {"strp_sup skipped", 0x1D, {1, 2, 3, 4}, AttrKind::none, 0, 4},
      {"data16 skipped", 0x1E, std::vector<std::uint8_t>(16, 1), AttrKind::none, 0, 16},
      {"line_strp", 0x1F, {7, 0, 0, 0}, AttrKind::lineStringOffset, 7, 4},
      {"ref_sig8 keeps the signature", 0x20, {1, 0, 0, 0, 0, 0, 0, 0}, AttrKind::signature, 1, 8},
      {"implicit_const", 0x21, {}, AttrKind::signedConstant, static_cast<std::uint64_t>(-5), 0, 5, false, 8, -5},
      {"loclistx", 0x22, {3}, AttrKind::unsignedConstant, 3, 1},
      {"rnglistx", 0x23, {4}, AttrKind::unsignedConstant, 4, 1},
      {"ref_sup8 skipped", 0x24, std::vector<std::uint8_t>(8, 1), AttrKind::none, 0, 8},
      {"strx1", 0x25, {5}, AttrKind::stringIndex, 5, 1},
      {"strx2", 0x26, {5, 1}, AttrKind::stringIndex, 0x105, 2},
      {"strx3", 0x27, {5, 1, 1}, AttrKind::stringIndex, 0x10105, 3},
      {"strx4", 0x28, {5, 0, 0, 1}, AttrKind::stringIndex, 0x1000005, 4},
      {"addrx1", 0x29, {5}, AttrKind::addressIndex, 5, 1},
      {"addrx2", 0x2A, {5, 1}, AttrKind::addressIndex, 0x105, 2},
      {"addrx3", 0x2B, {5, 0, 1}, AttrKind::addressIndex, 0x10005, 3},
      {"addrx4", 0x2C, {5, 0, 0, 0}, AttrKind::addressIndex, 5, 4},
      {"GNU_addr_index", 0x1F01, {6}, AttrKind::addressIndex, 6, 1},
      {"GNU_str_index", 0x1F02, {6}, AttrKind::stringIndex, 6, 1},
      {"GNU_ref_alt skipped", 0x1F20, {1, 2, 3, 4}, AttrKind::none, 0, 4},
      {"GNU_strp_alt skipped", 0x1F21, {1, 2, 3, 4}, AttrKind::none, 0, 4},
  };
  // An empty file will do: string and address offsets and indexes are expected back as raw
  // numbers, with no lookup in a section.
  ElfFile elf;
  DwarfReader reader(elf);
  for (const FormCase& c : cases) {
    // A copy, because the cases are const and a byte is added. The view must be made after
    // push_back, which may move the vector's storage.
    std::vector<std::uint8_t> bytes = c.bytes;
    bytes.push_back(0xEE); // a byte of the next value, never consumed
    DwarfCursor cursor(ByteView{bytes.data(), bytes.size()}, true);
    DwarfUnit unit;
    unit.version = static_cast<std::uint16_t>(c.version);
    unit.is64 = c.is64;
    unit.addressSize = c.addressSize;
    const AttrValue value = reader.readAttribute(cursor, c.form, unit, 0x100, c.implicitConst);
    EXPECT_EQ(value.kind, c.kind) << c.what;
    EXPECT_EQ(cursor.position, c.consumed) << c.what;
    if (c.kind != AttrKind::block && c.kind != AttrKind::string) { EXPECT_EQ(value.value, c.value) << c.what; }
    // For constants signedValue must hold the same 64 bits read as signed: an expected ~0 means
    // -1, while 0xFE means 254, with no sign extension from the stored width.
    if (value.isConstant()) { EXPECT_EQ(value.signedValue, static_cast<std::int64_t>(c.value)) << c.what; }
    if (c.kind == AttrKind::flag && c.form == 0x19) { EXPECT_EQ(value.signedValue, 0) << c.what; }
    // The block is what remains after its length prefix, which takes 2 bytes in form 0x03, 4 in
    // 0x04 and 1 in the other rows. For block2, 4 consumed minus 2 leaves AA BB.
    if (c.kind == AttrKind::block) { EXPECT_EQ(value.block.size, c.consumed - (c.form == 0x03 ? 2 : c.form == 0x04 ? 4 : 1)) << c.what; }
    if (c.kind == AttrKind::string) { EXPECT_EQ(std::string(reinterpret_cast<const char*>(value.text.data), value.text.size), "ab"); }
  }
}

TEST(DwarfForms, MalformedValuesThrow) {
  struct Case {
    const char* what;
    std::uint64_t form;
    std::vector<std::uint8_t> bytes;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"form 0x02", 0x02, {0}, "unsupported DWARF form 0x2"},
      {"unknown form", 0x99, {0}, "unsupported DWARF form 0x99"},
      {"indirect naming itself", 0x16, {0x16, 0x16, 0x0B, 0}, "DW_FORM_indirect names DW_FORM_indirect"},
      {"block past the end", 0x0A, {5, 1, 2}, "DWARF data truncated"},
      {"string without its zero", 0x08, {'a', 'b'}, "DWARF data truncated"},
      {"data4 cut short", 0x06, {1, 2}, "DWARF data truncated"},
  };
  ElfFile elf;
  DwarfReader reader(elf);
  DwarfUnit unit;
  unit.version = 4;
  unit.addressSize = 8;
  for (const Case& c : cases) {
    // No spare byte is added here, unlike in EveryFormDecodes, so the view ends exactly where a
    // value is cut short.
    DwarfCursor cursor(ByteView{c.bytes.data(), c.bytes.size()}, true);
    try {
      reader.readAttribute(cursor, c.form, unit, 0, 0);
      ADD_FAILURE() << c.what;
    } catch (const ParseError& error) {
      EXPECT_STREQ(error.what(), c.message) << c.what;
    }
  }
}
