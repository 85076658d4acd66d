// Conversions and signals of A2L files with every kind of conversion, read by
// the real loader: the published demonstration file (optional) and our own.
#include "a2l/A2lReader.h"
#include "a2l/ConversionBuilder.h"
#include "a2l/SignalResolution.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace q7::a2l {
namespace {

// Both paths are relative to testdata/.
constexpr const char* kDemoFile = "a2l/ASAP2_Demo_V161.a2l";
constexpr const char* kOwnFile = "own/every_kind.a2l";

// The file below testdata/ given as the parameter.
class FileValues : public ::testing::TestWithParam<const char*> {
protected:
  void SetUp() override { loadFile(GetParam()); }
  // A fatal failure in here returns from this helper alone, but since it runs within SetUp,
  // GoogleTest then leaves out the test body. The tests can therefore rely on a loaded model.
  void loadFile(const char* relative) {
    Q7_REQUIRE_TESTDATA(relative);
    Result<A2lFile> file = load(test::testdataFile(relative));
    ASSERT_TRUE(file.ok()) << file.error().message;
    // module() takes the first element, which would be undefined for an empty list.
    ASSERT_FALSE(file.value().modules.empty());
    a2l = std::move(file).value();
  }
  // Looks at the first module only and returns a reference into a2l, which lives as long as the
  // test.
  const Module& module() const { return a2l.modules.front(); }

  A2lFile a2l;
};

// Does raw -> physical -> raw give the raw value back for this conversion?
bool invertibleAt(const Conversion& conversion, double raw) {
  if (const auto* table = std::get_if<Conversion::Table>(&conversion.evaluator)) {
    // Outside the points toPhysical clamps, so the way back would give the end point and not the
    // raw value. The points are sorted by input, so the first and last bound the range.
    if (table->interpolate) return raw >= table->points.front().first && raw <= table->points.back().first;
    // Without interpolation, an input between the points gives a neighbour's output or the
    // default; just the listed inputs can come back.
    for (const auto& point : table->points)
      if (point.first == raw) return true;
    return false;
  }
  if (const auto* pair = std::get_if<Conversion::FormulaPair>(&conversion.evaluator)) return pair->inverse.has_value();
  // The other evaluators are taken as invertible at each raw value the test tries. A file with a
  // factor of 0 would break this and fail the round trip.
  return true;
}

class DemoFileValues : public FileValues {
protected:
  // Replaces the parameterised SetUp. The tests of this fixture use TEST_F and have no parameter,
  // so GetParam() would abort them.
  void SetUp() override { loadFile(kDemoFile); }
};

class OwnFileValues : public FileValues {
protected:
  void SetUp() override { loadFile(kOwnFile); }
};

TEST_P(FileValues, EveryCompuMethodBuildsAndRoundTrips) {
  // Negative, fractional and large values are mixed so that each table of the files has at least
  // one input that can be inverted; the count below insists on it.
  const double raws[] = {-3, -1, 0, 1, 2, 2.5, 5, 7.5, 10, 13, 100};
  for (const CompuMethod& method : module().compuMethods) {
    SCOPED_TRACE(method.name);
    const Result<Conversion> built = buildConversion(module(), method.name);
    ASSERT_TRUE(built.ok()) << built.error().message;
    const Conversion& conversion = built.value();
    EXPECT_EQ(conversion.spec.type, method.conversionType);
    EXPECT_EQ(conversion.spec.unit, method.unit);
    // Counts the raw values that really made the round trip, so that skipping all of them cannot
    // pass as success.
    int checked = 0;
    for (const double raw : raws) {
      const double physical = conversion.toPhysical(raw);
      EXPECT_FALSE(conversion.format(raw).empty());
      // The forward conversion and the text are still exercised for the raw values skipped here.
      if (!invertibleAt(conversion, raw)) continue;
      const Result<double> back = conversion.toRaw(physical);
      ASSERT_TRUE(back.ok()) << "raw " << raw << ": " << back.error().message;
      // The tolerance is relative above 1 and fixed below: 1e-7 for raw 100, 1e-9 for raw 0.5 or
      // 0.
      EXPECT_NEAR(back.value(), raw, 1e-9 * std::max(1.0, std::fabs(raw))) << "raw " << raw;
      ++checked;
    }
    // Without an inverse no raw value can be checked, so the expected outcome is the unsupported
    // error instead of a count above 0.
    const bool oneWayFormula = method.conversionType == ConversionType::FORM && method.formulaInv.empty();
    if (oneWayFormula)
      EXPECT_EQ(conversion.toRaw(1).error().code, ErrorCode::unsupported);
    else
      EXPECT_GT(checked, 0);
  }
}

TEST_F(DemoFileValues, KnownConversionsGiveTheirValues) {
  // The names and values below belong to one state of the file; another number of methods points
  // to a different one.
  ASSERT_EQ(module().compuMethods.size(), 16u);
  const auto build = [&](std::string_view name) { return buildConversion(module(), name).value(); };
  EXPECT_EQ(build("CM.LINEAR.MUL_2").format(3), "6.0");
  EXPECT_EQ(build("CM.RAT_FUNC.DIV_10").toPhysical(250), 25);
  EXPECT_EQ(build("CM.FORM.X_PLUS_4").format(3), "7.0");
  EXPECT_EQ(build("CM.VIRTUAL.EXTERNAL_VALUE").toPhysical(3), 12);
  EXPECT_EQ(build("CM.TAB_INTP.NO_DEFAULT_VALUE").toPhysical(11.5), 110.5);
  EXPECT_EQ(build("CM.TAB_VERB.DEFAULT_VALUE").format(2), "Square");
  // The raw value 9 is in neither table: the one with a default gives its text, the next one
  // prints the number.
  EXPECT_EQ(build("CM.TAB_VERB.DEFAULT_VALUE").format(9), "unknown signal type");
  EXPECT_EQ(build("CM.TAB_VERB.NO_DEFAULT_VALUE").format(9), "9");
  EXPECT_EQ(build("CM.TAB_VERB.NO_DEFAULT_VALUE").parseVerbal("green").value(), 5);
}

TEST_F(OwnFileValues, HasEveryKindOfConversion) {
  // A set drops repeated kinds, so the file may hold several methods of each. The comparison makes
  // sure that the round-trip test meets all seven kinds through this file, even where the
  // demonstration file is absent.
  std::set<ConversionType> kinds;
  for (const CompuMethod& method : module().compuMethods) kinds.insert(method.conversionType);
  EXPECT_EQ(kinds, (std::set<ConversionType>{ConversionType::IDENTICAL, ConversionType::LINEAR,
                                             ConversionType::RAT_FUNC, ConversionType::TAB_INTP,
                                             ConversionType::TAB_NOINTP, ConversionType::TAB_VERB,
                                             ConversionType::FORM}));
}

TEST_F(OwnFileValues, KnownConversionsGiveTheirValues) {
  const auto build = [&](std::string_view name) { return buildConversion(module(), name).value(); };
  EXPECT_EQ(build("CM_IDENT").format(7), "7");
  EXPECT_EQ(build("CM_LINEAR").format(4), "10.0");
  EXPECT_EQ(build("CM_LINEAR").toRaw(10).value(), 4);
  EXPECT_EQ(build("CM_RAT").toPhysical(16), 2);
  EXPECT_EQ(build("CM_RAT").toRaw(2).value(), 16);
  EXPECT_EQ(build("CM_TEMP").toPhysical(0), -40);
  EXPECT_EQ(build("CM_FORM").toPhysical(2), 7); // X1*sysc(GAIN)+1 with GAIN 3
  EXPECT_EQ(build("CM_FORM").toRaw(7).value(), 2);
  EXPECT_EQ(build("CM_FORM_ONEWAY").toPhysical(5), 25);
  // The forward formula gives 25 for 5, but without an inverse the way back is an error.
  EXPECT_FALSE(build("CM_FORM_ONEWAY").toRaw(25).ok());
  EXPECT_EQ(build("CM_TAB_INTP").toPhysical(15), 12.5);
  // The interpolated table is inverted between its points as well, so 12.5 leads back to 15.
  EXPECT_EQ(build("CM_TAB_INTP").toRaw(12.5).value(), 15);
  EXPECT_EQ(build("CM_TAB_NOINTP").toPhysical(2), 250);
  // Raw 2 has an entry, raw 3 has none and gets the table's default.
  EXPECT_EQ(build("CM_TAB_NOINTP").toPhysical(3), -1);
  EXPECT_EQ(build("CM_VERB").format(1), "first");
  EXPECT_EQ(build("CM_VERB").format(7), "no gear");
  EXPECT_EQ(build("CM_VERB").parseVerbal("second").value(), 2);
  EXPECT_EQ(build("CM_VERB_NODEFAULT").format(5), "5");
  EXPECT_EQ(build("CM_VERB_RANGE").format(9.5), "low");
  EXPECT_EQ(build("CM_VERB_RANGE").format(50), "high");
  // 200 lies in no range of the table, so its default text appears.
  EXPECT_EQ(build("CM_VERB_RANGE").format(200), "out of range");
}

TEST_P(FileValues, ScalarSignalsResolveAndOthersAreRefusedForTheirShape) {
  std::size_t resolved = 0;
  // Handles one name and returns early on success; the failures are not fatal, so one bad object
  // does not hide the rest.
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
  // Refusals are allowed above, so a resolver that refused everything would pass without this
  // lower bound.
  EXPECT_GT(resolved, 10u);
}

// The order matters: the name function below calls index 0 "own". The paths themselves cannot
// serve as test names, because GoogleTest does not accept slashes and dots in them.
INSTANTIATE_TEST_SUITE_P(PublishedAndOwn, FileValues, ::testing::Values(kOwnFile, kDemoFile),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return info.index == 0 ? std::string("own") : std::string("demo");
                         });

} // namespace
} // namespace q7::a2l
