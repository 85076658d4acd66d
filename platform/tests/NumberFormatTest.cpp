/*
 * Checks the number formatters by writing the same value with snprintf and comparing the
 * characters. Hand-picked edge values come together with large numbers of pseudo-random ones,
 * whose generators have fixed seeds, so that a failing run can be repeated. The loops use ASSERT,
 * which stops a test at its first mismatch instead of printing thousands. The last test sends such
 * text through OutputBuffer into a file and reads it back, then checks how a failed write is
 * reported.
 */
#include "platform/NumberFormat.h"
#include "platform/OutputBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "tests/support/TestEnv.h"

namespace q7::platform {
namespace {

// The reference: what printf writes.
std::string printfGeneral(double value, int precision) {
  // With up to 17 digits the longest result has 24 characters: a sign, the digits, a point and an
  // exponent such as e-308.
  char text[64];
  std::snprintf(text, sizeof text, "%.*g", precision, value);
  return text;
}

std::string general(double value, int precision) {
  std::string out;
  appendGeneral(out, value, precision);
  return out;
}

// Values as decoded signals have them (raw integers times a factor plus an
// offset), values near the edges of the short path, and arbitrary bit patterns.
TEST(NumberFormat, GeneralMatchesPrintf) {
  std::mt19937_64 random(7);
  const double factors[] = {1, 0.1, 0.01, 0.25, 0.5, 0.125, 0.03125, 1.0 / 3, 0.001, 1e-6, 1e-9, 3.6, -0.5, 1e10, 0.05};
  const double offsets[] = {0, -40, 0.5, -1e-3, 1e6, -273.15, 1e-5};
  // %g picks its notation after rounding, so values just below a limit matter. At precision 3,
  // 9.9999999995e-5 rounds up to 0.0001 and is written without an exponent; at precision 10,
  // 9999999999.5 becomes 1e+10. Negative zero has to keep its sign.
  const double edges[] = {0.0, -0.0, 1e-4, 9.9999999995e-5, 0.0001000000000049, 9999999999.0, 9999999999.5,
                          1e10, 99999.99999, 0.1, 0.2, 0.3, 1.5, 2.5, 123456789.05, 5e-324, 1.7976931348623157e308,
                          std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                          4503599627370495.5, 9007199254740993.0, 1e15, 999999999999999.0};
  for (double value : edges)
    for (int precision = 1; precision <= 17; ++precision)
      ASSERT_EQ(general(value, precision), printfGeneral(value, precision)) << value << " %." << precision << "g";
  for (int i = 0; i < 300000; ++i) {
    double value;
    if (i % 3 == 0) {
      // Raw bits also reach subnormal numbers, infinities and NaNs, which the scaled integers
      // below do not produce.
      const std::uint64_t bits = random();
      std::memcpy(&value, &bits, sizeof value);
    } else {
      // The random shift spreads the magnitudes; without it nearly all values would be close to
      // the 64-bit limits. The sign survives, and a shift of 63 leaves 0 or -1.
      const auto raw = static_cast<double>(static_cast<std::int64_t>(random()) >> (random() % 64));
      value = raw * factors[random() % std::size(factors)] + offsets[random() % std::size(offsets)];
    }
    const int precision = i % 2 == 0 ? 10 : static_cast<int>(random() % 17) + 1;
    ASSERT_EQ(general(value, precision), printfGeneral(value, precision)) << value << " %." << precision << "g";
  }
  // printf takes a precision of 0 as 1 for %g, so 1.5 gives "2".
  EXPECT_EQ(general(1.5, 0), printfGeneral(1.5, 0));
}

// Integral values from 10^precision up, where printf writes the exponent
// form: 64-bit raw values, exact ties of the last digit kept (odd and even)
// and ties with a fraction beyond them.
TEST(NumberFormat, GeneralOfLargeValuesMatchesPrintf) {
  std::mt19937_64 random(11);
  // At precision 10 a tie goes to the even digit: 12345678905 keeps its 0, 12345678915 goes up to
  // 1.234567892e+10. The half in 12345678925.5 lies beyond the tie, so it goes up although the 2
  // is even. 99999999995 carries through all digits to 1e+11.
  std::vector<double> values = {1e10, 12345678905.0, 12345678915.0, 12345678925.5, 99999999995.0, 99999999994.0,
                                18446744073709549568.0, 18446744073709551616.0, 9999999999999999.0, 1e19, 1e20};
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t raw = random() >> (random() % 40);
    switch (i % 4) {
    case 0: values.push_back(static_cast<double>(raw)); break;
    case 1: values.push_back(-static_cast<double>(raw)); break;
    case 2: { // a tie: kept digits, then 5 and zeros
      const int zeros = static_cast<int>(random() % 9);
      // With up to seven zeros the product is exact in a double, so it really is a tie at ten
      // digits.
      double tie = static_cast<double>(random() % 10000000000ull) * 10.0 + 5.0;
      for (int z = 0; z < zeros; ++z) tie *= 10.0;
      values.push_back(tie);
      values.push_back(tie + 0.5);
      break;
    }
    default: values.push_back(static_cast<double>(raw) + 0.5); break;
    }
  }
  for (double value : values)
    for (int precision : {1, 6, 10, 15})
      ASSERT_EQ(general(value, precision), printfGeneral(value, precision)) << value << " %." << precision << "g";
}

// The path for values of few decimals against printf: decoded signal values
// with their factor's and offset's decimals (most near but not at the short
// decimal), the same values with any decimals, and arbitrary bit patterns.
TEST(NumberFormat, GeneralWithDecimalsMatchesPrintf) {
  // The sign does not count. -1 means that no short decimal form was found, as for a third, for
  // 1e-10 and for infinity.
  EXPECT_EQ(shortDecimals(0.1), 1);
  EXPECT_EQ(shortDecimals(-0.05), 2);
  EXPECT_EQ(shortDecimals(-40.0), 0);
  EXPECT_EQ(shortDecimals(1e-6), 6);
  EXPECT_EQ(shortDecimals(1.0 / 3), -1);
  EXPECT_EQ(shortDecimals(1e-10), -1);
  EXPECT_EQ(shortDecimals(std::numeric_limits<double>::infinity()), -1);
  std::mt19937_64 random(12);
  const double factors[] = {1, 0.1, 0.01, 0.05, 0.25, 0.5, 0.125, 0.03125, 0.001, 1e-6, 1e-9, 3.6, -0.5, 1e10,
                            0.0002, 0.0625, 1.0 / 3, 0.00390625, 2.0};
  const double offsets[] = {0, -40, 0.5, -1e-3, 1e6, -273.15, 1e-5, -6.5, -0.5, 0.025, -1e-4};
  for (int i = 0; i < 400000; ++i) {
    const double factor = factors[random() % std::size(factors)];
    const double offset = offsets[random() % std::size(offsets)];
    // The product carries rounding errors: 3 * 0.1 is 0.30000000000000004. Given 1 decimal, the
    // formatter must still write all those digits at precision 17, and "0.3" at precision 10.
    double value = static_cast<double>(static_cast<std::int64_t>(random()) >> (random() % 64)) * factor + offset;
    int decimals = std::max(shortDecimals(factor), shortDecimals(offset));
    // The maximum alone would hide an unknown: -1 and 1 give 1, although the sum then has no known
    // number of decimals.
    if (shortDecimals(factor) < 0 || shortDecimals(offset) < 0) decimals = -1;
    // Here the count has nothing to do with the value, and the text must match printf all the
    // same.
    if (i % 5 == 0) decimals = static_cast<int>(random() % 11) - 1;
    if (i % 7 == 0) {
      const std::uint64_t bits = random();
      std::memcpy(&value, &bits, sizeof value);
    }
    const int precision = i % 3 == 0 ? static_cast<int>(random() % 17) + 1 : 10;
    char text[kGeneralChars];
    char* end = formatGeneralDecimals(text, text + sizeof text, value, precision, decimals);
    ASSERT_NE(end, nullptr);
    ASSERT_EQ(std::string(text, static_cast<std::size_t>(end - text)), printfGeneral(value, precision))
        << value << " %." << precision << "g with " << decimals << " decimals";
  }
}

// Decimals from integers: the digits with the point set in, trailing zeros
// of the fraction dropped, for magnitudes of 1 to 15 digits.
TEST(NumberFormat, DecimalOfAnInteger) {
  std::mt19937_64 random(13);
  for (int i = 0; i < 100000; ++i) {
    // The largest shift is 49, which still leaves 1, so the modulus is never zero.
    const std::uint64_t magnitude = 1 + random() % (std::uint64_t{1000000000000000} >> (random() % 50));
    const int decimals = static_cast<int>(random() % (kMaxShortDecimals + 1));
    const bool negative = random() % 2;
    std::string digits = std::to_string(magnitude);
    // Padding leaves at least one digit before the point: 5 with 3 decimals becomes "0005" and
    // then "0.005".
    if (digits.size() <= static_cast<std::size_t>(decimals)) digits.insert(0, decimals + 1 - digits.size(), '0');
    std::string expected = digits.substr(0, digits.size() - decimals);
    std::string fraction = digits.substr(digits.size() - decimals);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) expected += "." + fraction;
    if (negative) expected.insert(0, 1, '-');
    char text[kGeneralChars];
    char* end = formatDecimal(text, magnitude, negative, decimals);
    ASSERT_EQ(std::string(text, static_cast<std::size_t>(end - text)), expected) << magnitude << " " << decimals;
  }
}

TEST(NumberFormat, IntegersMatchPrintf) {
  std::vector<long long> values = {0, 1, -1, 9, 10, 99, 100, 4294967295LL, 4294967296LL,
                                   std::numeric_limits<long long>::max(), std::numeric_limits<long long>::min()};
  long long power = 1;
  // The power stays at 10 to the 18th after the last round, as another multiplication would
  // overflow long long.
  for (int exponent = 0; exponent <= 18; ++exponent, power = exponent <= 18 ? power * 10 : power)
    for (long long value : {power - 1, power, power + 1, -power, 1 - power}) values.push_back(value);
  std::mt19937_64 random(9);
  for (int i = 0; i < 20000; ++i) values.push_back(static_cast<long long>(random()) >> (random() % 64));
  for (long long value : values) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "%lld", value);
    char text[32];
    // No buffer end is passed, so the caller must have room: the lowest value takes 20 characters.
    char* end = formatInteger(text, value);
    ASSERT_EQ(std::string(text, end), expected);
  }
}

TEST(NumberFormat, FixedMatchesPrintf) {
  std::mt19937_64 random(8);
  for (int i = 0; i < 50000; ++i) {
    // Dividing by a power of two gives many exact ties, such as 0.125 at two decimals.
    const double value = static_cast<double>(static_cast<std::int64_t>(random()) >> (random() % 64)) /
                         static_cast<double>(1 << (random() % 20));
    const int precision = static_cast<int>(random() % 7);
    const int width = static_cast<int>(random() % 14);
    char expected[512];
    std::snprintf(expected, sizeof expected, "%*.*f", width, precision, value);
    // The leading "x" shows that text already there stays and does not count towards the width.
    std::string out = "x";
    appendFixed(out, value, precision, width);
    ASSERT_EQ(out, std::string("x") + expected) << value;
  }
  std::string huge;
  appendFixed(huge, -1.7976931348623157e308, 3, 10);
  char expected[512];
  std::snprintf(expected, sizeof expected, "%10.3f", -1.7976931348623157e308);
  EXPECT_EQ(huge, expected);
  char small[4];
  // "1.500" needs five characters and only four are there; the result is null, not a shortened
  // number.
  EXPECT_EQ(formatFixed(small, small + sizeof small, 1.5, 3, 0), nullptr);
  EXPECT_EQ(formatGeneral(small, small + sizeof small, 123456.0, 10), nullptr);
}

TEST(OutputBuffer, WritesEverythingInOrderAndKeepsTheFirstError) {
  test::TempDir dir;
  const std::string path = (dir / "out.txt").string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  std::string expected;
  {
    OutputBuffer out(fd, 64); // small blocks: many flushes and a line longer than a block
    for (int i = 0; i < 1000; ++i) {
      out.appendHex(static_cast<unsigned>(i * 4099));
      out.append(' ');
      out.appendGeneral(i / 7.0, 10);
      out.append(std::string(static_cast<std::size_t>(i % 200), 'x'));
      out.append('\n');
      out.flushIfFull();
      char line[512];
      std::snprintf(line, sizeof line, "%X %.10g%s\n", static_cast<unsigned>(i * 4099), i / 7.0,
                    std::string(static_cast<std::size_t>(i % 200), 'x').c_str());
      expected += line;
    }
    // The file is compared below, so what is still buffered has to be written out first.
    EXPECT_TRUE(out.flush());
  }
  ::close(fd);
  EXPECT_EQ(test::readFile(path), expected);

  // Nothing can be written to descriptor -1. The append itself reports nothing; flush returns
  // false and error() keeps the errno value.
  OutputBuffer closed(-1);
  closed.append("lost");
  EXPECT_FALSE(closed.flush());
  EXPECT_EQ(closed.error(), EBADF);
}

} // namespace
} // namespace q7::platform
