// The "Signals" window of orvane-gui run for real under Xvfb, read from the
// screenshot of its last frame: the browser's text colours tell parameters,
// measurements and recorded signals apart.
#include <gtest/gtest.h>

#include "tests/support/PpmImage.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TestEnv.h"
#include "tests/support/XvfbRun.h"
#include "tests/support/gui/GuiProgramRun.h"

namespace q7::gui {
namespace {

using q7::test::RunResult;
using q7::test::TempDir;

// The browser's panel in the default layout of a 1600 x 950 window, below
// the menu bar.
constexpr int kPanelRight = 370;
constexpr int kPanelTop = 24;
constexpr int kPanelBottom = 700;
const q7::test::PpmImage::Rgb kParameterColour{140, 204, 255};
const q7::test::PpmImage::Rgb kTextColour{255, 255, 255};

std::size_t panelPixels(const std::filesystem::path& screenshot, q7::test::PpmImage::Rgb colour) {
  std::string error;
  std::optional<q7::test::PpmImage> image = q7::test::readPpm(screenshot, &error);
  EXPECT_TRUE(image) << error;
  if (!image) return 0;
  return image->count(colour, 6, 0, kPanelTop, kPanelRight, kPanelBottom);
}

TEST(SignalBrowserProgram, ASearchListsTheMatchingParameterOfTheSimulatorInTheParameterColour) {
  TempDir dir;
  q7::test::SimProcess sim({"udp", "--udp", "0", "--local", "--a2l", (dir / "sim.a2l").string()});
  ASSERT_TRUE(sim.started()) << sim.err();
  RunResult save = q7::test::saveUdpSimConfig(dir, sim, dir / "sim.json");
  ASSERT_EQ(save.exitCode, 0) << save.err;

  // 'sim_s*e' holds the parameter sim_square_period; 'zzz' nothing at all.
  RunResult hit = q7::test::runGui(dir, {"-c", (dir / "sim.json").string(), "--connect", "--search", "sim_s*e", "--frames",
                               "90", "--screenshot", (dir / "hit.ppm").string()});
  ASSERT_EQ(hit.exitCode, 0) << hit.err;
  EXPECT_NE(hit.err.find("SIM: A2L sim.a2l"), std::string::npos) << hit.err;
  EXPECT_GT(panelPixels(dir / "hit.ppm", kParameterColour), 60u);

  RunResult none = q7::test::runGui(dir, {"-c", (dir / "sim.json").string(), "--connect", "--search", "zzz", "--frames", "90",
                                "--screenshot", (dir / "none.ppm").string()});
  ASSERT_EQ(none.exitCode, 0) << none.err;
  EXPECT_EQ(panelPixels(dir / "none.ppm", kParameterColour), 0u);
}

TEST(SignalBrowserProgram, TheBrowserListsTheSignalsOfAnOpenedRecording) {
  TempDir dir;
  const std::filesystem::path rec = q7::test::writeTwoSignalRecording(dir / "run1.rec", "rec_speed_of_the_wheel", "rec_gear_selected_now");
  // Two search texts of one length, one matching both signals and one none:
  // only the listed signals tell the screenshots apart.
  RunResult listed = q7::test::runGui(dir, {"-r", rec.string(), "--search", "rec_", "--frames", "30", "--screenshot",
                                  (dir / "listed.ppm").string()});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  RunResult hidden = q7::test::runGui(dir, {"-r", rec.string(), "--search", "zzz_", "--frames", "30", "--screenshot",
                                  (dir / "hidden.ppm").string()});
  ASSERT_EQ(hidden.exitCode, 0) << hidden.err;
  const std::size_t withSignals = panelPixels(dir / "listed.ppm", kTextColour);
  const std::size_t without = panelPixels(dir / "hidden.ppm", kTextColour);
  EXPECT_GT(withSignals, without + 200) << withSignals << " text pixels with the signals, " << without << " without";
}

} // namespace
} // namespace q7::gui
