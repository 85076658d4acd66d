// The scope display in a headless App: fetching from a recording, the saved
// view, the time cursor and its synchronisation.
#include <cmath>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "platform/SteadyClock.h"
#include "tests/support/TestEnv.h"
#include "tests/support/gui/AppHarness.h"
#include "workbench/displays/tests/DisplayFixtures.h"
#include "workbench/displays/tests/ScopeFixtures.h"

namespace q7::gui {
namespace {

using test::FixtureGroup;

float sine(double t) { return static_cast<float>(std::sin(t)); }
float square(double t) { return static_cast<float>(static_cast<long>(t * 10) % 2 == 0 ? 1 : -1); }

struct ScopeFixture : test::AppFixture {
  App::DisplayState& scope(std::size_t i = 0) { return app().displays[i]; }

  // "ECU:sine" every 10 ms and "ECU:fast" every 1 ms over 0..10 s; "BUS:sig" from 2 s to 4 s.
  void openRecording() {
    FixtureGroup slow{"ECU", 10'000'000, {{"sine", "V"}}, test::evenRecords(0.0, 10.0, 0.01, sine)};
    FixtureGroup fast{"ECU", 1'000'000, {{"fast", "mV"}}, test::evenRecords(0.0, 10.0, 0.001, square)};
    FixtureGroup bus{"BUS", 0, {{"sig", ""}}, test::evenRecords(2.0, 4.0, 0.5, sine)};
    app().openRecording(test::writeFixtureRecording(dir / "run.rec", {slow, fast, bus}));
  }
  // The scope's window as the dock layer placed it.
  ImRect window(std::size_t i = 0) {
    ImGuiWindow* w = ImGui::FindWindowByName(displayWindowName(scope(i)).c_str());
    EXPECT_NE(w, nullptr);
    return w ? w->Rect() : ImRect();
  }
};

TEST(ScopeDisplay, FitShowsTheRecordingAndTheEnvelopeHasOnePointPerColumn) {
  ScopeFixture f;
  f.scope().signals = {"ECU:sine", "ECU:missing"};
  f.openRecording();
  f.harness->frames(3);
  const App::DisplayState& d = f.scope();
  EXPECT_FALSE(d.fitRequest);
  ASSERT_TRUE(d.view.axes[0].min && d.view.axes[0].max);
  EXPECT_NEAR(*d.view.axes[0].min, 0.0, 1e-6);
  EXPECT_NEAR(*d.view.axes[0].max, 10.0, 1e-6);
  EXPECT_EQ(d.seriesFrom, *d.view.axes[0].min);
  EXPECT_EQ(d.seriesTo, *d.view.axes[0].max);
  EXPECT_GE(d.seriesWidth, 100u);
  ASSERT_EQ(d.series.count("ECU:sine"), 1u);
  EXPECT_EQ(d.series.count("ECU:missing"), 0u); // listed, but nothing to draw
  const App::PlotSeries& sine = d.series.at("ECU:sine");
  EXPECT_GT(sine.times.size(), d.seriesWidth / 2);
  EXPECT_LE(sine.times.size(), d.seriesWidth);
  for (std::size_t i = 0; i < sine.times.size(); ++i) EXPECT_LE(sine.minima[i], sine.maxima[i]);
  // Y1 fits itself to the sine's -1..1 with a margin.
  ASSERT_TRUE(d.view.axes[1].min && d.view.axes[1].max);
  EXPECT_LT(*d.view.axes[1].min, -1.0);
  EXPECT_GT(*d.view.axes[1].max, 1.0);
  // Unused Y axes store no range.
  EXPECT_FALSE(d.view.axes[2].min || d.view.axes[3].max);
}

TEST(ScopeDisplay, AViewReachingBeyondTheNanosecondRangeStillDrawsTheRecordingInside) {
  ScopeFixture f;
  App::DisplayState& d = f.scope();
  d.signals = {"ECU:sine"};
  d.cursor = true;
  f.openRecording();
  d.pendingFrom = -2e10;
  d.pendingTo = 2e10;
  d.pendingRangeSet = true;
  f.harness->frames(3);
  EXPECT_EQ(d.seriesFrom, -2e10);
  EXPECT_EQ(d.seriesTo, 2e10);
  ASSERT_EQ(d.series.count("ECU:sine"), 1u);
  EXPECT_FALSE(d.series.at("ECU:sine").times.empty());
  // The cursor in the middle of that view lies in the recording, at 0 s.
  EXPECT_NEAR(d.cursorTime, 0.0, 1e-6);
  d.cursorTime = 3e10; // far beyond its end: no value, no overflow
  f.harness->frame();
  ASSERT_EQ(d.cursorValues.size(), 1u);
  EXPECT_FALSE(d.cursorValues[0].valid);
}

// The tag on the time axis shows the cursor's time with the digits of the
// scope's fastest signal: on 1 ms data a tenth of a millisecond, so a cursor
// between two samples does not read as the later one.
TEST(ScopeDisplay, TheCursorTagHasTheDigitsOfTheFastestSignal) {
  ScopeFixture f;
  App::DisplayState& d = f.scope();
  f.openRecording();
  d.cursorTime = 5.0006;
  const struct {
    std::vector<std::string> signals;
    const char* label;
  } cases[] = {
      {{"ECU:sine"}, "5.000 s"},           // 10 ms
      {{"ECU:sine", "ECU:fast"}, "5.0006 s"}, // 1 ms
      {{"BUS:sig"}, "5.000 s"},            // no cycle, samples 0.5 s apart
      {{"ECU:missing"}, "5.000 s"},
  };
  for (const auto& c : cases) {
    d.signals = c.signals;
    EXPECT_EQ(f.app().cursorTimeLabel(d), c.label) << c.signals.front();
  }
}

TEST(ScopeDisplay, TheSavedRangesComeBackAndAnAxisInUseStoresItsOwn) {
  ScopeFixture f;
  App::DisplayState& d = f.scope();
  d.signals = {"ECU:sine", "ECU:fast"};
  d.axes["ECU:fast"] = 2;
  d.view.axes[0].min = 2.0;
  d.view.axes[0].max = 3.0;
  d.view.axes[1].autoFit = false;
  d.view.axes[1].min = -7.0;
  d.view.axes[1].max = 7.0;
  d.restoreLimits = true;
  f.openRecording();
  f.harness->frames(3);
  EXPECT_NEAR(*d.view.axes[0].min, 2.0, 1e-9);
  EXPECT_NEAR(*d.view.axes[0].max, 3.0, 1e-9);
  EXPECT_NEAR(*d.view.axes[1].min, -7.0, 1e-9);
  EXPECT_NEAR(*d.view.axes[1].max, 7.0, 1e-9);
  EXPECT_FALSE(d.view.axes[2].min || d.view.axes[2].max); // Y2: nothing on it
  ASSERT_TRUE(d.view.axes[3].min && d.view.axes[3].max);   // Y3: the square wave
  EXPECT_LT(*d.view.axes[3].min, *d.view.axes[3].max);
  EXPECT_EQ(d.seriesFrom, 2.0);
  EXPECT_EQ(d.seriesTo, 3.0);
}

TEST(ScopeDisplay, StackedAxesKeepTheirBandsAndTheirStoredAutoFit) {
  ScopeFixture f;
  App::DisplayState& d = f.scope();
  d.signals = {"ECU:sine", "ECU:fast"};
  d.axes["ECU:fast"] = 1;
  d.view.stacked = true;
  f.openRecording();
  f.harness->frames(4);
  ASSERT_TRUE(d.view.axes[1].min && d.view.axes[2].min);
  // The square wave of -1 and 1 fills 0.04..0.46 of Y2's range.
  const double y2 = *d.view.axes[2].max - *d.view.axes[2].min;
  EXPECT_NEAR((-1 - *d.view.axes[2].min) / y2, 0.04, 1e-6);
  EXPECT_NEAR((1 - *d.view.axes[2].min) / y2, 0.46, 1e-6);
  EXPECT_TRUE(d.view.axes[1].autoFit);
  EXPECT_TRUE(d.view.axes[2].autoFit);
}

TEST(ScopeDisplay, WhileASignalIsDraggedTheFirstUnusedAxisIsSetUp) {
  ScopeFixture f;
  App::DisplayState& d = f.scope();
  d.signals = {"ECU:sine", "ECU:fast"};
  d.axes["ECU:fast"] = 1;
  f.openRecording();
  f.harness->frames(3);
  EXPECT_FALSE(d.view.axes[3].min); // Y3 is not shown
  // Drag the first signal's name from the signal line down into the plot.
  ImGuiWindow* w = ImGui::FindWindowByName(displayWindowName(d).c_str());
  ASSERT_NE(w, nullptr);
  const ImVec2 text(w->DC.CursorStartPos.x + 8, w->DC.CursorStartPos.y + 6);
  f.harness->imgui().setMouse(text.x, text.y);
  f.harness->frame();
  f.harness->imgui().setMouseDown(0, true);
  f.harness->frame();
  for (int i = 1; i <= 10; ++i) {
    f.harness->imgui().setMouse(text.x + 10 * i, text.y + 20 * i);
    f.harness->frame();
  }
  ASSERT_NE(ImGui::GetDragDropPayload(), nullptr);
  EXPECT_TRUE(d.view.axes[3].min && d.view.axes[3].max); // set up and read back
  EXPECT_FALSE(d.view.axes[4].min);
  f.harness->imgui().setMouseDown(0, false);
  f.harness->frame();
  EXPECT_EQ(d.signals.size(), 2u); // dropped onto the plot: already there
}

TEST(ScopeDisplay, TheAxesDialogIsAWindowOfItsOwnWhileItsFlagIsSet) {
  ScopeFixture f;
  App::DisplayState& d = f.scope();
  d.signals = {"ECU:a"};
  d.axesDialogOpen = true;
  f.harness->frames(2);
  const std::string name = "Axes - " + d.title + "###axes" + std::to_string(d.id);
  ImGuiWindow* dialog = ImGui::FindWindowByName(name.c_str());
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->Active);
  EXPECT_GE(dialog->Size.x, 600.0f);
  d.axesDialogOpen = false;
  f.harness->frames(2);
  EXPECT_FALSE(dialog->Active);
}

TEST(ScopeDisplay, ALongSignalListWrapsWithinTheWindow) {
  ScopeFixture f;
  App::DisplayState& d = f.scope();
  for (int i = 1; i <= 16; ++i) d.signals.push_back("ECU:engine_signal_" + std::to_string(i));
  f.harness->frames(3);
  ImGuiWindow* w = ImGui::FindWindowByName(displayWindowName(d).c_str());
  ASSERT_NE(w, nullptr);
  ASSERT_LT(w->ContentRegionRect.GetWidth(), 1000.0f) << "a window too wide to need a second line";
  // Nothing reaches past the right edge: every signal and its "x" is in view.
  EXPECT_LE(w->ContentSize.x, w->ContentRegionRect.GetWidth() + 1.0f);
}

// A recording without ECU names opened before the ECU connects: the live
// catalogue gives the scope's entry the ECU's name, and the scope draws at
// once what that name finds in the recording, on the axis and in the colour
// the entry had; Fit fits it.
TEST(ScopeDisplay, ARecordingsSignalStaysDrawnWhenItsEcuConnects) {
  ScopeFixture f;
  App::DisplayState& d = f.scope();
  FixtureGroup bare{"", 10'000'000, {{"sim_counter_u32", ""}}, test::evenRecords(0.0, 10.0, 0.01, sine)};
  f.app().openRecording(test::writeFixtureRecording(f.dir / "stop.rec", {bare}));
  d.signals = {"sim_counter_u32"};
  d.axes["sim_counter_u32"] = 1;
  d.colors["sim_counter_u32"] = "#27AE60";
  f.harness->frames(3);
  ASSERT_EQ(d.series.count("sim_counter_u32"), 1u);
  const std::size_t points = d.series.at("sim_counter_u32").times.size();
  ASSERT_GT(points, 16u);

  CatalogSource sim;
  sim.ecuEntry.name = "SIM";
  CatalogEntry counter;
  counter.qualifiedName = "SIM:sim_counter_u32";
  counter.name = "sim_counter_u32";
  sim.entries = {counter};
  {
    std::lock_guard lock(f.app().shared.mutex);
    f.app().shared.catalogue = {sim};
    ++f.app().shared.catalogueRevision;
  }
  f.harness->frame();
  EXPECT_EQ(d.signals, std::vector<std::string>{"SIM:sim_counter_u32"});
  EXPECT_EQ(d.axes, (std::map<std::string, int>{{"SIM:sim_counter_u32", 1}}));
  EXPECT_EQ(d.colors, (std::map<std::string, std::string>{{"SIM:sim_counter_u32", "#27AE60"}}));
  ASSERT_EQ(d.series.count("SIM:sim_counter_u32"), 1u) << "drawn in the frame that renamed it";
  EXPECT_EQ(d.series.at("SIM:sim_counter_u32").times.size(), points);
  EXPECT_EQ(d.series.count("sim_counter_u32"), 0u);

  d.fitRequest = true;
  f.harness->frames(2);
  ASSERT_TRUE(d.view.axes[0].min && d.view.axes[0].max);
  EXPECT_NEAR(*d.view.axes[0].min, 0.0, 1e-6);
  EXPECT_NEAR(*d.view.axes[0].max, 10.0, 1e-6);
  EXPECT_EQ(d.series.count("SIM:sim_counter_u32"), 1u);
}

TEST(ScopeDisplay, AViewGetsItsRangesOnlyOnceTheScopeHasDrawnData) {
  ScopeFixture f;
  App::DisplayState& d = f.scope();
  d.signals = {"ECU:sine"};
  d.view.axes[1].autoFit = false; // flags are still read back
  f.harness->frames(3);
  EXPECT_FALSE(d.view.axes[0].min || d.view.axes[0].max) << "the plot's default 0..1 is no view";
  EXPECT_FALSE(d.view.axes[1].min || d.view.axes[1].max);
  EXPECT_FALSE(d.view.axes[1].autoFit);

  // Saved so and opened again, the scope shows a recording opened into it
  // instead of keeping the time range 0..1.
  ASSERT_TRUE(f.app().saveProject(f.dir / "p.q7p"));
  f.app().openProject(f.dir / "p.q7p");
  f.harness->frames(2);
  f.openRecording();
  f.harness->frames(3);
  const App::DisplayState& reopened = f.scope();
  ASSERT_TRUE(reopened.view.axes[0].min && reopened.view.axes[0].max);
  EXPECT_NEAR(*reopened.view.axes[0].min, 0.0, 1e-6);
  EXPECT_NEAR(*reopened.view.axes[0].max, 10.0, 1e-6);
  EXPECT_TRUE(reopened.view.axes[1].min && reopened.view.axes[1].max);
}

TEST(ScopeCursor, PlacedInTheMiddleOfTheViewWithValuesWhereSamplesAreFresh) {
  ScopeFixture f;
  App::DisplayState& d = f.scope();
  d.signals = {"ECU:sine", "BUS:sig", "ECU:missing"};
  f.openRecording();
  d.pendingFrom = 10.0 - 6.0;
  d.pendingTo = 10.0 + 6.0;
  d.pendingRangeSet = true;
  d.cursor = true;
  f.harness->frames(3);
  EXPECT_NEAR(d.cursorTime, 10.0, 1e-9);
  ASSERT_EQ(d.cursorValues.size(), 3u);
  EXPECT_TRUE(d.cursorValues[0].valid);
  EXPECT_NEAR(d.cursorValues[0].value, std::sin(10.0), 1e-6);
  EXPECT_NEAR(d.cursorValues[0].time, 10.0, 1e-9);
  EXPECT_FALSE(d.cursorValues[1].valid) << "past the last record of its group (4 s), whatever the hold";
  EXPECT_FALSE(d.cursorValues[2].valid);

  // A bus group without cycle: any earlier sample within its records.
  d.cursorTime = 3.9;
  f.harness->frame();
  EXPECT_TRUE(d.cursorValues[1].valid);
  EXPECT_NEAR(d.cursorValues[1].time, 3.5, 1e-9);

  // Past the end of the cycled group, though within 2.5 cycles, no value.
  d.cursorTime = 10.02;
  f.harness->frame();
  EXPECT_FALSE(d.cursorValues[0].valid);
  d.cursorTime = 10.0;
  f.harness->frame();
  EXPECT_TRUE(d.cursorValues[0].valid);
}

TEST(ScopeCursor, StepsFollowTheFastestSignalAndCentreTheViewWhenLeavingIt) {
  ScopeFixture f;
  App::DisplayState& d = f.scope();
  d.signals = {"ECU:sine", "ECU:fast"};
  f.openRecording();
  d.pendingFrom = 5.0;
  d.pendingTo = 5.01;
  d.pendingRangeSet = true;
  d.cursor = true;
  f.harness->frames(3);
  d.cursorTime = 5.0;
  d.stepRequest = +1;
  f.harness->frame();
  EXPECT_NEAR(d.cursorTime, 5.001, 1e-9); // from a sample to the next, not onto itself
  EXPECT_FALSE(d.follow);
  EXPECT_EQ(f.app().syncCursorOwner, d.id);
  EXPECT_EQ(f.app().syncCursorTime, d.cursorTime);
  d.stepRequest = -1;
  f.harness->frame();
  EXPECT_NEAR(d.cursorTime, 5.0, 1e-9);
  d.stepRequest = -1;
  f.harness->frame();
  EXPECT_NEAR(d.cursorTime, 4.999, 1e-9);
  // Out of the view of 10 ms: the view is centred on the cursor.
  f.harness->frame();
  EXPECT_NEAR(d.seriesFrom, 4.994, 1e-9);
  EXPECT_NEAR(d.seriesTo, 5.004, 1e-9);

  d.cursorTime = 0.0; // nothing before the first sample
  d.stepRequest = -1;
  f.harness->frame();
  EXPECT_EQ(d.cursorTime, 0.0);
}

TEST(ScopeCursor, TheScopeMovedLastSetsTheOthersAndCentresTheirViews) {
  ScopeFixture f;
  App& app = f.app();
  app.newDisplay(DisplayKind::Scope, "ECU:sine");
  ASSERT_EQ(app.displays.size(), 3u);
  app.displays[2].dockRequest = false; // floating, so both scopes are shown
  App::DisplayState& first = app.displays[0];
  App::DisplayState& second = app.displays[2];
  first.signals = {"ECU:fast"};
  f.openRecording();
  app.project.syncCursors = true;
  for (App::DisplayState* d : {&first, &second}) {
    d->cursor = true;
    d->pendingFrom = 1.0;
    d->pendingTo = 3.0;
    d->pendingRangeSet = true;
  }
  f.harness->frames(3);
  EXPECT_NEAR(first.cursorTime, 2.0, 1e-9); // no owner yet: each in its middle
  EXPECT_NEAR(second.cursorTime, 2.0, 1e-9);

  first.cursorTime = 6.0;
  app.setCursor(first); // what dragging its line does
  f.harness->frame();
  EXPECT_EQ(second.cursorTime, 6.0);
  f.harness->frame();
  EXPECT_NEAR(second.seriesFrom, 5.0, 1e-9); // centred, span kept
  EXPECT_NEAR(second.seriesTo, 7.0, 1e-9);
  EXPECT_NEAR(first.seriesFrom, 1.0, 1e-9); // the owner's view stays

  second.stepRequest = +1;
  f.harness->frames(2);
  EXPECT_EQ(app.syncCursorOwner, second.id);
  EXPECT_NEAR(second.cursorTime, 6.01, 1e-9);
  EXPECT_EQ(first.cursorTime, second.cursorTime);

  // With "Sync" off a step still makes the scope the owner; the other keeps its cursor.
  app.project.syncCursors = false;
  first.stepRequest = +1;
  f.harness->frame();
  EXPECT_EQ(app.syncCursorOwner, first.id);
  EXPECT_NEAR(first.cursorTime, 6.011, 1e-9);
  EXPECT_NEAR(second.cursorTime, 6.01, 1e-9);
}

TEST(ScopeCursor, WhileMeasuringTheCursorKeepsItsPlaceInTheMovingView) {
  ScopeFixture f;
  App& app = f.app();
  App::DisplayState& d = f.scope();
  d.signals = {"ECU:sine"};
  f.openRecording();
  {
    std::lock_guard lock(app.shared.mutex);
    app.shared.measuring = true; // else the frame ends the live view at once
  }
  app.worker.waitIdle(); // a poll in flight would clear the flag at its end
  app.pollPending.store(true); // nor may a poll publish the idle workspace's state
  app.liveRecording = true;
  d.follow = true;
  d.cursor = true;
  d.seconds = 10;
  f.harness->frames(2);
  const double tNow = app.secondsSinceStart(platform::steadyNs());
  EXPECT_NEAR(d.seriesTo, tNow, 1.0);
  EXPECT_NEAR(d.seriesTo - d.seriesFrom, 10.0, 1e-6);
  EXPECT_NEAR(d.cursorTime, d.seriesFrom + 7.5, 1.0);

  // A follower takes over the owner's time and derives its own place from it.
  app.newDisplay(DisplayKind::Scope, "ECU:sine");
  App::DisplayState& other = app.displays.back();
  other.dockRequest = false;
  other.cursor = true;
  other.seconds = 20;
  app.project.syncCursors = true;
  app.setCursor(f.scope());
  f.harness->frames(2);
  EXPECT_NEAR(other.cursorTime, f.scope().cursorTime, 0.5);
  EXPECT_NEAR(other.cursorFraction, 0.875, 0.05); // 17.5 s of 20 s

  // A wheel turn over the live plot stops following.
  other.open = false;
  const ImRect rect = f.window();
  f.harness->imgui().setMouse(rect.GetCenter().x, rect.GetCenter().y + 40);
  f.harness->frame();
  ImGui::GetIO().MouseWheel = 1.0f;
  f.harness->frame();
  EXPECT_FALSE(f.scope().follow);
}

TEST(ScopeCursor, TheCKeyTogglesTheCursorWhileTheScopeHasTheFocus) {
  ScopeFixture f;
  App::DisplayState& d = f.scope();
  d.signals = {"ECU:sine"};
  f.openRecording();
  f.harness->frames(2);
  ImGui::FocusWindow(ImGui::FindWindowByName(displayWindowName(d).c_str()));
  f.harness->imgui().setKey('C', true);
  f.harness->frame();
  f.harness->imgui().setKey('C', false);
  f.harness->frame();
  EXPECT_TRUE(d.cursor);
  EXPECT_FALSE(std::isnan(d.cursorTime));
  f.harness->imgui().setKey(262, true); // GLFW's right arrow
  f.harness->frame();
  f.harness->imgui().setKey(262, false);
  f.harness->frame();
  EXPECT_EQ(f.app().syncCursorOwner, d.id); // the step happened

  // Another window has the focus: C does nothing here.
  ImGui::FocusWindow(ImGui::FindWindowByName(displayWindowName(f.app().displays[1]).c_str()));
  f.harness->imgui().setKey('C', true);
  f.harness->frame();
  f.harness->imgui().setKey('C', false);
  f.harness->frame();
  EXPECT_TRUE(d.cursor);
}

} // namespace
} // namespace q7::gui
