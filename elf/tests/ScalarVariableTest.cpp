/*
 * Checks how flattenVariables breaks a variable into scalar leaves, each with a name, address,
 * size and bit mask, and how typeName writes a type. Every test fills a type table from the inside
 * out, since a type refers to others by their index, and then flattens one variable "v" at 0x1000
 * that has the outermost type. Expected addresses are therefore 0x1000 plus the member offsets and
 * element strides. Several tests use shapes that real compilers rarely give, to pin the limits on
 * elements and depth.
 */
#include "elf/ScalarVariable.h"

#include <gtest/gtest.h>

using namespace q7::elf;

namespace {

// A type table built by hand; add() returns the new index.
struct Table {
  DebugInfo info;
  // Indexes stay valid while the vector grows, which pointers to its entries would not.
  std::int32_t add(TypeInfo type) {
    info.types.push_back(std::move(type));
    return static_cast<std::int32_t>(info.types.size() - 1);
  }
  // Encoding 7 is the DWARF code for unsigned and is used even for "int", as the expectations here
  // do not look at signedness.
  std::int32_t base(const char* name, std::uint64_t size) { return add({TypeKind::base, name, size, 7, -1, {}, {}, {}}); }
  std::int32_t array(std::int32_t element, std::vector<std::uint64_t> dims) {
    return add({TypeKind::array, "", 0, 0, element, {}, std::move(dims), {}});
  }
  // The size is left at 0. A test that checks the addresses of repeated structures has to add the
  // type itself with its real size, because that is the stride.
  std::int32_t structure(std::vector<TypeMember> members) { return add({TypeKind::structure, "s", 0, 0, -1, std::move(members), {}, {}}); }
  std::vector<ScalarVariable> leaves(std::int32_t type, std::uint64_t maxElements = 65536, std::vector<std::string>* warnings = nullptr) {
    return flattenVariables(info, {"v", 0x1000, type, true, "", ""}, maxElements, warnings);
  }
};

std::vector<std::string> names(const std::vector<ScalarVariable>& leaves) {
  std::vector<std::string> out;
  for (const ScalarVariable& leaf : leaves) out.push_back(leaf.name);
  return out;
}

} // namespace

TEST(Flatten, TypedefsAreKeptOnTheLeaf) {
  Table t;
  const std::int32_t uchar = t.base("unsigned char", 1);
  const std::int32_t uint8 = t.add({TypeKind::typedefType, "uint8_t", 0, 0, uchar, {}, {}, {}});
  const std::int32_t constUint8 = t.add({TypeKind::qualified, "", 0, 0, uint8, {}, {}, {}});
  const std::int32_t myT = t.add({TypeKind::typedefType, "my_t", 0, 0, constUint8, {}, {}, {}});
  const std::vector<ScalarVariable> leaves = t.leaves(myT);
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(leaves[0].name, "v");
  EXPECT_EQ(leaves[0].type, uchar);
  EXPECT_EQ(leaves[0].size, 1u);
  // The names run from the outermost typedef inwards, and the const between them adds none.
  EXPECT_EQ(leaves[0].typedefs, (std::vector<std::string>{"my_t", "uint8_t"}));
  EXPECT_EQ(t.info.resolveType(myT), uchar);
  EXPECT_EQ(t.info.typeSize(myT), 1u);
}

TEST(Flatten, MembersArraysAndUnions) {
  Table t;
  const std::int32_t i = t.base("int", 4);
  const std::int32_t inner = t.structure({{"c", 4, i, 0, 0}});
  const std::int32_t u = t.add({TypeKind::unionType, "", 4, 0, -1, {{"x", 0, i, 0, 0}, {"y", 0, i, 0, 0}}, {}, {}});
  const std::int32_t matrix = t.array(i, {2, 3});
  // The members give a name, an offset, a type, a bit size and a bit offset. The union has no name
  // of its own, so its members appear as v.x and v.y directly under the variable.
  const std::int32_t s = t.structure({{"a", 0, i, 0, 0}, {"b", 4, inner, 0, 0}, {"", 12, u, 0, 0}, {"m", 16, matrix, 0, 0}});
  const std::vector<ScalarVariable> leaves = t.leaves(s);
  EXPECT_EQ(names(leaves), (std::vector<std::string>{"v.a", "v.b.c", "v.x", "v.y", "v.m[0][0]", "v.m[0][1]", "v.m[0][2]",
                                                     "v.m[1][0]", "v.m[1][1]", "v.m[1][2]"}));
  // The offsets add up along the path: 0x1000 + 4 for b + 4 for c.
  EXPECT_EQ(leaves[1].address, 0x1008u);
  EXPECT_EQ(leaves[2].address, leaves[3].address);
  // The last index runs fastest, so the six ints lie 4 bytes apart from 0x1010 on.
  for (int k = 0; k < 6; ++k) EXPECT_EQ(leaves[static_cast<std::size_t>(4 + k)].address, 0x1010u + 4u * static_cast<unsigned>(k));
}

TEST(Flatten, LaterArrayElementsMatchTheFirst) {
  // Elements after the first are made from its leaves: each must still get
  // its own index, address, mask and typedefs, as a walk of it would.
  Table t;
  const std::int32_t uchar = t.base("unsigned char", 1);
  const std::int32_t uint8 = t.add({TypeKind::typedefType, "uint8_t", 0, 0, uchar, {}, {}, {}});
  const std::int32_t u32 = t.base("unsigned int", 4);
  const std::int32_t pair = t.array(uint8, {2});
  const std::int32_t element = t.add({TypeKind::structure, "e", 8, 0, -1, {{"f", 0, u32, 3, 5}, {"p", 4, pair, 0, 0}}, {}, {}});
  const std::vector<ScalarVariable> leaves = t.leaves(t.array(element, {2, 10}));
  // Two by ten elements with three leaves each (f, p[0] and p[1]) make 60.
  ASSERT_EQ(leaves.size(), 60u);
  // For k = 13 the element is v[1][3] at 0x1000 + 8 * 13 = 0x1068, and its p[1] is at 0x106D.
  for (std::size_t k = 0; k < 20; ++k) {
    const std::string index = "v[" + std::to_string(k / 10) + "][" + std::to_string(k % 10) + "]";
    const ScalarVariable& f = leaves[3 * k];
    EXPECT_EQ(f.name, index + ".f");
    EXPECT_EQ(f.address, 0x1000u + 8 * k);
    EXPECT_TRUE(f.isBitField);
    EXPECT_EQ(f.bitMask, 0x7u << 5);
    EXPECT_EQ(f.size, 4u);
    // The typedef belongs to p alone and must not carry over to its neighbour f, just as the bit
    // mask of f must not reach p.
    EXPECT_TRUE(f.typedefs.empty());
    for (std::size_t j = 0; j < 2; ++j) {
      const ScalarVariable& p = leaves[3 * k + 1 + j];
      EXPECT_EQ(p.name, index + ".p[" + std::to_string(j) + "]");
      EXPECT_EQ(p.address, 0x1004u + 8 * k + j);
      EXPECT_EQ(p.type, uchar);
      EXPECT_FALSE(p.isBitField);
      EXPECT_EQ(p.typedefs, std::vector<std::string>{"uint8_t"});
    }
  }

  // An element whose own array is cut short warns for each element.
  const std::int32_t longElement = t.structure({{"a", 0, t.array(u32, {5}), 0, 0}});
  std::vector<std::string> warnings;
  // The limit of 3 counts the elements of one array, not the leaves of the variable: the outer
  // array of 2 stays whole, each inner one is cut from 5 to 3, and six leaves remain.
  EXPECT_EQ(names(t.leaves(t.array(longElement, {2}), 3, &warnings)),
            (std::vector<std::string>{"v[0].a[0]", "v[0].a[1]", "v[0].a[2]", "v[1].a[0]", "v[1].a[1]", "v[1].a[2]"}));
  EXPECT_EQ(warnings, (std::vector<std::string>{"v[0].a: only the first 3 of 5 array elements",
                                                "v[1].a: only the first 3 of 5 array elements"}));

  // More leaves than the list was reserved for: it grows while elements repeat.
  const std::int32_t row = t.add({TypeKind::array, "", 300, 0, uint8, {}, {300}, {}});
  const std::vector<ScalarVariable> many = t.leaves(t.array(row, {300}));
  ASSERT_EQ(many.size(), 90000u);
  EXPECT_EQ(many.back().name, "v[299][299]");
  EXPECT_EQ(many.back().address, 0x1000u + 89999u);
  EXPECT_EQ(many.back().typedefs, std::vector<std::string>{"uint8_t"});
}

TEST(Flatten, ElementLimitWarnsOncePerArray) {
  Table t;
  const std::int32_t i = t.base("int", 4);
  std::vector<std::string> warnings;
  const std::vector<ScalarVariable> leaves = t.leaves(t.array(i, {100000}), 65536, &warnings);
  EXPECT_EQ(leaves.size(), 65536u);
  EXPECT_EQ(leaves.back().name, "v[65535]");
  EXPECT_EQ(warnings, std::vector<std::string>{"v: only the first 65536 of 100000 array elements"});

  warnings.clear();
  // An array of no elements gives no leaves, and as nothing was cut off there is no warning.
  EXPECT_TRUE(t.leaves(t.array(i, {0}), 65536, &warnings).empty());
  EXPECT_TRUE(warnings.empty());

  // Dimensions whose product does not fit 64 bits saturate instead of
  // wrapping to a small count.
  warnings.clear();
  // 2^32 * 2^32 is 2^64, which would wrap to 0 and look like an empty array. The count stays at
  // 2^64 - 1 instead, also after the further factor of 2.
  EXPECT_EQ(t.leaves(t.array(i, {1ull << 32, 1ull << 32, 2}), 3, &warnings).size(), 3u);
  EXPECT_EQ(warnings, std::vector<std::string>{"v: only the first 3 of 18446744073709551615 array elements"});
}

TEST(Flatten, BitFieldsPointersAndTypesWithoutValues) {
  Table t;
  const std::int32_t u32 = t.base("unsigned int", 4);
  const std::int32_t u64 = t.base("unsigned long", 8);
  const std::int32_t pointer = t.add({TypeKind::pointer, "", 8, 0, -1, {}, {}, {}});
  const std::int32_t function = t.add({TypeKind::subroutine, "", 0, 0, -1, {}, {}, {}});
  const std::int32_t unspecified = t.add({TypeKind::unspecified, "decltype(nullptr)", 0, 0, -1, {}, {}, {}});
  const std::int32_t s = t.structure({{"f", 0, u32, 3, 5}, {"g", 8, u64, 64, 0}, {"p", 16, pointer, 0, 0},
                                      {"fn", 24, function, 0, 0}, {"n", 24, unspecified, 0, 0}});
  const std::vector<ScalarVariable> leaves = t.leaves(s);
  // A pointer is a leaf itself and is not followed. Functions and unspecified types have no value
  // to read, so they are dropped without a trace.
  ASSERT_EQ(names(leaves), (std::vector<std::string>{"v.f", "v.g", "v.p"}));
  EXPECT_TRUE(leaves[0].isBitField);
  EXPECT_EQ(leaves[0].size, 4u);
  // Three bits from bit 5 on give 0x7 << 5 = 0xE0.
  EXPECT_EQ(leaves[0].bitMask, 0xE0u);
  // A full 64-bit field needs care, because shifting a 64-bit one by 64 is undefined in C++ and
  // cannot be used to form the mask.
  EXPECT_EQ(leaves[1].bitMask, ~0ull);
  EXPECT_FALSE(leaves[2].isBitField);
  EXPECT_EQ(leaves[2].size, 8u);
  // A bit size of 0 marks an ordinary member, and its mask stays 0.
  EXPECT_EQ(leaves[2].bitMask, 0u);
}

TEST(Flatten, SixteenLevelsDeepButNotSeventeen) {
  // Each level is a structure around the one before. At 17 the int is out of reach, and the
  // variable then gives no leaf at all rather than a partial one.
  for (int levels : {16, 17}) {
    Table t;
    std::int32_t type = t.base("int", 4);
    for (int k = 0; k < levels; ++k) type = t.structure({{"m", 0, type, 0, 0}});
    EXPECT_EQ(t.leaves(type).size(), levels == 16 ? 1u : 0u) << levels;
  }
}

TEST(TypeName, Texts) {
  Table t;
  const std::int32_t i = t.base("int", 4);
  const std::int32_t point = t.add({TypeKind::structure, "point", 8, 0, -1, {}, {}, {}});
  const std::int32_t cint = t.add({TypeKind::qualified, "", 0, 0, i, {}, {}, {}});
  const std::int32_t anonymous = t.add({TypeKind::base, "", 4, 5, -1, {}, {}, {}});
  const std::int32_t pointer = t.add({TypeKind::pointer, "", 8, 0, -1, {}, {}, {}});
  // A qualifier that refers to itself, as only malformed input can make.
  const std::int32_t loop = t.add({TypeKind::qualified, "", 0, 0, -1, {}, {}, {}});
  // The index is known only after add(), so the reference to itself is set afterwards. Name, size
  // and leaves must all come to an end on it.
  t.info.types[static_cast<std::size_t>(loop)].refType = loop;
  EXPECT_EQ(typeName(t.info, t.array(point, {4})), "struct point[4]");
  EXPECT_EQ(typeName(t.info, cint), "int");
  EXPECT_EQ(typeName(t.info, anonymous), "?");
  EXPECT_EQ(typeName(t.info, pointer), "pointer");
  // Index -1 stands for no type, which DWARF uses for void.
  EXPECT_EQ(typeName(t.info, -1), "void");
  EXPECT_EQ(typeName(t.info, loop), "?");
  EXPECT_EQ(t.info.typeSize(loop), 0u);
  EXPECT_TRUE(t.leaves(loop).empty());
}

TEST(Flatten, NestedArraysOfElementsWithoutLeavesEndAtOnce) {
  // 16 levels of 65536 elements whose innermost type has no value: walked
  // element by element this would never end; it gives nothing, at once.
  Table t;
  std::int32_t type = t.add({TypeKind::subroutine, "", 0, 0, -1, {}, {}, {}});
  // Sixteen levels of 2^16 elements make 2^256 in all. Each array is exactly at the limit, so
  // cutting arrays short would not save the walk.
  for (int k = 0; k < 16; ++k) type = t.array(type, {65536});
  const std::int32_t i = t.base("int", 4);
  const std::int32_t s = t.structure({{"nothing", 0, type, 0, 0}, {"x", 8, i, 0, 0}});
  std::vector<std::string> warnings;
  const std::vector<ScalarVariable> leaves = t.leaves(s, 65536, &warnings);
  // The member without leaves must not stop the walk, so x after it is still found.
  EXPECT_EQ(names(leaves), std::vector<std::string>{"v.x"});
}
