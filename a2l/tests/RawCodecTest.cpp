/*
 * Checks how raw memory bytes become numbers and how numbers are written back, for integers, bit
 * fields and three float widths in both byte orders. Most tests run a table of cases through
 * decodeRaw or encodeRaw and compare bytes and doubles exactly, without a tolerance. Further tests
 * pin what an encode must leave alone: the buffer after a refusal and the bits outside a mask. The
 * half-precision conversions are tested directly, including a round trip over the non-NaN
 * patterns. A last test, disabled by default, replays cases from a file named in an environment
 * variable.
 */
#include "a2l/RawCodec.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace q7::a2l {
namespace {

using Bytes = std::vector<std::uint8_t>;
// Short name for the tables. Having no mask is kept apart from a mask of 0, although decoding
// treats both as the whole value.
constexpr auto kNoMask = std::nullopt;

// A masked field is shifted down to bit 0, and its width runs from the lowest to the highest mask
// bit. Signed types take the sign from the top bit of the field: 0x0FF0 under mask 0x0FF0 gives
// 0xFF, which is -1 for SWORD and 255 for UWORD. The largest A_UINT64 has no exact double, so 2^64
// is expected.
TEST(RawCodec, DecodesIntegersInBothOrdersAndWithMasks) {
  struct Case {
    DataType type;
    bool msbFirst;
    Bytes bytes;
    std::optional<std::uint64_t> mask;
    double expected;
  };
  const Case cases[] = {
      {DataType::UWORD, true, {0x12, 0x34}, kNoMask, 4660},
      {DataType::UWORD, false, {0x12, 0x34}, kNoMask, 13330},
      {DataType::SBYTE, false, {0xFF}, kNoMask, -1},
      {DataType::UBYTE, false, {0xFF}, kNoMask, 255},
      {DataType::SWORD, false, {0xF0, 0x0F}, 0x0FF0, -1},
      {DataType::UWORD, false, {0xF0, 0x0F}, 0x0FF0, 255},
      {DataType::UWORD, true, {0x00, 0xA5}, 0x00F0, 10},
      {DataType::UBYTE, false, {0xF0}, 0x1F0, 15}, // the field's top bit lies beyond the byte
      {DataType::UBYTE, false, {0xFF}, 0, 255},    // a zero mask selects the whole value
      {DataType::SLONG, true, {0x80, 0, 0, 0}, kNoMask, -2147483648.0},
      {DataType::ULONG, false, {0x78, 0x56, 0x34, 0x12}, kNoMask, 0x12345678},
      {DataType::A_INT64, false, {0, 0, 0, 0, 0, 0, 0, 0x80}, kNoMask, -0x1p63},
      {DataType::A_INT64, true, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, kNoMask, -2},
      {DataType::A_UINT64, true, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, kNoMask, 0x1p64},
      {DataType::A_INT64, false, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, ~std::uint64_t{0}, -1},
      {DataType::SLONG, false, {0x00, 0x00, 0x08, 0x00}, 0x000F0000, -8}, // 4-bit signed field
      {DataType::FLOAT32_IEEE, true, {0x3F, 0xC0, 0x00, 0x00}, 0xFF, 1.5}, // floats ignore the mask
      {DataType::FLOAT64_IEEE, false, {0, 0, 0, 0, 0, 0, 0xF0, 0xBF}, kNoMask, -1.0},
      {DataType::FLOAT16_IEEE, true, {0xC0, 0x00}, kNoMask, -2.0},
      {DataType::FLOAT16_IEEE, false, {0x00, 0x3C}, kNoMask, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(dataTypeName(c.type)) + (c.msbFirst ? " msb first" : " msb last"));
    EXPECT_EQ(decodeRaw(c.type, c.msbFirst, c.bytes, c.mask), c.expected);
  }
}

// Extra bytes are ignored: UWORD uses the first two of three. With too few bytes the result is
// NaN, since the plain double return has no room for an error, and callers must test for it.
TEST(RawCodec, DecodeReadsOnlyTheTypesBytesAndRefusesShortSpans) {
  const Bytes bytes = {0x01, 0x02, 0x03};
  EXPECT_EQ(decodeRaw(DataType::UWORD, true, bytes), 0x0102);
  EXPECT_TRUE(std::isnan(decodeRaw(DataType::ULONG, true, bytes)));
  EXPECT_TRUE(std::isnan(decodeRaw(DataType::UBYTE, true, {})));
}

// Puts the buffer first and lets the mask default to none. The vector is passed by reference and
// encodeRaw writes straight into it, so the tests see partial writes too.
Result<void> encodeInto(Bytes& bytes, DataType type, bool msbFirst, double value,
                        std::optional<std::uint64_t> mask = std::nullopt) {
  return encodeRaw(type, msbFirst, value, bytes, mask);
}

// Halves round away from zero: 2.5 becomes 3, -0.5 becomes -1 (0xFF) and -2.5 becomes -3 (0xFD).
// 2^64 - 2048 is the largest double below 2^64, the highest value A_UINT64 can be given here.
TEST(RawCodec, EncodesRoundedIntegersInBothOrders) {
  struct Case {
    DataType type;
    bool msbFirst;
    double value;
    Bytes expected;
  };
  const Case cases[] = {
      {DataType::UBYTE, false, 2.5, {0x03}},
      {DataType::SBYTE, false, -0.5, {0xFF}},
      {DataType::SBYTE, false, -2.5, {0xFD}},
      {DataType::UWORD, true, 4660, {0x12, 0x34}},
      {DataType::UWORD, false, 4660, {0x34, 0x12}},
      {DataType::SWORD, true, -2, {0xFF, 0xFE}},
      {DataType::SLONG, false, -2147483648.0, {0x00, 0x00, 0x00, 0x80}},
      {DataType::ULONG, true, 4294967295.0, {0xFF, 0xFF, 0xFF, 0xFF}},
      {DataType::A_UINT64, true, 0x1p64 - 2048, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF8, 0x00}},
      {DataType::A_INT64, false, -0x1p63, {0, 0, 0, 0, 0, 0, 0, 0x80}},
      {DataType::A_INT64, true, -1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {DataType::FLOAT32_IEEE, true, 1.5, {0x3F, 0xC0, 0x00, 0x00}},
      {DataType::FLOAT32_IEEE, false, 1e300, {0x00, 0x00, 0x80, 0x7F}}, // beyond the range: infinity
      {DataType::FLOAT32_IEEE, true, -3.4028235e38, {0xFF, 0x7F, 0xFF, 0xFF}},
      {DataType::FLOAT64_IEEE, false, -1.0, {0, 0, 0, 0, 0, 0, 0xF0, 0xBF}},
      {DataType::FLOAT16_IEEE, true, 65504, {0x7B, 0xFF}},
      {DataType::FLOAT16_IEEE, false, -2, {0x00, 0xC0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(dataTypeName(c.type)) + " " + std::to_string(c.value));
    // Sized to the type and filled with 0xAA, a byte no case expects, so a byte left unwritten
    // shows up.
    Bytes bytes(c.expected.size(), 0xAA);
    ASSERT_TRUE(encodeInto(bytes, c.type, c.msbFirst, c.value).ok());
    EXPECT_EQ(bytes, c.expected);
  }
}

// The range is checked after rounding: 255.5 becomes 256 and is refused, while 127.4 becomes 127
// and fits. The 64-bit limits need care, because the largest A_UINT64 turns into 2^64 as a double
// and a plain "not greater" test would let 2^64 through. With a mask the field width sets the
// range: 0b1011 spans four bits, so 15 fits and 16 does not, and 0x0FF0 on SWORD allows -128 to
// 127.
TEST(RawCodec, EncodeChecksTheRangeExactly) {
  struct Case {
    DataType type;
    double value;
    std::optional<std::uint64_t> mask;
    const char* message; // nullptr: accepted
  };
  const Case cases[] = {
      {DataType::UBYTE, 255.5, kNoMask, "raw value 256.000000 outside the range of UBYTE"},
      {DataType::UBYTE, -0.5, kNoMask, "raw value -1.000000 outside the range of UBYTE"},
      {DataType::SBYTE, 127.4, kNoMask, nullptr},
      {DataType::SBYTE, -128.5, kNoMask, "raw value -129.000000 outside the range of SBYTE"},
      {DataType::A_UINT64, 0x1p64 - 2048, kNoMask, nullptr},
      {DataType::A_UINT64, 0x1p64, kNoMask, "raw value 18446744073709551616.000000 outside the range of A_UINT64"},
      {DataType::A_INT64, 0x1p63, kNoMask, "raw value 9223372036854775808.000000 outside the range of A_INT64"},
      {DataType::A_INT64, -0x1p63, kNoMask, nullptr},
      {DataType::ULONG, std::numeric_limits<double>::infinity(), kNoMask, "raw value inf outside the range of ULONG"},
      {DataType::SWORD, -std::numeric_limits<double>::infinity(), kNoMask,
       "raw value -inf outside the range of SWORD"},
      {DataType::ULONG, std::nan(""), kNoMask, "value is not a number"},
      {DataType::UBYTE, 15, 0b1011, nullptr},
      {DataType::UBYTE, 16, 0b1011, "raw value 16.000000 outside the range of UBYTE"},
      {DataType::SWORD, -128, 0x0FF0, nullptr},
      {DataType::SWORD, 128, 0x0FF0, "raw value 128.000000 outside the range of SWORD"},
      {DataType::UBYTE, 31, 0x1F0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(dataTypeName(c.type)) + " " + std::to_string(c.value));
    // Eight bytes hold the widest type, so the size check cannot be what refuses a case.
    Bytes bytes(8, 0x5A);
    const Result<void> result = encodeInto(bytes, c.type, false, c.value, c.mask);
    if (c.message == nullptr) {
      EXPECT_TRUE(result.ok()) << result.error().message;
      continue;
    }
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, ErrorCode::invalidArgument);
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_EQ(result.error().osError, 0);
    EXPECT_EQ(result.error().nativeCode, -1);
    // A refusal must come before the first write, so that the target is never left half changed.
    EXPECT_EQ(bytes, Bytes(8, 0x5A)) << "a failed encode wrote bytes";
  }
}

// NaN is legal for a float but not for ULONG. Both must report the short buffer, which shows that
// the size is tested before the value.
TEST(RawCodec, EncodeRefusesAShortBufferBeforeAnyOtherCheck) {
  Bytes bytes = {0x11, 0x22};
  for (const double value : {1.0, std::nan("")}) {
    const Result<void> result = encodeInto(bytes, DataType::FLOAT32_IEEE, false, value);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "buffer too small");
  }
  EXPECT_EQ(encodeInto(bytes, DataType::ULONG, false, std::nan("")).error().message, "buffer too small");
  EXPECT_EQ(bytes, (Bytes{0x11, 0x22}));
}

// A masked encode reads the old bytes, replaces only the mask bits and writes the result back, so
// the buffer must hold the current memory before the call.
TEST(RawCodec, MaskedEncodeKeepsTheBitsOutsideTheMask) {
  // Mask 0b1011 with a gap: writing 15 sets the three mask bits, bit 2 keeps memory.
  Bytes bytes = {0xF0};
  ASSERT_TRUE(encodeInto(bytes, DataType::UBYTE, false, 15, 0b1011).ok());
  EXPECT_EQ(bytes[0], 0xFB);
  bytes = {0x04};
  ASSERT_TRUE(encodeInto(bytes, DataType::UBYTE, false, 0, 0b1011).ok());
  // Writing 0 clears the mask bits only; bit 2 lies in the gap of 0b1011 and keeps its 1.
  EXPECT_EQ(bytes[0], 0x04);

  // A mask reaching above the byte: the field's top bit is never written.
  bytes = {0x0F};
  ASSERT_TRUE(encodeInto(bytes, DataType::UBYTE, false, 31, 0x1F0).ok());
  EXPECT_EQ(bytes[0], 0xFF);
  // 31 was accepted as a five-bit value, but 31 << 4 is 0x1F0 and the byte holds only 0xF0 of it,
  // so 15 comes back.
  EXPECT_EQ(decodeRaw(DataType::UBYTE, false, bytes, 0x1F0), 15);

  // A field across both bytes, in each byte order, round trips and keeps the rest.
  for (const bool msbFirst : {false, true}) {
    bytes = {0xA5, 0x5A};
    ASSERT_TRUE(encodeInto(bytes, DataType::SWORD, msbFirst, -3, 0x0FF0).ok());
    EXPECT_EQ(decodeRaw(DataType::SWORD, msbFirst, bytes, 0x0FF0), -3);
    // -3 is 0xFD in eight bits and 0x0FD0 once shifted. The bytes read as 0xA55A msb first, which
    // keeps 0xA00A and gives 0xAFDA. Msb last they read as 0x5AA5, which keeps 0x5005 and gives
    // 0x5FD5, stored low byte first.
    const Bytes expected = msbFirst ? Bytes{0xAF, 0xDA} : Bytes{0xD5, 0x5F};
    EXPECT_EQ(bytes, expected);
  }

  // A full 64-bit mask behaves like no mask.
  bytes = Bytes(8, 0);
  // The field is 64 bits wide here, an edge case for code that builds masks by shifting, since
  // shifting a 64-bit value by 64 is undefined in C++.
  ASSERT_TRUE(encodeInto(bytes, DataType::A_INT64, true, -2, ~std::uint64_t{0}).ok());
  EXPECT_EQ(bytes, (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}));
}

// Unlike the integer types, floats accept NaN and infinity. For FLOAT32 only the NaN property is
// checked, while FLOAT16 must give exactly 0x7E00.
TEST(RawCodec, FloatsPassNanAndInfinityThrough) {
  Bytes bytes(4, 0);
  ASSERT_TRUE(encodeInto(bytes, DataType::FLOAT32_IEEE, false, std::nan("")).ok());
  EXPECT_TRUE(std::isnan(decodeRaw(DataType::FLOAT32_IEEE, false, bytes)));
  ASSERT_TRUE(encodeInto(bytes, DataType::FLOAT32_IEEE, true, -std::numeric_limits<double>::infinity()).ok());
  EXPECT_EQ(bytes, (Bytes{0xFF, 0x80, 0x00, 0x00}));
  bytes.resize(2);
  ASSERT_TRUE(encodeInto(bytes, DataType::FLOAT16_IEEE, true, std::nan("")).ok());
  EXPECT_EQ(bytes, (Bytes{0x7E, 0x00}));
  // Rounded to single precision first: just below the binary16 halfway point
  // as a double, exactly on it as a float, so it rounds up.
  ASSERT_TRUE(encodeInto(bytes, DataType::FLOAT16_IEEE, true, 1 + 0x1p-11 - 0x1p-40).ok());
  // A float near 1 has steps of 2^-23, so the 2^-40 vanishes and 1 + 2^-11 remains. That is
  // halfway between 0x3C00 and 0x3C01. Rounding the double directly would give 0x3C00.
  EXPECT_EQ(bytes, (Bytes{0x3C, 0x01}));
}

// Steps near 65504 are 32 wide, so 65520 is the halfway point to 65536 and already becomes
// infinity. Below 2^-14 the steps are 2^-24: 2^-25 is half a step and rounds up to 0x0001, 2^-26
// is less and becomes 0. The sign is kept for zero and NaN too.
TEST(RawCodec, DoubleToHalfRoundsHalfwayAwayFromZero) {
  struct Case {
    double value;
    std::uint16_t bits;
  };
  const Case cases[] = {
      {65504, 0x7BFF},
      {static_cast<float>(65519.99), 0x7BFF},
      {65520, 0x7C00},
      {1e10, 0x7C00},
      {-std::numeric_limits<double>::infinity(), 0xFC00},
      {1 + 0x1p-11, 0x3C01},
      {1 + 0x1p-12, 0x3C00},
      {2 - 0x1p-12, 0x4000}, // rounds up into the next binade
      {0x1p-24, 0x0001},
      {0x1p-25, 0x0001},
      {0x1p-26, 0x0000},
      {0x1p-14 - 0x1p-25, 0x0400}, // the subnormal path rounds up to the smallest normal
      {0x1p-14, 0x0400},
      {-0.0, 0x8000},
      {0.0, 0x0000},
      {std::nan(""), 0x7E00},
      {-std::nan(""), 0xFE00},
      {1, 0x3C00},
      {-2, 0xC000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(doubleToHalf(c.value), c.bits);
  }
}

// Exponent bits all set mean infinity with a zero fraction and NaN otherwise, hence 0x7C00 against
// 0x7C01.
TEST(RawCodec, HalfToDoubleSpecialPatternsAndRoundTripOfAllPatterns) {
  EXPECT_EQ(halfToDouble(0x7C00), std::numeric_limits<double>::infinity());
  EXPECT_EQ(halfToDouble(0xFC00), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(halfToDouble(0x7E00)));
  EXPECT_TRUE(std::isnan(halfToDouble(0x7C01)));
  EXPECT_EQ(halfToDouble(0x0001), 0x1p-24);
  EXPECT_EQ(halfToDouble(0x3C00), 1.0);
  EXPECT_EQ(halfToDouble(0xC000), -2.0);
  // The sign bit is tested because -0.0 == 0.0 is true and a plain comparison would miss a lost
  // sign.
  EXPECT_TRUE(std::signbit(halfToDouble(0x8000)));
  // Every non-NaN pattern survives decode and encode unchanged.
  for (unsigned bits = 0; bits < 0x10000; ++bits) {
    const auto half = static_cast<std::uint16_t>(bits);
    const double value = halfToDouble(half);
    // NaN patterns are left out because encoding maps NaN to one pattern per sign, so 0x7C01 would
    // not come back.
    if (std::isnan(value)) continue;
    ASSERT_EQ(doubleToHalf(value), half) << std::hex << bits;
  }
}

// Cases written by an independent encoder (Python's struct, see
// raw_codec_crosscheck.py); disabled, so that only that script runs it.
// Lines: "int TYPE ORDER VALUE HEX" (decode HEX gives VALUE, encode VALUE gives
// HEX; ENCODE is 0 when the value is not exact as a double) and
// "half BITS VALUE".
TEST(RawCodecCrossCheck, DISABLED_AgreesWithCasesFromFile) {
  const char* path = std::getenv("Q7_RAW_CODEC_CASES");
  ASSERT_NE(path, nullptr) << "run by raw_codec_crosscheck.py";
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  const auto typeByName = [](const std::string& name) {
    // Tries the enum values 0 to 10 by name. A data type numbered higher needs a larger bound
    // here, or its lines are reported as unknown.
    for (int t = 0; t <= 10; ++t)
      if (name == dataTypeName(static_cast<DataType>(t))) return static_cast<DataType>(t);
    ADD_FAILURE() << "unknown type " << name;
    // A lambda with a return value cannot use the ASSERT macros, so the failure is recorded and a
    // placeholder type lets the run go on.
    return DataType::UBYTE;
  };
  const auto parseDouble = [](const std::string& text) {
    double value = 0;
    // std::from_chars ignores the locale, so a decimal point is read the same on every machine,
    // and it accepts inf and nan.
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    EXPECT_EQ(result.ec, std::errc()) << text;
    return value;
  };
  std::size_t checked = 0;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "half") {
      unsigned bits = 0;
      std::string text;
      fields >> bits >> text;
      const double expected = parseDouble(text);
      const double value = halfToDouble(static_cast<std::uint16_t>(bits));
      if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(value)) << line;
      else
        EXPECT_EQ(value, expected) << line;
      // Checked apart from the value because neither NaN nor -0.0 shows its sign in a comparison.
      // Bit 15 is the sign of a half.
      EXPECT_EQ(std::signbit(value), (bits & 0x8000) != 0) << line;
    } else if (kind == "int") {
      std::string typeName, order, valueText, hex;
      int encodable = 0;
      fields >> typeName >> order >> valueText >> hex >> encodable;
      const DataType type = typeByName(typeName);
      const bool msbFirst = order == "msb_first";
      Bytes bytes;
      // Takes two hex digits per byte. Writing i + 1 < size avoids the unsigned wrap that size - 1
      // would have for an empty string.
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
      // The exact integer, rounded to double the way the codec must round it.
      double expected = 0;
      // Negative and non-negative values are read into different types because no single 64-bit
      // integer holds both -2^63 and 2^64 - 1. The cast then rounds to the nearest double.
      if (valueText[0] == '-') {
        std::int64_t v = 0;
        std::from_chars(valueText.data(), valueText.data() + valueText.size(), v);
        expected = static_cast<double>(v);
      } else {
        std::uint64_t v = 0;
        std::from_chars(valueText.data(), valueText.data() + valueText.size(), v);
        expected = static_cast<double>(v);
      }
      EXPECT_EQ(decodeRaw(type, msbFirst, bytes), expected) << line;
      // Skipped for inexact values: 2^64 - 1 becomes 2^64 as a double, which is out of range and
      // could not give the bytes back.
      if (encodable) {
        Bytes out(bytes.size(), 0);
        ASSERT_TRUE(encodeRaw(type, msbFirst, expected, out).ok()) << line;
        EXPECT_EQ(out, bytes) << line;
      }
    } else {
      ADD_FAILURE() << "bad line " << line;
    }
    ++checked;
  }
  // An empty file would otherwise pass without a single comparison. Lines reported as bad are
  // counted as well.
  EXPECT_GT(checked, 0u);
  std::printf("cross-checked %zu cases\n", checked);
}

} // namespace
} // namespace q7::a2l
