// A run of orvane-gui on an X server of the test's own whose connected ECU
// goes away while nothing is measured: the simulator is killed and started
// again on its port. The ECU's name takes the lost colour and the log says
// so at once; once reconnected, F5 and F6 measure it as before.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>

#include "session/SessionConfig.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TestEnv.h"
#include "tests/support/gui/GuiProgramRun.h"
#include "tests/support/gui/WindowPeer.h"
#include "workbench/project/ProjectFile.h"

namespace q7::gui {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

int channel(std::uint32_t rgb, int shift) { return static_cast<int>((rgb >> shift) & 0xFF); }

// Pixels of the menu bar (the top 20 rows, where the status line names the
// ECUs) drawn in a colour: the font's edges blend it into the bar's own
// colour (its most common one), so a pixel counts when it lies on the way
// from the bar's colour to the text's, at least a third of the way.
std::size_t menuBarPixelsOf(const test::WindowImage& image, std::uint32_t rgb) {
  const int rows = std::min(20, image.height);
  std::map<std::uint32_t, std::size_t> frequency;
  for (std::size_t i = 0; i < static_cast<std::size_t>(rows) * static_cast<std::size_t>(image.width); ++i)
    ++frequency[image.pixels[i]];
  std::uint32_t bar = 0;
  std::size_t most = 0;
  for (const auto& [colour, n] : frequency)
    if (n > most) std::tie(bar, most) = std::tie(colour, n);
  // The channel that changes most from the bar's colour to the text's gives the blend.
  int widest = 16;
  for (int shift : {8, 0})
    if (std::abs(channel(rgb, shift) - channel(bar, shift)) > std::abs(channel(rgb, widest) - channel(bar, widest)))
      widest = shift;
  const double range = channel(rgb, widest) - channel(bar, widest);
  if (range == 0) return 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(rows) * static_cast<std::size_t>(image.width); ++i) {
    const std::uint32_t p = image.pixels[i];
    const double blend = (channel(p, widest) - channel(bar, widest)) / range;
    if (blend < 0.33 || blend > 1.05) continue;
    bool onTheWay = true;
    for (int shift : {16, 8, 0}) {
      const double expected = channel(bar, shift) + blend * (channel(rgb, shift) - channel(bar, shift));
      onTheWay = onTheWay && std::abs(channel(p, shift) - expected) <= 10;
    }
    count += onTheWay ? 1 : 0;
  }
  return count;
}

constexpr std::uint32_t kLostColour = 0xFFBF33;      // (1.0, 0.75, 0.2), the reconnecting state
constexpr std::uint32_t kConnectedColour = 0x73BFFF; // (0.45, 0.75, 1.0)

TEST(IdleLossProgram, AKilledSimulatorIsLostAtOnceAndMeasuresAgainOnceItIsBack) {
  TempDir dir;
  const std::string a2l = (dir / "sim.a2l").string();
  auto sim = std::make_unique<test::SimProcess>(std::vector<std::string>{"udp", "--udp", "0", "--local", "--a2l", a2l});
  ASSERT_TRUE(sim->started()) << sim->err();
  const std::uint16_t port = sim->udpPort();
  session::SessionConfig config;
  config.name = "SIM";
  config.a2l = a2l;
  config.udp.host = "127.0.0.1";
  config.udp.port = port;
  config.reconnect.policy = session::ReconnectPolicy::retry;
  config.reconnect.attempts = 200;
  config.reconnect.intervalMs = 200;
  config.reconnect.heartbeatMs = 500;
  Project project;
  project.ecus = {EcuEntry{"SIM", config}};
  project.pages = {PageConfig{0, "Page 1", ""}};
  DisplayConfig values;
  values.kind = DisplayKind::Numeric;
  values.title = "Values 1";
  values.signals = {"SIM:sim_amplitude"};
  DisplayConfig scope;
  scope.title = "Scope 1";
  scope.signals = {"SIM:sim_counter_u32"};
  project.displays = {scope, values};
  ASSERT_TRUE(writeProject(dir / "idle.q7p", project));

  test::VirtualScreen screen;
  ASSERT_TRUE(screen.ok()) << screen.err();
  test::ChildProcess::Options options = test::guiOptions(dir);
  options.env["DISPLAY"] = screen.display();
  test::ChildProcess gui(test::gui(),
                         {"--settings", (dir / "settings.json").string(), "-P", (dir / "idle.q7p").string(),
                          "--connect"},
                         options);
  test::WindowPeer peer(screen.display());
  ASSERT_TRUE(peer.waitForWindow("orvane", test::kWindowPatience)) << gui.err();
  ASSERT_TRUE(gui.waitForErrorOutput("SIM: connected on ", test::kWindowPatience)) << gui.err();
  auto waitForColour = [&](std::uint32_t colour) {
    const auto deadline = std::chrono::steady_clock::now() + test::kWindowPatience;
    while (std::chrono::steady_clock::now() < deadline && gui.running()) {
      if (menuBarPixelsOf(peer.capture(), colour) > 20) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  };
  ASSERT_TRUE(waitForColour(kConnectedColour)) << gui.err();

  // Found by the supervision alone, with nothing done in the window; the
  // limit only ends the hang of a loss never found.
  sim->process().signal(SIGKILL);
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_TRUE(gui.waitForErrorOutput("SIM reconnecting: connection lost: ", test::kWindowPatience)) << gui.err();
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 60s) << gui.err();
  EXPECT_TRUE(waitForColour(kLostColour)) << "the ECU's name is not in the lost colour\n" << gui.err();

  sim = std::make_unique<test::SimProcess>(
      std::vector<std::string>{"udp", "--udp", std::to_string(port), "--local", "--a2l", a2l});
  ASSERT_TRUE(sim->started()) << sim->err();
  ASSERT_TRUE(gui.waitForErrorOutput("SIM connected: reconnected after ", test::kWindowPatience)) << gui.err();
  EXPECT_TRUE(waitForColour(kConnectedColour)) << gui.err();

  peer.typeKey("F5", 100ms);
  ASSERT_TRUE(gui.waitForErrorOutput("measuring - SIM: ", test::kWindowPatience)) << gui.err();
  std::this_thread::sleep_for(500ms);
  peer.typeKey("F6", 100ms);
  ASSERT_TRUE(gui.waitForErrorOutput("measurement stopped - SIM: ", test::kWindowPatience)) << gui.err();
  EXPECT_EQ(gui.err().find("measurement stopped - SIM: 0 records"), std::string::npos) << gui.err();
  EXPECT_EQ(test::countOf(gui.err(), "SIM: connected on "), 1u) << gui.err();

  peer.requestClose();
  const std::optional<int> status = gui.wait(test::kWindowPatience);
  ASSERT_TRUE(status) << "still running\n" << gui.err();
  EXPECT_EQ(*status, 0) << gui.err();
}

} // namespace
} // namespace q7::gui
