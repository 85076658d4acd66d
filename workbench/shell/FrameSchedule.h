#pragma once
#include <chrono>

namespace q7::gui {

// How soon the workbench has to draw again when no input arrives.
enum class FrameNeed {
  everyFrame,   // something moves by itself: every frame, up to 60 a second
  tenPerSecond, // values change: 10 frames a second
  onInput,      // nothing changes by itself: only input or news draws
};

// What the App is doing, as far as it decides the need.
struct FrameActivity {
  bool scopeFollowing = false; // measuring, with an open scope that follows the newest data
  bool startPending = false;   // a start of the command line about to be posted
  bool layoutSettling = false; // a layout being built, applied or watched until it settles
  bool measuring = false;
  bool connected = false;   // some ECU or bus is not disconnected
  bool workRunning = false; // a worker job or a packing runs or waits
};

FrameNeed frameNeedOf(const FrameActivity& activity);

// When the frame loop of an interactive run draws: at once on input or news,
// then every frame for a while, then at the rate the App needs. When it needs
// nothing, the loop sleeps in the event wait and looks for news from other
// threads every 100 ms.
//
// The while after input or news is both a time and a number of frames. ImGui
// settles what a click or a job started over frames (a popup is opened in
// one, sized in the next and shown after it; a closed one is gone a frame
// later), and a slow frame on a loaded machine can outlast any time; its
// timers (a double click, a fade) run on the clock.
class FrameSchedule {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kAfterInput{250};
  static constexpr int kFramesAfterInput = 4;
  // The period of tenPerSecond, and of the look for news while idle.
  static constexpr std::chrono::milliseconds kSlowPeriod{100};

  // How long the loop may wait for events before it asks shouldDraw again;
  // zero: it only polls them.
  Clock::duration waitLimit(Clock::time_point now) const;
  // Whether to draw now; `input`: events arrived, `news`: the App has
  // something from other threads to show.
  bool shouldDraw(Clock::time_point now, bool input, bool news);
  // After each drawn frame, with what the App needs from then on.
  void drawn(Clock::time_point now, FrameNeed need);

private:
  FrameNeed needNow(Clock::time_point now) const;

  FrameNeed need_ = FrameNeed::everyFrame;
  Clock::time_point lastDrawn_{};
  Clock::time_point lastInput_{};
  int framesSinceInput_ = 0;
};

} // namespace q7::gui
