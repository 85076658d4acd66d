// The order of names, and the table of leaves the document loads: the same
// as flattening each global and sorting all leaves by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "elf/DwarfReader.h"
#include "elf/ScalarVariable.h"
#include "elf/tests/DwarfUnits.h"
#include "studio/ElfLeafTable.h"
#include "studio/StudioDocument.h"

namespace q7::studio::test {
namespace {

using namespace q7::elf::test;

// compareNames as it reads: byte by byte, a number in brackets as a number
// (leading zeros aside), and names equal so far by their bytes.
int plainCompare(std::string_view a, std::string_view b) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto number = [](std::string_view digits) {
    return digits.substr(std::min(digits.find_first_not_of('0'), digits.size() - 1));
  };
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (i > 0 && j > 0 && a[i - 1] == '[' && b[j - 1] == '[' && digit(a[i]) && digit(b[j])) {
      std::size_t endA = i;
      std::size_t endB = j;
      while (endA < a.size() && digit(a[endA])) ++endA;
      while (endB < b.size() && digit(b[endB])) ++endB;
      const std::string_view x = number(a.substr(i, endA - i));
      const std::string_view y = number(b.substr(j, endB - j));
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (x != y) return x < y ? -1 : 1;
      i = endA;
      j = endB;
    } else if (a[i] != b[j]) {
      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
    } else {
      ++i;
      ++j;
    }
  }
  if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
  return a == b ? 0 : a < b ? -1 : 1;
}

TEST(NameOrder, NumbersInBracketsCountAsNumbers) {
  // Each name before the next.
  const std::vector<std::string> ordered = {
      "a",         "a.b",       "a.b[2]",     "a.b[10]",    "a.b[10].c",  "a.b[10][3]", "a.c",   "a1",
      "a10",       "a2",        "a[01]",      "a[1]",       "a[1].x",     "a[02]",      "a[2]",  "a[9]",
      "a[10]",     "a[99]",     "a[100]",     "a[100][2]",  "a[100][10]", "a_b",        "ab",    "b[0][0]",
      "b[0][1]",   "b[0][10]",  "b[1][0]",    "b[10][0]",   "g1.z",       "g10.a",      "g1[0]", "g1[9].a",
      "g1[10]",    "g1_",       "m[12345678901234567890]",  "m[123456789012345678901]", "m[x]",
  };
  for (std::size_t i = 0; i < ordered.size(); ++i)
    for (std::size_t j = 0; j < ordered.size(); ++j)
      EXPECT_EQ(compareNames(ordered[i], ordered[j]), i < j ? -1 : i > j ? 1 : 0) << ordered[i] << " " << ordered[j];

  // Names of brackets, digits and a few more bytes, where the shortcuts of
  // compareNames meet every case they skip.
  std::mt19937 random(57);
  const std::string bytes = "[]0012a.";
  const auto name = [&](std::string start) {
    for (std::size_t n = random() % 9; n > 0; --n) start += bytes[random() % bytes.size()];
    return start;
  };
  for (int k = 0; k < 200000; ++k) {
    const std::string a = name("");
    const std::string b = name(a.substr(0, random() % (a.size() + 1)));
    ASSERT_EQ(compareNames(a, b), plainCompare(a, b)) << a << " " << b;
  }
}

struct Leaf {
  std::string name;
  std::uint64_t address;
  std::int32_t type;
  std::uint64_t size;
  std::uint64_t bitMask;
  bool isBitField;
  std::vector<std::string> typedefs;
  bool operator==(const Leaf&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Leaf& leaf) {
  return out << leaf.name << " at " << leaf.address << " type " << leaf.type << " mask " << leaf.bitMask;
}

// Each global flattened, the leaves of all of them sorted by name, leaves of
// one name in the order of the debug information.
std::vector<Leaf> flattenedAndSorted(const elf::DebugInfo& info, std::uint64_t maxElements,
                                     std::vector<std::string>& warnings) {
  std::vector<Leaf> leaves;
  for (const elf::GlobalVariable& global : info.variables)
    for (const elf::ScalarVariable& s : elf::flattenVariables(info, global, maxElements, &warnings))
      leaves.push_back({s.name, s.address, s.type, s.size, s.bitMask, s.isBitField, s.typedefs});
  std::stable_sort(leaves.begin(), leaves.end(), [](const Leaf& a, const Leaf& b) { return nameLess(a.name, b.name); });
  return leaves;
}

void expectTableOfFlattenedLeaves(const elf::DebugInfo& info, std::uint64_t maxElements) {
  std::vector<std::string> expectedWarnings;
  const std::vector<Leaf> expected = flattenedAndSorted(info, maxElements, expectedWarnings);
  VariableTexts texts;
  std::vector<std::string> warnings;
  const LargeTable<ElfVariable> table = elfLeafTable(info, maxElements, texts, warnings);
  std::vector<Leaf> leaves;
  for (const ElfVariable& v : table) {
    leaves.push_back({std::string(v.name), v.address, v.typeIndex(), v.size(), v.bitMask(), v.isBitField(), v.typedefs()});
    const elf::TypeInfo* type = v.typeIndex() >= 0 ? &info.types.at(static_cast<std::size_t>(v.typeIndex())) : nullptr;
    EXPECT_EQ(v.typeText(), v.typedefs().empty() ? elf::typeName(info, v.typeIndex()) : v.typedefs().front()) << v.name;
    EXPECT_EQ(v.a2lType(), type ? elf2a2l::a2lDataTypeOf(*type, v.size()) : nullptr) << v.name;
  }
  EXPECT_EQ(leaves, expected);
  EXPECT_EQ(warnings, expectedWarnings);
}

// Globals of the same and of different types, with names whose leaves
// interleave unless the globals come in the order of their leaves ("g1" an
// array, "g10" a structure).
std::vector<std::uint8_t> globalsUnit(bool withDottedName) {
  UnitWriter u(4);
  Bytes& b = u.body;
  u.compileUnit("leaves.c");
  const std::uint32_t intType = u.baseType("int", 4, 5);
  const std::uint32_t uintType = u.baseType("unsigned int", 4, 7);
  const std::uint32_t myInt = u.die(kTypedef);
  b.str("my_int").u32(intType);
  const std::uint32_t pair = u.structure("pair", 8);
  u.member("y", myInt, 0);
  u.member("x", intType, 4);
  u.end();
  const std::uint32_t pairs = u.die(kArray); // pair[12]
  b.u32(pair);
  u.die(kUpper);
  b.u8(11);
  u.end();
  // Members out of name order, an anonymous one among them, bit-fields and
  // a two-dimensional array.
  const std::uint32_t record = u.structure("record", 120);
  u.member("z", intType, 0);
  u.member("", pair, 4);
  u.die(kBitMember);
  b.str("flags").u32(uintType).u8(3).u8(13 * 8 + 2);
  u.member("m", pairs, 16);
  const std::uint32_t matrix = u.die(kArray); // int[2][11]
  b.u32(intType);
  u.die(kUpper);
  b.u8(1);
  u.die(kUpper);
  b.u8(10);
  u.end();
  u.member("grid", matrix, 0); // overlaps z: an A2L describes both
  u.end();
  const std::uint32_t records = u.die(kArray); // record[3]
  b.u32(record);
  u.die(kUpper);
  b.u8(2);
  u.end();
  const std::uint32_t ints = u.die(kArray); // int[10]
  b.u32(intType);
  u.die(kUpper);
  b.u8(9);
  u.end();

  std::uint64_t address = 0x1000;
  const auto variable = [&](const std::string& name, std::uint32_t type, std::uint64_t size) {
    u.variable(name, type, address);
    address += size;
  };
  variable("rec_b", record, 120);
  variable("g1", ints, 40);
  variable("rec_a", record, 120);
  variable("g10", pair, 8);
  variable("recs", records, 360);
  variable("g1x", ints, 40);
  variable("more", records, 360);
  variable("one", myInt, 4);
  variable("g10a", pair, 8);
  variable("rec_c", record, 120);
  if (withDottedName) {
    // A name that the leaves of another global begin with.
    variable("rec_a.m", intType, 4);
    variable("g10.x", intType, 4);
  }
  // Two statics of one name in other units.
  u.die(kStaticVar);
  b.str("twice").u32(pair);
  u.location(address);
  u.die(kStaticVar);
  b.str("twice").u32(record);
  u.location(address + 8);
  u.end();
  return u.bytes();
}

elf::DebugInfo read(const std::vector<std::uint8_t>& unit) {
  auto elf = elf::parseElf(dwarfElf(unit, standardAbbreviations()), "t.elf");
  if (!elf) throw std::runtime_error(elf.error().message);
  auto info = elf::readDwarf(elf.value());
  if (!info) throw std::runtime_error(info.error().message);
  return std::move(info.value());
}

TEST(ElfLeafTable, HoldsEveryGlobalFlattenedInTheOrderOfTheNames) {
  for (const bool dotted : {false, true}) {
    SCOPED_TRACE(dotted ? "with names that others' leaves begin with" : "identifiers");
    const elf::DebugInfo info = read(globalsUnit(dotted));
    ASSERT_GE(info.variables.size(), 12u);
    expectTableOfFlattenedLeaves(info, 65536);
    // Arrays cut short warn for each global, the ones of a shared type too.
    expectTableOfFlattenedLeaves(info, 5);
  }
}

} // namespace
} // namespace q7::studio::test
