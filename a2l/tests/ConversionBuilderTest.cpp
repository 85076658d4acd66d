/*
 * Checks how buildConversion turns a named CompuMethod of a Module into a Conversion that stands
 * on its own. It finds the method, copies the fields that its type uses, fetches the table it
 * refers to or expands the constants in its formulas, and lets the Conversion be created from the
 * result. The fixture fills one module with a method for each case, good and bad. The tests then
 * name a method and look at the values it converts or at the exact error.
 */
#include "a2l/ConversionBuilder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace q7::a2l {
namespace {

// The format "%8.2" asks for two decimals, which is how tests can tell that the method's format
// reached the conversion.
CompuMethod method(std::string name, ConversionType type, std::string ref = "") {
  CompuMethod m;
  m.name = std::move(name);
  m.conversionType = type;
  m.format = "%8.2";
  m.unit = "rpm";
  m.compuTabRef = std::move(ref);
  return m;
}

class ConversionBuilder : public ::testing::Test {
protected:
  // The methods come first and may refer to tables that are added further down or not at all;
  // references are resolved when a test builds a conversion.
  void SetUp() override {
    CompuMethod identical = method("ident", ConversionType::IDENTICAL);
    identical.format = "%6.2";
    module.compuMethods.push_back(identical);

    CompuMethod linear = method("linear", ConversionType::LINEAR);
    linear.coeffsLinear = {0.5, 10};
    linear.formula = "X1*1000"; // ignored: the type does not use it
    // No such table exists. The build must still succeed, since a LINEAR method does not look at
    // its table reference.
    linear.compuTabRef = "missing";
    module.compuMethods.push_back(linear);

    // The coefficients keep the defaults of CompuMethod, and a test expects the identity from
    // them.
    CompuMethod ratIdentity = method("rat.ident", ConversionType::RAT_FUNC);
    module.compuMethods.push_back(ratIdentity);
    CompuMethod rat = method("rat", ConversionType::RAT_FUNC);
    rat.coeffs = {0, 4, 8, 0, 0, 1}; // raw = 4p + 8
    module.compuMethods.push_back(rat);

    // The method asks for interpolation while its table declares TAB_NOINTP, so the result shows
    // which of the two decides.
    module.compuMethods.push_back(method("intp", ConversionType::TAB_INTP, "tab.declared.nointp"));
    module.compuMethods.push_back(method("nointp", ConversionType::TAB_NOINTP, "tab.default"));
    module.compuMethods.push_back(method("intp.empty", ConversionType::TAB_INTP, "tab.empty"));
    module.compuMethods.push_back(method("intp.missing", ConversionType::TAB_INTP, "tab.none"));
    module.compuMethods.push_back(method("verb", ConversionType::TAB_VERB, "vtab"));
    module.compuMethods.push_back(method("verb.range", ConversionType::TAB_VERB, "vtab.range"));
    // The reference names a table that exists, but a numeric one, which a TAB_VERB method must not
    // find.
    module.compuMethods.push_back(method("verb.numeric", ConversionType::TAB_VERB, "tab.default"));

    CompuMethod form = method("form", ConversionType::FORM);
    // Both notations for a system constant, sysc(NAME) and $(NAME), appear in each direction.
    form.formula = "X1*sysc(GAIN)+$(OFFSET)";
    form.formulaInv = "(X1-$(OFFSET))/sysc(GAIN)";
    module.compuMethods.push_back(form);
    CompuMethod oneWay = method("form.oneway", ConversionType::FORM);
    oneWay.formula = "X1*2";
    module.compuMethods.push_back(oneWay);
    CompuMethod unknownConstant = method("form.unknown", ConversionType::FORM);
    unknownConstant.formula = "X1+sysc(NOPE)";
    module.compuMethods.push_back(unknownConstant);
    CompuMethod badInverse = method("form.badinv", ConversionType::FORM);
    // The forward formula is valid, so a failure can come only from the inverse.
    badInverse.formula = "X1";
    badInverse.formulaInv = "X1+$(NOPE)";
    module.compuMethods.push_back(badInverse);
    CompuMethod syntax = method("form.syntax", ConversionType::FORM);
    syntax.formula = "X1+";
    module.compuMethods.push_back(syntax);
    module.compuMethods.push_back(method("form.empty", ConversionType::FORM));

    CompuTab declaredNoIntp;
    declaredNoIntp.name = "tab.declared.nointp";
    declaredNoIntp.conversionType = ConversionType::TAB_NOINTP;
    // The pairs are listed with falling inputs, to show that the spec keeps the order of the
    // model.
    declaredNoIntp.pairs = {{10, 100}, {0, 0}};
    module.compuTabs.push_back(declaredNoIntp);
    CompuTab withDefault;
    withDefault.name = "tab.default";
    withDefault.conversionType = ConversionType::TAB_NOINTP;
    withDefault.pairs = {{0, 10}, {2, 20}};
    withDefault.defaultNumeric = -1;
    module.compuTabs.push_back(withDefault);
    CompuTab empty;
    empty.name = "tab.empty";
    module.compuTabs.push_back(empty);

    CompuVtab vtab;
    vtab.name = "vtab";
    vtab.entries = {{0, 0, "OFF"}, {1, 1, "ON"}};
    vtab.defaultValue = "INVALID";
    module.compuVtabs.push_back(vtab);
    CompuVtab range;
    range.name = "vtab.range";
    // The ranges are out of order and leave a gap between 9.5 and 10.
    range.entries = {{10, 20, "HIGH"}, {0, 9.5, "LOW"}};
    module.compuVtabs.push_back(range);

    // OFFSET is an expression, not a plain number. Pasted without parentheses, X1-$(OFFSET) would
    // become X1-1+1, which is X1 instead of X1-2.
    module.systemConstants = {{"GAIN", "4"}, {"OFFSET", "1+1"}};
    // Runs after all lists are filled, so that the index covers every entry.
    module.rebuildIndex();
  }

  // A function that returns a value cannot use ASSERT, so a failed build is recorded and an
  // identity conversion is returned to let the test go on.
  Conversion build(std::string_view name) {
    Result<Conversion> conversion = buildConversion(module, name);
    EXPECT_TRUE(conversion.ok()) << name << ": " << conversion.error().message;
    return conversion ? std::move(conversion).value() : Conversion();
  }

  // The ASSERT leaves just this helper, so a test with several expected failures still checks the
  // later ones.
  void expectFailure(std::string_view name, ErrorCode code, const std::string& message) {
    const Result<Conversion> conversion = buildConversion(module, name);
    ASSERT_FALSE(conversion.ok()) << name;
    EXPECT_EQ(conversion.error().code, code);
    EXPECT_EQ(conversion.error().message, message);
    EXPECT_EQ(conversion.error().osError, 0);
    EXPECT_EQ(conversion.error().nativeCode, -1);
  }

  Module module;
};

TEST_F(ConversionBuilder, NoMethodGivesTheIdentityWithoutLookingAtTheModule) {
  // With nothing in the module, any lookup would fail; success shows that none is needed for these
  // two names.
  const Module empty;
  for (const char* name : {"NO_COMPU_METHOD", ""}) {
    const Result<Conversion> conversion = buildConversion(empty, name);
    ASSERT_TRUE(conversion.ok());
    EXPECT_TRUE(std::holds_alternative<Conversion::Identity>(conversion.value().evaluator));
    EXPECT_EQ(conversion.value().spec.type, ConversionType::IDENTICAL);
    EXPECT_EQ(conversion.value().format(3.5), "3.5");
    EXPECT_TRUE(conversion.value().spec.unit.empty());
  }
  // The special name and the method names are matched with their exact case: the module has
  // "linear" but not "Linear".
  expectFailure("no_compu_method", ErrorCode::notFound, "COMPU_METHOD 'no_compu_method' not found");
  expectFailure("Linear", ErrorCode::notFound, "COMPU_METHOD 'Linear' not found");
}

TEST_F(ConversionBuilder, NumericKindsCarryTheMethodsCoefficientsUnitAndFormat) {
  const Conversion identical = build("ident");
  // The 2 in "%6.2" gives two decimals, while the width 6 adds no padding.
  EXPECT_EQ(identical.format(3), "3.00");
  EXPECT_EQ(identical.spec.unit, "rpm");

  const Conversion linear = build("linear");
  EXPECT_EQ(linear.toPhysical(4), 12);
  // Fields that the type does not use keep their defaults, so the formula and the table reference
  // set in SetUp leave no trace.
  EXPECT_EQ(linear.spec.ratFunc, (std::array<double, 6>{0, 1, 0, 0, 0, 1}));
  EXPECT_TRUE(linear.spec.formula.empty());
  EXPECT_TRUE(linear.spec.table.empty());

  EXPECT_EQ(build("rat.ident").toPhysical(7), 7);
  const Conversion rat = build("rat");
  // The coefficients give raw from physical, so this direction solves 16 = 4p + 8 for p = 2.
  EXPECT_EQ(rat.toPhysical(16), 2);
  EXPECT_EQ(rat.toRaw(2).value(), 16);
  EXPECT_EQ(rat.spec.linear, (std::array<double, 2>{1, 0}));
}

TEST_F(ConversionBuilder, TablesFollowTheMethodsType) {
  const Conversion intp = build("intp"); // its table says TAB_NOINTP
  // Halfway between (0, 0) and (10, 100) lies 50. Without interpolation the result would be one of
  // the two outputs.
  EXPECT_EQ(intp.toPhysical(5), 50);
  EXPECT_EQ(intp.spec.table.front(), (std::pair<double, double>{10, 100}));
  EXPECT_FALSE(intp.spec.defaultNumeric);

  const Conversion nointp = build("nointp");
  // Input 1 has no pair, and the table's default is given instead of a neighbour's output.
  EXPECT_EQ(nointp.toPhysical(1), -1);
  EXPECT_EQ(nointp.toPhysical(2), 20);
  EXPECT_EQ(nointp.spec.defaultNumeric, -1);

  // The table is found here but has no pairs, which is a different error from a table that is
  // missing.
  expectFailure("intp.empty", ErrorCode::invalidArgument, "conversion table is empty");
  expectFailure("intp.missing", ErrorCode::notFound, "COMPU_TAB 'tab.none' not found");
}

TEST_F(ConversionBuilder, VerbalTables) {
  const Conversion verb = build("verb");
  EXPECT_EQ(verb.format(1), "ON");
  EXPECT_EQ(verb.format(5), "INVALID");
  EXPECT_EQ(verb.spec.defaultText, "INVALID");
  // The text gives the raw value of its entry, 0 for OFF.
  EXPECT_EQ(verb.parseVerbal("OFF").value(), 0);

  const Conversion range = build("verb.range");
  ASSERT_EQ(range.spec.verbal.size(), 2u);
  EXPECT_EQ(range.spec.verbal[0].text, "HIGH");
  // The upper end of a range belongs to it.
  EXPECT_EQ(range.format(9.5), "LOW");
  EXPECT_EQ(range.format(15), "HIGH");
  // 9.7 falls into the gap and the table has no default text, so the number itself is printed with
  // the two decimals of the method.
  EXPECT_EQ(range.format(9.7), "9.70");

  expectFailure("verb.numeric", ErrorCode::notFound, "COMPU_VTAB 'tab.default' not found");
}

TEST_F(ConversionBuilder, FormulasHaveTheirConstantsExpanded) {
  const Conversion form = build("form");
  // Each constant is put in parentheses when it is expanded, which keeps the order of evaluation:
  // 3*(4)+(1+1) = 14, and back (14-2)/4 = 3.
  EXPECT_EQ(form.spec.formula, "X1*(4)+(1+1)");
  EXPECT_EQ(form.spec.formulaInv, "(X1-(1+1))/(4)");
  EXPECT_EQ(form.toPhysical(3), 14);
  EXPECT_EQ(form.toRaw(14).value(), 3);

  const Conversion oneWay = build("form.oneway");
  EXPECT_EQ(oneWay.toPhysical(3), 6);
  const Result<double> raw = oneWay.toRaw(6);
  ASSERT_FALSE(raw.ok());
  EXPECT_EQ(raw.error().code, ErrorCode::unsupported);
  EXPECT_EQ(raw.error().message, "FORM conversion without FORMULA_INV cannot be inverted");

  expectFailure("form.unknown", ErrorCode::notFound, "formula: unknown system constant 'NOPE'");
  // The message is the same for both directions and does not tell that the inverse was at fault.
  expectFailure("form.badinv", ErrorCode::notFound, "formula: unknown system constant 'NOPE'");
  expectFailure("form.syntax", ErrorCode::invalidArgument, "formula 'X1+': unexpected end");
  // A missing formula is an error, not an identity.
  expectFailure("form.empty", ErrorCode::invalidArgument, "formula '': unexpected end");
}

TEST_F(ConversionBuilder, TheConversionOutlivesTheModel) {
  Conversion conversion;
  {
    // The copy ends with this block. The texts must live in the conversion itself, or the format
    // below would read freed memory.
    Module copy = module;
    conversion = buildConversion(copy, "verb").value();
  }
  EXPECT_EQ(conversion.format(0), "OFF");
}

TEST(LinearConversion, MakesALinearConversion) {
  // The arguments are factor and offset: 2 * 3 - 1 = 5, and back (5 + 1) / 2 = 3.
  const Conversion conversion = makeLinearConversion(2, -1);
  EXPECT_EQ(conversion.toPhysical(3), 5);
  EXPECT_EQ(conversion.toRaw(5).value(), 3);
  EXPECT_EQ(conversion.spec.type, ConversionType::LINEAR);
  EXPECT_TRUE(conversion.spec.unit.empty());
  EXPECT_TRUE(conversion.spec.format.empty());
}

} // namespace
} // namespace q7::a2l
