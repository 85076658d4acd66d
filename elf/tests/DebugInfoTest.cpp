// Units, DIEs, variables and types from DWARF written by hand for each case.

#include "elf/DebugInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "elf/DwarfReader.h"
#include "elf/ScalarVariable.h"
#include "elf/tests/DwarfUnits.h"

using namespace q7;
using namespace q7::elf;
using namespace q7::elf::test;

namespace {

// Wraps hand-written sections in an ELF image named t.elf and runs the real reader over it, which
// is why the messages expected from readError start with "t.elf: ". A failure to parse the ELF
// comes back through the same Result as a DWARF failure, so a test sees either one as an error.
// Sections other than the two main ones go in more.
Result<DebugInfo> read(const std::vector<std::uint8_t>& info, const std::vector<std::uint8_t>& abbrev = standardAbbreviations(),
                       bool le = true, std::vector<SectionSpec> more = {}) {
  auto elf = parseElf(dwarfElf(info, abbrev, le, std::move(more)), "t.elf");
  if (!elf) return elf.error();
  return readDwarf(elf.value());
}

// Gives an empty string when the read succeeds, so comparing the result with an expected message
// also fails the test when malformed input is accepted.
std::string readError(const std::vector<std::uint8_t>& info, const std::vector<std::uint8_t>& abbrev = standardAbbreviations()) {
  auto result = read(info, abbrev);
  return result ? "" : result.error().message;
}

// The pointer leads into info.variables, so it holds only as long as info lives and its list is
// unchanged. Null means no variable has that name, which for a static of a function includes the
// function's prefix, as in f::local.
const GlobalVariable* variable(const DebugInfo& info, const std::string& name) {
  for (const GlobalVariable& v : info.variables)
    if (v.name == name) return &v;
  return nullptr;
}

// Tests unpack this with a structured binding as [leaves, warnings], which goes by position:
// swapping the fields would swap the names at those places.
struct FlattenedLeaves {
  std::vector<ScalarVariable> leaves;
  std::vector<std::string> warnings;
};

// The scalar leaves of the first variable, and what flattening warned of.
FlattenedLeaves flattenFirst(const DebugInfo& info) {
  FlattenedLeaves out;
  // at(0) throws when the read found no variable, so such a test fails there instead of reading
  // past an empty vector.
  out.leaves = flattenVariables(info, info.variables.at(0), 65536, &out.warnings);
  return out;
}

// One unit with the types and variables most tests look at.
std::vector<std::uint8_t> typesUnit(bool le) {
  // DIEs are written in order: die() starts one and gives its offset from the start of the unit,
  // header included, and the values that follow go straight into the body. They must come in the
  // order and width the abbreviation lists, since nothing marks them in the data. Later DIEs use
  // the returned offsets as type references.
  UnitWriter u(4, le);
  Bytes& b = u.body;
  u.compileUnit("types.c");
  const std::uint32_t intType = u.baseType("int", 4, 5);
  const std::uint32_t uintType = u.baseType("unsigned int", 4, 7);
  const std::uint32_t s = u.structure("s", 8);
  u.member("a", intType, 0);
  u.die(kBitMember);
  // The bit offset 45 counts from the start of the structure: 45 = 32 + 13 puts the field 13 bits
  // into the second 4-byte unit.
  b.str("bits").u32(uintType).u8(3).u8(13 + 32);
  u.die(kOldBitMember);
  // The older description: member at byte 0, unit of 4 bytes, 3 bits wide, 16 bits below the top
  // of the unit. The shift from the least significant bit is 32 - 16 - 3 = 13, whatever the byte
  // order.
  b.str("old").u32(uintType).u8(0).u8(4).u8(3).u8(16);
  u.end();
  // Upper bounds are the last valid index, so 1 and 2 stand for the dimensions 2 and 3.
  const std::uint32_t matrix = u.die(kArray);
  b.u32(intType);
  u.die(kUpper);
  b.u8(1);
  u.die(kUpper);
  b.u8(2);
  u.end();
  const std::uint32_t counted = u.die(kArray);
  b.u32(intType);
  u.die(kCount);
  b.u32(10);
  u.end();
  // A subrange with neither a count nor an upper bound, as for int x[]; it has to come out as
  // dimension 0 and not as an error.
  const std::uint32_t open = u.die(kArray);
  b.u32(intType);
  u.die(kNoBounds);
  u.end();
  const std::uint32_t myT = u.die(kTypedef);
  b.str("my_t").u32(intType);
  const std::uint32_t pointer = u.die(kPointer);
  b.u32(s);

  u.variable("vs", s, 0x1000);
  u.variable("vm", matrix, 0x2000);
  u.die(kStaticVar);
  b.str("vc").u32(counted);
  u.location(0x3000);
  u.variable("vopen", open, 0x4000);
  u.variable("vt", myT, 0x5000);
  u.die(kVar);
  b.str("alias").u32(pointer); // same address as vt: dropped, its type still entered
  u.location(0x5000);
  // A declaration has no location of its own, so it must not show up among the variables.
  u.die(kDeclaration);
  b.str("declared").u32(intType);
  u.die(kVar);
  b.str("tls").u32(intType);
  // The block is 10 bytes long: one opcode, an 8-byte operand and the second opcode. That last
  // opcode makes 0x10 an offset into thread-local storage, so taking it for a plain address would
  // invent a variable at 0x10.
  b.uleb(10).u8(0x03).u64(0x10).u8(0xE0); // DW_OP_addr, then DW_OP_GNU_push_tls_address
  u.die(kSubprogram);
  b.str("f");
  u.die(kStaticVar);
  b.str("local").u32(intType);
  u.location(0x6000);
  // This end closes the children of f, the next one those of the compile unit. With one of them
  // missing, what follows would be nested a level too deep.
  u.end();
  u.end();
  return u.bytes();
}

} // namespace

// The same DIEs are written and read in both byte orders. Just the bit-field given by its offset
// from the start of the structure gives different numbers, as that offset is counted from the
// other end of the unit on a big-endian target.
TEST(DebugInfo, VariablesAndTheirTypesInBothByteOrders) {
  for (bool le : {true, false}) {
    SCOPED_TRACE(le ? "little-endian" : "big-endian");
    auto result = read(typesUnit(le), standardAbbreviations(), le);
    ASSERT_TRUE(result) << result.error().message;
    const DebugInfo& info = result.value();
    std::vector<std::string> names;
    // The names are compared as a whole list in DIE order, so the check also covers what has to be
    // absent: alias, declared and tls.
    for (const GlobalVariable& v : info.variables) names.push_back(v.name);
    // A static of a function is named after it.
    EXPECT_EQ(names, (std::vector<std::string>{"vs", "vm", "vc", "vopen", "vt", "f::local"}));
    EXPECT_EQ(variable(info, "f::local")->address, 0x6000u);
    EXPECT_EQ(info.addressSize, 8u);

    const GlobalVariable& vs = *variable(info, "vs");
    EXPECT_EQ(vs.address, 0x1000u);
    EXPECT_TRUE(vs.external);
    EXPECT_EQ(vs.unitName, "types.c");
    EXPECT_FALSE(variable(info, "vc")->external);
    // A variable's type is a signed index into info.types, where -1 means no type was found; the
    // cast is valid because vs has one.
    const TypeInfo& s = info.types[static_cast<std::size_t>(vs.type)];
    EXPECT_EQ(typeName(info, vs.type), "struct s");
    ASSERT_EQ(s.members.size(), 3u);
    // A bit size of 0 marks an ordinary member.
    EXPECT_EQ(s.members[0].bitSize, 0);
    // 3 bits at bit 13 of the second 4-byte unit; the old form counts from
    // the most significant bit.
    EXPECT_EQ(s.members[1].offset, 4u);
    // Little-endian counts from the least significant bit, which gives 45 - 32 = 13. Big-endian
    // counts from the most significant one, so the shift is 32 - 13 - 3 = 16.
    EXPECT_EQ(s.members[1].bitShift, le ? 13 : 16);
    EXPECT_EQ(s.members[2].offset, 0u);
    EXPECT_EQ(s.members[2].bitShift, 13);

    const TypeInfo& matrix = info.types[static_cast<std::size_t>(variable(info, "vm")->type)];
    EXPECT_EQ(matrix.dimensions, (std::vector<std::uint64_t>{2, 3}));
    // 2 * 3 elements of 4 bytes. The array's DIE states no size, so it is worked out from the
    // dimensions and the element type.
    EXPECT_EQ(matrix.byteSize, 24u);
    EXPECT_EQ(typeName(info, variable(info, "vm")->type), "int[2][3]");
    EXPECT_EQ(info.types[static_cast<std::size_t>(variable(info, "vc")->type)].dimensions, std::vector<std::uint64_t>{10});
    // The open array keeps its one dimension, with 0 for the unknown length.
    EXPECT_EQ(info.types[static_cast<std::size_t>(variable(info, "vopen")->type)].dimensions, std::vector<std::uint64_t>{0});
    EXPECT_EQ(typeName(info, variable(info, "vt")->type), "my_t");
    EXPECT_EQ(info.typedefChain(variable(info, "vt")->type), std::vector<std::string>{"my_t"});

    // The dropped alias still entered its pointer type.
    bool pointerSeen = false;
    for (const TypeInfo& t : info.types) {
      if (t.kind != TypeKind::pointer) continue;
      pointerSeen = true;
      EXPECT_EQ(t.byteSize, 8u);
      // A pointer keeps its size but no link to what it points to, although its DIE refers to
      // struct s.
      EXPECT_EQ(t.refType, -1);
    }
    EXPECT_TRUE(pointerSeen);

    // The warnings pointer may be null when the caller does not want them.
    const std::vector<ScalarVariable> leaves = flattenVariables(info, vs, 65536, nullptr);
    ASSERT_EQ(leaves.size(), 3u);
    EXPECT_EQ(leaves[1].name, "vs.bits");
    EXPECT_EQ(leaves[1].address, 0x1004u);
    // Three bits set, moved up by the shift found above: 7 << 13 is 0xE000 and 7 << 16 is 0x70000.
    EXPECT_EQ(leaves[1].bitMask, le ? 0xE000u : 0x70000u);
    EXPECT_EQ(leaves[2].bitMask, 0xE000u);
  }
}

namespace {

// One bit-field in a structure of its own, with the leaf expected from it. The field is described
// in one of two ways, chosen by dataBitOffset, and both have to lead to the same kind of leaf.
struct BitFieldCase {
  const char* what;
  bool le;
  std::uint8_t typeSize;
  std::uint8_t bits;
  int dataBitOffset; // -1: described by data_member_location and bit_offset instead
  std::uint8_t memberLocation;
  // Signed, because a packed field can run past the top of its type's unit: 30 bits from bit 4 of
  // a 4-byte unit give 32 - 4 - 30 = -2.
  std::int64_t bitOffset;
  std::uint64_t offset; // of the leaf, from its variable
  std::uint64_t size;
  // Applies to the value loaded from size bytes at offset in the target's byte order, so the same
  // field has another mask on a big-endian target.
  std::uint64_t mask;
  // Large enough by default that the end of the structure does not limit the unit; the cases about
  // that limit set 4.
  std::uint64_t structSize = 16;
};

} // namespace

// A bit-field is read through the unit of its type's size where that unit
// holds all of it inside its structure; otherwise (a packed field that
// straddles that unit, or whose unit reaches past the structure) through the
// smallest unit of 1, 2, 4 or 8 bytes inside the structure that holds it,
// from the byte of its first bit or as near before it as the end allows.
TEST(DebugInfo, BitFieldsAreReadThroughAUnitThatHoldsThem) {
  // Packed b:30 covers bits 4 to 33, five bytes, so it needs an 8-byte unit: shift 4 on
  // little-endian, 64 - 4 - 30 = 30 on big-endian. spare:9 covers bits 23 to 31, which two bytes
  // at offset 2 hold with shift 23 - 16 = 7. f:16 covers bits 12 to 27 and needs three bytes from
  // byte 1; a 4-byte unit there would end at byte 5 of 4, so it moves back to byte 0 with shift
  // 12.
  const std::vector<BitFieldCase> cases = {
      {"within its unit", true, 4, 3, 13, 0, 0, 0, 4, 0xE000},
      {"within its unit, big-endian", false, 4, 3, 13, 0, 0, 0, 4, 0x70000},
      {"packed uint32_t b:30 at bit 4", true, 4, 30, 4, 0, 0, 0, 8, 0x3FFFFFFF0},
      {"the same, bit_offset form", true, 4, 30, -1, 0, -2, 0, 8, 0x3FFFFFFF0},
      {"the same on PowerPC 32", false, 4, 30, 4, 0, 0, 0, 8, 0xFFFFFFFC0000000},
      {"the same on PowerPC 32, bit_offset form", false, 4, 30, -1, 0, 4, 0, 8, 0xFFFFFFFC0000000},
      {"packed uint16_t bf:10 in bytes 13 and 14", true, 2, 10, 104, 0, 0, 13, 2, 0x3FF},
      {"-m32 uint64_t e:40 at bit 32", true, 8, 40, 32, 0, 0, 4, 8, 0xFFFFFFFFFF},
      {"the same, bit_offset form from byte 1", true, 8, 40, -1, 1, 0, 4, 8, 0xFFFFFFFFFF},
      {"packed 4 bytes of uint64_t: mode:3 at bit 0", true, 8, 3, 0, 0, 0, 0, 1, 0x7, 4},
      {"level:20 at bit 3", true, 8, 20, 3, 0, 0, 0, 4, 0x7FFFF8, 4},
      {"spare:9 at bit 23", true, 8, 9, 23, 0, 0, 2, 2, 0xFF80, 4},
      {"level:20 at bit 3, big-endian", false, 8, 20, 3, 0, 0, 0, 4, 0x1FFFFE00, 4},
      {"spare:9 at bit 23, big-endian", false, 8, 9, 23, 0, 0, 2, 2, 0x1FF, 4},
      {"spare:9 at bit 23, bit_offset form", true, 8, 9, -1, 0, 32, 2, 2, 0xFF80, 4},
      {"uint64_t f:16 at bit 12 of 4 bytes: back from the end", true, 8, 16, 12, 0, 0, 0, 4, 0xFFFF000, 4},
  };
  for (const BitFieldCase& c : cases) {
    SCOPED_TRACE(c.what);
    UnitWriter u(4, c.le);
    Bytes& b = u.body;
    u.compileUnit("bits.c");
    const std::uint32_t type = u.baseType("uint", c.typeSize, 7);
    const std::uint32_t s = u.structure("p", c.structSize);
    // Zero is a valid bit offset, so -1 is what selects the older form.
    if (c.dataBitOffset >= 0) {
      u.die(kBitMember);
      b.str("f").u32(type).u8(c.bits).u8(static_cast<std::uint64_t>(c.dataBitOffset));
    } else {
      u.die(kSignedBitMember);
      // For this form the bit position is location * 8 + unit bits - bit_offset - bits. e:40 from
      // byte 1 gives 8 + 64 - 0 - 40 = 32, the same field as in the case before it.
      b.str("f").u32(type).u8(c.memberLocation).u8(c.typeSize).u8(c.bits).sleb(c.bitOffset);
    }
    u.end();
    u.variable("v", s, 0x1000);
    u.end();
    auto result = read(u.bytes(), standardAbbreviations(), c.le);
    ASSERT_TRUE(result) << result.error().message;
    const auto [leaves, warnings] = flattenFirst(result.value());
    ASSERT_EQ(leaves.size(), 1u);
    EXPECT_EQ(leaves[0].address - 0x1000, c.offset);
    EXPECT_EQ(leaves[0].size, c.size);
    EXPECT_EQ(leaves[0].bitMask, c.mask);
    // A field moved to another unit is still read in full, so nothing is reported.
    EXPECT_TRUE(warnings.empty());
  }

  // 62 bits from bit 4 need 9 bytes: left out, and said so.
  UnitWriter u(5);
  Bytes& b = u.body;
  u.compileUnit("huge.c");
  const std::uint32_t type = u.baseType("uint64_t", 8, 7);
  // Nine bytes do hold the field; it is the largest unit of 8 bytes that does not. The field
  // covers bits 4 to 65.
  const std::uint32_t s = u.structure("huge", 9);
  u.die(kBitMember);
  b.str("a").u32(type).u8(4).u8(0);
  u.die(kBitMember);
  b.str("b").u32(type).u8(62).u8(4);
  u.end();
  u.variable("g_huge", s, 0x2000);
  u.end();
  auto result = read(u.bytes());
  ASSERT_TRUE(result) << result.error().message;
  const auto [leaves, warnings] = flattenFirst(result.value());
  // Leaving out one member does not drop its neighbours: a is still a leaf.
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(leaves[0].name, "g_huge.a");
  EXPECT_EQ(warnings, std::vector<std::string>{"g_huge.b: bit-field of 62 bits left out: no unit of 1, 2, 4 or 8 bytes inside its structure holds all of it"});
}

TEST(DebugInfo, MembersOfAVirtualBaseAreLeftOutWithAWarning) {
  UnitWriter u(4);
  Bytes& b = u.body;
  u.compileUnit("vb.cpp");
  const std::uint32_t intType = u.baseType("int", 4, 5);
  const std::uint32_t base = u.structure("Base", 8);
  u.member("b1", intType, 0);
  u.end();
  const std::uint32_t derived = u.structure("VB", 24);
  // The base's place is an expression of six bytes instead of a constant. It loads the vtable
  // pointer from the object, reads the value stored 24 bytes before the address it holds, and adds
  // that to the object's address, so it cannot be worked out from the file alone.
  u.die(kVirtualBase);
  // DW_OP_dup, DW_OP_deref, DW_OP_lit24, DW_OP_minus, DW_OP_deref, DW_OP_plus: through the vtable.
  b.u32(base).uleb(6).u8(0x12).u8(0x06).u8(0x48).u8(0x1C).u8(0x06).u8(0x22).u8(1);
  u.member("own", intType, 8);
  u.end();
  u.variable("vbobj", derived, 0x3000);
  u.end();
  auto result = read(u.bytes());
  ASSERT_TRUE(result) << result.error().message;
  const auto [leaves, warnings] = flattenFirst(result.value());
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(leaves[0].name, "vbobj.own");
  // The member's constant offset 8 on top of the variable's 0x3000; the virtual base beside it
  // does not disturb the derived structure's own members.
  EXPECT_EQ(leaves[0].address, 0x3008u);
  EXPECT_EQ(warnings, std::vector<std::string>{"vbobj: the members of its virtual base struct Base are left out: their "
                                               "place in the object is known only at run time"});
}

TEST(DebugInfo, UnitHeaderForms) {
  // 64-bit DWARF: length escape, 8-byte abbreviation offset and strp.
  {
    UnitWriter u(4, true, true);
    u.compileUnit("u64.c");
    const std::uint32_t intType = u.baseType("int", 4, 5);
    u.variable("x", intType, 0x10);
    u.end();
    auto result = read(u.bytes());
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_EQ(result.value().variables.size(), 1u);
    EXPECT_EQ(result.value().variables[0].unitName, "u64.c");
  }
  // A type unit of version 5 and a unit of version 6 read like compile units.
  for (auto [version, unitType] : {std::pair{5, 2}, std::pair{6, 1}}) {
    UnitWriter u(version, true, false, 4, static_cast<std::uint8_t>(unitType));
    u.compileUnit("v.c");
    const std::uint32_t intType = u.baseType("int", 4, 5);
    u.variable("y", intType, 0x20);
    u.end();
    auto result = read(u.bytes());
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_EQ(result.value().variables.size(), 1u) << version;
    EXPECT_EQ(result.value().variables[0].address, 0x20u);
    // The ELF is built the same way as for the units with 8-byte addresses, so the 4 can only come
    // from the unit header.
    EXPECT_EQ(result.value().addressSize, 4u);
  }
}

// Each error names the place of the unit or DIE it concerns in its section.
TEST(DebugInfo, MalformedUnitsFail) {
  UnitWriter v1(1);
  v1.compileUnit("x");
  EXPECT_EQ(readError(v1.bytes()), "t.elf: DWARF: unsupported DWARF version 1 at .debug_info offset 0x0");

  UnitWriter unknown(4);
  unknown.die(99);
  // 0xb is the first byte after the version 4 header: 4 bytes of length, 2 of version, 4 of
  // abbreviation offset and 1 of address size.
  EXPECT_EQ(readError(unknown.bytes()), "t.elf: DWARF: unknown DWARF abbreviation code at .debug_info offset 0xb");

  std::vector<std::uint8_t> outside = UnitWriter(4).bytes();
  // Overwrites the low byte of the length field, so that the unit claims 64 bytes after it while
  // the section ends with the 11-byte header.
  outside[0] = 0x40;
  EXPECT_EQ(readError(outside), "t.elf: DWARF: DWARF unit outside .debug_info at .debug_info offset 0x0");

  // Three bytes are fewer than the length field itself takes.
  std::vector<std::uint8_t> cut = {0x10, 0, 0};
  EXPECT_EQ(readError(cut), "t.elf: DWARF: DWARF data truncated at .debug_info offset 0x0");

  // A DIE of the second unit whose form is cut off by the unit's end: the
  // DIE's own offset, past the whole first unit and the second's header.
  UnitWriter whole(4);
  whole.compileUnit("a.c");
  whole.end();
  UnitWriter broken(4);
  broken.compileUnit("b.c");
  const std::uint32_t die = broken.die(kBase);
  // The abbreviation also expects the values after the name, but the unit ends here. Its length
  // field covers just what was written, so the reader must stop at the unit's end.
  broken.body.str("int");
  std::vector<std::uint8_t> both = whole.bytes();
  const std::vector<std::uint8_t> second = broken.bytes();
  both.insert(both.end(), second.begin(), second.end());
  char place[64];
  // die counts from the start of the second unit, so adding the size of the first gives the place
  // in the section.
  std::snprintf(place, sizeof place, " at .debug_info offset 0x%zx", whole.bytes().size() + die);
  EXPECT_EQ(readError(both), std::string("t.elf: DWARF: DWARF data truncated") + place);

  // 300 typedefs, each of the one before.
  UnitWriter deep(4);
  deep.compileUnit("deep.c");
  std::uint32_t previous = deep.baseType("int", 4, 5);
  std::vector<std::uint64_t> typedefs;
  // Each typedef refers to the one written before it, so resolving the last one has to go down
  // through the whole chain.
  for (int i = 0; i < 300; ++i) {
    const std::uint32_t next = deep.die(kTypedef);
    deep.body.str("t").u32(previous);
    previous = next;
    typedefs.push_back(next);
  }
  deep.variable("z", previous, 0x30);
  const std::string tooDeep = readError(deep.bytes());
  const std::string prefix = "t.elf: DWARF: DWARF type nesting too deep at .debug_info offset 0x";
  // Has to stop the test on a mismatch: the next line cuts the prefix off and parses the rest as a
  // hexadecimal number.
  ASSERT_EQ(tooDeep.rfind(prefix, 0), 0u) << tooDeep;
  const std::uint64_t at = std::stoull(tooDeep.substr(prefix.size()), nullptr, 16);
  // The exact depth limit is left open; what counts is that the error points at a link of the
  // chain.
  EXPECT_NE(std::find(typedefs.begin(), typedefs.end(), at), typedefs.end()) << "one of the typedefs: " << tooDeep;
}

TEST(DebugInfo, SplitDwarfNamesTheDwoFileItNeeds) {
  // DWARF 5 skeleton unit with DW_AT_dwo_name, and the GNU form of DWARF 4:
  // a compile unit with DW_AT_GNU_dwo_name.
  struct Case {
    int version;
    std::uint8_t unitType;
    std::uint64_t tag;
    std::uint64_t attribute;
  };
  // Tag 0x4A is the skeleton unit and 0x11 the compile unit; 0x76 and 0x2130 are the standard and
  // the GNU attribute that hold the file name.
  for (const Case& c : {Case{5, 4, 0x4A, 0x76}, Case{4, 1, 0x11, 0x2130}}) {
    Bytes abbrev;
    // An abbreviation is its code, the tag, a flag for children, then pairs of attribute and form
    // closed by two zeros; a single zero code ends the table. Form 0x08 is a string stored in the
    // DIE itself, which is why the name is written into the body below.
    abbrev.uleb(1).uleb(c.tag).u8(0).uleb(c.attribute).uleb(0x08).uleb(0).uleb(0);
    abbrev.uleb(0);
    UnitWriter u(c.version, true, false, 8, c.unitType);
    u.die(1);
    u.body.str("app-main.dwo");
    EXPECT_EQ(readError(u.bytes(), abbrev.data),
              "t.elf: DWARF: split DWARF in app-main.dwo is not read (the studio reads the variables and types from the ELF "
              "file alone, no .dwo or .dwp file): build without -gsplit-dwarf")
        << c.version;
  }
}

// DWARF that keeps part of its names and types in another file (a dwz
// multifile, a DWARF 5 supplementary file), which is not read: the read
// fails, naming the file and where it was looked for.
TEST(DebugInfo, ASupplementaryFileIsNamedWithWhereItWasLookedFor) {
  struct Case {
    std::uint64_t form; // of the variable's name
    SectionSpec link;
    const char* message;
  };
  Bytes altLink;
  // The path is followed by the build ID of the other file. Its first byte becomes the directory
  // and the rest the file name, so ab cd ef is looked for as .build-id/ab/cdef.debug.
  altLink.str("../.dwz/common.debug").raw({0xab, 0xcd, 0xef});
  Bytes sup;
  // Version 5, a flag of 0 for the file that refers to the other one, the path, and a checksum of
  // length 0. With no build ID, the message lists the path alone.
  sup.u16(5).u8(0).str("/opt/sup/app.sup").uleb(0);
  // Form 0x1F21 is the GNU form for a string in the other file, 0x1D the DWARF 5 one. The last
  // case uses such a form with neither linking section present, so the message has no file to
  // name.
  const Case cases[] = {
      {0x1F21, {".gnu_debugaltlink", 1, altLink.data},
       "t.elf: DWARF: part of the types and names lie in the file ../.dwz/common.debug that .gnu_debugaltlink names, "
       "which is not read (looked for at ../.dwz/common.debug and /usr/lib/debug/.build-id/ab/cdef.debug) - use the "
       "ELF as it was before dwz -m"},
      {0x1D, {".debug_sup", 1, sup.data},
       "t.elf: DWARF: part of the types and names lie in the file /opt/sup/app.sup that .debug_sup names, which is not "
       "read (looked for at /opt/sup/app.sup) - use the ELF as it was before dwz -m"},
      {0x1F21, {".comment", 1, {0}},
       "t.elf: DWARF: part of the types and names lie in a supplementary file that the ELF does not name (no "
       ".gnu_debugaltlink or .debug_sup), which is not read - use the ELF as it was before dwz -m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link.name);
    Bytes abbrev;
    abbrev.uleb(1).uleb(0x11).u8(1).uleb(0x03).uleb(0x08).uleb(0).uleb(0);
    abbrev.uleb(2).uleb(0x34).u8(0).uleb(0x03).uleb(c.form).uleb(0x02).uleb(0x18).uleb(0).uleb(0);
    abbrev.uleb(0);
    UnitWriter u(5);
    u.die(1);
    u.body.str("app.c");
    u.die(2);
    // An offset into the strings of the other file, 4 bytes wide because the unit is 32-bit DWARF.
    // Its value plays no part in the result.
    u.body.u32(0x10);
    u.location(0x1000);
    u.end();
    auto result = read(u.bytes(), abbrev.data, true, {c.link});
    ASSERT_FALSE(result);
    // Told apart from notFound, which stands for an ELF without debug information.
    EXPECT_EQ(result.error().code, ErrorCode::unsupported);
    EXPECT_EQ(result.error().message, c.message);
  }
}

TEST(DebugInfo, MissingDebugInformation) {
  for (auto elf : {buildElf(true, true, {{".text", 1, {1}}}), dwarfElf({}, standardAbbreviations()),
                   buildElf(true, true, {{".debug_info", 1, typesUnit(true)}})}) {
    auto file = parseElf(elf, "t");
    ASSERT_TRUE(file);
    auto result = readDwarf(file.value());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::notFound);
    EXPECT_EQ(result.error().message, "t: no DWARF debug information (.debug_info) - build with -g");
  }
}

TEST(DebugInfo, ObjectFilesAskToBeLinked) {
  // Both debug sections are present and well formed, so the refusal rests on the file type alone.
  auto file = parseElf(buildElf(true, true, {{".debug_info", 1, typesUnit(true)}, {".debug_abbrev", 1, standardAbbreviations()}},
                                62, kEtRel),
                       "t.o");
  ASSERT_TRUE(file);
  auto result = readDwarf(file.value());
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("link it first"), std::string::npos);
}

TEST(DebugInfo, AbbreviationTables) {
  // Code 3 defined twice: the second (a data1 byte size and an implicit
  // constant encoding) holds.
  Bytes abbrev;
  abbrev.uleb(1).uleb(0x11).u8(1).uleb(0x03).uleb(0x08).uleb(0).uleb(0);
  abbrev.uleb(3).uleb(0x24).u8(0).uleb(0x03).uleb(0x08).uleb(0).uleb(0);
  // Form 0x21 keeps its value, 7, in the table and not in the DIE, so the DIE below has just a
  // name and one size byte. Were the first definition to hold, that size byte would be taken for
  // the code of the next DIE.
  abbrev.uleb(3).uleb(0x24).u8(0).uleb(0x03).uleb(0x08).uleb(0x0B).uleb(0x0B).uleb(0x3E).uleb(0x21).sleb(7).uleb(0).uleb(0);
  abbrev.uleb(2).uleb(0x34).u8(0).uleb(0x03).uleb(0x08).uleb(0x49).uleb(0x13).uleb(0x02).uleb(0x18).uleb(0).uleb(0);
  // A code far above the table's size still works.
  abbrev.uleb(100000).uleb(0x34).u8(0).uleb(0x03).uleb(0x08).uleb(0x49).uleb(0x13).uleb(0x02).uleb(0x18).uleb(0).uleb(0);
  abbrev.uleb(0);
  UnitWriter u(5);
  u.compileUnit("a.c");
  const std::uint32_t base = u.die(3);
  u.body.str("uchar").u8(1);
  u.die(2);
  u.body.str("c").u32(base);
  u.location(0x40);
  u.body.uleb(100000).str("d").u32(base);
  u.location(0x41);
  u.end();
  u.body.u8(0); // a null entry at the top level is ignored
  auto result = read(u.bytes(), abbrev.data);
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_EQ(result.value().variables.size(), 2u);
  const TypeInfo& type = result.value().types[static_cast<std::size_t>(result.value().variables[0].type)];
  EXPECT_EQ(type.byteSize, 1u);
  // Comes from the abbreviation table, as no encoding was written into the DIE.
  EXPECT_EQ(type.encoding, 7);
}

TEST(DebugInfo, EveryAbbreviationCodeIsFoundWhateverItsOrder) {
  // Code 1000 comes first, far above the number of entries read so far;
  // then 1 to 469 and 1001, which is near enough to the count for the dense
  // table to reach past 1000.
  Bytes abbrev;
  abbrev.uleb(1000).uleb(0x11).u8(1).uleb(0x03).uleb(0x08).uleb(0).uleb(0);
  for (int code = 1; code <= 469; ++code)
    abbrev.uleb(static_cast<std::uint64_t>(code)).uleb(0x24).u8(0).uleb(0x03).uleb(0x08).uleb(0x0B).uleb(0x0B).uleb(0).uleb(0);
  abbrev.uleb(1001).uleb(0x34).u8(0).uleb(0x03).uleb(0x08).uleb(0x49).uleb(0x13).uleb(0x02).uleb(0x18).uleb(0).uleb(0);
  abbrev.uleb(0);
  UnitWriter u(4);
  u.body.uleb(1000).str("codes.c");
  // Taken before the code is written, so that it is the offset of the DIE itself, which the
  // variable's type reference needs.
  const std::uint32_t base = u.offset();
  u.body.uleb(469).str("int").u8(4);
  u.body.uleb(1001).str("v").u32(base);
  u.location(0x50);
  u.end();
  auto result = read(u.bytes(), abbrev.data);
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_EQ(result.value().variables.size(), 1u);
  // The unit's name depends on code 1000, the entry read first; it must still be found once the
  // dense table covers its number.
  EXPECT_EQ(result.value().variables[0].unitName, "codes.c");
  EXPECT_EQ(typeName(result.value(), result.value().variables[0].type), "int");
}

TEST(DebugInfo, StringAndAddressIndexes) {
  // .debug_str_offsets: a version 5 contribution header (8 bytes), then
  // entries; .debug_addr: header, then 8-byte addresses.
  Bytes str;
  // The empty string takes byte 0, so "cu.c" starts at 1 and "idx_var" at 1 + 5 = 6.
  str.str("").str("cu.c").str("idx_var");
  Bytes offsets;
  offsets.u32(0).u32(0);      // header
  offsets.u32(1).u32(6);      // index 0: "cu.c", index 1: "idx_var"
  Bytes addr;
  addr.u64(0).u64(0x100).u64(0x200).u64(0xABC);
  // With 0 the unit has no address base attribute, and the reader has to start behind the 8-byte
  // header by itself; with 8 the attribute states the same place.
  for (std::uint64_t addrBase : {0u, 8u}) {
    Bytes abbrev;
    abbrev.uleb(1).uleb(0x11).u8(1).uleb(0x03).uleb(0x25);
    if (addrBase) abbrev.uleb(0x73).uleb(0x17);
    abbrev.uleb(0).uleb(0);
    abbrev.uleb(2).uleb(0x24).u8(0).uleb(0x03).uleb(0x08).uleb(0x0B).uleb(0x0B).uleb(0).uleb(0);
    abbrev.uleb(3).uleb(0x34).u8(0).uleb(0x03).uleb(0x25).uleb(0x49).uleb(0x13).uleb(0x02).uleb(0x18).uleb(0).uleb(0);
    abbrev.uleb(0);
    UnitWriter u(5);
    u.die(1);
    u.body.u8(0);
    if (addrBase) u.body.u32(addrBase);
    const std::uint32_t base = u.die(2);
    u.body.str("int").u8(4);
    u.die(3);
    // Name index 1, the type, then a location block of 2 bytes: the opcode and address index 2,
    // found at 8 + 2 * 8 = 24.
    u.body.u8(1).u32(base).uleb(2).u8(0xA1).uleb(2); // DW_OP_addrx 2
    u.end();
    auto result = read(u.bytes(), abbrev.data, true,
                       {{".debug_str", 1, str.data}, {".debug_str_offsets", 1, offsets.data}, {".debug_addr", 1, addr.data}});
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_EQ(result.value().variables.size(), 1u);
    EXPECT_EQ(result.value().variables[0].name, "idx_var");
    EXPECT_EQ(result.value().variables[0].unitName, "cu.c");
    EXPECT_EQ(result.value().variables[0].address, 0xABCu) << "offset 24 of .debug_addr";
  }
  // Version 4 with the GNU index form: no header, index × 4.
  {
    Bytes abbrev;
    abbrev.uleb(1).uleb(0x11).u8(1).uleb(0x03).uleb(0x1F02).uleb(0).uleb(0);
    abbrev.uleb(0);
    UnitWriter u(4);
    u.die(1);
    // Index 3 is read at 3 * 4 = 12, which holds 6, the offset of "idx_var". Skipping a header of
    // 8 bytes as in version 5 would look at 20, past the 16 bytes of the table.
    u.body.uleb(3);
    u.end();
    Bytes v4offsets;
    v4offsets.u32(0).u32(0).u32(0).u32(6);
    auto elf = parseElf(dwarfElf(u.bytes(), abbrev.data, true, {{".debug_str", 1, str.data}, {".debug_str_offsets", 1, v4offsets.data}}), "t");
    ASSERT_TRUE(elf);
    // The unit has no variables whose unitName could be checked, so the test looks at the reader's
    // own units, which readUnits fills.
    DwarfReader reader(elf.value());
    reader.readUnits();
    EXPECT_EQ(reader.units[0].name, "idx_var");
  }
}

TEST(DebugInfo, DefinitionsTakeNameTypeAndLinkageFromTheirDeclaration) {
  UnitWriter u(4);
  Bytes& b = u.body;
  u.compileUnit("c.cpp");
  const std::uint32_t intType = u.baseType("int", 4, 5);
  u.structure("C", 1);
  const std::uint32_t declaration = u.die(kDeclaration);
  b.str("member").u32(intType);
  u.end();
  // Stands outside the structure and writes just a reference and an address. The class prefix in
  // C::member therefore has to come from where the declaration sits, not from where the definition
  // does.
  u.die(kDefinition);
  b.u32(declaration);
  u.location(0x70);
  u.end();
  auto result = read(u.bytes());
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_EQ(result.value().variables.size(), 1u);
  const GlobalVariable& v = result.value().variables[0];
  EXPECT_EQ(v.name, "C::member");
  EXPECT_EQ(v.shortName, "member");
  EXPECT_EQ(typeName(result.value(), v.type), "int");
  EXPECT_TRUE(v.external);
}

TEST(DebugInfo, TypeUnitsResolveBySignature) {
  // A version 5 type unit holding struct t, and a compile unit whose
  // variables name it by signature; one signature is missing.
  UnitWriter tu(5, true, false, 8, 2);
  tu.signature = 0x1122334455667788ull;
  tu.compileUnit("tu");
  const std::uint32_t intType = tu.baseType("int", 4, 5);
  // The type unit's header has to say which DIE the signature stands for, so the offset is set
  // once the structure exists and before bytes() writes the unit out.
  tu.typeOffset = tu.structure("t", 4);
  tu.member("m", intType, 0);
  tu.end();
  tu.end();
  UnitWriter cu(5);
  cu.compileUnit("cu.c");
  cu.die(kSigVar);
  cu.body.str("typed").u64(0x1122334455667788ull);
  cu.location(0x80);
  cu.die(kSigVar);
  cu.body.str("lost").u64(0x99);
  cu.location(0x90);
  cu.end();
  std::vector<std::uint8_t> info = tu.bytes();
  const std::vector<std::uint8_t> second = cu.bytes();
  info.insert(info.end(), second.begin(), second.end());
  auto result = read(info);
  ASSERT_TRUE(result) << result.error().message;
  const DebugInfo& debug = result.value();
  ASSERT_EQ(debug.variables.size(), 2u);
  EXPECT_EQ(typeName(debug, debug.variables[0].type), "struct t");
  // A signature that no unit defines costs the variable its type, not its place in the list, and
  // the read as a whole still succeeds.
  EXPECT_EQ(debug.variables[1].type, -1);
  ASSERT_EQ(debug.warnings.size(), 1u);
  EXPECT_NE(debug.warnings[0].find("lost"), std::string::npos);
  // The variable whose signature was found must not be mentioned in the one warning.
  EXPECT_EQ(debug.warnings[0].find("typed"), std::string::npos);
}
