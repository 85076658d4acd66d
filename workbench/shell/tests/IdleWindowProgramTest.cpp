// A user's run of orvane-gui (no option that counts frames) on an X server of
// the test's own: idle, it sleeps in the event wait, and what the window
// manager and the user send still wakes it. The test plays both, through X.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestEnv.h"
#include "tests/support/gui/GuiProgramRun.h"
#include "tests/support/gui/WindowPeer.h"
#include "workbench/project/ProjectFile.h"

namespace q7::gui {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using test::WindowImage;
using test::WindowPeer;

// orvane-gui on the screen with a window peer for its window.
struct WindowedRun {
  test::ChildProcess gui;
  WindowPeer peer;

  WindowedRun(const TempDir& dir, const test::VirtualScreen& screen, std::vector<std::string> args)
      : gui(test::gui(), withSettings(dir, std::move(args)), optionsFor(dir, screen)), peer(screen.display()) {}

  static std::vector<std::string> withSettings(const TempDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"--settings", (dir / "settings.json").string()});
    return args;
  }
  static test::ChildProcess::Options optionsFor(const TempDir& dir, const test::VirtualScreen& screen) {
    test::ChildProcess::Options options = test::guiOptions(dir);
    options.env["DISPLAY"] = screen.display();
    return options;
  }

  bool waitUntilSleeping() { return test::waitUntilResting(gui); }

  // What the idle window shows: a picture it drew and keeps. Little CPU over
  // a second is no proof of that on a loaded machine, where a program
  // starved of the CPU uses little of it too and may not even have drawn its
  // first frame (the window is still black): the picture has to stay the
  // same over another second of rest and hold more than one colour.
  std::optional<WindowImage> waitForIdlePicture() {
    const auto deadline = std::chrono::steady_clock::now() + q7::test::kWindowPatience;
    std::optional<WindowImage> before;
    while (std::chrono::steady_clock::now() < deadline && waitUntilSleeping()) {
      WindowImage shown = peer.capture();
      const bool drawn = std::adjacent_find(shown.pixels.begin(), shown.pixels.end(),
                                            std::not_equal_to<>()) != shown.pixels.end();
      if (drawn && before && test::differingShare(shown, *before) == 0) return shown;
      before = std::move(shown);
    }
    return std::nullopt;
  }

  // Waits until the window shows something else than `reference` in at
  // least `share` of its pixels.
  bool waitForChange(const WindowImage& reference, double share) {
    const auto deadline = std::chrono::steady_clock::now() + q7::test::kWindowPatience;
    while (std::chrono::steady_clock::now() < deadline && gui.running()) {
      if (test::differingShare(peer.capture(), reference) >= share) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
};

// The close button of the window manager on a project with nothing to save:
// the sleeping loop wakes and the program ends.
TEST(IdleWindow, TheWindowManagersCloseEndsASleepingWorkbench) {
  TempDir dir;
  test::VirtualScreen screen;
  ASSERT_TRUE(screen.ok()) << screen.err();
  WindowedRun run(dir, screen, {});
  ASSERT_TRUE(run.peer.waitForWindow("orvane", q7::test::kWindowPatience)) << run.gui.err();
  ASSERT_TRUE(run.waitUntilSleeping()) << "the idle window keeps drawing\n" << run.gui.err();

  run.peer.requestClose();
  EXPECT_EQ(run.gui.wait(q7::test::kWindowPatience), 0) << run.gui.err();
}

// With unsaved changes the close asks first: that question is drawn by the
// sleeping loop, woken by the close, and a key (Escape: "Cancel") takes it
// away again; the workbench goes on.
TEST(IdleWindow, ACloseAndAKeyAreDrawnAtOnceWhileIdle) {
  TempDir dir;
  const std::string a2l = (dir / "sim.a2l").string();
  const test::RunResult written = test::runProgram(test::binDir() / "q7-sim",
                                                   {"udp", "--udp", "5555", "--a2l", a2l, "--a2l-only"});
  ASSERT_EQ(written.exitCode, 0) << written.err;
  const std::string config = (dir / "sim.json").string();
  const test::RunResult saved =
      test::runProgram(test::binDir() / "orvane-cli", {"--a2l", a2l, "--udp", "127.0.0.1:5555", "save-config", config});
  ASSERT_EQ(saved.exitCode, 0) << saved.err;

  test::VirtualScreen screen;
  ASSERT_TRUE(screen.ok()) << screen.err();
  // The ECU added from the command line is a change of the new project.
  WindowedRun run(dir, screen, {"-c", config});
  ASSERT_TRUE(run.peer.waitForWindow("orvane", q7::test::kWindowPatience)) << run.gui.err();
  const auto deadline = std::chrono::steady_clock::now() + q7::test::kWindowPatience;
  while (run.peer.title() != "Orvane - new project *" && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  ASSERT_EQ(run.peer.title(), "Orvane - new project *") << run.gui.err();
  const std::optional<WindowImage> idlePicture = run.waitForIdlePicture();
  ASSERT_TRUE(idlePicture) << "the idle window keeps drawing or shows nothing\n" << run.gui.err();
  const WindowImage& idle = *idlePicture;

  // The modal question dims the whole window behind it.
  run.peer.requestClose();
  ASSERT_TRUE(run.waitForChange(idle, 0.5)) << "no question after the close\n" << run.gui.err();
  EXPECT_TRUE(run.gui.running());
  ASSERT_TRUE(run.waitUntilSleeping()) << "the question keeps drawing\n" << run.gui.err();

  // A key seen only between two frames is lost to the GUI library, and a
  // loaded machine may deliver both halves at once: type it until it counts.
  bool answered = false;
  for (int attempt = 0; attempt < 20 && !answered; ++attempt) {
    run.peer.typeKey("Escape", 300ms);
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!answered && std::chrono::steady_clock::now() < until) {
      answered = test::differingShare(run.peer.capture(), idle) < 0.01;
      std::this_thread::sleep_for(100ms);
    }
  }
  EXPECT_TRUE(answered) << "the question stays after Escape\n" << run.gui.err();
  EXPECT_TRUE(run.gui.running()) << run.gui.err();
}

// Connected to q7-sim with a values display of parameters, which keep their
// values: the polls go on between frames and find nothing new to draw. The
// polls are the clock: no frame is drawn while six of them run.
TEST(IdleWindow, ConnectedWithUnchangedValuesItPollsAndDrawsNoFrame) {
  TempDir dir;
  test::SimProcess sim({"udp", "--udp", "0", "--local", "--a2l", (dir / "sim.a2l").string()});
  ASSERT_TRUE(sim.started()) << sim.err();
  const std::filesystem::path config = dir / "sim.json";
  const test::RunResult saved = test::saveUdpSimConfig(dir, sim, config);
  ASSERT_EQ(saved.exitCode, 0) << saved.err;
  Project project;
  project.pages = {PageConfig{0, "Page 1", ""}};
  DisplayConfig values;
  values.kind = DisplayKind::Numeric;
  values.title = "Values 1";
  values.signals = {"SIM:sim_amplitude", "SIM:sim_frequency"};
  project.displays = {values};
  ASSERT_TRUE(writeProject(dir / "p.q7p", project));

  test::VirtualScreen screen;
  ASSERT_TRUE(screen.ok()) << screen.err();
  WindowedRun run(dir, screen,
                  {"-P", (dir / "p.q7p").string(), "-c", config.string(), "--connect", "--test-frame-log"});
  ASSERT_TRUE(run.peer.waitForWindow("orvane", q7::test::kWindowPatience)) << run.gui.err();
  const std::string frame = " drawn\n";
  const std::string poll = "poll posted between frames\n";
  // Settled: three polls in a row without a frame between them.
  auto settled = [&] {
    const std::string err = run.gui.err();
    const std::size_t lastFrame = err.rfind(frame);
    return err.find("SIM: connected") != std::string::npos && lastFrame != std::string::npos &&
           q7::test::countOf(err.substr(lastFrame), poll) >= 3;
  };
  const auto deadline = std::chrono::steady_clock::now() + q7::test::kWindowPatience;
  while (!settled() && run.gui.running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(settled()) << "it never stops drawing while connected\n" << run.gui.err();

  const std::string before = run.gui.err();
  while (q7::test::countOf(run.gui.err(), poll) < q7::test::countOf(before, poll) + 6 && run.gui.running() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  const std::string after = run.gui.err();
  ASSERT_GE(q7::test::countOf(after, poll), q7::test::countOf(before, poll) + 6) << after;
  EXPECT_EQ(q7::test::countOf(after, frame), q7::test::countOf(before, frame)) << after.substr(before.size());
}

} // namespace
} // namespace q7::gui
