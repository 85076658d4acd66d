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
      {"-P p.q7p --measure --frames 10", true},
      {"-c ecu.json --connect --test-keys ctrl+s", true},
      {"--video a.mp4 --video-from 5", true},
  };
  for (const auto& [commandLine, everyFrame] : cases)
    EXPECT_EQ(drawsEveryFrameWith(commandLine), everyFrame) << commandLine;
}

// Each option on its own: those for tests, videos and screenshots say so in
// their help, and exactly they make a run draw every frame. The frame log is
// the one test option that must not: it counts the frames a run draws of its
// own accord.
TEST(MainOptions, EveryOptionForTestsOrVideosDrawsEveryFrame) {
  EXPECT_FALSE(drawsEveryFrameWith("--test-frame-log"));
  CLI::App all;
  MainOptions unused;
  addMainOptions(all, unused);
  for (const CLI::Option* option : all.get_options()) {
    const std::string name = option->get_name();
    if (name == "--help" || name == "--test-frame-log") continue;
    const std::string& help = option->get_description();
    const bool countsFrames = help.find("(tests") != std::string::npos || help.find("(videos)") != std::string::npos ||
                              option->check_name("--video");
    const std::string commandLine = option->get_items_expected_max() == 0 ? name : name + " 1";
    EXPECT_EQ(drawsEveryFrameWith(commandLine), countsFrames) << commandLine << ": " << help;
  }
}

} // namespace
} // namespace q7::gui
