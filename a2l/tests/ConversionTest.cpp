/*
 * Checks the conversion between raw and physical values for each type, in both directions and as
 * text. Conversion::create validates a ConversionSpec and picks an evaluator for its type; the
 * result keeps the spec next to the evaluator. toPhysical returns a plain number and uses NaN
 * where there is no solution, while toRaw and parseVerbal return a Result that carries an error.
 * format prefers a verbal text and otherwise prints the physical value with the decimals of the
 * spec's format.
 */
#include "a2l/Conversion.h"

#include <gtest/gtest.h>

#include <cmath>

namespace q7::a2l {
namespace {

// On failure the test is marked as failed but continues with an identity conversion, because a
// function with a return value cannot use ASSERT.
Conversion make(const ConversionSpec& spec) {
  Result<Conversion> conversion = Conversion::create(spec);
  EXPECT_TRUE(conversion.ok()) << conversion.error().message;
  return conversion ? std::move(conversion).value() : Conversion();
}

ConversionSpec typed(ConversionType type) {
  ConversionSpec spec;
  spec.type = type;
  return spec;
}

// The value is put into the failure message only if the assertion fails, which is when the result
// holds one.
void expectError(const Result<double>& result, ErrorCode code, const std::string& message) {
  ASSERT_FALSE(result.ok()) << "gave " << result.value();
  EXPECT_EQ(result.error().code, code);
  EXPECT_EQ(result.error().message, message);
  EXPECT_EQ(result.error().osError, 0);
  EXPECT_EQ(result.error().nativeCode, -1);
}

TEST(Conversion, DefaultAndUnknownTypesAreIdentity) {
  const Conversion byDefault;
  EXPECT_TRUE(std::holds_alternative<Conversion::Identity>(byDefault.evaluator));
  EXPECT_EQ(byDefault.spec.type, ConversionType::IDENTICAL);
  EXPECT_EQ(byDefault.spec.linear, (std::array<double, 2>{1, 0}));
  // The default coefficients mean raw = p / 1, the identity in the form of a rational function.
  EXPECT_EQ(byDefault.spec.ratFunc, (std::array<double, 6>{0, 1, 0, 0, 0, 1}));

  // A type number without an evaluator of its own is accepted and treated as the identity, yet the
  // spec keeps the number it was given.
  for (const auto type : {ConversionType::NONE, ConversionType::IDENTICAL, static_cast<ConversionType>(9)}) {
    const Conversion conversion = make(typed(type));
    EXPECT_TRUE(std::holds_alternative<Conversion::Identity>(conversion.evaluator));
    EXPECT_EQ(conversion.spec.type, type);
    EXPECT_EQ(conversion.toPhysical(5), 5);
    EXPECT_EQ(conversion.toRaw(5).value(), 5);
    EXPECT_EQ(conversion.format(5), "5");
    EXPECT_FALSE(conversion.verbalText(5));
  }
}

TEST(Conversion, Linear) {
  ConversionSpec spec = typed(ConversionType::LINEAR);
  spec.linear = {2, 1};
  const Conversion conversion = make(spec);
  EXPECT_EQ(conversion.toPhysical(3), 7);
  EXPECT_EQ(conversion.toRaw(7).value(), 3);

  spec.linear = {0, 4};
  const Conversion flat = make(spec);
  EXPECT_EQ(flat.toPhysical(123), 4);
  // Each raw value gives 4, so even 4 cannot be traced back to one of them.
  expectError(flat.toRaw(4), ErrorCode::invalidArgument, "LINEAR conversion with factor 0 cannot be inverted");
  // Asking a numeric conversion for a text is an invalid argument; an unknown text in a verbal
  // table gives notFound instead.
  expectError(flat.parseVerbal("ON"), ErrorCode::invalidArgument, "conversion is not verbal");
}

TEST(Conversion, RationalFunction) {
  const Conversion identity = make(typed(ConversionType::RAT_FUNC));
  EXPECT_EQ(identity.toPhysical(42), 42);
  EXPECT_EQ(identity.toRaw(42).value(), 42);

  ConversionSpec spec = typed(ConversionType::RAT_FUNC);
  // The six coefficients a to f mean raw = (a*p^2 + b*p + c) / (d*p^2 + e*p + f), so toPhysical is
  // the direction that has to solve an equation: 4 = 2p gives 2.
  spec.ratFunc = {0, 2, 0, 0, 0, 1}; // raw = 2p
  EXPECT_EQ(make(spec).toPhysical(4), 2);
  EXPECT_EQ(make(spec).toRaw(2).value(), 4);

  spec.ratFunc = {1, 0, 1, 0, 0, 1}; // raw = p^2 + 1
  const Conversion square = make(spec);
  // Raw 0 would need p^2 = -1, which has no real root.
  EXPECT_TRUE(std::isnan(square.toPhysical(0)));
  // Both 2 and -2 solve p^2 + 1 = 5; the positive root is given.
  EXPECT_EQ(square.toPhysical(5), 2);
  EXPECT_EQ(square.toRaw(3).value(), 10);

  spec.ratFunc = {0, 0, 1, 0, 0, 0}; // denominator always 0; b' = 0 too
  const Conversion broken = make(spec);
  // Neither p^2 nor p is left in the equation, so there is nothing to solve for and the result is
  // NaN.
  EXPECT_TRUE(std::isnan(broken.toPhysical(1)));
  expectError(broken.toRaw(1), ErrorCode::invalidArgument, "RAT_FUNC denominator is 0");

  spec.ratFunc = {0, 1, 0, 0, 1, 0}; // raw = p / p: the denominator vanishes at 0 only
  EXPECT_EQ(make(spec).toRaw(2).value(), 1);
  // The denominator depends on the value, so it is checked at each call and not just when the
  // conversion is created.
  expectError(make(spec).toRaw(0), ErrorCode::invalidArgument, "RAT_FUNC denominator is 0");
}

TEST(Conversion, InterpolatedTable) {
  ConversionSpec spec = typed(ConversionType::TAB_INTP);
  // The pairs are given with falling inputs; the evaluator sorts its own copy.
  spec.table = {{10, 100}, {0, 0}};
  const Conversion conversion = make(spec);
  EXPECT_EQ(conversion.toPhysical(5), 50);
  // Inputs beyond the ends are clamped to the output of the first or last point, and NaN gives the
  // last output.
  EXPECT_EQ(conversion.toPhysical(-3), 0);
  EXPECT_EQ(conversion.toPhysical(12), 100);
  EXPECT_EQ(conversion.toPhysical(std::nan("")), 100);
  EXPECT_EQ(conversion.toRaw(50).value(), 5);
  EXPECT_EQ(conversion.toRaw(0).value(), 0);
  // The inverse does not clamp: a value beyond the outputs is refused, since a clamped raw value
  // would stand for another physical value.
  expectError(conversion.toRaw(101), ErrorCode::invalidArgument, "value outside the conversion table");
  expectError(conversion.toRaw(-1), ErrorCode::invalidArgument, "value outside the conversion table");
  // The spec keeps the order it was given while the evaluator's points are sorted by input.
  EXPECT_EQ(conversion.spec.table.front(), (std::pair<double, double>{10, 100}));
  EXPECT_EQ(std::get<Conversion::Table>(conversion.evaluator).points.front(), (std::pair<double, double>{0, 0}));

  // Sorted by input and then by output, the points are (5, 1), (5, 3), (10, 8). Input 5 meets the
  // first of them, while 7.5 lies between the last two: 3 + 2.5 / 5 * 5 = 5.5.
  spec.table = {{10, 8}, {5, 3}, {5, 1}};
  spec.defaultNumeric = -1; // never used when interpolating
  const Conversion repeated = make(spec);
  EXPECT_EQ(repeated.toPhysical(5), 1);
  EXPECT_EQ(repeated.toPhysical(7.5), 5.5);
  EXPECT_EQ(repeated.toPhysical(20), 8);

  // Falling outputs: the inverse looks up a copy sorted by output.
  spec.table = {{0, 100}, {10, 0}};
  // By output the points are (0, 10) and (100, 0), so 25 is a quarter of the way from 10 down to
  // 0, which is 7.5.
  EXPECT_EQ(make(spec).toRaw(25).value(), 7.5);
  EXPECT_EQ(make(spec).toPhysical(2.5), 75);

  // With one point the output is constant, and its output is the one value that can be inverted.
  spec.table = {{3, 9}};
  EXPECT_EQ(make(spec).toPhysical(-100), 9);
  EXPECT_EQ(make(spec).toRaw(9).value(), 3);
}

TEST(Conversion, TableWithoutInterpolation) {
  ConversionSpec spec = typed(ConversionType::TAB_NOINTP);
  spec.table = {{2, 20}, {0, 10}};
  const Conversion nearest = make(spec);
  EXPECT_EQ(nearest.toPhysical(2), 20);
  EXPECT_EQ(nearest.toPhysical(1), 10); // equally near: the smaller input wins
  // 1.5 is 0.5 away from 2 but 1.5 away from 0.
  EXPECT_EQ(nearest.toPhysical(1.5), 20);
  EXPECT_EQ(nearest.toPhysical(-7), 10);
  EXPECT_EQ(nearest.toRaw(20).value(), 2);
  // The inverse takes exact outputs alone; 15 between 10 and 20 is neither interpolated nor
  // rounded to a neighbour.
  expectError(nearest.toRaw(15), ErrorCode::invalidArgument, "value not contained in the conversion table");

  // A default replaces the search for the nearest input: 1 now gives -1 instead of 10.
  spec.defaultNumeric = -1;
  const Conversion withDefault = make(spec);
  EXPECT_EQ(withDefault.toPhysical(1), -1);
  EXPECT_EQ(withDefault.toPhysical(0), 10);
  // The default stands for every input without a pair, so it has no raw value of its own.
  expectError(withDefault.toRaw(-1), ErrorCode::invalidArgument, "value not contained in the conversion table");
}

TEST(Conversion, EmptyTablesAreRefused) {
  for (const auto type : {ConversionType::TAB_INTP, ConversionType::TAB_NOINTP}) {
    // The refusal happens at creation, so an evaluator for a numeric table has at least one point
    // to clamp to.
    const Result<Conversion> conversion = Conversion::create(typed(type));
    ASSERT_FALSE(conversion.ok());
    EXPECT_EQ(conversion.error().code, ErrorCode::invalidArgument);
    EXPECT_EQ(conversion.error().message, "conversion table is empty");
  }
}

TEST(Conversion, VerbalTable) {
  ConversionSpec spec = typed(ConversionType::TAB_VERB);
  spec.verbal = {{0, 0, "OFF"}, {1, 1, "ON"}};
  spec.defaultText = "INVALID";
  spec.format = "%4.1";
  const Conversion conversion = make(spec);
  EXPECT_EQ(conversion.format(1), "ON");
  EXPECT_EQ(conversion.format(7), "INVALID");
  EXPECT_EQ(conversion.verbalText(0), "OFF");
  EXPECT_EQ(conversion.verbalText(7), "INVALID");
  // A verbal conversion does not change the number, whether or not an entry matches it.
  EXPECT_EQ(conversion.toPhysical(7), 7);
  EXPECT_EQ(conversion.toRaw(7).value(), 7);
  EXPECT_EQ(conversion.parseVerbal("ON").value(), 1);
  // Entries match exactly. The default text is no entry and cannot be parsed, and a number written
  // as text is not accepted here either.
  for (const char* text : {"on", " ON", "INVALID", "1", ""})
    expectError(conversion.parseVerbal(text), ErrorCode::notFound, "'" + std::string(text) + "' is not a valid value");

  spec.defaultText.clear();
  const Conversion noDefault = make(spec);
  // Without a default text the number is printed, with the one decimal of "%4.1".
  EXPECT_EQ(noDefault.format(7), "7.0");
  EXPECT_FALSE(noDefault.verbalText(7));

  // 7 lies in both LOW and HIGH, and the first entry in the list wins. Parsing gives the lower end
  // of the range, and an entry with an empty text can be found like the others.
  spec.verbal = {{0, 10, "LOW"}, {5, 20, "HIGH"}, {30, 40, ""}};
  const Conversion overlapping = make(spec);
  EXPECT_EQ(overlapping.format(7), "LOW");
  EXPECT_EQ(overlapping.parseVerbal("HIGH").value(), 5);
  EXPECT_EQ(overlapping.parseVerbal("").value(), 30);

  // Unlike the numeric tables, a verbal table may be empty; it then prints plain numbers.
  const Conversion empty = make(typed(ConversionType::TAB_VERB));
  EXPECT_TRUE(std::holds_alternative<Conversion::Verbal>(empty.evaluator));
  EXPECT_EQ(empty.format(2), "2");
}

TEST(Conversion, Formula) {
  ConversionSpec spec = typed(ConversionType::FORM);
  spec.formula = "X1*2";
  const Conversion oneWay = make(spec);
  EXPECT_EQ(oneWay.toPhysical(3), 6);
  expectError(oneWay.toRaw(6), ErrorCode::unsupported, "FORM conversion without FORMULA_INV cannot be inverted");
  EXPECT_FALSE(std::get<Conversion::FormulaPair>(oneWay.evaluator).inverse);

  // The variable may be written X as well as X1.
  spec.formulaInv = "X/2";
  const Conversion both = make(spec);
  EXPECT_EQ(both.toRaw(6).value(), 3);

  struct Bad {
    std::string formula;
    std::string inverse;
    ErrorCode code;
    std::string message;
  };
  // Both formulas are parsed at creation, so an error in the inverse appears before anyone calls
  // toRaw. A constant is unknown here because create gets no list of constants; they have to be
  // expanded before.
  const Bad bad[] = {
      {"X1*", "", ErrorCode::invalidArgument, "formula 'X1*': unexpected end"},
      {"X1", "X1+(", ErrorCode::invalidArgument, "formula 'X1+(': unexpected end"},
      {"", "", ErrorCode::invalidArgument, "formula '': unexpected end"},
      {"X1+sysc(K)", "", ErrorCode::notFound, "formula: unknown system constant 'K'"},
  };
  for (const Bad& b : bad) {
    spec.formula = b.formula;
    spec.formulaInv = b.inverse;
    const Result<Conversion> conversion = Conversion::create(spec);
    ASSERT_FALSE(conversion.ok()) << b.formula;
    EXPECT_EQ(conversion.error().code, b.code);
    EXPECT_EQ(conversion.error().message, b.message);
  }
}

TEST(Conversion, FormatsWithTheDecimalsOfTheFormat) {
  struct Case {
    const char* format;
    double value;
    const char* text;
  };
  // The digits after the dot set the decimals; the width before it is ignored. Up to 15 decimals
  // are used; 16, a negative count or one that overflows falls back to the general form, as does a
  // format without a dot. "%.0" prints 2.5 as 2 because a tie goes to the even digit. The text of
  // 1e300 would have 301 digits before the dot and is cut after 63 characters.
  const Case cases[] = {
      {"%8.3", 12.3456, "12.346"},
      {"%4", 12.3456, "12.3456"},
      {"%6.0", 12.7, "13"},
      {"%.0", 2.5, "2"},
      {"%5.15", 0.1, "0.100000000000000"},
      {"%5.16", 0.1, "0.1"},
      {"%5.-1", 1.25, "1.25"},
      {"%5.-0", 1.25, "1"},
      {"%5. 2", 1.25, "1.25"},
      {"%5.+2", 1.255, "1.25"},
      {"%5.x", 1.75, "2"}, // no digits read as 0 decimals
      {"%5.99999999999999999999", 1.25, "1.25"},
      // Integral values below 2^53 keep all their digits; others take "%g".
      {"", 1234380.0, "1234380"},
      {"", -4294967295.0, "-4294967295"},
      {"", 9007199254740991.0, "9007199254740991"},
      {"", 9007199254740992.0, "9.0072e+15"},
      {"", 1234567.5, "1.23457e+06"},
      {"", -0.0, "-0"},
      {"", 0.0001, "0.0001"},
      {"", 1e-5, "1e-05"},
      {"", std::nan(""), "nan"},
      {"", -std::numeric_limits<double>::infinity(), "-inf"},
      {"%.15", 1e300, "100000000000000005250476025520442024870446858110815915491585411"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    ConversionSpec spec;
    // The type stays the identity, so the value reaches the number formatting unchanged.
    spec.format = c.format;
    EXPECT_EQ(make(spec).format(c.value), c.text);
  }
}

TEST(Conversion, CopiesAndMovesKeepTheEvaluator) {
  ConversionSpec spec = typed(ConversionType::FORM);
  spec.formula = "X1+1";
  spec.unit = "rpm";
  const Conversion original = make(spec);
  Conversion copy = original;
  // Moves from the copy, not from the original, which is still needed for the assignment below.
  const Conversion moved = std::move(copy);
  EXPECT_EQ(moved.toPhysical(1), 2);
  EXPECT_EQ(moved.spec.unit, "rpm");
  Conversion assigned;
  assigned = original;
  EXPECT_EQ(assigned.toPhysical(2), 3);
}

TEST(Conversion, InterpolateByInputOrOutput) {
  const std::vector<std::pair<double, double>> points = {{0, 10}, {1, 20}, {3, 40}};
  // The flag selects the column that is searched: true looks up an input and returns an output,
  // false does the reverse. Input 2 is halfway between 1 and 3 and gives 30; output 30 leads back
  // to 2.
  EXPECT_EQ(interpolate(points, 2, true), 30);
  EXPECT_EQ(interpolate(points, 30, false), 2);
  // Values beyond the ends are clamped in this direction too, so refusing them is left to the
  // caller.
  EXPECT_EQ(interpolate(points, 5, false), 0);
  EXPECT_EQ(interpolate(points, 50, false), 3);
  // Of two points with the same input, the later one starts the next segment: halfway from (1, 5)
  // to (2, 6) is 5.5.
  EXPECT_EQ(interpolate({{1, 1}, {1, 5}, {2, 6}}, 1.5, true), 5.5);
}

} // namespace
} // namespace q7::a2l
