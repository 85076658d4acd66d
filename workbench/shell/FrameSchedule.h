#pragma once
// What of the workbench decides how often it draws.
#include "workbench/gui/FrameSchedule.h"

namespace q7::gui {

// What the App is doing, as far as it decides the need. The display's frame
// rate is a ceiling: nothing draws a frame that would show what the last one
// showed.
struct FrameActivity {
  // Measuring, with an open scope that follows the newest data: the time one
  // pixel column of its plot takes to scroll by, the shortest of all such
  // scopes.
  std::optional<FrameNeed::Period> scopePixelPeriod;
  bool startPending = false;   // a start of the command line about to be posted
  bool layoutSettling = false; // a layout being built, applied or watched until it settles
  bool measuring = false;      // values and counts change with every record
  bool workRunning = false;    // a worker job other than the poll, or a packing, runs or waits
};

FrameNeed frameNeedOf(const FrameActivity& activity);

} // namespace q7::gui
