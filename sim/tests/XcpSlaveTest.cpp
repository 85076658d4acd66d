/*
 * Drives an XcpSlave directly, with raw XCP packets and no socket. Commands go in through send(),
 * and the slave hands its answers and DTOs to the function an Output supplies, which stores them
 * or refuses them. The tests then compare the stored bytes and the slave's counters with values
 * worked out by hand. Time is simulated: DAQ events run only when a test calls tick(), so sample
 * counts and timestamps are exact.
 */
#include "sim/XcpSlave.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>

namespace q7::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The returned function captures this, so an Output must stay in place and outlive the slave that
// calls it. With accept false it stores nothing and returns false, which stands for a transport
// that refuses the packet.
struct Output {
  std::vector<Bytes> packets;
  bool accept = true;
  PacketFunction function() {
    return [this](const std::uint8_t* data, std::size_t n) {
      if (!accept) return false;
      packets.emplace_back(data, data + n);
      return true;
    };
  }
};

SimModel defaultModel() { return SimModel::createDefault({0x10000, false, 0}); }

SlaveConfig udpConfig() {
  SlaveConfig config;
  config.maxCto = 255;
  config.maxDto = 1024;
  // DTO timestamps are four bytes wide, which fixes the packet layout the tick test expects.
  config.timestampSize = 4;
  return config;
}

void send(XcpSlave& slave, const Bytes& packet) { slave.handlePacket(packet.data(), packet.size()); }

TEST(XcpSlave, EventTableFromModelCycles) {
  struct Case {
    std::uint32_t cycle;
    std::uint8_t timeCycle;
    std::uint8_t timeUnit;
  };
  // Units 6, 7 and 8 are 1, 10 and 100 ms. The finest unit whose count fits a byte is chosen,
  // rounding down: 2559 ms gives 255 x 10 ms, 2560 gives 25 x 100 ms. From 25600 on the count
  // stays at 255.
  const std::vector<Case> cases = {{0, 0, 9},       {1, 1, 6},      {255, 255, 6},    {256, 25, 7},
                                   {2559, 255, 7},  {2560, 25, 8},  {25599, 255, 8},  {25600, 255, 8},
                                   {100000, 255, 8}};
  for (const auto& c : cases) {
    const auto info = eventInfoFor({"e", c.cycle}, "e");
    EXPECT_EQ(info.timeCycle, c.timeCycle) << c.cycle;
    EXPECT_EQ(info.timeUnit, c.timeUnit) << c.cycle;
    EXPECT_EQ(info.maxDaqList, 1);
    EXPECT_EQ(info.properties, 0x04) << "the DAQ bit: the event serves DAQ lists";
  }
}

TEST(XcpSlave, AnswersThroughThePacketFunction) {
  SimModel model = defaultModel();
  Output out;
  XcpSlave slave(model, out.function(), udpConfig());
  send(slave, {});
  send(slave, {0xFF, 0x00});
  ASSERT_EQ(out.packets.size(), 1u);
  // Resource 0x05 is calibration plus DAQ. The limits follow: 0xFF is maxCto 255, and 0x00, 0x04
  // is maxDto 1024, low byte first.
  EXPECT_EQ(out.packets[0], (Bytes{0xFF, 0x05, 0x80, 0xFF, 0x00, 0x04, 0x01, 0x01}));
  EXPECT_TRUE(slave.isConnected());
  // SHORT_UPLOAD of sim_amplitude: 10.0f little endian.
  send(slave, {0xF4, 4, 0, 0, 0x04, 0x00, 0x01, 0x00});
  EXPECT_EQ(out.packets[1], (Bytes{0xFF, 0x00, 0x00, 0x20, 0x41}));
  slave.disconnect();
  EXPECT_FALSE(slave.isConnected());
  const SlaveStats stats = slave.stats();
  EXPECT_EQ(stats.commands, 3u) << "the empty packet does not count; disconnect() does";
  EXPECT_EQ(stats.responses, 2u);
  out.accept = false;
  send(slave, {0xFF, 0x00});
  EXPECT_EQ(slave.stats().responses, 2u) << "a failed send is not counted";
}

TEST(XcpSlave, WithoutDaqEventsTheResourceIsCalibrationOnly) {
  SimModel model = defaultModel();
  Output out;
  SlaveConfig config = udpConfig();
  config.daqEvents = false;
  XcpSlave slave(model, out.function(), config);
  send(slave, {0xFF, 0x00});
  EXPECT_EQ(out.packets.at(0).at(1), 0x01);
  send(slave, {0xD5, 0, 1, 0});
  // 0xFE 0x20 is the error answer for an unknown command, here to ALLOC_DAQ. The clock request
  // below gets the same, and its index 2 shows that the tick between them sent nothing.
  EXPECT_EQ(out.packets.at(1), (Bytes{0xFE, 0x20}));
  slave.tick(1234);
  send(slave, {0xDC});
  EXPECT_EQ(out.packets.at(2), (Bytes{0xFE, 0x20}));
}

TEST(XcpSlave, DropsTheSeededSequenceButCommandsTakeEffect) {
  // The same decisions on every run, from MINSTD seeded with 12345.
  std::minstd_rand reference(12345);
  std::vector<bool> expected;
  // One draw per answer, dropped when the draw is below the probability. An additional draw in the
  // slave would shift the later decisions and break the match.
  for (int i = 0; i < 20; ++i) expected.push_back(0.5 > std::generate_canonical<double, 53>(reference));

  SimModel model = defaultModel();
  Output out;
  SlaveConfig config = udpConfig();
  config.dropProbability = 0.5;
  XcpSlave slave(model, out.function(), config);
  std::vector<bool> dropped;
  for (int i = 0; i < 20; ++i) {
    const auto before = out.packets.size();
    send(slave, {0xFF, 0x00});
    dropped.push_back(out.packets.size() == before);
  }
  EXPECT_EQ(dropped, expected);

  // Draws lie in [0, 1), so a probability of 1.0 drops each answer.
  slave.setDropProbability(1.0);
  // DOWNLOAD 4 bytes to sim_offset: dropped answers, written data.
  send(slave, {0xF6, 0, 0, 0, 0x0C, 0x00, 0x01, 0x00});
  send(slave, {0xF0, 4, 0x00, 0x00, 0x60, 0x40});
  // The bytes 00 00 60 40 are 0x40600000, the float 3.5.
  EXPECT_EQ(model.value(*model.find("sim_offset")), 3.5);
  const SlaveStats stats = slave.stats();
  EXPECT_EQ(stats.commands, 22u);
  EXPECT_EQ(stats.dropped + stats.responses, 22u);
  // The last two answers were dropped for certain, so only the first 20 commands contribute
  // responses.
  EXPECT_EQ(stats.responses, static_cast<std::uint64_t>(std::count(expected.begin(), expected.end(), false)));
}

TEST(XcpSlave, StatsAfterConnectDroppedAndSentUpload) {
  SimModel model = defaultModel();
  Output out;
  XcpSlave slave(model, out.function(), udpConfig());
  send(slave, {0xFF, 0x00});
  slave.setDropProbability(1.0);
  send(slave, {0xF4, 1, 0, 0, 0x00, 0x00, 0x01, 0x00});
  slave.setDropProbability(0.0);
  send(slave, {0xF5, 1});
  const SlaveStats stats = slave.stats();
  EXPECT_EQ(stats.commands, 3u);
  EXPECT_EQ(stats.responses, 2u);
  EXPECT_EQ(stats.dropped, 1u);
  EXPECT_EQ(out.packets.back(), (Bytes{0xFF, 0x00})) << "the dropped SHORT_UPLOAD advanced the MTA to 0x10001";
}

TEST(XcpSlave, DelaysResponses) {
  SimModel model = defaultModel();
  Output out;
  SlaveConfig config = udpConfig();
  config.responseDelayUs = 20000;
  XcpSlave slave(model, out.function(), config);
  const auto start = std::chrono::steady_clock::now();
  send(slave, {0xFF, 0x00});
  // The delay is spent inside handlePacket(), so the answer is already stored when send() returns.
  // Only a lower bound is checked, as a busy machine may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  EXPECT_EQ(out.packets.size(), 1u);
}

TEST(XcpSlave, TickRunsTheDueEventsWithTheTickAsTimestamp) {
  SimModel model = defaultModel();
  Output out;
  XcpSlave slave(model, out.function(), udpConfig());
  // One list per event, each sampling sim_counter_u8 with a timestamp.
  const std::vector<Bytes> setup = {
      {0xFF, 0x00},          {0xD6},          {0xD5, 0, 3, 0},
      {0xD4, 0, 0, 0, 1},    {0xD4, 0, 1, 0, 1}, {0xD4, 0, 2, 0, 1},
      {0xD3, 0, 0, 0, 0, 1}, {0xD3, 0, 1, 0, 0, 1}, {0xD3, 0, 2, 0, 0, 1},
  };
  for (const auto& packet : setup) send(slave, packet);
  // For each list: point at its first entry, write the address 0x10014 there, bind the list to the
  // event of the same number with timestamps on, and select it. Nothing samples until the 0xDD
  // command starts the selected lists together.
  for (std::uint8_t list = 0; list < 3; ++list) {
    send(slave, {0xE2, 0, list, 0, 0, 0});
    send(slave, {0xE1, 0xFF, 1, 0, 0x14, 0x00, 0x01, 0x00});
    send(slave, {0xE0, 0x10, list, 0, list, 0, 1, 0});
    send(slave, {0xDE, 2, list, 0});
  }
  send(slave, {0xDD, 1});
  for (const auto& packet : out.packets) ASSERT_EQ(packet.at(0), 0xFF) << "setup answered positively";
  // Leaves only DTOs to count below.
  out.packets.clear();
  for (std::uint64_t tick = 0; tick <= 100; ++tick) slave.tick(tick);
  // 101 on "1ms", 11 on "10ms", 2 on "100ms".
  std::map<int, int> perPid;
  // With one ODT per list, a DTO's first byte equals its list number.
  for (const auto& packet : out.packets) ++perPid[packet[0]];
  EXPECT_EQ(perPid[0], 101);
  EXPECT_EQ(perPid[1], 11);
  EXPECT_EQ(perPid[2], 2);
  // At tick 100 all three events are due and list 2 comes last: its PID, the timestamp 100 in four
  // bytes, then the sampled byte.
  EXPECT_EQ(out.packets.back(), (Bytes{0x02, 100, 0, 0, 0, 0}));
  EXPECT_EQ(slave.stats().dtos, 114u);
  out.accept = false;
  slave.tick(101);
  // Tick 101 is a multiple of neither 10 nor 100, so just one DTO is refused.
  EXPECT_EQ(slave.stats().overloads, 1u);
  out.accept = true;
  slave.tick(102);
  EXPECT_EQ(out.packets.back().at(0), 0x80) << "the overload flag on the next DTO";
  send(slave, {0xDC});
  // The clock answer ends with the latest tick, 102, low byte first.
  EXPECT_EQ(out.packets.back(), (Bytes{0xFF, 0, 0, 0, 102, 0, 0, 0}));
}

} // namespace
} // namespace q7::sim
