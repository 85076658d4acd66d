#include "workbench/gui/FramePacer.h"

#include <thread>

namespace q7::gui {

void FramePacer::endFrame() {
  const auto now = std::chrono::steady_clock::now();
  if (next.time_since_epoch().count() == 0 || now >= next) {
    // Late (or the first frame): the next period starts now, so a slow frame
    // is not made up for by a burst of fast ones.
    next = now + kFramePeriod;
    return;
  }
  std::this_thread::sleep_until(next);
  next += kFramePeriod;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

} // namespace q7::gui
