// The device dialogs of orvane-gui run for real under Xvfb: screenshots of
// the "ECUs and buses" list, the bus editor and the ECU editor's question on
// closing with changed input.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/ChildProcess.h"
#include "tests/support/PpmImage.h"
#include "tests/support/TestEnv.h"
#include "tests/support/XvfbRun.h"

namespace q7::gui {
namespace {

using test::TempDir;

// The region where the dialogs open on a new project's 1600 x 950 window.
constexpr int kX0 = 60, kY0 = 60, kX1 = 620, kY1 = 260;

std::optional<test::PpmImage> screenshotOfDialog(const TempDir& dir, const std::string& dialog, std::string* err) {
  test::ChildProcess::Options options;
  options.env["ASAN_OPTIONS"] = "detect_leaks=0"; // the GL driver's allocations stay until exit
  options.workDir = dir.path();
  const std::filesystem::path shot = dir / (dialog + ".ppm");
  const test::RunResult run =
      test::runUnderXvfb({(test::binDir() / "orvane-gui").string(), "--settings", (dir / "s.json").string(),
                          "--dialog", dialog, "--frames", "30", "--screenshot", shot.string()},
                         options);
  *err = run.err;
  if (run.exitCode != 0) return std::nullopt;
  return test::readPpm(shot);
}

TEST(GuiDialogs, TheEcuListShowsItsHeaderRowAndTheBusEditorItsFields) {
  TempDir dir;
  std::string err;
  std::optional<test::PpmImage> list = screenshotOfDialog(dir, "ecus", &err);
  ASSERT_TRUE(list) << err;
  // The table's header row is drawn in its own grey across the window.
  EXPECT_GT(list->count({48, 48, 51}, 2, kX0, kY0, kX1, kY1), 5000u);

  std::optional<test::PpmImage> bus = screenshotOfDialog(dir, "bus", &err);
  ASSERT_TRUE(bus) << err;
  EXPECT_LT(bus->count({48, 48, 51}, 2, kX0, kY0, kX1, kY1), 500u);
  // Five fields and a checkbox in the blue of a frame.
  EXPECT_GT(bus->count({29, 47, 73}, 3, kX0, kY0, kX1, kY1), 10000u);
}

TEST(GuiDialogs, ClosingTheEcuEditorAfterTypingAsksWhetherToDiscard) {
  TempDir dir;
  std::string err;
  std::optional<test::PpmImage> shot = screenshotOfDialog(dir, "ecu-close", &err);
  ASSERT_TRUE(shot) << err;
  // The modal question dims everything behind it: no window keeps its dark background.
  EXPECT_LT(shot->count({15, 15, 15}, 2), 2000u);
  EXPECT_GT(shot->count({81, 81, 81}, 3), 1600u * 950u / 4);
}

TEST(GuiPageOps, TheScenarioEndsWithoutFailuresAndSavesBothPages) {
  TempDir dir;
  test::ChildProcess::Options options;
  options.env["ASAN_OPTIONS"] = "detect_leaks=0";
  options.workDir = dir.path();
  const std::filesystem::path saved = dir / "t.q7p";
  const test::RunResult run =
      test::runUnderXvfb({(test::binDir() / "orvane-gui").string(), "--settings", (dir / "s.json").string(),
                          "--test-page-ops", saved.string(), "--frames", "495"},
                         options);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("\ntest start: 2 displays, pages Page 1(2), 0 other OS windows, unmodified\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("\ntest result: 0 failure(s)\n"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("    FAIL "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("    ok   not modified after opening"), std::string::npos) << run.err;
  const std::string project = test::readFile(saved);
  EXPECT_NE(project.find("\"Page 1\""), std::string::npos);
  EXPECT_NE(project.find("\"Page 2\""), std::string::npos);
}

TEST(GuiDialogs, AGlfwErrorIsWrittenToStandardError) {
  TempDir dir;
  test::ChildProcess::Options options;
  options.env["ASAN_OPTIONS"] = "detect_leaks=0";
  options.env["DISPLAY"] = ""; // no X server to open: GLFW reports a platform error
  options.workDir = dir.path();
  const test::RunResult run = test::runProgram(
      (test::binDir() / "orvane-gui").string(), {"--settings", (dir / "s.json").string(), "--frames", "2"}, options,
      std::chrono::seconds(60));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("GLFW error 65544: "), std::string::npos) << run.err;
}

} // namespace
} // namespace q7::gui
