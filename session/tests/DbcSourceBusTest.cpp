// A passive bus on the virtual CAN bus: q7-sim sends the messages of a DBC
// file with test patterns, a DbcSource in this process records them through
// the real PCAN binding, and the recording must hold what q7-dbc decodes
// from the simulator's bus tap.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "session/DbcSource.h"
#include "session/tests/BusDecodeCheck.h"
#include "storage/Recording.h"
#include "storage/RecordingWriter.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SimProcess.h"
#include "tests/support/PatternDbc.h"
#include "tests/support/TestEnv.h"
#include "tests/support/RecordSinks.h"

using namespace q7;
using namespace q7::session;
using namespace std::chrono_literals;

namespace {

// The bus "Body" of the DBC file on PCAN_USBBUS1 at 500 kbit/s, connected;
// null after a failure, which it reports.
std::unique_ptr<DbcSource> connectedBus(ChannelPool& pool, const std::filesystem::path& dbcPath) {
  BusConfig config;
  config.name = "Body";
  config.dbc = dbcPath;
  config.channel.interfaceName = "PCAN_USBBUS1";
  config.channel.nominal = hal::CanBitTiming{500000, 0};
  auto created = createDbcBus(config, pool);
  if (!created) {
    ADD_FAILURE() << created.error().message;
    return nullptr;
  }
  if (auto connected = created.value()->connect(); !connected) {
    ADD_FAILURE() << "virtual bus: " << connected.error().message;
    return nullptr;
  }
  return std::move(created).value();
}

} // namespace

TEST(DbcSourceBus, RecordsWhatTheSimulatorSendsAsQ7DbcDecodesIt) {
  q7::test::TempDir dir;
  const auto dbcPath = dir / "patterns.dbc";
  q7::test::writeFile(dbcPath, q7::test::kPatternDbc);
  const auto vcanDir = dir / "vcan";
  std::filesystem::create_directory(vcanDir);
  std::filesystem::permissions(vcanDir, std::filesystem::perms::owner_all);
  const auto tapPath = dir / "tap.log";
  ::setenv("Q7_PCAN_LIBRARY", (q7::test::libDir() / "libq7vcan.so").c_str(), 1);
  ::setenv("Q7_VCAN_DIR", vcanDir.c_str(), 1);
  ::unsetenv("Q7_VCAN_TAP");

  q7::test::ChildProcess::Options options;
  options.env = {{"Q7_VCAN_TAP", tapPath.string()}};
  q7::test::ChildProcess sim(q7::test::binDir() / "q7-sim",
                             {"PCAN_USBBUS1", "-b", "500000", "--no-xcp", "--dbc", dbcPath.string()}, options);

  ChannelPool pool; // the PCAN binding, here the virtual bus
  const std::unique_ptr<DbcSource> created = connectedBus(pool, dbcPath);
  ASSERT_TRUE(created);
  DbcSource& bus = *created;

  storage::RecordingInfo info;
  info.source = "Body (DBC on PCAN_USBBUS1, patterns.dbc)";
  info.groups = bus.recordingGroups("Body");
  ASSERT_EQ(info.groups.size(), 6u); // Fast, Muxed, Muxed[m1], Muxed[m2], Muxed[m5], Slow_Ext
  auto writer = storage::RecordingWriter::create(dir / "rec", info, storage::WriterOptions{1 << 20, 50});
  ASSERT_TRUE(writer) << writer.error().message;

  q7::test::CountingRecordSink sink;
  ASSERT_TRUE(bus.startMeasurement(writer.value().get(), 0, &sink));
  // Until every kind of record has come several times (the slow message
  // comes every 100 ms).
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline && sim.running()) {
    const DbcSourceStats stats = bus.statistics();
    if (stats.frames >= 120) break;
    std::this_thread::sleep_for(20ms);
  }
  bus.stopMeasurement();
  ASSERT_TRUE(sim.running()) << sim.err();
  sim.signal(SIGINT);
  EXPECT_EQ(sim.wait(), 0) << sim.err();
  ASSERT_TRUE(writer.value()->close());

  const DbcSourceStats stats = bus.statistics();
  EXPECT_GE(stats.frames, 120u);
  EXPECT_EQ(stats.shortFrames, 0u);
  EXPECT_EQ(stats.unmatchedMuxValues, 0u);
  EXPECT_EQ(sink.total, stats.records);
  EXPECT_EQ(writer.value()->statistics().recordsWritten, stats.records);
  EXPECT_EQ(writer.value()->statistics().recordsDropped, 0u);

  const auto decoded = session::test::decodeWithQ7Dbc(dbcPath, tapPath);
  auto recording = storage::Recording::open(dir / "rec");
  ASSERT_TRUE(recording) << recording.error().message;
  for (const char* group : {"Fast", "Muxed", "Muxed[m1]", "Muxed[m2]", "Muxed[m5]", "Slow_Ext"})
    EXPECT_TRUE(session::test::groupMatchesDecode(*recording.value(), "Body", group, decoded, 3));

  const auto checked = q7::test::runProgram("/usr/bin/python3",
                                            {(q7::test::sourceDir() / "tests/support/check_recording.py").string(),
                                             (dir / "rec").string()});
  EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
}

// The receive thread held (the record sink blocks on its first record)
// while the slave sends four messages every millisecond: the adapter's
// receive queue overflows. The bus counts the overrun and the frames its
// messages' cycles show lost, and the recording keeps the stretch as a gap.
TEST(DbcSourceBus, FramesLostInAStallAreCountedAndKeptAsAGap) {
  q7::test::TempDir dir;
  const auto dbcPath = dir / "fast.dbc";
  q7::test::writeFile(dbcPath, "VERSION \"\"\nBU_: SIM\n"
                               "BO_ 1 A: 8 SIM\n SG_ a : 0|16@1+ (1,0) [0|0] \"\" SIM\n"
                               "BO_ 2 B: 8 SIM\n SG_ b : 0|16@1+ (1,0) [0|0] \"\" SIM\n"
                               "BO_ 3 C: 8 SIM\n SG_ c : 0|16@1+ (1,0) [0|0] \"\" SIM\n"
                               "BO_ 4 D: 8 SIM\n SG_ d : 0|16@1+ (1,0) [0|0] \"\" SIM\n"
                               "BA_ \"GenMsgCycleTime\" BO_ 1 1;\nBA_ \"GenMsgCycleTime\" BO_ 2 1;\n"
                               "BA_ \"GenMsgCycleTime\" BO_ 3 1;\nBA_ \"GenMsgCycleTime\" BO_ 4 1;\n");
  q7::test::setVirtualCanBus(dir / "vcan");
  q7::test::ChildProcess::Options options;
  options.env = q7::test::virtualCanEnv(dir / "vcan");
  q7::test::SimProcess sim({"PCAN_USBBUS1", "-b", "500000", "--no-xcp", "--dbc", dbcPath.string(), "-v"}, options);
  ASSERT_TRUE(sim.started()) << sim.err();

  ChannelPool pool;
  const std::unique_ptr<DbcSource> created = connectedBus(pool, dbcPath);
  ASSERT_TRUE(created);
  DbcSource& bus = *created;
  storage::RecordingInfo info;
  info.groups = bus.recordingGroups("Body");
  auto writer = storage::RecordingWriter::create(dir / "rec", info, storage::WriterOptions{1 << 22, 50});
  ASSERT_TRUE(writer) << writer.error().message;

  class HoldingSink : public xcp::IDaqRecordSink {
  public:
    void onRecord(const xcp::DaqRecord&) override {
      std::unique_lock lock(mutex_);
      if (held_) return;
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    }
    bool waitHeld() {
      std::unique_lock lock(mutex_);
      return changed_.wait_for(lock, 20s, [&] { return held_; });
    }
    void release() {
      std::lock_guard lock(mutex_);
      released_ = true;
      changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
  } sink;
  ASSERT_TRUE(bus.startMeasurement(writer.value().get(), 0, &sink));
  const bool held = sink.waitHeld();
  // More than the adapter's queue holds, at the slave's own pace.
  const std::uint64_t sentBefore = sim.statistic("frames");
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (held && sim.statistic("frames") < sentBefore + 12'000 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  const std::uint64_t framesHeld = bus.statistics().frames;
  sink.release();
  ASSERT_TRUE(held);
  // Frames come again after the stall.
  while (bus.statistics().frames < framesHeld + 4'000 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  bus.stopMeasurement();
  ASSERT_TRUE(writer.value()->close());
  sim.process().signal(SIGINT);
  EXPECT_EQ(sim.process().wait(), 0) << sim.err();

  const DbcSourceStats stats = bus.statistics();
  EXPECT_GE(stats.overruns, 1u);
  EXPECT_GT(stats.lostFrames, 4'000u);
  EXPECT_NE(busLossText(stats).find(" lost in the CAN adapter's receive queue ("), std::string::npos)
      << busLossText(stats);
  auto recording = storage::Recording::open(dir / "rec");
  ASSERT_TRUE(recording) << recording.error().message;
  const auto& gaps = recording.value()->info.gaps;
  const auto gap = std::find_if(gaps.begin(), gaps.end(), [](const storage::DataGap& g) {
    return g.reason == "frames lost in the CAN adapter's receive queue";
  });
  ASSERT_NE(gap, gaps.end());
  EXPECT_EQ(gap->kind, storage::DataGap::Kind::bus);
  EXPECT_EQ(gap->groups.size(), 4u);
  EXPECT_GT(gap->endNs - gap->startNs, 1'000'000'000);
}
