/*
 * Checks the path of a log line from App::log into the shared, size-limited list and the process
 * log, and on to the log pane, its selection and the clipboard. Other threads may log too, so
 * tests that touch the shared list directly first let the worker go idle and then hold its mutex.
 * Connect errors take the same path, but one that quotes a command also opens a dialog, which the
 * App picks up in a later frame. The rest tests plain functions without an App: log clicks, the
 * default window layout and the parsing of demo writes.
 */
#include <gtest/gtest.h>

#include <imgui.h>

#include "tests/support/LogCapture.h"
#include "tests/support/TestEnv.h"
#include "tests/support/gui/AppHarness.h"
#include "workbench/shell/App.h"
#include "workbench/shell/DefaultLayout.h"
#include "workbench/shell/LogSelection.h"

namespace q7::gui {
namespace {

using test::testOptions;

TEST(AppLog, KeepsTheNewest2000LinesWithTheirTimeAndCountsTheDropped) {
  test::TempDir dir;
  test::AppHarness harness(testOptions(dir));
  App& app = harness.app();
  app.worker.waitIdle();
  {
    // The lock is held only for the clearing. app.log adds to this same list below, so it must not
    // be called while this scope still holds the mutex.
    std::lock_guard lock(app.shared.mutex);
    app.shared.logLines.clear();
  }
  for (int i = 0; i < 2001; ++i) app.log("line " + std::to_string(i));
  std::lock_guard lock(app.shared.mutex);
  ASSERT_EQ(app.shared.logLines.size(), 2000u);
  EXPECT_EQ(app.shared.droppedLines, 1u);
  const std::string& first = app.shared.logLines.front().text;
  // "%H:%M:%S  " then the text.
  ASSERT_EQ(first.size(), 10u + 6u);
  EXPECT_EQ(first[2], ':');
  EXPECT_EQ(first[5], ':');
  EXPECT_EQ(first.substr(8), "  line 1");
}

TEST(AppLog, EachLineKeepsItsLevelInThePaneAndInTheProcessLog) {
  test::TempDir dir;
  test::AppHarness harness(testOptions(dir));
  App& app = harness.app();
  app.worker.waitIdle();
  // Has to exist before the lines are logged. The pattern leaves only the level and the text, so
  // no time gets in the way of the comparison.
  test::LogCapture capture("%l %v");
  app.log("plain news");
  app.log("something odd", LogLevel::warning);
  app.log("it broke", LogLevel::error);
  EXPECT_TRUE(capture.contains("info plain news"));
  EXPECT_TRUE(capture.contains("warning something odd"));
  EXPECT_TRUE(capture.contains("error it broke"));
  const std::vector<LogLine> entries = harness.logEntries();
  ASSERT_GE(entries.size(), 3u);
  // Other lines may come first, so only the newest three are looked at. The size is checked above
  // because the subtraction would wrap around on a shorter list.
  const LogLine* last = &entries[entries.size() - 3];
  EXPECT_EQ(last[0].level, LogLevel::info);
  EXPECT_EQ(last[1].level, LogLevel::warning);
  EXPECT_EQ(last[2].level, LogLevel::error);
  EXPECT_EQ(last[2].text.substr(10), "it broke");
  harness.frame(); // the pane draws the coloured lines
}

// The command is what stands between the first two back quotes, and a later pair is ignored. The
// explanation is the device's name and the text before the quotes, without the colon and spaces at
// its end; with no text before them the name stands alone. An empty pair still asks, with an empty
// command.
TEST(AppLog, ConnectErrorsWithACommandInBackQuotesAskForAnAction) {
  struct Case {
    const char* text;
    bool asks;
    const char* explanation;
    const char* command;
  };
  const Case cases[] = {
      {"XCP on CAN: no access to the device; run: `sudo ip link set can0 up`", true,
       "ECU: XCP on CAN: no access to the device; run", "sudo ip link set can0 up"},
      {"only one ` here", false, "", ""},
      {"ends in one `", false, "", ""},
      {"two adjacent `` quotes", true, "ECU: two adjacent", ""},
      {"`first` and `second`", true, "ECU", "first"},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<ActionNeeded> found = findActionNeeded("ECU", c.text);
    ASSERT_EQ(found.has_value(), c.asks);
    if (!found) continue;
    EXPECT_EQ(found->explanation, c.explanation);
    EXPECT_EQ(found->command, c.command);
  }
}

TEST(AppLog, ReportedConnectErrorLogsTheWholeTextAndOpensTheDialog) {
  test::TempDir dir;
  test::AppHarness harness(testOptions(dir));
  App& app = harness.app();
  app.reportConnectError("ECU", Error{ErrorCode::permissionDenied, "no access: `sudo chmod a+rw /dev/x`"});
  EXPECT_TRUE(harness.waitForLog("ECU: connect: no access: `sudo chmod a+rw /dev/x`"));
  // reportConnectError leaves its request in the shared state; the dialog belongs to the App and
  // appears only when a frame takes the request over.
  harness.frames(2);
  ASSERT_TRUE(app.actionDialog.has_value());
  EXPECT_EQ(app.actionDialog->explanation, "ECU: no access");
  EXPECT_EQ(app.actionDialog->command, "sudo chmod a+rw /dev/x");
  std::lock_guard lock(app.shared.mutex);
  // Taken and not copied: a request left here would open the dialog again after it was closed.
  EXPECT_FALSE(app.shared.actionNeeded.has_value());
}

TEST(AppLog, StateChangesUpdateTheStateAndLogOnlyWithAMessage) {
  test::TempDir dir;
  test::AppHarness harness(testOptions(dir));
  App& app = harness.app();
  app.worker.waitIdle(); // the new project's device job would replace the states
  // With an empty message only the state changes. A line for it would also contain "ECU " and fail
  // the check in the loop.
  app.onEcuState("ECU", session::SessionState::connected, "");
  app.onEcuState("ECU", session::SessionState::reconnecting, "link lost");
  harness.frame();
  EXPECT_EQ(app.ecuStates.at("ECU"), session::SessionState::reconnecting);
  std::size_t stateLines = 0;
  for (const std::string& line : harness.logLines())
    if (line.find("ECU ") != std::string::npos) {
      ++stateLines;
      EXPECT_NE(line.find("ECU reconnecting: link lost"), std::string::npos);
    }
  EXPECT_EQ(stateLines, 1u);
}

// A plain click selects one line and sets the anchor, Shift selects from the anchor to the line
// clicked, and Ctrl flips one line and moves the anchor there. So 5, Shift+8 and Ctrl+6 leave 5, 7
// and 8.
TEST(LogSelection, ClicksWithShiftAndCtrlSelectAndCopyInLogOrder) {
  std::set<std::uint64_t> selection;
  std::uint64_t anchor = 0;
  applyLogClick(selection, anchor, 5, false, false);
  applyLogClick(selection, anchor, 8, true, false);
  EXPECT_EQ(selection, (std::set<std::uint64_t>{5, 6, 7, 8}));
  applyLogClick(selection, anchor, 6, false, true);
  EXPECT_EQ(selection, (std::set<std::uint64_t>{5, 7, 8}));
  EXPECT_EQ(anchor, 6u);
  // Lines 3..9 shown, line 3 first: the absolute numbers pick 5, 7 and 8.
  std::deque<LogLine> lines;
  for (const char* text : {"l3", "l4", "l5", "l6", "l7", "l8", "l9"}) lines.push_back({LogLevel::info, text});
  EXPECT_EQ(selectedLogText(lines, 3, selection), "l5\nl7\nl8\n");

  std::set<std::uint64_t> none;
  // The anchor is still 6 from before. With nothing selected it is ignored, or this would select 4
  // to 6.
  applyLogClick(none, anchor, 4, true, false); // Shift with nothing selected
  EXPECT_EQ(none, (std::set<std::uint64_t>{4}));
  EXPECT_EQ(anchor, 4u);
  EXPECT_EQ(selectedLogText(lines, 3, {}), "");
}

TEST(LogPane, ClickSelectsALineAndCopyAllPutsEveryLineOnTheClipboard) {
  test::TempDir dir;
  test::AppHarness harness(testOptions(dir));
  App& app = harness.app();
  app.worker.waitIdle();
  {
    std::lock_guard lock(app.shared.mutex);
    app.shared.logLines = {{LogLevel::info, "a"}, {LogLevel::info, "b"}, {LogLevel::info, "c"}};
    // Lines are selected by their number since the start, dropped ones included, so these three
    // are 10, 11 and 12. A selection by place in the list would give 0 to 2 and fail below.
    app.shared.droppedLines = 10;
  }
  harness.frame();
  // The first line of the list sits below the buttons of the "Log" window.
  const DefaultLayoutRects rects = defaultLayoutRects(0, 0, 1600, 950);
  const float x = rects.log.x + 100;
  const float lineY = rects.log.y + ImGui::GetFrameHeight() + 2 * ImGui::GetStyle().WindowPadding.y +
                      ImGui::GetTextLineHeight() * 1.5f + 8;
  harness.imgui().setMouse(x, lineY);
  harness.frame();
  harness.imgui().setMouseDown(0, true);
  harness.frame();
  harness.imgui().setMouseDown(0, false);
  harness.frame();
  ASSERT_EQ(app.logSelection.size(), 1u);
  EXPECT_GE(*app.logSelection.begin(), 10u);
  app.copyLinesToClipboard({"a", "b"});
  EXPECT_EQ(harness.imgui().clipboard(), "a\nb\n");
  // Copying no lines empties the clipboard instead of leaving the old text in it.
  app.copyLinesToClipboard({});
  EXPECT_EQ(harness.imgui().clipboard(), "");
}

// The pages and the log share what the signals leave: 1000 - 240 = 760 wide. In height the log
// takes 110 of 500, so the pages get 390 and the log starts at 20 + 390 = 410.
TEST(DefaultLayout, SignalsLeftLogBelowThePages) {
  const DefaultLayoutRects r = defaultLayoutRects(0, 20, 1000, 500);
  EXPECT_FLOAT_EQ(r.signals.width, 240);
  EXPECT_FLOAT_EQ(r.signals.height, 500);
  EXPECT_FLOAT_EQ(r.log.x, 240);
  EXPECT_FLOAT_EQ(r.log.height, 110);
  EXPECT_FLOAT_EQ(r.log.y, 20 + 390);
  EXPECT_FLOAT_EQ(r.pages.y, 20);
  EXPECT_FLOAT_EQ(r.pages.width, 760);
  EXPECT_FLOAT_EQ(r.pages.height, 390);
}

// The name ends at the first equals sign and the frame follows the last @, so the value may hold
// both signs: "ECU:mode=a=b@x@0" gives "a=b@x" at frame 0. An entry without a value, or without a
// frame after it, is refused.
TEST(DemoWrite, EntriesAreNameValueAndFrame) {
  struct Case {
    const char* text;
    bool valid;
    const char* name;
    const char* value;
    int frame;
  };
  const Case cases[] = {
      {"ECU:gain=1.5@30", true, "ECU:gain", "1.5", 30},
      {"ECU:mode=a=b@x@0", true, "ECU:mode", "a=b@x", 0},
      {"ECU:gain=2", false, "", "", 0},
      {"ECU:gain@3=2", false, "", "", 0},
      {"", false, "", "", 0},
      {"ECU:gain@3", false, "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<DemoWrite> write = parseDemoWrite(c.text);
    ASSERT_EQ(write.has_value(), c.valid);
    if (!write) continue;
    EXPECT_EQ(write->name, c.name);
    EXPECT_EQ(write->value, c.value);
    EXPECT_EQ(write->frame, c.frame);
  }
}

} // namespace
} // namespace q7::gui
