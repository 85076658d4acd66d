// A user's run of orvane-gui on an X server of the test's own, given input
// as quick as xdotool makes it: a key's press and release, and the two
// clicks of a double click, arrive within one wait of the frame loop, and
// each still counts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TestEnv.h"
#include "tests/support/gui/GuiProgramRun.h"
#include "tests/support/gui/WindowPeer.h"
#include "workbench/project/ProjectFile.h"

namespace q7::gui {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

bool haveXdotool() { return ::access("/usr/bin/xdotool", X_OK) == 0; }

void writeProject(const std::filesystem::path& path, const std::vector<std::string>& signals) {
  Project project;
  project.pages = {PageConfig{0, "Page 1", ""}};
  DisplayConfig values;
  values.kind = DisplayKind::Numeric;
  values.title = "Values 1";
  values.signals = signals;
  project.displays = {values};
  ASSERT_TRUE(gui::writeProject(path, project));
}

// orvane-gui without test options, and xdotool acting on its window.
struct XdotoolRun {
  const TempDir& dir;
  test::VirtualScreen& screen;
  test::ChildProcess gui;
  test::WindowPeer peer;
  std::string window;

  XdotoolRun(const TempDir& dir, test::VirtualScreen& screen, std::vector<std::string> args)
      : dir(dir), screen(screen), gui(test::gui(), withSettings(dir, std::move(args)), optionsFor(dir, screen)),
        peer(screen.display()) {}

  static std::vector<std::string> withSettings(const TempDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"--settings", (dir / "settings.json").string(), "--test-frame-log"});
    return args;
  }
  static test::ChildProcess::Options optionsFor(const TempDir& dir, const test::VirtualScreen& screen) {
    test::ChildProcess::Options options = test::guiOptions(dir);
    options.env["DISPLAY"] = screen.display();
    return options;
  }

  test::RunResult xdotool(std::vector<std::string> args) {
    test::ChildProcess::Options options;
    options.env["DISPLAY"] = screen.display();
    return test::runProgram("/usr/bin/xdotool", std::move(args), options);
  }

  // The window, shown and given the keyboard focus.
  bool start() {
    if (!peer.waitForWindow("orvane", q7::test::kWindowPatience)) return false;
    const test::RunResult found = xdotool({"search", "--sync", "--onlyvisible", "--class", "orvane"});
    window = found.out.substr(0, found.out.find('\n'));
    return found.exitCode == 0 && !window.empty() && xdotool({"windowfocus", "--sync", window}).exitCode == 0;
  }

  // Waits until standard error holds `part` at least `n` times.
  bool waitForCount(const std::string& part, std::size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + q7::test::kWindowPatience;
    while (std::chrono::steady_clock::now() < deadline && gui.running()) {
      if (q7::test::countOf(gui.err(), part) >= n) return true;
      std::this_thread::sleep_for(20ms);
    }
    return q7::test::countOf(gui.err(), part) >= n;
  }

  // The window's picture once it has drawn every frame that a start or an
  // input asked for: a second passes without a frame (--test-frame-log).
  test::WindowImage waitForStill() {
    const auto deadline = std::chrono::steady_clock::now() + q7::test::kWindowPatience;
    std::size_t frames = q7::test::countOf(gui.err(), " drawn\n");
    while (std::chrono::steady_clock::now() < deadline && gui.running()) {
      std::this_thread::sleep_for(1s);
      const std::size_t now = q7::test::countOf(gui.err(), " drawn\n");
      if (now == frames && now > 0) break;
      frames = now;
    }
    return peer.capture();
  }

  // What X says of the keyboard focus, the pointer and the window, for a
  // failure's message: it tells input that went elsewhere from a program
  // that did not draw.
  std::string inputState() {
    std::string state = "window " + window + "\n";
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"getwindowfocus"}, {"getmouselocation"}, {"getwindowgeometry", window}}) {
      const test::RunResult asked = xdotool(args);
      state += args.front() + ": " + asked.out + asked.err;
    }
    return state + "frames drawn: " + std::to_string(q7::test::countOf(gui.err(), " drawn\n")) + "\n";
  }

  bool waitForTitle(const std::string& title) {
    const auto deadline = std::chrono::steady_clock::now() + q7::test::kWindowPatience;
    while (std::chrono::steady_clock::now() < deadline && gui.running()) {
      if (peer.title() == title) return true;
      std::this_thread::sleep_for(50ms);
    }
    return peer.title() == title;
  }
};

// Each tap is one press and its release sent at once: the measurement starts
// and stops ten times, none of the taps lost.
TEST(QuickInput, TenQuickTapsOfF5AndF6StartAndStopTenTimes) {
  if (!haveXdotool()) GTEST_SKIP() << "xdotool is not installed";
  TempDir dir;
  test::SimProcess sim({"udp", "--udp", "0", "--local", "--a2l", (dir / "sim.a2l").string()});
  ASSERT_TRUE(sim.started()) << sim.err();
  const std::filesystem::path config = dir / "sim.json";
  const test::RunResult saved = test::saveUdpSimConfig(dir, sim, config);
  ASSERT_EQ(saved.exitCode, 0) << saved.err;
  writeProject(dir / "taps.q7p", {"SIM:sim_counter_u8"});
  test::VirtualScreen screen;
  ASSERT_TRUE(screen.ok()) << screen.err();
  XdotoolRun run(dir, screen, {"-P", (dir / "taps.q7p").string(), "-c", config.string(), "--connect"});
  ASSERT_TRUE(run.start()) << run.gui.err();
  ASSERT_TRUE(run.waitForCount("SIM: connected", 1)) << run.gui.err();

  for (std::size_t n = 1; n <= 10; ++n) {
    ASSERT_EQ(run.xdotool({"key", "--delay", "0", "F5"}).exitCode, 0);
    ASSERT_TRUE(run.waitForCount("measuring - ", n)) << "start " << n << " lost\n" << run.gui.err();
    ASSERT_EQ(run.xdotool({"key", "--delay", "0", "F6"}).exitCode, 0);
    ASSERT_TRUE(run.waitForCount("measurement stopped - ", n)) << "stop " << n << " lost\n" << run.gui.err();
  }
  EXPECT_EQ(q7::test::countOf(run.gui.err(), "measuring - "), 10u);
  EXPECT_TRUE(run.gui.running());
}

// Ctrl+O shows the Open dialog in the project's folder; a double click on
// the second file opens it.
TEST(QuickInput, ADoubleClickInTheOpenDialogOpensTheFile) {
  if (!haveXdotool()) GTEST_SKIP() << "xdotool is not installed";
  TempDir dir;
  writeProject(dir / "first.q7p", {});
  writeProject(dir / "second.q7p", {});
  test::VirtualScreen screen;
  ASSERT_TRUE(screen.ok()) << screen.err();
  XdotoolRun run(dir, screen, {"-P", (dir / "first.q7p").string()});
  ASSERT_TRUE(run.start()) << run.gui.err();
  ASSERT_TRUE(run.waitForTitle("Orvane - first.q7p")) << run.peer.title() << "\n" << run.gui.err();
  const test::WindowImage before = run.waitForStill();

  // Without a window manager the keyboard follows the pointer: put it on the
  // window first, so the chord reaches the window rather than the root.
  ASSERT_EQ(run.xdotool({"mousemove", "--window", run.window, "800", "900"}).exitCode, 0);
  ASSERT_EQ(run.xdotool({"key", "--delay", "0", "ctrl+o"}).exitCode, 0);
  // The modal dims the whole window behind it.
  const auto deadline = std::chrono::steady_clock::now() + q7::test::kWindowPatience;
  while (test::differingShare(run.peer.capture(), before) < 0.5 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  ASSERT_GE(test::differingShare(run.waitForStill(), before), 0.5) << "no dialog\n" << run.inputState() << run.gui.err();

  // The dialog (760 x 480) stands in the middle of the 1600 x 950 window:
  // the second file's row is the table's second row below its header.
  ASSERT_EQ(run.xdotool({"mousemove", "--window", run.window, "600", "327", "click", "--repeat", "2", "--delay",
                         "40", "1"})
                .exitCode,
            0);
  EXPECT_TRUE(run.waitForTitle("Orvane - second.q7p")) << run.peer.title() << "\n" << run.gui.err();
}

} // namespace
} // namespace q7::gui
