/*
 * Checks how a physical number or a text becomes the raw bytes of a signal, and how those bytes
 * are read back. encodePhysical refuses a value that is not finite or lies outside the limits,
 * inverts the conversion and writes the raw value in the signal's type, byte order and mask.
 * encodeText writes the value of a matching verbal entry without the limit check and sends a
 * number through the checks of encodePhysical. Tests of a refusal fill the buffer with 0xEE
 * beforehand, so that a partial write would show.
 */
#include "a2l/CalibrationValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace q7::a2l {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The conversion stays at its default, the identity, so a physical value is also the raw value
// unless a test sets another one.
session::SignalSpec numericSignal(double lower, double upper, DataType type = DataType::UWORD) {
  session::SignalSpec spec;
  spec.name = "sig";
  spec.dataType = type;
  spec.lowerLimit = lower;
  spec.upperLimit = upper;
  return spec;
}

// Each entry covers one case against the limits [2, 5] and the type UBYTE: ON (1) lies below the
// limits, HUGE (300) does not fit into a byte, and MID (4 to 6) starts inside the limits and ends
// outside.
session::SignalSpec verbalSignal() {
  session::SignalSpec spec = numericSignal(2, 5, DataType::UBYTE);
  spec.name = "mode";
  ConversionSpec conversion;
  conversion.type = ConversionType::TAB_VERB;
  conversion.verbal = {{1, 1, "ON"}, {300, 300, "HUGE"}, {4, 6, "MID"}};
  spec.conversion = Conversion::create(conversion).value();
  return spec;
}

// The buffer must hold nothing but 0xEE before the call under test, because the last check
// compares it with that pattern. After a successful encode the caller has to fill it again.
void expectRefused(const Result<void>& result, ErrorCode code, const std::string& message, Bytes& bytes) {
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, code);
  EXPECT_EQ(result.error().message, message);
  EXPECT_EQ(result.error().osError, 0);
  EXPECT_EQ(result.error().nativeCode, -1);
  EXPECT_EQ(bytes, Bytes(bytes.size(), 0xEE)) << "a refused value changed the buffer";
}

TEST(CalibrationValue, EncodesWithinTheLimitsAndTheirTolerance) {
  session::SignalSpec spec = numericSignal(0, 100, DataType::FLOAT64_IEEE);
  Bytes bytes(8, 0xEE);
  // The band is 1e-9 times the larger limit, here 1e-9 * 100 = 1e-7, so an excess of 5e-8 passes.
  // The same band holds at the lower limit, although that limit is 0.
  ASSERT_TRUE(encodePhysical(spec, 100.00000005, bytes).ok());
  EXPECT_EQ(spec.rawValue(bytes), 100.00000005) << "a value in the tolerance band is not clamped";
  ASSERT_TRUE(encodePhysical(spec, -0.00000005, bytes).ok());

  // The encodes above wrote into the buffer, so the pattern is restored for expectRefused.
  bytes.assign(8, 0xEE);
  expectRefused(encodePhysical(spec, 100.001, bytes), ErrorCode::invalidArgument,
                "sig: 100.001 outside the limits [0, 100]", bytes);
  expectRefused(encodePhysical(spec, -0.001, bytes), ErrorCode::invalidArgument,
                "sig: -0.001 outside the limits [0, 100]", bytes);

  // The tolerance grows with the limits: 1e-9 * 1e12 = 1000.
  spec = numericSignal(-1e12, 1e12, DataType::FLOAT64_IEEE);
  ASSERT_TRUE(encodePhysical(spec, 1e12 + 999, bytes).ok());
  bytes.assign(8, 0xEE);
  // The message prints six significant digits, so the refused value reads 1e+12, just like the
  // limit it exceeds by 1001.
  expectRefused(encodePhysical(spec, 1e12 + 1001, bytes), ErrorCode::invalidArgument,
                "sig: 1e+12 outside the limits [-1e+12, 1e+12]", bytes);
}

// An integer without a conversion holds no fraction: 1.5 is refused with
// the values it lies between, where it was written as 2.
TEST(CalibrationValue, RefusesAFractionOfAnIntegerWithoutAConversion) {
  session::SignalSpec spec = numericSignal(0, 255, DataType::UBYTE);
  Bytes bytes(1, 0xEE);
  expectRefused(encodePhysical(spec, 1.5, bytes), ErrorCode::invalidArgument,
                "sig: 1.5 is no value of its type UBYTE: the nearest are 1 and 2", bytes);
  // -0.25 is a fraction as well, but the limits are checked first and give the message.
  expectRefused(encodeText(spec, "-0.25", bytes), ErrorCode::invalidArgument,
                "sig: -0.25 outside the limits [0, 255]", bytes);
  ASSERT_TRUE(encodeText(spec, "7", bytes).ok());
  EXPECT_EQ(bytes, Bytes{7});
  // The value counts, not the spelling: 7.0 has no fraction and is accepted.
  ASSERT_TRUE(encodeText(spec, "7.0", bytes).ok());
}

TEST(CalibrationValue, RefusesNonFiniteValuesBeforeTheLimits) {
  const session::SignalSpec spec = numericSignal(0, 100);
  Bytes bytes(2, 0xEE);
  // Comparisons with NaN are false, so a plain test against the limits could let it through. The
  // infinities would fail at the limits, but the message shows that the finite check comes first.
  for (const double value : {std::nan(""), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()})
    expectRefused(encodePhysical(spec, value, bytes), ErrorCode::invalidArgument, "sig: value is not finite", bytes);
  // These words parse as numbers, so they fail as not finite instead of as invalid texts.
  for (const char* text : {"inf", "-inf", "nan", "infinity"})
    expectRefused(encodeText(spec, text, bytes), ErrorCode::invalidArgument, "sig: value is not finite", bytes);
}

TEST(CalibrationValue, CutsALongLimitMessage) {
  session::SignalSpec spec = numericSignal(0, 1);
  // The name alone is longer than the message may be. The text stops after 159 characters, before
  // the value 5 and the limits [0, 1] would appear.
  spec.name = std::string(200, 'n');
  Bytes bytes(2, 0xEE);
  const Result<void> result = encodePhysical(spec, 5, bytes);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, std::string(159, 'n'));
}

TEST(CalibrationValue, PutsTheNameBeforeConversionAndRangeFailures) {
  // The limits are wider than the type: 300 passes [0, 1000] and fails only when it has to fit
  // into a UBYTE, whose largest value is 255.
  session::SignalSpec spec = numericSignal(0, 1000, DataType::UBYTE);
  Bytes bytes(1, 0xEE);
  expectRefused(encodePhysical(spec, 300, bytes), ErrorCode::invalidArgument,
                "sig: raw value 300.000000 outside the range of UBYTE", bytes);

  ConversionSpec flat;
  flat.type = ConversionType::LINEAR;
  // With factor 0 every raw value gives the physical value 1. Even that value, which lies within
  // the limits, has no single raw value to write.
  flat.linear = {0, 1};
  spec.conversion = Conversion::create(flat).value();
  expectRefused(encodePhysical(spec, 1, bytes), ErrorCode::invalidArgument,
                "sig: LINEAR conversion with factor 0 cannot be inverted", bytes);

  ConversionSpec oneWay;
  oneWay.type = ConversionType::FORM;
  oneWay.formula = "X1*2";
  spec.conversion = Conversion::create(oneWay).value();
  // The code of the conversion's error, unsupported, is kept; just the name is put before its
  // message.
  expectRefused(encodePhysical(spec, 1, bytes), ErrorCode::unsupported,
                "sig: FORM conversion without FORMULA_INV cannot be inverted", bytes);
}

TEST(CalibrationValue, ConvertsAndEncodesIntoTheMaskedField) {
  session::SignalSpec spec = numericSignal(0, 100);
  spec.msbFirst = true;
  spec.bitMask = 0x0FF0;
  ConversionSpec linear;
  linear.type = ConversionType::LINEAR;
  linear.linear = {0.5, 10}; // physical = raw / 2 + 10
  spec.conversion = Conversion::create(linear).value();
  // The bits outside the mask are set in part, so the test sees whether they survive the write.
  Bytes bytes = {0xA5, 0x5A};
  ASSERT_TRUE(encodePhysical(spec, 20, bytes).ok()); // raw 20
  // Raw 20 is 0x14, shifted into the mask 0x0140. The old word 0xA55A keeps 0xA00A outside the
  // mask, and together they give 0xA14A, high byte first.
  EXPECT_EQ(bytes, (Bytes{0xA1, 0x4A}));
  EXPECT_EQ(spec.rawValue(bytes), 20);
  EXPECT_EQ(spec.conversion.toPhysical(spec.rawValue(bytes)), 20);
}

TEST(CalibrationValue, ParsesTextsAsNumbersExactly) {
  const session::SignalSpec spec = numericSignal(-10, 200, DataType::FLOAT32_IEEE);
  struct Case {
    const char* text;
    double value;
  };
  // These values have an exact FLOAT32 form, so they can be compared for equality after the round
  // trip through four bytes.
  for (const Case& c : {Case{"12.5", 12.5}, Case{"-3", -3}, Case{"1e2", 100}, Case{".5", 0.5}, Case{"7.", 7}}) {
    Bytes bytes(4, 0xEE);
    ASSERT_TRUE(encodeText(spec, c.text, bytes).ok()) << c.text;
    EXPECT_EQ(spec.rawValue(bytes), c.value) << c.text;
  }
  // The whole text must be a number: spaces, a leading plus, hex, a decimal comma and a unit are
  // refused. 1e999 is too large for a double and counts as an invalid text, not as infinity.
  for (const char* text : {" 12.5", "12.5 ", "+5", "0x10", "1,5", "", "abc", "1e999", "5V"}) {
    Bytes bytes(4, 0xEE);
    expectRefused(encodeText(spec, text, bytes), ErrorCode::invalidArgument,
                  "sig: '" + std::string(text) + "' is not a valid value", bytes);
  }
}

TEST(CalibrationValue, VerbalTextsEncodeTheirValueWithoutLimitCheck) {
  const session::SignalSpec spec = verbalSignal(); // limits [2, 5]
  Bytes bytes(1, 0xEE);
  ASSERT_TRUE(encodeText(spec, "ON", bytes).ok());
  EXPECT_EQ(bytes[0], 1) << "an entry outside the limits is still written";
  ASSERT_TRUE(encodeText(spec, "MID", bytes).ok());
  EXPECT_EQ(bytes[0], 4) << "a range writes its lower end";

  // A number goes through the limit check.
  bytes.assign(1, 0xEE);
  // The raw value 1 is refused as a number although the text ON has just written it.
  expectRefused(encodeText(spec, "1", bytes), ErrorCode::invalidArgument, "mode: 1 outside the limits [2, 5]", bytes);
  ASSERT_TRUE(encodeText(spec, "3", bytes).ok());
  EXPECT_EQ(bytes[0], 3);

  bytes.assign(1, 0xEE);
  // Entries match with their exact case, and a text that is neither an entry nor a number is
  // refused.
  expectRefused(encodeText(spec, "on", bytes), ErrorCode::invalidArgument, "mode: 'on' is not a valid value", bytes);
  // An entry whose value does not fit fails with the codec's message alone.
  expectRefused(encodeText(spec, "HUGE", bytes), ErrorCode::invalidArgument,
                "raw value 300.000000 outside the range of UBYTE", bytes);
}

TEST(CalibrationValue, RawValueDecodesWithTheSpecsLayout) {
  session::SignalSpec spec;
  spec.dataType = DataType::UWORD;
  spec.msbFirst = true;
  spec.bitMask = 0x00F0;
  // The word is 0x00A5; the mask leaves 0x00A0, and shifting out its four low zero bits gives 10.
  EXPECT_EQ(spec.rawValue(Bytes{0x00, 0xA5}), 10);
  // One byte is too short for a UWORD, and the result is NaN instead of a number.
  EXPECT_TRUE(std::isnan(spec.rawValue(Bytes{0x00})));
}

TEST(CalibrationValue, DefaultSpec) {
  const session::SignalSpec spec;
  EXPECT_TRUE(spec.name.empty());
  EXPECT_EQ(spec.kind, session::SignalKind::Measurement);
  EXPECT_FALSE(spec.msbFirst);
  EXPECT_FALSE(spec.writable);
  EXPECT_FALSE(spec.bitMask);
  EXPECT_TRUE(spec.events.empty());
  EXPECT_EQ(spec.conversion.spec.type, ConversionType::IDENTICAL);
  // The type in the spec and the evaluator that does the work are separate, so both are checked.
  EXPECT_TRUE(std::holds_alternative<Conversion::Identity>(spec.conversion.evaluator));
}

} // namespace
} // namespace q7::a2l
