// orvane-cli on UDP/IP against links and slaves whose CTR tells the client
// something wrong, or nothing: copies that come late, datagrams of several
// packets cut short, slaves whose CTR counts nothing or starts anew, and a
// loss longer than the CTR's range. Each loss is counted once and right, and
// nothing the slave sent once is taken twice.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "session/SessionConfig.h"
#include "storage/Recording.h"
#include "tests/support/Relays.h"
#include "tests/support/ScriptedUdpSim.h"
#include "tests/support/TestEnv.h"
#include "tools/orvane-cli/tests/ClientProgram.h"

namespace q7::tools::test {
namespace {

using Packet = q7::test::ScriptedUdpSim::Packet;
using Datagram = q7::test::UdpRelay::Datagram;
using Relayed = q7::test::UdpRelay::Relayed;
using q7::test::ChildProcess;
using q7::test::ScriptedUdpSim;
using q7::test::TempDir;
using q7::test::UdpRelay;
using namespace std::chrono_literals;

std::vector<Packet> asSent(const Packet& packet) { return {packet}; }

// The slave sends one frame a datagram: its PID after LEN and CTR.
bool isDto(const Datagram& datagram) { return datagram.size() > 4 && datagram[4] < 0xFC; }

void setCounter(Datagram& datagram, std::uint16_t counter) {
  datagram[2] = static_cast<std::uint8_t>(counter);
  datagram[3] = static_cast<std::uint8_t>(counter >> 8);
}
std::uint16_t counterOf(const Datagram& datagram) {
  return static_cast<std::uint16_t>(datagram[2] | datagram[3] << 8);
}

// The summary of a run whose last lines may say what is missing and where.
std::optional<MeasureStats> summaryOf(const std::string& err) { return measureSummary(err); }

// A slave whose CTR stays 0, and one whose CTR is random on its answers and
// events but counts its DTOs. Answers were dropped as copies of the one
// before, or counted tens of thousands of packets lost. Now info shows all,
// a measurement takes every record with no loss and no copy, and the
// client says once that the CTR does not count.
TEST(ClientSlaveCounter, ACounterThatCountsNothingLosesNothing) {
  struct Case {
    const char* what;
    bool dtosToo;
  };
  for (const Case& c : {Case{"always 0", true}, Case{"random on answers", false}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::atomic<std::uint64_t> dtosSent{0};
    ScriptedUdpSim slave([&](const Packet& dto) {
      dtosSent.fetch_add(1);
      return asSent(dto);
    });
    ASSERT_TRUE(slave.start());
    std::uint32_t random = 12345; // on the relay's thread
    UdpRelay relay(slave.port(), UdpRelay::Rewrite([&](const Datagram& datagram) {
                     Datagram changed = datagram;
                     if (c.dtosToo) {
                       setCounter(changed, 0);
                     } else if (!isDto(datagram)) {
                       random = random * 1103515245u + 12345u;
                       setCounter(changed, static_cast<std::uint16_t>(random >> 16));
                     }
                     return std::vector<Relayed>{{changed}};
                   }));
    const auto direct = runClient(udpArgs(slave, dir, slave.port(), {"info"}));
    ASSERT_EQ(direct.exitCode, 0) << direct.err;
    const auto info = runClient(udpArgs(slave, dir, relay.port(), {"info"}));
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(lines(info.out).size(), lines(direct.out).size()) << info.out << info.err;
    EXPECT_NE(info.out.find("status         session 0x00"), std::string::npos) << info.out;

    const auto measured =
        measureUntilSent(udpArgs(slave, dir, relay.port(), {"measure", "-s", "sim_counter_u32", "-p", "0", "-t", "0"}),
                         [&] { return dtosSent.load(); }, 500);
    EXPECT_EQ(measured.exitCode, 0) << measured.err;
    const std::string& err = measured.err;
    const auto stats = summaryOf(err);
    ASSERT_TRUE(stats) << err;
    EXPECT_GT(stats->records, 500u) << err;
    EXPECT_EQ(stats->lostPackets, 0u) << err;
    EXPECT_EQ(stats->duplicates, 0u) << err;
    const std::string told = "XCP on UDP: the ECU's CTR does not count its ";
    const std::size_t at = err.find(told);
    EXPECT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find(told, at + 1) != std::string::npos, c.dtosToo) << err;
    slave.stop();
  }
}

// A slave that restarts mid-run: it goes silent, and answers the client's
// next CONNECT with a CTR that starts from 0 again, where it stood near the
// top of its range before. That is no loss of 65536 minus the old value:
// the run reconnects and ends with 0, without lost packets.
TEST(ClientSlaveCounter, ASlaveThatRestartsCountsAnewWithoutALoss) {
  TempDir dir;
  std::atomic<int> dtos{0};
  std::atomic<bool> rebooting{false};
  std::atomic<bool> quiet{false}; // no DTOs: from the reboot until DAQ is started again
  std::atomic<bool> restarted{false};
  ScriptedUdpSim slave([&](const Packet& dto) {
    if (++dtos == 500) rebooting = quiet = true;
    return quiet ? std::vector<Packet>{} : std::vector<Packet>{dto};
  });
  slave.setAnswerScript([&](const Packet& command, const Packet& answer) {
    const bool startsDaq = command.size() >= 2 && command[0] == 0xDD && command[1] == 1;
    if (startsDaq) quiet = false;
    if (!rebooting) return std::vector<Packet>{answer};
    if (command[0] != 0xFF) return std::vector<Packet>{};
    rebooting = false;
    restarted = true;
    return std::vector<Packet>{answer};
  });
  ASSERT_TRUE(slave.start());
  // The CTR stands at 60000 before the restart and counts from 0 after it.
  std::int32_t offset = 60000; // on the relay's thread
  UdpRelay relay(slave.port(), UdpRelay::Rewrite([&](const Datagram& datagram) {
                   Datagram changed = datagram;
                   if (restarted.exchange(false)) offset = -static_cast<std::int32_t>(counterOf(datagram));
                   setCounter(changed, static_cast<std::uint16_t>(counterOf(datagram) + offset));
                   return std::vector<Relayed>{{changed}};
                 }));
  const auto measured = runClient({"-c", reconnectingConfig(slave, dir, relay.port()).string(), "measure", "-s",
                                   "sim_counter_u32", "-p", "0", "-t", "2"});
  slave.stop();
  EXPECT_EQ(measured.exitCode, 0) << measured.err;
  EXPECT_NE(measured.err.find("** measuring: reconnected after "), std::string::npos) << measured.err;
  const auto stats = summaryOf(measured.err);
  ASSERT_TRUE(stats) << measured.err;
  EXPECT_EQ(stats->reconnects, 1u) << measured.err;
  EXPECT_EQ(stats->lostPackets, 0u) << measured.err;
}

// A network that sends 100 of the slave's DTOs again 50 datagrams later,
// with their CTRs: the copies are dropped and counted, no record is taken
// twice, and nothing counts as lost.
TEST(ClientSlaveCounter, CopiesThatComeLateAreDropped) {
  TempDir dir;
  ScriptedUdpSim slave(asSent);
  ASSERT_TRUE(slave.start());
  int dtos = 0; // on the relay's thread
  std::deque<Datagram> due;
  UdpRelay relay(slave.port(), UdpRelay::Rewrite([&](const Datagram& datagram) {
                   std::vector<Relayed> out{{datagram}};
                   if (!isDto(datagram)) return out;
                   ++dtos;
                   // The copy of DTO k goes out behind DTO k + 50.
                   if (dtos >= 350 && dtos < 450) {
                     out.push_back({due.front()});
                     due.pop_front();
                   }
                   if (dtos >= 300 && dtos < 400) due.push_back(datagram);
                   return out;
                 }));
  const std::string rec = (dir / "rec").string();
  const auto measured = runClient(
      udpArgs(slave, dir, relay.port(), {"measure", "-s", "sim_counter_u32", "-p", "0", "-t", "1.5", "-r", rec}));
  slave.stop();
  EXPECT_EQ(measured.exitCode, 0) << measured.err;
  const auto stats = summaryOf(measured.err);
  ASSERT_TRUE(stats) << measured.err;
  EXPECT_EQ(stats->duplicates, 100u) << measured.err;
  EXPECT_EQ(stats->lostPackets, 0u) << measured.err;
  const auto span = recordedCounterSpan(rec, "sim_counter_u32");
  ASSERT_TRUE(span);
  EXPECT_EQ(span->records, stats->records);
  EXPECT_EQ(span->missing, stats->missedCycles);
  EXPECT_EQ(span->repeats, 0u) << "records taken twice";
}

// A network that holds every 50th DTO back behind the next one, and every
// answer 30 ms, so that the DTOs after the start's answer overtake it. A
// DTO held back is lost only until it comes, and the answer is taken: the
// link counts nothing lost or dropped, and every record is kept.
TEST(ClientSlaveCounter, PacketsHeldBackAreTakenWithoutALoss) {
  TempDir dir;
  ScriptedUdpSim slave(asSent);
  ASSERT_TRUE(slave.start());
  int dtos = 0; // on the relay's thread
  std::vector<Datagram> held;
  std::atomic<int> swapped{0};
  UdpRelay relay(slave.port(), UdpRelay::Rewrite([&](const Datagram& datagram) {
                   if (!isDto(datagram)) return std::vector<Relayed>{{datagram, 30ms}};
                   std::vector<Relayed> out{{datagram}};
                   for (Datagram& dto : held) out.push_back({std::move(dto)});
                   if (!held.empty()) ++swapped;
                   held.clear();
                   if (++dtos % 50 == 0) {
                     held.push_back(datagram);
                     out.erase(out.begin());
                   }
                   return out;
                 }));
  const std::string rec = (dir / "rec").string();
  const auto measured = runClient(
      udpArgs(slave, dir, relay.port(), {"measure", "-s", "sim_counter_u32", "-p", "0", "-t", "1.5", "-r", rec}));
  slave.stop();
  const auto stats = summaryOf(measured.err);
  ASSERT_TRUE(stats) << measured.exitCode << " " << measured.err;
  EXPECT_GT(swapped.load(), 10) << measured.err;
  EXPECT_EQ(stats->lostPackets, 0u) << measured.err;
  EXPECT_EQ(stats->duplicates, 0u) << measured.err;
  EXPECT_EQ(stats->foreignResponses, 0u) << measured.err;
  // Nothing was lost: no stretch of a list is, and the run is clean.
  EXPECT_EQ(measured.exitCode, 0) << measured.err;
  EXPECT_EQ(measured.err.find(") lost "), std::string::npos) << measured.err;
  const auto span = recordedCounterSpan(rec, "sim_counter_u32");
  ASSERT_TRUE(span);
  EXPECT_EQ(span->records, stats->records);
  auto recording = storage::Recording::open(rec);
  ASSERT_TRUE(recording.ok()) << recording.error().message;
  EXPECT_TRUE(recording.value()->info.gaps.empty()) << q7::test::runProgram(q7::test::binDir() / "q7-rec", {rec}).out;
}

// A network that packs three of the slave's DTOs into one datagram and cuts
// the last one short: that one is lost, counted as a malformed datagram,
// and the two whole ones before it are kept. No loss is counted twice.
TEST(ClientSlaveCounter, ADatagramOfThreeDtosWithTheLastCutLosesOnlyThatOne) {
  TempDir dir;
  ScriptedUdpSim slave(asSent);
  ASSERT_TRUE(slave.start());
  std::vector<Datagram> three; // on the relay's thread
  std::atomic<int> joined{0};
  UdpRelay relay(slave.port(), UdpRelay::Rewrite([&](const Datagram& datagram) {
                   std::vector<Relayed> out;
                   if (!isDto(datagram)) {
                     // An answer never overtakes the DTOs before it.
                     for (Datagram& dto : three) out.push_back({std::move(dto)});
                     three.clear();
                     out.push_back({datagram});
                     return out;
                   }
                   three.push_back(datagram);
                   if (three.size() < 3) return out;
                   Datagram one;
                   for (const Datagram& dto : three) one.insert(one.end(), dto.begin(), dto.end());
                   one.resize(one.size() - 2);
                   three.clear();
                   ++joined;
                   out.push_back({one});
                   return out;
                 }));
  const std::string rec = (dir / "rec").string();
  const auto measured = runClient(
      udpArgs(slave, dir, relay.port(), {"measure", "-s", "sim_counter_u32", "-p", "0", "-t", "1.5", "-r", rec}));
  slave.stop();
  EXPECT_EQ(measured.exitCode, 2) << measured.err;
  const auto stats = summaryOf(measured.err);
  ASSERT_TRUE(stats) << measured.err;
  ASSERT_GT(stats->malformedDatagrams, 100u) << measured.err;
  EXPECT_LE(stats->malformedDatagrams, static_cast<unsigned long long>(joined.load()));
  EXPECT_EQ(stats->lostPackets, 0u) << measured.err;
  EXPECT_EQ(lines(measured.err).back(),
            "measure: data missing: " + std::to_string(stats->malformedDatagrams) + " malformed datagrams");
  const auto span = recordedCounterSpan(rec, "sim_counter_u32");
  ASSERT_TRUE(span);
  // The last record may be one before a cut DTO, which the span then ends before.
  EXPECT_LE(span->missing, stats->malformedDatagrams + stats->missedCycles) << measured.err;
  EXPECT_GE(span->missing + 1, stats->malformedDatagrams + stats->missedCycles) << measured.err;
}

// A slave of up to 100,000 DTOs a second (each 1 ms tick of the simulator
// sent as 100 DTOs of a 10 us event, with their own time stamps and counter
// values) whose link loses 200,000 of them in a row, 2 s of data: three
// times the CTR's range and more. The CTR tells 3392; the time stamps tell
// the rest. What the summary counts lost is what the recording lacks.
// The slave loses the stretch itself, its CTR values used up, so the 2 s
// pass as the simulator's own ticks however busy the machine is; and it
// sends each tick's DTOs once the client has taken most of those before,
// so that a client held back loses none in its receive buffer.
TEST(ClientSlaveCounter, ALossPastTheCountersRangeIsFoundByTheTimeStamps) {
  constexpr std::uint8_t kGetDaqResolutionInfo = 0xD9;
  constexpr std::uint8_t kGetDaqEventInfo = 0xD7;
  constexpr int kPerTick = 100;
  constexpr int kLostFrom = 50'000;
  constexpr int kLost = 200'000;
  constexpr int kAfter = 20'000;
  // Below what the client's receive buffer holds with a tick's DTOs on top
  // (a kernel that grants only its default size gives about 400 kB).
  constexpr std::uint64_t kQueuedBeforeATick = 64 * 1024;
  TempDir dir;
  std::atomic<int> dtos{0}; // of the expanded stream: sent or lost
  ScriptedUdpSim* self = nullptr; // set before start()
  ScriptedUdpSim slave([&](const Packet& dto) {
    // PID, time stamp in 1 ms ticks, sim_counter_u32: both 4 bytes, little endian.
    if (dto.size() != 9) return std::vector<Packet>{dto};
    const int first = dtos.fetch_add(kPerTick);
    if (first >= kLostFrom && first < kLostFrom + kLost) {
      self->loseOnTheWay(kPerTick);
      return std::vector<Packet>{};
    }
    const auto read = [&dto](std::size_t at) {
      return std::uint32_t{dto[at]} | std::uint32_t{dto[at + 1]} << 8 | std::uint32_t{dto[at + 2]} << 16 |
             std::uint32_t{dto[at + 3]} << 24;
    };
    const auto write = [](Packet& out, std::size_t at, std::uint32_t value) {
      for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    std::vector<Packet> out(kPerTick, dto);
    for (int i = 0; i < kPerTick; ++i) {
      write(out[static_cast<std::size_t>(i)], 1, read(1) * kPerTick + static_cast<std::uint32_t>(i));
      write(out[static_cast<std::size_t>(i)], 5, read(5) * kPerTick + static_cast<std::uint32_t>(i));
    }
    self->waitForRoom(kQueuedBeforeATick);
    return out;
  });
  self = &slave;
  slave.setAnswerScript([](const Packet& command, const Packet& answer) {
    if (answer[0] != 0xFF) return std::vector<Packet>{answer};
    Packet changed = answer;
    if (command[0] == kGetDaqResolutionInfo && changed.size() >= 8) {
      // Time stamps in ticks of 10 us.
      changed[5] = static_cast<std::uint8_t>((changed[5] & 0x0F) | 0x40);
      changed[6] = 1;
      changed[7] = 0;
    } else if (command[0] == kGetDaqEventInfo && command.size() >= 4 && command[2] == 0 && command[3] == 0 &&
               changed.size() >= 7) {
      changed[4] = 1; // event 0 every 10 us
      changed[5] = 4;
    }
    return std::vector<Packet>{changed};
  });
  ASSERT_TRUE(slave.start());
  // A heartbeat that the 2 s without data leave within, also on a machine
  // that runs the simulator's ticks late.
  slave.writeA2l(dir / "sim.a2l");
  session::SessionConfig config;
  config.a2l = dir / "sim.a2l";
  config.udp.host = "127.0.0.1";
  config.udp.port = slave.port();
  config.reconnect.heartbeatMs = 30'000;
  ASSERT_TRUE(session::saveConnectionConfigFile(dir / "ecu.json", config));
  const auto rec = dir / "rec";
  ChildProcess measuring(clientProgram(), {"-c", (dir / "ecu.json").string(), "measure", "-s", "sim_counter_u32",
                                           "-p", "0", "-r", rec.string()});
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (dtos.load() < kLostFrom + kLost + kAfter && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ASSERT_GE(dtos.load(), kLostFrom + kLost + kAfter) << measuring.err();
  measuring.signal(SIGINT);
  const auto code = measuring.wait(60s);
  slave.stop();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 2) << measuring.err();
  const auto stats = summaryOf(measuring.err());
  ASSERT_TRUE(stats) << measuring.err();
  const auto span = recordedCounterSpan(rec, "sim_counter_u32");
  ASSERT_TRUE(span);
  EXPECT_GE(stats->lostPackets, static_cast<unsigned long long>(kLost)) << measuring.err();
  // Nothing else is lost on the way: every record missing from the recording
  // is one the summary counts, and the summary counts no other.
  EXPECT_EQ(stats->lostPackets + stats->missedCycles, span->missing) << measuring.err();
  EXPECT_EQ(span->records, stats->records);
}

} // namespace
} // namespace q7::tools::test
