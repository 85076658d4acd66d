// orvane-cli end to end against q7-sim on UDP/IP loopback.
#include <gtest/gtest.h>

#include <csignal>
#include <nlohmann/json.hpp>
#include <thread>

#include "session/SessionConfig.h"
#include "storage/Recording.h"
#include "tests/support/SimProcess.h"
#include "tools/orvane-cli/tests/ClientProgram.h"

namespace q7::tools::test {
namespace {

using q7::test::ChildProcess;
using q7::test::readFile;
using q7::test::runProgram;
using q7::test::SimProcess;
using q7::test::TempDir;

class ClientUdp : public ::testing::Test {
protected:
  void SetUp() override {
    sim = std::make_unique<SimProcess>(std::vector<std::string>{"udp", "--udp", "0", "--local", "--a2l", a2l()});
    ASSERT_TRUE(sim->started()) << sim->err();
  }
  std::string a2l() const { return (dir / "sim.a2l").string(); }
  std::string udp() const { return "127.0.0.1:" + std::to_string(sim->udpPort()); }
  // --a2l and --udp, then the rest.
  q7::test::RunResult client(std::vector<std::string> rest, ChildProcess::Options options = {}) {
    std::vector<std::string> args{"--a2l", a2l(), "--udp", udp()};
    args.insert(args.end(), rest.begin(), rest.end());
    return runClient(args, std::move(options));
  }
  // A configuration file for the simulator with short timeouts and heartbeat,
  // so a lost simulator is noticed within a fraction of a second.
  // A link given up on within about a second of the slave's death: quick
  // against the tests' waits, yet long beside what a loaded machine (and a
  // sanitizer's) keeps a live simulator from answering.
  std::string quickConfig() {
    session::SessionConfig config;
    config.a2l = a2l();
    config.udp.host = "127.0.0.1";
    config.udp.port = sim->udpPort();
    config.xcp.timeoutsMs = std::array<std::uint16_t, 7>{1000, 1000, 1000, 1000, 1000, 1000, 20};
    config.xcp.connectAttempts = 1;
    config.reconnect.heartbeatMs = 500;
    config.reconnect.intervalMs = 50;
    config.reconnect.attempts = 1;
    const auto path = dir / "quick.json";
    EXPECT_TRUE(session::saveConnectionConfigFile(path, config));
    return path.string();
  }

  TempDir dir;
  std::unique_ptr<SimProcess> sim;
};

TEST_F(ClientUdp, GetAndSetValues) {
  auto get = client({"get", "sim_amplitude", "NoSuch"});
  EXPECT_EQ(get.exitCode, 1);
  const auto getLines = lines(get.out);
  ASSERT_EQ(getLines.size(), 2u) << get.out;
  EXPECT_EQ(getLines[0] + "\n", valueLine("sim_amplitude", "10.000 V"));
  EXPECT_EQ(getLines[1].rfind(valueLine("NoSuch", "ERROR ").substr(0, 57), 0), 0u) << getLines[1];
  EXPECT_GT(getLines[1].size(), 57u);

  // One assignment that cannot be written, of any kind, and nothing is: each
  // is named, and the ECU keeps every value it had.
  const std::vector<std::vector<std::string>> refusedSets = {
      {"sim_amplitude=20", "Gain"},      {"sim_amplitude=20", "sim_nope=3"},
      {"sim_amplitude=20", "sim_offset=1=2"}, {"sim_amplitude=20", "sim_counter_u8=3"},
      {"sim_amplitude=1e9", "sim_enable=OFF"}, {"sim_enable=OFF", "sim_amplitude=20", "sim_enable=MAYBE"},
      {"sim_amplitude=20", "sim_square_period=1000.5"},
  };
  for (const auto& assignments : refusedSets) {
    std::vector<std::string> args{"set"};
    args.insert(args.end(), assignments.begin(), assignments.end());
    const auto refused = client(args);
    EXPECT_EQ(refused.exitCode, 1) << assignments.back();
    EXPECT_NE(refused.err.find("set: nothing written\n"), std::string::npos) << refused.err;
    const std::string& bad = assignments[assignments.size() - (assignments.back() == "sim_enable=OFF" ? 2 : 1)];
    const std::string badName = bad.substr(0, bad.find('='));
    EXPECT_NE((refused.out + refused.err).find(badName), std::string::npos) << refused.out << refused.err;
    EXPECT_EQ(refused.out.find(" V\n"), std::string::npos) << "nothing read back: " << refused.out;
    EXPECT_EQ(client({"get", "sim_amplitude", "sim_enable"}).out,
              valueLine("sim_amplitude", "10.000 V") + valueLine("sim_enable", "ON"))
        << assignments.back();
  }
  const auto refused = client({"set", "sim_offset=1=2", "sim_counter_u8=3"});
  const auto refusedLines = lines(refused.out);
  ASSERT_EQ(refusedLines.size(), 2u) << refused.out;
  EXPECT_EQ(refusedLines[0].rfind(valueLine("sim_offset", "ERROR ").substr(0, 57), 0), 0u) << refusedLines[0];
  EXPECT_NE(refusedLines[1].find("sim_counter_u8 is a measurement without READ_WRITE"), std::string::npos)
      << refusedLines[1];
  // An integer without a conversion holds no fraction.
  EXPECT_NE(client({"set", "sim_square_period=1000.5"})
                .out.find("sim_square_period: 1000.5 is no value of its type UWORD: the nearest are 1000 and 1001"),
            std::string::npos);

  auto set = client({"set", "sim_amplitude=20", "sim_enable=OFF"});
  EXPECT_EQ(set.exitCode, 0) << set.err;
  EXPECT_EQ(set.out, valueLine("sim_amplitude", "20.000 V") + valueLine("sim_enable", "OFF"));

  get = client({"get", "sim_amplitude", "sim_enable", "sim_offset"});
  EXPECT_EQ(get.exitCode, 0) << get.err;
  EXPECT_EQ(get.out, valueLine("sim_amplitude", "20.000 V") + valueLine("sim_enable", "OFF") +
                         valueLine("sim_offset", "0.000 V"));

  // -m lets a measurement be written; the counter runs on, so its read back
  // may differ, but the write reaches the simulator.
  set = client({"set", "-m", "sim_enable=ON"});
  EXPECT_EQ(set.exitCode, 0) << set.out << set.err;
  EXPECT_EQ(set.out, valueLine("sim_enable", "ON"));
}

// A value that its verbal table has no text for shows as the raw number,
// marked so; one written through an A2L file of wider limits makes it.
TEST_F(ClientUdp, ValueOutsideItsVerbalTableIsShownRaw) {
  std::string text = readFile(a2l());
  const std::string limits = " CM_sim_enable 0 1\n";
  ASSERT_NE(text.find(limits), std::string::npos);
  text.replace(text.find(limits), limits.size(), " CM_sim_enable 0 255\n");
  q7::test::writeFile(dir / "wide.a2l", text);
  const auto set = runClient({"--a2l", (dir / "wide.a2l").string(), "--udp", udp(), "set", "sim_enable=7"});
  EXPECT_EQ(set.exitCode, 0) << set.err;
  const auto get = client({"get", "sim_enable"});
  EXPECT_EQ(get.exitCode, 0) << get.err;
  EXPECT_EQ(get.out, valueLine("sim_enable", "7 (raw, not in the verbal table)"));
  ASSERT_EQ(client({"set", "sim_enable=OFF"}).exitCode, 0);
  EXPECT_EQ(client({"get", "sim_enable"}).out, valueLine("sim_enable", "OFF"));
}

TEST_F(ClientUdp, InfoShowsTheSlave) {
  const auto info = client({"info"});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  EXPECT_EQ(info.out, "ECU            SIM (XCP on UDP/IP, " + udp() +
                          ")\n"
                          "resources      CAL/PAG DAQ \n"
                          "communication  Intel, AG 1, MAX_CTO 255, MAX_DTO 1024\n"
                          "DAQ            dynamic, timestamp 4 byte x 1.000 ms, max ODT entry 7\n"
                          "  event 0   1ms                  1 ms\n"
                          "  event 1   10ms                 10 ms\n"
                          "  event 2   100ms                100 ms\n"
                          "status         session 0x00\n");
  EXPECT_EQ(info.err, "");
}

TEST_F(ClientUdp, ListWithoutConnecting) {
  // The simulator is stopped: list never talks to the ECU.
  sim->process().signal(SIGKILL);
  (void)sim->process().wait();
  const auto both = client({"list", "COUNTER"});
  EXPECT_EQ(both.exitCode, 0) << both.err;
  EXPECT_EQ(both.out, "M  sim_counter_u8                                     UBYTE                  0x00010014\n"
                      "M  sim_counter_u32                                    ULONG                  0x00010018\n");
  EXPECT_EQ(both.err, "2 object(s)\n");
  const auto parameters = client({"list", "-p", "AMPL"});
  EXPECT_EQ(parameters.out, "P  sim_amplitude                                      VALUE         V        0x00010004\n");
  const auto measurements = client({"list", "-m"});
  EXPECT_EQ(measurements.err, "7 object(s)\n");
  EXPECT_EQ(client({"list", "-m", "-p"}).err, "13 object(s)\n");
  EXPECT_EQ(client({"list"}).err, "13 object(s)\n");
  EXPECT_EQ(client({"list", "nothing"}).err, "0 object(s)\n");

  // An A2L file without a UDP/IP address and no link options: list reads
  // the A2L all the same, where a connect has no link.
  const std::string canA2l = (dir / "can.a2l").string();
  ASSERT_EQ(runProgram(q7::test::binDir() / "q7-sim", {"x", "--a2l", canA2l, "--a2l-only"}).exitCode, 0);
  const auto noLink = runClient({"--a2l", canA2l, "list", "COUNTER"});
  EXPECT_EQ(noLink.exitCode, 0) << noLink.err;
  EXPECT_EQ(noLink.out, both.out);
  EXPECT_EQ(noLink.err, "2 object(s)\n");
  const auto noLinkInfo = runClient({"--a2l", canA2l, "info"});
  EXPECT_EQ(noLinkInfo.exitCode, 1);
  EXPECT_EQ(noLinkInfo.err.rfind("session: ", 0), 0u) << noLinkInfo.err;
  const auto noA2l = runClient({"list"});
  EXPECT_EQ(noA2l.exitCode, 1);
  EXPECT_EQ(noA2l.err, "list: no A2L file configured\n");
  const auto nothing = runClient({"info"});
  EXPECT_EQ(nothing.exitCode, 1);
  EXPECT_EQ(nothing.err, "session: no A2L file configured\n");
}

TEST_F(ClientUdp, SaveConfigWritesTheEffectiveConfiguration) {
  const auto load = [](const std::filesystem::path& path) { return session::loadConnectionConfigFile(path).value(); };
  const auto udpFile = dir / "udp.json";
  auto saved = runClient({"--udp", "[::1]:5555", "save-config", udpFile.string()});
  ASSERT_EQ(saved.exitCode, 0) << saved.err;
  EXPECT_EQ(saved.out, udpFile.string() + " written\n");
  const auto json = nlohmann::json::parse(readFile(udpFile));
  EXPECT_EQ(json["udp"], nlohmann::json::parse(R"({"host": "::1", "port": 5555})"));
  EXPECT_EQ(json["reconnect"]["policy"], "abort");

  const auto serialFile = dir / "serial.json";
  saved = runClient({"-c", udpFile.string(), "--serial", "/dev/ttyUSB0:115200", "--reconnect", "retry",
                     "save-config", serialFile.string()});
  ASSERT_EQ(saved.exitCode, 0) << saved.err;
  session::SessionConfig config = load(serialFile);
  EXPECT_EQ(config.serial.port, "/dev/ttyUSB0");
  EXPECT_EQ(config.serial.baudrate, 115200u);
  EXPECT_EQ(config.udp.host, "");
  EXPECT_EQ(config.udp.port, 5555);
  EXPECT_EQ(config.reconnect.policy, session::ReconnectPolicy::retry);

  // --udp also clears the serial port of the file, and the measurement list
  // of the file stays.
  config.measurement = {"sim_sine", "sim_ramp@1"};
  ASSERT_TRUE(session::saveConnectionConfigFile(serialFile, config));
  const auto back = dir / "back.json";
  saved = runClient({"-c", serialFile.string(), "--udp", "localhost", "save-config", back.string()});
  ASSERT_EQ(saved.exitCode, 0) << saved.err;
  config = load(back);
  EXPECT_EQ(config.serial.port, "");
  EXPECT_EQ(config.udp.host, "localhost");
  EXPECT_EQ(config.udp.port, 5555);
  EXPECT_EQ(config.measurement, (std::vector<std::string>{"sim_sine", "sim_ramp@1"}));

  const auto bogus = runClient({"--reconnect", "bogus", "save-config", (dir / "x.json").string()});
  EXPECT_EQ(bogus.exitCode, 1);
  EXPECT_EQ(bogus.err, "unknown reconnect policy bogus\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "x.json"));
  const auto noFolder = runClient({"save-config", (dir / "none" / "x.json").string()});
  EXPECT_EQ(noFolder.exitCode, 1);
  EXPECT_EQ(noFolder.err.rfind("save: ", 0), 0u) << noFolder.err;
  const auto badConfig = runClient({"-c", (dir / "missing.json").string(), "info"});
  EXPECT_EQ(badConfig.exitCode, 1);
  EXPECT_EQ(badConfig.err, "configuration: cannot open configuration " + (dir / "missing.json").string() + "\n");
}

// A damaged configuration file is reported with the file, the member's path,
// what was expected and what was found, never with the JSON library's text.
TEST(ClientConfigurationFile, DamagedFilesNameTheMember) {
  TempDir dir;
  const std::pair<const char*, std::string> cases[] = {
      {R"({"udp": {"host": "127.0.0.1", "port": "5555"}})", R"(member "udp.port": a number was expected, found a string)"},
      {R"({"udp": {"port": 70000}})", R"(member "udp.port": 70000 is out of range (0 to 65535))"},
      {R"({"can": {"interface": "PCAN_USBBUS1", "cmdId": "x7E0"}})", R"(member "can.cmdId": "x7E0" holds no number)"},
      {R"({"xcp": {"timeoutsMs": [100, 100]}})",
       R"(member "xcp.timeoutsMs": an array of at least 7 elements was expected, found 2)"},
      {R"({"reconnect": []})", R"(member "reconnect": an object was expected, found an array)"},
      {"{\"udp\": {\"host\": \"h\",\n}}", R"(line 2, column 1: found "}" where a member name in double quotes was expected)"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    const auto file = dir / "bad.json";
    q7::test::writeFile(file, text);
    const auto result = runClient({"-c", file.string(), "info"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "configuration: " + file.string() + ": " + error + "\n");
    EXPECT_EQ(result.err.find("json.exception"), std::string::npos);
  }
}

TEST_F(ClientUdp, MeasureAndRecord) {
  const std::string rec = (dir / "R").string();
  const auto measured = client({"measure", "-s", "sim_counter_u32", "-t", "2", "-p", "1", "-r", rec});
  ASSERT_EQ(measured.exitCode, 0) << measured.err;
  const auto values = printedCounts(measured.out, "sim_counter_u32");
  ASSERT_GT(values.size(), 2u);
  // The counter goes +1 a record: no line is missing between the first and the last.
  for (std::size_t i = 1; i < values.size(); ++i) ASSERT_EQ(values[i], values[i - 1] + 1) << i;
  // What the slave counted is all there, in the recording and printed, to
  // the last record: as many as a busy machine let it send.
  const auto span = recordedCounterSpan(rec, "sim_counter_u32");
  ASSERT_TRUE(span);
  EXPECT_EQ(span->missing + span->repeats, 0u);
  EXPECT_EQ(static_cast<double>(values.back()), span->last);
  // The column counts from the recording's start, as q7-rec does: the last
  // line printed is the recording's last record (the first may come before
  // printing begins and so go unprinted).
  const std::string lastPrinted = parseRecordLine(lines(measured.out).back())->seconds;
  EXPECT_GT(std::stod(parseRecordLine(lines(measured.out).front())->seconds), 0.0);

  const auto errLines = lines(measured.err);
  ASSERT_EQ(errLines.size(), 2u) << measured.err;
  EXPECT_EQ(errLines[0], "measuring 1 signal(s) in 1 DAQ list(s), estimated bus load 0.0 %, recording to " + rec +
                             " - Ctrl-C to stop");
  const auto stats = parseStatsLine(errLines[1]);
  ASSERT_TRUE(stats) << errLines[1];
  const std::size_t unit = errLines[1].find(" s: ");
  EXPECT_TRUE(unit != std::string::npos && unit >= 3 && errLines[1][unit - 2] == '.') << "one decimal: " << errLines[1];
  EXPECT_GE(stats->seconds, 2.0);
  // -t ends the measurement, however late a busy machine lets the client see
  // that the time is up: well before the run's own time limit.
  EXPECT_LT(stats->seconds, 12.0);
  EXPECT_TRUE(stats->withRecording);
  EXPECT_EQ(stats->recorded, stats->records);
  EXPECT_EQ(span->records, stats->records);
  EXPECT_EQ(stats->dropped, 0u);
  EXPECT_EQ(stats->lostOdts + stats->reconnects + stats->canDropped + stats->errorFrames + stats->lostPackets, 0u);
  // Every decoded record was printed, but those that came before printing began.
  EXPECT_LE(values.size(), stats->records);

  const auto overview = runProgram(q7::test::binDir() / "q7-rec", {rec});
  EXPECT_EQ(overview.exitCode, 0) << overview.err;
  EXPECT_NE(overview.out.find("group 0 \"1ms\": " + std::to_string(stats->recorded) + " samples"), std::string::npos)
      << overview.out;
  EXPECT_NE(overview.out.find("sim_counter_u32"), std::string::npos);
  EXPECT_NE(overview.out.find(" .. " + lastPrinted + " s\n"), std::string::npos) << lastPrinted << "\n" << overview.out;
}

TEST_F(ClientUdp, MeasurePrintsEveryNthRecordWithUnitsAndVerbalTexts) {
  auto measured = client({"measure", "-s", "sim_counter_u32", "-s", "sim_sine", "-s", "sim_enable", "-t", "1"});
  ASSERT_EQ(measured.exitCode, 0) << measured.err;
  std::vector<unsigned long long> counters;
  for (const std::string& line : lines(measured.out)) {
    const auto record = parseRecordLine(line);
    ASSERT_TRUE(record);
    ASSERT_EQ(record->values.size(), 3u) << line;
    EXPECT_EQ(record->values[0].first, "sim_counter_u32");
    counters.push_back(std::stoull(record->values[0].second));
    EXPECT_EQ(record->values[1].first, "sim_sine");
    EXPECT_EQ(record->values[1].second.substr(record->values[1].second.size() - 2), " V") << line;
    EXPECT_EQ(record->values[1].second.size() - record->values[1].second.find('.'), 6u) << "three decimals: " << line;
    EXPECT_EQ(record->values[2], (std::pair<std::string, std::string>("sim_enable", "ON"))) << "no unit: " << line;
  }
  // One record per 1 ms tick, so the 1st, 101st, ... record lie 100 counts
  // apart; a datagram lost on a loaded machine may widen a gap.
  ASSERT_GE(counters.size(), 5u);
  std::size_t exact = 0;
  for (std::size_t i = 1; i < counters.size(); ++i) {
    EXPECT_GE(counters[i] - counters[i - 1], 100u);
    if (counters[i] - counters[i - 1] == 100) ++exact;
  }
  EXPECT_GE(exact * 2, counters.size() - 1);

  measured = client({"measure", "-s", "sim_ramp", "-t", "0.3", "-p", "0"});
  ASSERT_EQ(measured.exitCode, 0) << measured.err;
  EXPECT_EQ(measured.out, "");
  EXPECT_NE(measured.err.find(" records, lost ODTs 0"), std::string::npos) << measured.err;
  EXPECT_EQ(measured.err.find("recorded"), std::string::npos);

  const auto unknown = client({"measure", "-s", "NoSuch", "-t", "0.1"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_EQ(unknown.err.rfind("measure: ", 0), 0u) << unknown.err;
}

TEST_F(ClientUdp, MeasureStopsOnInterruptAndTermination) {
  for (const int sig : {SIGINT, SIGTERM}) {
    ChildProcess measuring(clientProgram(), {"--a2l", a2l(), "--udp", udp(), "measure", "-s", "sim_counter_u8"});
    ASSERT_TRUE(measuring.waitForOutput("sim_counter_u8=")) << measuring.err();
    const auto start = std::chrono::steady_clock::now();
    measuring.signal(sig);
    const auto code = measuring.wait(std::chrono::seconds(10));
    const auto stopped = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(code.has_value()) << sig;
    EXPECT_EQ(*code, 0) << measuring.err();
    EXPECT_LT(stopped, std::chrono::seconds(2) + timeOfAClientRun()) << sig;
    EXPECT_NE(measuring.err().find(" records, lost ODTs "), std::string::npos) << measuring.err();
  }
}

TEST_F(ClientUdp, MeasureEndsWithTwoWhenTheSimulatorDies) {
  ChildProcess measuring(clientProgram(),
                         {"-c", quickConfig(), "--reconnect", "abort", "measure", "-s", "sim_counter_u8", "-p", "50"});
  ASSERT_TRUE(measuring.waitForOutput("sim_counter_u8=")) << measuring.err();
  sim->process().signal(SIGKILL);
  const auto code = measuring.wait(std::chrono::seconds(20));
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 2) << measuring.err();
  EXPECT_NE(measuring.err().find("** failed: "), std::string::npos) << measuring.err();
  EXPECT_NE(measuring.err().find(" records, lost ODTs "), std::string::npos) << measuring.err();
}

// A link that is lost and never regained ends the measurement with status 2
// and a last line with the time of the last record, under every policy. A
// run still reconnecting ends at its -t without waiting out the timeouts of
// the stop (5 s each here): into a lost link it sends one stop of DAQ and one
// DISCONNECT, each waited for half a second at most.
TEST_F(ClientUdp, MeasureWhoseLinkIsLostForGoodEndsWithTwo) {
  for (const std::string policy : {"abort", "retry", "retry_forever"}) {
    SCOPED_TRACE(policy);
    if (!sim->process().running()) SetUp();
    session::SessionConfig config;
    config.a2l = a2l();
    config.udp.host = "127.0.0.1";
    config.udp.port = sim->udpPort();
    config.xcp.timeoutsMs = std::array<std::uint16_t, 7>{5000, 5000, 5000, 5000, 5000, 5000, 20};
    config.xcp.connectAttempts = 1;
    // Long enough that a loaded machine's slow first records are no loss.
    config.reconnect.heartbeatMs = 500;
    config.reconnect.intervalMs = 50;
    config.reconnect.attempts = 1000;
    const auto configFile = dir / "slow.json";
    ASSERT_TRUE(session::saveConnectionConfigFile(configFile, config));

    const double duration = 4;
    OutputPipe output;
    ChildProcess::Options toPipe;
    toPipe.stdoutFd = output.writeEnd();
    ChildProcess measuring(clientProgram(),
                           {"-c", configFile.string(), "--reconnect", policy, "measure", "-s", "sim_counter_u32", "-p",
                            "1", "-t", std::to_string(duration)},
                           toPipe);
    output.closeWrite();
    // The slave dies a fifth of a second into the data.
    std::string out;
    for (bool due = false; !due;) {
      const std::string more = output.read(1, std::chrono::seconds(20));
      ASSERT_FALSE(more.empty()) << measuring.err();
      out += more;
      const auto record = parseRecordLine(lines(out.substr(0, out.rfind('\n'))).back());
      ASSERT_TRUE(record);
      due = std::stod(record->seconds) >= 0.2;
    }
    sim->process().signal(SIGKILL);
    ASSERT_TRUE(sim->process().wait().has_value());
    out += output.readToEnd(std::chrono::seconds(90));
    const auto code = measuring.wait(std::chrono::seconds(90));
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 2) << measuring.err();

    const auto errLines = lines(measuring.err());
    ASSERT_GE(errLines.size(), 2u) << measuring.err();
    const auto lastRecord = parseRecordLine(lines(out).back());
    ASSERT_TRUE(lastRecord);
    EXPECT_EQ(errLines.back(),
              "measure: the link was lost at " + lastRecord->seconds + " s, after the last record, and not regained");
    const auto stats = parseStatsLine(errLines[errLines.size() - 2]);
    ASSERT_TRUE(stats) << measuring.err();
    EXPECT_EQ(stats->reconnects, 0u);
    if (policy == "abort") {
      EXPECT_NE(measuring.err().find("** failed: connection lost: "), std::string::npos) << measuring.err();
    } else {
      EXPECT_NE(measuring.err().find("** reconnecting: connection lost: "), std::string::npos) << measuring.err();
      EXPECT_EQ(measuring.err().find("stop: "), std::string::npos) << measuring.err();
      EXPECT_GE(stats->seconds, duration);
      EXPECT_LT(stats->seconds, duration + 5);
    }
  }
}

// The simulator is held (SIGSTOP) for 2 s a second into the data, then let
// go. The session reconnects, and the time without data is in the summary
// beside the reconnects, in the recording's information and in q7-rec's
// overview, from the last record before to the first after; the cycles of
// the outage are not missed cycles, and the slave's limits, which only its
// running lists changed, are the same as before.
TEST_F(ClientUdp, AnOutageIsKeptWithItsTimes) {
  session::SessionConfig config;
  config.a2l = a2l();
  config.udp.host = "127.0.0.1";
  config.udp.port = sim->udpPort();
  config.xcp.timeoutsMs = std::array<std::uint16_t, 7>{300, 300, 300, 300, 300, 300, 20};
  config.xcp.connectAttempts = 1;
  config.reconnect.policy = session::ReconnectPolicy::retry;
  config.reconnect.heartbeatMs = 400;
  config.reconnect.intervalMs = 200;
  config.reconnect.attempts = 100;
  const auto configFile = dir / "retry.json";
  ASSERT_TRUE(session::saveConnectionConfigFile(configFile, config));
  const std::string rec = (dir / "rec").string();

  OutputPipe output;
  ChildProcess::Options toPipe;
  toPipe.stdoutFd = output.writeEnd();
  ChildProcess measuring(clientProgram(),
                         {"-c", configFile.string(), "measure", "-s", "sim_counter_u32", "-s", "sim_ramp", "-p", "1",
                          "-t", "6", "-r", rec},
                         toPipe);
  output.closeWrite();
  std::string out;
  for (bool due = false; !due;) {
    const std::string more = output.read(1, std::chrono::seconds(20));
    ASSERT_FALSE(more.empty()) << measuring.err();
    out += more;
    const auto record = parseRecordLine(lines(out.substr(0, out.rfind('\n'))).back());
    ASSERT_TRUE(record);
    due = std::stod(record->seconds) >= 1.0;
  }
  sim->process().signal(SIGSTOP);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  sim->process().signal(SIGCONT);
  out += output.readToEnd(std::chrono::seconds(60));
  const auto code = measuring.wait(std::chrono::seconds(60));
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << measuring.err();
  EXPECT_NE(measuring.err().find("** measuring: reconnected after "), std::string::npos) << measuring.err();
  EXPECT_EQ(measuring.err().find("other limits"), std::string::npos) << measuring.err();

  const auto errLines = lines(measuring.err());
  ASSERT_FALSE(errLines.empty());
  const auto stats = parseStatsLine(errLines.back());
  ASSERT_TRUE(stats) << measuring.err();
  EXPECT_GE(stats->reconnects, 1u);
  EXPECT_NE(errLines.back().find("reconnects " + std::to_string(stats->reconnects) + " ("), std::string::npos);
  EXPECT_GE(stats->withoutDataSeconds, 1.8) << errLines.back();
  EXPECT_LT(stats->withoutDataSeconds, 5.0) << errLines.back();
  // Two thousand cycles of the 1 ms list are in the outage, not here.
  EXPECT_LT(stats->missedCycles, 200u) << errLines.back();

  auto opened = storage::Recording::open(rec);
  ASSERT_TRUE(opened) << opened.error().message;
  const storage::RecordingInfo& info = opened.value()->info;
  ASSERT_EQ(info.gaps.size(), 1u);
  const storage::DataGap& gap = info.gaps[0];
  EXPECT_EQ(gap.kind, storage::DataGap::Kind::outage);
  EXPECT_EQ(gap.reason, "link lost, reconnected");
  EXPECT_NEAR(static_cast<double>(gap.endNs - gap.startNs) / 1e9, stats->withoutDataSeconds, 0.006);
  const auto overview = runProgram(q7::test::binDir() / "q7-rec", {rec});
  EXPECT_EQ(overview.exitCode, 0) << overview.err;
  char line[96];
  std::snprintf(line, sizeof line, "no data %.3f .. %.3f s: link lost, reconnected\n",
                static_cast<double>(gap.startNs - info.startHostNs) / 1e9,
                static_cast<double>(gap.endNs - info.startHostNs) / 1e9);
  EXPECT_NE(overview.out.find(line), std::string::npos) << overview.out;
  // No group has a record inside it; the last before it is its start.
  std::int64_t lastBefore = 0;
  for (std::uint16_t g = 0; g < info.groups.size(); ++g) {
    const storage::SignalRef signal(g, 0);
    auto inside = opened.value()->samples(signal, gap.startNs + 1, gap.endNs, 1);
    ASSERT_TRUE(inside);
    EXPECT_TRUE(inside.value().empty()) << "group " << g;
    if (const auto before = opened.value()->sampleAt(signal, gap.startNs))
      lastBefore = std::max(lastBefore, before->timestampNs);
  }
  EXPECT_EQ(lastBefore, gap.startNs);
}

// A stop that gets no answer is a lost link too, even before the session
// noticed the loss.
TEST_F(ClientUdp, MeasureWhoseStopGoesUnansweredEndsWithTwo) {
  session::SessionConfig config;
  config.a2l = a2l();
  config.udp.host = "127.0.0.1";
  config.udp.port = sim->udpPort();
  config.xcp.timeoutsMs = std::array<std::uint16_t, 7>{100, 100, 100, 100, 100, 100, 20};
  config.reconnect.heartbeatMs = 600000; // no check within the test
  const auto configFile = dir / "deaf.json";
  ASSERT_TRUE(session::saveConnectionConfigFile(configFile, config));
  ChildProcess measuring(clientProgram(), {"-c", configFile.string(), "measure", "-s", "sim_counter_u32", "-p", "1"});
  ASSERT_TRUE(measuring.waitForOutput("sim_counter_u32=")) << measuring.err();
  sim->process().signal(SIGKILL);
  ASSERT_TRUE(sim->process().wait().has_value());
  measuring.signal(SIGINT);
  const auto code = measuring.wait(std::chrono::seconds(30));
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 2) << measuring.err();
  const auto errLines = lines(measuring.err());
  ASSERT_GE(errLines.size(), 3u) << measuring.err();
  EXPECT_NE(measuring.err().find("stop: START_STOP_SYNCH: "), std::string::npos) << measuring.err();
  const auto lastRecord = parseRecordLine(lines(measuring.out()).back());
  ASSERT_TRUE(lastRecord);
  EXPECT_EQ(errLines.back(),
            "measure: the link was lost at " + lastRecord->seconds + " s, after the last record, and not regained");
  EXPECT_TRUE(parseStatsLine(errLines[errLines.size() - 2])) << measuring.err();
}

// The number of samples q7-rec reports for group 0 "1ms"; -1 when it cannot read the recording.
long long recordedSamples(const std::string& rec) {
  const auto overview = runProgram(q7::test::binDir() / "q7-rec", {rec});
  const std::string key = "group 0 \"1ms\": ";
  const std::size_t at = overview.out.find(key);
  if (overview.exitCode != 0 || at == std::string::npos) return -1;
  return std::stoll(overview.out.substr(at + key.size()));
}

// The statistics line: the last line of standard error.
std::optional<MeasureStats> lastStats(const std::string& err) {
  const auto errLines = lines(err);
  if (errLines.empty()) return std::nullopt;
  return parseStatsLine(errLines.back());
}

// A file-size limit (a full disk behaves alike) ends the measurement at the
// first failed write: the error names the file and the reason, what was
// written stays readable and is what the summary counts, exit status 1.
TEST_F(ClientUdp, MeasureEndsAtTheFirstRecordingWriteError) {
  const std::string rec = (dir / "R").string();
  const auto start = std::chrono::steady_clock::now();
  const auto full = runProgram("/bin/sh", {"-c", "ulimit -f 20; exec \"$0\" \"$@\"", clientProgram().string(),
                                           "--a2l", a2l(), "--udp", udp(), "measure", "-s", "sim_counter_u32", "-t",
                                           "60", "-p", "0", "-r", rec});
  EXPECT_EQ(full.exitCode, 1) << full.err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  const std::string failure = "write error in " + rec + "/g0000.rec: File too large";
  EXPECT_NE(full.err.find("recording: " + failure + "\n"), std::string::npos) << full.err;
  EXPECT_NE(full.err.find("stop: " + failure + "\n"), std::string::npos) << full.err;
  const auto stats = lastStats(full.err);
  ASSERT_TRUE(stats && stats->withRecording) << full.err;
  EXPECT_GT(stats->recorded, 100u);
  EXPECT_GT(stats->dropped, 0u);
  EXPECT_LE(stats->recorded + stats->dropped, stats->records);
  EXPECT_EQ(recordedSamples(rec), static_cast<long long>(stats->recorded));
}

// A recording that orvane-cli still writes is not packed away: q7-rec
// refuses it and names the reason. Its folder removed meanwhile, the client
// says so and stops with exit status 2.
TEST_F(ClientUdp, APackWhileMeasuringIsRefusedAndARemovedFolderStopsTheClient) {
  const std::string rec = (dir / "R").string();
  ChildProcess measuring(clientProgram(), {"--a2l", a2l(), "--udp", udp(), "measure", "-s", "sim_counter_u32", "-t",
                                           "60", "-p", "0", "-r", rec});
  ASSERT_TRUE(measuring.waitForErrorOutput("Ctrl-C to stop")) << measuring.err();
  const std::filesystem::path records = std::filesystem::path(rec) / "g0000.rec";
  const auto recordsWritten = [&] {
    std::error_code error;
    const auto size = std::filesystem::file_size(records, error);
    return !error && size >= 32 + 16 * 100;
  };
  for (int i = 0; i < 200 && !recordsWritten(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto pack = runProgram(q7::test::binDir() / "q7-rec", {"--pack", rec});
  EXPECT_EQ(pack.exitCode, 1);
  EXPECT_TRUE(pack.err.ends_with(rec + " is still being written: a recording writer is at work in it\n")) << pack.err;
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(rec) / "meta.json"));
  EXPECT_FALSE(std::filesystem::exists(dir / "R.q7rec"));

  // The writer may place a file in the folder while it is being removed:
  // removed again until it is gone.
  std::error_code removing;
  for (int i = 0; i < 100 && std::filesystem::exists(rec); ++i) std::filesystem::remove_all(rec, removing);
  ASSERT_FALSE(std::filesystem::exists(rec)) << removing.message();
  const auto code = measuring.wait(std::chrono::seconds(20));
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 2) << measuring.err();
  EXPECT_TRUE(measuring.err().ends_with("measure: the recording folder " + rec +
                                        " was removed while it was written; the measurement stopped\n"))
      << measuring.err();

  // Once its writer ends, the recording packs.
  const auto measured = client({"measure", "-s", "sim_counter_u32", "-t", "1", "-p", "0", "-r", rec});
  ASSERT_EQ(measured.exitCode, 0) << measured.err;
  const auto packed = runProgram(q7::test::binDir() / "q7-rec", {"--pack", rec});
  EXPECT_EQ(packed.exitCode, 0) << packed.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "R.q7rec"));
}

// A reader that goes away (measure | head -3) ends the measurement like
// Ctrl-C: the ECU's DAQ is stopped, the recording closed, exit status 1.
TEST_F(ClientUdp, ClosedOutputEndsTheMeasurement) {
  const std::string rec = (dir / "R").string();
  OutputPipe output;
  ChildProcess::Options toPipe;
  toPipe.stdoutFd = output.writeEnd();
  ChildProcess measuring(clientProgram(),
                         {"--a2l", a2l(), "--udp", udp(), "measure", "-s", "sim_counter_u32", "-p", "1", "-r", rec},
                         toPipe);
  output.closeWrite();
  EXPECT_GE(lines(output.read(3, std::chrono::seconds(20))).size(), 3u) << measuring.err();
  output.closeRead();
  const auto code = measuring.wait(std::chrono::seconds(20));
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 1) << measuring.err();
  EXPECT_NE(measuring.err().find("measure: cannot write the output: Broken pipe\n"), std::string::npos)
      << measuring.err();
  const auto stats = lastStats(measuring.err());
  ASSERT_TRUE(stats && stats->withRecording) << measuring.err();
  EXPECT_EQ(recordedSamples(rec), static_cast<long long>(stats->recorded));
  const auto info = client({"info"});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  EXPECT_NE(info.out.find("status         session 0x00\n"), std::string::npos) << "DAQ stopped: " << info.out;
}

// An output that is not read for a while (a pager nobody scrolls) never
// holds up the transport: the measurement runs at full rate, stops cleanly,
// and every line comes once the reader reads again.
TEST_F(ClientUdp, UnreadOutputNeverHoldsUpTheMeasurement) {
  OutputPipe output(4096);
  ChildProcess::Options toPipe;
  toPipe.stdoutFd = output.writeEnd();
  const auto start = std::chrono::steady_clock::now();
  ChildProcess measuring(clientProgram(),
                         {"--a2l", a2l(), "--udp", udp(), "measure", "-s", "sim_counter_u32", "-t", "2", "-p", "1"},
                         toPipe);
  output.closeWrite();
  // The reader's pause outlasts the measurement: what it models, not a wait.
  std::this_thread::sleep_until(start + std::chrono::milliseconds(2500));
  const std::string out = output.readToEnd(std::chrono::seconds(60));
  const auto code = measuring.wait(std::chrono::seconds(20));
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << measuring.err();
  EXPECT_EQ(measuring.err().find("stop: "), std::string::npos) << measuring.err();
  EXPECT_EQ(measuring.err().find("not printed"), std::string::npos) << measuring.err();
  const auto stats = lastStats(measuring.err());
  ASSERT_TRUE(stats) << measuring.err();
  // At the slave's full rate, however slow a busy machine makes it: the
  // counter of the link lost no datagram the slave sent.
  EXPECT_EQ(stats->lostOdts + stats->lostPackets, 0u) << measuring.err();
  const auto values = printedCounts(out, "sim_counter_u32");
  // Printing begins a moment after the first record, so the first few may
  // be missing; from there on the counter, +1 a record, has no gap: no line
  // was lost while the reader paused, which outlasted the 4 kB pipe.
  ASSERT_GT(values.size(), 2u);
  EXPECT_GT(out.size(), 4096u);
  EXPECT_LE(values.size(), stats->records);
  for (std::size_t i = 1; i < values.size(); ++i) ASSERT_EQ(values[i], values[i - 1] + 1) << "line " << i;
}

// A DAQ query that failed for lost answers is not "no DAQ". The simulator's
// drops follow a fixed sequence, so a fresh one loses the same answers.
TEST_F(ClientUdp, FailedDaqQueryIsNamed) {
  SimProcess lossy({"udp", "--udp", "0", "--local", "--drop", "0.5", "--a2l", (dir / "lossy.a2l").string()});
  ASSERT_TRUE(lossy.started()) << lossy.err();
  const auto measured = runClient({"--a2l", (dir / "lossy.a2l").string(), "--udp",
                                   "127.0.0.1:" + std::to_string(lossy.udpPort()), "measure", "-s", "sim_counter_u32",
                                   "-t", "0.1"});
  EXPECT_EQ(measured.exitCode, 1);
  EXPECT_NE(measured.err.find("measure: DAQ information could not be read: "), std::string::npos) << measured.err;
  EXPECT_EQ(measured.err.find("the slave offers no DAQ"), std::string::npos) << measured.err;
}

// 513 signals need more ODT entries than the simulator has: the start fails
// saying what ran out, and leaves no recording folder behind.
TEST_F(ClientUdp, FailedStartSaysWhatRanOutAndLeavesNoRecording) {
  SimProcess wide({"udp", "--udp", "0", "--local", "--signals", "513", "--a2l", (dir / "wide.a2l").string()});
  ASSERT_TRUE(wide.started()) << wide.err();
  std::vector<std::string> args{"--a2l", (dir / "wide.a2l").string(), "--udp",
                                "127.0.0.1:" + std::to_string(wide.udpPort()), "measure", "-t", "0.1"};
  for (int i = 0; i < 513; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "sim_signal_%04d", i);
    args.insert(args.end(), {"-s", name});
  }
  args.insert(args.end(), {"-r", (dir / "new/R").string()});
  const auto refused = runClient(args);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, "measure: the ECU has no room for more ODT entries (513 signals in 1 list)\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "new")) << "the folders it made are gone";

  // A folder that was there stays, with what else it holds.
  std::filesystem::create_directory(dir / "given");
  q7::test::writeFile(dir / "given/notes.txt", "mine");
  args.back() = (dir / "given").string();
  EXPECT_EQ(runClient(args).exitCode, 1);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "given"))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"notes.txt"});
}

// A client held while 512 signals stream, until the slave has sent far more
// than its socket holds: the kernel drops the rest. The summary
// counts the CTR values skipped as lost packets, three DTOs for each record
// the slave's counter lacks in the recording, and none of those records as
// a cycle the ECU missed.
TEST_F(ClientUdp, AHeldClientCountsWhatTheSocketDropped) {
  SimProcess wide({"udp", "--udp", "0", "--local", "-v", "--signals", "511", "--a2l", (dir / "wide.a2l").string()});
  ASSERT_TRUE(wide.started()) << wide.err();
  const auto rec = dir / "rec";
  std::vector<std::string> args{"--a2l", (dir / "wide.a2l").string(), "--udp",
                                "127.0.0.1:" + std::to_string(wide.udpPort()), "measure", "-p", "200", "-t", "0",
                                "-r", rec.string(), "-s", "sim_counter_u32"};
  for (int i = 0; i < 511; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "sim_signal_%04d", i);
    args.insert(args.end(), {"-s", name});
  }
  ChildProcess measuring(clientProgram(), args);
  ASSERT_TRUE(measuring.waitForErrorOutput("measuring 512 signal(s) in 1 DAQ list(s)", std::chrono::seconds(60)))
      << measuring.err();
  // Held once it takes records, until the socket, full, dropped 200 records'
  // DTOs; what the socket held from before the drops is taken first.
  ASSERT_TRUE(measuring.waitForOutput("sim_counter_u32=", std::chrono::seconds(60))) << measuring.err();
  EXPECT_TRUE(q7::test::holdUntilDropped(measuring, 600)) << wide.err();
  // Stopped once it took a record sent after the drops, whose counter tells them.
  EXPECT_TRUE(waitForPrintedStep(measuring, "sim_counter_u32", 200 + 150, std::chrono::seconds(60))) << measuring.err();
  // Records of 2 kB in DTOs of at most 1 kB beside the PID and time stamp.
  const auto stats = expectLossesAsRecorded(measuring, rec, "sim_counter_u32", 3);
  ASSERT_TRUE(stats);
  EXPECT_GT(stats->lostPackets, 100u) << measuring.err();
  EXPECT_LT(stats->missedCycles * 10, stats->lostPackets) << measuring.err();
  EXPECT_TRUE(endsWithDataMissing(measuring.err())) << measuring.err();
}

// q7-sim serves the master that connected: while it measures, a second
// client's CONNECT gets no answer, as from any slave that ignores it, and
// the simulator says so; the first measures on undisturbed. Once the first
// has disconnected, the next is served.
TEST_F(ClientUdp, ASecondMasterGetsNoAnswerWhileTheFirstMeasures) {
  ChildProcess first(clientProgram(), {"--a2l", a2l(), "--udp", udp(), "measure", "-s", "sim_counter_u32", "-p", "100"});
  ASSERT_TRUE(first.waitForOutput("sim_counter_u32=")) << first.err();
  const auto second = client({"info"});
  EXPECT_EQ(second.exitCode, 1) << second.out;
  EXPECT_EQ(second.err.rfind("connect: CONNECT: no response from slave after 3 attempt(s)", 0), 0u) << second.err;
  EXPECT_NE(sim->err().find("another master at 127.0.0.1:"), std::string::npos) << sim->err();
  EXPECT_NE(sim->err().find(" ignored: serving the one at 127.0.0.1:"), std::string::npos) << sim->err();

  first.signal(SIGINT);
  ASSERT_EQ(first.wait(std::chrono::seconds(10)), std::optional<int>(0)) << first.err();
  const std::vector<std::string> errLines = lines(first.err());
  ASSERT_FALSE(errLines.empty());
  const auto stats = parseStatsLine(errLines.back());
  ASSERT_TRUE(stats) << first.err();
  EXPECT_GT(stats->records, 0u);
  EXPECT_EQ(stats->lostOdts + stats->missedCycles + stats->reconnects + stats->lostPackets + stats->foreignResponses, 0u)
      << first.err();
  // Its counter went +1 a printed record: no record was lost to the other.
  const auto values = printedCounts(first.out(), "sim_counter_u32");
  ASSERT_GT(values.size(), 2u);
  for (std::size_t i = 1; i < values.size(); ++i) EXPECT_EQ(values[i] - values[i - 1], 100u) << i;

  const auto next = client({"info"});
  EXPECT_EQ(next.exitCode, 0) << next.err;
}

// A measuring master that goes away without a word leaves its port closed:
// the DTOs the simulator sends there find it so, and the next master is
// served at once, the old session ended.
TEST_F(ClientUdp, AMasterThatVanishedWhileMeasuringMakesWayAtOnce) {
  ChildProcess first(clientProgram(), {"--a2l", a2l(), "--udp", udp(), "measure", "-s", "sim_counter_u32", "-p", "100"});
  ASSERT_TRUE(first.waitForOutput("sim_counter_u32=")) << first.err();
  first.signal(SIGKILL);
  ASSERT_TRUE(first.wait(std::chrono::seconds(10)));
  const auto next = client({"info"});
  EXPECT_EQ(next.exitCode, 0) << next.err;
  EXPECT_NE(sim->err().find(" served: the port of the one at 127.0.0.1:"), std::string::npos) << sim->err();
}

TEST_F(ClientUdp, RefusedSubcommands) {
  const auto console = client({"console"});
  EXPECT_EQ(console.exitCode, 1);
  EXPECT_EQ(console.err, "console: needs a serial line (--serial)\n");

  // Nobody answers on the port once the simulator is gone.
  const std::string config = quickConfig();
  sim->process().signal(SIGKILL);
  (void)sim->process().wait();
  const auto connect = runClient({"-c", config, "info"});
  EXPECT_EQ(connect.exitCode, 1);
  EXPECT_EQ(connect.err.rfind("connect: ", 0), 0u) << connect.err;
  EXPECT_EQ(connect.out, "");

  const auto help = runClient({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  // What it speaks, and what its exit statuses mean.
  EXPECT_EQ(help.out.rfind("orvane-cli - XCP measurement and calibration of an ECU on CAN, UDP/IP or a serial line\n",
                           0),
            0u)
      << help.out;
  for (const char* status : {"Exit status: 0 ", "; 1 failed", "; 2 a measurement"})
    EXPECT_NE(help.out.find(status), std::string::npos) << status << "\n" << help.out;
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"info", "list"}, {"--bogus", "info"}, {"-b", "500k", "info"}}) {
    const auto refused = runClient(args);
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NE(refused.exitCode, 1) << "the parser's own exit code";
  }
}

} // namespace
} // namespace q7::tools::test
