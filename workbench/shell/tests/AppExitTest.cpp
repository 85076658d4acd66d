// File > Exit while measuring: the measurement ends as F6 ends it and its
// recording is packed before the App asks main to end; without a
// measurement the exit is at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "tests/support/ScriptedUdpSim.h"
#include "tests/support/gui/SlaveApp.h"

namespace q7::gui {
namespace {

TEST(AppExit, FileExitWhileMeasuringStopsAndPacksBeforeTheExit) {
  test::TempDir dir;
  test::ScriptedUdpSim slave([](const test::ScriptedUdpSim::Packet& dto) { return std::vector<test::ScriptedUdpSim::Packet>{dto}; });
  ASSERT_TRUE(slave.start());
  std::unique_ptr<test::AppHarness> connected = test::appConnectedTo(dir, slave, {"SIM:sim_counter_u32"});
  ASSERT_FALSE(HasFailure());
  test::AppHarness& harness = *connected;
  App& app = harness.app();
  app.markSaved();
  app.postStartMeasurement();
  ASSERT_TRUE(harness.frameUntil([&] { return app.measuring && app.liveRecording; }));
  ASSERT_FALSE(app.hasUnsavedChanges());

  ASSERT_TRUE(harness.clickMenuItem("File", "Exit"));
  EXPECT_FALSE(app.exitRequested) << "the exit came before the measurement ended";
  ASSERT_TRUE(harness.waitForLog("exit: the measurement is stopped and its recording packed first"));
  ASSERT_TRUE(harness.frameUntil([&] { return app.exitRequested; }, std::chrono::seconds(60)));
  EXPECT_TRUE(harness.hasLogLine("measurement stopped - SIM: "));
  EXPECT_TRUE(harness.hasLogLine("recording packed: "));
  std::size_t packed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "recordings")) {
    EXPECT_FALSE(entry.is_directory()) << entry.path();
    packed += entry.path().extension() == ".q7rec" ? 1 : 0;
  }
  EXPECT_EQ(packed, 1u);

  // Nothing running: the exit is at once.
  app.exitRequested = false;
  app.exitPending = false;
  app.exitWhenStopped();
  EXPECT_TRUE(app.exitRequested);
}

} // namespace
} // namespace q7::gui
