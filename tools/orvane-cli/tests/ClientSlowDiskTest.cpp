// orvane-cli recording onto a disk slower than the data. The client runs in
// the test's own process, so that the test can hold the writes of the
// recording's files (the file layer's calls, platform/FileCalls.h) until
// the queue of 64 MiB has filled and records are being dropped.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileCalls.h"
#include "platform/SteadyClock.h"
#include "storage/Recording.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScriptedUdpSim.h"
#include "tools/orvane-cli/ClientMain.h"
#include "tools/orvane-cli/StopFlag.h"
#include "tools/orvane-cli/tests/ClientProgram.h"

namespace q7::tools::test {
namespace {

using q7::test::ScriptedUdpSim;
using q7::test::TempDir;

// The record files, time indexes and pyramids of the recording: their
// writes after the first (the file's header, written as the measurement
// starts) wait while `held`; meta.json and everything else go through.
struct HeldDisk {
  static inline std::atomic<bool> held{true};
  static inline std::mutex mutex;
  static inline std::set<int> recordingFds; // header written
  static inline std::set<int> newFds;       // header still to come

  static int open(const char* path, int flags, mode_t mode) {
    const int fd = platform::systemFileCalls().open(path, flags, mode);
    const std::string name(path);
    const auto endsWith = [&name](const char* end) {
      const std::string tail(end);
      return name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (fd >= 0 && (endsWith(".rec") || endsWith(".tix") || endsWith(".pyr"))) {
      std::lock_guard lock(mutex);
      newFds.insert(fd);
    }
    return fd;
  }
  static int close(int fd) {
    {
      std::lock_guard lock(mutex);
      recordingFds.erase(fd);
      newFds.erase(fd);
    }
    return platform::systemFileCalls().close(fd);
  }
  static ssize_t write(int fd, const void* data, size_t size) {
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (newFds.erase(fd) != 0) {
          recordingFds.insert(fd);
          break;
        }
        if (!held.load() || recordingFds.count(fd) == 0) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return platform::systemFileCalls().write(fd, data, size);
  }
};

// Runs the client in this process with its standard output and error going
// to files, and returns the exit status.
int runClientHere(std::vector<std::string> args, const std::filesystem::path& out, const std::filesystem::path& err) {
  std::vector<std::string> all{"orvane-cli"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  const int savedOut = ::dup(1), savedErr = ::dup(2);
  const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(outFd, 1);
  ::dup2(errFd, 2);
  const int code = clientMain(static_cast<int>(all.size()), argv.data());
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(savedOut, 1);
  ::dup2(savedErr, 2);
  for (int fd : {savedOut, savedErr, outFd, errFd}) ::close(fd);
  return code;
}

// Each cycle of the slave's one DAQ list goes out this many times: records
// of 2 kB at 16 kHz fill the client's queue within seconds.
constexpr int kCopies = 16;

// The DTOs of one cycle (PID 0 and the ODTs after it), sent again and again.
class CycleCopier {
public:
  std::vector<ScriptedUdpSim::Packet> operator()(const ScriptedUdpSim::Packet& dto) {
    std::vector<ScriptedUdpSim::Packet> out;
    if (!dto.empty() && dto[0] == 0 && !cycle_.empty()) {
      for (int copy = 0; copy < kCopies; ++copy) out.insert(out.end(), cycle_.begin(), cycle_.end());
      cycle_.clear();
    }
    cycle_.push_back(dto);
    return out;
  }

private:
  std::vector<ScriptedUdpSim::Packet> cycle_;
};

// The first dropped record is told while the measurement runs, once; the
// stop says what is still to be written; the summary's time is the
// measurement's, not the drain's; the recording keeps the dropped count and
// its stretches, q7-rec shows them, and the run ends with 2.
TEST(ClientSlowDisk, RecordsDroppedForASlowDiskAreToldKeptAndEndWith2) {
  TempDir dir;
  constexpr int kSignals = 512;
  ScriptedUdpSim slave(CycleCopier{}, kSignals);
  ASSERT_TRUE(slave.start());
  const auto a2l = dir / "sim.a2l";
  slave.writeA2l(a2l);
  std::string measurement;
  for (int i = 0; i < kSignals; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s\"sim_signal_%04d\"", i == 0 ? "" : ",", i);
    measurement += name;
  }
  q7::test::writeFile(dir / "config.json", "{\"measurement\": [" + measurement + "]}");
  const auto rec = dir / "rec";

  q7::test::LogCapture log;
  platform::FileCalls calls = platform::systemFileCalls();
  calls.open = HeldDisk::open;
  calls.close = HeldDisk::close;
  calls.write = HeldDisk::write;
  HeldDisk::held = true;
  std::atomic<bool> finished{false};
  std::atomic<std::int64_t> stopAskedNs{0};
  std::atomic<std::int64_t> drainToldNs{0};
  // Stops the measurement a second after the first drop, and lets the disk
  // go on only 1.5 s after the stop said what it still has to write.
  std::thread operatorThread([&] {
    const auto until = [&](const char* text, std::chrono::seconds limit) {
      const auto deadline = std::chrono::steady_clock::now() + limit;
      while (!log.contains(text) && !finished.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    until("recording: the disk does not keep up, records are being dropped", std::chrono::seconds(90));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    stopAskedNs = platform::steadyNs();
    stopRequested.store(true);
    until("still to write after the stop", std::chrono::seconds(30));
    drainToldNs = platform::steadyNs();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    HeldDisk::held = false;
  });
  int code = 0;
  const std::int64_t startedNs = platform::steadyNs();
  std::int64_t endedNs = 0;
  {
    platform::ScopedFileCalls scope(calls);
    code = runClientHere({"-c", (dir / "config.json").string(), "--a2l", a2l.string(), "--udp",
                          "127.0.0.1:" + std::to_string(slave.port()), "measure", "-p", "0", "-t", "120", "-r",
                          rec.string()},
                         dir / "out.txt", dir / "err.txt");
    endedNs = platform::steadyNs();
    finished = true;
    HeldDisk::held = false;
    operatorThread.join();
  }
  stopRequested.store(false);
  slave.stop();

  const std::string err = q7::test::readFile(dir / "err.txt");
  EXPECT_EQ(code, 2) << err;
  const auto errLines = lines(err);
  ASSERT_GE(errLines.size(), 3u) << err;
  const std::string dropping = "recording: the disk does not keep up, records are being dropped";
  const std::size_t told = err.find(dropping);
  const std::size_t drain = err.find("MB still to write after the stop");
  ASSERT_NE(told, std::string::npos) << err;
  ASSERT_NE(drain, std::string::npos) << err;
  EXPECT_EQ(err.find(dropping, told + 1), std::string::npos) << "told once:\n" << err;
  EXPECT_LT(told, drain) << err;
  // The summary, then the line that ends the run; on a machine too busy to
  // read every datagram of the slave, where and what is missing of them.
  std::size_t summary = errLines.size() - 1;
  while (summary > 0 && !parseStatsLine(errLines[summary])) --summary;
  const auto stats = parseStatsLine(errLines[summary]);
  ASSERT_TRUE(stats) << err;
  EXPECT_TRUE(stats->withRecording);
  EXPECT_GT(stats->dropped, 0u);
  EXPECT_LT(drain, err.find(errLines[summary])) << err;
  EXPECT_EQ(errLines[summary + 1], "measure: the recording lacks " + std::to_string(stats->dropped) +
                                       " record(s): the disk did not keep up");
  // The disk went on 1.5 s after the stop: the summary's time is the
  // measurement's, which ended before the stop said what it still had to
  // write (the summary's one decimal may round up by 0.05 s).
  const double stopToEnd = static_cast<double>(endedNs - stopAskedNs.load()) / 1e9;
  EXPECT_GT(stopToEnd, 1.5);
  EXPECT_LE(stats->seconds, static_cast<double>(drainToldNs.load() - startedNs) / 1e9 + 0.05) << err;

  auto recording = storage::Recording::open(rec);
  ASSERT_TRUE(recording.ok()) << recording.error().message;
  const storage::RecordingInfo& info = recording.value()->info;
  EXPECT_EQ(info.recordsDropped, stats->dropped);
  std::uint64_t inStretches = 0;
  ASSERT_FALSE(info.gaps.empty());
  for (const storage::DataGap& gap : info.gaps) {
    // Besides the writer's, the stretches of datagrams a busy machine lost.
    if (gap.kind == storage::DataGap::Kind::lost && stats->lostPackets > 0) continue;
    EXPECT_EQ(gap.kind, storage::DataGap::Kind::dropped);
    EXPECT_LE(gap.startNs, gap.endNs);
    inStretches += gap.records;
  }
  EXPECT_EQ(inStretches, stats->dropped);
  EXPECT_EQ(recording.value()->recordCount(0), stats->recorded);

  const auto overview = q7::test::runProgram(q7::test::binDir() / "q7-rec", {rec.string()});
  EXPECT_EQ(overview.exitCode, 0) << overview.err;
  EXPECT_NE(overview.out.find("records dropped by the writer: " + std::to_string(stats->dropped) + "\n"),
            std::string::npos)
      << overview.out;
  // The total, then a line per stretch.
  EXPECT_NE(overview.out.find("records dropped "), overview.out.rfind("records dropped ")) << overview.out;
  EXPECT_NE(overview.out.find(" s: the disk did not keep up ("), std::string::npos) << overview.out;
}

} // namespace
} // namespace q7::tools::test
