#pragma once
#include <functional>
#include <string>

struct ImGuiContext;

namespace q7::test {

// An ImGui context without a backend, for tests of drawing code: a display
// of the given size, 1/60 s per frame, the font atlas built. Input written
// with the setters below reaches the next frame, as a backend's would.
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
  void setMouseDown(int button, bool down);
  // Key codes as io.KeysDown indexes them (GLFW key codes in the programs).
  void setKey(int key, bool down);
  void setModifiers(bool ctrl, bool shift, bool alt);
  // A click: down in one frame, up in the next, at the position.
  void click(float x, float y, const std::function<void()>& draw, int button = 0);

  std::string clipboard() const;
  ImGuiContext* context() const { return context_; }

private:
  ImGuiContext* context_ = nullptr;
  float width_;
  float height_;
};

} // namespace q7::test
