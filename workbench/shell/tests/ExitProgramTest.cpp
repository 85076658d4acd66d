// Ending orvane-gui while it measures, in real runs on an X server of the
// test's own: the window manager's close button, SIGTERM, SIGINT, the frame
// limit, and the frame limit right after --stop-after. Each stops the
// measurement as F6 does and packs its recording before the program ends.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "session/SessionConfig.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TestEnv.h"
#include "tests/support/gui/GuiProgramRun.h"
#include "tests/support/gui/WindowPeer.h"
#include "workbench/project/ProjectFile.h"

namespace q7::gui {
namespace {

using test::TempDir;

// A saved project with the simulator as its ECU and a scope of its counter,
// so that nothing is unsaved when it has been opened.
struct MeasuredProject {
  TempDir dir;
  test::SimProcess sim{{"udp", "--udp", "0", "--local", "--a2l", (dir / "sim.a2l").string()}};
  std::filesystem::path project = dir / "exit.q7p";

  void write() {
    ASSERT_TRUE(sim.started()) << sim.err();
    const test::RunResult saved = test::saveUdpSimConfig(dir, sim, dir / "sim.json");
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    Result<session::SessionConfig> config = session::loadConnectionConfigFile(dir / "sim.json");
    ASSERT_TRUE(config) << config.error().text();
    Project written;
    written.ecus = {EcuEntry{"SIM", config.value()}};
    written.pages = {PageConfig{0, "Page 1", ""}};
    DisplayConfig scope;
    scope.title = "Scope 1";
    scope.signals = {"SIM:sim_counter_u32"};
    written.displays = {scope};
    ASSERT_TRUE(writeProject(project, written));
  }

  std::vector<std::string> args(std::vector<std::string> more) const {
    std::vector<std::string> all{"--settings", (dir / "settings.json").string(), "-P", project.string(), "--measure"};
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }

  // What the recordings folder holds: packed files and folders left.
  void expectOnePackedRecording(const std::string& err) {
    std::vector<std::filesystem::path> packed;
    std::vector<std::filesystem::path> folders;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "recordings", error)) {
      if (entry.is_directory()) folders.push_back(entry.path());
      else if (entry.path().extension() == ".q7rec") packed.push_back(entry.path());
    }
    EXPECT_EQ(packed.size(), 1u) << err;
    EXPECT_TRUE(folders.empty()) << "a recording folder was left unpacked: " << folders.front() << "\n" << err;
    EXPECT_NE(err.find("recording packed: "), std::string::npos) << err;
    // The measurement ended as F6 ends it, before the packing.
    const std::size_t stopped = err.find("measurement stopped - SIM: ");
    ASSERT_NE(stopped, std::string::npos) << err;
    EXPECT_LT(stopped, err.find("recording packed: ")) << err;
  }
};

constexpr const char* kExitLine = "exit: the measurement is stopped and its recording packed first";

// A run in a window the test acts on, ended by `end` once it measures.
void endWhileMeasuring(const char* how, const std::function<void(test::ChildProcess&, test::WindowPeer&)>& end) {
  SCOPED_TRACE(how);
  MeasuredProject m;
  m.write();
  if (::testing::Test::HasFatalFailure()) return;
  test::VirtualScreen screen;
  ASSERT_TRUE(screen.ok()) << screen.err();
  test::ChildProcess::Options options = test::guiOptions(m.dir);
  options.env["DISPLAY"] = screen.display();
  test::ChildProcess gui(test::gui(), m.args({}), options);
  test::WindowPeer peer(screen.display());
  ASSERT_TRUE(peer.waitForWindow("orvane", test::kWindowPatience)) << gui.err();
  ASSERT_TRUE(gui.waitForErrorOutput("measuring - SIM: ", test::kWindowPatience)) << gui.err();
  ASSERT_EQ(peer.title(), "Orvane - exit.q7p") << "nothing may be unsaved\n" << gui.err();
  end(gui, peer);
  const std::optional<int> status = gui.wait(test::kWindowPatience);
  ASSERT_TRUE(status) << "still running\n" << gui.err();
  EXPECT_EQ(*status, 0) << gui.err();
  EXPECT_NE(gui.err().find(kExitLine), std::string::npos) << gui.err();
  m.expectOnePackedRecording(gui.err());
}

TEST(ExitProgram, TheCloseButtonWhileMeasuringStopsAndPacksFirst) {
  endWhileMeasuring("close button", [](test::ChildProcess&, test::WindowPeer& peer) { peer.requestClose(); });
}

TEST(ExitProgram, SigtermWhileMeasuringStopsAndPacksFirst) {
  endWhileMeasuring("SIGTERM", [](test::ChildProcess& gui, test::WindowPeer&) { gui.signal(SIGTERM); });
}

TEST(ExitProgram, SigintWhileMeasuringStopsAndPacksFirst) {
  endWhileMeasuring("SIGINT", [](test::ChildProcess& gui, test::WindowPeer&) { gui.signal(SIGINT); });
}

TEST(ExitProgram, TheFrameLimitWhileMeasuringStopsAndPacksFirst) {
  MeasuredProject m;
  m.write();
  if (HasFatalFailure()) return;
  std::vector<std::string> command{test::gui()};
  for (const std::string& arg : m.args({"--frames", "60"})) command.push_back(arg);
  const test::RunResult run = test::underXvfb(m.dir, command);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find(kExitLine), std::string::npos) << run.err;
  m.expectOnePackedRecording(run.err);
}

// The stop of --stop-after in the frame before the limit: the recording is
// packed all the same before the program ends.
TEST(ExitProgram, AFrameLimitRightAfterTheStopWaitsForThePacking) {
  MeasuredProject m;
  m.write();
  if (HasFatalFailure()) return;
  std::vector<std::string> command{test::gui()};
  for (const std::string& arg : m.args({"--stop-after", "60", "--frames", "61"})) command.push_back(arg);
  const test::RunResult run = test::underXvfb(m.dir, command);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  m.expectOnePackedRecording(run.err);
}

} // namespace
} // namespace q7::gui
