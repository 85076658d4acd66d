#pragma once
#include <chrono>
#include <cstdint>

namespace q7::gui {

// Keeps the frame loop at no more than 60 frames per second: a frame that
// ended early sleeps out the rest of its 1/60 s. Where the buffer swap waits
// for the display this costs nothing; where it returns at once (no vsync, a
// virtual display) it keeps the loop from spinning, and frame-numbered test
// hooks see the time they assume.
class FramePacer {
public:
  static constexpr std::chrono::nanoseconds kFramePeriod{1'000'000'000 / 60};

  void endFrame();

private:
  std::chrono::steady_clock::time_point next{};
};

void sleepMs(int ms);

} // namespace q7::gui
