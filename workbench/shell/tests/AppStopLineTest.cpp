// What the stop lines and the status line tell of a measurement: every count
// of the client's summary line, with how long a reconnected ECU was without
// data, and when and why an ECU failed.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/SteadyClock.h"
#include "tests/support/MisbehavingSlaves.h"
#include "tests/support/TestEnv.h"
#include "tests/support/gui/SlaveApp.h"
#include "workbench/shell/MeasurementLosses.h"

namespace q7::gui {
namespace {

using namespace std::chrono_literals;
using session::SessionState;

// The last log line that holds the text; empty when none does.
std::string lastLineWith(test::AppHarness& harness, const std::string& text) {
  std::string found;
  for (const std::string& line : harness.logLines())
    if (line.find(text) != std::string::npos) found = line;
  return found;
}

TEST(MeasurementLosses, TheFailureIsToldForItsEcuOnly) {
  constexpr std::int64_t s = 1'000'000'000;
  MeasurementLosses losses;
  losses.onState("A", SessionState::failed, "before the start", 1 * s); // not measuring yet: not counted
  losses.start(10 * s);
  losses.onState("A", SessionState::reconnecting, "connection lost: x", 12 * s);
  losses.onState("A", SessionState::measuring, "reconnected after 2 attempt(s)", 15 * s + s / 5);
  losses.onState("C", SessionState::failed, "connection lost: no DAQ data for 1000 ms", 22 * s + 3 * s / 10);
  losses.onState("C", SessionState::failed, "later", 30 * s);
  // A reconnection's time without data is the counts' figure alone.
  EXPECT_EQ(losses.stopText("A"), "");
  EXPECT_EQ(losses.stopText("C"), "; C failed at 12.3 s: connection lost: no DAQ data for 1000 ms");
  EXPECT_TRUE(losses.failed("C"));
  EXPECT_FALSE(losses.failed("A"));
  EXPECT_EQ(losses.stopText("D"), "");
  losses.stop();
  losses.onState("D", SessionState::failed, "after the stop", 40 * s);
  EXPECT_EQ(losses.stopText("D"), "");
  losses.start(50 * s);
  EXPECT_EQ(losses.stopText("C"), "") << "a new measurement starts afresh";
}

// The status line's time without data goes with its reconnects: a failed
// ECU's dead time, which its own stop line tells, is not added to another's
// outage.
TEST(AppStopLine, TheStatusLineAddsNoFailedEcusDeadTime) {
  test::TempDir dir;
  test::AppHarness harness(test::testOptions(dir));
  App& app = harness.app();
  app.liveCatalogue.clear();
  for (const char* name : {"A", "B"}) {
    CatalogSource source;
    source.ecuEntry.name = name;
    source.link = std::string("udp ") + name;
    app.liveCatalogue.push_back(source);
  }
  std::map<std::string, session::SessionStats> stats;
  stats["A"].daq.records = 100;
  stats["A"].reconnects = 1;
  stats["A"].timeWithoutDataNs = 2'150'000'000;
  stats["B"].daq.records = 50;
  stats["B"].timeWithoutDataNs = 11'020'000'000;
  const std::string status = app.statusCountsText(stats, {}, 0, {"B"});
  EXPECT_NE(status.find("| 150 records, "), std::string::npos) << status;
  EXPECT_NE(status.find(", reconnects 1 (2.15 s without data), "), std::string::npos) << status;
  EXPECT_NE(app.statusCountsText(stats, {}, 0).find(", reconnects 1 (13.17 s without data), "), std::string::npos)
      << "without a failure both outages count";
}

// A slave that flags overloads: the stop line counts them as the client's
// summary line does, and the status line shows them live.
TEST(AppStopLine, OverloadsAreCountedLiveAndInTheStopLine) {
  test::TempDir dir;
  test::OverloadingSlave overloading;
  ASSERT_TRUE(overloading.slave.start());
  std::unique_ptr<test::AppHarness> connected = test::appConnectedTo(dir, overloading.slave, {"SIM:sim_counter_u32"});
  ASSERT_FALSE(HasFailure());
  test::AppHarness& harness = *connected;
  App& app = harness.app();
  app.postStartMeasurement();
  ASSERT_TRUE(harness.waitForLog("measuring - "));
  std::string status;
  ASSERT_TRUE(harness.frameUntil([&] {
    std::lock_guard lock(app.shared.mutex);
    status = app.statusCountsText(app.shared.ecuStatistics, app.shared.busStatistics, 0);
    const auto overloads = test::countAfter(status, ", overloads ");
    return overloads && *overloads > 0;
  })) << status;
  EXPECT_TRUE(status.starts_with("| ")) << status;
  EXPECT_NE(status.find(" records, lost ODTs 0, missed cycles "), std::string::npos) << status;
  EXPECT_NE(status.find(", recording dropped 0"), std::string::npos) << status;
  app.postStopMeasurement();
  ASSERT_TRUE(harness.waitForLog("measurement stopped - SIM: "));
  const std::string stop = lastLineWith(harness, "measurement stopped - SIM: ");
  const auto overloads = test::countAfter(stop, ", overloads ");
  ASSERT_TRUE(overloads) << stop;
  EXPECT_GT(*overloads, 0u) << stop;
  overloading.slave.stop();
  EXPECT_LE(*overloads, static_cast<unsigned long long>(overloading.flagged.load())) << stop;
  EXPECT_NE(stop.find(", reconnects 0, CAN dropped 0, error frames 0"), std::string::npos) << stop;
}

// Under "abort" an ECU whose DTOs stop for longer than the heartbeat fails:
// its measurement ends there, although its DTOs come again, and its stop
// line says when and why.
TEST(AppStopLine, AFailedEcuMeasuresNoMoreAndItsStopLineSaysWhenAndWhy) {
  test::TempDir dir;
  test::SilencedSlave silenced;
  ASSERT_TRUE(silenced.slave.start());
  std::unique_ptr<test::AppHarness> connected = test::appConnectedTo(dir, silenced.slave, {"SIM:sim_counter_u32"});
  ASSERT_FALSE(HasFailure());
  test::AppHarness& harness = *connected;
  App& app = harness.app();
  app.postStartMeasurement();
  ASSERT_TRUE(harness.frameUntil([&] { return !app.measuredSignals.empty(); }));
  const std::uint16_t list = app.measuredSignals.front().daqList;
  ASSERT_TRUE(harness.frameUntil([&] { return app.latestValues.receivedNs(list).has_value(); }));
  silenced.silenceFor(2500ms); // more than two heartbeats: one check sees no record
  ASSERT_TRUE(harness.waitForLog("SIM failed: connection lost: no DAQ data for 1000 ms"));
  const std::optional<std::int64_t> lastBefore = app.latestValues.receivedNs(list);
  // The DTOs come again; none of them is taken.
  const std::uint64_t sentAtFailure = silenced.sent.load();
  ASSERT_TRUE(harness.frameUntil([&] { return silenced.sent.load() > sentAtFailure + 300; }));
  harness.frames(5);
  EXPECT_EQ(app.latestValues.receivedNs(list), lastBefore) << "records of a failed ECU were still taken";
  EXPECT_EQ(app.ecuStates.at("SIM"), SessionState::failed);
  app.postStopMeasurement();
  ASSERT_TRUE(harness.waitForLog("measurement stopped - SIM: "));
  const std::string stop = lastLineWith(harness, "measurement stopped - SIM: ");
  // The time from the last record to the stop is the failed ECU's outage.
  EXPECT_NE(stop.find(", reconnects 0 ("), std::string::npos) << stop;
  EXPECT_NE(stop.find(" s without data), CAN dropped "), std::string::npos) << stop;
  EXPECT_NE(stop.find("; SIM failed at "), std::string::npos) << stop;
  EXPECT_TRUE(stop.ends_with(" s: connection lost: no DAQ data for 1000 ms")) << stop;
  harness.frames(5);
  EXPECT_EQ(app.ecuStates.at("SIM"), SessionState::failed) << "a failed ECU stays failed until connected again";
}

// Under "retry" the ECU reconnects into the measurement, and its stop line
// gives the time it was without data once, as the client's summary does.
TEST(AppStopLine, AReconnectedEcuGivesItsTimeWithoutDataOnce) {
  test::TempDir dir;
  test::SilencedSlave silenced;
  ASSERT_TRUE(silenced.slave.start());
  std::unique_ptr<test::AppHarness> connected =
      test::appConnectedTo(dir, silenced.slave, {"SIM:sim_counter_u32"}, [](session::SessionConfig& config) {
        config.reconnect.policy = session::ReconnectPolicy::retry;
        config.reconnect.intervalMs = 500;
      });
  ASSERT_FALSE(HasFailure());
  test::AppHarness& harness = *connected;
  App& app = harness.app();
  app.postStartMeasurement();
  ASSERT_TRUE(harness.waitForLog("measuring - "));
  ASSERT_TRUE(harness.frameUntil([&] { return silenced.sent.load() > 100; }));
  silenced.silenceFor(2500ms); // more than two heartbeats: one check sees no record
  ASSERT_TRUE(harness.waitForLog("SIM reconnecting: connection lost: "));
  ASSERT_TRUE(harness.waitForLog("SIM measuring: reconnected after "));
  app.postStopMeasurement();
  ASSERT_TRUE(harness.waitForLog("measurement stopped - SIM: "));
  const std::string stop = lastLineWith(harness, "measurement stopped - SIM: ");
  const std::size_t reconnects = stop.find(", reconnects 1 (");
  ASSERT_NE(reconnects, std::string::npos) << stop;
  const double seconds = std::stod(stop.substr(reconnects + 16));
  EXPECT_GT(seconds, 0.0) << stop;
  EXPECT_LT(seconds, 60.0) << stop;
  EXPECT_NE(stop.find(" s without data), CAN dropped "), std::string::npos) << stop;
  // One outage, one duration.
  EXPECT_EQ(stop.find(" s without data)"), stop.rfind(" s without data)")) << stop;
  EXPECT_EQ(stop.find("gap"), std::string::npos) << stop;
  EXPECT_EQ(stop.find("; "), std::string::npos) << stop;
}

} // namespace
} // namespace q7::gui
