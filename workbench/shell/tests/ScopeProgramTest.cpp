// The scope display in real orvane-gui runs under Xvfb: a recording of the
// simulator's sine made by orvane-cli, the saved view, the axes dialog, and
// the synchronised cursors while measuring the simulator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "tests/support/ChildProcess.h"
#include "tests/support/PpmImage.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TestEnv.h"
#include "tests/support/XvfbRun.h"
#include "tests/support/gui/GuiProgramRun.h"
#include "workbench/project/ProjectFile.h"

namespace q7::gui {
namespace {

using test::RunResult;
using test::TempDir;
using test::gui;

RunResult guiRun(const TempDir& dir, const std::vector<std::string>& args) { return test::underXvfb(dir, args); }

// The simulator on loopback UDP with its configuration saved by the client.
struct Simulator {
  test::SimProcess sim;
  explicit Simulator(const TempDir& dir)
      : sim({"udp", "--udp", "0", "--local", "--a2l", (dir / "sim.a2l").string()}) {}
  std::vector<std::string> link() const { return {"--udp", "127.0.0.1:" + std::to_string(sim.udpPort())}; }
};

RunResult client(const TempDir& dir, const Simulator& sim, std::vector<std::string> args) {
  std::vector<std::string> all{"--a2l", (dir / "sim.a2l").string()};
  for (const std::string& part : sim.link()) all.push_back(part);
  all.insert(all.end(), args.begin(), args.end());
  return test::runProgram(test::binDir() / "orvane-cli", all);
}

// The first and last time of group 0 as q7-rec prints them ("A .. B s").
std::pair<double, double> recordedSpan(const std::filesystem::path& recording) {
  RunResult read = test::runProgram(test::binDir() / "q7-rec", {recording.string()});
  EXPECT_EQ(read.exitCode, 0) << read.err;
  const std::size_t at = read.out.find("samples, ");
  double first = 0;
  double last = 0;
  if (at == std::string::npos ||
      std::sscanf(read.out.c_str() + at, "samples, %lf .. %lf s", &first, &last) != 2) {
    ADD_FAILURE() << read.out;
    return {0, 0};
  }
  return {first, last};
}

DisplayConfig scope(const std::string& title, std::vector<std::string> signals) {
  DisplayConfig display;
  display.kind = DisplayKind::Scope;
  display.title = title;
  display.signals = std::move(signals);
  return display;
}

void writeScopes(const std::filesystem::path& path, std::vector<DisplayConfig> displays) {
  Project project;
  project.pages = {PageConfig{0, "Page 1", ""}};
  for (std::size_t i = 0; i < displays.size(); ++i) displays[i].id = static_cast<std::uint32_t>(i);
  project.displays = std::move(displays);
  ASSERT_TRUE(writeProject(path, project));
}

TEST(ScopeProgram, ARecordedSineIsDrawnAndItsViewSaved) {
  TempDir dir;
  Simulator sim(dir);
  ASSERT_TRUE(sim.sim.started()) << sim.sim.err();
  RunResult measured =
      client(dir, sim, {"measure", "-s", "sim_sine", "-s", "sim_ramp", "-t", "2", "-r", (dir / "sine.rec").string(),
                        "-p", "0"});
  ASSERT_EQ(measured.exitCode, 0) << measured.err;
  const auto [first, last] = recordedSpan(dir / "sine.rec");
  ASSERT_GT(last, first);

  writeScopes(dir / "p.q7p", {scope("Scope 1", {"sim_sine"})});
  RunResult run = guiRun(dir, {gui(), "--settings", (dir / "s.json").string(), "-P", (dir / "p.q7p").string(),
                                  "-r", (dir / "sine.rec").string(), "--frames", "30", "--save-as", "out.q7p",
                                  "--screenshot", (dir / "sine.ppm").string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  Result<Project> saved = readProject(dir / "out.q7p");
  ASSERT_TRUE(saved) << saved.error().text();
  ASSERT_FALSE(saved.value().displays.empty());
  const AxesSettings& view = saved.value().displays[0].view;
  ASSERT_TRUE(view.axes[0].min && view.axes[0].max);
  EXPECT_NEAR(*view.axes[0].min, first, 0.05);
  EXPECT_NEAR(*view.axes[0].max, last, 0.05);
  ASSERT_TRUE(view.axes[1].min && view.axes[1].max);
  EXPECT_LT(*view.axes[1].min, *view.axes[1].max);
  std::optional<test::PpmImage> image = test::readPpm(dir / "sine.ppm");
  ASSERT_TRUE(image);
  // The first colour of the colour map "Deep": the sine's band and lines.
  EXPECT_GT(image->count({76, 114, 176}, 12), 700u);

  // A second signal on Y3: Y3 gets a range, the unused Y2 none.
  DisplayConfig two = scope("Scope 1", {"sim_sine", "sim_ramp"});
  two.axes["sim_ramp"] = 2;
  writeScopes(dir / "p3.q7p", {two});
  run = guiRun(dir, {gui(), "--settings", (dir / "s.json").string(), "-P", (dir / "p3.q7p").string(), "-r",
                        (dir / "sine.rec").string(), "--frames", "30", "--save-as", "out3.q7p"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  saved = readProject(dir / "out3.q7p");
  ASSERT_TRUE(saved) << saved.error().text();
  const AxesSettings& view3 = saved.value().displays[0].view;
  ASSERT_TRUE(view3.axes[3].min && view3.axes[3].max);
  EXPECT_LT(*view3.axes[3].min, *view3.axes[3].max);
  EXPECT_FALSE(view3.axes[2].min || view3.axes[2].max);
}

TEST(ScopeProgram, TheAxesDialogOpensOnItsHook) {
  TempDir dir;
  writeScopes(dir / "p.q7p", {scope("Scope 1", {"ECU:a", "ECU:b"})});
  // Its radio buttons, the active one of each signal filled with the check mark colour.
  const test::PpmImage::Rgb checkMark{66, 150, 250};
  std::size_t counts[2] = {0, 0};
  for (int withDialog = 0; withDialog < 2; ++withDialog) {
    std::vector<std::string> args{gui(), "--settings", (dir / "s.json").string(), "-P", (dir / "p.q7p").string(),
                                  "--frames", "20", "--screenshot", (dir / "axes.ppm").string()};
    if (withDialog) args.push_back("--test-axes-dialog");
    RunResult run = guiRun(dir, args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::optional<test::PpmImage> image = test::readPpm(dir / "axes.ppm");
    ASSERT_TRUE(image);
    counts[withDialog] = image->count(checkMark, 10);
  }
  EXPECT_GT(counts[1], counts[0] + 20) << counts[0] << " without the dialog";
}

struct SyncLine {
  std::vector<std::pair<double, std::pair<double, double>>> scopes; // cursor, view
};

// "test sync LABEL: T1 cursor C view A..B T2 cursor ..."
std::optional<SyncLine> syncLine(const std::string& err, const std::string& label) {
  const std::string start = "test sync " + label + ":";
  const std::size_t at = err.find(start);
  if (at == std::string::npos) return std::nullopt;
  const std::string line = err.substr(at, err.find('\n', at) - at);
  SyncLine parsed;
  for (std::size_t part = line.find(" cursor "); part != std::string::npos; part = line.find(" cursor ", part + 1)) {
    double cursor = 0;
    double from = 0;
    double to = 0;
    if (std::sscanf(line.c_str() + part, " cursor %lf view %lf..%lf", &cursor, &from, &to) == 3)
      parsed.scopes.push_back({cursor, {from, to}});
  }
  return parsed;
}

TEST(ScopeProgram, SynchronisedCursorsWhileMeasuringTheSimulator) {
  TempDir dir;
  Simulator sim(dir);
  ASSERT_TRUE(sim.sim.started()) << sim.sim.err();
  ASSERT_EQ(client(dir, sim, {"save-config", (dir / "sim.json").string()}).exitCode, 0);
  writeScopes(dir / "p.q7p", {scope("Scope 1", {"SIM:sim_sine"}), scope("Scope 2", {"SIM:sim_sine"})});
  // The two scopes share one dock node: the first is taken out so that both are shown.
  RunResult run = guiRun(dir, {gui(), "--settings", (dir / "s.json").string(), "-P", (dir / "p.q7p").string(),
                                  "-c", (dir / "sim.json").string(), "--measure", "--test-undock",
                                  "--test-sync-cursor", "--frames", "5000"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::optional<SyncLine> moved = syncLine(run.err, "after moving the first");
  const std::optional<SyncLine> stepped = syncLine(run.err, "after stepping the second");
  const std::optional<SyncLine> shown = syncLine(run.err, "first shown");
  ASSERT_TRUE(moved && stepped && shown) << run.err;
  ASSERT_EQ(moved->scopes.size(), 2u) << run.err;
  ASSERT_EQ(shown->scopes.size(), 2u) << run.err;
  // The scenario puts the first cursor at a whole second of the recording
  // where there are samples; the second takes it over.
  const double at = moved->scopes[0].first;
  EXPECT_GE(at, 1.0) << run.err;
  EXPECT_DOUBLE_EQ(at, std::floor(at)) << run.err;
  EXPECT_DOUBLE_EQ(moved->scopes[1].first, at) << run.err;
  // The second stepped to the next sample (up to a cycle later, so the
  // report's millisecond may still read the whole second), and the first
  // took its time over.
  EXPECT_GE(stepped->scopes[1].first, at) << run.err;
  EXPECT_LT(stepped->scopes[1].first, at + 0.1) << run.err;
  EXPECT_DOUBLE_EQ(shown->scopes[0].first, stepped->scopes[1].first) << run.err;
  EXPECT_DOUBLE_EQ(shown->scopes[1].first, stepped->scopes[1].first) << run.err;
}

} // namespace
} // namespace q7::gui
