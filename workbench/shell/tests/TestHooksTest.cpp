// The input the test options inject, driven in a headless ImGui context.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "tests/support/TestEnv.h"
#include "tests/support/gui/AppHarness.h"

namespace q7::gui {
namespace {

// The settings file lies in the test's own temporary directory, so no test starts with the
// settings of another; an empty keys string is for tests that inject no chord.
AppOptions keyOptions(const test::TempDir& dir, const std::string& keys) {
  AppOptions options;
  options.settingsFile = dir / "settings.json";
  options.testKeys = keys;
  return options;
}

// After frames(60) the step has seen counts 0 to 59, so the 61st frame is the first to see 60 and
// press, and the 62nd sees 61 and releases.
TEST(TestKeys, AChordIsPressedAtFrame60AndReleasedAtFrame61) {
  test::TempDir dir;
  test::AppHarness harness(keyOptions(dir, "ctrl+shift+S"));
  harness.frames(60);
  // A reference into the context, so the checks below read the state each further frame leaves.
  const ImGuiIO& io = ImGui::GetIO();
  EXPECT_FALSE(io.KeysDown[GLFW_KEY_S]);
  harness.frame(); // the step sees 60 frames drawn
  EXPECT_TRUE(io.KeysDown[GLFW_KEY_S]);
  EXPECT_TRUE(io.KeysDown[GLFW_KEY_LEFT_CONTROL]);
  EXPECT_TRUE(io.KeysDown[GLFW_KEY_LEFT_SHIFT]);
  EXPECT_TRUE(io.KeyCtrl && io.KeyShift);
  harness.frame();
  EXPECT_FALSE(io.KeysDown[GLFW_KEY_S]);
  EXPECT_FALSE(io.KeyCtrl || io.KeyShift);
}

TEST(TestKeys, AChordWithoutALetterWarnsAndPressesNothing) {
  test::TempDir dir;
  test::AppHarness harness(keyOptions(dir, "ctrl+5"));
  // The 61st and 62nd frames are where a valid chord goes down and up, so the warning must be in
  // the log by now.
  harness.frames(62);
  EXPECT_TRUE(harness.hasLogLine("ends in no letter key"));
  EXPECT_FALSE(ImGui::GetIO().KeyCtrl);
}

TEST(TestReport, LinesCarryTheirVerdictAndFailuresAreCounted) {
  test::TempDir dir;
  test::AppHarness harness(keyOptions(dir, ""));
  App& app = harness.app();
  app.testReport(true, "first");
  app.testReport(false, "second");
  EXPECT_EQ(app.testFailures, 1);
  // The verdict is padded to four characters, so the text after ok and FAIL starts in the same
  // column.
  EXPECT_TRUE(harness.hasLogLine("    ok   first"));
  EXPECT_TRUE(harness.hasLogLine("    FAIL second"));
}

TEST(TestTabMenus, TheRightClickOnTheFirstPagesTabOpensItsMenu) {
  test::TempDir dir;
  AppOptions options = keyOptions(dir, "");
  options.testPageMenu = true;
  test::AppHarness harness(options);
  // The step has seen counts 0 to 43 by now, so no popup may be open; the next six frames see 44
  // to 49, which leaves 47 to 49 for the menu to appear after the release.
  harness.frames(44);
  EXPECT_EQ(ImGui::GetCurrentContext()->OpenPopupStack.Size, 0);
  harness.frames(6); // down at 45, up at 46
  const App& app = harness.app();
  const std::optional<dock::Rect> tab = app.dock.model.tabRect(pageWindowName(app.pages.front()));
  ASSERT_TRUE(tab);
  EXPECT_FLOAT_EQ(app.tabClickPos.x, tab->x + tab->w / 2);
  EXPECT_EQ(ImGui::GetCurrentContext()->OpenPopupStack.Size, 1);
}

TEST(TestCheckLayout, ADisplayOnAPageThatDoesNotExistIsAFailure) {
  test::TempDir dir;
  test::AppHarness harness(keyOptions(dir, ""));
  App& app = harness.app();
  harness.frames(5);
  ASSERT_FALSE(app.displays.empty());
  app.testCheckLayout("before");
  // The clean check pins the counter at 0, so the 1 below can come only from page 77.
  EXPECT_EQ(app.testFailures, 0);
  EXPECT_TRUE(harness.hasLogLine("test before: " + std::to_string(app.displays.size()) + " displays, pages Page 1("));
  app.displays.front().page = 77;
  app.testCheckLayout("after");
  EXPECT_EQ(app.testFailures, 1);
  EXPECT_TRUE(harness.hasLogLine("    FAIL " + app.displays.front().title + ": page 77 does not exist"));
}

TEST(TestCheckLayout, AChangedDisplayCountsAsModifiedAsInTheWindowTitle) {
  test::TempDir dir;
  test::AppHarness harness(keyOptions(dir, ""));
  App& app = harness.app();
  harness.frames(5);
  app.testCheckLayout("saved");
  EXPECT_TRUE(harness.hasLogLine("other OS windows, unmodified"));
  // Only the field is written and no call announces the change, so the modified state has to come
  // from comparing contents.
  app.displays.front().title = "Renamed";
  app.testCheckLayout("renamed");
  // The comma and space matter: a bare "modified" would also match the earlier "unmodified" line.
  EXPECT_TRUE(harness.hasLogLine("other OS windows, modified"));
  EXPECT_NE(app.windowTitle().find(" *"), std::string::npos);
}

// --dialog shows the file dialogs for screenshots; choosing in them does nothing.
TEST(TestDialog, TheSaveAndRecordingDialogsComeWithAnEmptyCallback) {
  const struct {
    const char* dialog;
    const char* title;
    FileDialog::Mode mode;
    std::vector<std::string> extensions;
  } cases[] = {
      {"save", "Save project as", FileDialog::Mode::Save, {".q7p"}},
      {"recording", "Open recording", FileDialog::Mode::OpenFileOrDirectory, {".q7rec"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dialog);
    // Each case gets its own directory and harness, so no dialog state carries over from the one
    // before.
    test::TempDir dir;
    AppOptions options = keyOptions(dir, "");
    options.dialog = c.dialog;
    test::AppHarness harness(options);
    harness.frames(6);
    const FileDialog& dialog = harness.app().fileDialog;
    EXPECT_EQ(dialog.title, c.title);
    EXPECT_EQ(dialog.mode, c.mode);
    EXPECT_EQ(dialog.extensions, c.extensions);
    EXPECT_FALSE(dialog.callback);
  }
}

TEST(ViewMenu, TheDemoShowsTheGuiLibrarysAndThePlotLayersDemoWindows) {
  test::TempDir dir;
  test::AppHarness harness(keyOptions(dir, ""));
  ASSERT_TRUE(harness.clickMenuItem("View", "ImGui/ImPlot demo"));
  EXPECT_TRUE(harness.app().showDemo);
  harness.frame();
  for (const char* name : {"Dear ImGui Demo", "Plot demo"}) {
    const ImGuiWindow* window = ImGui::FindWindowByName(name);
    // ImGui still finds a window that is no longer drawn, so Active is checked too; null means it
    // was never created.
    EXPECT_TRUE(window && window->Active) << name;
  }
}

} // namespace
} // namespace q7::gui
