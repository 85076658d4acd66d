#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/NotAFile.h"
#include "tests/support/PpmImage.h"
#include "tests/support/TestEnv.h"
#include "workbench/gui/FramePacer.h"
#include "workbench/shell/Screenshot.h"

namespace q7::gui {
namespace {

TEST(Screenshot, APpmHoldsTheTopRowFirst) {
  test::TempDir dir;
  // Two rows of three pixels as OpenGL reads them: the bottom row first.
  const std::vector<std::uint8_t> bottomUp = {1, 1, 1, 2, 2, 2, 3, 3, 3, 10, 10, 10, 20, 20, 20, 30, 30, 30};
  ASSERT_TRUE(writePpm(dir / "s.ppm", 3, 2, bottomUp).ok());
  const std::string bytes = test::readFile(dir / "s.ppm");
  ASSERT_EQ(bytes.size(), 11u + 18u);
  EXPECT_EQ(bytes.substr(0, 11), "P6\n3 2\n255\n");
  EXPECT_EQ(static_cast<unsigned char>(bytes[11]), 10);
  EXPECT_EQ(static_cast<unsigned char>(bytes[11 + 9]), 1);
  std::optional<test::PpmImage> image = test::readPpm(dir / "s.ppm");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->at(2, 0).r, 30);
  EXPECT_EQ(image->count({1, 1, 1}, 1), 2u);
  // A failure names the file and why.
  const Result<void> missing = writePpm(dir / "missing" / "s.ppm", 3, 2, bottomUp);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "cannot write " + (dir / "missing" / "s.ppm").string() + ": No such file or directory");
  const Result<void> empty = writePpm(dir / "e.ppm", 0, 2, bottomUp);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().text(), "cannot write " + (dir / "e.ppm").string() + ": no image of 0 x 2 pixels");
  // A FIFO in its place stays one.
  const test::Fifo fifo(dir / "pipe.ppm");
  const Result<void> fifoWritten = writePpm(fifo.path(), 3, 2, bottomUp);
  ASSERT_FALSE(fifoWritten.ok());
  EXPECT_EQ(fifoWritten.error().text(), "cannot write " + fifo.path().string() + ": not a regular file");
  EXPECT_TRUE(std::filesystem::is_fifo(fifo.path()));
}

TEST(Screenshot, TheVideoPathIsOneArgumentAndFramesRunInRealTime) {
  const std::vector<std::string> args = ffmpegArguments(1600, 950, 30, "a b;$(x).mp4");
  EXPECT_EQ(args.front(), "ffmpeg");
  EXPECT_EQ(args.back(), "file:a b;$(x).mp4");
  EXPECT_NE(std::find(args.begin(), args.end(), "1600x950"), args.end());
  EXPECT_NE(std::find(args.begin(), args.end(), "yuv444p"), args.end());
  EXPECT_EQ(videoFramesDue(0, 30), 1u);
  EXPECT_EQ(videoFramesDue(33'000'000, 30), 1u);
  EXPECT_EQ(videoFramesDue(34'000'000, 30), 2u);
  // A frame that took three periods is due three times over.
  EXPECT_EQ(videoFramesDue(100'000'000, 30), 4u);
}

TEST(FramePacer, AFastLoopRunsAtSixtyFramesPerSecond) {
  FramePacer pacer;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 13; ++i) pacer.endFrame();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // 12 periods of 1/60 s; a loaded machine may only be later.
  EXPECT_GE(elapsed, std::chrono::milliseconds(195));
}

} // namespace
} // namespace q7::gui
