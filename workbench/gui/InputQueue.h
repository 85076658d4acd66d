#pragma once
#include <bitset>
#include <cstdint>
#include <deque>

struct ImGuiIO;

namespace q7::gui {

// One input event as the window system delivered it.
struct InputEvent {
  enum class Kind : std::uint8_t { key, mouseButton, cursor, scroll, character };
  Kind kind = Kind::key;
  int code = 0;      // key or mouse button
  bool down = false; // key or mouse button
  double x = 0;      // cursor position, or scroll offsets
  double y = 0;
  unsigned int character = 0;
  double time = 0; // seconds, on the clock given to feed
};

// Input for Dear ImGui one transition per frame. ImGui 1.86 reads the state
// of keys and buttons once a frame and has no queue of its own, so a press
// and its release in one frame are seen as nothing, and the two clicks of a
// double click as one. The queue hands ImGui its events in order, up to the
// first one that would undo a transition of the same frame (a release after
// its press), change a modifier after a key or button was pressed, or move
// the mouse, scroll or type after a button changed; the rest waits for the
// next frame.
// ImGui's clock is held at the time of the events handed over while more
// wait, so a double click is as quick for ImGui as it was for the user,
// however long the frames took that replayed it.
class InputQueue {
public:
  static constexpr int kKeys = 512;
  static constexpr int kButtons = 5;

  void push(const InputEvent& event) { events_.push_back(event); }
  // After the backends' frame, before ImGui::NewFrame; `now` on the clock of
  // the events' times. Writes the keys and buttons that changed, the
  // modifiers, wheel, characters, the mouse position of the events handed
  // over, and the frame's time step.
  void feed(ImGuiIO& io, double now);
  // Events wait for a later frame: the next one is due at once.
  bool waiting() const { return !events_.empty(); }

private:
  std::deque<InputEvent> events_;
  std::bitset<kKeys> keys_;
  bool buttons_[kButtons] = {};
  double mouseX_ = 0;
  double mouseY_ = 0;
  bool mouseKnown_ = false;
  double clock_ = -1; // where ImGui's clock stands; negative before the first frame
};

} // namespace q7::gui
