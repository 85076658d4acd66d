// How often the App needs a frame: none while idle until another thread
// reports, none while connected as long as the polled values stay the same,
// ten a second while a job runs or a measurement counts, and while a scope
// follows a measurement one for each pixel column its view scrolls by.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TestEnv.h"
#include "tests/support/gui/AppHarness.h"
#include "workbench/shell/App.h"

namespace q7::gui {
namespace {

using test::AppHarness;
using test::TempDir;
using test::testOptions;

TEST(AppFrameNeed, IdleItNeedsNoFrameUntilAnotherThreadReports) {
  TempDir dir;
  AppHarness harness(testOptions(dir));
  App& app = harness.app();
  ASSERT_TRUE(harness.frameUntil([&] { return app.frameNeed() == FrameNeed::onInput(); })) << "the new project settles";
  EXPECT_EQ(app.hasNews(), News::none);

  std::thread([&] { app.log("from another thread"); }).join();
  EXPECT_EQ(app.hasNews(), News::other);
  harness.frame();
  EXPECT_EQ(app.hasNews(), News::none);

  // A poll reports only through what it changes: while one runs, nothing is due.
  std::atomic<bool> release{false};
  auto blocked = [&] {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  app.worker.postPoll(blocked);
  harness.frame();
  EXPECT_EQ(app.frameNeed(), FrameNeed::onInput());
  // Any other job: frames go on while it runs, and in the frame after it
  // whose take-over came too early for its results.
  app.worker.post([] {});
  harness.frame();
  EXPECT_EQ(app.frameNeed(), FrameNeed::tenPerSecond());
  release = true;
  app.worker.waitIdle();
  EXPECT_EQ(app.frameNeed(), FrameNeed::tenPerSecond());
  EXPECT_TRUE(harness.frameUntil([&] { return app.frameNeed() == FrameNeed::onInput(); }));
}

// q7-sim on loopback UDP, and an App connected to it.
struct ConnectedApp {
  TempDir dir;
  test::SimProcess sim{{"udp", "--udp", "0", "--local", "--a2l", (dir / "sim.a2l").string()}};
  std::unique_ptr<AppHarness> harness;

  ConnectedApp() {
    EXPECT_TRUE(sim.started()) << sim.err();
    const std::string config = (dir / "sim.json").string();
    test::RunResult saved = test::runProgram(test::binDir() / "orvane-cli",
                                             {"--a2l", (dir / "sim.a2l").string(), "--udp",
                                              "127.0.0.1:" + std::to_string(sim.udpPort()), "save-config", config});
    EXPECT_EQ(saved.exitCode, 0) << saved.err;
    AppOptions options = testOptions(dir);
    options.configs = {config};
    options.connect = true;
    harness = std::make_unique<AppHarness>(options);
    app().project.recordingsDir = dir / "recordings";
  }
  App& app() { return harness->app(); }
  bool connected() {
    return harness->frameUntil([&] {
      return app().ecuStates.count("SIM") != 0 && app().ecuStates.at("SIM") == session::SessionState::connected;
    });
  }
  // A poll run to its end between two frames.
  void pollBetweenFrames() {
    app().postPoll();
    app().worker.waitIdle();
  }
};

App::DisplayState valuesDisplay(std::vector<std::string> signals) {
  App::DisplayState values;
  values.kind = DisplayKind::Numeric;
  values.signals = std::move(signals);
  return values;
}

TEST(AppFrameNeed, ConnectedUnchangedPolledValuesAskForNoFrameAndChangedOnesForOne) {
  ConnectedApp connected;
  App& app = connected.app();
  app.displays = {valuesDisplay({"SIM:sim_amplitude"})};
  ASSERT_TRUE(connected.connected());
  ASSERT_TRUE(connected.harness->frameUntil([&] { return app.frameNeed() == FrameNeed::onInput(); }))
      << "connected with nothing running needs no frame";
  // The first poll shows the parameter's value; the next ones find it the same.
  connected.pollBetweenFrames();
  connected.harness->frame();
  for (int poll = 0; poll < 3; ++poll) {
    connected.pollBetweenFrames();
    EXPECT_EQ(app.hasNews(), News::none) << poll;
    EXPECT_EQ(app.frameNeed(), FrameNeed::onInput()) << poll;
  }

  // A counter of the 1 ms tick changes between polls; two polls that a slow
  // machine runs within one tick find it the same, so a few are allowed.
  app.displays.front().signals.push_back("SIM:sim_counter_u32");
  connected.pollBetweenFrames();
  connected.harness->frame();
  bool changed = false;
  for (int poll = 0; poll < 50 && !changed; ++poll) {
    connected.pollBetweenFrames();
    changed = app.hasNews() == News::values;
  }
  EXPECT_TRUE(changed);
  connected.harness->frame();
  EXPECT_EQ(app.hasNews(), News::none);
}

TEST(AppFrameNeed, AFollowingScopeAsksForAFrameForEachPixelItsViewScrolls) {
  ConnectedApp connected;
  App& app = connected.app();
  App::DisplayState scope;
  scope.signals = {"SIM:sim_counter_u8"};
  scope.seconds = 60;
  app.displays = {scope};
  ASSERT_TRUE(connected.connected());
  ASSERT_TRUE(connected.harness->frameUntil([&] { return app.frameNeed() == FrameNeed::onInput(); }));

  app.postStartMeasurement();
  ASSERT_TRUE(connected.harness->frameUntil([&] { return app.liveRecording && app.displays.front().seriesWidth > 0; }));
  const App::DisplayState& shown = app.displays.front();
  // 60 s over some hundred pixels: a pixel every few tens of milliseconds.
  const FrameNeed need = app.frameNeed();
  ASSERT_TRUE(need.period);
  EXPECT_NEAR(static_cast<double>(need.period->count()), 60e9 / shown.seriesWidth, 1e3);
  EXPECT_LT(*need.period, FrameNeed::tenPerSecond().period);

  app.displays.front().seconds = 600;
  EXPECT_EQ(app.frameNeed(), FrameNeed::tenPerSecond()) << "a slow scroll: the counts of the measurement are faster";
  app.displays.front().seconds = 60;
  app.displays.front().follow = false;
  EXPECT_EQ(app.frameNeed(), FrameNeed::tenPerSecond()) << "a scope that stays still, values that change";
  app.displays.front().follow = true;
  app.displays.front().open = false;
  EXPECT_EQ(app.frameNeed(), FrameNeed::tenPerSecond()) << "a closed scope";
}

} // namespace
} // namespace q7::gui
