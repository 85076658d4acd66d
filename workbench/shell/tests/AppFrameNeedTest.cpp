// How often the App needs a frame: none while idle until another thread
// reports, ten a second while connected or while a job runs, every frame
// while a scope follows a measurement.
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
  ASSERT_TRUE(harness.frameUntil([&] { return app.frameNeed() == FrameNeed::onInput; })) << "the new project settles";
  EXPECT_FALSE(app.hasNews());

  std::thread([&] { app.log("from another thread"); }).join();
  EXPECT_TRUE(app.hasNews());
  harness.frame();
  EXPECT_FALSE(app.hasNews());

  // While a job runs, and in the frame after it whose take-over came too
  // early for its results, frames go on.
  std::atomic<bool> release{false};
  app.worker.post([&] {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  harness.frame();
  EXPECT_EQ(app.frameNeed(), FrameNeed::tenPerSecond);
  release = true;
  app.worker.waitIdle();
  EXPECT_EQ(app.frameNeed(), FrameNeed::tenPerSecond);
  EXPECT_TRUE(harness.frameUntil([&] { return app.frameNeed() == FrameNeed::onInput; }));
}

TEST(AppFrameNeed, ConnectedTenFramesASecondAndAFollowingScopeEveryFrame) {
  TempDir dir;
  test::SimProcess sim({"udp", "--udp", "0", "--local", "--a2l", (dir / "sim.a2l").string()});
  ASSERT_TRUE(sim.started()) << sim.err();
  const std::string config = (dir / "sim.json").string();
  test::RunResult saved = test::runProgram(test::binDir() / "orvane-cli",
                                           {"--a2l", (dir / "sim.a2l").string(), "--udp",
                                            "127.0.0.1:" + std::to_string(sim.udpPort()), "save-config", config});
  ASSERT_EQ(saved.exitCode, 0) << saved.err;
  AppOptions options = testOptions(dir);
  options.configs = {config};
  options.connect = true;
  AppHarness harness(options);
  App& app = harness.app();
  app.project.recordingsDir = dir / "recordings";
  App::DisplayState scope;
  scope.signals = {"SIM:sim_counter_u8"};
  app.displays = {scope};
  ASSERT_TRUE(harness.frameUntil([&] {
    return app.ecuStates.count("SIM") != 0 && app.ecuStates.at("SIM") == session::SessionState::connected;
  }));
  ASSERT_TRUE(harness.frameUntil([&] { return app.frameNeed() == FrameNeed::tenPerSecond; }));

  app.postStartMeasurement();
  ASSERT_TRUE(harness.frameUntil([&] { return app.liveRecording; }));
  EXPECT_EQ(app.frameNeed(), FrameNeed::everyFrame);
  app.displays.front().follow = false;
  EXPECT_EQ(app.frameNeed(), FrameNeed::tenPerSecond) << "a scope that stays still, values that change";
  app.displays.front().follow = true;
  app.displays.front().open = false;
  EXPECT_EQ(app.frameNeed(), FrameNeed::tenPerSecond) << "a closed scope";
}

} // namespace
} // namespace q7::gui
