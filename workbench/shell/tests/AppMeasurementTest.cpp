// Measurement control of the App against q7-sim on UDP: the start and stop
// jobs with their lines, live values, the recording and its packing, writes.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <fstream>
#include <future>
#include <thread>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include "a2l/DataType.h"
#include "session/Workspace.h"
#include "storage/Recording.h"
#include "storage/DataGapText.h"
#include "storage/RecordingPacker.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PatternDbc.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TestEnv.h"
#include "tests/support/gui/AppHarness.h"
#include "tests/support/gui/GuiProgramRun.h"
#include "workbench/shell/MenuState.h"
#include "workbench/shell/RecordingFolder.h"

namespace q7::gui {
namespace {

using test::AppHarness;
using test::TempDir;

std::string saveSimConfig(const TempDir& dir, std::uint16_t port) {
  const std::string file = (dir / "sim.json").string();
  test::RunResult saved = test::runProgram(
      test::binDir() / "orvane-cli",
      {"--a2l", (dir / "sim.a2l").string(), "--udp", "127.0.0.1:" + std::to_string(port), "save-config", file});
  EXPECT_EQ(saved.exitCode, 0) << saved.err;
  return file;
}

std::string findLine(AppHarness& harness, const std::string& text) {
  for (const std::string& line : harness.logLines())
    if (line.find(text) != std::string::npos) return line;
  return {};
}

// The level of the first line that holds the text.
std::optional<LogLevel> levelOf(AppHarness& harness, const std::string& text) {
  for (const LogLine& line : harness.logEntries())
    if (line.text.find(text) != std::string::npos) return line.level;
  return std::nullopt;
}

// The simulator, an App connected to it, and a recordings folder of the test's own.
class AppMeasurement : public ::testing::Test {
protected:
  void SetUp() override {
    sim = std::make_unique<test::SimProcess>(
        std::vector<std::string>{"udp", "--udp", "0", "--local", "--a2l", (dir / "sim.a2l").string()});
    ASSERT_TRUE(sim->started()) << sim->err();
    AppOptions options;
    options.settingsFile = dir / "settings.json";
    options.configs = {saveSimConfig(dir, sim->udpPort())};
    options.connect = true;
    harness = std::make_unique<AppHarness>(options);
    App& a = harness->app();
    a.project.recordingsDir = dir / "recordings";
    ASSERT_TRUE(harness->frameUntil([&] {
      return !a.liveCatalogue.empty() && a.ecuStates.count("SIM") != 0 && a.ecuStates.at("SIM") == session::SessionState::connected;
    })) << "SIM not connected";
  }

  App& app() { return harness->app(); }

  // A scope and a values display that share a signal, with a parameter the start leaves out.
  void addDisplays() {
    App::DisplayState scope;
    scope.kind = DisplayKind::Scope;
    scope.signals = {"SIM:sim_counter_u32", "SIM:sim_ramp", "SIM:sim_amplitude"};
    App::DisplayState values;
    values.kind = DisplayKind::Numeric;
    values.id = 1;
    values.open = false; // closed displays take part as well
    values.signals = {"SIM:sim_ramp", "SIM:no_such_signal"};
    app().displays = {scope, values};
  }

  const App::MeasuredSignal* measured(const std::string& name) {
    for (const App::MeasuredSignal& signal : app().measuredSignals)
      if (signal.name == name) return &signal;
    return nullptr;
  }

  // The physical value of a measured signal from the newest record of its list.
  std::optional<double> liveValue(const std::string& name) {
    const App::MeasuredSignal* signal = measured(name);
    if (signal == nullptr) return std::nullopt;
    std::vector<std::uint8_t> bytes(a2l::dataTypeSize(signal->spec.dataType));
    if (!app().latestValues.read(signal->daqList, signal->offset, bytes)) return std::nullopt;
    return signal->spec.conversion.toPhysical(signal->spec.rawValue(bytes));
  }

  std::filesystem::path measureAWhile() {
    app().postStartMeasurement();
    EXPECT_TRUE(harness->waitForLog("measuring - "));
    EXPECT_TRUE(harness->frameUntil([&] { return app().liveRecording && app().measuredSignals.size() == 2; }));
    const std::filesystem::path recording = app().recordingPath;
    // Both lists deliver, and the 1 ms counter moves while we look.
    std::optional<double> first;
    EXPECT_TRUE(harness->frameUntil([&] {
      if (!first) first = liveValue("SIM:sim_counter_u32");
      std::optional<double> now = liveValue("SIM:sim_counter_u32");
      return first && now && *now > *first && liveValue("SIM:sim_ramp").has_value();
    }));
    lastMeasured = app().measuredSignals;
    app().postStopMeasurement();
    EXPECT_TRUE(harness->waitForLog("measurement stopped - SIM: "));
    EXPECT_TRUE(harness->frameUntil([&] { return !app().measuring && app().measuredSignals.empty(); }));
    return recording;
  }

  TempDir dir;
  std::vector<App::MeasuredSignal> lastMeasured;
  std::unique_ptr<test::SimProcess> sim;
  std::unique_ptr<AppHarness> harness;
};

TEST_F(AppMeasurement, MeasuresTwoEventsLiveRecordsAndPacks) {
  addDisplays();
  app().packRecordings = false;
  const std::filesystem::path first = measureAWhile();

  const std::string start = findLine(*harness, "measuring - ");
  EXPECT_NE(start.find("measuring - SIM: 2 signal(s), 2 DAQ list(s), bus load "), std::string::npos) << start;
  // In full: a project without a file records below the current folder.
  EXPECT_TRUE(start.ends_with(" %, recording " + first.string())) << start;
  EXPECT_EQ(first.parent_path(), dir / "recordings");
  EXPECT_EQ(first.extension(), ".rec");
  const std::string stop = findLine(*harness, "measurement stopped - SIM: ");
  EXPECT_NE(stop.find(" records, lost ODTs 0, missed cycles "), std::string::npos) << stop;
  EXPECT_EQ(stop.find("SIM: 0 records"), std::string::npos) << stop;
  // After the stop the last values stay readable.
  ASSERT_EQ(lastMeasured.size(), 2u);
  EXPECT_NE(lastMeasured[0].daqList, lastMeasured[1].daqList); // one list per event
  for (const App::MeasuredSignal& signal : lastMeasured) {
    std::uint8_t byte = 0;
    EXPECT_TRUE(app().latestValues.read(signal.daqList, signal.offset, std::span(&byte, 1))) << signal.name;
  }
  // The viewer shows the live catalogue only and follows.
  EXPECT_TRUE(app().recordingCatalogue.empty());
  for (const App::DisplayState& display : app().displays) EXPECT_TRUE(display.follow);

  // Unpacked, the folder stays and q7-rec reads both groups of SIM.
  // Once the worker is idle (a poll may still run) the live flag goes without packing.
  EXPECT_TRUE(harness->frameUntil([&] { return !app().liveRecording; }));
  EXPECT_TRUE(app().packJobs.empty());
  test::RunResult overview = test::runProgram(test::binDir() / "q7-rec", {first.string()});
  EXPECT_EQ(overview.exitCode, 0) << overview.err;
  EXPECT_NE(overview.out.find("sim_counter_u32"), std::string::npos) << overview.out;
  EXPECT_NE(overview.out.find("sim_ramp"), std::string::npos) << overview.out;
  ASSERT_TRUE(app().recording);
  EXPECT_EQ(app().recording->info.groups.size(), 2u);
  for (const storage::GroupInfo& group : app().recording->info.groups) EXPECT_EQ(group.ecu, "SIM");

  // A second measurement, packed when the worker is idle: one .q7rec and no folder.
  app().packRecordings = true;
  const std::filesystem::path second = measureAWhile();
  EXPECT_NE(second, first);
  ASSERT_TRUE(harness->waitForLog("recording packed: "));
  ASSERT_TRUE(harness->frameUntil([&] { return app().packJobs.empty(); }));
  const std::filesystem::path packed = storage::packedPath(second);
  EXPECT_NE(findLine(*harness, "recording packed: " + packed.string() + " ("), "");
  EXPECT_FALSE(std::filesystem::exists(second));
  ASSERT_TRUE(std::filesystem::is_regular_file(packed));
  test::RunResult listed = test::runProgram("/usr/bin/tar", {"-tf", packed.string()});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_NE(listed.out.find("meta.json"), std::string::npos) << listed.out;
  // The viewer re-opened the packed file, since the folder is gone, and
  // says so; the browser shows its signals as an explicit open would.
  EXPECT_EQ(app().recordingPath, packed);
  ASSERT_TRUE(app().recording);
  EXPECT_TRUE(app().recording->isPacked());
  EXPECT_NE(findLine(*harness, "recording " + packed.filename().string() + " (SIM ("), "");
  EXPECT_NE(findLine(*harness, "): the view shows the pack"), "");
  ASSERT_FALSE(app().recordingCatalogue.empty());
  EXPECT_EQ(app().recordingCatalogue.front().ecuEntry.name, packed.filename().string() + ": SIM");
  test::RunResult read = test::runProgram(test::binDir() / "q7-rec", {packed.string()});
  EXPECT_EQ(read.exitCode, 0) << read.err;
  EXPECT_NE(read.out.find("sim_ramp"), std::string::npos) << read.out;
  EXPECT_EQ(harness->countLogLines("measuring - "), 2u);
}

TEST_F(AppMeasurement, ANewProjectWhileMeasuringStopsAsUsualAndPacksTheRecording) {
  addDisplays();
  app().postStartMeasurement();
  ASSERT_TRUE(harness->frameUntil([&] { return app().measuring && app().liveRecording; }));
  const std::filesystem::path recording = app().recordingPath;
  app().newProject();
  ASSERT_TRUE(harness->waitForLog("measurement stopped - SIM: "));
  EXPECT_TRUE(harness->waitForLog("recording " + recording.filename().string() + ": "));
  EXPECT_TRUE(harness->frameUntil([&] { return !app().measuring && app().measuredSignals.empty(); }));
  // The usual end of a measurement: its recording packed, the menu open for the next.
  EXPECT_TRUE(harness->waitForLog("recording packed: " + storage::packedPath(recording).string()));
  EXPECT_FALSE(app().liveRecording);
  EXPECT_TRUE(menuEnabled(app().ecuStates, app().measuring, app().liveCatalogue.empty(), true).newProject);
}

// With File > Open recording... open, F5 starts nothing behind the dialog; a
// measurement started meanwhile keeps the view: the dialog's Open is refused
// with a line, and the measurement's recording is packed at its stop, as
// every one is.
TEST_F(AppMeasurement, ADialogKeepsTheShortcutsAndAMeasurementsViewAndItsPacking) {
  addDisplays();
  app().packRecordings = false;
  const std::filesystem::path earlier = measureAWhile();
  ASSERT_TRUE(harness->frameUntil([&] { return !app().liveRecording && app().workerIdle(); }));
  app().packRecordings = true;
  const auto press = [&](int key) {
    harness->imgui().setKey(key, true);
    harness->frames(2);
    harness->imgui().setKey(key, false);
    harness->frames(2);
  };

  ASSERT_TRUE(harness->clickMenuItem("File", "Open recording..."));
  harness->frames(2);
  ASSERT_TRUE(q7::test::popupOpen("Open recording"));
  press(GLFW_KEY_F5);
  app().worker.waitIdle();
  harness->frames(2);
  EXPECT_FALSE(app().measuring);
  EXPECT_EQ(harness->countLogLines("measuring - "), 1u);

  // Started all the same (the button of another window, --measure): the
  // recording chosen in the dialog is not opened over it.
  app().postStartMeasurement();
  ASSERT_TRUE(harness->frameUntil([&] { return app().measuring && app().liveRecording; }));
  const std::filesystem::path live = app().recordingPath;
  ASSERT_TRUE(q7::test::popupOpen("Open recording"));
  app().fileDialog.nameText = earlier.string();
  ASSERT_TRUE(harness->clickPopupItem("Open"));
  harness->frames(2);
  EXPECT_TRUE(harness->hasLogLine("recording " + earlier.filename().string() +
                                  " not opened: a measurement runs - stop it to view another recording"));
  EXPECT_FALSE(q7::test::popupOpen("Open recording"));
  EXPECT_EQ(app().recordingPath, live);
  EXPECT_TRUE(app().liveRecording);

  press(GLFW_KEY_F6);
  ASSERT_TRUE(harness->waitForLog("measurement stopped - SIM: "));
  EXPECT_TRUE(harness->waitForLog("recording packed: " + storage::packedPath(live).string() + " ("));
  EXPECT_FALSE(std::filesystem::exists(live));
  EXPECT_TRUE(std::filesystem::exists(earlier)); // kept as a folder, as the setting was then
}

// A recording opened from the dialog while no measurement runs replaces the
// one a measurement showed, and the next measurement is packed all the same.
TEST_F(AppMeasurement, AMeasurementIsPackedWhateverTheViewShowedBeforeItsStop) {
  addDisplays();
  app().packRecordings = false;
  const std::filesystem::path earlier = measureAWhile();
  ASSERT_TRUE(harness->frameUntil([&] { return !app().liveRecording && app().workerIdle(); }));
  app().packRecordings = true;
  app().openRecording(earlier);
  app().postStartMeasurement();
  ASSERT_TRUE(harness->frameUntil([&] { return app().measuring && app().liveRecording; }));
  const std::filesystem::path live = app().recordingPath;
  // Opened while it runs by a path the dialog does not guard (the command
  // line's, a test's): the view changes, the measurement goes on.
  app().openRecording(earlier);
  EXPECT_FALSE(app().liveRecording);
  app().postStopMeasurement();
  ASSERT_TRUE(harness->waitForLog("measurement stopped - SIM: "));
  EXPECT_TRUE(harness->waitForLog("recording packed: " + storage::packedPath(live).string() + " ("));
  EXPECT_EQ(app().recordingPath, earlier); // the view keeps what was opened
}

// A project without a file records below the current folder: a recordings
// folder there that cannot be made is named in full.
TEST_F(AppMeasurement, ARecordingsFolderThatCannotBeMadeIsNamedByItsFullPath) {
  addDisplays();
  test::writeFile(dir / "blocker", "a file where the recordings folder's parent should be\n");
  app().project.recordingsDir = std::filesystem::relative(dir / "blocker" / "recordings");
  ASSERT_TRUE(app().project.recordingsDir.is_relative()) << app().project.recordingsDir;
  app().postStartMeasurement();
  ASSERT_TRUE(harness->waitForLog("measurement: "));
  const std::string line = findLine(*harness, "measurement: ");
  const std::string full = std::filesystem::weakly_canonical(dir / "blocker" / "recordings").string();
  EXPECT_NE(line.find("cannot create " + full + "/"), std::string::npos) << line;
  EXPECT_NE(line.find(": Not a directory"), std::string::npos) << line;
  EXPECT_FALSE(app().measuring);
}

TEST_F(AppMeasurement, ARemovalRefusedWhileMeasuringLeavesTheEcuInTheProject) {
  addDisplays();
  app().postStartMeasurement();
  ASSERT_TRUE(harness->frameUntil([&] { return app().measuring; }));
  app().postRemoveEcu("SIM");
  ASSERT_TRUE(harness->waitForLog("SIM: cannot remove an ECU while measuring"));
  EXPECT_EQ(levelOf(*harness, "SIM: cannot remove an ECU while measuring"), LogLevel::error);
  ASSERT_TRUE(harness->frameUntil([&] { return app().workerIdle(); }));
  harness->frames(2);
  ASSERT_EQ(app().project.ecus.size(), 1u);
  EXPECT_EQ(app().project.ecus[0].name, "SIM");
}

// A full disk, as a file size limit of this process: the writer's first failed
// write ends the measurement, and the log says where and why at once.
class AppMeasurementFullDisk : public AppMeasurement {
protected:
  static constexpr std::uint64_t kLimit = 16384;

  // Until the recording writer has met the limit, asked on the worker, where
  // the workspace lives.
  bool writeFailed() {
    return harness->frameUntil([&] {
      std::atomic<bool> failed{false};
      app().worker.post([&] { failed.store(app().workspace->recordingStats().writeFailed); });
      app().worker.waitIdle();
      return failed.load();
    });
  }
};

TEST_F(AppMeasurementFullDisk, TheFirstFailedWriteStopsTheMeasurementAndSaysWhereAndWhy) {
  addDisplays();
  app().packRecordings = false;
  const test::FileSizeLimit limit(kLimit);
  ASSERT_TRUE(limit.active()) << "no file size limit";
  app().postStartMeasurement();
  ASSERT_TRUE(harness->frameUntil([&] { return app().measuring && app().liveRecording; }));
  const std::filesystem::path recording = app().recordingPath;
  // Nobody stops it.
  ASSERT_TRUE(harness->waitForLog("recording: write error in " + recording.string() + "/"));
  const std::string error = findLine(*harness, "recording: write error in ");
  EXPECT_NE(error.find(": File too large - measurement stopped"), std::string::npos) << error;
  EXPECT_EQ(levelOf(*harness, "recording: write error in "), LogLevel::error);
  ASSERT_TRUE(harness->waitForLog("measurement stopped - SIM: "));
  EXPECT_TRUE(harness->frameUntil([&] { return !app().measuring; }));
  const std::string counts = findLine(*harness, "recording " + recording.filename().string() + ": ");
  EXPECT_NE(counts.find(" records on disk, "), std::string::npos) << counts;
  EXPECT_NE(counts.find(" dropped"), std::string::npos) << counts;
}

TEST_F(AppMeasurementFullDisk, AFailedRecordingIsToldWhenANewProjectOrTheEndOfTheAppStopsIt) {
  addDisplays();
  app().packRecordings = false;
  app().worker.waitIdle(); // a poll in flight would clear the flag at its end
  app().pollPending.store(true); // no poll finds the failure first
  const test::FileSizeLimit limit(kLimit);
  ASSERT_TRUE(limit.active()) << "no file size limit";
  app().postStartMeasurement();
  ASSERT_TRUE(harness->frameUntil([&] { return app().measuring && app().liveRecording; }));
  ASSERT_TRUE(writeFailed());
  const std::filesystem::path first = app().recordingPath;
  app().newProject();
  ASSERT_TRUE(harness->waitForLog("recording: write error in " + first.string() + "/"));
  EXPECT_NE(findLine(*harness, "recording: write error in ").find(" - measurement stopped"), std::string::npos);
  EXPECT_TRUE(harness->waitForLog("measurement stopped - SIM: "));
  EXPECT_TRUE(harness->frameUntil([&] { return !app().measuring; }));

  // Once more, ended by the end of the App: the line goes to the process log.
  app().project.recordingsDir = dir / "recordings";
  Result<session::SessionConfig> config = session::loadConnectionConfigFile(dir / "sim.json");
  ASSERT_TRUE(config);
  app().postAddEcu(EcuEntry{"SIM", config.value()}, {}, 0);
  app().postConnect("SIM");
  ASSERT_TRUE(harness->frameUntil([&] { return app().ecuStates.count("SIM") != 0 && app().ecuStates.at("SIM") == session::SessionState::connected; }));
  addDisplays();
  app().postStartMeasurement();
  ASSERT_TRUE(harness->frameUntil([&] { return app().liveRecording && app().recordingPath != first; }));
  ASSERT_TRUE(writeFailed());
  const test::LogCapture capture;
  harness.reset();
  EXPECT_TRUE(capture.contains(": File too large - measurement stopped"));
  EXPECT_TRUE(capture.contains("measurement stopped - SIM: "));
}

TEST_F(AppMeasurement, NothingToMeasureAndAStopWithoutMeasurementChangeNothing) {
  App::DisplayState scope;
  scope.signals = {"SIM:sim_amplitude", "OTHER:x"}; // a parameter and an unknown source
  app().displays = {scope};
  app().postStartMeasurement();
  EXPECT_TRUE(harness->waitForLog("nothing to measure: drag measurements from the signal browser into a display"));
  app().postStopMeasurement();
  app().worker.waitIdle();
  harness->frames(2);
  EXPECT_EQ(findLine(*harness, "measurement stopped"), "");
  EXPECT_EQ(findLine(*harness, "stop: "), "");
  EXPECT_FALSE(app().measuring);
  EXPECT_FALSE(std::filesystem::exists(dir / "recordings"));

  // A start the workspace refuses is logged and leaves the shared state as it was.
  app().postDisconnect("SIM");
  ASSERT_TRUE(harness->frameUntil([&] { return app().ecuStates.at("SIM") == session::SessionState::disconnected; }));
  app().displays.front().signals.push_back("SIM:sim_ramp");
  app().postStartMeasurement();
  ASSERT_TRUE(harness->waitForLog("measurement: "));
  harness->frames(2);
  EXPECT_FALSE(app().measuring);
  EXPECT_FALSE(app().liveRecording);
  EXPECT_TRUE(app().measuredSignals.empty());
  std::lock_guard lock(app().shared.mutex);
  EXPECT_FALSE(app().shared.recordingToOpen);
}

TEST_F(AppMeasurement, AStartKeyHeldWhileAStartIsPendingPostsNothingMore) {
  addDisplays();
  harness->frames(2);
  // The worker is held, so the start stays pending while F5 repeats: a second
  // of frames repeats the key some fifteen times.
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  app().worker.post([opened] { opened.wait(); });
  harness->imgui().setKey(GLFW_KEY_F5, true);
  harness->frames(60);
  harness->imgui().setKey(GLFW_KEY_F5, false);
  harness->frame();
  gate.set_value();
  ASSERT_TRUE(harness->waitForLog("measuring - "));
  app().worker.waitIdle();
  harness->frames(2);
  EXPECT_EQ(harness->countLogLines("measuring - "), 1u);
  EXPECT_EQ(harness->countLogLines("measurement: "), 0u);
  app().postStopMeasurement();
  ASSERT_TRUE(harness->waitForLog("measurement stopped - SIM: "));

  // A start that fails is finished all the same: the next one is posted.
  app().postDisconnect("SIM");
  ASSERT_TRUE(harness->frameUntil([&] { return app().ecuStates.at("SIM") == session::SessionState::disconnected; }));
  for (int i = 0; i < 2; ++i) {
    app().postStartMeasurement();
    app().worker.waitIdle();
    harness->frames(2);
  }
  EXPECT_EQ(harness->countLogLines("measurement: "), 2u);
}

TEST_F(AppMeasurement, AWriteChangesWhatTheClientReadsAndAnUnknownEcuIsNamed) {
  app().postWrite("SIM:sim_amplitude", "25.5", false);
  ASSERT_TRUE(harness->waitForLog("write SIM:sim_amplitude = 25.5"));
  harness->frameUntil([&] {
    std::lock_guard lock(app().shared.mutex);
    return app().shared.valueTexts.count("SIM:sim_amplitude") != 0;
  });
  {
    std::lock_guard lock(app().shared.mutex);
    EXPECT_NE(app().shared.valueTexts["SIM:sim_amplitude"].find("25.5"), std::string::npos);
  }
  app().postWrite("NOPE:sim_amplitude", "1", false);
  EXPECT_TRUE(harness->waitForLog("NOPE:sim_amplitude: unknown ECU"));
  app().postWrite("SIM:no_such_signal", "1", false);
  EXPECT_TRUE(harness->waitForLog("write SIM:no_such_signal = 1: "));

  // The simulator serves one master: the client reads once the App let go.
  app().postDisconnect("SIM");
  ASSERT_TRUE(harness->frameUntil([&] { return app().ecuStates.at("SIM") == session::SessionState::disconnected; }));
  test::RunResult got = test::runProgram(test::binDir() / "orvane-cli",
                                         {"-c", (dir / "sim.json").string(), "get", "sim_amplitude"});
  EXPECT_EQ(got.exitCode, 0) << got.err;
  EXPECT_NE(got.out.find("25.5"), std::string::npos) << got.out;
}

TEST_F(AppMeasurement, ValuesOfValueAndBarDisplaysArePolledWhenNotMeasured) {
  App::DisplayState scope;
  scope.signals = {"SIM:sim_frequency"}; // scopes read recordings, never polls
  App::DisplayState values;
  values.kind = DisplayKind::Numeric;
  values.signals = {"SIM:sim_amplitude", "SIM:sim_square", "NOPE:x"};
  App::DisplayState bars;
  bars.kind = DisplayKind::Bars;
  bars.signals = {"SIM:sim_offset", "SIM:no_such_signal"};
  app().displays = {scope, values, bars};
  ASSERT_TRUE(harness->frameUntil([&] {
    std::lock_guard lock(app().shared.mutex);
    return app().shared.valueTexts.count("SIM:sim_amplitude") != 0 &&
           app().shared.polledValues.count("SIM:sim_offset") != 0;
  }));
  // A bar whose read fails says why, once, not at every poll.
  ASSERT_TRUE(harness->waitForLog("SIM:no_such_signal: read: "));
  EXPECT_EQ(levelOf(*harness, "SIM:no_such_signal: read: "), LogLevel::warning);
  harness->frameUntil([] { return false; }, std::chrono::milliseconds(1200));
  EXPECT_EQ(harness->countLogLines("SIM:no_such_signal: read: "), 1u);
  std::lock_guard lock(app().shared.mutex);
  EXPECT_NE(app().shared.valueTexts["SIM:sim_amplitude"].find("10"), std::string::npos);
  EXPECT_EQ(app().shared.polledValues["SIM:sim_offset"], 0.0);
  EXPECT_EQ(app().shared.valueTexts.count("SIM:sim_square"), 1u); // a measurement, read on demand
  EXPECT_EQ(app().shared.valueTexts.count("SIM:sim_frequency"), 0u);
  EXPECT_EQ(app().shared.valueTexts.count("NOPE:x"), 0u);
  EXPECT_EQ(app().shared.ecuStatistics.count("SIM"), 1u);
}

// A configuration saved by the client, renamed so that two simulators are two ECUs.
std::string namedConfig(const TempDir& dir, const std::string& name, std::uint16_t port) {
  test::RunResult saved = test::runProgram(test::binDir() / "orvane-cli",
                                           {"--a2l", (dir / (name + ".a2l")).string(), "--udp",
                                            "127.0.0.1:" + std::to_string(port), "save-config",
                                            (dir / (name + ".json")).string()});
  EXPECT_EQ(saved.exitCode, 0) << saved.err;
  std::ifstream in(dir / (name + ".json"));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t at = text.find("\"name\": \"\"");
  EXPECT_NE(at, std::string::npos) << text;
  if (at != std::string::npos) text.replace(at, 10, "\"name\": \"" + name + "\"");
  test::writeFile(dir / (name + ".json"), text);
  return (dir / (name + ".json")).string();
}

TEST(AppTwoEcus, TheStartLineHoldsBothInWorkspaceOrderAndTheStopLinesAreSortedByName) {
  TempDir dir;
  test::SimProcess first({"udp", "--udp", "0", "--local", "--a2l", (dir / "ZED.a2l").string()});
  test::SimProcess second({"udp", "--udp", "0", "--local", "--a2l", (dir / "ALPHA.a2l").string()});
  ASSERT_TRUE(first.started() && second.started()) << first.err() << second.err();
  AppOptions options;
  options.settingsFile = dir / "settings.json";
  options.configs = {namedConfig(dir, "ZED", first.udpPort()), namedConfig(dir, "ALPHA", second.udpPort())};
  options.connect = true;
  AppHarness harness(options);
  App& app = harness.app();
  app.project.recordingsDir = dir / "recordings";
  app.packRecordings = false;
  ASSERT_TRUE(harness.frameUntil([&] {
    return app.ecuStates.size() == 2 && app.ecuStates.count("ZED") && app.ecuStates.at("ZED") == session::SessionState::connected &&
           app.ecuStates.count("ALPHA") && app.ecuStates.at("ALPHA") == session::SessionState::connected;
  }));
  App::DisplayState scope;
  scope.signals = {"ALPHA:sim_ramp", "ZED:sim_ramp", "ZED:sim_counter_u8"};
  app.displays = {scope};
  app.postStartMeasurement();
  ASSERT_TRUE(harness.waitForLog("measuring - "));
  const std::string start = findLine(harness, "measuring - ");
  const std::size_t zed = start.find("measuring - ZED: 2 signal(s), 2 DAQ list(s), bus load ");
  const std::size_t alpha = start.find("%; ALPHA: 1 signal(s), 1 DAQ list(s), bus load ");
  EXPECT_NE(zed, std::string::npos) << start;
  EXPECT_NE(alpha, std::string::npos) << start;
  ASSERT_TRUE(harness.frameUntil([&] { return app.liveRecording; }));
  app.postStopMeasurement();
  ASSERT_TRUE(harness.waitForLog("measurement stopped - ZED: "));
  std::vector<std::string> stops;
  for (const std::string& line : harness.logLines())
    if (line.find("measurement stopped - ") != std::string::npos) stops.push_back(line);
  ASSERT_EQ(stops.size(), 2u);
  EXPECT_NE(stops[0].find("measurement stopped - ALPHA: "), std::string::npos);
  EXPECT_NE(stops[1].find("measurement stopped - ZED: "), std::string::npos);
}

TEST(RecordingFolder, ASecondStartWithinOneSecondGetsASuffix) {
  TempDir dir;
  EXPECT_EQ(freeRecordingDir(dir.path(), "20260101-120000"), dir / "20260101-120000.rec");
  std::filesystem::create_directories(dir / "20260101-120000.rec");
  EXPECT_EQ(freeRecordingDir(dir.path(), "20260101-120000"), dir / "20260101-120000-2.rec");
  std::ofstream(dir / "20260101-120000-2.q7rec") << "packed";
  EXPECT_EQ(freeRecordingDir(dir.path(), "20260101-120000"), dir / "20260101-120000-3.rec");
  EXPECT_EQ(freeRecordingDir(dir / "missing", "x"), dir / "missing" / "x.rec");
  EXPECT_EQ(recordingStamp(0).size(), 15u);
}

// q7-sim sending the pattern bus on the virtual CAN bus, and an App whose
// only device is that bus, "Body", without displays, its signals listed.
class AppBusMeasurement : public ::testing::Test {
protected:
  void SetUp() override {
    test::setVirtualCanBus(dir / "bus");
    test::writeFile(dir / "patterns.dbc", test::kPatternDbc);
    test::ChildProcess::Options busOptions;
    busOptions.env = test::virtualCanEnv(dir / "bus");
    sim = std::make_unique<test::SimProcess>(
        std::vector<std::string>{"PCAN_USBBUS1", "-b", "500000", "--no-xcp", "--dbc", (dir / "patterns.dbc").string()},
        busOptions);
    ASSERT_TRUE(sim->started()) << sim->err();
    AppOptions options;
    options.settingsFile = dir / "settings.json";
    run = std::make_unique<AppHarness>(options);
    App& app = run->app();
    app.project.recordingsDir = dir / "recordings";
    app.packRecordings = false;
    app.displays.clear();
    app.postSetEcus({}, {BusEntry{"Body", dir / "patterns.dbc", "PCAN_USBBUS1", 500000, false, std::nullopt}});
    ASSERT_TRUE(run->frameUntil([&] { return app.liveCatalogue.size() == 1; }));
  }

  void connect() {
    App& app = run->app();
    app.postConnect("");
    ASSERT_TRUE(run->frameUntil(
        [&] { return app.ecuStates.count("Body") != 0 && app.ecuStates.at("Body") == session::SessionState::connected; }));
  }

  TempDir dir;
  std::unique_ptr<test::SimProcess> sim;
  std::unique_ptr<AppHarness> run;
};

TEST_F(AppBusMeasurement, AProjectWithOnlyADbcBusMeasuresAllItsSignals) {
  AppHarness& harness = *run;
  App& app = harness.app();
  // No display, no signal: the bus records all of its own.
  const std::size_t signals = app.liveCatalogue.front().entries.size();
  connect();
  if (HasFatalFailure()) return;

  app.postStartMeasurement();
  ASSERT_TRUE(harness.waitForLog("measuring - "));
  const std::string start = findLine(harness, "measuring - ");
  EXPECT_NE(start.find("measuring - Body: all " + std::to_string(signals) + " DBC signal(s), recording "),
            std::string::npos)
      << start;
  ASSERT_TRUE(harness.frameUntil([&] { return app.measuring && app.liveRecording; }));
  EXPECT_EQ(app.ecuStates.at("Body"), session::SessionState::connected); // a measuring bus shows through `measuring`
  EXPECT_EQ(app.measuredSignals.size(), signals);
  // Records of the 20 ms message arrive through the newest-record store.
  const App::MeasuredSignal* level = nullptr;
  for (const App::MeasuredSignal& signal : app.measuredSignals)
    if (signal.name == "Body:Fast.Level") level = &signal;
  ASSERT_NE(level, nullptr);
  std::uint8_t bytes[2];
  EXPECT_TRUE(harness.frameUntil([&] { return app.latestValues.read(level->daqList, level->offset, bytes); }));

  app.postStopMeasurement();
  ASSERT_TRUE(harness.waitForLog("measurement stopped - Body: "));
  const std::string stop = findLine(harness, "measurement stopped - Body: ");
  EXPECT_NE(stop.find(" frames, "), std::string::npos) << stop;
  EXPECT_NE(stop.find(" records"), std::string::npos) << stop;
  EXPECT_EQ(stop.find("Body: 0 frames"), std::string::npos) << stop;
}

TEST_F(AppBusMeasurement, ASilentBusIsToldItsValuesGoStaleAndItsLinesBreak) {
  AppHarness& harness = *run;
  App& app = harness.app();
  // A scope of the message without a cycle time: its line has no cycle to break at.
  app.newDisplay(DisplayKind::Scope, "Body:Slow_Ext.Temp");
  app.displays.back().dockRequest = false;
  connect();
  if (HasFatalFailure()) return;
  app.postStartMeasurement();
  ASSERT_TRUE(harness.waitForLog("measuring - Body: "));
  const std::string level = "Body:Fast.Level";
  ASSERT_TRUE(harness.frameUntil([&] { return !app.valueRowText(level, app.copyPolled()).text.empty(); }));
  EXPECT_FALSE(app.valueRowText(level, app.copyPolled()).stale);
  harness.frameUntil([] { return false; }, std::chrono::milliseconds(1000));

  // No frame for more than a second: the bus is silent, and what it sent last is no longer current.
  sim->process().signal(SIGSTOP);
  ASSERT_TRUE(harness.waitForLog("Body silent: no frame for "));
  EXPECT_EQ(levelOf(harness, "Body silent: no frame for "), LogLevel::warning);
  ASSERT_TRUE(harness.frameUntil([&] { return app.silentBuses.contains("Body"); }));
  const App::ValueRowText silent = app.valueRowText(level, app.copyPolled());
  EXPECT_FALSE(silent.text.empty());
  EXPECT_TRUE(silent.stale);
  EXPECT_EQ(app.staleNote("Body", 0), "not current: Body silent");
  EXPECT_EQ(app.ecuStates.at("Body"), session::SessionState::connected);
  EXPECT_TRUE(app.measuring);
  harness.frameUntil([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_EQ(harness.countLogLines("Body silent: "), 1u) << "told once";

  sim->process().signal(SIGCONT);
  ASSERT_TRUE(harness.waitForLog("Body: frames again after "));
  ASSERT_TRUE(harness.frameUntil([&] { return !app.silentBuses.contains("Body"); }));
  EXPECT_TRUE(harness.frameUntil([&] { return !app.valueRowText(level, app.copyPolled()).stale; }));
  harness.frameUntil([] { return false; }, std::chrono::milliseconds(1000));

  // The line of the message without a cycle breaks where no frame came.
  const App::DisplayState& scope = app.displays.back();
  ASSERT_TRUE(harness.frameUntil([&] { return scope.series.count("Body:Slow_Ext.Temp") != 0; }));
  const App::PlotSeries& line = scope.series.at("Body:Slow_Ext.Temp");
  std::size_t gaps = 0;
  for (double value : line.minima) gaps += std::isnan(value) ? 1 : 0;
  EXPECT_GE(gaps, 1u);
  EXPECT_GT(line.times.size(), gaps + 10);

  app.postStopMeasurement();
  ASSERT_TRUE(harness.waitForLog("measurement stopped - Body: "));
  ASSERT_TRUE(harness.frameUntil([&] { return !app.measuring && app.silentBuses.empty(); }));
  // The stop line tells the silence, as data missing.
  std::string stopLine;
  for (const std::string& line : harness.logLines())
    if (line.find("measurement stopped - Body: ") != std::string::npos) stopLine = line;
  EXPECT_NE(stopLine.find(", silent "), std::string::npos) << stopLine;
  EXPECT_NE(stopLine.find(" s without frames"), std::string::npos) << stopLine;
  EXPECT_EQ(levelOf(harness, "measurement stopped - Body: "), LogLevel::warning);

  // The recording keeps the silence, for every group of the bus, as it
  // keeps an ECU's outage; opened again, the view says so.
  ASSERT_TRUE(harness.frameUntil([&] { return !app.liveRecording; }));
  const std::filesystem::path recorded = app.recordingPath;
  auto reopened = storage::Recording::open(recorded);
  ASSERT_TRUE(reopened) << reopened.error().message;
  const storage::RecordingInfo& info = reopened.value()->info;
  // The stop of the simulator; a loaded machine may have stalled it once more.
  std::optional<storage::DataGap> silence;
  for (const storage::DataGap& gap : info.gaps) {
    if (gap.kind != storage::DataGap::Kind::bus) continue;
    EXPECT_EQ(gap.reason, "bus silent");
    EXPECT_EQ(gap.groups.size(), info.groups.size());
    EXPECT_GT(gap.endNs - gap.startNs, 1'000'000'000);
    if (!silence || gap.endNs - gap.startNs > silence->endNs - silence->startNs) silence = gap;
  }
  ASSERT_TRUE(silence);
  app.openRecording(recorded);
  EXPECT_TRUE(harness.hasLogLine(storage::gapText(*silence, info))) << storage::gapText(*silence, info);
  // Inside the silence no signal of the bus has a value at the cursor.
  const double inside = app.secondsSinceStart(silence->startNs + 100'000'000);
  std::string text;
  EXPECT_FALSE(app.valueAtCursor("Body:Slow_Ext.Temp", inside, text)) << text;
  EXPECT_FALSE(app.valueAtCursor(level, inside, text)) << text;
}

TEST(AppPacking, APackedRecordingThatCannotBeOpenedIsToldAndTheViewKeepsWhatItShows) {
  TempDir dir;
  const std::filesystem::path rec = test::writeTwoSignalRecording(dir / "run1.rec", "rec_speed", "rec_gear");
  AppOptions options;
  options.settingsFile = dir / "settings.json";
  AppHarness harness(options);
  App& app = harness.app();
  app.openRecording(rec);
  ASSERT_TRUE(app.recording);
  app.startPacking(rec);
  // The thread has packed, and the frame that takes its result finds the
  // file spoilt in between.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!app.packJobs.front()->finished.load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(app.packJobs.front()->finished.load());
  ASSERT_TRUE(app.packJobs.front()->error.empty()) << app.packJobs.front()->error;
  const std::filesystem::path packed = storage::packedPath(rec);
  std::ofstream(packed, std::ios::binary | std::ios::trunc) << "not a recording";
  harness.frame();
  EXPECT_NE(findLine(harness, "recording packed: " + packed.string()), "");
  EXPECT_EQ(levelOf(harness, "recording packed, but it cannot be opened: "), LogLevel::error);
  EXPECT_EQ(app.recordingPath, rec);
  ASSERT_TRUE(app.recording);
  EXPECT_FALSE(app.recording->isPacked());
}

// What a pack leaves out of its folder (here the group whose record file is
// gone) is told in the log, and the folder stays beside its pack.
TEST(AppPacking, WhatAPackLeavesOutIsTold) {
  TempDir dir;
  const std::filesystem::path rec = test::writeTwoSignalRecording(dir / "run1.rec", "rec_speed", "rec_gear");
  ASSERT_TRUE(std::filesystem::remove(rec / "g0000.rec"));
  AppOptions options;
  options.settingsFile = dir / "settings.json";
  AppHarness harness(options);
  App& app = harness.app();
  app.startPacking(rec);
  ASSERT_TRUE(harness.frameUntil([&] { return app.packJobs.empty(); }));
  const std::string note = findLine(harness, "packing run1.rec: ");
  EXPECT_NE(note.find("g0000.rec: its group has no records"), std::string::npos) << note;
  EXPECT_EQ(levelOf(harness, "packing run1.rec: "), LogLevel::warning);
  const std::string packed = findLine(harness, "recording packed: ");
  EXPECT_NE(packed.find(" - it leaves out what is told above, the directory stays"), std::string::npos) << packed;
  EXPECT_EQ(levelOf(harness, "recording packed: "), LogLevel::warning);
  EXPECT_TRUE(std::filesystem::exists(rec / "meta.json"));
  EXPECT_TRUE(std::filesystem::exists(storage::packedPath(rec)));
}

// A folder chosen for viewing while the App packs it (the stop of a
// measurement, the dialog opened on the recordings folder) opens from its
// pack once that is written; one packed away since it was offered opens
// from its pack at once. Never "no recording in ...".
TEST(AppPacking, ARecordingChosenWhileItIsPackedOpensFromItsPack) {
  TempDir dir;
  const std::filesystem::path rec = test::writeTwoSignalRecording(dir / "run1.rec", "rec_speed", "rec_gear");
  const std::filesystem::path gone = test::writeTwoSignalRecording(dir / "run2.rec", "rec_speed", "rec_gear");
  AppOptions options;
  options.settingsFile = dir / "settings.json";
  AppHarness harness(options);
  App& app = harness.app();
  // The job's end is taken by a frame: until then the folder may be gone
  // any moment, however far the thread has come.
  app.startPacking(rec);
  app.startOpeningRecording(dir / "." / "run1.rec" / "");
  EXPECT_TRUE(harness.hasLogLine("recording run1.rec is being packed: it opens once its pack is written"));
  ASSERT_TRUE(harness.frameUntil([&] { return app.packJobs.empty() && !app.recordingOpening && app.recording; }));
  EXPECT_EQ(app.recordingPath, storage::packedPath(rec));
  EXPECT_TRUE(app.recording->isPacked());

  ASSERT_TRUE(storage::packRecording(gone, storage::packedPath(gone), {}, true).ok());
  ASSERT_FALSE(std::filesystem::exists(gone));
  app.startOpeningRecording(gone);
  ASSERT_TRUE(harness.frameUntil([&] { return !app.recordingOpening; }));
  EXPECT_EQ(app.recordingPath, storage::packedPath(gone));
  EXPECT_EQ(findLine(harness, "no recording in"), "");
}

// A recording chosen after one that waits for its pack is the one shown:
// the pack, once written, replaces nothing.
TEST(AppPacking, ALaterChoiceWinsOverARecordingWaitingForItsPack) {
  TempDir dir;
  const std::filesystem::path rec = test::writeTwoSignalRecording(dir / "run1.rec", "rec_speed", "rec_gear");
  const std::filesystem::path other = test::writeTwoSignalRecording(dir / "run2.rec", "rec_speed", "rec_gear");
  AppOptions options;
  options.settingsFile = dir / "settings.json";
  AppHarness harness(options);
  App& app = harness.app();
  app.startPacking(rec);
  app.startOpeningRecording(rec);
  app.startOpeningRecording(other);
  ASSERT_TRUE(harness.frameUntil([&] { return app.packJobs.empty() && !app.recordingOpening && app.recording; }));
  harness.frames(3);
  EXPECT_EQ(app.recordingPath, other);
  EXPECT_FALSE(app.openWhenPacked);
  EXPECT_EQ(findLine(harness, "not opened"), "");
}

// --measure with a scope of one signal, the ECU's configuration on `port`.
std::unique_ptr<AppHarness> measureAtStart(const TempDir& dir, int port) {
  AppOptions options;
  options.settingsFile = dir / "settings.json";
  options.configs = {saveSimConfig(dir, static_cast<std::uint16_t>(port))};
  options.measure = true;
  auto harness = std::make_unique<AppHarness>(options);
  App::DisplayState scope;
  scope.signals = {"SIM:sim_counter_u8"};
  harness->app().displays = {scope};
  harness->app().project.recordingsDir = dir / "recordings";
  return harness;
}

// The start of --measure is posted with the connection and runs right behind
// it, without waiting for a frame after it (a window's first frames may take
// a second).
TEST(AppMeasureAtStart, TheStartFollowsTheConnectionWithoutAFrameBetween) {
  TempDir dir;
  test::SimProcess sim({"udp", "--udp", "0", "--local", "--a2l", (dir / "sim.a2l").string()});
  ASSERT_TRUE(sim.started()) << sim.err();
  auto harness = measureAtStart(dir, sim.udpPort());
  App& app = harness->app();
  ASSERT_TRUE(harness->frameUntil([&] { return !app.connectAtStart; }));
  EXPECT_FALSE(app.measureAtStart);
  app.worker.waitIdle();
  {
    std::lock_guard lock(app.shared.mutex);
    EXPECT_TRUE(app.shared.measuring);
  }
  EXPECT_TRUE(harness->waitForLog("measuring - SIM: 1 signal(s)"));
}

// Nothing connected when that start runs: it waits for a connection, as a
// start posted by a frame would.
TEST(AppMeasureAtStart, WithNothingConnectedTheStartWaitsForAConnection) {
  TempDir dir;
  const int port = test::freeUdpPort();
  test::RunResult a2l = test::runProgram(
      test::binDir() / "q7-sim",
      {"udp", "--udp", std::to_string(port), "--a2l", (dir / "sim.a2l").string(), "--a2l-only"});
  ASSERT_EQ(a2l.exitCode, 0) << a2l.err;
  auto harness = measureAtStart(dir, port);
  App& app = harness->app();
  ASSERT_TRUE(harness->waitForLog("SIM: connect: "));
  app.worker.waitIdle();
  harness->frame();
  EXPECT_TRUE(app.measureAtStart);
  EXPECT_FALSE(app.measuring);

  test::SimProcess sim({"udp", "--udp", std::to_string(port), "--local"});
  ASSERT_TRUE(sim.started()) << sim.err();
  app.postConnect("");
  EXPECT_TRUE(harness->waitForLog("measuring - SIM: 1 signal(s)"));
  EXPECT_FALSE(app.measureAtStart);
}

TEST(PackedSize, DecimalUnits) {
  EXPECT_EQ(packedSizeText(999'999), " (1000 kB)");
  EXPECT_EQ(packedSizeText(1'500'000), " (1.5 MB)");
  EXPECT_EQ(packedSizeText(2'000'000'000), " (2.00 GB)");
  EXPECT_EQ(packedSizeText(0), " (0 kB)");
}

} // namespace
} // namespace q7::gui
