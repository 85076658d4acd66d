/*
 * Checks how ELF types map to A2L keywords and value ranges, and how numbers, hex values,
 * identifiers and quoted strings are written. Expected results are literals, mostly in tables with
 * one case per row. The tests share no state: a helper builds a fresh type for each keyword row,
 * while the range checks reuse one type and change its encoding between calls.
 */
#include "elf/A2lNames.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace q7;
using namespace q7::elf2a2l;

namespace {

// A type without an A2L equivalent comes back as "none", so refused combinations can sit in the
// same table as accepted ones.
std::string keyword(elf::TypeKind kind, std::uint8_t encoding, std::uint64_t size, std::vector<std::int64_t> values = {}) {
  elf::TypeInfo type;
  type.kind = kind;
  type.encoding = encoding;
  for (std::int64_t v : values) type.enumerators.push_back({v, "e"});
  auto result = a2lTypeOf(type, size);
  return result ? result->keyword : "none";
}

} // namespace

TEST(A2lNames, DataTypes) {
  using K = elf::TypeKind;
  struct Case {
    K kind;
    std::uint8_t encoding;
    std::uint64_t size;
    std::vector<std::int64_t> values;
    const char* keyword;
  };
  // For enumerations the values decide the sign: {0, 1, -1} in 4 bytes gives SLONG, {0, 1, 2}
  // gives ULONG.
  const std::vector<Case> cases = {
      {K::base, 7, 4, {}, "ULONG"},        {K::base, 6, 1, {}, "SBYTE"},         {K::base, 2, 1, {}, "UBYTE"},
      {K::base, 5, 2, {}, "SWORD"},        {K::base, 5, 8, {}, "A_INT64"},       {K::base, 3, 8, {}, "none"},
      {K::base, 4, 4, {}, "FLOAT32_IEEE"}, {K::base, 4, 8, {}, "FLOAT64_IEEE"},  {K::base, 4, 2, {}, "FLOAT16_IEEE"},
      {K::base, 4, 16, {}, "none"},        {K::enumeration, 0, 4, {0, 1, -1}, "SLONG"},
      {K::enumeration, 0, 4, {0, 1, 2}, "ULONG"}, {K::enumeration, 0, 3, {0}, "none"},
      {K::enumeration, 0, 1, {}, "UBYTE"}, {K::pointer, 0, 4, {}, "ULONG"},      {K::pointer, 0, 8, {}, "A_UINT64"},
      {K::structure, 0, 4, {}, "none"},    {K::typedefType, 0, 4, {}, "none"},
      // char16_t and char32_t; no integer for complex (float _Complex is 8
      // bytes), fixed-point (0x0D) or a base type without an encoding.
      {K::base, 0x10, 2, {}, "UWORD"},     {K::base, 0x10, 4, {}, "ULONG"},      {K::base, 3, 16, {}, "none"},
      {K::base, 0x0D, 2, {}, "none"},      {K::base, 0, 4, {}, "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(keyword(c.kind, c.encoding, c.size, c.values), c.keyword) << c.keyword << " " << c.size;

  elf::TypeInfo type;
  type.kind = elf::TypeKind::base;
  type.encoding = 7;
  auto ulong = a2lTypeName(type, 4);
  ASSERT_TRUE(ulong);
  EXPECT_EQ(ulong->lower, 0);
  EXPECT_EQ(ulong->upper, 4294967295.0);
  EXPECT_FALSE(ulong->isFloat);
  // Bounds are doubles, which cannot hold 2^64 - 1, so the nearest value, 2^64, is expected. The
  // signed upper bound below becomes 2^63 in the same way, while -2^63 is exact.
  EXPECT_EQ(a2lTypeName(type, 8)->upper, 18446744073709551616.0);
  type.encoding = 5;
  EXPECT_EQ(a2lTypeName(type, 8)->lower, -9223372036854775808.0);
  EXPECT_EQ(a2lTypeName(type, 8)->upper, 9223372036854775808.0);
  type.encoding = 4;
  EXPECT_EQ(a2lTypeName(type, 4)->upper, 3.4e38);
  EXPECT_TRUE(a2lTypeName(type, 4)->isFloat);
  EXPECT_EQ(a2lTypeName(type, 8)->lower, -1.7e308);
  EXPECT_EQ(a2lTypeName(type, 2)->upper, 65504); // _Float16's largest
  EXPECT_TRUE(a2lTypeName(type, 2)->isFloat);
}

TEST(A2lNames, FormatNumber) {
  // Ten significant digits at most: 1e9 has ten and prints in full, 1e10 would need eleven and
  // takes an exponent.
  const std::vector<std::pair<double, const char*>> cases = {
      {1, "1"},           {0.1, "0.1"},          {255, "255"},     {1e9, "1000000000"},
      {1e10, "1e+10"},    {1.0 / 3, "0.3333333333"}, {-3.4e38, "-3.4e+38"}, {18446744073709551616.0, "1.844674407e+19"},
      {1e-05, "1e-05"},   {-0.0, "-0"},          {INFINITY, "inf"}, {-INFINITY, "-inf"},
  };
  for (auto [value, text] : cases) EXPECT_EQ(formatNumber(value), text);
  // A NaN may print with a sign, as "-nan", so the test looks for the word alone.
  EXPECT_EQ(formatNumber(NAN).find("nan") != std::string::npos, true);
}

TEST(A2lNames, HexAndAddresses) {
  EXPECT_EQ(formatHex(255, 2), "0xFF");
  EXPECT_EQ(formatHex(0x7E0, 4), "0x07E0");
  // The second argument is a minimum digit count; longer values are not cut.
  EXPECT_EQ(formatHex(0x1234, 2), "0x1234");
  EXPECT_EQ(formatAddress(0x1234), "0x00001234");
  EXPECT_EQ(formatAddress(0x123456789AULL), "0x123456789A");
  EXPECT_EQ(formatHex(~0ull, 8), "0xFFFFFFFFFFFFFFFF");
}

TEST(A2lNames, Identifiers) {
  EXPECT_EQ(a2lIdentifier("m[1][2].x"), "m_1_2.x");
  EXPECT_EQ(a2lIdentifier("s.b"), "s.b");
  // Unlike a2lIdentifier above, this keeps index brackets. Replacement goes by byte: the two UTF-8
  // bytes before the x become two underscores.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "_"}, {"3d", "_3d"}, {"a-b c", "a_b_c"}, {"a[2].b", "a[2].b"}, {"A_b9", "A_b9"}, {"\xC3\xA4x", "__x"}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(sanitizeIdentifier(text), expected) << text;
}

TEST(A2lNames, QuotedStrings) {
  EXPECT_EQ(quoteString(""), "\"\"");
  EXPECT_EQ(quoteString("a\"b"), "\"a\\\"b\"");
  // The backslash is doubled, but the line break stays a raw line break.
  EXPECT_EQ(quoteText("c:\\x\n"), "\"c:\\\\x\n\"");
}
