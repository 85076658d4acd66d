// q7-a2l-studio's window run for real under Xvfb with Mesa's software GL, on
// the compiled fixture: screenshots, their size, the side panel's start
// options and the window title.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <thread>

#include "studio/tests/StudioFixture.h"
#include "tests/support/PpmImage.h"
#include "tests/support/TestEnv.h"
#include "tests/support/XvfbRun.h"
#include "tests/support/gui/WindowPeer.h"

namespace q7::studio::test {
namespace {

namespace fs = std::filesystem;
using q7::test::readFile;
using q7::test::RunResult;

class StudioWindowProgramTest : public CompiledStudioTest {
protected:
  void SetUp() override {
    CompiledStudioTest::SetUp();
    if (IsSkipped()) return;
    q7::test::writeFile(dir.path() / "base.a2l", fixtureA2l(fixture, 0));
  }

  RunResult studio(std::vector<std::string> args) {
    args.insert(args.begin(), (q7::test::binDir() / "q7-a2l-studio").string());
    return q7::test::runUnderXvfb(args, options());
  }

  q7::test::ChildProcess::Options options() const {
    q7::test::ChildProcess::Options result;
    // The GL driver's own allocations stay until exit; the studio's are
    // checked by the headless tests.
    result.env["ASAN_OPTIONS"] = "detect_leaks=0";
    result.workDir = dir.path();
    return result;
  }

  std::vector<std::string> base(const std::string& screenshot) const {
    return {"--elf", fixture.elf.string(), "--a2l", (dir.path() / "base.a2l").string(), "--frames", "2",
            "--screenshot", (dir.path() / screenshot).string()};
  }
};

// Pixels of the rectangle that differ between two images of one size.
std::size_t differing(const q7::test::PpmImage& a, const q7::test::PpmImage& b, int x0, int y0, int x1, int y1) {
  std::size_t count = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const auto p = a.at(x, y);
      const auto q = b.at(x, y);
      if (p.r != q.r || p.g != q.g || p.b != q.b) ++count;
    }
  return count;
}

TEST_F(StudioWindowProgramTest, ScreenshotIsABinaryPpmOfTheWindowSize) {
  RunResult run = studio(base("s.ppm"));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string shot = readFile(dir.path() / "s.ppm");
  const std::string header = "P6\n1700 950\n255\n";
  ASSERT_EQ(shot.substr(0, header.size()), header);
  EXPECT_EQ(shot.size(), header.size() + std::size_t{1700} * 950 * 3);

  std::vector<std::string> small = base("small.ppm");
  small.insert(small.end(), {"--width", "800", "--height", "600"});
  run = studio(small);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string smallShot = readFile(dir.path() / "small.ppm");
  const std::string smallHeader = "P6\n800 600\n255\n";
  EXPECT_EQ(smallShot.substr(0, smallHeader.size()), smallHeader);
  EXPECT_EQ(smallShot.size(), smallHeader.size() + std::size_t{800} * 600 * 3);

  run = studio(base("missing/s.ppm"));
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST_F(StudioWindowProgramTest, RulesTabAndSelectionShowInTheSidePanel) {
  q7::test::writeFile(dir.path() / "r.q7rules",
                      R"({"conversions": [{"name": "volts", "typedef": "T_Volt_mV", "factor": 0.001}]})");
  ASSERT_EQ(studio(base("plain.ppm")).exitCode, 0);
  std::vector<std::string> rules = base("rules.ppm");
  rules.insert(rules.end(), {"--tab", "rules", "--rules", (dir.path() / "r.q7rules").string()});
  RunResult run = studio(rules);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::vector<std::string> select = base("select.ppm");
  select.insert(select.end(), {"--select", "cal_gain"});
  run = studio(select);
  ASSERT_EQ(run.exitCode, 0) << run.err;

  const auto plain = q7::test::readPpm(dir.path() / "plain.ppm");
  const auto rulesShot = q7::test::readPpm(dir.path() / "rules.ppm");
  const auto selectShot = q7::test::readPpm(dir.path() / "select.ppm");
  ASSERT_TRUE(plain && rulesShot && selectShot);
  // The side panel takes the right third of the window above the log.
  const int x0 = plain->width * 2 / 3 + 20;
  EXPECT_GT(differing(*plain, *rulesShot, x0, 100, plain->width, 600), 500u);
  EXPECT_GT(differing(*plain, *selectShot, x0, 100, plain->width, 600), 500u);
}

TEST_F(StudioWindowProgramTest, TheWindowCarriesTheTitleOfItsFiles) {
  // The shell around the run is the test's own: it asks the X server for the
  // window tree while the studio runs.
  const std::string script =
      "\"$0\" --elf \"$1\" --a2l \"$2\" --frames 120 & pid=$!; "
      "for i in $(seq 1 200); do xwininfo -root -tree > \"$3\" 2>/dev/null; "
      "grep -q 'q7-a2l-studio - base.a2l' \"$3\" && break; sleep 0.02; done; wait $pid";
  RunResult run = q7::test::runUnderXvfb({"/bin/sh", "-c", script, (q7::test::binDir() / "q7-a2l-studio").string(),
                                          fixture.elf.string(), (dir.path() / "base.a2l").string(),
                                          (dir.path() / "tree.txt").string()},
                                         options());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(readFile(dir.path() / "tree.txt").find("\"q7-a2l-studio - base.a2l + studio.elf\""), std::string::npos);
}

// The frames the studio's frame log says it drew so far.
int framesDrawn(const std::string& err) {
  int frames = 0;
  for (std::size_t at = err.find(" drawn\n"); at != std::string::npos; at = err.find(" drawn\n", at + 1)) ++frames;
  return frames;
}

// Waits until the studio's frame log, after at least one frame, ends in its
// "resting" line: the loop sleeps in its event wait with no frame due.
bool waitForRestingLine(q7::test::ChildProcess& studio) {
  const auto deadline = std::chrono::steady_clock::now() + q7::test::kWindowPatience;
  for (;;) {
    const std::string err = studio.err();
    const bool resting = framesDrawn(err) > 0 && err.size() >= 8 && err.compare(err.size() - 8, 8, "resting\n") == 0;
    if (resting) return true;
    if (!studio.running() || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A user's run (no frame count): with nothing to do the window rests in the
// event wait and draws no frame; a key wakes it for a few frames, after which
// it rests again, and the window manager's close button ends it.
TEST_F(StudioWindowProgramTest, TheIdleWindowRestsAndInputWakesIt) {
  using namespace std::chrono_literals;
  q7::test::VirtualScreen screen;
  ASSERT_TRUE(screen.ok()) << screen.err();
  q7::test::ChildProcess::Options run = options();
  run.env["DISPLAY"] = screen.display();
  q7::test::ChildProcess studio(
      q7::test::binDir() / "q7-a2l-studio",
      {"--elf", fixture.elf.string(), "--a2l", (dir.path() / "base.a2l").string(), "--test-frame-log"}, run);
  q7::test::WindowPeer peer(screen.display());
  ASSERT_TRUE(peer.waitForWindow("q7-a2l-studio", q7::test::kWindowPatience)) << studio.err();
  ASSERT_TRUE(waitForRestingLine(studio)) << "the idle window keeps drawing\n" << studio.err();
  const int resting = framesDrawn(studio.err());
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(framesDrawn(studio.err()), resting) << "frames drawn with nothing to do";

  peer.typeKey("Down", 50ms);
  const auto deadline = std::chrono::steady_clock::now() + q7::test::kWindowPatience;
  while (framesDrawn(studio.err()) == resting && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_GT(framesDrawn(studio.err()), resting) << "a key drew nothing";
  ASSERT_TRUE(waitForRestingLine(studio)) << studio.err();

  peer.requestClose();
  EXPECT_EQ(studio.wait(q7::test::kWindowPatience), 0) << studio.err();
}

} // namespace
} // namespace q7::studio::test
