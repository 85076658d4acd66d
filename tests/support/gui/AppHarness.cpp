#include "tests/support/gui/AppHarness.h"

#include <thread>

#include <imgui.h>
#include <imgui_internal.h>

namespace q7::test {

gui::AppOptions testOptions(const TempDir& dir) {
  gui::AppOptions options;
  options.settingsFile = dir / "settings.json";
  return options;
}

AppHarness::AppHarness(gui::AppOptions options, float width, float height) : imgui_(width, height) {
  app_ = std::make_unique<gui::App>(options);
  // Each frame's checks are of the data it asked for; a test of the reads
  // themselves sets it back.
  app_->awaitSeries = true;
}

AppHarness::~AppHarness() {
  // The App first, inside its ImGui context, as main tears down.
  ImGui::SetCurrentContext(imgui_.context());
  app_.reset();
}

void AppHarness::frame() {
  ImGui::SetCurrentContext(imgui_.context());
  app_->applyPendingLayout();
  app_->testStep();
  imgui_.newFrame();
  app_->frame();
  imgui_.endFrame();
}

void AppHarness::frames(int count) {
  for (int i = 0; i < count; ++i) frame();
}

void AppHarness::click(float x, float y, int button) {
  imgui_.setMouse(x, y);
  frame();
  imgui_.setMouseDown(button, true);
  frame();
  imgui_.setMouseDown(button, false);
  frame();
}

bool AppHarness::frameUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    frame();
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Frames as fast as the worker can answer, but no busy spin.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool AppHarness::waitForLog(const std::string& text, std::chrono::milliseconds timeout) {
  return frameUntil(
      [&] {
        for (const std::string& line : logLines())
          if (line.find(text) != std::string::npos) return true;
        return false;
      },
      timeout);
}

namespace {

// Moves the mouse along a line through the window until the item is hovered.
bool hoverItem(AppHarness& harness, const ImGuiWindow* window, ImGuiID item, bool across) {
  if (!window) return false;
  const ImRect r = window->Rect();
  const float length = across ? r.GetWidth() : r.GetHeight();
  for (float step = 2; step < length; step += 3) {
    if (across) harness.imgui().setMouse(r.Min.x + step, r.GetCenter().y);
    else harness.imgui().setMouse(r.Min.x + 20, r.Min.y + step);
    harness.frame();
    if (GImGui->HoveredId == item) return true;
  }
  return false;
}

void pressHere(AppHarness& harness) {
  harness.imgui().setMouseDown(0, true);
  harness.frame();
  harness.imgui().setMouseDown(0, false);
  harness.frame();
}

} // namespace

bool AppHarness::openMenu(const char* menu) {
  frame();
  // Items of the bar are made under the id "##menubar" of its window, those
  // of an open menu under its popup window's id.
  const ImGuiWindow* bar = ImGui::FindWindowByName("##MainMenuBar");
  if (!bar || !hoverItem(*this, bar, ImHashStr(menu, 0, ImHashStr("##menubar", 0, bar->ID)), true)) return false;
  pressHere(*this);
  return !GImGui->OpenPopupStack.empty();
}

bool AppHarness::clickMenuItem(const char* menu, const char* item) {
  if (!openMenu(menu)) return false;
  return clickPopupItem(item);
}

bool AppHarness::clickPopupItem(const char* item) {
  const ImGuiWindow* popup = GImGui->OpenPopupStack.empty() ? nullptr : GImGui->OpenPopupStack.back().Window;
  if (!popup || !hoverItem(*this, popup, ImHashStr(item, 0, popup->ID), false)) return false;
  pressHere(*this);
  return true;
}

std::vector<std::string> AppHarness::logLines() {
  std::vector<std::string> texts;
  for (const gui::LogLine& line : logEntries()) texts.push_back(line.text);
  return texts;
}

std::size_t AppHarness::countLogLines(const std::string& text) {
  std::size_t count = 0;
  for (const std::string& line : logLines()) count += line.find(text) != std::string::npos;
  return count;
}

std::vector<gui::LogLine> AppHarness::logEntries() {
  std::lock_guard lock(app_->shared.mutex);
  return {app_->shared.logLines.begin(), app_->shared.logLines.end()};
}

} // namespace q7::test
