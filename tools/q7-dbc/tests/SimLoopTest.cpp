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

// Frames on the tap by identifier, as the tap writes it.
std::map<std::string, std::size_t> countsById(const std::vector<TapFrame>& tap) {
  std::map<std::string, std::size_t> counts = {{"064", 0}, {"0C8", 0}, {"00001754", 0}};
  for (const auto& frame : tap) ++counts[frame.frame.substr(0, frame.frame.find('#'))];
  return counts;
}

double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Lengths of the runs of equal values in a sequence; a gap of `pause`
// seconds or more between two values' times also starts a new run.
std::vector<std::size_t> runLengths(const std::vector<double>& values, const std::vector<double>& times, double pause) {
  std::vector<std::size_t> runs;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i == 0 || values[i] != values[i - 1] || times[i] - times[i - 1] >= pause)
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
  // The tap stamps each frame by the wall clock as it is sent: no message
  // can have started its cycle before this.
  const double launched = wallSeconds();
  ChildProcess sim(binDir() / "q7-sim",
                   {"PCAN_USBBUS1", "-b", "500000", "--no-xcp", "--dbc", dbcPath.string(), "--dbc-cycle", "100"},
                   options);

  // Enough frames for three seconds of the 20 ms message, however long a
  // busy machine takes to send them; the limit only ends a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline && sim.running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto counts = countsById(readTap(tapPath));
    if (counts.at("064") >= 160 && counts.at("0C8") >= 30 && counts.at("00001754") >= 15) break;
  }
  ASSERT_TRUE(sim.running()) << sim.err();
  sim.signal(SIGINT);
  EXPECT_EQ(sim.wait(), 0) << sim.err();
  EXPECT_NE(sim.err().find("sending 3 DBC message(s) from " + dbcPath.string() + " on PCAN_USBBUS1"),
            std::string::npos)
      << sim.err();
  const std::vector<TapFrame> tap = readTap(tapPath);
  const auto counts = countsById(tap);
  ASSERT_GE(counts.at("064"), 160u) << "frames stopped coming";
  ASSERT_GE(counts.at("0C8"), 30u) << "frames stopped coming";
  ASSERT_GE(counts.at("00001754"), 15u) << "frames stopped coming";

  // Never more often than the cycles: a message's n-th frame is due n - 1
  // cycles after the program started at the earliest. A busy machine only
  // sends fewer.
  const struct {
    const char* id;
    double cycle;
  } cycles[] = {{"064", 0.020}, {"0C8", 0.050}, {"00001754", 0.100}};
  for (const auto& [id, cycle] : cycles) {
    double last = 0;
    for (const auto& frame : tap)
      if (frame.frame.rfind(std::string(id) + "#", 0) == 0) last = frame.time;
    // A millisecond for the wall clock's drift against the program's.
    EXPECT_LE(counts.at(id), (last - launched + 0.001) / cycle + 1) << id;
  }

  std::string window;
  std::size_t fast = 0;
  std::vector<double> fastTimes;
  for (const auto& frame : tap) {
    window += "(" + std::to_string(frame.time) + ") vcan " + frame.frame + "\n";
    if (frame.frame.rfind("064#", 0) == 0) {
      ++fast;
      fastTimes.push_back(frame.time);
    }
  }
  writeFile(dir / "window.log", window);

  const RunResult decoded = runProgram(binDir() / "q7-dbc", {dbcPath.string(), "--decode", (dir / "window.log").string()});
  ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
  EXPECT_EQ(decoded.err.find("not in the DBC"), std::string::npos) << decoded.err;
  EXPECT_EQ(decoded.err.find("invalid CAN frame"), std::string::npos) << decoded.err;

  // The multiplexed message cycles through its pages in order, each frame
  // carrying the signal of its page only.
  const auto muxed = decodedOf(decoded.out, "C8 Muxed");
  ASSERT_EQ(muxed.size(), counts.at("0C8"));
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

  // The value table steps once a second of the sender's clock (at most 52
  // frames of a 20 ms cycle), P, R, N in turn; the flag toggles every half
  // second (at most 27 frames); the sine stays in its limits. A busy machine
  // sends fewer frames, never more. A pause of the sender as long as a step
  // could join two runs of one value, so a run also ends at such a gap.
  const auto fastLines = decodedOf(decoded.out, "64 Fast");
  ASSERT_EQ(fastLines.size(), fast);
  std::vector<double> gears, flags;
  for (const auto& values : fastLines) {
    gears.push_back(values.at("Gear"));
    flags.push_back(values.at("Flag"));
    EXPECT_GE(values.at("Level"), 0.0);
    EXPECT_LE(values.at("Level"), 1000.0);
  }
  const auto gearRuns = runLengths(gears, fastTimes, 0.25);
  ASSERT_GE(gearRuns.size(), 3u);
  for (std::size_t i = 1; i + 1 < gearRuns.size(); ++i) EXPECT_LE(gearRuns[i], 52u) << "run " << i;
  for (std::size_t i = 1; i < gears.size(); ++i) {
    if (gears[i] == gears[i - 1] || fastTimes[i] - fastTimes[i - 1] >= 0.25) continue;
    EXPECT_EQ(gears[i], std::fmod(gears[i - 1] + 1, 3)) << "frame " << i;
  }
  const auto flagRuns = runLengths(flags, fastTimes, 0.25);
  ASSERT_GE(flagRuns.size(), 6u);
  for (std::size_t i = 1; i + 1 < flagRuns.size(); ++i) EXPECT_LE(flagRuns[i], 27u) << "run " << i;

  // The extended message at the default cycle of 100 ms.
  const auto slow = decodedOf(decoded.out, "1754 Slow_Ext");
  EXPECT_EQ(slow.size(), counts.at("00001754"));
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
