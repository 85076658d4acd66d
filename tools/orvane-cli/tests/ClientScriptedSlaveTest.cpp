// orvane-cli against slaves on UDP/IP loopback that answer as a buggy ECU
// does: what the slave gets wrong is never recorded as data, never keeps the
// client from ending, and is counted where the user looks.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "session/SessionConfig.h"
#include "storage/Recording.h"
#include "tests/support/MisbehavingSlaves.h"
#include "tests/support/ScriptedUdpSim.h"
#include "tests/support/TestEnv.h"
#include "tools/orvane-cli/tests/ClientProgram.h"

namespace q7::tools::test {
namespace {

using Packet = q7::test::ScriptedUdpSim::Packet;
using q7::test::ScriptedUdpSim;
using q7::test::TempDir;

using q7::test::ChildProcess;
using namespace std::chrono_literals;

constexpr std::uint8_t kStartStopDaqList = 0xDE;
using q7::test::kCmdPending;
using q7::test::kStartStopSynch;
using q7::test::PendingSynchSlave;

std::vector<Packet> unchanged(const Packet& packet) { return {packet}; }

// Seconds a slave that keeps a command pending may hold the client's end: the
// command's own timeout and the exchanges after it (2 s), beside what a run
// of the client costs on this machine now. A client held by the slave still
// shows: the slave answers pending for ever.
double secondsAPendingSlaveMayHold() {
  return 2.0 + std::chrono::duration<double>(timeOfAClientRun()).count();
}

// The seconds the client says a pending command held it, from the line that
// begins with `told` ("...kept answering EV_CMD_PENDING to X for 1.0 s");
// nullopt without that line. The client's own figure: a loaded machine
// stretches the end of a process, not this.
std::optional<double> secondsKeptPending(const std::string& err, const std::string& told) {
  const std::size_t at = err.find(told);
  if (at == std::string::npos) return std::nullopt;
  return std::stod(err.substr(at + told.size()));
}

// A wall-clock bound that only catches a client held for ever.
constexpr auto kHeldForEver = 30s;

// A bare positive response to every selection of a DAQ list, so that every
// list reads first PID 0.
std::vector<Packet> bareSelection(const Packet& command, const Packet& answer) {
  if (command[0] == kStartStopDaqList && answer[0] == 0xFF) return {{0xFF}};
  return {answer};
}

// The slave's A2L in dir and the client's arguments for it.
std::vector<std::string> clientArgs(const ScriptedUdpSim& slave, const TempDir& dir, std::vector<std::string> rest) {
  return udpArgs(slave, dir, slave.port(), std::move(rest));
}

TEST(ClientScriptedSlave, ListsThatClaimOneFirstPidRecordNothing) {
  TempDir dir;
  ScriptedUdpSim slave(unchanged);
  slave.setAnswerScript(bareSelection);
  ASSERT_TRUE(slave.start());
  const std::string rec = (dir / "rec").string();
  // sim_counter_u32 is on the 1 ms event, sim_ramp on the 10 ms one: two lists.
  const auto measured =
      runClient(clientArgs(slave, dir, {"measure", "-s", "sim_counter_u32", "-s", "sim_ramp", "-t", "1", "-r", rec}));
  slave.stop();
  EXPECT_EQ(measured.exitCode, 1) << measured.err;
  EXPECT_NE(measured.err.find("measure: DAQ lists 0 and 1 both start at PID 0: the ECU's START_STOP_DAQ_LIST "
                              "answers give no first PID\n"),
            std::string::npos)
      << measured.err;
  EXPECT_EQ(measured.out, "");
  EXPECT_FALSE(std::filesystem::exists(rec)) << "nothing is recorded";

  // One list needs no first PID of its own.
  TempDir single;
  ScriptedUdpSim oneList(unchanged);
  oneList.setAnswerScript(bareSelection);
  ASSERT_TRUE(oneList.start());
  const auto one = runClient(clientArgs(oneList, single, {"measure", "-s", "sim_counter_u32", "-t", "0.3"}));
  oneList.stop();
  EXPECT_EQ(one.exitCode, 0) << one.err;
  const auto stats = parseStatsLine(lines(one.err).empty() ? "" : lines(one.err).back());
  ASSERT_TRUE(stats) << one.err;
  EXPECT_GT(stats->records, 0u);
}

// The slave answers the selection of its second list (sim_ramp's, 10 ms)
// with a first PID among its own service requests, events and responses
// (from 0xFC on, or from 0x7C beside the overload bit): that list's DTOs
// would be taken for them. The start fails naming the list and its PIDs,
// and nothing is recorded.
TEST(ClientScriptedSlave, AFirstPidAmongTheSlavesOwnPidsIsRefused) {
  struct Case {
    bool overloadMsb; // the slave's DAQ_PROPERTIES say so, as q7-sim's do
    std::uint8_t firstPid;
    const char* line;
  };
  const Case cases[] = {
      {true, 0x7C,
       "measure: DAQ list 1: the ECU's START_STOP_DAQ_LIST answer gives first PID 124, so its 1 ODT(s) would take "
       "PIDs 124 to 124, above 123 (0x7B), the highest PID of a DTO beside the overload bit\n"},
      {false, 0xFC,
       "measure: DAQ list 1: the ECU's START_STOP_DAQ_LIST answer gives first PID 252, so its 1 ODT(s) would take "
       "PIDs 252 to 252, above 251 (0xFB), the highest PID of a DTO\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TempDir dir;
    ScriptedUdpSim slave(unchanged);
    slave.setAnswerScript([&c](const Packet& command, const Packet& answer) -> std::vector<Packet> {
      constexpr std::uint8_t kGetDaqProcessorInfo = 0xDA;
      if (command[0] == kGetDaqProcessorInfo && answer[0] == 0xFF && !c.overloadMsb) {
        Packet plain = answer;
        plain[1] &= static_cast<std::uint8_t>(~0x40);
        return {plain};
      }
      const bool selectsList1 = command.size() >= 4 && command[0] == kStartStopDaqList && command[1] == 2 &&
                                command[2] == 1 && command[3] == 0;
      if (selectsList1 && answer[0] == 0xFF) return {{0xFF, c.firstPid}};
      return {answer};
    });
    ASSERT_TRUE(slave.start());
    const std::string rec = (dir / "rec").string();
    const auto measured = runClient(
        clientArgs(slave, dir, {"measure", "-s", "sim_counter_u32", "-s", "sim_ramp", "-t", "1", "-r", rec}));
    slave.stop();
    EXPECT_EQ(measured.exitCode, 1) << measured.err;
    EXPECT_NE(measured.err.find(c.line), std::string::npos) << measured.err;
    EXPECT_EQ(measured.out, "");
    EXPECT_FALSE(std::filesystem::exists(rec)) << "nothing is recorded";
  }
}

// A slave that reports no event channels of its own, as two released
// versions of a widely used slave library do (MAX_EVENT_CHANNEL 0), or that
// refuses GET_DAQ_EVENT_INFO, while its A2L describes them in IF_DATA XCP
// DAQ: the A2L's events serve with their names and cycles, info says where
// they came from, and the recording's groups carry them.
TEST(ClientScriptedSlave, EventsFromTheA2lServeASlaveThatReportsNone) {
  constexpr std::uint8_t kGetDaqProcessorInfo = 0xDA;
  constexpr std::uint8_t kGetDaqEventInfo = 0xD7;
  struct Case {
    const char* what;
    bool maxEventChannelZero; // else GET_DAQ_EVENT_INFO refused
  };
  for (const Case& c : {Case{"MAX_EVENT_CHANNEL 0", true}, Case{"GET_DAQ_EVENT_INFO refused", false}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ScriptedUdpSim slave(unchanged);
    if (c.maxEventChannelZero) {
      slave.setAnswerScript([](const Packet& command, const Packet& answer) -> std::vector<Packet> {
        if (command[0] != kGetDaqProcessorInfo || answer[0] != 0xFF || answer.size() < 8) return {answer};
        Packet none = answer;
        none[4] = none[5] = 0;
        return {none};
      });
    } else {
      slave.setCommandScript([](const Packet& command) -> std::optional<std::vector<Packet>> {
        if (command[0] != kGetDaqEventInfo) return std::nullopt;
        return std::vector<Packet>{{0xFE, 0x20}}; // ERR_CMD_UNKNOWN
      });
    }
    ASSERT_TRUE(slave.start());
    std::vector<std::string> args = clientArgs(slave, dir, {});
    // The slave's events, in the A2L only; the 10 ms one under another name.
    const auto a2l = dir / "sim.a2l";
    std::string text = q7::test::readFile(a2l);
    const std::string after = "      /end PROTOCOL_LAYER\n";
    const std::size_t at = text.find(after);
    ASSERT_NE(at, std::string::npos);
    text.insert(at + after.size(),
                "      /begin DAQ\n"
                "        DYNAMIC 0 3 0 OPTIMISATION_TYPE_DEFAULT ADDRESS_EXTENSION_FREE\n"
                "        IDENTIFICATION_FIELD_TYPE_ABSOLUTE GRANULARITY_ODT_ENTRY_SIZE_DAQ_BYTE 0xF8\n"
                "        OVERLOAD_INDICATION_PID\n"
                "        /begin EVENT \"ecuTask\" \"ecuTask\" 0x0 DAQ 0xFF 100 4 0 /end EVENT\n"
                "        /begin EVENT \"slowTask\" \"slow\" 0x1 DAQ 0xFF 10 6 0 /end EVENT\n"
                "      /end DAQ\n");
    q7::test::writeFile(a2l, text);

    std::vector<std::string> info = args;
    info.push_back("info");
    const auto shown = runClient(info);
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    const auto out = lines(shown.out);
    const auto daqLine = std::find_if(out.begin(), out.end(), [](const std::string& l) { return l.rfind("DAQ ", 0) == 0; });
    ASSERT_NE(daqLine, out.end()) << shown.out;
    ASSERT_GE(out.end() - daqLine, 4) << shown.out;
    EXPECT_EQ(daqLine[1], "  events from the A2L (IF_DATA XCP DAQ): the ECU reports none");
    EXPECT_EQ(daqLine[2], "  event 0   ecuTask              1 ms"); // 100 times 10 us
    EXPECT_EQ(daqLine[3], "  event 1   slowTask             10 ms");

    const std::string rec = (dir / "rec").string();
    std::vector<std::string> measure = args;
    measure.insert(measure.end(), {"measure", "-s", "sim_counter_u32", "-s", "sim_ramp", "-p", "0", "-t", "0.5",
                                   "-r", rec});
    const auto measured = runClient(measure);
    slave.stop();
    EXPECT_EQ(measured.exitCode, 0) << measured.err;
    const auto stats = parseStatsLine(lines(measured.err).empty() ? "" : lines(measured.err).back());
    ASSERT_TRUE(stats) << measured.err;
    EXPECT_GT(stats->records, 0u);
    auto recording = storage::Recording::open(rec);
    ASSERT_TRUE(recording) << recording.error().message;
    const auto& groups = recording.value()->info.groups;
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].name, "ecuTask");
    EXPECT_EQ(groups[0].cycleNs, 1'000'000);
    EXPECT_EQ(groups[1].name, "slowTask");
    EXPECT_EQ(groups[1].cycleNs, 10'000'000);
  }
}

// A finished recording as the checker of the file layout finds it.
void expectWholeRecording(const std::string& rec) {
  const auto checked = q7::test::runProgram(
      "/usr/bin/python3", {(q7::test::sourceDir() / "tests/support/check_recording.py").string(), rec});
  EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
}

// The count of the first group of a recording as q7-rec reads it, and its
// exit status.
std::pair<int, unsigned long long> recordedCount(const std::string& rec) {
  auto opened = storage::Recording::open(rec);
  if (!opened) {
    ADD_FAILURE() << opened.error().message;
    return {1, 0};
  }
  const auto overview = q7::test::runProgram(q7::test::binDir() / "q7-rec", {rec});
  return {overview.exitCode, opened.value()->recordCount(0)};
}

// The time limit ends a stop that the slave answers only with EV_CMD_PENDING:
// the stop gets its T1 (1 s in the slave's A2L), then the run ends with its
// figures and 2, and the recording is whole.
TEST(ClientScriptedSlave, ASlaveThatKeepsTheStopPendingCannotHoldTheTimeLimit) {
  TempDir dir;
  PendingSynchSlave pending(0);
  ASSERT_TRUE(pending.slave.start());
  const std::string rec = (dir / "rec").string();
  const double duration = 1.5;
  const auto measured = runClient(clientArgs(pending.slave, dir,
                                             {"measure", "-s", "sim_counter_u32", "-p", "0", "-t",
                                              std::to_string(duration), "-r", rec}));
  EXPECT_TRUE(pending.pending.load()) << "the slave was asked to stop";
  EXPECT_EQ(measured.exitCode, 2) << measured.err;
  EXPECT_NE(measured.err.find("stop: the ECU kept answering EV_CMD_PENDING to START_STOP_SYNCH for "),
            std::string::npos)
      << measured.err;
  const auto errLines = lines(measured.err);
  ASSERT_FALSE(errLines.empty());
  const auto stats = parseStatsLine(errLines.back());
  ASSERT_TRUE(stats) << measured.err;
  // The line's time runs from the start of the data to the end of the stop.
  EXPECT_GE(stats->seconds, duration);
  EXPECT_LT(stats->seconds, duration + secondsAPendingSlaveMayHold()) << "the stop ended soon after the time limit";
  const auto [status, count] = recordedCount(rec);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(count, stats->recorded);
  EXPECT_GT(count, 0u);
  pending.slave.stop();
}

// Ctrl-C and SIGTERM as well, here with T1 of 300 ms from a configuration
// file.
TEST(ClientScriptedSlave, ASlaveThatKeepsTheStopPendingCannotHoldCtrlCOrSigterm) {
  for (const int stopSignal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(stopSignal == SIGINT ? "SIGINT" : "SIGTERM");
    TempDir dir;
    PendingSynchSlave pending(0);
    ASSERT_TRUE(pending.slave.start());
    pending.slave.writeA2l(dir / "sim.a2l");
    session::SessionConfig config;
    config.a2l = dir / "sim.a2l";
    config.udp.host = "127.0.0.1";
    config.udp.port = pending.slave.port();
    config.xcp.timeoutsMs = std::array<std::uint16_t, 7>{300, 300, 300, 300, 300, 300, 20};
    const auto configFile = dir / "ecu.json";
    ASSERT_TRUE(session::saveConnectionConfigFile(configFile, config));
    const std::string rec = (dir / "rec").string();
    ChildProcess measuring(clientProgram(),
                           {"-c", configFile.string(), "measure", "-s", "sim_counter_u32", "-p", "100", "-r", rec});
    ASSERT_TRUE(measuring.waitForOutput("sim_counter_u32=", 30s)) << measuring.err();
    std::this_thread::sleep_for(200ms);
    const auto interrupted = std::chrono::steady_clock::now();
    measuring.signal(stopSignal);
    const auto code = measuring.wait(60s);
    const auto took = std::chrono::steady_clock::now() - interrupted;
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 2) << measuring.err();
    EXPECT_LT(took, kHeldForEver) << measuring.err();
    EXPECT_TRUE(pending.pending.load());
    // T1 is 300 ms: the stop's pending wait ends at it.
    const std::optional<double> held =
        secondsKeptPending(measuring.err(), "stop: the ECU kept answering EV_CMD_PENDING to START_STOP_SYNCH for ");
    ASSERT_TRUE(held) << measuring.err();
    EXPECT_LT(*held, 1.5) << measuring.err();
    const auto stats = parseStatsLine(lines(measuring.err()).back());
    ASSERT_TRUE(stats) << measuring.err();
    const auto [status, count] = recordedCount(rec);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(count, stats->recorded);
    pending.slave.stop();
  }
}

// A slave that keeps the connect pending, CONNECT itself or the DAQ queries
// after it, cannot hold the time limit either: the run ends with its summary
// line and 2, and nothing is recorded.
TEST(ClientScriptedSlave, ASlaveThatKeepsTheConnectPendingCannotHoldTheTimeLimit) {
  struct Case {
    std::uint8_t command;
    const char* line; // the error line, up to the time
  };
  const std::vector<Case> cases = {
      {0xFF, "connect: the ECU kept answering EV_CMD_PENDING to CONNECT for "},
      {0xDA, "measure: DAQ information could not be read: the ECU kept answering EV_CMD_PENDING to "
             "GET_DAQ_PROCESSOR_INFO for "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TempDir dir;
    std::atomic<bool> pending{false};
    ScriptedUdpSim slave(unchanged);
    slave.setCommandScript([&](const Packet& command) -> std::optional<std::vector<Packet>> {
      if (command[0] != c.command) return std::nullopt;
      pending = true;
      return std::vector<Packet>{kCmdPending};
    });
    slave.setTicker(100ms, [&] { return pending ? std::vector<Packet>{kCmdPending} : std::vector<Packet>{}; });
    ASSERT_TRUE(slave.start());
    const std::string rec = (dir / "rec").string();
    const double duration = 1.5;
    const auto measured = q7::test::runProgram(
        clientProgram(),
        clientArgs(slave, dir, {"measure", "-s", "sim_counter_u32", "-t", std::to_string(duration), "-r", rec}), {},
        30s);
    slave.stop();
    EXPECT_TRUE(pending.load());
    EXPECT_EQ(measured.exitCode, 2) << measured.err;
    EXPECT_NE(measured.err.find(c.line), std::string::npos) << measured.err;
    const auto errLines = lines(measured.err);
    ASSERT_FALSE(errLines.empty());
    const auto stats = parseStatsLine(errLines.back());
    ASSERT_TRUE(stats) << measured.err;
    // The line's time runs from the start of the connect.
    EXPECT_GE(stats->seconds, duration);
    EXPECT_LT(stats->seconds, duration + secondsAPendingSlaveMayHold())
        << "the connect ended soon after the time limit";
    EXPECT_EQ(stats->records, 0u);
    EXPECT_FALSE(std::filesystem::exists(rec));
  }
}

// A start that the slave keeps pending ends at the time limit and at Ctrl-C
// too: nothing is recorded, the run ends with 2, and the slave, which began
// to stream, is stopped.
TEST(ClientScriptedSlave, ASlaveThatKeepsTheStartPendingCannotHoldTheClient) {
  for (const bool byTimeLimit : {true, false}) {
    SCOPED_TRACE(byTimeLimit ? "-t" : "SIGINT");
    TempDir dir;
    PendingSynchSlave pending(1);
    ASSERT_TRUE(pending.slave.start());
    const std::string rec = (dir / "rec").string();
    std::vector<std::string> rest{"measure", "-s", "sim_counter_u32", "-r", rec};
    if (byTimeLimit) rest.insert(rest.end(), {"-t", "1.5"});
    ChildProcess measuring(clientProgram(), clientArgs(pending.slave, dir, rest));
    const auto begin = std::chrono::steady_clock::now();
    while (!pending.pending.load() && std::chrono::steady_clock::now() - begin < 30s)
      std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(pending.pending.load()) << measuring.err();
    const auto asked = std::chrono::steady_clock::now();
    if (!byTimeLimit) measuring.signal(SIGINT);
    const auto code = measuring.wait(60s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 2) << measuring.err();
    if (!byTimeLimit) {
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - asked;
      EXPECT_LT(took, kHeldForEver) << measuring.err();
    }
    // T1 is 1 s: the start's pending wait ends at it once the client stops.
    const std::optional<double> held = secondsKeptPending(
        measuring.err(), "measure: the ECU kept answering EV_CMD_PENDING to START_STOP_SYNCH for ");
    ASSERT_TRUE(held) << measuring.err();
    if (!byTimeLimit) {
      EXPECT_LT(*held, 2.5) << measuring.err();
    }
    const auto errLines = lines(measuring.err());
    ASSERT_FALSE(errLines.empty());
    const auto stats = parseStatsLine(errLines.back());
    ASSERT_TRUE(stats) << measuring.err();
    if (byTimeLimit) {
      EXPECT_LT(stats->seconds, 1.5 + secondsAPendingSlaveMayHold()) << "the start ended soon after the time limit";
    }
    EXPECT_FALSE(std::filesystem::exists(rec));
    EXPECT_FALSE(pending.streams()) << "the slave was stopped";
    pending.slave.stop();
  }
}

// Nine of ten DTOs of list 0 come 5 bytes short of their ODT entries, and
// every tenth DTO of list 1 is followed by one with a PID no list has: the
// decoder drops them, and the summary and -v say how many and what.
TEST(ClientScriptedSlave, ShortDtosAndUnknownPidsAreCountedInTheSummary) {
  TempDir dir;
  q7::test::DroppedDtosSlave dropping;
  ScriptedUdpSim& slave = dropping.slave;
  ASSERT_TRUE(slave.start());
  const auto measured = runClient(clientArgs(slave, dir,
                                             {"-v", "measure", "-s", "sim_counter_u32", "-s", "sim_sine", "-s",
                                              "sim_ramp", "-p", "0", "-t", "1"}));
  slave.stop();
  // The short DTOs lost records the ECU sent.
  EXPECT_EQ(measured.exitCode, 2) << measured.err;
  // The summary, the line about the DTOs of lists this client did not set
  // up, and what is missing.
  const auto errLines = lines(measured.err);
  ASSERT_GE(errLines.size(), 3u);
  const std::string& summary = errLines[errLines.size() - 3];
  const auto stats = parseStatsLine(summary);
  ASSERT_TRUE(stats) << measured.err;
  EXPECT_GT(stats->shortDtos, 0u) << summary;
  EXPECT_LE(stats->shortDtos, static_cast<unsigned long long>(dropping.shortened.load()));
  EXPECT_GT(stats->unknownPids, 0u) << summary;
  EXPECT_LE(stats->unknownPids, static_cast<unsigned long long>(dropping.strays.load()));
  // Each short DTO is counted once: its record is dropped, no ODT of it is
  // lost, and the cycle it was sent in was not missed.
  EXPECT_EQ(stats->lostOdts, 0u) << summary;
  EXPECT_LT(stats->missedCycles, 10u) << summary;
  EXPECT_NE(summary.find(", short DTOs " + std::to_string(stats->shortDtos) + ", unknown PIDs "), std::string::npos)
      << summary;
  // The first of each with its list and ODT (the list's DTO: PID, time
  // stamp of 4 bytes and two values of 4 bytes).
  EXPECT_NE(measured.err.find("DAQ: first short DTO: DAQ list 0 ODT 0 has 8 of the 13 bytes it needs for its ODT "
                              "entries"),
            std::string::npos)
      << measured.err;
  EXPECT_NE(measured.err.find("DAQ: first DTO with an unknown PID: PID 80 is no ODT of a planned DAQ list"),
            std::string::npos)
      << measured.err;
  // DTOs of other lists are told, but lose nothing of this client's.
  EXPECT_EQ(errLines[errLines.size() - 2], "measure: " + std::to_string(stats->unknownPids) +
                                               " DTO(s) with PIDs this client did not set up were dropped: DAQ lists "
                                               "that the ECU runs by itself or for another master");
  EXPECT_EQ(errLines.back(), "measure: data missing: " + std::to_string(stats->shortDtos) + " short DTOs");

  // Without them the summary has its fixed fields only.
  TempDir clean;
  ScriptedUdpSim honest(unchanged);
  ASSERT_TRUE(honest.start());
  const auto plain = runClient(clientArgs(honest, clean, {"measure", "-s", "sim_counter_u32", "-p", "0", "-t", "0.3"}));
  honest.stop();
  EXPECT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_EQ(plain.err.find("short DTOs"), std::string::npos) << plain.err;
  EXPECT_EQ(plain.err.find("unknown PIDs"), std::string::npos) << plain.err;
}

// Every 50th DTO of a single-ODT list goes missing. Lost on the way, no
// lost ODT shows it, the CTR values skipped do: the summary counts every one
// of them as a lost packet and none of them as a missed cycle, -v names the
// first, the recording keeps the count, q7-rec's overview names it, and the
// run ends with 2 saying what is missing. Never sent, the cycles are the
// ECU's own missed ones: no data it sent is missing, and the run ends with
// 0. Either way the counts add up to what the slave's counter lacks in the
// recording.
TEST(ClientScriptedSlave, PacketsLostOnTheWayEndTheRunWithTwoCyclesTheEcuMissedDoNot) {
  using Where = q7::test::LostPacketsSlave::Where;
  for (const Where where : {Where::onTheWay, Where::inTheEcu}) {
    const bool onTheWay = where == Where::onTheWay;
    SCOPED_TRACE(onTheWay ? "on the way" : "in the ECU");
    TempDir dir;
    q7::test::LostPacketsSlave losing(where);
    ASSERT_TRUE(losing.slave.start());
    const std::string rec = (dir / "rec").string();
    const auto measured = runClient(
        clientArgs(losing.slave, dir, {"-v", "measure", "-s", "sim_counter_u32", "-p", "0", "-t", "1.5", "-r", rec}));
    losing.slave.stop();
    ASSERT_GT(losing.lost.load(), 10) << measured.err;
    const auto errLines = lines(measured.err);
    ASSERT_GE(errLines.size(), 2u);
    const auto span = recordedCounterSpan(rec, "sim_counter_u32");
    ASSERT_TRUE(span);
    if (!onTheWay) {
      EXPECT_EQ(measured.exitCode, 0) << measured.err;
      const auto stats = parseStatsLine(errLines.back());
      ASSERT_TRUE(stats) << errLines.back();
      EXPECT_EQ(stats->lostPackets, 0u) << errLines.back();
      EXPECT_GE(stats->missedCycles, static_cast<unsigned long long>(losing.lost.load()) - 1) << errLines.back();
      EXPECT_EQ(stats->missedCycles, span->missing) << errLines.back();
      continue;
    }
    EXPECT_EQ(measured.exitCode, 2) << measured.err;
    const auto stats = measureSummary(measured.err);
    ASSERT_TRUE(stats) << measured.err;
    // The last may lie after the last DTO the stop took, which nothing tells.
    EXPECT_LE(stats->lostPackets, static_cast<unsigned long long>(losing.lost.load())) << measured.err;
    EXPECT_GE(stats->lostPackets + 1, static_cast<unsigned long long>(losing.lost.load())) << measured.err;
    EXPECT_EQ(stats->lostOdts, 0u) << measured.err;
    EXPECT_EQ(stats->lostPackets + stats->missedCycles, span->missing) << measured.err;
    EXPECT_EQ(errLines.back(), "measure: data missing: " + std::to_string(stats->lostPackets) +
                                   " packets lost on the way");
    EXPECT_NE(measured.err.find("XCP on UDP: first lost packets: 1 packet(s) of the slave lost before CTR "),
              std::string::npos)
        << measured.err;

    auto recording = storage::Recording::open(rec);
    ASSERT_TRUE(recording.ok()) << recording.error().message;
    const std::vector<storage::LinkLosses> kept{{"", stats->lostPackets, 0, 0}};
    EXPECT_EQ(recording.value()->info.linkLosses, kept);
    expectWholeRecording(rec);
    const auto overview = q7::test::runProgram(q7::test::binDir() / "q7-rec", {rec});
    EXPECT_EQ(overview.exitCode, 0) << overview.err;
    EXPECT_NE(overview.out.find("\nlink losses: lost packets " + std::to_string(stats->lostPackets) + "\n"),
              std::string::npos)
        << overview.out;
  }
}

// The 10 ms list stops half a second into the data while the 1 ms list goes
// on: it is named once, and its cycles up to the end are missed. The
// recording keeps its group's stretch without data from its last record to
// the stop, and q7-rec's overview names it.
TEST(ClientScriptedSlave, AListThatFallsSilentIsNamedAndItsCyclesMissed) {
  TempDir dir;
  q7::test::SilentListSlave silencing;
  ASSERT_TRUE(silencing.slave.start());
  const std::string rec = (dir / "rec").string();
  const auto begin = std::chrono::steady_clock::now();
  const auto measured = runClient(clientArgs(
      silencing.slave, dir, {"measure", "-s", "sim_counter_u32", "-s", "sim_ramp", "-p", "0", "-t", "3", "-r", rec}));
  const auto ran = std::chrono::steady_clock::now() - begin;
  silencing.slave.stop();
  EXPECT_EQ(measured.exitCode, 0) << measured.err;
  ASSERT_TRUE(silencing.silent.load());
  const std::string named = "list 1 \"10ms\" silent since ";
  const std::size_t at = measured.err.find(named);
  ASSERT_NE(at, std::string::npos) << measured.err;
  EXPECT_EQ(measured.err.find(named, at + 1), std::string::npos) << measured.err;
  const double since = std::stod(measured.err.substr(at + named.size()));
  EXPECT_GT(since, 0.3) << measured.err;
  EXPECT_LT(since, 1.0) << measured.err;
  EXPECT_EQ(measured.err.find("list 0 \""), std::string::npos) << measured.err;
  const auto errLines = lines(measured.err);
  ASSERT_FALSE(errLines.empty());
  const auto stats = parseStatsLine(errLines.back());
  ASSERT_TRUE(stats) << errLines.back();

  auto recording = storage::Recording::open(rec);
  ASSERT_TRUE(recording.ok()) << recording.error().message;
  storage::Recording& recorded = *recording.value();
  ASSERT_EQ(recorded.info.gaps.size(), 1u) << q7::test::runProgram(q7::test::binDir() / "q7-rec", {rec}).out;
  const storage::DataGap& gap = recorded.info.gaps[0];
  EXPECT_EQ(gap.kind, storage::DataGap::Kind::silent);
  EXPECT_EQ(gap.groups, std::vector<std::uint16_t>{1});
  const auto silentList = recorded.timeRange(1);
  const auto goingOn = recorded.timeRange(0);
  ASSERT_TRUE(silentList && goingOn);
  EXPECT_EQ(gap.startNs, silentList->second);
  EXPECT_GE(gap.endNs, goingOn->second);
  // The cycles missed are those due by the client's clock from the silent
  // list's last record to the stop: no more than the run took by the test's
  // clock, and no fewer than the slave's time stamps tell from that record
  // to the other list's last one (about 2.5 s of 10 ms cycles; a busy
  // machine runs the slave's ticks late, then up to 100 ms of them back to
  // back, so its time may lead by that much).
  const std::int64_t cycles = (goingOn->second - silentList->second) / 10'000'000;
  const std::int64_t missed = static_cast<std::int64_t>(stats->missedCycles);
  EXPECT_GT(cycles, 50);
  EXPECT_GE(missed + 10 + 2, cycles) << errLines.back();
  EXPECT_LE(missed, std::chrono::duration_cast<std::chrono::milliseconds>(ran).count() / 10) << errLines.back();
  expectWholeRecording(rec);
  const auto overview = q7::test::runProgram(q7::test::binDir() / "q7-rec", {rec});
  EXPECT_EQ(overview.exitCode, 0) << overview.err;
  EXPECT_NE(overview.out.find(" s: group 1 \"10ms\" silent while the other lists went on\n"), std::string::npos)
      << overview.out;
}

// The slave sends list 1 (the 10 ms event) not at all: the list gets no
// record in the whole run. That is data missing, named by the list, and the
// recording keeps one stretch without it, from the start to the stop. When
// it sends only DTOs too short for it, they are what is missing, counted
// once as short DTOs: its DTOs keep coming, so it is not silent.
// Well below what the client's receive buffer holds (a kernel that grants
// only its default size gives about 200 kB), with a DTO on top.
constexpr std::uint64_t kRoomBeforeADto = 32 * 1024;

TEST(ClientScriptedSlave, AListThatGetsNoRecordIsALoss) {
  for (const bool shortDtos : {false, true}) {
    SCOPED_TRACE(shortDtos ? "short DTOs" : "no DTOs");
    TempDir dir;
    // Each DTO goes out once the client's receive queue has room, so that a
    // client held back on a busy machine loses none in its buffer: every
    // short DTO stands for its own cycle, and no cycle is missed.
    q7::test::ScriptedUdpSim* self = nullptr; // set before start()
    std::atomic<std::uint64_t> shortSent{0};
    q7::test::ScriptedUdpSim slave([shortDtos, &self, &shortSent](const Packet& dto) {
      self->waitForRoom(kRoomBeforeADto);
      if ((dto[0] & 0x7F) != 1) return std::vector<Packet>{dto};
      if (!shortDtos) return std::vector<Packet>{};
      ++shortSent;
      return std::vector<Packet>{Packet(dto.begin(), dto.begin() + 3)};
    });
    self = &slave;
    ASSERT_TRUE(slave.start());
    const std::string rec = (dir / "rec").string();
    const auto args = [&](const char* seconds) {
      return clientArgs(slave, dir,
                        {"measure", "-s", "sim_counter_u32", "-s", "sim_ramp", "-p", "0", "-t", seconds, "-r", rec});
    };
    // Short DTOs: until the slave sent more than 100, however slowly a busy
    // machine lets it send; none: long enough to tell the list silent.
    const auto measured =
        shortDtos ? measureUntilSent(args("0"), [&] { return shortSent.load(); }, 100) : runClient(args("2"));
    slave.stop();
    EXPECT_EQ(measured.exitCode, 2) << measured.err;
    const auto errLines = lines(measured.err);
    ASSERT_FALSE(errLines.empty());
    EXPECT_EQ(errLines.back().rfind("measure: data missing: ", 0), 0u) << measured.err;
    const std::string named = "list 1 \"10ms\" silent since 0.00 s";
    const std::size_t told = measured.err.find(named);
    auto recording = storage::Recording::open(rec);
    ASSERT_TRUE(recording.ok()) << recording.error().message;
    const storage::RecordingInfo& info = recording.value()->info;
    if (shortDtos) {
      const auto stats = measureSummary(measured.err);
      ASSERT_TRUE(stats) << measured.err;
      EXPECT_GT(stats->shortDtos, 100u) << measured.err;
      EXPECT_EQ(stats->missedCycles, 0u) << measured.err;
      EXPECT_EQ(errLines.back(), "measure: data missing: " + std::to_string(stats->shortDtos) + " short DTOs")
          << measured.err;
      EXPECT_EQ(told, std::string::npos) << measured.err;
      EXPECT_TRUE(info.gaps.empty()) << q7::test::runProgram(q7::test::binDir() / "q7-rec", {rec}).out;
      continue;
    }
    EXPECT_NE(errLines.back().find("1 DAQ list without any record"), std::string::npos) << measured.err;
    // Told once, as silent from the start.
    ASSERT_NE(told, std::string::npos) << measured.err;
    EXPECT_EQ(measured.err.find(named, told + 1), std::string::npos) << measured.err;

    ASSERT_EQ(info.gaps.size(), 1u) << q7::test::runProgram(q7::test::binDir() / "q7-rec", {rec}).out;
    EXPECT_EQ(info.gaps[0].groups, std::vector<std::uint16_t>{1});
    const auto goingOn = recording.value()->timeRange(0);
    ASSERT_TRUE(goingOn);
    EXPECT_LE(info.gaps[0].startNs, goingOn->first);
    EXPECT_GE(info.gaps[0].endNs, goingOn->second);
  }
}

// Every DTO carries the overload bit and comes too short for its record:
// DTOs come, records do not. The loss names the overload, not missing data,
// and the last line says from when on no record came whole.
TEST(ClientScriptedSlave, AnEcuThatOverloadsOnEveryDtoIsNamed) {
  TempDir dir;
  ScriptedUdpSim slave([](const Packet& dto) {
    Packet overloaded(dto.begin(), dto.begin() + 2);
    overloaded[0] |= 0x80;
    return std::vector<Packet>{overloaded};
  });
  ASSERT_TRUE(slave.start());
  const auto measured = runClient(clientArgs(slave, dir, {"measure", "-s", "sim_counter_u32", "-p", "0", "-t", "3"}));
  slave.stop();
  EXPECT_EQ(measured.exitCode, 2) << measured.err;
  EXPECT_NE(measured.err.find("the ECU indicated overload on every DTO for 1000 ms"), std::string::npos)
      << measured.err;
  EXPECT_EQ(measured.err.find("no DAQ data"), std::string::npos) << measured.err;
  EXPECT_EQ(measured.err.find("connection lost"), std::string::npos) << measured.err;
  const auto errLines = lines(measured.err);
  ASSERT_FALSE(errLines.empty());
  EXPECT_NE(errLines.back().find("measure: the ECU indicated overload on every DTO from 0."), std::string::npos)
      << measured.err;
  EXPECT_NE(errLines.back().find(" s on: no record came whole"), std::string::npos) << measured.err;
}

// A signal the slave's limits leave no room for is named, with what the
// slave said and the way out: an entry larger than its MAX_ODT_ENTRY_SIZE,
// one beside a time stamp that fills its MAX_DTO of 8, and one it refuses
// in WRITE_DAQ after reporting MAX_ODT_ENTRY_SIZE 0 (no limit).
TEST(ClientScriptedSlave, ASignalThatDoesNotFitIsNamedWithTheWayOut) {
  constexpr std::uint8_t kConnect = 0xFF;
  constexpr std::uint8_t kGetDaqResolutionInfo = 0xD9;
  constexpr std::uint8_t kWriteDaq = 0xE1;
  struct Case {
    std::uint8_t maxOdtEntrySize; // 0xFF: as the slave says
    std::uint16_t maxDto;         // 0: as the slave says
    bool refuseWideEntries;
    const char* error;
  };
  const std::vector<Case> cases = {
      {2, 0, false, "measure: sim_counter_u32: signal of 4 bytes does not fit into an ODT entry (max 2)\n"},
      {0xFF, 8, false,
       "measure: sim_counter_u32: first ODT of event 0 is empty (signals too large next to the timestamp): its 4 "
       "bytes do not fit beside the 4-byte time stamp, which leaves 3 (daq.useTimestamps false, or a signal of at "
       "most 3 bytes beside it on event 0, lets it be measured)\n"},
      {0, 0, true,
       "measure: sim_counter_u32: the ECU refused its ODT entry of 4 bytes (WRITE_DAQ: ERR_OUT_OF_RANGE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    TempDir dir;
    ScriptedUdpSim slave(unchanged);
    slave.setAnswerScript([&](const Packet& command, const Packet& answer) {
      if (answer[0] != 0xFF) return std::vector<Packet>{answer};
      Packet changed = answer;
      if (command[0] == kConnect && c.maxDto != 0 && answer.size() >= 8) {
        const bool motorola = (answer[2] & 1) != 0;
        changed[motorola ? 5 : 4] = static_cast<std::uint8_t>(c.maxDto & 0xFF);
        changed[motorola ? 4 : 5] = static_cast<std::uint8_t>(c.maxDto >> 8);
      } else if (command[0] == kGetDaqResolutionInfo && c.maxOdtEntrySize != 0xFF && answer.size() >= 3) {
        changed[2] = c.maxOdtEntrySize;
      } else if (command[0] == kWriteDaq && c.refuseWideEntries && command.size() >= 3 && command[2] >= 4) {
        changed = {0xFE, 0x22}; // ERR_OUT_OF_RANGE
      }
      return std::vector<Packet>{changed};
    });
    ASSERT_TRUE(slave.start());
    const auto run = runClient(clientArgs(slave, dir, {"measure", "-s", "sim_counter_u32", "-t", "0.3"}));
    slave.stop();
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    if (c.refuseWideEntries) {
      EXPECT_NE(run.err.find("); the ECU reports MAX_ODT_ENTRY_SIZE 0, which is taken as no limit\n"),
                std::string::npos)
          << run.err;
    }
  }
}

// A stream that began clean and then carries a PID this client never set
// up, or an answer to a command it never sent. One of them is a stray:
// counted, and the run goes on to its time limit with every record. A
// stream of them, each DTO followed by one of a list this client did not
// set up, comes from lists another master configured: from then on no
// value is taken, and the run ends at once with 2 naming it.
TEST(ClientScriptedSlave, AStrayPacketIsCountedAStreamOfAnotherMastersStopsTheValues) {
  struct Case {
    const char* what;
    bool stream;
    Packet stray;
  };
  const Case cases[] = {{"one stray PID", false, {0x50, 1, 2, 3, 4, 5, 6, 7, 8}},
                        {"one stray answer", false, {0xFF, 0x00}},
                        {"DTOs of another master's lists", true, {0x50, 1, 2, 3, 4, 5, 6, 7, 8}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::atomic<int> dtos{0};
    std::atomic<int> recordsBefore{0};
    ScriptedUdpSim slave([&](const Packet& dto) {
      std::vector<Packet> out{dto};
      const int n = ++dtos;
      if (n == 200 || (c.stream && n > 200)) out.push_back(c.stray);
      if (n == 200) recordsBefore = n;
      return out;
    });
    ASSERT_TRUE(slave.start());
    const std::string rec = (dir / "rec").string();
    const double duration = c.stream ? 20 : 1.5;
    const auto measured = runClient(clientArgs(
        slave, dir, {"measure", "-s", "sim_counter_u32", "-p", "0", "-t", std::to_string(duration), "-r", rec}));
    slave.stop();
    const auto errLines = lines(measured.err);
    const auto [status, count] = recordedCount(rec);
    EXPECT_EQ(status, 0);
    if (!c.stream) {
      EXPECT_EQ(measured.exitCode, 0) << measured.err;
      EXPECT_EQ(measured.err.find("another master may be using"), std::string::npos) << measured.err;
      std::optional<MeasureStats> stats;
      for (const std::string& line : errLines)
        if (!stats) stats = parseStatsLine(line);
      ASSERT_TRUE(stats) << measured.err;
      EXPECT_EQ(stats->unknownPids + stats->foreignResponses, 1u) << measured.err;
      EXPECT_GE(stats->seconds, duration);
      EXPECT_GT(count, static_cast<unsigned long long>(recordsBefore.load()) + 500);
      continue;
    }
    EXPECT_EQ(measured.exitCode, 2) << measured.err;
    EXPECT_NE(measured.err.find("measure: no values taken after "), std::string::npos) << measured.err;
    EXPECT_NE(measured.err.find("DTOs of DAQ lists this client did not set up (PID 80): another master may be "
                                "using this ECU"),
              std::string::npos)
        << measured.err;
    // It ended at once, not at the time limit; the recording holds only the
    // records before the strays.
    const auto stats = parseStatsLine(errLines.size() >= 2 ? errLines[errLines.size() - 2] : "");
    ASSERT_TRUE(stats) << measured.err;
    EXPECT_LT(stats->seconds, 10.0);
    EXPECT_GT(count, 0u);
    EXPECT_LE(count, static_cast<unsigned long long>(recordsBefore.load()) + 3);
  }
}

// A command the ECU leaves unanswered fails info, named; one it refuses as
// unknown leaves out what it would have told. Its T1 is 200 ms here.
// A command of the measurement's setup that the slave answers only after
// the client gave up on it: the answer comes late, in front of the SYNCH's.
// It is taken for no command, the setup goes on with the command repeated,
// and the summary counts it beside the foreign responses.
TEST(ClientScriptedSlave, ALateAnswerIsCountedInTheSummary) {
  constexpr std::uint8_t kSetDaqPtr = 0xE2;
  constexpr std::uint8_t kSynch = 0xFC;
  TempDir dir;
  std::mutex mutex;
  bool withheld = false, told = false;
  ScriptedUdpSim slave(unchanged);
  slave.setCommandScript([&](const Packet& command) -> std::optional<std::vector<Packet>> {
    std::lock_guard lock(mutex);
    if (command[0] == kSetDaqPtr && !withheld) {
      withheld = true;
      return std::vector<Packet>{};
    }
    if (command[0] == kSynch && withheld && !told) {
      told = true;
      return std::vector<Packet>{{0xFF}, {0xFE, 0x00}};
    }
    return std::nullopt;
  });
  ASSERT_TRUE(slave.start());
  const auto measured =
      runClient(clientArgs(slave, dir, {"measure", "-s", "sim_counter_u32", "-p", "0", "-t", "0.5"}));
  slave.stop();
  ASSERT_TRUE(told) << measured.err;
  EXPECT_EQ(measured.exitCode, 0) << measured.err;
  std::optional<MeasureStats> stats;
  for (const std::string& line : lines(measured.err))
    if (!stats) stats = parseStatsLine(line);
  ASSERT_TRUE(stats) << measured.err;
  EXPECT_EQ(stats->lateResponses, 1u) << measured.err;
  EXPECT_EQ(stats->foreignResponses, 0u) << measured.err;
  EXPECT_GT(stats->records, 0u) << measured.err;
}

TEST(ClientScriptedSlave, ACommandLeftUnansweredFailsInfo) {
  constexpr std::uint8_t kGetDaqProcessorInfo = 0xDA;
  constexpr std::uint8_t kGetDaqResolutionInfo = 0xD9;
  constexpr std::uint8_t kGetStatus = 0xFD;
  struct Case {
    std::uint8_t command;
    std::vector<Packet> answer; // none: no answer at all
    int exitCode;
    const char* line;
  };
  const Case cases[] = {
      {kGetDaqProcessorInfo, {}, 1, "info: GET_DAQ_PROCESSOR_INFO: no response from slave (t1)\n"},
      {kGetStatus, {}, 1, "info: GET_STATUS: no response from slave (t1)\n"},
      {kGetDaqProcessorInfo, {{0xFE, 0x20}}, 0,
       "DAQ capabilities not available: GET_DAQ_PROCESSOR_INFO: ERR_CMD_UNKNOWN"},
      // 2 bytes of 8: no time stamps is not what the ECU said.
      {kGetDaqResolutionInfo, {{0xFF, 0x01}}, 1, "info: GET_DAQ_RESOLUTION_INFO response too short\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TempDir dir;
    ScriptedUdpSim slave(unchanged);
    slave.setCommandScript([&c](const Packet& command) -> std::optional<std::vector<Packet>> {
      if (command[0] != c.command) return std::nullopt;
      return c.answer;
    });
    ASSERT_TRUE(slave.start());
    slave.writeA2l(dir / "sim.a2l");
    session::SessionConfig config;
    config.a2l = dir / "sim.a2l";
    config.udp.host = "127.0.0.1";
    config.udp.port = slave.port();
    config.xcp.timeoutsMs = std::array<std::uint16_t, 7>{200, 200, 200, 200, 200, 200, 20};
    ASSERT_TRUE(session::saveConnectionConfigFile(dir / "ecu.json", config));
    const auto info = runClient({"-c", (dir / "ecu.json").string(), "info"});
    slave.stop();
    EXPECT_EQ(info.exitCode, c.exitCode) << info.err;
    EXPECT_NE(info.err.find(c.line), std::string::npos) << info.err;
    EXPECT_NE(info.out.find("communication  "), std::string::npos) << "what it has is shown: " << info.out;
  }
}

// A recording folder that measure would refuse is refused before a packet
// goes to the ECU: a connect alone would take the ECU from another
// client's measurement. Without an ECU the folder is named, not CONNECT.
TEST(ClientScriptedSlave, ARefusedRecordingTouchesNoEcu) {
  TempDir dir;
  std::atomic<int> commands{0};
  ScriptedUdpSim slave(unchanged);
  slave.setCommandScript([&](const Packet&) -> std::optional<std::vector<Packet>> {
    ++commands;
    return std::nullopt;
  });
  ASSERT_TRUE(slave.start());
  const auto rec = dir / "rec";
  std::filesystem::create_directories(rec);
  q7::test::writeFile(rec / "meta.json", "{}");
  q7::test::writeFile(dir / "file", "");
  const std::string held = rec.string() + " already contains a recording\n";
  const std::string notAFolder = "cannot create " + (dir / "file" / "rec").string() + ": Not a directory\n";
  for (const auto& [folder, error] : {std::pair{rec.string(), held}, std::pair{(dir / "file" / "rec").string(), notAFolder}}) {
    const auto refused = runClient(clientArgs(slave, dir, {"measure", "-s", "sim_counter_u32", "-t", "1", "-r", folder}));
    EXPECT_EQ(refused.exitCode, 1) << refused.err;
    EXPECT_EQ(refused.err, "measure: " + error);
  }
  // A file system that takes no folder, also for root, whom no permission
  // keeps out: only making the folder tells.
  const auto proc = runClient(clientArgs(slave, dir, {"measure", "-s", "sim_counter_u32", "-t", "1", "-r", "/proc/rec"}));
  EXPECT_EQ(proc.exitCode, 1) << proc.err;
  EXPECT_EQ(proc.err.rfind("measure: cannot create /proc/rec: ", 0), 0u) << proc.err;
  // A folder this user may not write to, which a read-only disk is too.
  // Root writes anywhere: the client then runs as nobody.
  const auto locked = dir / "locked";
  std::filesystem::create_directory(locked);
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(locked.c_str(), 0555);
  ChildProcess::Options asNobody;
  asNobody.asNobody = true;
  const auto unwritable = runClient(
      clientArgs(slave, dir, {"measure", "-s", "sim_counter_u32", "-t", "1", "-r", (locked / "rec").string()}),
      asNobody);
  EXPECT_EQ(unwritable.exitCode, 1) << unwritable.err;
  EXPECT_EQ(unwritable.err, "measure: cannot create " + (locked / "rec").string() + ": Permission denied\n");
  EXPECT_EQ(commands.load(), 0);
  slave.stop();
  const auto noEcu = runClient({"--a2l", (dir / "sim.a2l").string(), "--udp",
                                "127.0.0.1:" + std::to_string(q7::test::freeUdpPort()), "measure", "-s",
                                "sim_counter_u32", "-r", rec.string()});
  EXPECT_EQ(noEcu.exitCode, 1) << noEcu.err;
  EXPECT_EQ(noEcu.err, "measure: " + held);
}

// The slave goes silent a third of a second into the data and answers the
// next CONNECT with a smaller MAX_DTO, whose longer DTOs it no longer sends.
// With room for the signals the lists are planned again and the recording
// goes on in its layout; without, the session fails and says why.
TEST(ClientScriptedSlave, AReconnectionWithSmallerPacketsPlansAgainOrSaysWhy) {
  struct Case {
    std::uint16_t maxDto;
    std::vector<std::string> signals; // of the 1 ms event
    bool fits;
  };
  // A u32, two floats and a u8, which the smaller packets lay out in another
  // order; then values of 4 bytes alone, none of which fits beside the time
  // stamp of 4 bytes in a DTO of 8.
  const std::vector<Case> cases = {{12, {"sim_counter_u32", "sim_sine", "sim_noise", "sim_counter_u8"}, true},
                                   {8, {"sim_counter_u32", "sim_sine"}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxDto);
    TempDir dir;
    std::atomic<int> connects{0};
    std::atomic<bool> silent{false};
    std::atomic<int> dtos{0};
    std::atomic<std::uint64_t> recordsAfter{0}; // sent after the reconnection
    ScriptedUdpSim slave([&](const Packet& dto) {
      if (++dtos == 300 && connects == 1) silent = true;
      if (silent || (connects > 1 && dto.size() > c.maxDto)) return std::vector<Packet>{};
      // A record begins with the one list's first ODT, PID 0.
      if (connects > 1 && dto[0] == 0) ++recordsAfter;
      return std::vector<Packet>{dto};
    });
    slave.setAnswerScript([&](const Packet& command, const Packet& answer) {
      if (command[0] != 0xFF || answer[0] != 0xFF || answer.size() < 8) return std::vector<Packet>{answer};
      if (++connects == 1) return std::vector<Packet>{answer};
      silent = false;
      Packet smaller = answer;
      const bool motorola = (answer[2] & 1) != 0;
      smaller[motorola ? 5 : 4] = static_cast<std::uint8_t>(c.maxDto);
      smaller[motorola ? 4 : 5] = 0;
      return std::vector<Packet>{smaller};
    });
    ASSERT_TRUE(slave.start());
    const std::string rec = (dir / "rec").string();
    std::vector<std::string> args{"-c", reconnectingConfig(slave, dir, slave.port()).string(), "measure", "-p", "0", "-t", "0",
                                  "-r", rec};
    for (const std::string& signal : c.signals) args.insert(args.end(), {"-s", signal});
    // Stopped once the slave sent 300 records after the reconnection, or
    // ended by the client itself when the signals do not fit.
    const auto measured = measureUntilSent(args, [&] { return recordsAfter.load(); }, 300);
    slave.stop();
    EXPECT_NE(measured.err.find("** reconnecting: connection lost: no DAQ data for 100 ms"), std::string::npos)
        << measured.err;
    if (!c.fits) {
      EXPECT_EQ(measured.exitCode, 2) << measured.err;
      EXPECT_NE(measured.err.find("** failed: the ECU came back with other limits (MAX_DTO 1024 -> 8"), std::string::npos)
          << measured.err;
      EXPECT_NE(measured.err.find("), which the measured signals do not fit: first ODT of event 0 is empty"),
                std::string::npos)
          << measured.err;
      continue;
    }
    EXPECT_EQ(measured.exitCode, 0) << measured.err;
    EXPECT_NE(measured.err.find("the ECU came back with other limits (MAX_DTO 1024 -> 12"), std::string::npos)
        << measured.err;
    EXPECT_NE(measured.err.find("): DAQ planned again for them"), std::string::npos) << measured.err;
    EXPECT_NE(measured.err.find("** measuring: reconnected after "), std::string::npos) << measured.err;
    auto opened = storage::Recording::open(rec);
    ASSERT_TRUE(opened) << opened.error().message;
    storage::Recording& recording = *opened.value();
    const auto wide = recording.findSignal("sim_counter_u32");
    const auto narrow = recording.findSignal("sim_counter_u8");
    ASSERT_TRUE(wide && narrow);
    const auto range = recording.timeRange(0);
    ASSERT_TRUE(range);
    auto u32 = recording.samples(*wide, range->first, range->second + 1, 1'000'000);
    auto u8 = recording.samples(*narrow, range->first, range->second + 1, 1'000'000);
    ASSERT_TRUE(u32 && u8);
    ASSERT_EQ(u32.value().size(), u8.value().size());
    ASSERT_GT(u32.value().size(), 500u);
    // Both counters count the same ticks: every record holds both in their
    // places, before the silence and after the new plan alike.
    std::size_t afterGap = 0;
    for (std::size_t i = 0; i < u32.value().size(); ++i) {
      const auto wideCount = static_cast<std::uint64_t>(u32.value()[i].raw);
      ASSERT_EQ(wideCount & 0xFF, static_cast<std::uint64_t>(u8.value()[i].raw)) << "record " << i;
      if (i > 0) {
        ASSERT_GT(wideCount, static_cast<std::uint64_t>(u32.value()[i - 1].raw)) << "record " << i;
        if (wideCount - static_cast<std::uint64_t>(u32.value()[i - 1].raw) > 50) afterGap = u32.value().size() - i;
      }
    }
    EXPECT_GT(afterGap, 300u) << "records after the reconnection";
  }
}

// A CONNECT answer with packets below the standard's smallest is refused
// with the value that breaks the rule.
TEST(ClientScriptedSlave, AConnectWithTooSmallPacketsNamesTheValue) {
  struct Case {
    std::uint8_t maxCto;
    std::uint16_t maxDto;
    const char* error;
  };
  const std::vector<Case> cases = {
      {7, 1024, "connect: CONNECT: invalid MAX_CTO/MAX_DTO: MAX_CTO 7 is below 8\n"},
      {8, 7, "connect: CONNECT: invalid MAX_CTO/MAX_DTO: MAX_DTO 7 is below 8\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    TempDir dir;
    ScriptedUdpSim slave(unchanged);
    slave.setAnswerScript([&](const Packet& command, const Packet& answer) {
      if (command[0] != 0xFF || answer[0] != 0xFF || answer.size() < 8) return std::vector<Packet>{answer};
      Packet small = answer;
      const bool motorola = (answer[2] & 1) != 0;
      small[3] = c.maxCto;
      small[motorola ? 5 : 4] = static_cast<std::uint8_t>(c.maxDto & 0xFF);
      small[motorola ? 4 : 5] = static_cast<std::uint8_t>(c.maxDto >> 8);
      return std::vector<Packet>{small};
    });
    ASSERT_TRUE(slave.start());
    for (const char* subcommand : {"info", "measure"}) {
      SCOPED_TRACE(subcommand);
      std::vector<std::string> rest{subcommand};
      if (std::string(subcommand) == "measure") rest.insert(rest.end(), {"-s", "sim_counter_u32", "-t", "0.3"});
      const auto run = runClient(clientArgs(slave, dir, rest));
      EXPECT_EQ(run.exitCode, 1) << run.err;
      EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
      EXPECT_EQ(run.out, "");
    }
    slave.stop();
  }
}

// A slave that ends the XCP session (EV_SESSION_TERMINATED) half a second
// into the data but streams on: the failure names the ECU's end of the
// session, and the client, which ends while the link is up, stops DAQ and
// disconnects, so the ECU sends no more. Also when the stop comes before
// the next DTO of a slow list (100 ms), which the client's loop of 50 ms
// mostly does.
TEST(ClientScriptedSlave, TheEcusEndOfTheSessionIsNamedAndAStreamingEcuIsStopped) {
  struct Case {
    const char* signal;
    int endAfterDtos;
  };
  for (const Case& c : {Case{"sim_counter_u32", 500}, Case{"sim_temperature", 5}}) {
    SCOPED_TRACE(c.signal);
    TempDir dir;
    std::atomic<int> dtos{0};
    std::mutex commandsMutex;
    Packet commands; // codes after the event, guarded by commandsMutex
    std::atomic<bool> terminated{false};
    ScriptedUdpSim slave([&](const Packet& dto) {
      std::vector<Packet> out{dto};
      if (++dtos == c.endAfterDtos) {
        out.push_back({0xFD, 0x07});
        terminated = true;
      }
      return out;
    });
    slave.setCommandScript([&](const Packet& command) -> std::optional<std::vector<Packet>> {
      if (terminated) {
        std::lock_guard lock(commandsMutex);
        commands.push_back(command[0]);
      }
      return std::nullopt;
    });
    ASSERT_TRUE(slave.start());
    const auto measured = runClient(clientArgs(slave, dir, {"measure", "-s", c.signal, "-p", "0", "-t", "5"}));
    EXPECT_EQ(measured.exitCode, 2) << measured.err;
    const std::string named = "** failed: connection lost: the ECU ended the XCP session at ";
    const std::size_t at = measured.err.find(named);
    ASSERT_NE(at, std::string::npos) << measured.err;
    const double seconds = std::stod(measured.err.substr(at + named.size()));
    EXPECT_GT(seconds, 0.2);
    EXPECT_LT(seconds, 4.0);
    // The last line, which a user reads first, names the same cause.
    const std::size_t causeAt = at + std::string("** failed: connection lost: ").size();
    const std::string cause = measured.err.substr(causeAt, measured.err.find('\n', causeAt) - causeAt);
    std::string lastLine = measured.err.substr(0, measured.err.find_last_not_of('\n') + 1);
    lastLine = lastLine.substr(lastLine.find_last_of('\n') + 1);
    EXPECT_EQ(lastLine, "measure: " + cause) << measured.err;
    {
      std::lock_guard lock(commandsMutex);
      EXPECT_EQ(commands, (Packet{kStartStopSynch, 0xFE})) << "START_STOP_SYNCH, then DISCONNECT";
    }
    const int after = dtos.load();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(dtos.load(), after) << "the ECU streams no more";
    slave.stop();
  }
}


// An ECU that is alive but whose DTOs never arrive (they go to another
// identifier, or another address): after "connection lost: no DAQ data for
// 1000 ms" the client stops DAQ and ends the XCP session before it gives up,
// as it does when the user stops, instead of leaving the ECU streaming.
TEST(ClientScriptedSlave, AnEcuWhoseDtosNeverArriveIsStoppedBeforeTheClientGivesUp) {
  TempDir dir;
  std::atomic<int> dtos{0};
  std::atomic<bool> started{false};
  std::mutex commandsMutex;
  Packet commands; // codes after DAQ started, guarded by commandsMutex
  ScriptedUdpSim slave([&](const Packet&) {
    ++dtos;
    return std::vector<Packet>{};
  });
  slave.setCommandScript([&](const Packet& command) -> std::optional<std::vector<Packet>> {
    std::lock_guard lock(commandsMutex);
    if (started) commands.push_back(command[0]);
    if (command.size() >= 2 && command[0] == kStartStopSynch && command[1] == 1) started = true;
    return std::nullopt;
  });
  ASSERT_TRUE(slave.start());
  const auto measured = runClient(clientArgs(slave, dir, {"measure", "-s", "sim_counter_u32", "-p", "0", "-t", "10"}));
  EXPECT_EQ(measured.exitCode, 2) << measured.err;
  EXPECT_NE(measured.err.find("** failed: connection lost: no DAQ data for 1000 ms\n"), std::string::npos)
      << measured.err;
  {
    std::lock_guard lock(commandsMutex);
    EXPECT_EQ(commands, (Packet{kStartStopSynch, 0xFE})) << "START_STOP_SYNCH, then DISCONNECT";
  }
  const int after = dtos.load();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(dtos.load(), after) << "the ECU streams no more";
  slave.stop();
}

} // namespace
} // namespace q7::tools::test
