// The plot in a real window under Xvfb (q7-plot-demo): what it shows and what
// an injected drag and wheel turn do to its limits.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestEnv.h"
#include "tests/support/XvfbRun.h"

namespace q7::plot {
namespace {

const std::filesystem::path kXvfbRun = "/usr/bin/xvfb-run";

#define REQUIRE_XVFB()                                                                           \
  do {                                                                                           \
    if (!std::filesystem::exists(kXvfbRun))                                                      \
      GTEST_SKIP() << "xvfb-run missing (Debian package xvfb)";                                  \
  } while (0)

test::RunResult runDemo(std::vector<std::string> args) {
  args.insert(args.begin(), (test::binDir() / "q7-plot-demo").string());
  test::ChildProcess::Options options;
  // The GL driver's own allocations outlive the program; they are not ours.
  options.env["ASAN_OPTIONS"] = "detect_leaks=0";
  return test::runUnderXvfb(args, options);
}

// The two numbers after "NAME: " in the demo's output.
std::array<double, 2> limits(const std::string& out, const std::string& name) {
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(name + ": ", 0) == 0) {
      std::istringstream numbers(line.substr(name.size() + 2));
      std::array<double, 2> v{};
      numbers >> v[0] >> v[1];
      return v;
    }
  }
  ADD_FAILURE() << "no line " << name << " in:\n" << out;
  return {};
}

struct Image {
  int width = 0;
  int height = 0;
  std::string rgb;
};

// A binary PPM as the demo writes it: "P6\nW H\n255\n" and the rows.
Image readPpm(const std::filesystem::path& path) {
  const std::string data = test::readFile(path);
  Image image;
  std::istringstream header(data);
  std::string magic;
  int maxValue = 0;
  header >> magic >> image.width >> image.height >> maxValue;
  if (magic != "P6" || maxValue != 255)
    return {};
  const std::size_t start = std::size_t(header.tellg()) + 1;
  image.rgb = data.substr(start);
  if (image.rgb.size() != std::size_t(image.width) * std::size_t(image.height) * 3)
    return {};
  return image;
}

int pixelsNear(const Image& image, int r, int g, int b, int tolerance) {
  int count = 0;
  for (std::size_t i = 0; i + 2 < image.rgb.size(); i += 3) {
    const int pr = static_cast<unsigned char>(image.rgb[i]);
    const int pg = static_cast<unsigned char>(image.rgb[i + 1]);
    const int pb = static_cast<unsigned char>(image.rgb[i + 2]);
    count += std::abs(pr - r) <= tolerance && std::abs(pg - g) <= tolerance && std::abs(pb - b) <= tolerance;
  }
  return count;
}

TEST(PlotDemoWindow, ScreenshotShowsTheFirstTwoDeepColours) {
  REQUIRE_XVFB();
  test::TempDir dir;
  const auto result = runDemo({"--frames", "20", "--screenshot", (dir / "p.ppm").string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const Image image = readPpm(dir / "p.ppm");
  ASSERT_EQ(image.width, 1280);
  ASSERT_EQ(image.height, 720);
  // Deep 0 (0.298, 0.447, 0.690) and Deep 1 (0.867, 0.518, 0.322): the lines and legend swatches.
  EXPECT_GT(pixelsNear(image, 76, 114, 176, 3), 1000);
  EXPECT_GT(pixelsNear(image, 221, 132, 82, 3), 1000);
}

TEST(PlotDemoWindow, LeftDragShiftsTheTimeRangeByTheDraggedAmount) {
  REQUIRE_XVFB();
  const auto still = runDemo({"--frames", "20"});
  ASSERT_EQ(still.exitCode, 0) << still.err;
  const auto before = limits(still.out, "X1");
  EXPECT_DOUBLE_EQ(before[0], 0.0);
  EXPECT_DOUBLE_EQ(before[1], 10.0);

  // A fifth of the plot width to the right: the view shows 2 s earlier.
  const auto dragged = runDemo({"--drag", "0.3,0.5,0.5,0.5"});
  ASSERT_EQ(dragged.exitCode, 0) << dragged.err;
  const auto after = limits(dragged.out, "X1");
  const double pixel = 10.0 / 1000; // more than one pixel of the ~1100 wide plot
  EXPECT_NEAR(after[0], -2.0, 2 * pixel);
  EXPECT_NEAR(after[1], 8.0, 2 * pixel);
  EXPECT_NEAR(after[1] - after[0], 10.0, 1e-9);
  EXPECT_EQ(limits(dragged.out, "line")[0], 5.0); // the cursor line stays where it was
}

TEST(PlotDemoWindow, WheelStepNarrowsTheTimeRangeAroundTheMouse) {
  REQUIRE_XVFB();
  const auto zoomed = runDemo({"--wheel", "0.25,0.5,1"});
  ASSERT_EQ(zoomed.exitCode, 0) << zoomed.err;
  const auto x = limits(zoomed.out, "X1");
  EXPECT_LT(x[1] - x[0], 10.0);
  EXPECT_GT(x[1] - x[0], 5.0);
  // The time under the mouse, a quarter from the left, stays at 2.5 s.
  EXPECT_NEAR(x[0] + 0.25 * (x[1] - x[0]), 2.5, 0.02);
}

} // namespace
} // namespace q7::plot
