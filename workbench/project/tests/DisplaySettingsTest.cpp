/*
 * Pins down how the view settings and signal limits of a display travel to JSON and back. Reading
 * works on top of settings the caller supplies, so what the JSON leaves out keeps its value, while
 * a wrong type throws. Writing leaves out a range without two finite ends and a signal without
 * limits. The fingerprint texts are checked apart from that, because they pass over the visible
 * range. The tests share no state.
 */
#include "workbench/project/DisplaySettings.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/JsonRead.h"

namespace q7::gui {
namespace {

using json = nlohmann::json;

// Takes the settings by value, so the caller's object stays as it was and can be compared with the
// result.
AxesSettings readView(const char* text, AxesSettings settings = {}) {
  axesFromJson(platform::JsonNode(json::parse(text)), settings);
  return settings;
}

TEST(AxesSettings, Defaults) {
  const AxesSettings s;
  const AxisSettings& x = s.axes[0];
  EXPECT_FALSE(x.autoFit);
  EXPECT_TRUE(x.label && x.gridLines && x.tickMarks && x.tickLabels);
  EXPECT_FALSE(x.invert || x.opposite || x.lockMin || x.lockMax || x.min || x.max);
  // Index 0 is the x axis and 1 to 10 are Y1 to Y10, so an even index is an even Y number. Unlike
  // x, the Y axes fit themselves by default, and Y1 alone has grid lines.
  for (std::size_t i = 1; i <= 10; ++i) {
    SCOPED_TRACE(i);
    const AxisSettings& y = s.axes[i];
    EXPECT_TRUE(y.autoFit && y.label && y.tickMarks && y.tickLabels);
    EXPECT_EQ(y.gridLines, i == 1);
    EXPECT_EQ(y.opposite, i % 2 == 0); // Y2, Y4, ... on the right
    EXPECT_FALSE(y.invert || y.lockMin || y.lockMax || y.min || y.max);
  }
  EXPECT_TRUE(s.legend.show && s.legend.outside && s.legend.horizontal);
  EXPECT_EQ(s.legend.location, "N");
  EXPECT_TRUE(s.mousePosition && s.boxSelect);
  EXPECT_FALSE(s.crosshairs || s.equal || s.steps || s.stacked);
}

TEST(AxesSettings, JsonRoundTripKeepsEverySetting) {
  AxesSettings s;
  s.axes[0].invert = true;
  s.axes[0].min = -1.5;
  s.axes[0].max = 20.25;
  s.axes[3].lockMax = true;
  s.axes[10].tickLabels = false;
  s.legend = {false, false, true, "SW"};
  s.crosshairs = s.steps = s.stacked = true;
  s.boxSelect = false;
  AxesSettings back;
  axesFromJson(platform::JsonNode(axesToJson(s)), back);
  EXPECT_EQ(back, s);

  // The nine members are the nine flags of an axis; min and max would make eleven.
  const json view = axesToJson(AxesSettings{});
  EXPECT_EQ(view["axes"].size(), 11u);
  EXPECT_EQ(view["axes"][0].size(), 9u); // no "min"/"max" without a range
  EXPECT_EQ(view["legend"]["location"], "N");
}

TEST(AxesSettings, ReadingOverwritesOnlyWhatTheViewHolds) {
  AxesSettings changed;
  changed.steps = true;
  changed.axes[5].invert = true;
  // An empty document, a null and an empty object in place of the axes array all count as nothing
  // held. The non-default values in the object passed in show that nothing is reset.
  EXPECT_EQ(readView("{}", changed), changed);
  EXPECT_EQ(readView(R"({"axes": null})", changed), changed);
  EXPECT_EQ(readView(R"({"axes": {}})", changed), changed);

  // Twelve elements: the twelfth is ignored.
  json twelve = json::object();
  twelve["axes"] = json::array();
  for (int i = 0; i < 12; ++i) twelve["axes"].push_back({{"invert", true}});
  AxesSettings all;
  axesFromJson(platform::JsonNode(twelve), all);
  for (const AxisSettings& axis : all.axes) EXPECT_TRUE(axis.invert);

  // Both values are the opposite of the defaults (x false, Y1 true), so they must come from the
  // text. The third axis is not in the array and keeps its default.
  const AxesSettings two = readView(R"({"axes": [{"autoFit": true}, {"autoFit": false}]})");
  EXPECT_TRUE(two.axes[0].autoFit);
  EXPECT_FALSE(two.axes[1].autoFit);
  EXPECT_TRUE(two.axes[2].autoFit);

  // Half a range is no range.
  const AxesSettings half = readView(R"({"axes": [{"min": 1}]})");
  EXPECT_FALSE(half.axes[0].min || half.axes[0].max);
  const AxesSettings range = readView(R"({"axes": [{"min": 1, "max": 2.5}]})");
  EXPECT_EQ(range.axes[0].min, 1.0);
  EXPECT_EQ(range.axes[0].max, 2.5);

  // A location outside the known ones is neither refused nor replaced; it goes back into the file
  // as it was read.
  const AxesSettings odd = readView(R"({"legend": {"location": "somewhere"}, "stacked": true})");
  EXPECT_EQ(odd.legend.location, "somewhere");
  EXPECT_EQ(axesToJson(odd)["legend"]["location"], "somewhere");
  EXPECT_TRUE(odd.stacked);
}

TEST(AxesSettings, WrongTypesThrow) {
  // The object {"a": 1} fails through its element, a number where an axis object belongs; the
  // empty object in the test above has no such element and passes. A flag takes no number either,
  // hence "steps": 1.
  for (const char* text : {R"({"axes": [5]})", R"({"legend": []})", R"({"axes": "x"})", R"({"axes": {"a": 1}})",
                           R"({"steps": 1})", R"({"axes": [{"min": "1", "max": 2}]})", R"([])"}) {
    SCOPED_TRACE(text);
    AxesSettings s;
    EXPECT_THROW(axesFromJson(platform::JsonNode(json::parse(text)), s), platform::JsonError);
  }
}

TEST(AxesSettings, RangeOnlyWithBothEndsAndFinite) {
  AxesSettings s;
  s.axes[1].min = 3.0;
  EXPECT_FALSE(axesToJson(s)["axes"][1].contains("min"));
  // JSON has no infinity and the library would write null, which the reader refuses as an axis
  // limit. The whole range is therefore left out, the finite min of 3.0 with it.
  s.axes[1].max = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(axesToJson(s)["axes"][1].contains("min")); // never a null in the file
  s.axes[1].max = 4.0;
  EXPECT_EQ(axesToJson(s)["axes"][1]["max"], 4.0);
}

TEST(SignalLimits, JsonForms) {
  // An entry without limits, or one that is no object, still gives a map entry with nothing set.
  // Writing drops both, so three entries read become one written.
  const LimitsMap read = limitsFromJson(platform::JsonNode(json::parse(R"({"a": {"max": 5}, "b": {}, "c": 3})")));
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read.at("a"), (SignalLimits{std::nullopt, std::nullopt, std::nullopt, 5.0}));
  EXPECT_EQ(read.at("b"), SignalLimits{});
  EXPECT_EQ(read.at("c"), SignalLimits{});
  EXPECT_EQ(limitsToJson(read), json::parse(R"({"a": {"max": 5.0}})"));

  // An array is read like an object whose keys are the positions, "0" and "1" here.
  const LimitsMap array = limitsFromJson(platform::JsonNode(json::parse(R"([{"min": 1}, {"scaleMin": 0, "scaleMax": 2}])")));
  EXPECT_EQ(array.at("0").min, 1.0);
  EXPECT_EQ(array.at("1").scaleMax, 2.0);
  EXPECT_TRUE(limitsFromJson(platform::JsonNode(json())).empty());
  EXPECT_EQ(limitsFromJson(platform::JsonNode(json(7))).count(""), 1u);
  EXPECT_THROW(limitsFromJson(platform::JsonNode(json::parse(R"({"a": {"min": "low"}})"))), platform::JsonError);
}

TEST(DisplaySettings, FingerprintsAndKindNames) {
  AxesSettings a;
  AxesSettings b;
  b.axes[0].min = 5;
  b.axes[0].max = 10;
  b.axes[4].min = -1;
  b.axes[4].max = 1;
  EXPECT_EQ(axesFingerprintText(a), axesFingerprintText(b)); // zoom and pan are no change
  b.steps = true;
  EXPECT_NE(axesFingerprintText(a), axesFingerprintText(b));
  EXPECT_EQ(axesFingerprintText(a).find(' '), std::string::npos);

  // The first of the four values is scaleMin; the signal without limits does not reach the text.
  LimitsMap limits{{"x", {1.0, std::nullopt, std::nullopt, std::nullopt}}, {"empty", {}}};
  EXPECT_EQ(limitsFingerprintText(limits), R"({"x":{"scaleMin":1.0}})");

  EXPECT_STREQ(displayKindName(DisplayKind::Scope), "scope");
  EXPECT_STREQ(displayKindName(DisplayKind::Numeric), "numeric");
  EXPECT_STREQ(displayKindName(DisplayKind::Bars), "bars");
  EXPECT_STREQ(displayKindName(DisplayKind::Console), "console");
  // A value outside the enumeration and a name in the wrong case both fall back to the scope
  // instead of failing.
  EXPECT_STREQ(displayKindName(static_cast<DisplayKind>(7)), "scope");
  EXPECT_EQ(displayKindFromName("bars"), DisplayKind::Bars);
  EXPECT_EQ(displayKindFromName("Bars"), DisplayKind::Scope);
}

} // namespace
} // namespace q7::gui
