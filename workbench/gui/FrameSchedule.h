#pragma once
// When a frame loop that waits for input draws: the workbench's and the
// studio's.
#include <chrono>
#include <optional>

namespace q7::gui {

// How soon the program has to draw again when no input and no news
// arrive: a frame every `period`; zero: every frame, as fast as the display
// refreshes (at most 60 a second); none: only input or news draws.
struct FrameNeed {
  using Period = std::chrono::nanoseconds;
  std::optional<Period> period;

  static FrameNeed everyFrame() { return {Period::zero()}; }
  static FrameNeed tenPerSecond() { return {std::chrono::milliseconds(100)}; }
  static FrameNeed onInput() { return {}; }
  static FrameNeed every(Period period) { return {period}; }
  bool operator==(const FrameNeed&) const = default;
};

// What another thread reported since the last frame.
enum class News {
  none,
  values, // polled values or counters changed: one frame shows them
  other,  // a log line, a state, a job's result: frames until ImGui settled it
};

// When the frame loop of an interactive run draws: at once on input or news,
// then every frame for a while, then at the rate the program needs. When it
// needs nothing, the loop sleeps in the event wait and looks for news from
// other threads every 100 ms.
//
// The while after input or news is both a time and a number of frames. ImGui
// settles what a click or a job started over frames (a popup is opened in
// one, sized in the next and shown after it; a closed one is gone a frame
// later), and a slow frame on a loaded machine can outlast any time; its
// timers (a double click, a fade) run on the clock. New values only change
// texts: their one frame starts no such while.
class FrameSchedule {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kAfterInput{250};
  static constexpr int kFramesAfterInput = 4;
  // The look for news while idle, and the longest wait between two looks.
  static constexpr std::chrono::milliseconds kLookPeriod{100};

  // How long the loop may wait for events before it asks shouldDraw again;
  // zero: it only polls them.
  Clock::duration waitLimit(Clock::time_point now) const;
  // Whether to draw now; `input`: events arrived, `news`: what the program
  // has from other threads to show.
  bool shouldDraw(Clock::time_point now, bool input, News news);
  // After each drawn frame, with what the program needs from then on.
  void drawn(Clock::time_point now, FrameNeed need);
  // Whether no frame is due until input or news arrives: the loop rests in
  // its event wait.
  bool resting(Clock::time_point now) const { return !needNow(now).period; }

private:
  FrameNeed needNow(Clock::time_point now) const;

  FrameNeed need_ = FrameNeed::everyFrame();
  Clock::time_point lastDrawn_{};
  Clock::time_point lastInput_{};
  int framesSinceInput_ = 0;
};

} // namespace q7::gui
