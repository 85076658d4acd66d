// The App's device jobs against a real workspace, with q7-sim as the ECU.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>

#include <GLFW/glfw3.h>

#include "session/Workspace.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TestEnv.h"
#include "tests/support/gui/AppHarness.h"

namespace q7::gui {
namespace {

using test::AppHarness;
using test::TempDir;

// The simulator's connection configuration, saved by the command-line client.
std::string saveConfig(const TempDir& dir, std::vector<std::string> link, const std::string& file) {
  std::vector<std::string> args{"--a2l", (dir / "sim.a2l").string()};
  args.insert(args.end(), link.begin(), link.end());
  args.push_back("save-config");
  args.push_back((dir / file).string());
  test::RunResult saved = test::runProgram(test::binDir() / "orvane-cli", args);
  EXPECT_EQ(saved.exitCode, 0) << saved.err;
  return (dir / file).string();
}

TEST(AppDevices, ConnectsAnEcuOnUdpBuildsItsCatalogueDisconnectsAndRemovesIt) {
  TempDir dir;
  test::SimProcess sim({"udp", "--udp", "0", "--local", "--a2l", (dir / "sim.a2l").string()});
  ASSERT_TRUE(sim.started()) << sim.err();
  const std::string link = "udp:127.0.0.1:" + std::to_string(sim.udpPort());
  AppOptions options;
  options.settingsFile = dir / "settings.json";
  options.configs = {(dir / "missing.json").string(),
                     saveConfig(dir, {"--udp", "127.0.0.1:" + std::to_string(sim.udpPort())}, "sim.json")};
  options.connect = true;
  AppHarness harness(options);
  App& app = harness.app();

  ASSERT_TRUE(harness.waitForLog(": connected on " + link + " (DAQ)"));
  EXPECT_TRUE(harness.hasLogLine("configuration: cannot open configuration"));
  // The DAQ events are read at connect and picked up by the rebuild that ends
  // the job; an earlier rebuild may already show the entries without them.
  ASSERT_TRUE(harness.frameUntil([&] {
    return !app.liveCatalogue.empty() && !app.ecuStates.empty() && !app.liveCatalogue.front().daqEvents.empty();
  }));
  const CatalogSource source = app.liveCatalogue.front();
  const std::string name = source.ecuEntry.name;
  EXPECT_TRUE(harness.hasLogLine(name + ": A2L sim.a2l, "));
  EXPECT_TRUE(harness.hasLogLine(" parameters, " + link));
  EXPECT_EQ(source.link, link);
  EXPECT_FALSE(source.isBus);
  EXPECT_FALSE(source.entries.empty());
  EXPECT_EQ(source.console, nullptr);
  ASSERT_TRUE(harness.frameUntil([&] { return app.ecuStates.count(name) != 0 && app.ecuStates.at(name) == session::SessionState::connected; }));
  EXPECT_NE(app.findCatalogEntry(name + ":" + source.entries.front().name), nullptr);
  EXPECT_EQ(app.findEcuSource(name + ":x"), &app.liveCatalogue.front());
  EXPECT_FALSE(app.connectAtStart);

  // Apply in the editor replaces the ECU, which ends its connection.
  app.postAddEcu(source.ecuEntry, name, 7);
  EXPECT_TRUE(harness.waitForLog(name + " disconnected: its new settings take effect at the next connect"));
  EXPECT_TRUE(harness.frameUntil([&] { return app.ecuStates.at(name) == session::SessionState::disconnected; }));
  app.postConnect(name);
  ASSERT_TRUE(harness.frameUntil([&] { return app.ecuStates.at(name) == session::SessionState::connected; }));

  app.postDisconnect("nobody");
  EXPECT_TRUE(harness.waitForLog("nobody: no ECU or bus of that name"));
  EXPECT_FALSE(harness.hasLogLine("nobody disconnected"));
  app.postDisconnect(name);
  EXPECT_TRUE(harness.waitForLog(name + " disconnected"));
  EXPECT_TRUE(harness.frameUntil([&] { return app.ecuStates.at(name) == session::SessionState::disconnected; }));

  app.postRemoveEcu(name);
  EXPECT_TRUE(harness.waitForLog(name + " removed"));
  EXPECT_TRUE(harness.frameUntil([&] { return app.liveCatalogue.empty() && app.ecuStates.empty(); }));
  EXPECT_TRUE(app.deviceSetChanged);
  app.postConnect("");
  EXPECT_TRUE(harness.waitForLog("no ECU or bus configured (Devices > ECUs and buses)"));
}

// The pane's lines that contain the text, with their levels.
std::vector<LogLine> linesWith(AppHarness& harness, const std::string& text) {
  std::vector<LogLine> found;
  for (const LogLine& line : harness.logEntries())
    if (line.text.find(text) != std::string::npos) found.push_back(line);
  return found;
}

// A configuration "SIM" of the simulator on UDP with the A2L and reconnect
// settings given, and quick timeouts that leave a sanitized simulator on a
// busy machine time to answer while it runs; the options that connect to it.
AppOptions connectingToSim(const TempDir& dir, const std::filesystem::path& a2l, std::uint16_t port,
                           const std::string& reconnect) {
  test::writeFile(dir / "sim.json", R"({"name": "SIM", "a2l": ")" + a2l.string() +
                                        R"(", "udp": {"host": "127.0.0.1", "port": )" + std::to_string(port) + R"(},
    "xcp": {"connectAttempts": 3, "timeoutsMs": [200, 200, 200, 200, 200, 200, 10]},
    "reconnect": )" + reconnect + "}");
  AppOptions options;
  options.settingsFile = dir / "settings.json";
  options.configs = {(dir / "sim.json").string()};
  options.connect = true;
  return options;
}

TEST(AppDevices, WhatTheSessionsReportReachesThePaneWithTheEcuNameAsWarnings) {
  TempDir dir;
  test::SimProcess sim({"udp", "--udp", "0", "--local", "--a2l", (dir / "sim.a2l").string()});
  ASSERT_TRUE(sim.started()) << sim.err();
  // An A2L the reader reads with a warning, and a session that retries
  // twice, quickly, once the simulator falls silent.
  std::string a2l = test::readFile(dir / "sim.a2l");
  const std::size_t project = a2l.find("/begin PROJECT");
  ASSERT_NE(project, std::string::npos);
  a2l.insert(project, "/include XCP_104.aml\n");
  // An object described through a type, which the reader counts and leaves out.
  const std::size_t moduleEnd = a2l.rfind("/end MODULE");
  ASSERT_NE(moduleEnd, std::string::npos);
  a2l.insert(moduleEnd, "/begin INSTANCE params \"\" params_t 0x2000 /end INSTANCE\n");
  test::writeFile(dir / "with-include.a2l", a2l);
  const AppOptions options = connectingToSim(dir, dir / "with-include.a2l", sim.udpPort(),
                                             R"({"policy": "retry", "attempts": 2, "intervalMs": 20, "heartbeatMs": 200})");
  test::LogCapture processLog("%l %v");
  AppHarness harness(options);
  App& app = harness.app();
  ASSERT_TRUE(harness.frameUntil([&] { return app.ecuStates.count("SIM") != 0 && app.ecuStates.at("SIM") == session::SessionState::connected; }));

  const std::string include = "/include XCP_104.aml is not read";
  std::vector<LogLine> lines = linesWith(harness, include);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, LogLevel::warning);
  EXPECT_EQ(lines[0].text.substr(10), "SIM: A2L: " + include);
  // Standard error has it once, from the pane, at its level.
  EXPECT_EQ(processLog.count(include), 1u);
  EXPECT_TRUE(processLog.contains("warning SIM: A2L: " + include));
  const std::string unread = "1 INSTANCE block is not read: its objects are not available";
  lines = linesWith(harness, unread);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, LogLevel::warning);
  EXPECT_EQ(lines[0].text.substr(10), "SIM: A2L: " + unread);

  App::DisplayState scope;
  scope.kind = DisplayKind::Scope;
  scope.signals = {"SIM:sim_ramp"};
  app.displays = {scope};
  // Without a folder of its own the recording would land in the working directory.
  app.project.recordingsDir = dir / "recordings";
  app.postStartMeasurement();
  ASSERT_TRUE(harness.waitForLog("measuring - SIM: "));
  sim.process().signal(SIGSTOP);
  EXPECT_TRUE(harness.waitForLog("SIM failed: reconnect failed after 2 attempt(s)"));
  sim.process().signal(SIGCONT);
  for (const char* attempt : {"SIM: reconnect attempt 1: ", "SIM: reconnect attempt 2: "}) {
    lines = linesWith(harness, attempt);
    ASSERT_EQ(lines.size(), 1u) << attempt;
    EXPECT_EQ(lines[0].level, LogLevel::warning) << attempt;
    EXPECT_NE(lines[0].text.find("CONNECT"), std::string::npos) << lines[0].text;
  }
  app.postStopMeasurement();
  EXPECT_TRUE(harness.waitForLog("measurement stopped - SIM: "));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "recordings"));
}

// The App's copy of the polled values, with their read times.
App::PolledTexts polledTexts(App& app) { return app.copyPolled(); }

void pressKey(AppHarness& harness, int key) {
  harness.imgui().setKey(key, true);
  harness.frame();
  harness.imgui().setKey(key, false);
  harness.frame();
}

TEST(AppDevices, AFailedEcuConnectsAgainItsOldValuesAreStaleAndReadFailuresAreLoggedOnce) {
  TempDir dir;
  test::SimProcess sim({"udp", "--udp", "0", "--local", "--a2l", (dir / "sim.a2l").string()});
  ASSERT_TRUE(sim.started()) << sim.err();
  // A lost connection fails the session at once (the default policy "abort").
  AppHarness harness(connectingToSim(dir, dir / "sim.a2l", sim.udpPort(), R"({"policy": "abort", "heartbeatMs": 200})"));
  App& app = harness.app();
  auto state = [&] { return deviceState(app.ecuStates, "SIM"); };
  ASSERT_TRUE(harness.frameUntil([&] { return state() == session::SessionState::connected; }));
  App::DisplayState values;
  values.kind = DisplayKind::Numeric;
  values.signals = {"SIM:sim_amplitude", "SIM:sim_offset", "SIM:sim_ramp"};
  app.displays = {values};
  app.project.recordingsDir = dir / "recordings";
  const std::string amplitude = "SIM:sim_amplitude";
  auto current = [&] {
    const App::PolledTexts polled = polledTexts(app);
    auto text = polled.texts.find(amplitude);
    return text != polled.texts.end() && !text->second.starts_with("ERR ") && !app.valueRowText(amplitude, polled).stale;
  };
  ASSERT_TRUE(harness.frameUntil(current));

  // Connected but silent: every read fails, and the log says so once, not at
  // every poll, until the supervision takes the ECU as lost.
  sim.process().signal(SIGSTOP);
  ASSERT_TRUE(harness.waitForLog(": read: "));
  ASSERT_TRUE(harness.waitForLog("SIM failed: connection lost: "));
  harness.frameUntil([] { return false; }, std::chrono::milliseconds(500));
  sim.process().signal(SIGCONT);
  EXPECT_EQ(harness.countLogLines(": read: "), 1u);
  ASSERT_TRUE(harness.clickMenuItem("Devices", "Connect all"));
  ASSERT_TRUE(harness.frameUntil([&] { return state() == session::SessionState::connected; }));
  ASSERT_TRUE(harness.frameUntil(current));

  app.postStartMeasurement();
  ASSERT_TRUE(harness.waitForLog("measuring - SIM: "));
  sim.process().signal(SIGSTOP);
  ASSERT_TRUE(harness.frameUntil([&] { return harness.countLogLines("SIM failed: connection lost: ") == 2; }));
  sim.process().signal(SIGCONT);
  ASSERT_TRUE(harness.frameUntil([&] { return state() == session::SessionState::failed; }));
  // What was read before the loss is no longer current.
  App::ValueRowText shown = app.valueRowText(amplitude, polledTexts(app));
  EXPECT_TRUE(shown.stale);
  EXPECT_NE(shown.readNs, 0);
  pressKey(harness, GLFW_KEY_F6);
  ASSERT_TRUE(harness.waitForLog("measurement stopped - SIM: "));
  ASSERT_TRUE(harness.frameUntil([&] { return !app.measuring && app.workerIdle(); }));
  EXPECT_EQ(state(), session::SessionState::failed);

  // Failed counts as disconnected: Connect is offered, a start is not.
  const MenuEnabled enabled = menuEnabled(app.ecuStates, app.measuring, app.liveCatalogue.empty(), true);
  EXPECT_TRUE(enabled.connectAll);
  EXPECT_TRUE(enabled.connectButton);
  EXPECT_TRUE(enabled.disconnectButton);
  EXPECT_FALSE(enabled.start);
  EXPECT_FALSE(enabled.startButton);
  pressKey(harness, GLFW_KEY_F5);
  harness.frames(5);
  ASSERT_TRUE(harness.frameUntil([&] { return app.workerIdle(); }));
  EXPECT_EQ(harness.countLogLines("measurement: "), 0u);
  EXPECT_EQ(harness.countLogLines("measuring - SIM: "), 1u);

  ASSERT_TRUE(harness.clickMenuItem("Devices", "Connect all"));
  ASSERT_TRUE(harness.frameUntil([&] { return state() == session::SessionState::connected; }));
  // The job logs the connection after the session told its state.
  EXPECT_TRUE(harness.frameUntil([&] { return harness.countLogLines("SIM: connected on ") == 3u; }));
  EXPECT_TRUE(menuEnabled(app.ecuStates, app.measuring, app.liveCatalogue.empty(), true).start);
  EXPECT_TRUE(harness.frameUntil(current));
}

// The simulator killed while its ECU is connected and nothing is measured,
// then started again on the same port: the ECU is lost at once, its values
// and bars are not current, the reconnect policy brings it back, the log
// says which value written before the restart to write again, and it
// measures again without a Disconnect and Connect.
TEST(AppDevices, AnIdleEcuThatGoesAwayIsLostAtOnceAndWorksAgainOnceReconnected) {
  TempDir dir;
  auto sim = std::make_unique<test::SimProcess>(
      std::vector<std::string>{"udp", "--udp", "0", "--local", "--a2l", (dir / "sim.a2l").string()});
  ASSERT_TRUE(sim->started()) << sim->err();
  const std::uint16_t port = sim->udpPort();
  AppHarness harness(connectingToSim(dir, dir / "sim.a2l", port,
                                     R"({"policy": "retry", "attempts": 200, "intervalMs": 100, "heartbeatMs": 300})"));
  App& app = harness.app();
  auto state = [&] { return deviceState(app.ecuStates, "SIM"); };
  ASSERT_TRUE(harness.frameUntil([&] { return state() == session::SessionState::connected; }));
  App::DisplayState values;
  values.kind = DisplayKind::Numeric;
  values.signals = {"SIM:sim_amplitude"};
  App::DisplayState bars;
  bars.kind = DisplayKind::Bars;
  bars.signals = {"SIM:sim_offset"};
  App::DisplayState scope;
  scope.kind = DisplayKind::Scope;
  scope.signals = {"SIM:sim_counter_u32"};
  app.displays = {values, bars, scope};
  app.project.recordingsDir = dir / "recordings";
  auto shown = [&](const std::string& name) { return app.valueRowText(name, polledTexts(app)); };
  auto current = [&] {
    const App::ValueRowText text = shown("SIM:sim_amplitude");
    const App::ValueRowText bar = shown("SIM:sim_offset");
    return !text.text.empty() && !text.text.starts_with("ERR ") && !text.stale && bar.value && !bar.stale;
  };
  ASSERT_TRUE(harness.frameUntil(current));
  // A value written before the restart is lost with it: the log says so.
  app.postWrite("SIM:sim_amplitude", "5", false);
  ASSERT_TRUE(harness.waitForLog("write SIM:sim_amplitude = 5"));

  // The supervision finds the loss by itself, with no read or Connect of the
  // user's; the limit only ends the hang of a loss never found.
  sim->process().signal(SIGKILL);
  ASSERT_TRUE(harness.waitForLog("SIM reconnecting: connection lost: ", std::chrono::seconds(30))) << "never told";
  ASSERT_TRUE(harness.frameUntil([&] { return state() == session::SessionState::reconnecting; }));
  // What was read before is still shown, as not current, in the values and the bars alike.
  for (const std::string name : {"SIM:sim_amplitude", "SIM:sim_offset"}) {
    const App::ValueRowText lost = shown(name);
    EXPECT_FALSE(lost.text.empty()) << name;
    EXPECT_TRUE(lost.stale) << name;
    EXPECT_NE(lost.readNs, 0) << name;
    EXPECT_EQ(app.staleNote("SIM", 0), "not current: SIM reconnecting");
  }
  // A bar keeps its number, unless a read failed while the ECU still seemed
  // connected: then it shows that read's error, as a values row does.
  const App::ValueRowText bar = shown("SIM:sim_offset");
  EXPECT_TRUE(bar.value || bar.text.starts_with("ERR ")) << bar.text;

  sim = std::make_unique<test::SimProcess>(std::vector<std::string>{
      "udp", "--udp", std::to_string(port), "--local", "--a2l", (dir / "sim.a2l").string()});
  ASSERT_TRUE(sim->started()) << sim->err();
  ASSERT_TRUE(harness.waitForLog("SIM connected: reconnected after "));
  ASSERT_TRUE(harness.frameUntil([&] { return state() == session::SessionState::connected; }));
  EXPECT_TRUE(harness.frameUntil(current));
  EXPECT_TRUE(harness.waitForLog("SIM: writes lost with the ECU's restart - write again: sim_amplitude = 5"));
  for (const LogLine& line : harness.logEntries())
    if (line.text.find("writes lost") != std::string::npos) {
      EXPECT_EQ(line.level, LogLevel::warning);
    }
  EXPECT_EQ(harness.countLogLines("writes lost"), 1u);
  EXPECT_EQ(harness.countLogLines("SIM: connected on "), 1u) << "no Connect of the user's";

  app.postStartMeasurement();
  ASSERT_TRUE(harness.waitForLog("measuring - SIM: "));
  ASSERT_TRUE(harness.frameUntil([&] { return app.measuring; }));
  // Until a record of the reconnected ECU came, however long that takes a
  // busy machine: the measured value shows it.
  ASSERT_TRUE(harness.frameUntil([&] { return shown("SIM:sim_counter_u32").value.has_value(); }));
  app.postStopMeasurement();
  ASSERT_TRUE(harness.waitForLog("measurement stopped - SIM: "));
  const std::vector<std::string> lines = harness.logLines();
  for (const std::string& line : lines) {
    if (line.find("measurement stopped - SIM: ") != std::string::npos) {
      EXPECT_EQ(line.find(": 0 records"), std::string::npos) << line;
    }
  }
}

TEST(AppDevices, ConnectsAnEcuOnTheVirtualCanBus) {
  TempDir dir;
  const auto busDir = dir / "bus";
  test::setVirtualCanBus(busDir);
  test::ChildProcess::Options busOptions;
  busOptions.env = test::virtualCanEnv(busDir);
  test::SimProcess sim({"PCAN_USBBUS1", "-b", "500000", "--a2l", (dir / "sim.a2l").string()}, busOptions);
  ASSERT_TRUE(sim.started()) << sim.err();
  AppOptions options;
  options.settingsFile = dir / "settings.json";
  options.configs = {saveConfig(dir, {"-i", "PCAN_USBBUS1"}, "sim.json")};
  options.connect = true;
  AppHarness harness(options);
  ASSERT_TRUE(harness.waitForLog(": connected on PCAN_USBBUS1"));
  ASSERT_TRUE(harness.frameUntil([&] { return !harness.app().liveCatalogue.empty(); }));
  EXPECT_EQ(harness.app().liveCatalogue.front().link, "PCAN_USBBUS1");
}

TEST(AppDevices, ASetOfDevicesWithAnUnreadableEcuAddsTheOthers) {
  TempDir dir;
  ASSERT_EQ(test::runProgram(test::binDir() / "q7-sim", {"x", "--a2l", (dir / "sim.a2l").string(), "--a2l-only"})
                .exitCode,
            0);
  AppOptions options;
  options.settingsFile = dir / "settings.json";
  AppHarness harness(options);
  App& app = harness.app();
  EcuEntry broken;
  broken.config.a2l = dir / "engine.a2l";
  EcuEntry good{"Good", {}};
  good.config.a2l = dir / "sim.a2l";
  good.config.udp.host = "127.0.0.1";
  good.config.udp.port = 5555;
  BusEntry bus{"Body", dir / "missing.dbc", "PCAN_USBBUS1", 500000, false, std::nullopt};
  app.postSetEcus({broken, good}, {bus});
  ASSERT_TRUE(harness.waitForLog("Good: A2L sim.a2l"));
  app.worker.waitIdle();
  harness.frame();
  EXPECT_TRUE(harness.hasLogLine("engine.a2l: "));
  EXPECT_TRUE(harness.hasLogLine("Body: "));
  ASSERT_EQ(app.liveCatalogue.size(), 1u);
  EXPECT_EQ(app.liveCatalogue.front().ecuEntry.name, "Good");
  EXPECT_FALSE(app.deviceSetChanged); // a project's own device set

  // Replacing with an entry that cannot be added brings the old ECU back.
  EcuEntry worse{"Good", {}};
  worse.config.a2l = dir / "none.a2l";
  app.postAddEcu(worse, "Good", 7);
  app.worker.waitIdle();
  harness.frame();
  EXPECT_TRUE(harness.hasLogLine("ECU: "));
  ASSERT_EQ(app.liveCatalogue.size(), 1u);
  EXPECT_EQ(app.liveCatalogue.front().ecuEntry.config.a2l, dir / "sim.a2l");
  std::lock_guard lock(app.shared.mutex);
  ASSERT_EQ(app.shared.requestResults.count(7), 1u);
  EXPECT_FALSE(app.shared.requestResults.at(7).empty());
  EXPECT_EQ(app.listeners.size(), 1u);
}

TEST(AppDevices, DestroyingTheAppWaitsForTheRunningAndQueuedJobs) {
  TempDir dir;
  std::atomic<int> ran{0};
  {
    AppOptions options;
    options.settingsFile = dir / "settings.json";
    AppHarness harness(options);
    harness.app().worker.post([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      ++ran;
    });
    harness.app().worker.post([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 2);
}

} // namespace
} // namespace q7::gui
