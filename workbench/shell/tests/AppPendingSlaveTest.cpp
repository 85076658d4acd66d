// The App against a slave that answers the start of DAQ with EV_CMD_PENDING
// for good: neither a stop, a new project nor the end of the App waits for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include <GLFW/glfw3.h>

#include "session/SessionConfig.h"
#include "tests/support/ScriptedUdpSim.h"
#include "tests/support/TestEnv.h"
#include "tests/support/gui/AppHarness.h"

namespace q7::gui {
namespace {

using Packet = test::ScriptedUdpSim::Packet;
using namespace std::chrono_literals;

const Packet kCmdPending{0xFD, 0x05};

// START_STOP_SYNCH (start selected) reaches the slave, which starts to
// stream, but its answer is EV_CMD_PENDING, repeated every 100 ms.
class PendingStart {
public:
  PendingStart() : slave([](const Packet& dto) { return std::vector<Packet>{dto}; }) {
    slave.setAnswerScript([this](const Packet& command, const Packet& answer) {
      if (command.size() < 2 || command[0] != 0xDD || command[1] != 1) return std::vector<Packet>{answer};
      pending = true;
      return std::vector<Packet>{kCmdPending};
    });
    slave.setTicker(100ms, [this] { return pending ? std::vector<Packet>{kCmdPending} : std::vector<Packet>{}; });
  }
  std::atomic<bool> pending{false};
  test::ScriptedUdpSim slave;
};

class AppPendingSlave : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(pending.slave.start());
    pending.slave.writeA2l(dir / "sim.a2l");
    session::SessionConfig config;
    config.name = "SIM";
    config.a2l = dir / "sim.a2l";
    config.udp.host = "127.0.0.1";
    config.udp.port = pending.slave.port();
    ASSERT_TRUE(session::saveConnectionConfigFile(dir / "sim.json", config));
    AppOptions options;
    options.settingsFile = dir / "settings.json";
    options.configs = {(dir / "sim.json").string()};
    options.connect = true;
    harness = std::make_unique<test::AppHarness>(options);
    App& app = harness->app();
    app.project.recordingsDir = dir / "recordings";
    ASSERT_TRUE(harness->frameUntil([&] {
      return app.ecuStates.count("SIM") != 0 && app.ecuStates.at("SIM") == session::SessionState::connected;
    })) << "SIM not connected";
    App::DisplayState scope;
    scope.kind = DisplayKind::Scope;
    scope.signals = {"SIM:sim_counter_u32"};
    app.displays = {scope};
    app.postStartMeasurement();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!pending.pending && std::chrono::steady_clock::now() < deadline) harness->frame();
    ASSERT_TRUE(pending.pending.load()) << "the start reached the slave";
  }

  test::TempDir dir;
  PendingStart pending;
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
// does, within T1 (1 s in the slave's A2L) and the worker's round trip.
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
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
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

// T1 is 1 s in the slave's A2L: the pending start gets no more than that.
TEST_F(AppPendingSlave, TheEndOfTheAppEndsTheStartThatTheSlaveKeepsPending) {
  const auto begin = std::chrono::steady_clock::now();
  harness.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  pending.slave.stop();
}

} // namespace
} // namespace q7::gui
