#include "workbench/gui/InputQueue.h"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>

namespace q7::gui {

namespace {

// ImGui wants time to pass in every frame.
constexpr double kLeastStep = 1e-4;

bool isModifier(int key) { return key >= GLFW_KEY_LEFT_SHIFT && key <= GLFW_KEY_RIGHT_SUPER; }

} // namespace

void InputQueue::feed(ImGuiIO& io, double now) {
  std::bitset<kKeys> keysChanged;
  bool buttonChanged[kButtons] = {};
  bool anyButtonChanged = false;
  bool anyKeyChanged = false;
  // A key other than a modifier, or a button, was pressed in this frame.
  bool otherPressed = false;
  bool handedOver = false;
  bool mouseMoved = false;
  double lastTime = clock_;
  // False when the event has to wait for the next frame.
  auto take = [&](const InputEvent& event) {
    switch (event.kind) {
    case InputEvent::Kind::key: {
      if (event.code < 0 || event.code >= kKeys) return true;
      const auto key = static_cast<std::size_t>(event.code);
      if (keys_[key] == event.down) return true;
      if (keysChanged[key]) return false;
      // ImGui reads the modifiers once a frame: one released (or pressed)
      // after a key or a button was pressed would be read as already up (or
      // down) at that press.
      if (isModifier(event.code) && otherPressed) return false;
      keys_[key] = event.down;
      keysChanged[key] = true;
      anyKeyChanged = true;
      otherPressed = otherPressed || (event.down && !isModifier(event.code));
      return true;
    }
    case InputEvent::Kind::mouseButton:
      if (event.code < 0 || event.code >= kButtons || buttons_[event.code] == event.down) return true;
      if (buttonChanged[event.code]) return false;
      buttons_[event.code] = event.down;
      buttonChanged[event.code] = true;
      anyButtonChanged = true;
      otherPressed = otherPressed || event.down;
      return true;
    case InputEvent::Kind::cursor:
      // A button changes where the mouse was: a move after it is the next frame's.
      if (anyButtonChanged) return false;
      mouseX_ = event.x;
      mouseY_ = event.y;
      mouseKnown_ = true;
      mouseMoved = true;
      return true;
    case InputEvent::Kind::scroll:
      // A click may bring another window or list under the wheel, and may
      // move the keyboard focus to another field: what follows it is the
      // next frame's, when ImGui has acted on the click.
      if (anyButtonChanged) return false;
      io.MouseWheelH += static_cast<float>(event.x);
      io.MouseWheel += static_cast<float>(event.y);
      return true;
    case InputEvent::Kind::character:
      if (anyButtonChanged) return false;
      io.AddInputCharacter(event.character);
      return true;
    }
    return true;
  };
  while (!events_.empty() && take(events_.front())) {
    lastTime = std::max(lastTime, events_.front().time);
    handedOver = true;
    events_.pop_front();
  }
  for (std::size_t key = 0; key < static_cast<std::size_t>(kKeys); ++key)
    if (keysChanged[key]) io.KeysDown[key] = keys_[key];
  if (anyKeyChanged) {
    io.KeyCtrl = keys_[GLFW_KEY_LEFT_CONTROL] || keys_[GLFW_KEY_RIGHT_CONTROL];
    io.KeyShift = keys_[GLFW_KEY_LEFT_SHIFT] || keys_[GLFW_KEY_RIGHT_SHIFT];
    io.KeyAlt = keys_[GLFW_KEY_LEFT_ALT] || keys_[GLFW_KEY_RIGHT_ALT];
    io.KeySuper = keys_[GLFW_KEY_LEFT_SUPER] || keys_[GLFW_KEY_RIGHT_SUPER];
  }
  // The backend read the buttons as they are now; ImGui gets them as the
  // events handed over leave them.
  for (int button = 0; button < kButtons; ++button) io.MouseDown[button] = buttons_[button];
  // Where the mouse was at those events; the backend's position (where it is
  // now, or outside) once nothing is replayed.
  if (mouseKnown_ && (mouseMoved || anyButtonChanged || waiting()))
    io.MousePos = ImVec2(static_cast<float>(mouseX_), static_cast<float>(mouseY_));

  if (clock_ < 0) {
    clock_ = now;
    return;
  }
  const double target = std::max(handedOver && waiting() ? lastTime : now, clock_ + kLeastStep);
  io.DeltaTime = static_cast<float>(target - clock_);
  clock_ = target;
}

} // namespace q7::gui
