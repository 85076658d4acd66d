// The master against the real simulated ECU (q7-sim) over UDP on loopback:
// connect, read the DAQ capabilities, plan, configure, measure and stop.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestEnv.h"
#include "xcp/DaqConfig.h"
#include "xcp/DaqDecoder.h"
#include "xcp/DaqPlanner.h"
#include "xcp/Master.h"
#include "xcp/Names.h"
#include "xcp/UdpTransport.h"

using namespace q7::xcp;
using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kCounterU32 = 0x10018; // sim_counter_u32, +1 per 1 ms
constexpr std::uint32_t kRamp = 0x10020;       // sim_ramp, SWORD on "10ms"

// Passes everything through and keeps the command code of each packet sent.
class RecordingTransport : public ITransport {
public:
  explicit RecordingTransport(ITransport& inner) : inner_(inner) {}
  void setSink(IPacketSink* sink) override { inner_.setSink(sink); }
  q7::Result<void> start() override { return inner_.start(); }
  void stop() override { inner_.stop(); }
  q7::Result<void> send(Bytes packet) override {
    {
      std::lock_guard lock(mutex_);
      codes_.push_back(packet.empty() ? 0 : packet[0]);
    }
    return inner_.send(packet);
  }
  std::uint64_t maxPacketSize() const override { return inner_.maxPacketSize(); }
  std::vector<std::uint8_t> codes() const {
    std::lock_guard lock(mutex_);
    return codes_;
  }

private:
  ITransport& inner_;
  mutable std::mutex mutex_;
  std::vector<std::uint8_t> codes_;
};

// Keeps the counter of every record of list 0 and the slave's time stamp of
// every record of each list.
class CounterRecords : public IDaqRecordSink {
public:
  explicit CounterRecords(std::uint16_t counterOffset) : offset_(counterOffset) {}
  void onRecord(const DaqRecord& record) override {
    std::lock_guard lock(mutex_);
    if (record.daqList == 0) {
      const auto* p = record.data.data() + offset_;
      counters_.push_back(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                          std::uint32_t{p[3]} << 24);
      fastTicks_.push_back(record.slaveTicks);
    } else {
      slowTicks_.push_back(record.slaveTicks);
    }
  }
  std::size_t fastRecords() const {
    std::lock_guard lock(mutex_);
    return counters_.size();
  }
  std::vector<std::uint32_t> counters() const {
    std::lock_guard lock(mutex_);
    return counters_;
  }
  std::vector<std::uint64_t> fastTicks() const {
    std::lock_guard lock(mutex_);
    return fastTicks_;
  }
  std::vector<std::uint64_t> slowTicks() const {
    std::lock_guard lock(mutex_);
    return slowTicks_;
  }

private:
  std::uint16_t offset_;
  mutable std::mutex mutex_;
  std::vector<std::uint32_t> counters_;
  std::vector<std::uint64_t> fastTicks_;
  std::vector<std::uint64_t> slowTicks_;
};

// The steps between neighbours that differ from `step`.
std::size_t irregularSteps(const std::vector<std::uint64_t>& values, std::uint64_t step) {
  std::size_t irregular = 0;
  for (std::size_t i = 1; i < values.size(); ++i)
    if (values[i] - values[i - 1] != step) ++irregular;
  return irregular;
}

std::uint16_t startSimulator(q7::test::ChildProcess& sim) {
  const std::string started = "q7-sim running on UDP port ";
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string err = sim.err();
    const auto at = err.find(started);
    if (at != std::string::npos && err.find(',', at) != std::string::npos)
      return static_cast<std::uint16_t>(std::stoul(err.substr(at + started.size())));
    if (!sim.running()) break;
    std::this_thread::sleep_for(5ms);
  }
  ADD_FAILURE() << "q7-sim did not start: " << sim.err();
  return 0;
}

std::ptrdiff_t firstIndex(const std::vector<std::uint8_t>& codes, std::uint8_t code) {
  auto it = std::find(codes.begin(), codes.end(), code);
  return it == codes.end() ? -1 : it - codes.begin();
}

struct Outcome {
  DaqDecoderStats stats;
  std::vector<std::uint32_t> counters;
  std::vector<std::uint64_t> fastTicks;
  std::vector<std::uint64_t> slowTicks;
  std::vector<std::uint8_t> codes;
  std::chrono::duration<double> measured{};
};

// Measures sim_counter_u32 on "1ms" and sim_ramp on "10ms" until the "1ms"
// list has brought `fastRecords` records, which takes their number in
// milliseconds on an idle machine and longer on a loaded one.
Outcome measure(const std::vector<std::string>& simArgs, const MasterOptions& options, std::size_t fastRecords) {
  Outcome outcome;
  const auto program = q7::test::binDir() / "q7-sim";
  if (!std::filesystem::exists(program)) {
    ADD_FAILURE() << "missing " << program;
    return outcome;
  }
  std::vector<std::string> args{"udp", "--udp", "0", "--local"};
  args.insert(args.end(), simArgs.begin(), simArgs.end());
  q7::test::ChildProcess sim(program, args);
  const std::uint16_t port = startSimulator(sim);
  if (port == 0) return outcome;

  UdpTransport udp(UdpTransportConfig{"127.0.0.1", port, 255});
  RecordingTransport transport(udp);
  Master master(transport, options);
  auto connected = master.connect(0);
  if (!connected.ok()) {
    ADD_FAILURE() << connected.error().message;
    return outcome;
  }
  auto info = queryDaqInfo(master);
  if (!info.ok()) {
    ADD_FAILURE() << info.error().message;
    return outcome;
  }
  const DaqEvent* fast = nullptr;
  const DaqEvent* slow = nullptr;
  for (const auto& event : info.value().events) {
    if (event.name == "1ms") fast = &event;
    if (event.name == "10ms") slow = &event;
  }
  if (!fast || !slow) {
    ADD_FAILURE() << "the simulator names no \"1ms\" and \"10ms\" events";
    return outcome;
  }
  EXPECT_EQ(fast->cycleNs, 1'000'000u);
  EXPECT_EQ(slow->cycleNs, 10'000'000u);

  const std::vector<DaqSignal> signals = {{0, {kCounterU32, 0}, 4, fast->channel, 1},
                                          {1, {kRamp, 0}, 2, slow->channel, 1}};
  auto plan = planDaq(signals, info.value(), {connected.value().maxDto, true});
  if (!plan.ok()) {
    ADD_FAILURE() << plan.error().message;
    return outcome;
  }
  EXPECT_EQ(plan.value().lists.size(), 2u);
  auto firstPids = configureDaq(master, plan.value().lists, info.value());
  if (!firstPids.ok()) {
    ADD_FAILURE() << firstPids.error().message;
    return outcome;
  }
  DaqDecoder decoder(plan.value(), info.value(), firstPids.value());
  CounterRecords records(plan.value().placements[0].offset);
  decoder.setRecordSink(&records);
  master.setDtoSink(&decoder);
  auto started = startDaq(master);
  EXPECT_TRUE(started.ok()) << started.error().message;
  const auto begin = std::chrono::steady_clock::now();
  // The measurement itself: records arrive on the receive thread meanwhile.
  const auto deadline = begin + std::chrono::milliseconds(fastRecords * 20 + 30000);
  while (records.fastRecords() < fastRecords && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_GE(records.fastRecords(), fastRecords) << "records did not come in time";
  auto stopped = stopDaq(master);
  outcome.measured = std::chrono::steady_clock::now() - begin;
  EXPECT_TRUE(stopped.ok()) << stopped.error().message;
  master.setDtoSink(nullptr);
  EXPECT_TRUE(master.disconnect().ok());

  outcome.stats = decoder.statistics();
  outcome.counters = records.counters();
  outcome.fastTicks = records.fastTicks();
  outcome.slowTicks = records.slowTicks();
  outcome.codes = transport.codes();
  return outcome;
}

MasterOptions simOptions() {
  MasterOptions options;
  options.timeoutsMs = {200, 200, 200, 200, 200, 200, 20};
  options.connectAttempts = 10;
  return options;
}

} // namespace

TEST(DaqEndToEnd, MeasuresTwoEventsAgainstTheSimulator) {
  const Outcome outcome = measure({}, simOptions(), 2000);
  ASSERT_FALSE(outcome.counters.empty());

  // Every cycle of each list brought its record, by the slave's own counter
  // and time stamps (1 ms ticks), however busy the host was.
  for (std::size_t i = 1; i < outcome.counters.size(); ++i)
    ASSERT_EQ(outcome.counters[i], outcome.counters[i - 1] + 1) << "record " << i;
  EXPECT_EQ(irregularSteps(outcome.fastTicks, 1), 0u);
  EXPECT_EQ(irregularSteps(outcome.slowTicks, 10), 0u);
  // Both lists ran over the same span of slave time.
  ASSERT_FALSE(outcome.slowTicks.empty());
  EXPECT_NEAR(static_cast<double>(outcome.slowTicks.size()), outcome.fastTicks.size() / 10.0, 2.0);
  // Never faster than the host's clock: the slave catches up at most 100 ms
  // of late ticks.
  EXPECT_LE(static_cast<double>(outcome.counters.size()), outcome.measured.count() * 1000.0 + 110);
  EXPECT_EQ(outcome.stats.lostOdts, 0u);
  EXPECT_EQ(outcome.stats.sequenceGaps, 0u);
  EXPECT_EQ(outcome.stats.badPids, 0u);
  EXPECT_EQ(outcome.stats.shortDtos, 0u);
  EXPECT_EQ(outcome.stats.missedCycles, 0u);

  // The configuration reached the slave in the order of the protocol.
  const std::vector<std::uint8_t> order = {0xD6, 0xD5, 0xD4, 0xD3, 0xE2, 0xE1, 0xE0, 0xDE, 0xDD};
  std::ptrdiff_t previous = -1;
  for (std::uint8_t code : order) {
    const std::ptrdiff_t at = firstIndex(outcome.codes, code);
    ASSERT_GT(at, previous) << commandName(code);
    previous = at;
  }
}

TEST(DaqEndToEnd, ConfiguresAndMeasuresWhenResponsesAreDropped) {
  MasterOptions options = simOptions();
  options.timeoutsMs[0] = 50;
  options.synchRetries = 10;
  const Outcome outcome = measure({"--drop", "0.3"}, options, 500);
  ASSERT_FALSE(outcome.counters.empty());
  // Lost responses cost SYNCH and repeats, never the configuration.
  EXPECT_GT(std::count(outcome.codes.begin(), outcome.codes.end(), std::uint8_t{0xFC}), 0);
  EXPECT_GE(outcome.counters.size(), 500u);
  // Whatever went missing in the stream is what the decoder reports.
  std::uint64_t skipped = 0;
  for (std::size_t i = 1; i < outcome.counters.size(); ++i)
    skipped += outcome.counters[i] - outcome.counters[i - 1] - 1;
  EXPECT_EQ(skipped, outcome.stats.missedCycles);
  EXPECT_EQ(outcome.stats.badPids, 0u);
  EXPECT_EQ(outcome.stats.shortDtos, 0u);
  std::printf("with 30%% of the responses dropped: %zu commands, %zu configuration starts, %zu records, "
              "lost ODTs %llu, gaps %llu, missed cycles %llu\n",
              outcome.codes.size(),
              static_cast<std::size_t>(std::count(outcome.codes.begin(), outcome.codes.end(), std::uint8_t{0xD6})),
              outcome.counters.size(), static_cast<unsigned long long>(outcome.stats.lostOdts),
              static_cast<unsigned long long>(outcome.stats.sequenceGaps),
              static_cast<unsigned long long>(outcome.stats.missedCycles));
}
