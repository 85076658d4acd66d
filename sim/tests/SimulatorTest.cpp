#include "sim/Simulator.h"
#include "sim/TickSchedule.h"
#include "sim/tests/UdpSlaveConfig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace q7::sim {
namespace {

constexpr std::int64_t kMs = 1'000'000;

TEST(TickSchedule, CatchesUpShortStallsAndDropsLongOnes) {
  TickSchedule schedule{0};
  // On time: each deadline one period after the last.
  EXPECT_EQ(schedule.advance(100), 1 * kMs);
  EXPECT_EQ(schedule.advance(1 * kMs + 50), 2 * kMs);
  // A 50 ms stall: the next 50 deadlines have all passed, so those ticks run
  // back to back, and the pace resumes on the old grid.
  const std::int64_t now = 52 * kMs;
  int overdue = 0;
  while (schedule.advance(now) <= now) ++overdue;
  EXPECT_EQ(overdue, 50);
  EXPECT_EQ(schedule.deadline, 53 * kMs);
  // A 500 ms stall: one re-base to the present, no catching up.
  const std::int64_t late = schedule.deadline + 500 * kMs;
  EXPECT_EQ(schedule.advance(late), late);
  EXPECT_EQ(schedule.advance(late + 10), late + kMs);
  // Exactly 100 ms late still catches up.
  TickSchedule edge{0};
  EXPECT_EQ(edge.advance(101 * kMs), 1 * kMs);
}

// A packet server that only records what it is asked.
class FakeServer : public IPacketServer {
public:
  explicit FakeServer(bool fail) : fail_(fail) {}
  Result<void> start(PacketCallback onPacket) override {
    ++starts;
    if (fail_) return Error{ErrorCode::ioError, "cannot start"};
    callback = std::move(onPacket);
    return {};
  }
  void stop() override { ++stops; }
  bool send(const std::uint8_t* data, std::size_t n) override {
    sent.emplace_back(data, data + n);
    return true;
  }
  PacketCallback callback;
  std::vector<std::vector<std::uint8_t>> sent;
  int starts = 0;
  int stops = 0;

private:
  bool fail_;
};

TEST(Simulator, TicksStepTheModelAndStopCleanly) {
  auto server = std::make_unique<FakeServer>(false);
  FakeServer* fake = server.get();
  Simulator simulator(SimModel::createDefault({0x10000, false, 0}), std::move(server), udpSlaveConfig());
  ASSERT_TRUE(simulator.start().ok());
  ASSERT_TRUE(simulator.start().ok());
  EXPECT_EQ(fake->starts, 1) << "start on a running simulator does nothing";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (simulator.ticks() < 20 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(simulator.ticks(), 20u);

  // Commands reach the slave through the server's callback; answers leave
  // through the server.
  const std::uint8_t connect[] = {0xFF, 0x00};
  fake->callback(connect, sizeof connect);
  ASSERT_EQ(fake->sent.size(), 1u);
  EXPECT_EQ(fake->sent[0][1], 0x05);

  simulator.stop();
  const std::uint64_t ticks = simulator.ticks();
  const SimModel& model = simulator.model();
  // The counter saw every tick: tick 0 made it 1.
  EXPECT_EQ(model.value(*model.find("sim_counter_u32")), static_cast<double>(ticks));
  EXPECT_EQ(fake->stops, 1);
  simulator.stop();
  EXPECT_EQ(fake->stops, 1);
}

TEST(Simulator, AFailedStartLeavesNothingRunning) {
  auto server = std::make_unique<FakeServer>(true);
  FakeServer* fake = server.get();
  Simulator simulator(SimModel::createDefault({0x10000, false, 0}), std::move(server), udpSlaveConfig());
  const auto started = simulator.start();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message, "cannot start");
  EXPECT_FALSE(simulator.running());
  simulator.stop();
  EXPECT_EQ(fake->stops, 0);
}

TEST(Simulator, UdpFormOwnsAUdpServer) {
  Simulator simulator(SimModel::createDefault({0x10000, false, 0}), UdpServerConfig{0, true}, udpSlaveConfig());
  ASSERT_NE(simulator.udpServer(), nullptr);
  ASSERT_TRUE(simulator.start().ok());
  EXPECT_NE(simulator.udpServer()->boundPort(), 0);
}

} // namespace
} // namespace q7::sim
