#pragma once
#include <cstdint>
#include <string>

#include "workbench/shell/AppOptions.h"

namespace CLI {
class App;
}

namespace q7::gui {

// The command line of orvane-gui: the App's options and main's own values.
struct MainOptions {
  AppOptions app;
  std::int32_t frames = 0; // 0: no limit
  std::int32_t width = 1600;
  std::int32_t height = 950;
  std::string video;
  std::int32_t videoFrom = 0;
  std::int32_t videoFps = 30;
  std::string screenshot;
  std::string saveAs;
  std::string exportAs;
  bool frameLog = false;
};

// Registers every option, in the order of the help text.
void addMainOptions(CLI::App& cli, MainOptions& options);

// After parsing: the run counts frames, so it draws every frame, whether
// anything changed or not. That is a run with an option for tests, a demo
// write for videos, a video, a screenshot or a frame limit: any option but
// those a user starts the workbench with.
bool drawsEveryFrame(const CLI::App& cli);

} // namespace q7::gui
