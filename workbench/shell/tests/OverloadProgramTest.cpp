// A run of orvane-gui on an X server of the test's own against a slave that
// flags overloads in its DTOs: measured with F5 and F6 as a user types them,
// the stop line counts the overloads as `orvane-cli measure` does.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "session/SessionConfig.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MisbehavingSlaves.h"
#include "tests/support/TestEnv.h"
#include "tests/support/gui/GuiProgramRun.h"
#include "tests/support/gui/WindowPeer.h"
#include "workbench/project/ProjectFile.h"

namespace q7::gui {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// The number after `label` in the first line of `text` that holds `line`.
long countIn(const std::string& text, const std::string& line, const std::string& label) {
  // Only the first matching line is searched, and -1 stands for a missing line or label, so a
  // caller that expects 0 or more fails on either.
  const std::size_t at = text.find(line);
  if (at == std::string::npos) return -1;
  const std::size_t end = text.find('\n', at);
  // The search for the label runs to the end of the text, so a hit beyond the newline belongs to a
  // later line and is turned down below. A last line without a newline gives npos as its end,
  // which no position exceeds.
  const std::size_t field = text.find(label, at);
  if (field == std::string::npos || field > end) return -1;
  // stol stops at the first character that is not part of the number: "overloads 25, lost" gives
  // 25.
  return std::stol(text.substr(field + label.size()));
}

TEST(OverloadProgram, F5AndF6MeasureAnOverloadingEcuAndItsStopLineCountsTheOverloads) {
  TempDir dir;
  test::OverloadingSlave overloading;
  // Started before its port is read for the configuration below.
  ASSERT_TRUE(overloading.slave.start());
  overloading.slave.writeA2l(dir / "sim.a2l");
  session::SessionConfig config;
  config.name = "SIM";
  config.a2l = dir / "sim.a2l";
  config.udp.host = "127.0.0.1";
  config.udp.port = overloading.slave.port();
  Project project;
  project.ecus = {EcuEntry{"SIM", config}};
  project.pages = {PageConfig{0, "Page 1", ""}};
  DisplayConfig scope;
  scope.title = "Scope 1";
  // The prefix is the ECU's name in the project, the same "SIM" that the log lines carry.
  scope.signals = {"SIM:sim_counter_u32"};
  project.displays = {scope};
  ASSERT_TRUE(writeProject(dir / "overload.q7p", project));

  test::VirtualScreen screen;
  ASSERT_TRUE(screen.ok()) << screen.err();
  test::ChildProcess::Options options = test::guiOptions(dir);
  options.env["DISPLAY"] = screen.display();
  test::ChildProcess gui(test::gui(),
                         {"--settings", (dir / "settings.json").string(), "-P", (dir / "overload.q7p").string(),
                          "--connect"},
                         options);
  test::WindowPeer peer(screen.display());
  ASSERT_TRUE(peer.waitForWindow("orvane", test::kWindowPatience)) << gui.err();
  ASSERT_TRUE(gui.waitForErrorOutput("SIM: connected on ", test::kWindowPatience)) << gui.err();

  peer.typeKey("F5", 100ms);
  ASSERT_TRUE(gui.waitForErrorOutput("measuring - SIM: ", test::kWindowPatience)) << gui.err();
  // The loop ends at 20 flagged DTOs or after 30 s; the assertion behind it tells the two apart.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (overloading.flagged.load() < 20 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  ASSERT_GE(overloading.flagged.load(), 20);
  peer.typeKey("F6", 100ms);
  ASSERT_TRUE(gui.waitForErrorOutput("measurement stopped - SIM: ", test::kWindowPatience)) << gui.err();
  const std::string err = gui.err();
  const long overloads = countIn(err, "measurement stopped - SIM: ", ", overloads ");
  EXPECT_GE(overloads, 20) << err;
  // The slave's counter is read after the stop, so it bounds the count from above without having
  // to equal it: 22 counted of 24 flagged passes.
  EXPECT_LE(overloads, overloading.flagged.load()) << err;
  // A stop line without this field gives -1 and fails too.
  EXPECT_EQ(countIn(err, "measurement stopped - SIM: ", ", lost ODTs "), 0) << err;

  peer.requestClose();
  const std::optional<int> status = gui.wait(test::kWindowPatience);
  // An empty status means the wait ran out, so it is checked before it is dereferenced.
  ASSERT_TRUE(status) << "still running\n" << gui.err();
  EXPECT_EQ(*status, 0) << gui.err();
}

} // namespace
} // namespace q7::gui
