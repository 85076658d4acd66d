// The whole workbench drawn into windows far too small for it, as a user may
// drag one: every frame must come out without an assertion of the GUI
// library (a zero-sized item, a window of no size).
#include <cmath>

#include <gtest/gtest.h>

#include "workbench/displays/tests/DisplayFixtures.h"
#include "workbench/displays/tests/ScopeFixtures.h"

namespace q7::gui {
namespace {

float sineWave(double t) { return static_cast<float>(std::sin(t)); }

const ImVec2 kSmallSizes[] = {{1, 1}, {40, 30}, {300, 30}, {30, 300}};

// A project with every kind of display showing a recorded signal, a page of
// its own taken out of the main window and a scope's axes dialog open.
void fillWorkbench(App& app, const std::filesystem::path& dir) {
  test::FixtureGroup group{"ECU", 10'000'000, {{"sine", "V"}}, test::evenRecords(0.0, 10.0, 0.01, sineWave)};
  app.openRecording(test::writeFixtureRecording(dir / "run.rec", {group}));
  app.newDisplay(DisplayKind::Bars, "ECU:sine");
  for (App::DisplayState& display : app.displays) display.signals = {"ECU:sine"};
  app.displays.front().cursor = true;
  app.newPage("Out");
  app.currentPage = app.pages.back().id;
  app.newDisplay(DisplayKind::Scope, "ECU:sine");
}

TEST(SmallWindow, EveryFrameIsDrawnAtSizesDownToOnePixel) {
  test::AppFixture f;
  App& app = f.app();
  fillWorkbench(app, f.dir.path());
  f.harness->frames(3);
  app.dock.undock(pageWindowName(app.pages.back()));
  app.displays.front().axesDialogOpen = true;
  f.harness->frames(3);
  for (const ImVec2 size : kSmallSizes) {
    SCOPED_TRACE(::testing::Message() << size.x << "x" << size.y);
    f.harness->imgui().setDisplaySize(size.x, size.y);
    f.harness->frames(3);
    f.harness->imgui().setDisplaySize(1600, 950);
    f.harness->frames(2);
  }
  EXPECT_FALSE(app.exitRequested);
}

TEST(SmallWindow, AWorkbenchStartedInATinyWindowDrawsAndGrows) {
  for (const ImVec2 size : kSmallSizes) {
    SCOPED_TRACE(::testing::Message() << size.x << "x" << size.y);
    q7::test::TempDir dir;
    AppOptions options;
    options.settingsFile = dir / "settings.json";
    q7::test::AppHarness harness(options, size.x, size.y);
    fillWorkbench(harness.app(), dir.path());
    harness.frames(5);
    harness.imgui().setDisplaySize(800, 600);
    harness.frames(2);
  }
}

} // namespace
} // namespace q7::gui
