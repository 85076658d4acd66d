// The App against a slave that answers the start or the stop of DAQ with
// EV_CMD_PENDING for good: neither a stop, a new project nor the end of the
// App waits for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include <GLFW/glfw3.h>

#include "tests/support/MisbehavingSlaves.h"
#include "tests/support/gui/SlaveApp.h"

namespace q7::gui {
namespace {

using namespace std::chrono_literals;

using test::PendingSynchSlave;

std::unique_ptr<test::AppHarness> connectedApp(const test::TempDir& dir, test::ScriptedUdpSim& slave) {
  return test::appConnectedTo(dir, slave, {"SIM:sim_counter_u32"});
}

class AppPendingSlave : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(pending.slave.start());
    harness = connectedApp(dir, pending.slave);
    ASSERT_FALSE(HasFailure());
    harness->app().postStartMeasurement();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!pending.pending && std::chrono::steady_clock::now() < deadline) harness->frame();
    ASSERT_TRUE(pending.pending.load()) << "the start reached the slave";
  }

  test::TempDir dir;
  PendingSynchSlave pending{1};
  std::unique_ptr<test::AppHarness> harness;
};

TEST_F(AppPendingSlave, ANewProjectEndsTheStartThatTheSlaveKeepsPending) {
  harness->app().newProject();
  ASSERT_TRUE(harness->waitForLog("measurement: SIM: the ECU kept answering EV_CMD_PENDING to START_STOP_SYNCH for ", 20s));
  ASSERT_TRUE(harness->frameUntil([&] { return harness->app().worker.isIdle(); }, 20s));
  EXPECT_FALSE(harness->app().measuring);
  pending.slave.stop();
}

// F6, and Measurement > Stop, while the start is in progress end it as New
// does, by T1 (1 s in the slave's A2L) rather than waiting for the slave.
// The slave keeps it pending for good: the limit ends the hang of a stop
// that waited for it.
TEST_F(AppPendingSlave, StopEndsTheStartThatTheSlaveKeepsPending) {
  App& app = harness->app();
  harness->frame();
  EXPECT_FALSE(app.measuring);
  EXPECT_TRUE(app.startInProgress);
  const auto begin = std::chrono::steady_clock::now();
  harness->imgui().setKey(GLFW_KEY_F6, true);
  harness->frame();
  harness->imgui().setKey(GLFW_KEY_F6, false);
  ASSERT_TRUE(harness->waitForLog("measurement: SIM: the ECU kept answering EV_CMD_PENDING to START_STOP_SYNCH for ", 20s));
  ASSERT_TRUE(harness->frameUntil([&] { return app.worker.isIdle() && !app.startInProgress; }, 20s));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);
  EXPECT_FALSE(app.measuring);
  EXPECT_EQ(harness->countLogLines("measuring - "), 0u);
  pending.slave.stop();
}

TEST_F(AppPendingSlave, TheStopMenuItemEndsTheStartThatTheSlaveKeepsPending) {
  harness->frame();
  ASSERT_TRUE(harness->clickMenuItem("Measurement", "Stop"));
  ASSERT_TRUE(harness->waitForLog("measurement: SIM: the ECU kept answering EV_CMD_PENDING to START_STOP_SYNCH for ", 20s));
  ASSERT_TRUE(harness->frameUntil([&] { return harness->app().worker.isIdle(); }, 20s));
  EXPECT_FALSE(harness->app().measuring);
  pending.slave.stop();
}

// T1 is 1 s in the slave's A2L: the pending start gets no more than that,
// not the slave's pending for good, whose hang the limit ends.
TEST_F(AppPendingSlave, TheEndOfTheAppEndsTheStartThatTheSlaveKeepsPending) {
  const auto begin = std::chrono::steady_clock::now();
  harness.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);
  pending.slave.stop();
}

// A measurement whose slave keeps the stop pending: F6 ends it by T1 (1 s
// in the slave's A2L), not by the slave's pending for good, whose hang the
// limit ends, and says why.
TEST(AppPendingStop, StopEndsAMeasurementWhoseStopTheSlaveKeepsPending) {
  test::TempDir dir;
  PendingSynchSlave pending(0);
  ASSERT_TRUE(pending.slave.start());
  std::unique_ptr<test::AppHarness> harness = connectedApp(dir, pending.slave);
  ASSERT_FALSE(HasFailure());
  App& app = harness->app();
  app.postStartMeasurement();
  ASSERT_TRUE(harness->waitForLog("measuring - "));
  ASSERT_TRUE(harness->frameUntil([&] { return app.measuring; }));
  const auto begin = std::chrono::steady_clock::now();
  harness->imgui().setKey(GLFW_KEY_F6, true);
  harness->frame();
  harness->imgui().setKey(GLFW_KEY_F6, false);
  ASSERT_TRUE(harness->waitForLog("the ECU kept answering EV_CMD_PENDING to START_STOP_SYNCH for ", 20s));
  ASSERT_TRUE(harness->frameUntil([&] { return app.worker.isIdle() && !app.measuring; }, 20s));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);
  EXPECT_TRUE(pending.pending.load());
  EXPECT_TRUE(harness->hasLogLine("measurement stopped - SIM: "));
  harness.reset();
  pending.slave.stop();
}

} // namespace
} // namespace q7::gui
