/*
 * Binds the command line options to the fields of MainOptions and tells from the parsed line
 * whether the run must draw every frame. addMainOptions registers references, so the options
 * object has to outlive the parse, which fills it. drawsEveryFrame reads how often each option was
 * given and therefore makes sense after the parse. An option meant for a user's own run has to be
 * added in both functions; registered in the first alone, it turns the answer to true.
 */
#include "workbench/shell/MainOptions.h"

#include <CLI/CLI.hpp>

namespace q7::gui {

void addMainOptions(CLI::App& cli, MainOptions& options) {
  // What is bound through `o` lands in options.app; the frame limit, video, output files and
  // window size stay in MainOptions itself.
  AppOptions& o = options.app;
  cli.add_option("-P,--project", o.project, "Project file");
  // type_name changes the placeholder in the help, not the parsing.
  cli.add_option("-c,--config", o.configs, "Session configuration of an ECU (JSON); repeat for several ECUs")
      ->type_name("TEXT");
  // Kept because --measure below excludes it: CLI11 refuses a command line that has both.
  CLI::Option* recording = cli.add_option("-r,--recording", o.recording, "Open a recording");
  cli.add_flag("--connect", o.connect, "Connect at start");
  // The new measurement's recording would replace the one opened.
  cli.add_flag("--measure", o.measure, "Connect and start measuring at start")->excludes(recording);
  cli.add_option("--search", o.search, "Initial search in the signal browser");
  cli.add_option("--then-open", o.thenOpen, "Open this project after 5 frames, like File > Open (tests)");
  cli.add_option("--dialog", o.dialog,
                 "Show the open/save/recording file dialog, the ECU list (ecus), the bus editor (bus) or the "
                 "settings (settings) after 5 frames (tests)");
  cli.add_option("--settings", o.settingsFile, "Program settings file (default: ~/.config/orvane/settings.json)");
  cli.add_option("--remove-ecu", o.removeEcu, "Remove this ECU after 60 frames (tests)");
  cli.add_flag("--test-exit", o.testExit, "Request exit after 70 frames like the close button (tests)");
  cli.add_flag("--test-display-menu", o.testDisplayMenu, "Open the context menu of the first display (tests)");
  cli.add_flag("--test-undock", o.testUndock, "Undock the first display after 40 frames (tests)");
  cli.add_flag("--test-row-menu", o.testRowMenu, "Select 3 rows of a value display and open their menu (tests)");
  cli.add_flag("--test-move", o.testMove, "Move 3 rows between two value displays (tests)");
  cli.add_flag("--test-axes-dialog", o.testAxesDialog, "Open the axes dialog of the first scope (tests)");
  cli.add_flag("--test-drag-limit", o.testDragLimit,
               "Drag the max limit of the first bar with injected mouse events (tests)");
  cli.add_flag("--test-pages", o.testPages, "Page taken out onto the second monitor and closed again (tests)");
  cli.add_flag("--test-tab-menu", o.testTabMenu, "Right click on the tab of the first display (tests)");
  cli.add_flag("--test-page-menu", o.testPageMenu, "Right click on the tab of the first page (tests)");
  cli.add_flag("--test-page-scope", o.testPageScope, "New page with a new scope, page taken out (tests)");
  cli.add_option("--test-page-ops", o.testPageOps,
                 "Scenario with pages and displays, saved to/opened from this file (tests)");
  cli.add_flag("--test-sync-cursor", o.testSyncCursor,
               "Synchronized cursors of the first two scopes while measuring (tests)");
  cli.add_option("--stop-after", o.stopAfter,
                 "Stop the measurement after N frames (tests; with --measure, frames of measuring)");
  cli.add_flag("--test-recent-menu", o.testRecentMenu, "Open File > Recent projects with mouse events (tests)");
  cli.add_flag("--test-close-page", o.testClosePage, "Close the own window of the last page after 300 frames (tests)");
  cli.add_option("--test-console-input", o.testConsoleInput,
                 "Send this line from the first console once connected (tests)");
  cli.add_option("--test-keys", o.testKeys, "Press this key chord after 60 frames, e.g. ctrl+s (tests)");
  cli.add_option("--demo-write", o.demoWrites,
                 "ECU:NAME=VALUE@FRAME: write a value at a frame (videos); repeatable")
      ->type_name("TEXT");
  // Not in the interactive list of drawsEveryFrame: a run that ends after N frames has to get them
  // without waiting for input.
  cli.add_option("--frames", options.frames,
                 "Exit after N frames (tests; with --measure, counted from the measurement's start)");
  cli.add_option("--video", options.video,
                 "Record the main window from frame --video-from to the last frame (ffmpeg, H.264)");
  // capture_default_str copies the field's present value into the help text, so the defaults must
  // be in `options` before this function runs.
  cli.add_option("--video-from", options.videoFrom, "First frame of the video")->capture_default_str();
  cli.add_option("--video-fps", options.videoFps, "Frame rate of the video")->capture_default_str();
  cli.add_option("--screenshot", options.screenshot, "Save the last frame as PPM (tests)");
  cli.add_option("--save-as", options.saveAs, "Save the project (with layout) after the last frame");
  cli.add_option("--export-as", options.exportAs,
                 "Export the project with its A2L/DBC files into this zip after the last frame");
  cli.add_option("--import", o.importZip, "Import a project zip (unpacked next to it) and open it");
  // The one --test option that drawsEveryFrame lists as interactive; renaming it here alone would
  // turn that function's answer to true.
  cli.add_flag("--test-frame-log", options.frameLog,
               "Print a line for each frame drawn and each poll posted between frames (tests)");
  cli.add_option("--width", options.width, "Window width")->capture_default_str();
  cli.add_option("--height", options.height, "Window height")->capture_default_str();
}

// True as soon as one given option is missing from the list. "--project p --measure" gives false,
// and so does an empty command line; "--project p --frames 100" gives true because of --frames.
bool drawsEveryFrame(const CLI::App& cli) {
  // What a user's own run takes. Every other option serves tests, videos or
  // screenshots, which count frames; an option added later falls on that
  // side too, so no frame-counting run loses its frames.
  static constexpr const char* kInteractive[] = {
      "--help",     "--project", "--config",  "--recording", "--connect", "--measure", "--search",
      "--settings", "--save-as", "--export-as", "--import",  "--width",   "--height",  "--video-from",
      "--video-fps",
      // It counts the frames a user's run draws, so it must not change them.
      "--test-frame-log"};
  for (const CLI::Option* option : cli.get_options()) {
    // Registered but not given: the parser lists the options it knows, --help included, not those
    // on the command line.
    if (option->count() == 0) continue;
    bool interactive = false;
    // check_name accepts any name of the option, so a run started with -P is found through
    // "--project" and the list can do with long names.
    for (const char* name : kInteractive) interactive = interactive || option->check_name(name);
    if (!interactive) return true;
  }
  return false;
}

} // namespace q7::gui
