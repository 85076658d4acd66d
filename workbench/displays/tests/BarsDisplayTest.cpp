// The bars display's scale, positions, dragged limits and bar colours, and
// the commit rules of the limits dialog's texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include "tests/support/TestEnv.h"
#include "tests/support/gui/AppHarness.h"
#include "workbench/displays/BarScale.h"
#include "workbench/catalogue/Catalogue.h"
#include "workbench/displays/tests/DisplayFixtures.h"
#include "workbench/displays/tests/ScopeFixtures.h"

namespace q7::gui {
namespace {

using Range = std::optional<std::pair<double, double>>;

TEST(BarScale, A2lLimitsThenTheValuesSeenThenZeroToOneWithOverrides) {
  CatalogEntry limited;
  limited.lowerLimit = -10;
  limited.upperLimit = 10;
  CatalogEntry unlimited; // upper not above lower
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    const CatalogEntry* entry;
    Range seen;
    SignalLimits limits;
    double lo, hi;
  };
  const Case cases[] = {
      {"nothing known", &unlimited, std::nullopt, {}, 0, 1},
      {"no catalogue row", nullptr, std::nullopt, {}, 0, 1},
      {"A2L limits", &limited, std::pair{2.0, 3.0}, {}, -10, 10},
      {"values seen", &unlimited, std::pair{2.0, 5.0}, {}, 2, 5},
      {"one value seen is no range", nullptr, std::pair{4.0, 4.0}, {}, 0, 1},
      {"a seen range not grown yet", nullptr, std::pair{inf, -inf}, {}, 0, 1},
      {"scale min replaces lo", &limited, std::nullopt, {-20.0, std::nullopt, std::nullopt, std::nullopt}, -20, 10},
      {"scale max below lo widens", &unlimited, std::nullopt, {std::nullopt, -5.0, std::nullopt, std::nullopt}, 0, 1},
      {"both replaced", &limited, std::nullopt, {100.0, 300.0, std::nullopt, std::nullopt}, 100, 300},
  };
  for (const Case& c : cases) {
    const BarScale scale = barScale(c.entry, c.seen, c.limits);
    EXPECT_EQ(scale.lo, c.lo) << c.what;
    EXPECT_EQ(scale.hi, c.hi) << c.what;
  }
}

TEST(BarScale, PositionsAndDraggedValuesInWholeSteps) {
  const BarScale scale{-10, 10};
  EXPECT_FLOAT_EQ(barX(0, scale, 100, 200), 200); // a bar on -10..10 grows from the middle
  EXPECT_FLOAT_EQ(barX(-50, scale, 100, 200), 100);
  EXPECT_FLOAT_EQ(barX(50, scale, 100, 200), 300);

  const double step = 20.0 / 1000;
  for (float x : {101.3f, 150.0f, 187.77f, 233.33f, 299.9f}) {
    const double value = handleValue(x, scale, 100, 200);
    EXPECT_NEAR(value / step, std::round(value / step), 1e-6) << x;
    EXPECT_NEAR(value, (x - 100) / 200.0 * 20 - 10, step / 2 + 1e-9) << x;
  }
  EXPECT_EQ(handleValue(50, scale, 100, 200), -10); // beyond the ends: stops there
  EXPECT_EQ(handleValue(400, scale, 100, 200), 10);

  SignalLimits limits;
  limits.min = 2;
  limits.max = 5;
  EXPECT_EQ(holdLimit(7, false, limits), 5); // min stops at a set max
  EXPECT_EQ(holdLimit(1, true, limits), 2);  // max stops at a set min
  EXPECT_EQ(holdLimit(7, true, limits), 7);
  EXPECT_EQ(holdLimit(7, false, SignalLimits{}), 7);
}

TEST(BarScale, GreenWithinOrangeBelowRedAbove) {
  SignalLimits limits;
  limits.min = 2;
  limits.max = 5;
  struct Case {
    double value;
    BarState state;
  };
  for (const Case& c : {Case{2, BarState::within}, Case{5, BarState::within}, Case{1.9, BarState::below},
                        Case{5.1, BarState::above}})
    EXPECT_EQ(barState(c.value, limits), c.state) << c.value;
  EXPECT_EQ(barState(100, SignalLimits{}), BarState::within);
  SignalLimits onlyMin;
  onlyMin.min = 2;
  EXPECT_EQ(barState(100, onlyMin), BarState::within);
}

TEST(LimitTexts, CommittedTextsAreNumbersOrUnset) {
  struct Case {
    std::string text;
    std::optional<double> value;
    std::string shown;
  };
  const Case cases[] = {
      {"abc", std::nullopt, ""},  {"1e3", 1000, "1000"},   {"12abc", 12, "12"},        {"nan", std::nullopt, ""},
      {"", std::nullopt, ""},     {"  7.5", 7.5, "7.5"},   {"-0.25 V", -0.25, "-0.25"}, {"1e999", std::nullopt, ""},
      {"-inf", std::nullopt, ""}, {"0.1", 0.1, "0.1"},     {"1234567.891234", 1234567.891234, "1234567.891"},
  };
  for (const Case& c : cases) {
    const LimitText committed = commitLimitText(c.text);
    EXPECT_EQ(committed.value, c.value) << c.text;
    EXPECT_EQ(committed.text, c.shown) << c.text;
  }
  EXPECT_EQ(limitText(std::nullopt), "");
  EXPECT_EQ(limitText(0.1), "0.1");
}

struct BarsFixture : test::AppFixture {
  App::DisplayState bars;
  BarsFixture() {
    bars.kind = DisplayKind::Bars;
    bars.title = "Bars 1";
    bars.id = 4;
    bars.signals = {"E:a", "E:b"};
    bars.limits["E:a"] = {0.0, 200.0, std::nullopt, 150.0};
  }
  // The display in a window at the origin, its dialog below it.
  void draw() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(600, 300));
    ImGui::Begin("bars");
    app().drawBarDisplay(bars);
    ImGui::End();
    if (bars.limitsDialogOpen) {
      ImGui::SetNextWindowPos(ImVec2(0, 420));
      app().drawLimitsDialog(bars);
    }
  }
  void frames(int n) { harness->imgui().frames(n, [this] { draw(); }); }
  void click(float x, float y) { harness->imgui().click(x, y, [this] { draw(); }); }
};

TEST(BarsDisplay, ADoubleClickOnASetHandleRemovesTheLimit) {
  BarsFixture f;
  f.app().testDragLimit = true; // records where the first row's max handle stands
  f.app().frameCount = 10;
  f.frames(2);
  const TestPoint handle = f.app().limitHandlePos;
  ASSERT_GE(handle.x, 0);
  f.app().testDragLimit = false;
  f.bars.limitTexts["E:a"] = {"x", "x", "x", "x"};
  f.click(handle.x, handle.y);
  f.click(handle.x, handle.y);
  f.frames(1);
  EXPECT_FALSE(f.bars.limits["E:a"].max);
  EXPECT_EQ(f.bars.limits["E:a"].scaleMax, 200);
  EXPECT_FALSE(f.bars.limitTexts.contains("E:a")); // an open dialog reads the values again
  // On the unset handle, now at the bar's right end, a double-click changes nothing.
  f.app().testDragLimit = true;
  f.frames(1);
  const TestPoint end = f.app().limitHandlePos;
  EXPECT_GT(end.x, handle.x);
  f.app().testDragLimit = false;
  f.click(end.x, end.y);
  f.click(end.x, end.y);
  EXPECT_FALSE(f.bars.limits["E:a"].max);
}

// A bar shows what a values display shows for the signal: the same value
// and text, dimmed with the same mark while stale, the error of a failed
// read, and the last recorded value of an opened recording.
TEST(BarsDisplay, ABarShowsTheValueAndStateOfTheValuesDisplay) {
  BarsFixture f;
  App& app = f.app();
  CatalogSource ecu;
  ecu.ecuEntry.name = "E";
  for (const char* name : {"a", "b"}) {
    CatalogEntry entry;
    entry.qualifiedName = std::string("E:") + name;
    entry.name = name;
    ecu.entries.push_back(entry);
  }
  app.liveCatalogue = {ecu};
  app.mergeRecordingCatalog();
  f.bars.limits.clear();
  f.bars.signals = {"E:a"};
  const ImU32 green = IM_COL32(39, 174, 96, 255);
  const ImU32 dimmedGreen = IM_COL32(39, 174, 96, static_cast<int>(255 * App::ValueRowText::kStaleAlpha));
  {
    std::lock_guard lock(app.shared.mutex);
    app.shared.polledValues["E:a"] = 0.5;
  }
  struct Case {
    session::SessionState state;
    int green, dimmed; // vertices of the value bar, > 0 when drawn so
  };
  for (const Case c : {Case{session::SessionState::connected, 1, 0}, Case{session::SessionState::failed, 0, 1},
                       Case{session::SessionState::reconnecting, 0, 1}}) {
    app.ecuStates = {{"E", c.state}};
    f.frames(2);
    EXPECT_EQ(f.harness->imgui().verticesOfColor(green) > 0, c.green > 0) << session::stateName(c.state);
    EXPECT_EQ(f.harness->imgui().verticesOfColor(dimmedGreen) > 0, c.dimmed > 0) << session::stateName(c.state);
    const App::ValueRowText shown = app.valueRowText("E:a", app.copyPolled());
    EXPECT_EQ(shown.value, std::optional<double>(0.5));
    EXPECT_EQ(shown.text, "0.5");
    EXPECT_EQ(shown.stale, c.dimmed > 0);
  }
  // A failed read: the bar goes, the read's error shows, as in a values display.
  app.ecuStates = {{"E", session::SessionState::connected}};
  {
    std::lock_guard lock(app.shared.mutex);
    app.shared.polledValues.clear();
    app.shared.polledErrors["E:a"] = "ERR SHORT_UPLOAD: timeout";
  }
  f.frames(2);
  EXPECT_EQ(f.harness->imgui().verticesOfColor(green), 0);
  EXPECT_EQ(app.valueRowText("E:a", app.copyPolled()).text, "ERR SHORT_UPLOAD: timeout");
  EXPECT_FALSE(app.valueRowText("E:a", app.copyPolled()).value);

  // An opened recording without a cursor: its last value, for an ECU's signal too.
  {
    std::lock_guard lock(app.shared.mutex);
    app.shared.polledErrors.clear();
  }
  app.ecuStates.clear();
  test::FixtureGroup group{"E", 100'000'000, {{"b", ""}}, {{0.1, {0.25}}, {0.2, {0.75}}}};
  app.openRecording(test::writeFixtureRecording(f.dir / "r.rec", {group}));
  f.bars.signals = {"E:b"};
  f.frames(2);
  const App::ValueRowText recorded = app.valueRowText("E:b", app.copyPolled());
  EXPECT_EQ(recorded.text, "0.75  (last recorded)");
  EXPECT_EQ(recorded.value, std::optional<double>(0.75));
  EXPECT_GT(f.harness->imgui().verticesOfColor(green), 0);
}

TEST(BarsDisplay, TheDialogFillsItsFieldsAndCommitsATypedText) {
  BarsFixture f;
  f.bars.limitsDialogOpen = true;
  f.frames(3);
  ASSERT_TRUE(f.bars.limitTexts.contains("E:a"));
  EXPECT_EQ(f.bars.limitTexts["E:a"][1], "200");
  EXPECT_EQ(f.bars.limitTexts["E:a"][3], "150");
  // The "min" field of the first row: the second of the four 90 pixel columns from the right.
  const ImGuiStyle& style = ImGui::GetStyle();
  const float rowTop = 420 + ImGui::GetFrameHeight() + style.WindowPadding.y + ImGui::GetFontSize() +
                       style.ItemSpacing.y + ImGui::GetFontSize() + style.CellPadding.y * 2;
  const float minX = 640 - style.WindowPadding.x - 90 - 45;
  f.click(minX, rowTop + ImGui::GetFrameHeight() / 2);
  ImGui::GetIO().AddInputCharactersUTF8("12abc");
  f.frames(1);
  f.harness->imgui().setKey(GLFW_KEY_ENTER, true);
  f.frames(1);
  f.harness->imgui().setKey(GLFW_KEY_ENTER, false);
  f.frames(1);
  EXPECT_EQ(f.bars.limits["E:a"].min, 12);
  EXPECT_EQ(f.bars.limitTexts["E:a"][2], "12");
  EXPECT_FALSE(f.bars.limits.contains("E:b")); // an empty entry is not kept
}

} // namespace
} // namespace q7::gui
