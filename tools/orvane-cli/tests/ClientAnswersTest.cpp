// orvane-cli against links that deliver the slave's answers late or twice:
// a network that repeats datagrams, a slave slow to answer its first
// CONNECT, a CAN slave that stalls on one command. Each name prints its true
// value or an ERROR, never another's.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "storage/Recording.h"
#include "tests/support/Relays.h"
#include "tests/support/ScriptedCanSim.h"
#include "tests/support/ScriptedUdpSim.h"
#include "tests/support/SimProcess.h"
#include "tools/orvane-cli/tests/ClientProgram.h"

namespace q7::tools::test {
namespace {

using Packet = q7::test::ScriptedUdpSim::Packet;
using q7::test::RelayDelays;
using q7::test::ScriptedUdpSim;
using q7::test::TempDir;
using q7::test::UdpRelay;
using namespace std::chrono_literals;

std::vector<Packet> passedOn(const Packet& packet) { return {packet}; }

std::vector<std::string> getArgs(const std::vector<std::string>& names) {
  std::vector<std::string> args{"get"};
  args.insert(args.end(), names.begin(), names.end());
  return args;
}

// A network that delivers every datagram of the slave twice: 1 ms apart,
// or the copy right behind the next datagram. The copy of an answer was
// taken for the next command's, the copy of a DTO recorded as another
// record. Now each copy is found by its CTR and dropped.
TEST(ClientAnswers, DatagramsDeliveredTwiceAreDroppedAndCounted) {
  using Datagram = UdpRelay::Datagram;
  TempDir dir;
  std::atomic<std::uint64_t> dtos{0};
  ScriptedUdpSim slave([&](const Packet& dto) {
    ++dtos;
    return passedOn(dto);
  });
  ASSERT_TRUE(slave.start());
  const std::vector<std::string> names = {"sim_amplitude", "sim_frequency", "sim_offset", "sim_ramp_step",
                                          "sim_enable"};
  const auto direct = runClient(udpArgs(slave, dir, slave.port(), getArgs(names)));
  ASSERT_EQ(direct.exitCode, 0) << direct.err;
  for (const bool behindTheNext : {false, true}) {
    SCOPED_TRACE(behindTheNext ? "the copy behind the next datagram" : "the copy 1 ms later");
    std::optional<Datagram> copy; // on the relay's thread
    std::unique_ptr<UdpRelay> twice;
    if (behindTheNext) {
      twice = std::make_unique<UdpRelay>(slave.port(), UdpRelay::Rewrite([&copy](const Datagram& datagram) {
                                           std::vector<UdpRelay::Relayed> out{{datagram}};
                                           if (copy) out.push_back({*copy});
                                           copy = datagram;
                                           return out;
                                         }));
    } else {
      twice = std::make_unique<UdpRelay>(slave.port(), [](const Datagram&) { return RelayDelays{0ms, 1ms}; });
    }
    for (int run = 0; run < 5; ++run) {
      const auto got = runClient(udpArgs(slave, dir, twice->port(), getArgs(names)));
      EXPECT_EQ(got.exitCode, 0) << got.err;
      EXPECT_EQ(got.out, direct.out) << "run " << run;
    }

    const std::string rec = (dir / (behindTheNext ? "behind" : "later")).string();
    const std::uint64_t before = dtos.load();
    const auto measured =
        measureUntilSent(udpArgs(slave, dir, twice->port(), {"measure", "-s", "sim_counter_u32", "-t", "0", "-p", "0", "-r", rec}),
                         [&] { return dtos.load() - before; }, 100);
    const std::uint64_t sent = dtos.load() - before;
    ASSERT_EQ(measured.exitCode, 0) << measured.err;
    const auto stats = parseStatsLine(lines(measured.err).back());
    ASSERT_TRUE(stats) << measured.err;
    EXPECT_LE(stats->records, sent);
    EXPECT_GT(stats->records + 50, sent) << "the records of the DTOs sent, once each";
    EXPECT_EQ(stats->lostPackets, 0u) << measured.err;
    EXPECT_NE(lines(measured.err).back().find(", duplicate packets "), std::string::npos) << measured.err;
    const auto span = recordedCounterSpan(rec, "sim_counter_u32");
    ASSERT_TRUE(span);
    ASSERT_GT(span->records, 100u);
    EXPECT_EQ(span->repeats, 0u) << "records taken twice";
  }
  slave.stop();
}

// A slave slow to answer its first CONNECT (just after power-up, say): the
// second attempt takes the first answer, and its own comes behind it. Every
// later command used to take the answer of the one before: info lost its DAQ
// lines, measure failed on GET_DAQ_EVENT_INFO.
TEST(ClientAnswers, AConnectAnsweredLateLeavesNoAnswerBehind) {
  TempDir dir;
  std::atomic<std::uint64_t> dtos{0};
  ScriptedUdpSim slave([&](const Packet& dto) {
    ++dtos;
    return passedOn(dto);
  });
  ASSERT_TRUE(slave.start());
  const auto direct = runClient(udpArgs(slave, dir, slave.port(), {"info"}));
  ASSERT_EQ(direct.exitCode, 0) << direct.err;
  // The slave's T1 is 1 s: its first answer comes 1.5 s late, and what it
  // answers meanwhile right behind it.
  for (const char* command : {"info", "measure"}) {
    SCOPED_TRACE(command);
    std::atomic<bool> heldOne{false};
    UdpRelay slow(slave.port(), [&](const UdpRelay::Datagram& datagram) {
      const bool connectAnswer = datagram.size() == 12 && datagram[4] == 0xFF;
      if (connectAnswer && !heldOne.exchange(true)) return RelayDelays{1500ms};
      return RelayDelays{0ms};
    });
    if (std::string(command) == "info") {
      const auto info = runClient(udpArgs(slave, dir, slow.port(), {"info"}));
      EXPECT_EQ(info.exitCode, 0) << info.err;
      // The same but for the port in the first line.
      const auto shown = lines(info.out);
      const auto expected = lines(direct.out);
      ASSERT_EQ(shown.size(), expected.size()) << info.out;
      for (std::size_t i = 1; i < shown.size(); ++i) EXPECT_EQ(shown[i], expected[i]);
    } else {
      const auto measured = measureUntilSent(
          udpArgs(slave, dir, slow.port(), {"measure", "-s", "sim_counter_u32", "-t", "0", "-p", "0"}),
          [&] { return dtos.load(); }, 100);
      EXPECT_EQ(measured.exitCode, 0) << measured.err;
      const auto stats = parseStatsLine(lines(measured.err).back());
      ASSERT_TRUE(stats) << measured.err;
      EXPECT_GT(stats->records, 100u);
    }
    EXPECT_TRUE(heldOne.load());
  }
  slave.stop();
}

// The slave itself on the virtual CAN bus sends every answer 20 to 30 ms
// after its command, and one SHORT_UPLOAD's 1.05 to 1.1 s after it, past
// the client's T1 of 1 s: that late answer comes out of turn, after the
// SYNCH's, and right beside the answer of a later upload, as long as it.
// A late answer used to become the next name's value ("offset" printed the
// bytes of 1.5f), surely when it came right ahead of that name's own. In
// every run each name prints its own value or an error naming it.
TEST(ClientAnswers, ALateCanAnswerIsNoOtherNamesValueInAnyRun) {
  TempDir dir;
  q7::test::setVirtualCanBus(dir / "bus");
  q7::test::ScriptedCanSim slave(passedOn, "PCAN_USBBUS1");
  ASSERT_TRUE(slave.opened());
  using Clock = std::chrono::steady_clock;
  struct Held {
    Clock::time_point due;
    Packet answer;
    Packet address; // of a late answer held until an upload from elsewhere
  };
  std::mutex heldMutex;
  std::vector<Held> held;
  std::atomic<bool> delaying{false};
  std::atomic<int> uploadsLeft{-1}; // SHORT_UPLOADs before the late one; below 0: none
  std::atomic<int> lateMs{1050};    // 0: until the next name's upload, right ahead of its answer
  std::atomic<int> everyMs{20};
  std::atomic<bool> lateSent{false};
  slave.setAnswerScript([&](const Packet& command, const Packet& answer) {
    if (!delaying.load()) return std::vector<Packet>{answer};
    const auto now = Clock::now();
    const auto every = std::chrono::milliseconds(everyMs.load());
    const bool upload = command[0] == 0xF4 && command.size() >= 8;
    const Packet address = upload ? Packet(command.begin() + 4, command.begin() + 8) : Packet{};
    std::lock_guard lock(heldMutex);
    if (upload && uploadsLeft.fetch_sub(1) == 0) {
      lateSent.store(true);
      if (lateMs.load() == 0) {
        held.push_back({Clock::time_point::max(), answer, address});
        return std::vector<Packet>{};
      }
      held.push_back({now + std::chrono::milliseconds(lateMs.load()), answer, {}});
      return std::vector<Packet>{};
    }
    for (Held& h : held)
      if (upload && !h.address.empty() && h.address != address) {
        h.due = now + every; // goes out in the same pass, ahead of this one's
        h.address.clear();
      }
    held.push_back({now + every, answer, {}});
    return std::vector<Packet>{};
  });
  slave.setTicker(1ms, [&] {
    std::vector<Packet> due;
    std::lock_guard lock(heldMutex);
    std::stable_sort(held.begin(), held.end(), [](const Held& a, const Held& b) { return a.due < b.due; });
    const auto now = Clock::now();
    while (!held.empty() && held.front().due <= now) {
      due.push_back(std::move(held.front().answer));
      held.erase(held.begin());
    }
    return due;
  });
  ASSERT_TRUE(slave.start());
  const auto a2l = dir / "sim.a2l";
  slave.writeA2l(a2l);
  q7::test::ChildProcess::Options bus;
  bus.env = q7::test::virtualCanEnv(dir / "bus");
  const std::vector<std::string> names = {"sim_amplitude", "sim_offset", "sim_frequency", "sim_ramp_step",
                                          "sim_offset", "sim_amplitude"};
  std::vector<std::string> args{"-i", "PCAN_USBBUS1", "-b", "500000", "--a2l", a2l.string()};
  const auto getAll = getArgs(names);
  args.insert(args.end(), getAll.begin(), getAll.end());
  const auto truth = runClient(args, bus);
  ASSERT_EQ(truth.exitCode, 0) << truth.err;
  const auto expected = lines(truth.out);
  ASSERT_EQ(expected.size(), names.size()) << truth.out;

  delaying.store(true);
  for (int run = 0; run < 24; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    // Late by 1.05 s with answers 20 ms late, or by 1.1 s with 30 ms; on
    // the first, second or third name's upload. The last four runs hold
    // the late answer until the next name's upload and send it right ahead
    // of that one's answer, both before the client looks.
    lateMs.store(run >= 20 ? 0 : run % 2 == 0 ? 1050 : 1100);
    everyMs.store(run % 2 == 0 ? 20 : 30);
    lateSent.store(false);
    uploadsLeft.store(run % 3);
    const auto got = runClient(args, bus);
    EXPECT_TRUE(lateSent.load());
    const auto printed = lines(got.out);
    ASSERT_EQ(printed.size(), names.size()) << got.out << got.err;
    bool failed = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::string error = valueLine(names[i], "ERROR ");
      error.pop_back(); // the line end
      if (printed[i].rfind(error, 0) == 0) {
        failed = true;
        continue;
      }
      EXPECT_EQ(printed[i], expected[i]) << "name " << i << "\n" << got.err;
    }
    EXPECT_EQ(got.exitCode, failed ? 1 : 0) << got.err;
    // What the slave still holds goes out before the next run.
    for (;;) {
      {
        std::lock_guard lock(heldMutex);
        if (held.empty()) break;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  slave.stop();
}

// q7-sim on one virtual CAN bus and the client on another, a relay
// between them; the client's T1 is 200 ms.
class ClientCanAnswers : public ::testing::Test {
protected:
  void SetUp() override {
    q7::test::setVirtualCanBus(dir / "bus");
    const std::string a2l = (dir / "can.a2l").string();
    ASSERT_EQ(
        q7::test::runProgram(q7::test::binDir() / "q7-sim", {"PCAN_USBBUS2", "--a2l", a2l, "--a2l-only"}).exitCode, 0);
    bus.env = q7::test::virtualCanEnv(dir / "bus");
    sim = std::make_unique<q7::test::SimProcess>(std::vector<std::string>{"PCAN_USBBUS2", "-b", "500000"}, bus);
    ASSERT_TRUE(sim->started()) << sim->err();
    std::ofstream(config) << R"({"a2l": ")" << a2l
                          << R"(", "can": {"interface": "PCAN_USBBUS1", "bitrate": 500000},
                                 "xcp": {"timeoutsMs": [200, 200, 200, 200, 200, 200, 20]}})";
  }
  q7::test::RunResult get(const std::vector<std::string>& names) {
    std::vector<std::string> args{"-c", config.string()};
    const auto getAll = getArgs(names);
    args.insert(args.end(), getAll.begin(), getAll.end());
    return runClient(args, bus);
  }
  // What get prints for the names through a relay that passes every frame at once.
  std::string truth(const std::vector<std::string>& names) {
    q7::test::CanRelay plain("PCAN_USBBUS1", "PCAN_USBBUS2", [](const hal::CanFrame&) { return RelayDelays{0ms}; });
    EXPECT_TRUE(plain.opened());
    const auto got = get(names);
    EXPECT_EQ(got.exitCode, 0) << got.err;
    return got.out;
  }

  TempDir dir;
  q7::test::ChildProcess::Options bus;
  std::unique_ptr<q7::test::SimProcess> sim;
  std::filesystem::path config = dir / "can.json";
};

// On CAN no counter tells a late answer: the slave stalls on one upload for
// longer than T1 and the SYNCH attempts after it, then answers everything in
// order: the next uploads took the SYNCHs' ERR_CMD_SYNCH as their answers and
// the connection was lost on a stale one. Now the next command re-synchronises
// first.
TEST_F(ClientCanAnswers, ASlaveThatStallsNeverGivesAnotherCommandsAnswer) {
  // A stall of 1.1 s outlasts the upload, its SYNCH attempts and some of the
  // next name's.
  const std::vector<std::string> names = {"sim_amplitude", "sim_offset", "sim_offset", "sim_offset", "sim_offset",
                                          "sim_ramp_step", "sim_enable"};
  const std::string expectedText = truth(names);
  // The answer to the first SHORT_UPLOAD (sim_amplitude's) stalls, and the
  // answers behind it wait, then come 30 ms apart.
  std::atomic<bool> uploadSeen{false};
  std::atomic<bool> stalled{false};
  q7::test::CanRelay stalling(
      "PCAN_USBBUS1", "PCAN_USBBUS2",
      [&](const hal::CanFrame&) {
        if (uploadSeen.load() && !stalled.exchange(true)) return RelayDelays{1100ms};
        return RelayDelays{0ms};
      },
      [&](const hal::CanFrame& command) {
        if (command.length > 0 && command.data[0] == 0xF4) uploadSeen.store(true);
      },
      30ms);
  ASSERT_TRUE(stalling.opened());
  const auto got = get(names);
  EXPECT_TRUE(stalled.load());
  const auto expected = lines(expectedText);
  const auto printed = lines(got.out);
  ASSERT_EQ(printed.size(), names.size()) << got.out << got.err;
  std::size_t errors = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string error = valueLine(names[i], "ERROR ");
    error.pop_back(); // the line end
    if (printed[i].rfind(error, 0) == 0) {
      // Only the stalled command's own timeout; an ERR_CMD_SYNCH meant for a
      // SYNCH is no upload's answer either.
      EXPECT_NE(printed[i].find("no response"), std::string::npos) << "name " << i << ": " << printed[i];
      ++errors;
      continue;
    }
    EXPECT_EQ(printed[i], expected.at(i)) << "name " << i;
  }
  EXPECT_GE(errors, 1u) << "sim_amplitude's upload timed out";
  EXPECT_EQ(printed.back(), expected.back()) << "the last name is read once the slave answers again";
  EXPECT_EQ(got.exitCode, 1) << got.err;
}

// The slave answers the first SHORT_UPLOAD 1.2 times T1 late, after the
// SYNCH that followed it and out of turn, while every other answer takes
// 10 ms: the late answer comes while a later name's upload waits, as long
// as that one's own. Each name still prints its own value.
TEST_F(ClientCanAnswers, AnAnswerPastTheTimeLimitIsNoLaterNamesValue) {
  std::vector<std::string> names;
  for (int i = 0; i < 5; ++i)
    for (const char* name : {"sim_amplitude", "sim_offset", "sim_frequency"}) names.push_back(name);
  const auto expected = lines(truth(names));
  std::atomic<bool> uploadSeen{false};
  std::atomic<bool> delayed{false};
  q7::test::CanRelay late(
      "PCAN_USBBUS1", "PCAN_USBBUS2",
      [&](const hal::CanFrame&) {
        if (uploadSeen.load() && !delayed.exchange(true)) return RelayDelays{240ms};
        return RelayDelays{10ms};
      },
      [&](const hal::CanFrame& command) {
        if (command.length > 0 && command.data[0] == 0xF4) uploadSeen.store(true);
      },
      0ms, q7::test::RelayOrder::byTime);
  ASSERT_TRUE(late.opened());
  const auto got = get(names);
  EXPECT_TRUE(delayed.load());
  EXPECT_EQ(got.exitCode, 0) << got.err;
  EXPECT_EQ(lines(got.out), expected) << got.err;
}

} // namespace
} // namespace q7::tools::test
