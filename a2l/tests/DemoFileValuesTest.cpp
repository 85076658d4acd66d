// Conversions and signals of a published A2L file, read by the real loader.
#include "a2l/A2lReader.h"
#include "a2l/ConversionBuilder.h"
#include "a2l/SignalResolution.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <cmath>

namespace q7::a2l {
namespace {

class DemoFileValues : public ::testing::Test {
protected:
  void SetUp() override {
    Q7_REQUIRE_TESTDATA();
    Result<A2lFile> file = load(test::testdataFile("a2l/ASAP2_Demo_V161.a2l"));
    ASSERT_TRUE(file.ok()) << file.error().message;
    ASSERT_FALSE(file.value().modules.empty());
    a2l = std::move(file).value();
  }
  const Module& module() const { return a2l.modules.front(); }

  A2lFile a2l;
};

// Does raw -> physical -> raw give the raw value back for this conversion?
bool invertibleAt(const Conversion& conversion, double raw) {
  if (const auto* table = std::get_if<Conversion::Table>(&conversion.evaluator)) {
    if (table->interpolate) return raw >= table->points.front().first && raw <= table->points.back().first;
    for (const auto& point : table->points)
      if (point.first == raw) return true;
    return false;
  }
  if (const auto* pair = std::get_if<Conversion::FormulaPair>(&conversion.evaluator)) return pair->inverse.has_value();
  return true;
}

TEST_F(DemoFileValues, EveryCompuMethodBuildsAndRoundTrips) {
  ASSERT_EQ(module().compuMethods.size(), 16u);
  const double raws[] = {-3, -1, 0, 1, 2, 2.5, 5, 7.5, 10, 13, 100};
  for (const CompuMethod& method : module().compuMethods) {
    SCOPED_TRACE(method.name);
    const Result<Conversion> built = buildConversion(module(), method.name);
    ASSERT_TRUE(built.ok()) << built.error().message;
    const Conversion& conversion = built.value();
    EXPECT_EQ(conversion.spec.type, method.conversionType);
    EXPECT_EQ(conversion.spec.unit, method.unit);
    int checked = 0;
    for (const double raw : raws) {
      const double physical = conversion.toPhysical(raw);
      EXPECT_FALSE(conversion.format(raw).empty());
      if (!invertibleAt(conversion, raw)) continue;
      const Result<double> back = conversion.toRaw(physical);
      ASSERT_TRUE(back.ok()) << "raw " << raw << ": " << back.error().message;
      EXPECT_NEAR(back.value(), raw, 1e-9 * std::max(1.0, std::fabs(raw))) << "raw " << raw;
      ++checked;
    }
    const bool oneWayFormula = method.conversionType == ConversionType::FORM && method.formulaInv.empty();
    if (oneWayFormula)
      EXPECT_EQ(conversion.toRaw(1).error().code, ErrorCode::unsupported);
    else
      EXPECT_GT(checked, 0);
  }
}

TEST_F(DemoFileValues, KnownConversionsGiveTheirValues) {
  const auto build = [&](std::string_view name) { return buildConversion(module(), name).value(); };
  EXPECT_EQ(build("CM.LINEAR.MUL_2").format(3), "6.0");
  EXPECT_EQ(build("CM.RAT_FUNC.DIV_10").toPhysical(250), 25);
  EXPECT_EQ(build("CM.FORM.X_PLUS_4").format(3), "7.0");
  EXPECT_EQ(build("CM.VIRTUAL.EXTERNAL_VALUE").toPhysical(3), 12);
  EXPECT_EQ(build("CM.TAB_INTP.NO_DEFAULT_VALUE").toPhysical(11.5), 110.5);
  EXPECT_EQ(build("CM.TAB_VERB.DEFAULT_VALUE").format(2), "Square");
  EXPECT_EQ(build("CM.TAB_VERB.DEFAULT_VALUE").format(9), "unknown signal type");
  EXPECT_EQ(build("CM.TAB_VERB.NO_DEFAULT_VALUE").format(9), "9");
  EXPECT_EQ(build("CM.TAB_VERB.NO_DEFAULT_VALUE").parseVerbal("green").value(), 5);
}

TEST_F(DemoFileValues, ScalarSignalsResolveAndOthersAreRefusedForTheirShape) {
  std::size_t resolved = 0;
  const auto check = [&](const std::string& name) {
    const Result<session::SignalSpec> spec = resolveSignal(module(), name, false);
    if (spec) {
      ++resolved;
      EXPECT_EQ(spec.value().name, name);
      return;
    }
    // Only the shape of an object may stop it, never its conversion.
    EXPECT_EQ(spec.error().code, ErrorCode::unsupported) << spec.error().message;
  };
  for (const Measurement& m : module().measurements) check(m.name);
  for (const Characteristic& c : module().characteristics) check(c.name);
  EXPECT_GT(resolved, 10u);
}

} // namespace
} // namespace q7::a2l
