#pragma once

// An ImGui context without a backend (and a plot context) whose frames a
// test drives, writing mouse input into ImGui's io before each frame.

#include <functional>

#include <imgui.h>
#include <imgui_internal.h>

#include "workbench/plot/Plot.h"

namespace q7::plot::test {

class HeadlessImGui {
public:
  explicit HeadlessImGui(ImVec2 displaySize = ImVec2(1280, 800));
  ~HeadlessImGui();
  HeadlessImGui(const HeadlessImGui&) = delete;
  HeadlessImGui& operator=(const HeadlessImGui&) = delete;

  // One frame around `body`, with the mouse as set below.
  void frame(const std::function<void()>& body);

  void moveTo(ImVec2 position) { mouse_ = position; }
  void setButton(int button, bool down) { buttons_[button] = down; }
  void turnWheel(float notches) { wheel_ = notches; }
  // A press and a release in two frames at the mouse position.
  void click(int button, const std::function<void()>& body);
  // Mouse down at `from`, moved to `to` in `steps` frames, released there.
  void drag(int button, ImVec2 from, ImVec2 to, int steps, const std::function<void()>& body);

  // The vertices of the last frame drawn in exactly this colour.
  int verticesOfColor(ImU32 color) const;

  // Moves the mouse across the window until the item of `itemId` is hovered;
  // false when no position hovers it.
  bool hoverItem(ImGuiWindow* window, ImGuiID itemId, const std::function<void()>& body);

  ImGuiContext* context() const { return imgui_; }

private:
  ImGuiContext* imgui_ = nullptr;
  Context* plot_ = nullptr;
  ImVec2 mouse_{-1000.0f, -1000.0f};
  bool buttons_[5] = {};
  float wheel_ = 0.0f;
};

// A full-display window named "test" around `body`, for a frame's body.
void inTestWindow(const std::function<void()>& body);

} // namespace q7::plot::test
