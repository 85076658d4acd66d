// orvane-cli against a slave on UDP/IP loopback that sends, in the middle of
// a measurement, DTOs whose time stamps lie behind those before them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/SteadyClock.h"
#include "storage/Recording.h"
#include "tests/support/ScriptedCanSim.h"
#include "tests/support/ScriptedUdpSim.h"
#include "tests/support/SimProcess.h"
#include "tools/orvane-cli/tests/ClientProgram.h"

namespace q7::tools::test {
namespace {

using Packet = q7::test::ScriptedUdpSim::Packet;

constexpr std::int64_t kMs = 1'000'000; // the slave's time stamp tick

std::vector<storage::Sample> allSamples(storage::Recording& recording, const std::string& name) {
  const auto signal = recording.findSignal(name);
  if (!signal) {
    ADD_FAILURE() << name << " is not in the recording";
    return {};
  }
  auto samples = recording.samples(*signal, std::numeric_limits<std::int64_t>::min(),
                                   std::numeric_limits<std::int64_t>::max(), 1'000'000);
  if (!samples) {
    ADD_FAILURE() << name << ": " << samples.error().message;
    return {};
  }
  return std::move(samples).value();
}

// The slave answers GET_DAQ_RESOLUTION_INFO with this TIMESTAMP_MODE (the
// unit in the high nibble, the size in bytes in the low one), one tick each.
void answerTimestampMode(q7::test::ScriptedSim& slave, std::uint8_t mode) {
  slave.setAnswerScript([mode](const Packet& command, const Packet& answer) {
    Packet changed = answer;
    if (command[0] == 0xD9 && changed.size() >= 8 && changed[0] == 0xFF) {
      changed[5] = mode;
      changed[6] = 1;
      changed[7] = 0;
    }
    return std::vector<Packet>{changed};
  });
}

// What the slave sends right behind one DTO of list 0, the 100th.
struct Case {
  const char* what;
  std::vector<Packet> (*forge)(const Packet& real);
};

const Case kCases[] = {
    {"one stale DTO with time stamp 0",
     [](const Packet& real) {
       Packet stale = real;
       std::fill(stale.begin() + 1, stale.begin() + 5, 0);
       return std::vector<Packet>{stale};
     }},
    {"a flood of DTOs with the overload bit and zeros",
     [](const Packet& real) {
       Packet zeros(real.size(), 0);
       zeros[0] = 0x80;
       return std::vector<Packet>(50, zeros);
     }},
};

TEST(ClientTimeStamps, AStepBackKeepsTheRecordingsTimeAxis) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    q7::test::TempDir dir;
    std::atomic<int> forged{0};
    int listZeroDtos = 0; // on the tick thread only
    std::optional<std::uint32_t> firstMs;
    q7::test::ScriptedUdpSim slave([&](const Packet& sent) {
      // Each list has one ODT: PID, the 4-byte time stamp in ms, the data.
      // The stamps count from the first DTO, so that a stamp of 0 lies as
      // far behind in every run, however long the client took to start.
      Packet dto = sent;
      if (dto.size() > 5) {
        const std::uint32_t ms = dto[1] | dto[2] << 8 | dto[3] << 16 | static_cast<std::uint32_t>(dto[4]) << 24;
        if (!firstMs) firstMs = ms;
        for (std::size_t b = 0; b < 4; ++b) dto[1 + b] = static_cast<std::uint8_t>((ms - *firstMs) >> (8 * b));
      }
      std::vector<Packet> out{dto};
      // List 0 (the 1 ms event) has PID 0; its DTOs carry a 4-byte time stamp.
      if ((dto[0] & 0x7F) == 0 && dto.size() > 5 && ++listZeroDtos == 100) {
        for (Packet& more : c.forge(dto)) out.push_back(std::move(more));
        forged = 1;
      }
      return out;
    });
    ASSERT_TRUE(slave.start());
    const auto a2l = dir / "sim.a2l";
    slave.writeA2l(a2l);
    const std::string rec = (dir / "rec").string();
    const auto measured =
        runClient({"--a2l", a2l.string(), "--udp", "127.0.0.1:" + std::to_string(slave.port()), "measure", "-s",
                   "sim_counter_u32", "-s", "sim_sine", "-s", "sim_ramp", "-t", "2", "-p", "1000", "-r", rec});
    slave.stop();
    ASSERT_EQ(measured.exitCode, 0) << measured.err;
    ASSERT_EQ(forged.load(), 1) << "the measurement ended before the 100th DTO";

    const auto errLines = lines(measured.err);
    ASSERT_FALSE(errLines.empty());
    const auto stats = parseStatsLine(errLines.back());
    ASSERT_TRUE(stats) << errLines.back();
    EXPECT_NE(errLines.back().find(", time stamps stepped back 1, recorded "), std::string::npos) << errLines.back();
    EXPECT_EQ(stats->stepsBack, 1u);
    // A step back counts no cycles: at most the 1 ms ticks of the run went
    // missing, never 2^32 of them.
    EXPECT_LT(stats->missedCycles, 10'000u);
    // No printed time lies before the start (by more than the sub-millisecond
    // a better sample may move the first records).
    for (const std::string& line : lines(measured.out)) EXPECT_GT(std::stod(line.substr(0, 10)), -0.001) << line;

    auto opened = storage::Recording::open(rec);
    ASSERT_TRUE(opened) << opened.error().message;
    storage::Recording& recording = *opened.value();
    const auto counters = allSamples(recording, "sim_counter_u32"); // group 0, +1 a tick
    const auto ramp = allSamples(recording, "sim_ramp");            // group 1, the 10 ms event
    ASSERT_GT(counters.size(), 200u);
    ASSERT_GT(ramp.size(), 20u);
    for (const auto* group : {&counters, &ramp})
      for (std::size_t i = 1; i < group->size(); ++i)
        ASSERT_GT((*group)[i].timestampNs, (*group)[i - 1].timestampNs) << "record " << i;

    // The counter counts the slave's ticks, so with a time axis that holds,
    // time minus counter stays within the transmission delays (the forged
    // zeros aside).
    const auto spread = [](const std::vector<std::int64_t>& offsets) {
      if (offsets.empty()) return std::int64_t{0};
      return *std::max_element(offsets.begin(), offsets.end()) - *std::min_element(offsets.begin(), offsets.end());
    };
    std::vector<std::int64_t> listZero;
    for (const storage::Sample& sample : counters)
      if (sample.raw != 0) listZero.push_back(sample.timestampNs - static_cast<std::int64_t>(sample.raw) * kMs);
    EXPECT_LT(spread(listZero), 500 * kMs);
    // List 1 keeps its clock too. The ramp rises by 50 (0.5 %) every 10 ms
    // and wraps by 20000, so its steps count the slave's time also where a
    // datagram was lost.
    std::vector<std::int64_t> listOne;
    std::int64_t steps = 0;
    for (std::size_t i = 0; i < ramp.size(); ++i) {
      if (i > 0) steps += ((static_cast<std::int64_t>(ramp[i].raw - ramp[i - 1].raw) % 20000 + 20000) % 20000) / 50;
      listOne.push_back(ramp[i].timestampNs - steps * 10 * kMs);
    }
    EXPECT_LT(spread(listOne), 500 * kMs);
  }
}


// The slave's time stamps as 2 bytes of 10 us, wrapping every 655 ms (the
// first wrap half a millisecond after its first DTO, before the first
// records of the 10 and 100 ms lists), and its first 25 ticks held in its
// queue and sent at once. The records of one tick carry one time in the
// lists of the 1, 10 and 100 ms events (they lay whole wraps apart), and the
// first records keep the slave's spacing (they came within a few
// milliseconds).
TEST(ClientTimeStamps, ShortTimeStampsKeepOneClockAndTheFirstRecordsTheirSpacing) {
  q7::test::TempDir dir;
  std::vector<Packet> held; // on the tick thread only
  bool released = false;
  std::optional<std::uint32_t> firstMs;
  q7::test::ScriptedUdpSim slave([&](const Packet& dto) {
    // Each list has one ODT: PID, the 4-byte time stamp in ms, the data. The
    // stamp goes on in 10 us, 2 bytes of it.
    if (dto.size() < 5) return std::vector<Packet>{dto};
    const std::uint32_t ms = dto[1] | dto[2] << 8 | dto[3] << 16 | static_cast<std::uint32_t>(dto[4]) << 24;
    if (!firstMs) firstMs = ms;
    const std::uint32_t ticks = 65'536 - 50 + (ms - *firstMs) * 100;
    Packet shorter{dto[0], static_cast<std::uint8_t>(ticks), static_cast<std::uint8_t>(ticks >> 8)};
    shorter.insert(shorter.end(), dto.begin() + 5, dto.end());
    held.push_back(std::move(shorter));
    if (!released && held.size() < 25) return std::vector<Packet>{};
    released = true;
    std::vector<Packet> out;
    out.swap(held);
    return out;
  });
  answerTimestampMode(slave, 0x42); // 2 bytes of 10 us
  ASSERT_TRUE(slave.start());
  const auto a2l = dir / "sim.a2l";
  slave.writeA2l(a2l);
  const std::string rec = (dir / "rec").string();
  const auto measured = runClient({"--a2l", a2l.string(), "--udp", "127.0.0.1:" + std::to_string(slave.port()),
                                   "measure", "-s", "sim_counter_u32", "-s", "sim_counter_u32@1", "-s",
                                   "sim_counter_u32@2", "-t", "1.5", "-p", "0", "-r", rec});
  slave.stop();
  ASSERT_EQ(measured.exitCode, 0) << measured.err;

  auto opened = storage::Recording::open(rec);
  ASSERT_TRUE(opened) << opened.error().message;
  storage::Recording& recording = *opened.value();
  ASSERT_EQ(recording.info.groups.size(), 3u);
  std::map<std::string, std::vector<storage::Sample>> byEvent;
  for (std::uint16_t group = 0; group < 3; ++group) {
    auto samples = recording.samples(storage::SignalRef(group, 0), std::numeric_limits<std::int64_t>::min(),
                                     std::numeric_limits<std::int64_t>::max(), 1'000'000);
    ASSERT_TRUE(samples) << samples.error().message;
    byEvent[recording.info.groups[group].name] = std::move(samples).value();
  }
  const auto& fast = byEvent["1ms"];
  ASSERT_GT(fast.size(), 1000u);
  ASSERT_GT(byEvent["100ms"].size(), 10u);
  std::map<double, std::int64_t> fastTimes; // by the counter, the slave's tick
  for (const storage::Sample& sample : fast) fastTimes[sample.raw] = sample.timestampNs;
  for (const char* event : {"10ms", "100ms"})
    for (const storage::Sample& sample : byEvent[event]) {
      const auto same = fastTimes.find(sample.raw);
      if (same == fastTimes.end()) continue; // a datagram lost on loopback
      EXPECT_LT(std::abs(sample.timestampNs - same->second), 2 * kMs) << event << " at tick " << sample.raw;
    }
  for (std::size_t i = 1; i < fast.size(); ++i) {
    const double ticks = fast[i].raw - fast[i - 1].raw;
    const auto spacing = static_cast<double>(fast[i].timestampNs - fast[i - 1].timestampNs);
    EXPECT_GE(spacing, 0.9 * ticks * kMs) << "record " << i;
  }
}

// Holds `held` (SIGSTOP) until `more` more of `count` have passed, or
// `longest`: the slave's own pace, however busy the machine.
bool holdWhile(q7::test::ChildProcess& held, const std::atomic<int>& count, int more,
               std::chrono::milliseconds longest = std::chrono::seconds(30)) {
  held.signal(SIGSTOP);
  const int until = count.load() + more;
  const auto deadline = std::chrono::steady_clock::now() + longest;
  while (count.load() < until && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  held.signal(SIGCONT);
  return count.load() >= until;
}

bool waitForCount(const std::atomic<int>& count, int atLeast, std::chrono::milliseconds longest = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + longest;
  while (count.load() < atLeast && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return count.load() >= atLeast;
}

// A slave of three lists (the 1, 10 and 100 ms events) of sim_counter_u32,
// whose time stamps a script makes 2 bytes of 1 us of the time each DTO
// leaves, wrapping every 65.5 ms: the clock of a real ECU, which a busy
// machine's late ticks do not hold up. The client measures into a recording
// and is held for 1.5 s of the slave's ticks.
class HeldShortTimeStamps {
public:
  using Packet = q7::test::ScriptedSim::Packet;
  // A record this far off the time its DTO left lies a wrap (65.5 ms) off,
  // or more: a busy machine's delays are shorter.
  static constexpr std::int64_t kOffNs = 20 * kMs;

  // The DTO script, for a slave whose own stamps have `stampBytes`.
  q7::test::ScriptedSim::DtoScript script(std::size_t stampBytes) {
    return [this, stampBytes](const Packet& dto) {
      if (dto.size() < 1 + stampBytes + 4) return std::vector<Packet>{dto};
      const std::int64_t now = platform::steadyNs();
      const std::uint8_t list = dto[0] & 0x7F;
      std::uint32_t counter = 0;
      for (std::size_t i = 0; i < 4; ++i) counter |= static_cast<std::uint32_t>(dto[1 + stampBytes + i]) << (8 * i);
      std::lock_guard lock(mutex_);
      if (!startNs_) startNs_ = now;
      const std::uint64_t us = 12'345 + static_cast<std::uint64_t>(now - *startNs_) / 1000;
      // The cycles the ECU itself skips when the tick runs late, as the
      // decoder counts them: a step of m cycles, rounded, misses m - 1.
      if (list < 2 && lastUs_[list]) {
        const std::uint64_t cycle = list == 0 ? 1000 : 10'000;
        const std::uint64_t m = (cycle / 2 + us - *lastUs_[list]) / cycle;
        if (m > 1) skippedCycles_ += m - 1;
      }
      if (list < 2) lastUs_[list] = us;
      if (list < 3) sentNs_[list][counter] = now;
      Packet shorter{dto[0], static_cast<std::uint8_t>(us), static_cast<std::uint8_t>(us >> 8)};
      shorter.insert(shorter.end(), dto.begin() + 1 + static_cast<std::ptrdiff_t>(stampBytes), dto.end());
      if (list == 0) ++fastDtos;
      return std::vector<Packet>{shorter};
    };
  }

  // Runs the client with `link` (its link and A2L options), holds it, stops
  // it with Ctrl-C and checks its summary and recording: every record of
  // every list lies where the time its DTO left puts it (within kOffNs), the
  // missed cycles are those the slave skipped, and what the 1 ms list lacks
  // the summary counts as lost on the way. `slave` is stopped after the run.
  void measureHeld(q7::test::ScriptedSim& slave, const std::vector<std::string>& link,
                   const q7::test::ChildProcess::Options& env, const std::filesystem::path& rec) {
    std::vector<std::string> args = link;
    for (const char* arg : {"measure", "-s", "sim_counter_u32", "-s", "sim_counter_u32@1", "-s", "sim_counter_u32@2",
                            "-t", "0", "-p", "0", "-r"})
      args.emplace_back(arg);
    args.push_back(rec.string());
    q7::test::ChildProcess measuring(clientProgram(), args, env);
    ASSERT_TRUE(measuring.waitForErrorOutput("measuring 3 signal(s)", std::chrono::seconds(60))) << measuring.err();
    ASSERT_TRUE(waitForCount(fastDtos, fastDtos.load() + 500));
    ASSERT_TRUE(holdWhile(measuring, fastDtos, 1500));
    ASSERT_TRUE(waitForCount(fastDtos, fastDtos.load() + 500));
    measuring.signal(SIGINT);
    const auto code = measuring.wait(std::chrono::seconds(60));
    slave.stop(); // the script's figures are whole from here on
    ASSERT_TRUE(code) << measuring.err();
    // A receive queue too small for the hold lost packets, and says so.
    const bool lossCounted = endsWithDataMissing(measuring.err());
    EXPECT_EQ(*code, lossCounted ? 2 : 0) << measuring.err();
    const auto stats = measureSummary(measuring.err());
    ASSERT_TRUE(stats) << measuring.err();
    // As the other hold tests count: a busy machine may delay a DTO between
    // its stamp and its sending by more than a cycle.
    EXPECT_LE(static_cast<double>(stats->missedCycles), 1.1 * static_cast<double>(skippedCycles_) + 20)
        << measuring.err();
    if (stats->lostPackets == 0) {
      EXPECT_GE(static_cast<double>(stats->missedCycles), 0.9 * static_cast<double>(skippedCycles_) - 20)
          << measuring.err();
    }

    auto opened = storage::Recording::open(rec);
    ASSERT_TRUE(opened) << opened.error().message;
    storage::Recording& recording = *opened.value();
    ASSERT_EQ(recording.info.groups.size(), 3u);
    // Record time minus the time its DTO left: the least of it is the way's
    // delay and the mapping's offset, the same for every record.
    std::optional<std::int64_t> base;
    std::vector<std::vector<std::int64_t>> offsets(3);
    std::vector<storage::Sample> fast;
    for (std::uint16_t group = 0; group < 3; ++group) {
      auto samples = recording.samples(storage::SignalRef(group, 0), std::numeric_limits<std::int64_t>::min(),
                                       std::numeric_limits<std::int64_t>::max(), 1'000'000);
      ASSERT_TRUE(samples) << samples.error().message;
      for (const storage::Sample& sample : samples.value()) {
        const auto sent = sentNs_[group].find(static_cast<std::uint32_t>(sample.raw));
        ASSERT_NE(sent, sentNs_[group].end()) << "group " << group << " counter " << sample.raw;
        offsets[group].push_back(sample.timestampNs - sent->second);
        if (!base || offsets[group].back() < *base) base = offsets[group].back();
      }
      if (group == 0) fast = std::move(samples).value();
    }
    ASSERT_GT(fast.size(), 2000u);
    std::uint64_t missing = 0;
    for (std::size_t i = 1; i < fast.size(); ++i)
      missing += static_cast<std::uint64_t>(fast[i].raw - fast[i - 1].raw) - 1;
    EXPECT_LE(missing, stats->lostPackets) << measuring.err();
    for (std::size_t group = 0; group < offsets.size(); ++group) {
      const auto off = std::count_if(offsets[group].begin(), offsets[group].end(),
                                     [&](std::int64_t offset) { return offset - *base > kOffNs; });
      EXPECT_EQ(off, 0) << "of " << offsets[group].size() << " records of group " << group << ": " << measuring.err();
    }
  }

  std::atomic<int> fastDtos{0};

private:
  // The script's, on the tick thread while the slave runs.
  std::mutex mutex_;
  std::optional<std::int64_t> startNs_;
  std::optional<std::uint64_t> lastUs_[2];
  std::uint64_t skippedCycles_ = 0;
  std::map<std::uint32_t, std::int64_t> sentNs_[3]; // by list and counter
};

// On UDP the datagrams wait in the socket while the client is held, and the
// kernel's receive time stamps tell how many wraps passed before each, which
// the time the client reads them does not.
TEST(ClientTimeStamps, AHeldClientKeepsShortTimeStampsOnTheSlavesClockOnUdp) {
  q7::test::TempDir dir;
  HeldShortTimeStamps held;
  q7::test::ScriptedUdpSim slave(held.script(4));
  answerTimestampMode(slave, 0x32); // 2 bytes of 1 us
  ASSERT_TRUE(slave.start());
  const auto a2l = dir / "sim.a2l";
  slave.writeA2l(a2l);
  held.measureHeld(slave, {"--a2l", a2l.string(), "--udp", "127.0.0.1:" + std::to_string(slave.port())}, {},
                   dir / "rec");
}

// The slave starts its lists when the start command reaches it and answers
// only after 50 DTOs. Its first 10 DTOs come at once, the later ones come
// after the answer, a while after it (as from a client that falls behind
// on a busy machine): they are printed, and they were sampled before the
// answer came. Without a recording the time column counts from before the
// start command, so none of them lies before 0.
TEST(ClientTimeStamps, RecordsSampledBeforeTheStartsAnswerLieAfterTheOrigin) {
  using Clock = std::chrono::steady_clock;
  q7::test::TempDir dir;
  std::mutex mutex; // guards the members below
  std::optional<Packet> startAnswer;
  std::vector<Packet> heldDtos;
  std::optional<Clock::time_point> answeredAt;
  bool released = false;
  q7::test::ScriptedUdpSim slave([&](const Packet& dto) {
    std::lock_guard lock(mutex);
    if (released || !startAnswer) return std::vector<Packet>{dto};
    static constexpr std::size_t kAtOnce = 10;
    if (heldDtos.size() < kAtOnce) {
      heldDtos.emplace_back(); // a place kept: this one goes on now
      return std::vector<Packet>{dto};
    }
    heldDtos.push_back(dto);
    return std::vector<Packet>{};
  });
  slave.setAnswerScript([&](const Packet& command, const Packet& answer) {
    if (command.size() < 2 || command[0] != 0xDD || command[1] != 0x01) return std::vector<Packet>{answer};
    std::lock_guard lock(mutex);
    startAnswer = answer; // the ticker sends it
    return std::vector<Packet>{};
  });
  slave.setTicker(std::chrono::milliseconds(1), [&] {
    std::lock_guard lock(mutex);
    std::vector<Packet> out;
    if (!startAnswer || released) return out;
    if (!answeredAt && heldDtos.size() >= 50) {
      answeredAt = Clock::now();
      out.push_back(*startAnswer);
    } else if (answeredAt && Clock::now() - *answeredAt >= std::chrono::milliseconds(200)) {
      // Only lets the client reach its printing first; the test passes
      // however late it comes.
      for (Packet& dto : heldDtos)
        if (!dto.empty()) out.push_back(std::move(dto));
      released = true;
    }
    return out;
  });
  ASSERT_TRUE(slave.start());
  const auto a2l = dir / "sim.a2l";
  slave.writeA2l(a2l);
  const auto measured = runClient({"--a2l", a2l.string(), "--udp", "127.0.0.1:" + std::to_string(slave.port()),
                                   "measure", "-s", "sim_counter_u32", "-t", "1", "-p", "1"});
  slave.stop();
  ASSERT_EQ(measured.exitCode, 0) << measured.err;
  ASSERT_TRUE(released);
  const auto printed = lines(measured.out);
  ASSERT_GT(printed.size(), 50u);
  for (const std::string& line : printed) ASSERT_GT(std::stod(line.substr(0, 10)), -0.001) << line;
}

// On the virtual CAN bus the adapter stamps each frame as it comes; what
// its receive queue has no room for during the hold is lost.
TEST(ClientTimeStamps, AHeldClientKeepsShortTimeStampsOnTheSlavesClockOnCan) {
  q7::test::TempDir dir;
  q7::test::setVirtualCanBus(dir / "bus");
  HeldShortTimeStamps held;
  q7::test::ScriptedCanSim slave(held.script(2), "PCAN_USBBUS1");
  ASSERT_TRUE(slave.opened());
  answerTimestampMode(slave, 0x32); // 2 bytes of 1 us
  ASSERT_TRUE(slave.start());
  const auto a2l = dir / "sim.a2l";
  slave.writeA2l(a2l);
  q7::test::ChildProcess::Options bus;
  bus.env = q7::test::virtualCanEnv(dir / "bus");
  held.measureHeld(slave, {"-i", "PCAN_USBBUS1", "-b", "500000", "--a2l", a2l.string()}, bus, dir / "rec");
}

} // namespace
} // namespace q7::tools::test
