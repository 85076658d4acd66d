// Titles, ids and pages of new displays and the console display of an ECU.
#include <gtest/gtest.h>

#include "tests/support/TestEnv.h"
#include "tests/support/gui/AppHarness.h"
#include "workbench/displays/tests/DisplayFixtures.h"

namespace q7::gui {
namespace {

using ModelFixture = test::AppFixture;

// The test makes no display itself: the fixture's App has already drawn two frames on a settings
// file of its own, so what it holds here is what a new project starts with.
TEST(DisplayModel, ANewProjectHoldsOneScopeAndOneValuesDisplayOnItsPage) {
  ModelFixture f;
  ASSERT_EQ(f.app().displays.size(), 2u);
  EXPECT_EQ(f.app().displays[0].title, "Scope 1");
  EXPECT_EQ(f.app().displays[0].kind, DisplayKind::Scope);
  EXPECT_EQ(f.app().displays[1].title, "Values 1");
  EXPECT_EQ(f.app().displays[1].kind, DisplayKind::Numeric);
  EXPECT_EQ(f.app().displays[0].page, f.app().pages.front().id);
  EXPECT_TRUE(f.app().displays[0].signals.empty());
}

TEST(DisplayModel, TitlesAndIdsCountClosedDisplays) {
  ModelFixture f;
  App& app = f.app();
  app.displays.clear();
  app.newDisplay(DisplayKind::Scope, "");
  app.newDisplay(DisplayKind::Numeric, "");
  // Closing only clears the flag. No frame runs in this test, so the closed Scope 1 is still in
  // the list and the next scope becomes Scope 2.
  app.displays[0].open = false;
  app.newDisplay(DisplayKind::Scope, "ECU:speed");
  struct Row {
    std::string title;
    std::uint32_t id;
  };
  const Row rows[] = {{"Scope 1", 0}, {"Values 1", 1}, {"Scope 2", 2}};
  ASSERT_EQ(app.displays.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(app.displays[i].title, rows[i].title);
    EXPECT_EQ(app.displays[i].id, rows[i].id);
    EXPECT_TRUE(app.displays[i].dockRequest);
  }
  const App::DisplayState& scope = app.displays[2];
  EXPECT_EQ(scope.signals, std::vector<std::string>{"ECU:speed"});
  EXPECT_EQ(scope.seconds, 10.0);
  EXPECT_TRUE(scope.follow);
  EXPECT_TRUE(scope.fitRequest);
  // NaN stands for no cursor. It compares unequal even to itself, so only isnan can check it.
  EXPECT_TRUE(std::isnan(scope.cursorTime));

  // After ids 0 and 7 the next is 8; a bars display counts only bars.
  app.displays[1].id = 7;
  // This takes out Scope 2 with id 2 and leaves ids 0 and 7. Two displays remain, yet the next id
  // is 8: it follows the highest id, not the number of displays.
  app.displays.erase(app.displays.begin() + 2);
  app.newDisplay(DisplayKind::Bars, "");
  EXPECT_EQ(app.displays.back().id, 8u);
  EXPECT_EQ(app.displays.back().title, "Bars 1");
  EXPECT_TRUE(app.displays.back().signals.empty());
  app.newDisplay(DisplayKind::Numeric, "");
  EXPECT_EQ(app.displays.back().title, "Values 2");

  // A display made while page 3 is shown is on page 3.
  app.currentPage = 3;
  app.newDisplay(DisplayKind::Scope, "");
  EXPECT_EQ(app.displays.back().page, 3);
}

TEST(DisplayModel, TheConsoleOfAnEcuIsMadeOnceAndAgainAfterItWasClosed) {
  ModelFixture f;
  App& app = f.app();
  // Sizes are compared with this count because the new project already has displays of its own. It
  // is also the index of the first SIM console, used below to close it.
  const std::size_t before = app.displays.size();
  app.openConsoleDisplay("SIM");
  ASSERT_EQ(app.displays.size(), before + 1);
  EXPECT_EQ(app.displays.back().kind, DisplayKind::Console);
  EXPECT_EQ(app.displays.back().title, "SIM console");
  EXPECT_EQ(app.displays.back().ecu, "SIM");
  // Frames are drawn between the two calls, so the second one meets a console that has already
  // been on screen and must add nothing.
  f.harness->frames(2);
  app.openConsoleDisplay("SIM");
  EXPECT_EQ(app.displays.size(), before + 1);
  app.openConsoleDisplay("OTHER");
  EXPECT_EQ(app.displays.size(), before + 2);
  // The closed console stays in the list, as no frame runs before the next call. It must not count
  // as the ECU's console any more: SIM closed, OTHER and the new SIM make three more than before.
  app.displays[before].open = false;
  app.openConsoleDisplay("SIM");
  ASSERT_EQ(app.displays.size(), before + 3);
  EXPECT_EQ(app.displays.back().title, "SIM console");
  f.harness->frames(2);
}

} // namespace
} // namespace q7::gui
