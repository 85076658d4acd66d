// Pages, display windows and the layout, driven in a headless ImGui context.
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "tests/support/TestEnv.h"
#include "tests/support/gui/AppHarness.h"
#include "workbench/project/ProjectFile.h"

namespace q7::gui {
namespace {

using test::testOptions;

void press(test::AppHarness& harness, int key) {
  harness.imgui().setKey(key, true);
  harness.frame();
  harness.imgui().setKey(key, false);
  harness.frame();
}

// A right click on the tab of a window, as a user opens its menu.
void rightClickTab(test::AppHarness& harness, const std::string& windowName) {
  const std::optional<dock::Rect> tab = harness.app().dock.model.tabRect(windowName);
  ASSERT_TRUE(tab) << windowName;
  harness.imgui().setMouse(tab->x + tab->w / 2, tab->y + tab->h / 2);
  harness.frame();
  harness.imgui().setMouseDown(1, true);
  harness.frame();
  harness.imgui().setMouseDown(1, false);
  harness.frames(2);
}

bool windowActive(const char* name) {
  const ImGuiWindow* window = ImGui::FindWindowByName(name);
  return window && window->Active;
}

TEST(Pages, IdsAreNeverHandedOutTwiceAndDefaultTitlesCountThePages) {
  test::TempDir dir;
  test::AppHarness harness(testOptions(dir));
  App& app = harness.app();
  ASSERT_EQ(app.pages.size(), 1u);
  EXPECT_EQ(app.pages[0].id, 0);
  EXPECT_EQ(app.pages[0].title, "Page 1");
  app.newPage("");
  app.newPage("");
  EXPECT_EQ(app.pages[2].id, 2);
  EXPECT_EQ(app.pages[2].title, "Page 3");
  app.deletePage(2, 0, true);
  app.newPage("");
  EXPECT_EQ(app.pages.back().id, 3);
  app.pages[1].title = "Monitor";
  app.newPage("");
  EXPECT_EQ(app.pages.back().title, "Page 4"); // by the count, whatever the other titles
  EXPECT_EQ(app.findPageId("Monitor"), 1);
  EXPECT_EQ(app.findPageId("no such page"), std::nullopt);
  EXPECT_EQ(app.findPage(7), nullptr);
}

// The dock layer keeps the window of every page id of the run: an id handed
// out again would bring back the old page's place and tabs.
TEST(Pages, NewAndOpenedProjectsNeverHandOutAnIdAgain) {
  test::TempDir dir;
  test::AppHarness harness(testOptions(dir));
  App& app = harness.app();
  for (int i = 0; i < 3; ++i) app.newPage("");
  harness.frames(3);
  const std::string floating = pageWindowName(app.pages[3]);
  app.dock.undock(floating);
  harness.frames(2);
  ASSERT_FALSE(app.isInMainWindow(floating));
  const std::filesystem::path file = dir / "four.q7p";
  ASSERT_TRUE(app.saveProject(file));

  std::set<std::int32_t> used;
  auto checkNewPages = [&](std::size_t from) {
    harness.frames(3);
    for (std::size_t i = from; i < app.pages.size(); ++i) {
      EXPECT_TRUE(used.insert(app.pages[i].id).second) << "id " << app.pages[i].id << " again";
      EXPECT_TRUE(app.isInMainWindow(pageWindowName(app.pages[i]))) << app.pages[i].title;
    }
  };
  app.openProject(file);
  harness.frames(3);
  for (const App::PageState& page : app.pages) used.insert(page.id);
  EXPECT_EQ(used.size(), 4u);

  app.newProject();
  harness.frames(3); // the default layout is built before the new pages come
  for (int i = 0; i < 3; ++i) app.newPage("");
  checkNewPages(0);
  EXPECT_EQ(app.pages[1].title, "Page 2");

  app.openProject(file);
  app.newPage("");
  checkNewPages(app.pages.size() - 1);
}

TEST(Pages, ASecondPageOfOneIdGetsAnIdOfItsOwnWithAWarning) {
  test::TempDir dir;
  test::AppHarness harness(testOptions(dir));
  App& app = harness.app();
  Project twice;
  twice.pages = {PageConfig{0, "A", ""}, PageConfig{0, "B", "#27AE60"}, PageConfig{1, "C", ""}};
  DisplayConfig scope;
  scope.title = "S";
  twice.displays = {scope};
  ASSERT_TRUE(writeProject(dir / "twice.q7p", twice));
  app.openProject(dir / "twice.q7p");
  harness.frames(3);

  std::vector<std::int32_t> ids;
  for (const App::PageState& page : app.pages) ids.push_back(page.id);
  EXPECT_EQ(ids, (std::vector<std::int32_t>{0, 2, 1}));
  EXPECT_EQ(app.pages[1].title, "B");
  EXPECT_EQ(app.pages[1].color, "#27AE60");
  bool warned = false;
  for (const LogLine& line : harness.logEntries())
    warned = warned || (line.level == LogLevel::warning &&
                        line.text.find("project: pages \"A\" and \"B\" have one id 0: \"B\" gets the id 2, the "
                                       "displays of id 0 stay on \"A\"") != std::string::npos);
  EXPECT_TRUE(warned);
  // Each page is a window of its own, and the display stays on the first.
  for (const App::PageState& page : app.pages)
    EXPECT_TRUE(app.isInMainWindow(pageWindowName(page))) << page.title;
  EXPECT_EQ(app.displays.front().page, 0);

  ASSERT_TRUE(app.saveProject(dir / "saved.q7p"));
  Result<Project> saved = readProject(dir / "saved.q7p");
  ASSERT_TRUE(saved) << saved.error().text();
  ASSERT_EQ(saved.value().pages.size(), 3u);
  EXPECT_EQ(saved.value().pages[1].id, 2);
  EXPECT_EQ(saved.value().pages[1].title, "B");
  app.newPage("");
  EXPECT_EQ(app.pages.back().id, 3);
}

TEST(Pages, TheTabMenuRenamesAndAnEmptyFieldKeepsTheTitle) {
  test::TempDir dir;
  test::AppHarness harness(testOptions(dir));
  App& app = harness.app();
  harness.frames(3);
  const std::string name = pageWindowName(app.pages[0]);
  const dock::Id node = app.dock.model.dockNode(name);
  ASSERT_NE(node, 0u);

  // The field starts with the title, all of it selected: Backspace empties it.
  rightClickTab(harness, name);
  EXPECT_EQ(app.pages[0].renameText, "Page 1");
  press(harness, GLFW_KEY_BACKSPACE);
  EXPECT_EQ(app.pages[0].renameText, "");
  press(harness, GLFW_KEY_ENTER);
  EXPECT_EQ(app.pages[0].title, "Page 1");

  rightClickTab(harness, name);
  press(harness, GLFW_KEY_BACKSPACE);
  for (char c : std::string("Zwei")) ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(c));
  harness.frame();
  press(harness, GLFW_KEY_ENTER);
  EXPECT_EQ(app.pages[0].title, "Zwei");
  harness.frames(2);
  // Only the text before "###" changed: the page keeps its place.
  EXPECT_EQ(app.dock.model.dockNode(pageWindowName(app.pages[0])), node);
  EXPECT_TRUE(app.isInMainWindow(pageWindowName(app.pages[0])));
}

TEST(DisplayWindows, TheTabMenuRenamesADisplayInPlace) {
  test::TempDir dir;
  test::AppHarness harness(testOptions(dir));
  App& app = harness.app();
  harness.frames(3);
  const std::string name = displayWindowName(app.displays[0]);
  const dock::Id node = app.dock.model.dockNode(name);
  rightClickTab(harness, name);
  EXPECT_EQ(app.displays[0].renameText, "Scope 1");
  press(harness, GLFW_KEY_BACKSPACE);
  for (char c : std::string("Fast")) ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(c));
  harness.frame();
  press(harness, GLFW_KEY_ENTER);
  EXPECT_EQ(app.displays[0].title, "Fast");
  harness.frames(2);
  EXPECT_EQ(app.dock.model.dockNode(displayWindowName(app.displays[0])), node);
  EXPECT_EQ(app.findDisplay("Fast"), &app.displays[0]);
  // The tab's close button closes the display.
  const dock::Rect tab = *app.dock.model.tabRect(displayWindowName(app.displays[0]));
  harness.imgui().setMouse(tab.x + tab.w - 6, tab.y + tab.h / 2);
  harness.frame();
  harness.imgui().setMouseDown(0, true);
  harness.frame();
  harness.imgui().setMouseDown(0, false);
  harness.frames(2);
  EXPECT_FALSE(app.displays[0].open);
  EXPECT_TRUE(app.displays[1].open);
}

// The tabs of the pages' dock spaces whose window is no open display.
std::vector<std::string> deadTabs(App& app) {
  std::set<std::string> open;
  for (const App::DisplayState& display : app.displays)
    if (display.open) open.insert(std::string(dock::identityOf(displayWindowName(display))));
  std::vector<std::string> dead;
  for (const auto& [id, space] : app.dock.model.spaces()) {
    if (space.main) continue;
    for (const dock::Id leaf : app.dock.model.leaves(id))
      for (const std::string& tab : app.dock.model.node(leaf)->tabs)
        if (open.count(tab) == 0) dead.push_back(tab);
  }
  return dead;
}

// A display closed by its tab's button or by its menu takes its tab with it,
// in a new project as in one opened from its file: no empty tab stays, the
// layout the project saves does not hold it, and the next new scope is the
// only tab of its place.
TEST(DisplayWindows, AClosedDisplayTakesItsTabFromTheDockAndTheLayout) {
  test::TempDir dir;
  {
    test::AppHarness saving(testOptions(dir));
    saving.frames(3);
    ASSERT_TRUE(saving.app().saveProject(dir / "saved.q7p"));
  }
  for (const bool saved : {false, true})
    for (const bool byMenu : {false, true}) {
      SCOPED_TRACE(std::string(saved ? "saved project" : "new project") + (byMenu ? ", display menu" : ", tab button"));
      test::AppHarness harness(testOptions(dir));
      App& app = harness.app();
      if (saved) app.openProject(dir / "saved.q7p");
      harness.frames(3);
      ASSERT_EQ(app.displays[0].title, "Scope 1");
      const std::string name = displayWindowName(app.displays[0]);
      const std::optional<dock::Rect> tab = app.dock.model.tabRect(name);
      ASSERT_TRUE(tab);
      if (byMenu) {
        rightClickTab(harness, name);
        ASSERT_TRUE(harness.clickPopupItem("Close"));
      } else {
        harness.click(tab->x + tab->w - 6, tab->y + tab->h / 2);
      }
      harness.frames(2);
      ASSERT_FALSE(app.displays[0].open);
      EXPECT_FALSE(app.dock.model.exists(name));
      EXPECT_EQ(deadTabs(app), std::vector<std::string>{});
      app.capturePages();
      EXPECT_EQ(app.project.imguiIni.find(std::string(dock::identityOf(name))), std::string::npos)
          << app.project.imguiIni;

      ASSERT_TRUE(harness.clickMenuItem("View", "New scope"));
      harness.frames(3);
      ASSERT_EQ(app.displays.back().title, "Scope 2");
      const std::string added = displayWindowName(app.displays.back());
      EXPECT_TRUE(app.dock.model.tabVisible(added));
      EXPECT_EQ(app.dock.model.node(app.dock.model.dockNode(added))->tabs,
                std::vector<std::string>{std::string(dock::identityOf(added))});
      EXPECT_EQ(deadTabs(app), std::vector<std::string>{});
    }
}

TEST(Pages, DeletingAPageMovesOrClosesItsDisplays) {
  test::TempDir dir;
  test::AppHarness harness(testOptions(dir));
  App& app = harness.app();
  harness.frames(2);
  ASSERT_EQ(app.displays.size(), 2u);
  app.newPage("P2");
  EXPECT_EQ(app.moveDisplayToPage("Values 1", "P2"), 1);
  harness.frames(2);
  app.dock.focus(pageWindowName(app.pages[1]));
  harness.frames(2);
  EXPECT_EQ(app.dock.model.rootNode(displayWindowName(app.displays[1])), pageDockspaceId(1));

  app.deletePage(1, 0, true);
  harness.frames(2);
  EXPECT_TRUE(app.displays[1].open);
  EXPECT_EQ(app.displays[1].page, 0);
  // A page that is not there moves nothing.
  EXPECT_EQ(app.moveDisplayToPage("Values 1", "P2"), std::nullopt);
  EXPECT_EQ(app.displays[1].page, 0);
  EXPECT_EQ(app.dock.model.rootNode(displayWindowName(app.displays[1])), pageDockspaceId(0));
  // The deleted page's window and space are gone from the layout text.
  const std::string text = filteredLayoutText();
  EXPECT_EQ(text.find("###page1"), std::string::npos) << text;
  EXPECT_NE(text.find("[Q7Dock][Data]"), std::string::npos) << text;

  app.newPage("P3");
  app.moveDisplayToPage("Scope 1", "P3");
  harness.frames(2);
  app.deletePage(2, 0, false);
  EXPECT_FALSE(app.displays[0].open);
  EXPECT_EQ(app.findDisplay("Scope 1"), nullptr);
  EXPECT_EQ(app.moveDisplayToPage("Scope 1", "Page 1"), std::nullopt); // a closed display is not found
}

TEST(Pages, TheDeleteDialogShowsForAnExistingPageOnly) {
  test::TempDir dir;
  test::AppHarness harness(testOptions(dir));
  App& app = harness.app();
  app.newPage("P2");
  harness.frames(2);
  app.requestDeletePage(1, 0);
  harness.frames(2);
  EXPECT_TRUE(windowActive("Delete page"));
  press(harness, GLFW_KEY_ESCAPE);
  harness.frame();
  EXPECT_FALSE(windowActive("Delete page"));
  EXPECT_EQ(app.pages.size(), 2u);
  app.requestDeletePage(42, 0);
  harness.frames(3);
  EXPECT_FALSE(windowActive("Delete page"));
  EXPECT_EQ(app.pages.size(), 2u);
}

TEST(Pages, APageOutsideTheMonitorsIsMovedIntoTheWorkArea) {
  test::TempDir dir;
  test::AppHarness harness(testOptions(dir));
  App& app = harness.app();
  harness.frames(5);
  const std::string name = pageWindowName(app.pages[0]);
  app.dock.undock(name);
  harness.frames(2);
  EXPECT_FALSE(app.isInMainWindow(name));
  app.dock.setFloatingRect(name, {5000, 5000, 800, 2000});
  harness.frame();
  app.pages[0].checkPlacement = true;
  harness.frames(2);
  EXPECT_FALSE(app.pages[0].checkPlacement);
  const dock::Rect r = app.dock.model.window(name)->floatRect;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  EXPECT_FLOAT_EQ(r.x, vp->WorkPos.x + 40);
  EXPECT_FLOAT_EQ(r.y, vp->WorkPos.y + 40);
  EXPECT_FLOAT_EQ(r.w, 800);
  EXPECT_FLOAT_EQ(r.h, vp->WorkSize.y - 80);
  EXPECT_TRUE(harness.hasLogLine("page \"Page 1\" was outside the monitors: moved into the visible area"));
}

bool drawsBackground(const std::string& name) {
  const ImGuiWindow* window = ImGui::FindWindowByName(name.c_str());
  return window && window->Active && !(window->Flags & ImGuiWindowFlags_NoBackground);
}

// The frame is cleared with the colour the docked windows' background gives,
// so they draw none: software GL would shade the whole window twice. A page
// taken out, and what is docked in it, draw their own over what lies below.
TEST(Pages, DockedWindowsLeaveTheirBackgroundToTheClearedFrame) {
  test::TempDir dir;
  test::AppHarness harness(testOptions(dir));
  App& app = harness.app();
  harness.frames(5);
  ASSERT_FALSE(app.displays.empty());
  const std::string page = pageWindowName(app.pages[0]);
  const std::string display = displayWindowName(app.displays[0]);
  for (const std::string& name : {std::string("Signals"), std::string("Log"), display})
    EXPECT_FALSE(drawsBackground(name)) << name;
  // The dark style's window background (15 of 255 at 240 of 255) over the
  // program's clear colour (20, 20, 23), in the 8-bit steps of the pixels.
  const ImVec4 clear = app.dock.clearColour(ImVec4(0.08f, 0.08f, 0.09f, 1.0f));
  EXPECT_FLOAT_EQ(clear.x, 15.0f / 255.0f);
  EXPECT_FLOAT_EQ(clear.y, 15.0f / 255.0f);
  EXPECT_FLOAT_EQ(clear.z, 15.0f / 255.0f);
  EXPECT_FLOAT_EQ(clear.w, 1.0f);

  app.dock.undock(page);
  harness.frames(3);
  EXPECT_TRUE(drawsBackground(page));
  EXPECT_TRUE(drawsBackground(display));
  EXPECT_FALSE(drawsBackground("Signals"));
}

TEST(Pages, ClosingAPageWindowOfItsOwnMakesItATabAgain) {
  test::TempDir dir;
  test::AppHarness harness(testOptions(dir));
  App& app = harness.app();
  harness.frames(3);
  const std::string name = pageWindowName(app.pages[0]);
  app.dock.undock(name);
  harness.frames(2);
  EXPECT_NE(app.dock.model.viewport(name), app.dock.mainViewportId());
  // Its displays go with it into its viewport.
  EXPECT_EQ(app.dock.model.viewport(displayWindowName(app.displays[0])), app.dock.model.viewport(name));
  EXPECT_EQ(app.dock.model.otherViewports(ImGui::GetFrameCount()), 1);
  app.dock.requestClose(name);
  harness.frames(3);
  EXPECT_TRUE(harness.hasLogLine("page \"Page 1\" is a tab of the main window again"));
  EXPECT_TRUE(app.isInMainWindow(name));
  EXPECT_TRUE(app.displays[0].open);
  EXPECT_EQ(app.dock.model.viewport(displayWindowName(app.displays[0])), app.dock.mainViewportId());
}

// Left button down at one place, moved in steps to another, released there.
void drag(test::AppHarness& harness, float x0, float y0, float x1, float y1) {
  harness.imgui().setMouse(x0, y0);
  harness.frame();
  harness.imgui().setMouseDown(0, true);
  harness.frame();
  for (int step = 1; step <= 8; ++step) {
    harness.imgui().setMouse(x0 + (x1 - x0) * step / 8, y0 + (y1 - y0) * step / 8);
    harness.frame();
  }
  harness.imgui().setMouseDown(0, false);
  harness.frames(2);
}

TEST(Docking, TabsAreDraggedOutDockedBackAndMovedToAnotherPage) {
  test::TempDir dir;
  test::AppHarness harness(testOptions(dir));
  App& app = harness.app();
  app.newPage("P2");
  harness.frames(3);
  app.dock.focus(pageWindowName(app.pages[0]));
  harness.frames(2);
  dock::DockModel& m = app.dock.model;
  const std::string scope = displayWindowName(app.displays[0]);
  const std::string values = displayWindowName(app.displays[1]);

  // Pulled out of its bar, the tab becomes a window of its own under the mouse.
  dock::Rect tab = *m.tabRect(values);
  drag(harness, tab.x + 10, tab.y + 5, tab.x + 10, tab.y + 200);
  EXPECT_FALSE(m.docked(values));
  EXPECT_TRUE(app.displays[1].open);
  const dock::Rect floated = m.window(values)->floatRect;
  EXPECT_NEAR(floated.y, tab.y + 200 - 10, 30);

  // Its title bar dropped onto the scope's tab bar: a tab beside the scope.
  const dock::Node* scopeLeaf = m.node(m.dockNode(scope));
  ASSERT_TRUE(scopeLeaf);
  const dock::Rect bar = scopeLeaf->tabBar;
  drag(harness, floated.x + 40, floated.y + 8, bar.x + bar.w - 40, bar.y + bar.h / 2);
  EXPECT_EQ(m.dockNode(values), m.dockNode(scope));
  EXPECT_EQ(app.displays[1].page, 0);

  // Out again (to the page's middle: its edges would split it) and dropped
  // onto the tab of page "P2": the display moves there.
  tab = *m.tabRect(values);
  drag(harness, tab.x + 10, tab.y + 5, 900, 300);
  ASSERT_FALSE(m.docked(values));
  const dock::Rect again = m.window(values)->floatRect;
  const dock::Rect pageTab = *m.tabRect(pageWindowName(app.pages[1]));
  drag(harness, again.x + 40, again.y + 8, pageTab.x + pageTab.w / 2, pageTab.y + pageTab.h / 2);
  EXPECT_EQ(m.rootNode(values), pageDockspaceId(app.pages[1].id));
  EXPECT_EQ(app.displays[1].page, app.pages[1].id);

  // A splitter dragged: the ratio follows within its bounds.
  dock::Node* root = m.node(app.mainDockspace);
  const dock::Rect left = m.node(root->first)->rect;
  drag(harness, left.x + left.w + 2, left.y + 300, left.x + left.w + 162, left.y + 300);
  EXPECT_NEAR(root->ratio, 0.24f + 160.0f / 1600.0f, 0.01f);
  drag(harness, left.x + left.w + 162, left.y + 300, 1, left.y + 300);
  EXPECT_FLOAT_EQ(root->ratio, 0.05f);
}

TEST(Docking, AFloatingDisplayIsShownWithItsPageAndPagesTakenOutStayInTheMainWindow) {
  test::TempDir dir;
  test::AppHarness harness(testOptions(dir));
  App& app = harness.app();
  app.newPage("P2");
  harness.frames(3);
  const std::string first = pageWindowName(app.pages[0]);
  const std::string second = pageWindowName(app.pages[1]);
  App::DisplayState& values = app.displays[1];
  const std::string name = displayWindowName(values);
  values.page = app.pages[1].id;
  values.dockRequest = true;
  app.dock.focus(second);
  harness.frames(3);
  ASSERT_EQ(app.dock.model.rootNode(name), pageDockspaceId(app.pages[1].id));

  // Taken out of page P2, the display is shown only while P2 is.
  app.dock.undock(name);
  harness.frames(2);
  ASSERT_FALSE(app.dock.model.docked(name));
  EXPECT_TRUE(windowActive(name.c_str()));
  const dock::Rect floated = app.dock.model.window(name)->floatRect;
  app.dock.focus(first);
  harness.frames(2);
  EXPECT_FALSE(windowActive(name.c_str())) << "shown over page 1";
  EXPECT_TRUE(values.open);
  app.dock.focus(second);
  harness.frames(2);
  EXPECT_TRUE(windowActive(name.c_str()));
  EXPECT_EQ(app.dock.model.window(name)->floatRect, floated);

  // A page pulled out near the main window's edge lies within it once let go.
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const dock::Rect tab = *app.dock.model.tabRect(second);
  drag(harness, tab.x + 10, tab.y + 5, vp->Pos.x + vp->Size.x - 30, tab.y + 200);
  harness.frames(2);
  ASSERT_FALSE(app.isInMainWindow(second));
  const dock::Rect page = app.dock.model.window(second)->floatRect;
  EXPECT_GE(page.x, vp->WorkPos.x);
  EXPECT_LE(page.x + page.w, vp->WorkPos.x + vp->WorkSize.x + 0.5f);
  EXPECT_LE(page.y + page.h, vp->WorkPos.y + vp->WorkSize.y + 0.5f);
  const ImGuiWindow* window = ImGui::FindWindowByName(second.c_str());
  ASSERT_NE(window, nullptr);
  EXPECT_LE(window->Pos.x + window->Size.x, vp->WorkPos.x + vp->WorkSize.x + 0.5f);
  // Its floating display goes with it: P2 is shown as a window of its own.
  EXPECT_TRUE(windowActive(name.c_str()));
}

TEST(Colours, ParseColorTakesHashAndSixHexDigitsOnly) {
  const std::optional<ImVec4> blue = parseColor("#2980B9");
  ASSERT_TRUE(blue);
  EXPECT_FLOAT_EQ(blue->x, 0x29 / 255.0f);
  EXPECT_FLOAT_EQ(blue->y, 0x80 / 255.0f);
  EXPECT_FLOAT_EQ(blue->z, 0xB9 / 255.0f);
  EXPECT_FLOAT_EQ(blue->w, 1.0f);
  for (const char* bad : {"", "2980B9", "#2980B", "#2980B9F", "#2980BG", "# 980B9", "#-80B91"})
    EXPECT_FALSE(parseColor(bad)) << bad;
}

TEST(Colours, PushColorStyleIsBalancedByItsPop) {
  test::HeadlessImGui imgui;
  imgui.frame([] {
    const int before = GImGui->ColorStack.Size;
    const int pushed = pushColorStyle("#C0392B");
    EXPECT_EQ(pushed, 8);
    EXPECT_EQ(GImGui->ColorStack.Size, before + pushed);
    const ImVec4 active = ImGui::GetStyleColorVec4(ImGuiCol_TitleBgActive);
    EXPECT_NEAR(active.x, 0xC0 / 255.0f * 0.75f, 1e-6);
    ImGui::PopStyleColor(pushed);
    EXPECT_EQ(GImGui->ColorStack.Size, before);
    EXPECT_EQ(pushColorStyle("red"), 0);
    EXPECT_EQ(GImGui->ColorStack.Size, before);
  });
}

TEST(Layout, ASplitterMoveMarksTheProjectAndSaveOpenDoesNot) {
  test::TempDir dir;
  test::AppHarness harness(testOptions(dir));
  App& app = harness.app();
  harness.frames(31);
  EXPECT_FALSE(app.layoutChanged);
  const std::filesystem::path file = dir / "p.q7p";
  ASSERT_TRUE(app.saveProject(file));
  const std::string saved = app.project.imguiIni;
  EXPECT_NE(saved.find("[Q7Dock][Data]"), std::string::npos);
  harness.frames(6); // the watch takes its baseline once the layout settled

  dock::Node* root = app.dock.model.node(app.mainDockspace);
  ASSERT_TRUE(root && root->split);
  root->ratio = 0.3f;
  harness.frames(31);
  EXPECT_TRUE(app.layoutChanged);
  EXPECT_NE(app.windowTitle().find(" *"), std::string::npos);

  app.openProject(file);
  harness.frames(31);
  EXPECT_FALSE(app.layoutChanged);
  EXPECT_EQ(app.windowTitle().find(" *"), std::string::npos);
  EXPECT_FLOAT_EQ(app.dock.model.node(app.mainDockspace)->ratio, 0.24f);
  EXPECT_TRUE(app.isInMainWindow(pageWindowName(app.pages[0])));
  EXPECT_EQ(app.dock.model.rootNode(displayWindowName(app.displays[1])), pageDockspaceId(0));
}

// What a user sees of a reopened project: where its floating windows are,
// the main window's work area below its menu bar, and which page is shown.
struct ReopenedLayout {
  std::vector<dock::Rect> windows;
  dock::Rect work;
  std::string shownPage; // the identity of the central leaf's selected tab
  int currentPage = -1;
};

// "orvane-gui -P" opens the project before the first frame, File > Open
// between frames.
enum class OpenedBy { commandLine, fileMenu };

ReopenedLayout reopen(const test::TempDir& dir, const std::filesystem::path& file,
                      const std::vector<std::string>& floating, float width, float height, OpenedBy by) {
  AppOptions options = testOptions(dir);
  if (by == OpenedBy::commandLine) options.project = file;
  test::AppHarness harness(options, width, height);
  App& app = harness.app();
  harness.frames(2);
  if (by == OpenedBy::fileMenu) app.openProject(file);
  harness.frames(8);
  ReopenedLayout seen;
  for (const std::string& name : floating) {
    const ImGuiWindow* window = ImGui::FindWindowByName(name.c_str());
    seen.windows.push_back(window ? dock::Rect{window->Pos.x, window->Pos.y, window->Size.x, window->Size.y}
                                  : dock::Rect{});
  }
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  seen.work = {viewport->WorkPos.x, viewport->WorkPos.y, viewport->WorkSize.x, viewport->WorkSize.y};
  seen.shownPage = app.dock.model.node(app.dock.model.centralNode(app.mainDockspace))->selected;
  seen.currentPage = app.currentPage;
  // Choosing the page that was saved as shown changes nothing.
  harness.frames(31);
  EXPECT_FALSE(app.hasUnsavedChanges());
  const std::optional<dock::Rect> tab = app.dock.model.tabRect(pageWindowName(app.pages[0]));
  EXPECT_TRUE(tab);
  if (tab) harness.click(tab->x + tab->w / 2, tab->y + tab->h / 2);
  harness.frames(31);
  EXPECT_FALSE(app.hasUnsavedChanges());
  return seen;
}

TEST(Layout, AReopenedProjectShowsItsWindowsWhereTheyWereAndTheSavedPage) {
  test::TempDir dir;
  const std::filesystem::path file = dir / "p.q7p";
  // Two displays taken out, at places and sizes of their own: a scope, and
  // a values display that reaches below the window's bottom edge.
  const std::vector<dock::Rect> saved = {{746, 322, 847, 583}, {120, 700, 400, 683}};
  std::vector<std::string> floating;
  {
    test::AppHarness harness(testOptions(dir));
    App& app = harness.app();
    app.newPage("P2");
    harness.frames(3);
    app.dock.focus(pageWindowName(app.pages[0]));
    for (std::size_t i = 0; i < saved.size(); ++i) {
      floating.push_back(displayWindowName(app.displays[i]));
      app.dock.undock(floating[i]);
      harness.frames(2);
      app.dock.setFloatingRect(floating[i], saved[i]);
    }
    harness.frames(3);
    ASSERT_TRUE(app.saveProject(file));
    ASSERT_NE(app.project.imguiIni.find("Float x=746 y=322 w=847 h=583 name=###display"), std::string::npos)
        << app.project.imguiIni;
  }
  for (const OpenedBy by : {OpenedBy::commandLine, OpenedBy::fileMenu}) {
    SCOPED_TRACE(by == OpenedBy::commandLine ? "command line" : "file menu");
    const ReopenedLayout same = reopen(dir, file, floating, 1600, 950, by);
    ASSERT_EQ(same.windows.size(), 2u);
    EXPECT_EQ(same.windows[0], saved[0]);
    // The one beyond the bottom edge is moved up into the window, as large as it was.
    EXPECT_EQ(same.windows[1], (dock::Rect{120, same.work.y + same.work.h - 683, 400, 683}));
    EXPECT_EQ(same.shownPage, "###page0");
    EXPECT_EQ(same.currentPage, 0);
    // A smaller window holds them whole, below its menu bar.
    const ReopenedLayout small = reopen(dir, file, floating, 1000, 560, by);
    ASSERT_EQ(small.windows.size(), 2u);
    EXPECT_GT(small.work.y, 0);
    for (const dock::Rect& window : small.windows) {
      EXPECT_GE(window.y, small.work.y);
      EXPECT_LE(window.y + window.h, small.work.y + small.work.h);
      EXPECT_LE(window.x + window.w, small.work.x + small.work.w);
    }
    EXPECT_FLOAT_EQ(small.windows[0].x, 1000 - 847);
    EXPECT_FLOAT_EQ(small.windows[0].w, 847);
    EXPECT_GT(small.windows[0].h, 450);
    EXPECT_EQ(small.windows[1].h, small.work.h);
    EXPECT_EQ(small.shownPage, "###page0");
  }
}

// Escape closes the open menu or context menu, and only that: the window
// the user worked in stays open under it.
TEST(Menus, EscapeClosesAnOpenMenuOrContextMenu) {
  test::TempDir dir;
  test::AppHarness harness(testOptions(dir));
  App& app = harness.app();
  harness.frames(2);
  auto closedByEscape = [&](const std::string& what) {
    harness.frames(2);
    EXPECT_FALSE(GImGui->OpenPopupStack.empty()) << what;
    press(harness, GLFW_KEY_ESCAPE);
    EXPECT_TRUE(GImGui->OpenPopupStack.empty()) << what;
  };
  for (const char* menu : {"File", "Devices", "Measurement", "View"}) {
    ASSERT_TRUE(harness.openMenu(menu)) << menu;
    closedByEscape(menu);
  }
  // The menus of a page's tab (its name field has the keyboard) and of a display's.
  for (const std::string& tab : {pageWindowName(app.pages[0]), displayWindowName(app.displays[0])}) {
    rightClickTab(harness, tab);
    closedByEscape(tab);
  }
  EXPECT_EQ(app.pages[0].title, "Page 1");
  // A menu opened over the Settings window, which closes on Escape itself.
  ASSERT_TRUE(harness.clickMenuItem("File", "Settings..."));
  harness.frames(2);
  ASSERT_TRUE(app.settingsOpen);
  ASSERT_TRUE(harness.openMenu("View"));
  closedByEscape("View over Settings");
  EXPECT_TRUE(app.settingsOpen);
}

TEST(Layout, AForeignLayoutGivesTheDefaultLayoutAndOneLogLine) {
  test::TempDir dir;
  test::AppHarness harness(testOptions(dir));
  App& app = harness.app();
  harness.frames(2);
  app.dock.model.node(app.mainDockspace)->ratio = 0.5f;
  app.project.imguiIni = "[Window][Signals]\nPos=0,0\nSize=300,900\n\n[Docking][Data]\nDockSpace ID=0x1\n";
  app.layoutPending = true;
  harness.frames(2);
  EXPECT_TRUE(harness.hasLogLine("default layout"));
  EXPECT_FLOAT_EQ(app.dock.model.node(app.mainDockspace)->ratio, 0.24f);
  EXPECT_TRUE(app.isInMainWindow("Signals"));
}

} // namespace
} // namespace q7::gui
