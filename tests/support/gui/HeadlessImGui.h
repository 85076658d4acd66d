#pragma once
#include <functional>
#include <string>

#include <imgui.h>

struct ImGuiContext;
struct ImGuiWindow;

namespace q7::test {

// An ImGui context without a backend, for tests of drawing code: a display
// of the given size, 1/60 s per frame, the font atlas built, large draw lists
// split as the OpenGL 3 backend splits them. Input written with the setters
// below reaches the next frame, as a backend's would.
class HeadlessImGui {
public:
  explicit HeadlessImGui(float width = 1600, float height = 950);
  ~HeadlessImGui();
  HeadlessImGui(const HeadlessImGui&) = delete;
  HeadlessImGui& operator=(const HeadlessImGui&) = delete;

  void newFrame(); // ImGui::NewFrame
  void endFrame(); // ImGui::Render
  // One whole frame around the drawing code.
  void frame(const std::function<void()>& draw);
  // Frames with no input change, e.g. so a popup opened in one frame shows.
  void frames(int count, const std::function<void()>& draw);

  // The display size from the next frame on, as a resized window gives it.
  void setDisplaySize(float width, float height) {
    width_ = width;
    height_ = height;
  }
  void setMouse(float x, float y);
  void setMouse(ImVec2 position) { setMouse(position.x, position.y); }
  void setMouseDown(int button, bool down);
  // Wheel notches for the next frame.
  void turnWheel(float notches);
  // Key codes as io.KeysDown indexes them (GLFW key codes in the programs).
  void setKey(int key, bool down);
  void setModifiers(bool ctrl, bool shift, bool alt);
  // A click: hovered in one frame, down in the next, up in the third, at the position.
  void click(float x, float y, const std::function<void()>& draw, int button = 0);
  // A click where the mouse is: down in one frame, up in the next.
  void clickHere(int button, const std::function<void()>& draw);
  // Mouse down at `from`, moved to `to` in `steps` frames, released there.
  void drag(int button, ImVec2 from, ImVec2 to, int steps, const std::function<void()>& draw);
  // Moves the mouse down the window until the item of `itemId` is hovered;
  // false when no position hovers it.
  bool hoverItem(ImGuiWindow* window, ImGuiID itemId, const std::function<void()>& draw);

  // The vertices of the last frame drawn in exactly this colour.
  int verticesOfColor(ImU32 color) const;
  std::string clipboard() const;
  ImGuiContext* context() const { return context_; }

private:
  ImGuiContext* context_ = nullptr;
  float width_;
  float height_;
};

// A full-display window named "test" around `body`, for a frame's drawing.
void inTestWindow(const std::function<void()>& body);

// Whether the popup window of that name (a modal's title) is open, between
// frames as within one.
bool popupOpen(const char* name);

} // namespace q7::test
