#include "workbench/shell/MainOptions.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

namespace q7::gui {
namespace {

bool drawsEveryFrameWith(const std::string& commandLine) {
  CLI::App cli;
  MainOptions options;
  addMainOptions(cli, options);
  cli.parse(commandLine, false);
  return drawsEveryFrame(cli);
}

// Tests and scenarios count frames: their runs keep drawing every frame,
// while a user's run draws only when something changed.
TEST(MainOptions, RunsThatCountFramesDrawEveryFrame) {
  const std::pair<const char*, bool> cases[] = {
      {"", false},
      {"-P p.q7p -c ecu.json --measure", false},
      {"--connect --search speed --width 800 --height 600", false},
      {"--video-fps 25 --save-as out.q7p", false},
      {"--frames 10", true},
      {"--screenshot a.ppm", true},
      {"--video a.mp4", true},
      {"--demo-write ECU:gain=1@5", true},
      {"--test-exit", true},
      {"--stop-after 100", true},
      {"--dialog ecus", true},
      {"--then-open p.q7p", true},
      {"--remove-ecu ECU", true},
      {"--test-page-ops scenario.json", true},
      {"--test-keys ctrl+s", true},
  };
  for (const auto& [commandLine, everyFrame] : cases)
    EXPECT_EQ(drawsEveryFrameWith(commandLine), everyFrame) << commandLine;
}

// drawsEveryFrame knows the options for tests by their help text.
TEST(MainOptions, EveryTestOptionSaysSoInItsHelp) {
  CLI::App cli;
  MainOptions options;
  addMainOptions(cli, options);
  for (const CLI::Option* option : cli.get_options()) {
    const std::string name = option->get_name();
    if (name.rfind("--test-", 0) == 0) EXPECT_NE(option->get_description().find("(tests)"), std::string::npos) << name;
  }
}

} // namespace
} // namespace q7::gui
