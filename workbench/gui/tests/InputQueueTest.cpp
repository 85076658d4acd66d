// Input that arrives between two frames reaches ImGui one transition per
// frame: quick taps, chords and double clicks all count, and each click
// lands where the mouse was when it happened.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <vector>

#include "tests/support/gui/HeadlessImGui.h"
#include "workbench/gui/InputQueue.h"

namespace q7::gui {
namespace {

using Kind = InputEvent::Kind;

InputEvent key(int code, bool down, double time) { return {.kind = Kind::key, .code = code, .down = down, .time = time}; }
InputEvent button(bool down, double time) { return {.kind = Kind::mouseButton, .code = 0, .down = down, .time = time}; }
InputEvent cursor(double x, double y, double time) { return {.kind = Kind::cursor, .x = x, .y = y, .time = time}; }
InputEvent scroll(double y, double time) { return {.kind = Kind::scroll, .y = y, .time = time}; }
InputEvent character(char c, double time) {
  return {.kind = Kind::character, .character = static_cast<unsigned char>(c), .time = time};
}

// What ImGui saw in one frame.
struct Seen {
  bool pressed = false; // the key under watch
  bool ctrl = false;
  bool shift = false;
  bool clicked = false;
  bool doubleClicked = false;
  bool released = false;
  ImVec2 mouse;
  int characters = 0;
  float wheel = 0;
};

// Frames at the given times (seconds), each fed from the queue first, as the
// frame loop does; the frames run on until the queue is empty.
std::vector<Seen> frames(InputQueue& queue, int watchedKey, double start, double period) {
  std::vector<Seen> seen;
  double now = start;
  do {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(800, 600);
    queue.feed(io, now);
    const int characters = io.InputQueueCharacters.Size;
    const float wheel = io.MouseWheel;
    ImGui::NewFrame();
    seen.push_back({ImGui::IsKeyPressed(watchedKey, false), io.KeyCtrl, io.KeyShift, ImGui::IsMouseClicked(0),
                    ImGui::IsMouseDoubleClicked(0), ImGui::IsMouseReleased(0), io.MousePos, characters, wheel});
    ImGui::Render();
    now += period;
  } while (queue.waiting() && seen.size() < 20);
  return seen;
}

TEST(InputQueue, QuickTapsAndChordsThatArriveInOneWaitEachCount) {
  test::HeadlessImGui imgui;
  InputQueue queue;
  // The first frame only starts the clock.
  frames(queue, GLFW_KEY_F5, 1.0, 0.1);

  // Two taps of F5 within a few milliseconds, as xdotool sends them.
  for (int tap = 0; tap < 2; ++tap) {
    queue.push(key(GLFW_KEY_F5, true, 1.001 + tap * 0.002));
    queue.push(key(GLFW_KEY_F5, false, 1.002 + tap * 0.002));
  }
  std::vector<Seen> seen = frames(queue, GLFW_KEY_F5, 1.1, 0.1);
  int presses = 0;
  for (const Seen& s : seen) presses += s.pressed ? 1 : 0;
  EXPECT_EQ(presses, 2);
  EXPECT_EQ(seen.size(), 4u) << "down, up, down, up";

  // Ctrl+Shift+S: the modifiers and the letter in one frame, their releases after it.
  for (const int code : {GLFW_KEY_LEFT_CONTROL, GLFW_KEY_LEFT_SHIFT, GLFW_KEY_S})
    queue.push(key(code, true, 2.0));
  for (const int code : {GLFW_KEY_S, GLFW_KEY_LEFT_SHIFT, GLFW_KEY_LEFT_CONTROL})
    queue.push(key(code, false, 2.0));
  seen = frames(queue, GLFW_KEY_S, 2.1, 0.1);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].pressed && seen[0].ctrl && seen[0].shift);
  EXPECT_FALSE(seen[1].pressed || seen[1].ctrl || seen[1].shift);
}

// xdotool releases a chord's keys in the order it pressed them, Ctrl first.
// A frame that starts between Ctrl's press and the letter's gets the
// letter's press and Ctrl's release together: Ctrl is still down when the
// letter is pressed, and so is it for a Ctrl+click.
TEST(InputQueue, AModifierReleasedRightAfterTheKeyOrClickStillHoldsForIt) {
  test::HeadlessImGui imgui;
  InputQueue queue;
  frames(queue, GLFW_KEY_O, 1.0, 0.1);

  queue.push(key(GLFW_KEY_LEFT_CONTROL, true, 1.01));
  std::vector<Seen> seen = frames(queue, GLFW_KEY_O, 1.1, 0.1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].ctrl);
  queue.push(key(GLFW_KEY_O, true, 1.11));
  queue.push(key(GLFW_KEY_LEFT_CONTROL, false, 1.111));
  queue.push(key(GLFW_KEY_O, false, 1.112));
  seen = frames(queue, GLFW_KEY_O, 1.2, 0.1);
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen[0].pressed && seen[0].ctrl);
  EXPECT_FALSE(seen.back().ctrl);

  queue.push(key(GLFW_KEY_LEFT_CONTROL, true, 2.01));
  frames(queue, GLFW_KEY_O, 2.1, 0.1);
  queue.push(button(true, 2.11));
  queue.push(key(GLFW_KEY_LEFT_CONTROL, false, 2.111));
  queue.push(button(false, 2.112));
  seen = frames(queue, GLFW_KEY_O, 2.2, 0.1);
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen[0].clicked && seen[0].ctrl);

  // A modifier pressed after the letter in one wait does not make a chord of it.
  queue.push(key(GLFW_KEY_O, true, 3.01));
  queue.push(key(GLFW_KEY_LEFT_CONTROL, true, 3.011));
  queue.push(key(GLFW_KEY_O, false, 3.012));
  queue.push(key(GLFW_KEY_LEFT_CONTROL, false, 3.013));
  seen = frames(queue, GLFW_KEY_O, 3.1, 0.1);
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen[0].pressed);
  EXPECT_FALSE(seen[0].ctrl);
}

TEST(InputQueue, ADoubleClickCountsHoweverSlowTheFramesThatReplayIt) {
  test::HeadlessImGui imgui;
  InputQueue queue;
  frames(queue, GLFW_KEY_F5, 10.0, 0.5);
  queue.push(cursor(100, 200, 10.01));
  queue.push(button(true, 10.02));
  queue.push(button(false, 10.06));
  queue.push(button(true, 10.12));
  queue.push(button(false, 10.16));
  // Frames half a second apart: by the wall clock the clicks would be too far apart.
  const std::vector<Seen> seen = frames(queue, GLFW_KEY_F5, 10.5, 0.5);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_TRUE(seen[0].clicked);
  EXPECT_FALSE(seen[0].doubleClicked);
  EXPECT_TRUE(seen[2].doubleClicked);
  for (const Seen& s : seen) EXPECT_EQ(s.mouse.x, 100.0f);
}

TEST(InputQueue, AClickLandsWhereTheMouseWasThenTheMouseMovesOn) {
  test::HeadlessImGui imgui;
  InputQueue queue;
  frames(queue, GLFW_KEY_F5, 1.0, 0.1);
  queue.push(cursor(10, 20, 1.01));
  queue.push(button(true, 1.02));
  queue.push(cursor(300, 400, 1.03));
  queue.push(cursor(310, 410, 1.04));
  queue.push(button(false, 1.05));
  const std::vector<Seen> seen = frames(queue, GLFW_KEY_F5, 1.1, 0.1);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].clicked);
  EXPECT_EQ(seen[0].mouse.x, 10.0f);
  EXPECT_EQ(seen[0].mouse.y, 20.0f);
  EXPECT_EQ(seen[1].mouse.x, 310.0f) << "moves before a release go with it";
  EXPECT_FALSE(ImGui::GetIO().MouseDown[0]);
}

// A click into a field followed at once by typing, as xdotool sends it: the
// characters and a turn of the wheel come in the frame after the release,
// once ImGui has moved the focus, never in a frame with a button's change.
TEST(InputQueue, CharactersAndTheWheelAfterAClickWaitForItsFrames) {
  test::HeadlessImGui imgui;
  InputQueue queue;
  frames(queue, GLFW_KEY_F5, 1.0, 0.1);
  queue.push(cursor(50, 60, 1.01));
  queue.push(button(true, 1.02));
  queue.push(button(false, 1.03));
  queue.push(character('4', 1.04));
  queue.push(character('2', 1.05));
  queue.push(scroll(1, 1.06));
  std::vector<Seen> seen = frames(queue, GLFW_KEY_F5, 1.1, 0.1);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[0].clicked);
  EXPECT_TRUE(seen[1].released);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(seen[i].characters, 0) << "frame " << i;
    EXPECT_EQ(seen[i].wheel, 0.0f) << "frame " << i;
  }
  EXPECT_EQ(seen[2].characters, 2);
  EXPECT_EQ(seen[2].wheel, 1.0f);

  // Typed while the button is held: the press has its frame to itself too.
  queue.push(button(true, 2.01));
  queue.push(character('x', 2.02));
  queue.push(button(false, 2.03));
  seen = frames(queue, GLFW_KEY_F5, 2.1, 0.1);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].clicked);
  EXPECT_EQ(seen[0].characters, 0);
  EXPECT_EQ(seen[1].characters, 1);
  EXPECT_TRUE(seen[1].released);
}

} // namespace
} // namespace q7::gui
