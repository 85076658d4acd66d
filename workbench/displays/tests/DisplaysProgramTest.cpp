// The values, bars and console displays in orvane-gui run for real under
// Xvfb, against q7-sim where a device is needed; the test hooks drive them.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/ChildProcess.h"
#include "tests/support/PpmImage.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TestEnv.h"
#include "tests/support/XvfbRun.h"
#include "tests/support/gui/GuiProgramRun.h"
#include "workbench/project/ProjectFile.h"

namespace q7::gui {
namespace {

using q7::test::RunResult;
using q7::test::TempDir;
using q7::test::gui;
using q7::test::guiOptions;
using q7::test::underXvfb;

// Sets only what the tests here have in common. Colours, limits and the ECU of a console are
// filled in by the caller, and the other fields keep their defaults.
DisplayConfig display(DisplayKind kind, std::uint32_t id, std::string title, std::vector<std::string> signals) {
  DisplayConfig config;
  config.kind = kind;
  config.id = id;
  config.title = std::move(title);
  config.signals = std::move(signals);
  return config;
}

// Puts the displays into a project with a single page of id 0 and returns the path to hand to the
// program.
std::filesystem::path writeProjectOf(const TempDir& dir, const std::string& name, std::vector<DisplayConfig> displays) {
  Project project;
  project.pages = {PageConfig{0, "Page 1", ""}};
  project.displays = std::move(displays);
  const std::filesystem::path path = dir / name;
  // An EXPECT, since gtest's ASSERT macros return without a value and so cannot be used in a
  // function that returns a path.
  EXPECT_TRUE(writeProject(path, project));
  return path;
}

// q7-sim on loopback UDP with its A2L, and the client's configuration of it.
struct UdpSim {
  // Only a reference: the test's TempDir must be declared before the UdpSim, so that the folder
  // outlives the simulator that uses it.
  TempDir& dir;
  q7::test::SimProcess sim;
  // Port 0 leaves the choice of a free port to the system, so runs side by side do not collide.
  // The port really taken comes from sim.udpPort().
  explicit UdpSim(TempDir& dir)
      : dir(dir), sim({"udp", "--udp", "0", "--local", "--a2l", (dir / "sim.a2l").string()}) {}
  std::vector<std::string> link() const {
    return {"--a2l", (dir / "sim.a2l").string(), "--udp", "127.0.0.1:" + std::to_string(sim.udpPort())};
  }
  // Runs the command line client to its end against this simulator. The link options go before the
  // caller's arguments, which start with the command. Check sim.started() first, as the link needs
  // the port.
  RunResult client(std::vector<std::string> args) const {
    std::vector<std::string> all = link();
    all.insert(all.end(), args.begin(), args.end());
    return q7::test::runProgram(q7::test::binDir() / "orvane-cli", all, guiOptions(dir));
  }
};

// The value goes all the way round: the client saves a configuration, the GUI connects with it and
// writes 7, and after the GUI has exited a second client reads the value from the simulator. So
// the 7 cannot come from the GUI's own state.
TEST(ValuesProgram, ADemoWriteReachesTheEcuAndTheTintedRowShows) {
  TempDir dir;
  UdpSim udp(dir);
  ASSERT_TRUE(udp.sim.started()) << udp.sim.err();
  RunResult saved = udp.client({"save-config", (dir / "sim.json").string()});
  ASSERT_EQ(saved.exitCode, 0) << saved.err;
  DisplayConfig values = display(DisplayKind::Numeric, 0, "Values 1", {"SIM:sim_amplitude", "SIM:sim_offset"});
  values.colors["SIM:sim_amplitude"] = "#27AE60";
  const auto project = writeProjectOf(dir, "v.q7p", {values});
  RunResult run = q7::test::runGui(dir, {"-P", project.string(), "-c", (dir / "sim.json").string(), "--connect",
                               "--demo-write", "SIM:sim_amplitude=7@150", "--frames", "240", "--screenshot",
                               (dir / "v.ppm").string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("write SIM:sim_amplitude = 7"), std::string::npos) << run.err;
  std::optional<q7::test::PpmImage> image = q7::test::readPpm(dir / "v.ppm");
  ASSERT_TRUE(image);
  // The row's background: the colour at half brightness.
  EXPECT_GT(image->count({0x27 / 2, 0xAE / 2, 0x60 / 2}, 2), 1000u);

  RunResult get = udp.client({"get", "sim_amplitude"});
  ASSERT_EQ(get.exitCode, 0) << get.err;
  EXPECT_NE(get.out.find(" 7"), std::string::npos) << get.out;
}

// Needs no device: the signals of E are only names in the project. The result is read from the
// project the program saves at the end.
TEST(ValuesProgram, TestMoveTakesThreeRowsToTheOtherDisplay) {
  TempDir dir;
  const auto project = writeProjectOf(
      dir, "m.q7p",
      {display(DisplayKind::Numeric, 0, "Values 1", {"E:a", "E:b", "E:c", "E:d"}),
       display(DisplayKind::Numeric, 1, "Values 2", {"E:x"})});
  RunResult run = q7::test::runGui(dir, {"-P", project.string(), "--test-move", "--frames", "40", "--save-as", "moved.q7p"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  Result<Project> moved = readProject(dir / "moved.q7p");
  ASSERT_TRUE(moved) << moved.error().text();
  ASSERT_EQ(moved.value().displays.size(), 2u);
  EXPECT_EQ(moved.value().displays[0].signals, std::vector<std::string>{"E:d"});
  // The moved rows keep their order and land before the row that was already there.
  EXPECT_EQ(moved.value().displays[1].signals, (std::vector<std::string>{"E:a", "E:b", "E:c", "E:x"}));
}

// Two runs on the same project, each opening one menu. Each picture is also the counterexample for
// the other: the colour that proves one menu must be nearly absent where the other is open.
TEST(ValuesProgram, TheRowAndDisplayMenusOpen) {
  TempDir dir;
  const auto project =
      writeProjectOf(dir, "r.q7p", {display(DisplayKind::Numeric, 0, "Values 1", {"E:a", "E:b", "E:c"})});
  RunResult rowMenu = q7::test::runGui(dir, {"-P", project.string(), "--test-row-menu", "--frames", "45", "--screenshot",
                                   (dir / "row.ppm").string()});
  ASSERT_EQ(rowMenu.exitCode, 0) << rowMenu.err;
  RunResult displayMenu = q7::test::runGui(dir, {"-P", project.string(), "--test-display-menu", "--frames", "45",
                                       "--screenshot", (dir / "display.ppm").string()});
  ASSERT_EQ(displayMenu.exitCode, 0) << displayMenu.err;
  std::optional<q7::test::PpmImage> row = q7::test::readPpm(dir / "row.ppm");
  std::optional<q7::test::PpmImage> menu = q7::test::readPpm(dir / "display.ppm");
  ASSERT_TRUE(row && menu);
  // The row menu's first colour button: the first palette colour at half brightness, 20 x 20 inside its border.
  const q7::test::PpmImage::Rgb swatch{0xC0 / 2, 0x39 / 2, 0x2B / 2};
  // A full swatch of 20 x 20 is 400 pixels, so 300 leaves room for its edges.
  EXPECT_GE(row->count(swatch, 2), 300u);
  EXPECT_LT(menu->count(swatch, 2), 50u);
  // The display menu's rename field with its title selected.
  const q7::test::PpmImage::Rgb selectedText{43, 85, 136};
  EXPECT_GE(menu->count(selectedText, 2), 300u);
  EXPECT_LT(row->count(selectedText, 2), 50u);
}

TEST(BarsProgram, DraggingTheMaxHandleSavesALowerMaxInWholeSteps) {
  TempDir dir;
  DisplayConfig bars = display(DisplayKind::Bars, 0, "Bars 1", {"E:a", "E:b"});
  // Only the scale is given, no max. A max in the saved project can therefore only come from the
  // drag.
  bars.limits["E:a"].scaleMin = 0;
  bars.limits["E:a"].scaleMax = 200;
  const auto project = writeProjectOf(dir, "b.q7p", {bars});
  RunResult run =
      q7::test::runGui(dir, {"-P", project.string(), "--test-drag-limit", "--frames", "90", "--save-as", "dragged.q7p"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("test: max of E:a = "), std::string::npos) << run.err;
  Result<Project> dragged = readProject(dir / "dragged.q7p");
  ASSERT_TRUE(dragged) << dragged.error().text();
  ASSERT_EQ(dragged.value().displays.size(), 1u);
  const SignalLimits& limits = dragged.value().displays[0].limits["E:a"];
  ASSERT_TRUE(limits.max) << run.err;
  // Bounds instead of one exact value: the handle must have moved down from 200, but not past the
  // middle of the scale.
  EXPECT_LT(*limits.max, 200);
  EXPECT_GT(*limits.max, 100);
  // A step is a thousandth of the scale, here 0.2. A max of 150.2 is 751 steps and passes, 150.25
  // would be 751.25 and fail. The tolerance is there because 0.2 has no exact binary form.
  const double step = 200.0 / 1000;
  EXPECT_NEAR(*limits.max / step, std::round(*limits.max / step), 1e-6) << *limits.max;
  // Dragging the handle changes the max alone: the scale stays as it was and no min appears.
  EXPECT_EQ(limits.scaleMax, 200);
  EXPECT_FALSE(limits.min);
}

TEST(ConsoleProgram, TheTestLineReachesTheSimulatorOnceAndTheEcuTextShows) {
  TempDir dir;
  const std::string tty = (dir / "tty").string();
  q7::test::SimProcess sim({"serial", "--serial", tty, "--status-ms", "50", "--a2l", (dir / "sim.a2l").string()});
  ASSERT_TRUE(sim.started()) << sim.err();
  // The saved configuration carries the serial link, so the GUI below gets only this file and no
  // link options.
  RunResult saved = q7::test::runProgram(q7::test::binDir() / "orvane-cli",
                                     {"--a2l", (dir / "sim.a2l").string(), "--serial", tty + ":115200",
                                      "--reset-delay", "0", "save-config", (dir / "sim.json").string()},
                                     guiOptions(dir));
  ASSERT_EQ(saved.exitCode, 0) << saved.err;
  DisplayConfig console = display(DisplayKind::Console, 0, "SIM console", {});
  // The console finds its log by the ECU's name, so this must be the name under which the saved
  // configuration connects, as the log line checked below shows.
  console.ecu = "SIM";
  const auto project = writeProjectOf(dir, "c.q7p", {console});
  // The test line is sent only after frame 150 and only while connected. 240 frames leave time for
  // it to reach the simulator and be drawn before the screenshot.
  RunResult run = q7::test::runGui(dir, {"-P", project.string(), "-c", (dir / "sim.json").string(), "--connect",
                               "--test-console-input", "hello", "--frames", "240", "--screenshot",
                               (dir / "c.ppm").string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Checked before the simulator's output, because without a connection the line is never sent and
  // the count below would fail without saying why.
  ASSERT_NE(run.err.find("SIM: connected on serial:"), std::string::npos) << run.err;
  // Counted in the simulator's own output, which shows that the line arrived and was not sent
  // again in the frames that followed.
  EXPECT_EQ(q7::test::countOf(sim.process().out(), "text from the master: hello\n"), 1u) << sim.process().out();

  std::optional<q7::test::PpmImage> image = q7::test::readPpm(dir / "c.ppm");
  ASSERT_TRUE(image);
  // The sent line in its colour, and the ECU's status lines in the text area at the right.
  EXPECT_GT(image->count({140, 204, 255}, 3), 30u);
  // Only the right fifth is searched, which keeps white text elsewhere in the window out of the
  // count. In a picture 1280 wide that is x from 1024 to 1270.
  EXPECT_GT(image->count({255, 255, 255}, 30, image->width * 4 / 5, 95, image->width - 10, 690), 1000u);
}

} // namespace
} // namespace q7::gui
