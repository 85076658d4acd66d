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

// A measurement at the start would replace the recording opened: the two
// are refused together, each alone is taken.
TEST(MainOptions, ARecordingAndAMeasurementAtTheStartAreRefusedTogether) {
  CLI::App cli;
  MainOptions options;
  addMainOptions(cli, options);
  try {
    cli.parse("-P p.q7p --measure -r run.rec", false);
    ADD_FAILURE() << "accepted";
  } catch (const CLI::ParseError& error) {
    EXPECT_EQ(std::string(error.what()), "--recording excludes --measure");
    EXPECT_NE(error.get_exit_code(), 0);
  }
  for (const char* alone : {"-P p.q7p --measure", "-P p.q7p --connect -r run.rec"}) {
    CLI::App each;
    MainOptions taken;
    addMainOptions(each, taken);
    EXPECT_NO_THROW(each.parse(alone, false)) << alone;
  }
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
