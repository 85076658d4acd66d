// q7-sim sends the messages of a DBC on the virtual CAN bus, the bus tap
// records them, and q7-dbc decodes the recording: the real programs end to end.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/PatternDbc.h"
#include "tests/support/TestEnv.h"

namespace q7::test {
namespace {

struct TapFrame {
  double time = 0; // seconds
  std::string frame;
};

std::vector<TapFrame> readTap(const std::filesystem::path& path) {
  std::vector<TapFrame> frames;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string stamp, interface, frame;
    if (!(fields >> stamp >> interface >> frame) || stamp.size() < 3 || stamp.front() != '(') continue;
    frames.push_back({std::stod(stamp.substr(1, stamp.size() - 2)), frame});
  }
  return frames;
}

// Decoded lines of one message: signal name to value, in frame order.
std::vector<std::map<std::string, double>> decodedOf(const std::string& output, const std::string& prefix) {
  std::vector<std::map<std::string, double>> lines;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(prefix + " ", 0) != 0) continue;
    std::istringstream items(line.substr(prefix.size()));
    std::map<std::string, double> values;
    std::string item;
    while (items >> item) {
      const auto equals = item.find('=');
      values[item.substr(0, equals)] = std::stod(item.substr(equals + 1));
    }
    lines.push_back(std::move(values));
  }
  return lines;
}

// Lengths of the runs of equal values in a sequence.
std::vector<std::size_t> runLengths(const std::vector<double>& values) {
  std::vector<std::size_t> runs;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i == 0 || values[i] != values[i - 1])
      runs.push_back(1);
    else
      ++runs.back();
  }
  return runs;
}

TEST(SimDbcLoop, PatternsCrossTheVirtualBusAndDecode) {
  TempDir dir;
  const auto dbcPath = dir / "patterns.dbc";
  writeFile(dbcPath, kPatternDbc);
  const auto vcanDir = dir / "vcan";
  std::filesystem::create_directory(vcanDir);
  std::filesystem::permissions(vcanDir, std::filesystem::perms::owner_all);
  const auto tapPath = dir / "tap.log";

  ChildProcess::Options options;
  options.env = {{"Q7_PCAN_LIBRARY", (libDir() / "libq7vcan.so").string()},
                 {"Q7_VCAN_DIR", vcanDir.string()},
                 {"Q7_VCAN_TAP", tapPath.string()}};
  ChildProcess sim(binDir() / "q7-sim",
                   {"PCAN_USBBUS1", "-b", "500000", "--no-xcp", "--dbc", dbcPath.string(), "--dbc-cycle", "100"},
                   options);

  // Two seconds of traffic, measured on the tap's own clock.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<TapFrame> tap;
  while (std::chrono::steady_clock::now() < deadline && sim.running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    tap = readTap(tapPath);
    if (tap.size() > 1 && tap.back().time - tap.front().time > 2.2) break;
  }
  ASSERT_TRUE(sim.running()) << sim.err();
  sim.signal(SIGINT);
  EXPECT_EQ(sim.wait(), 0) << sim.err();
  EXPECT_NE(sim.err().find("sending 3 DBC message(s) from " + dbcPath.string() + " on PCAN_USBBUS1"),
            std::string::npos)
      << sim.err();
  ASSERT_GT(tap.size(), 1u) << "no frames on the tap";
  ASSERT_GT(tap.back().time - tap.front().time, 2.2);

  std::string window;
  std::size_t fast = 0;
  std::vector<double> fastTimes;
  for (const auto& frame : tap) {
    if (frame.time - tap.front().time >= 2.0) break;
    window += "(" + std::to_string(frame.time) + ") vcan " + frame.frame + "\n";
    if (frame.frame.rfind("064#", 0) == 0) {
      ++fast;
      fastTimes.push_back(frame.time);
    }
  }
  // Its 20 ms cycle, by the typical gap between its frames: a loaded machine
  // delays some frames (and the sender then skips those it missed), but
  // never sends more often than the cycle.
  EXPECT_LE(fast, 103u);
  ASSERT_GE(fastTimes.size(), 20u);
  std::vector<double> gaps;
  for (std::size_t i = 1; i < fastTimes.size(); ++i) gaps.push_back(fastTimes[i] - fastTimes[i - 1]);
  std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2), gaps.end());
  EXPECT_NEAR(gaps[gaps.size() / 2], 0.020, 0.002);
  writeFile(dir / "window.log", window);

  const RunResult decoded = runProgram(binDir() / "q7-dbc", {dbcPath.string(), "--decode", (dir / "window.log").string()});
  ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
  EXPECT_EQ(decoded.err.find("not in the DBC"), std::string::npos) << decoded.err;
  EXPECT_EQ(decoded.err.find("invalid CAN frame"), std::string::npos) << decoded.err;

  // The multiplexed message cycles through its pages in order, each frame
  // carrying the signal of its page only.
  const auto muxed = decodedOf(decoded.out, "C8 Muxed");
  ASSERT_GE(muxed.size(), 30u);
  const double pages[] = {1, 2, 5};
  std::size_t start = 0;
  while (start < 3 && pages[start] != muxed[0].at("Page")) ++start;
  ASSERT_LT(start, 3u) << "unexpected first page " << muxed[0].at("Page");
  for (std::size_t i = 0; i < muxed.size(); ++i) {
    const double page = pages[(start + i) % 3];
    EXPECT_EQ(muxed[i].at("Page"), page) << "frame " << i;
    EXPECT_EQ(muxed[i].size(), 2u) << "frame " << i;
    EXPECT_EQ(muxed[i].count(page == 1 ? "P1" : page == 2 ? "P2" : "P5"), 1u) << "frame " << i;
  }

  // The value table steps once a second (50 frames of 20 ms), P, R, N in
  // turn; the flag toggles every half second; the sine stays in its limits.
  const auto fastLines = decodedOf(decoded.out, "64 Fast");
  ASSERT_EQ(fastLines.size(), fast);
  std::vector<double> gears, flags;
  for (const auto& values : fastLines) {
    gears.push_back(values.at("Gear"));
    flags.push_back(values.at("Flag"));
    EXPECT_GE(values.at("Level"), 0.0);
    EXPECT_LE(values.at("Level"), 1000.0);
  }
  const auto gearRuns = runLengths(gears);
  ASSERT_GE(gearRuns.size(), 2u);
  for (std::size_t i = 1; i + 1 < gearRuns.size(); ++i) {
    EXPECT_GE(gearRuns[i], 40u) << "run " << i; // a loaded machine may skip a few frames
    EXPECT_LE(gearRuns[i], 52u) << "run " << i;
  }
  for (std::size_t i = 1; i < gears.size(); ++i) {
    if (gears[i] == gears[i - 1]) continue;
    EXPECT_EQ(gears[i], std::fmod(gears[i - 1] + 1, 3)) << "frame " << i;
  }
  const auto flagRuns = runLengths(flags);
  ASSERT_GE(flagRuns.size(), 3u);
  for (std::size_t i = 1; i + 1 < flagRuns.size(); ++i) {
    EXPECT_GE(flagRuns[i], 18u) << "run " << i;
    EXPECT_LE(flagRuns[i], 27u) << "run " << i;
  }

  // The extended message at the default cycle of 100 ms.
  const auto slow = decodedOf(decoded.out, "1754 Slow_Ext");
  EXPECT_GE(slow.size(), 15u);
  EXPECT_LE(slow.size(), 21u);
  for (const auto& values : slow) {
    EXPECT_GE(values.at("Temp"), -40.0);
    EXPECT_LE(values.at("Temp"), 120.0);
  }
}

} // namespace
} // namespace q7::test

namespace q7::test {
namespace {

TEST(SimDbcLoop, DbcProblemsAreReportedBeforeTheBusIsUsed) {
  TempDir dir;
  ChildProcess::Options options;
  options.env = {{"Q7_PCAN_LIBRARY", (libDir() / "libq7vcan.so").string()}, {"Q7_VCAN_DIR", dir.path().string()}};
  const auto sim = binDir() / "q7-sim";

  auto result = runProgram(sim, {"PCAN_USBBUS1", "-b", "500000", "--no-xcp", "--dbc", (dir / "missing.dbc").string()},
                           options);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "error: cannot open " + (dir / "missing.dbc").string() + "\n");

  writeFile(dir / "broken.dbc", "BO_ 1 A 8 X\n");
  result = runProgram(sim, {"PCAN_USBBUS1", "-b", "500000", "--dbc", (dir / "broken.dbc").string()}, options);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "error: broken.dbc: DBC line 1: ':' expected, found '8'\n");

  // Warnings do not stop the program; here the channel then refuses to open
  // without a bit rate.
  writeFile(dir / "warn.dbc", "BO_ 1 A: 8 X\nBO_ 1 B: 8 X\n");
  result = runProgram(sim, {"PCAN_USBBUS1", "--no-xcp", "--dbc", (dir / "warn.dbc").string()}, options);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err.rfind("warning: message B: identifier used twice, ignored\nerror: PCAN_USBBUS1", 0), 0u)
      << result.err;

  result = runProgram(sim, {"PCAN_USBBUS1", "-b", "500000", "--no-xcp"}, options);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "error: --no-xcp needs --dbc\n");
}

} // namespace
} // namespace q7::test
