#include "tests/support/gui/AppHarness.h"

#include <thread>

#include <imgui.h>

namespace q7::test {

AppHarness::AppHarness(gui::AppOptions options, float width, float height) : imgui_(width, height) {
  app_ = std::make_unique<gui::App>(options);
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

std::vector<std::string> AppHarness::logLines() {
  std::vector<std::string> texts;
  for (const gui::LogLine& line : logEntries()) texts.push_back(line.text);
  return texts;
}

std::vector<gui::LogLine> AppHarness::logEntries() {
  std::lock_guard lock(app_->shared.mutex);
  return {app_->shared.logLines.begin(), app_->shared.logLines.end()};
}

} // namespace q7::test
