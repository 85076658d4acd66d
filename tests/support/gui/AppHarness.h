#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TestEnv.h"
#include "tests/support/gui/HeadlessImGui.h"
#include "workbench/shell/App.h"

namespace q7::test {

// Options whose only setting is a settings file in the test's folder, so the
// user's own settings stay out of the run.
gui::AppOptions testOptions(const TempDir& dir);

// The workbench's App in a headless ImGui context: frames driven in-process,
// as main's loop drives them, without a window.
class AppHarness {
public:
  // Options as the command line would give them; a test's own settings file
  // keeps the user's settings out of it.
  explicit AppHarness(gui::AppOptions options = {}, float width = 1600, float height = 950);
  ~AppHarness();

  gui::App& app() { return *app_; }
  HeadlessImGui& imgui() { return imgui_; }

  // One frame: test step, NewFrame, App::frame, Render.
  void frame();
  void frames(int count);
  // A click as a user makes it: hovered in one frame, down in the next, up in the third.
  void click(float x, float y, int button = 0);
  // Frames until the condition holds (true) or the deadline passes (false).
  bool frameUntil(const std::function<bool()>& condition,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Frames until the log holds a line that contains the text.
  bool waitForLog(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Opens a menu of the main menu bar, moving the mouse there and clicking
  // as a user would; false when it was not found or did not open.
  bool openMenu(const char* menu);
  // Opens a menu and clicks one of its items; false when either was not found.
  bool clickMenuItem(const char* menu, const char* item);
  // Clicks an item of the popup open on top (a context menu); false when
  // none is open or the item was not found.
  bool clickPopupItem(const char* item);
  // The log lines as they are now: their texts, and with their levels.
  std::vector<std::string> logLines();
  std::vector<gui::LogLine> logEntries();
  // How many log lines hold the text.
  std::size_t countLogLines(const std::string& text);
  bool hasLogLine(const std::string& text) { return countLogLines(text) > 0; }

private:
  HeadlessImGui imgui_;
  std::unique_ptr<gui::App> app_;
};

} // namespace q7::test
