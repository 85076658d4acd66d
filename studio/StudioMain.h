#pragma once

// The q7-a2l-studio program: command line, typedef listing, batch mode, and
// the window mode.

#include <string>

#include "studio/StudioApp.h"

namespace q7::studio {

struct WindowOptions {
  int frames = 0; // > 0: exit after that many frames
  std::string screenshot;
  int width = 1700;
  int height = 950;
  bool frameLog = false; // "frame N drawn" on standard error for each frame, "resting" when idle
};

int studioMain(int argc, char** argv);

// "%6zu  %s\n" per typedef name of the document's variables.
int listTypedefs(const StudioApp& app);
// The batch run's status when the file is written but some objects need a
// look by hand (listed as "check:" and "not examined:"), or something was
// left out or not verified (a "warning:" on standard error).
constexpr int kExitNeedsCheck = 3;

// Marks the "ELF only" rows matching a pattern, then updates or exports.
int runBatch(StudioApp& app, const std::string& exportPath, bool update, const std::vector<std::string>& patterns);
// The window loop (in its own file).
int runWindow(const StudioOptions& options, const WindowOptions& window);

} // namespace q7::studio
