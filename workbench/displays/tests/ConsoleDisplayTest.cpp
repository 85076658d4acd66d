// The console display: copies of a real console log, the history of sent
// lines, the port text, saving, and the input line driven with keys.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <iterator>

#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "tests/support/FileCallFaults.h"
#include "tests/support/NotAFile.h"
#include "tests/support/TestEnv.h"
#include "tests/support/gui/AppHarness.h"
#include "workbench/displays/ConsoleView.h"
#include "workbench/displays/tests/DisplayFixtures.h"

namespace q7::gui {
namespace {

using session::ConsoleLineKind;
using session::ConsoleLog;

std::vector<std::string> texts(const App::DisplayState& display) {
  std::vector<std::string> result;
  for (const session::ConsoleLine& line : display.consoleLines) result.push_back(line.text);
  return result;
}

TEST(ConsoleCopy, OnlyNewLinesAreCopiedAndAnOpenLineIsReplaced) {
  ConsoleLog log(100);
  App::DisplayState display;
  display.scrollToEnd = false;
  takeOverConsoleLog(display, log);
  EXPECT_TRUE(display.consoleLines.empty());
  EXPECT_TRUE(display.scrollToEnd); // a new log

  log.appendText("boot\nrea");
  takeOverConsoleLog(display, log);
  EXPECT_EQ(texts(display), (std::vector<std::string>{"boot", "rea"}));
  log.appendText("dy\n");
  log.appendLine(ConsoleLineKind::sent, "hello");
  takeOverConsoleLog(display, log);
  EXPECT_EQ(texts(display), (std::vector<std::string>{"boot", "ready", "hello"}));
  EXPECT_EQ(display.consoleLines.back().kind, ConsoleLineKind::sent);
  const std::uint64_t seen = display.consoleSeen;
  takeOverConsoleLog(display, log); // nothing changed: nothing copied
  EXPECT_EQ(display.consoleSeen, seen);

  // Cleared (by any display of the ECU or the session): every copy empties.
  log.clear();
  takeOverConsoleLog(display, log);
  EXPECT_TRUE(display.consoleLines.empty());
  log.appendText("again\n");
  takeOverConsoleLog(display, log);
  EXPECT_EQ(texts(display), std::vector<std::string>{"again"});

  // Another log (the ECU was made anew) starts the copies over.
  ConsoleLog other(100);
  other.appendText("other\n");
  display.scrollToEnd = false;
  display.follow = false;
  takeOverConsoleLog(display, other);
  EXPECT_EQ(texts(display), std::vector<std::string>{"other"});
  EXPECT_TRUE(display.scrollToEnd);
}

TEST(ConsoleCopy, DroppedLinesAndTheCapKeepTheNewest) {
  ConsoleLog log(kMaxConsoleLines + 500);
  App::DisplayState display;
  for (int i = 0; i < 10; ++i) log.appendLine(ConsoleLineKind::received, std::to_string(i));
  takeOverConsoleLog(display, log);
  std::string many;
  for (std::size_t i = 10; i < kMaxConsoleLines + 300; ++i) many += std::to_string(i) + "\n";
  log.appendText(many);
  takeOverConsoleLog(display, log);
  ASSERT_EQ(display.consoleLines.size(), kMaxConsoleLines);
  EXPECT_EQ(display.consoleLines.back().text, std::to_string(kMaxConsoleLines + 299));
  EXPECT_EQ(display.consoleLines.front().text, "300");

  // A log that dropped the last copied line hands over all it keeps.
  ConsoleLog small(3);
  App::DisplayState copy;
  small.appendLine(ConsoleLineKind::received, "a");
  takeOverConsoleLog(copy, small);
  for (const char* text : {"b", "c", "d", "e"}) small.appendLine(ConsoleLineKind::received, text);
  takeOverConsoleLog(copy, small);
  EXPECT_EQ(texts(copy), (std::vector<std::string>{"c", "d", "e"}));
}

// A byte that is not UTF-8 is shown as one U+FFFD, and the text after it
// stays; UTF-8 stays as it came, also when its bytes came in two pieces.
TEST(ConsoleCopy, EachByteThatIsNoUtf8IsOneReplacementCharacter) {
  const std::string replacement = "\xEF\xBF\xBD";
  struct Case {
    const char* bytes;
    std::string shown;
  };
  const Case cases[] = {
      {"\xE3tick 31", replacement + "tick 31"},
      {"\xE3\x81tick", replacement + replacement + "tick"},        // a sequence cut short
      {"a\x80\xFF" "b", "a" + replacement + replacement + "b"},      // stray continuation, never a lead
      {"\xC0\xAF", replacement + replacement},                   // overlong
      {"\xED\xA0\x80", replacement + replacement + replacement}, // a surrogate
      {"gr\xC3\xBCn \xE2\x82\xAC \xF0\x9F\x98\x80", "gr\xC3\xBCn \xE2\x82\xAC \xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    ConsoleLog log(100);
    App::DisplayState display;
    log.appendText(std::string(c.bytes) + "\n");
    takeOverConsoleLog(display, log);
    EXPECT_EQ(texts(display), std::vector<std::string>{c.shown}) << c.bytes;
    EXPECT_EQ(log.linesFrom(0).front().text, c.bytes) << "the log keeps the bytes";
  }
  ConsoleLog log(100);
  App::DisplayState display;
  log.appendText("\xE3tick 30\nB\xC3");
  takeOverConsoleLog(display, log);
  EXPECT_EQ(texts(display), (std::vector<std::string>{replacement + "tick 30", "B" + replacement}));
  log.appendText("\xBC\n");
  takeOverConsoleLog(display, log);
  EXPECT_EQ(texts(display), (std::vector<std::string>{replacement + "tick 30", "B\xC3\xBC"}));
}

TEST(ConsoleHistory, UpGoesBackAndStopsDownEndsBrowsing) {
  struct Step {
    bool up;
    std::int32_t index;
  };
  const std::vector<Step> steps = {{true, 2}, {true, 1}, {true, 0}, {true, 0}, {false, 1},
                                   {false, 2}, {false, -1}, {false, -1}, {true, 2}};
  std::int32_t index = -1;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    stepHistory(3, index, steps[i].up);
    EXPECT_EQ(index, steps[i].index) << "step " << i;
  }
  index = -1;
  stepHistory(0, index, true);
  EXPECT_EQ(index, -1);
}

TEST(ConsolePort, TheLinkWithoutItsPrefixAndFolders) {
  EXPECT_EQ(consolePortText("serial:COM7"), "COM7");
  EXPECT_EQ(consolePortText("serial:/dev/ttyUSB0"), "ttyUSB0");
  EXPECT_EQ(consolePortText("/tmp/sim/port"), "port");
  EXPECT_EQ(consolePortText("udp:127.0.0.1:5555"), "udp:127.0.0.1:5555");
}

struct ConsoleFixture : test::AppFixture {
  std::shared_ptr<ConsoleLog> log = std::make_shared<ConsoleLog>(100);
  App::DisplayState display;
  ConsoleFixture() {
    CatalogSource source;
    source.ecuEntry.name = "engine";
    source.link = "serial:/dev/pts/9";
    source.console = log;
    app().liveCatalogue = {source};
    app().ecuStates["engine"] = session::SessionState::connected;
    display.kind = DisplayKind::Console;
    display.ecu = "engine";
  }
  // The display alone in a window at the origin, as its display window would hold it.
  std::function<void()> drawer() {
    return [this] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(600, 400));
      ImGui::Begin("console");
      app().drawConsole(display);
      ImGui::End();
    };
  }
  void frame() { harness->imgui().frame(drawer()); }
  void press(int key) {
    harness->imgui().setKey(key, true);
    frame();
    harness->imgui().setKey(key, false);
    frame();
  }
  std::size_t countLog(const std::string& text) {
    std::size_t n = 0;
    for (const std::string& line : harness->logLines()) n += line.find(text) != std::string::npos;
    return n;
  }
};

TEST(ConsoleDisplay, EnterSendsTheLineAndTheArrowsBrowseTheHistory) {
  ConsoleFixture f;
  f.log->appendText("hello from the ECU\n");
  f.frame();
  ASSERT_EQ(texts(f.display), std::vector<std::string>{"hello from the ECU"});
  // The input line: the last item, at the bottom of the window.
  f.harness->imgui().click(300, 400 - 8 - 8, f.drawer());
  for (const char* line : {"first", "second", "second", ""}) {
    ImGui::GetIO().AddInputCharactersUTF8(line);
    f.frame();
    f.press(GLFW_KEY_ENTER);
  }
  EXPECT_EQ(f.display.history, (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(f.display.inputText.empty());
  // No session of that name in the workspace: the lines go nowhere, quietly.
  f.press(GLFW_KEY_UP);
  EXPECT_EQ(f.display.inputText, "second");
  f.press(GLFW_KEY_UP);
  f.press(GLFW_KEY_UP);
  EXPECT_EQ(f.display.inputText, "first");
  f.press(GLFW_KEY_DOWN);
  EXPECT_EQ(f.display.inputText, "second");
  f.press(GLFW_KEY_DOWN);
  EXPECT_TRUE(f.display.inputText.empty());
  EXPECT_EQ(f.display.historyIndex, -1);
}

TEST(ConsoleDisplay, CopyAllPutsTheLogsTextOnTheClipboard) {
  ConsoleFixture f;
  f.log->appendText("boot\n");
  f.log->appendLine(ConsoleLineKind::sent, "hello");
  f.display.timestamps = false;
  const auto draw = f.drawer();
  f.harness->imgui().click(300, 150, draw, 1); // the text area's menu
  f.frame();
  // "Copy all", the menu's first item, just below the mouse.
  f.harness->imgui().click(330, 150 + ImGui::GetStyle().WindowPadding.y + ImGui::GetFontSize() / 2, draw);
  EXPECT_EQ(f.harness->imgui().clipboard(), f.log->text(false));
  EXPECT_EQ(f.harness->imgui().clipboard(), "boot\n> hello\n");
}

TEST(ConsoleDisplay, SaveProposesTheEcusFileAndSavesTheTextAsItWasThen) {
  ConsoleFixture f;
  f.log->appendText("boot\n");
  f.display.timestamps = false;
  const auto draw = f.drawer();
  f.harness->imgui().click(300, 150, draw, 1);
  f.frame();
  // "Save...", the menu's second item.
  const ImGuiStyle& style = ImGui::GetStyle();
  f.harness->imgui().click(
      330, 150 + style.WindowPadding.y + ImGui::GetFontSize() + style.ItemSpacing.y + ImGui::GetFontSize() / 2, draw);
  FileDialog& dialog = f.app().fileDialog;
  ASSERT_EQ(dialog.title, "Save console text");
  EXPECT_EQ(dialog.mode, FileDialog::Mode::Save);
  EXPECT_EQ(dialog.extensions, (std::vector<std::string>{".txt", ".log"}));
  f.log->appendText("later\n");
  ASSERT_TRUE(dialog.callback);
  dialog.callback(f.dir / "engine_console.txt");
  EXPECT_EQ(q7::test::readFile(f.dir / "engine_console.txt"), "boot\n");
  f.harness->frames(2); // the App's frame draws the dialog, which takes over its default name
  EXPECT_EQ(dialog.nameText, "engine_console.txt");
}

TEST(ConsoleDisplay, TheTestLineIsSentOnceAfterFrame150WhileConnected) {
  ConsoleFixture f;
  f.app().testConsoleInput = "hello";
  f.app().frameCount = 149;
  f.frame();
  EXPECT_TRUE(f.display.history.empty());
  f.app().ecuStates["engine"] = session::SessionState::disconnected;
  f.app().frameCount = 150;
  f.frame();
  EXPECT_TRUE(f.display.history.empty()); // not while disconnected
  f.app().ecuStates["engine"] = session::SessionState::connected;
  f.frame();
  f.frame();
  EXPECT_EQ(f.display.history, std::vector<std::string>{"hello"});
  EXPECT_TRUE(f.app().testConsoleInput.empty());
}

// The buttons of the first line that the mouse finds along it.
std::vector<std::string> firstLineButtons(ConsoleFixture& f) {
  f.frame();
  ImGuiWindow* window = ImGui::FindWindowByName("console");
  const float y = window->DC.CursorStartPos.y + ImGui::GetFrameHeight() / 2;
  std::vector<std::string> found;
  for (float x = window->Pos.x; x < window->Pos.x + window->Size.x; x += 4) {
    f.harness->imgui().setMouse(x, y);
    f.frame();
    for (const char* button : {"Connect", "Disconnect"})
      if (GImGui->HoveredId == ImHashStr(button, 0, window->ID) && (found.empty() || found.back() != button))
        found.emplace_back(button);
  }
  return found;
}

TEST(ConsoleDisplay, AFailedEcuOffersConnectAndDisconnect) {
  ConsoleFixture f;
  using session::SessionState;
  using Buttons = std::vector<std::string>;
  const struct {
    SessionState state;
    Buttons buttons;
  } cases[] = {
      {SessionState::disconnected, {"Connect"}},
      {SessionState::connected, {"Disconnect"}},
      {SessionState::reconnecting, {"Disconnect"}},
      {SessionState::failed, {"Connect", "Disconnect"}},
  };
  for (const auto& c : cases) {
    f.app().ecuStates["engine"] = c.state;
    EXPECT_EQ(firstLineButtons(f), c.buttons) << session::stateName(c.state);
  }
}

TEST(ConsoleDisplay, MissingEcuOrSerialLineDrawsOnlyItsMessage) {
  ConsoleFixture f;
  f.display.ecu = "gone";
  f.frame();
  EXPECT_TRUE(f.display.consoleLines.empty());
  f.app().liveCatalogue.front().console.reset();
  f.display.ecu = "engine";
  f.log->appendText("x\n");
  f.frame();
  EXPECT_EQ(f.display.consoleSource, nullptr);
}

TEST(ConsoleDisplay, SavedTextIsWrittenAsItIsOrTheFailureLogged) {
  ConsoleFixture f;
  const std::string text = "12:00:00.000  boot\r\n> hello\n";
  f.app().saveConsoleText(f.dir / "engine_console.txt", text);
  EXPECT_EQ(q7::test::readFile(f.dir / "engine_console.txt"), text);
  EXPECT_EQ(f.countLog("console text saved to " + (f.dir / "engine_console.txt").string()), 1u);
  f.app().saveConsoleText(f.dir / "missing" / "x.log", text);
  EXPECT_EQ(f.countLog("cannot write " + (f.dir / "missing" / "x.log").string()), 1u);
  // A FIFO chosen as the file is left a FIFO.
  const q7::test::Fifo fifo(f.dir / "pipe.log");
  f.app().saveConsoleText(fifo.path(), text);
  EXPECT_EQ(f.countLog("cannot write " + fifo.path().string() + ": not a regular file"), 1u);
  EXPECT_TRUE(std::filesystem::is_fifo(fifo.path()));
}

// A save that fails at any call of the file layer, the writing of the new
// text among them, leaves the text saved before whole and nothing beside it,
// and says what failed; once the new text is in place, only the folder's
// sync can still fail.
TEST(ConsoleDisplay, ASaveThatFailsLeavesTheEarlierFileWhole) {
  ConsoleFixture f;
  const std::filesystem::path file = f.dir / "saved" / "engine_console.txt";
  std::filesystem::create_directory(f.dir / "saved");
  const std::string before = "12:00:00.000  boot\n";
  const std::string after = std::string(100000, 'x') + "\n";
  std::vector<q7::test::FileCall> calls;
  {
    q7::test::writeFile(file, before);
    q7::test::FileCallFaults faults;
    f.app().saveConsoleText(file, after);
    calls = faults.calls();
  }
  ASSERT_EQ(q7::test::readFile(file), after);
  const auto renamed = std::find_if(calls.begin(), calls.end(), [](const q7::test::FileCall& c) { return c.name == "rename"; });
  ASSERT_NE(renamed, calls.end());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(calls[i].name + " " + calls[i].path.string());
    q7::test::writeFile(file, before);
    const std::size_t failures = f.countLog("cannot ");
    {
      q7::test::FileCallFaults faults;
      faults.failAt(i, EIO);
      f.app().saveConsoleText(file, after);
    }
    const bool replaced = i > static_cast<std::size_t>(renamed - calls.begin());
    EXPECT_EQ(q7::test::readFile(file), replaced ? after : before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.dir / "saved"), {}), 1) << "a file left beside it";
    // Closing the folder read for its sync loses nothing and is not told.
    if (i + 1 < calls.size()) {
      EXPECT_EQ(f.countLog("cannot "), failures + 1);
    }
  }
}

} // namespace
} // namespace q7::gui
