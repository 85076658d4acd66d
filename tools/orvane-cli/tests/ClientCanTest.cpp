// orvane-cli end to end against q7-sim on the virtual CAN bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <optional>
#include <thread>

#include "session/SessionConfig.h"
#include "storage/Recording.h"
#include "tests/support/PatternDbc.h"
#include "tests/support/SimProcess.h"
#include "tools/orvane-cli/tests/ClientProgram.h"

namespace q7::tools::test {
namespace {

using q7::test::ChildProcess;
using q7::test::SimProcess;
using q7::test::TempDir;

class ClientCan : public ::testing::Test {
protected:
  // q7-sim with `simIds` on the bus of a fresh folder; its A2L file names
  // the default identifiers 0x7F0 and 0x7F1 whatever `simIds` says.
  void startSim(std::vector<std::string> simIds = {}) {
    ASSERT_EQ(q7::test::runProgram(q7::test::binDir() / "q7-sim", {"PCAN_USBBUS1", "--a2l", a2l(), "--a2l-only"})
                  .exitCode,
              0);
    std::vector<std::string> args{"PCAN_USBBUS1", "-b", "500000"};
    args.insert(args.end(), simIds.begin(), simIds.end());
    sim = std::make_unique<SimProcess>(args, busOptions());
    ASSERT_TRUE(sim->started()) << sim->err();
  }
  ChildProcess::Options busOptions() const {
    ChildProcess::Options options;
    options.env = q7::test::virtualCanEnv(dir / "bus");
    return options;
  }
  std::string a2l() const { return (dir / "can.a2l").string(); }
  q7::test::RunResult client(std::vector<std::string> rest) {
    std::vector<std::string> args{"-i", "PCAN_USBBUS1", "-b", "500000", "--a2l", a2l()};
    args.insert(args.end(), rest.begin(), rest.end());
    return runClient(args, busOptions());
  }

  TempDir dir;
  std::unique_ptr<SimProcess> sim;
};

TEST_F(ClientCan, GetInfoAndMeasure) {
  startSim();
  const auto get = client({"get", "sim_enable"});
  EXPECT_EQ(get.exitCode, 0) << get.err;
  EXPECT_EQ(get.out, valueLine("sim_enable", "ON"));

  const auto info = client({"info"});
  EXPECT_EQ(info.exitCode, 0) << info.err;
  EXPECT_EQ(lines(info.out).at(0), "ECU            SIM (CMD 0x7F0, RES 0x7F1 on PCAN_USBBUS1)");
  EXPECT_EQ(lines(info.out).at(2), "communication  Intel, AG 1, MAX_CTO 8, MAX_DTO 8");

  const auto measured = client({"measure", "-s", "sim_counter_u8", "-t", "0.5", "-p", "100"});
  EXPECT_EQ(measured.exitCode, 0) << measured.err;
  EXPECT_GE(printedCounts(measured.out, "sim_counter_u8").size(), 3u);
  const auto errLines = lines(measured.err);
  ASSERT_EQ(errLines.size(), 2u) << measured.err;
  // A 1 ms list of one byte on 500 kbit/s, one classic frame per record.
  EXPECT_EQ(errLines[0].rfind("measuring 1 signal(s) in 1 DAQ list(s), estimated bus load ", 0), 0u);
  EXPECT_EQ(errLines[0].find("estimated bus load 0.0 %"), std::string::npos) << errLines[0];
  const auto stats = parseStatsLine(errLines[1]);
  ASSERT_TRUE(stats) << errLines[1];
  EXPECT_GT(stats->records, 100u);
  EXPECT_EQ(stats->canDropped + stats->errorFrames, 0u);
}

// A client held until more than a second of the slave's frames found its
// receive queue full: the queue overflows and the rest is lost. "CAN dropped"
// counts the overrun, and the slave time that jumps ahead across it counts
// the records missing there: as many as the slave's counter lacks in the
// recording, never cycles the ECU missed, nor packets counted lost (no
// counter says the slave sent them). The run says from when to when, ends
// with 2, and the recording keeps the stretch.
TEST_F(ClientCan, AHeldClientCountsTheFramesAnOverrunLost) {
  startSim({"-v"});
  const auto rec = dir / "rec";
  std::vector<std::string> args{"-i", "PCAN_USBBUS1", "-b", "500000", "--a2l", a2l(), "measure", "-s", "sim_counter_u32",
                                "-s", "sim_sine", "-p", "200", "-t", "0", "-r", rec.string()};
  ChildProcess measuring(clientProgram(), args, busOptions());
  ASSERT_TRUE(measuring.waitForErrorOutput("measuring 2 signal(s)", std::chrono::seconds(60))) << measuring.err();
  // Held once it takes records, until more than a second of the slave's
  // frames (two a record, one record a millisecond) found the queue full;
  // well within the 65 s its 2-byte time stamps wrap in.
  ASSERT_TRUE(measuring.waitForOutput("sim_counter_u32=", std::chrono::seconds(60))) << measuring.err();
  EXPECT_TRUE(q7::test::holdUntilDropped(measuring, 2200)) << sim->err();
  // Stopped once it took a record sent after the drops, whose counter tells
  // them (1100 records; every 200th is printed).
  EXPECT_TRUE(waitForPrintedStep(measuring, "sim_counter_u32", 200 + 800, std::chrono::seconds(60)))
      << measuring.err();
  const auto stats = expectLossesAsRecorded(measuring, rec, "sim_counter_u32", 2);
  ASSERT_TRUE(stats);
  EXPECT_GE(stats->canDropped, 1u) << measuring.err();
  EXPECT_EQ(stats->missedCycles, 0u) << measuring.err();
  EXPECT_TRUE(endsWithDataMissing(measuring.err())) << measuring.err();
  EXPECT_NE(lines(measuring.err()).back().find(std::to_string(stats->canDropped) + " overrun"), std::string::npos)
      << measuring.err();
  // A line for each stretch an overrun took (the queue may overflow again
  // while the client drains it): the records it lost, from when to when.
  const std::string told = "measure: DAQ list 0 (event 0) lost an unknown number of records, up to ";
  unsigned long long lost = 0;
  double spanned = 0;
  std::vector<std::string> reasons;
  for (const std::string& line : lines(measuring.err())) {
    if (line.rfind(told, 0) != 0) continue;
    unsigned long long records = 0;
    double from = 0, to = 0;
    ASSERT_EQ(std::sscanf(line.c_str() + told.size(), "%llu, from %lf to %lf s", &records, &from, &to), 3) << line;
    EXPECT_NE(line.find(": the CAN adapter's receive queue overran meanwhile"), std::string::npos) << line;
    lost += records;
    spanned += to - from;
    reasons.push_back("the CAN adapter's receive queue overran meanwhile (an unknown number of records, up to " +
                      std::to_string(records) + ")");
  }
  EXPECT_GT(lost, 0u) << measuring.err();
  EXPECT_EQ(stats->lostPackets, 0u) << measuring.err();
  // The frames the hold dropped span more than a second of the slave's
  // time, in one stretch or in several where the drain overran again.
  EXPECT_GT(spanned, 1.0) << measuring.err();

  // The recording keeps each stretch.
  auto recording = storage::Recording::open(rec);
  ASSERT_TRUE(recording.ok()) << recording.error().message;
  std::vector<std::string> kept;
  for (const storage::DataGap& gap : recording.value()->info.gaps)
    if (gap.kind == storage::DataGap::Kind::lost) {
      EXPECT_EQ(gap.groups, std::vector<std::uint16_t>{0});
      kept.push_back(gap.reason);
    }
  // The client names the first five stretches.
  ASSERT_GE(kept.size(), reasons.size());
  kept.resize(reasons.size());
  EXPECT_EQ(kept, reasons) << q7::test::runProgram(q7::test::binDir() / "q7-rec", {rec.string()}).out;
}

// Another node sends a message on the slave's response identifier, every
// 20 ms, that begins with the PID of the measured list: its time stamp
// (40 s, far from the slave's in a run this short) fits neither of the
// records beside it, which follow each other. Its frames are refused and
// counted, the recording holds the slave's counter only, rising by one a
// record, and the run ends with 2 naming them.
TEST_F(ClientCan, FramesOfAnotherNodeOnTheResponseIdentifierAreRefused) {
  startSim();
  q7::test::writeFile(dir / "other.dbc", "VERSION \"\"\nBU_: OTHER\nBO_ 2033 OnTheResponseId: 8 OTHER\n"
                                         " SG_ Pid : 0|8@1+ (1,0) [0|0] \"\" OTHER\n"
                                         " SG_ Stamp : 8|16@1+ (1,0) [0|0] \"\" OTHER\n"
                                         " SG_ Value : 24|32@1+ (1,0) [0|0] \"\" OTHER\n"
                                         "BA_ \"GenMsgCycleTime\" BO_ 2033 20;\n"
                                         "VAL_ 2033 Pid 0 \"first\" ;\nVAL_ 2033 Stamp 40000 \"far\" ;\n"
                                         "VAL_ 2033 Value 322828856 \"foreign\" ;\n");
  const auto rec = dir / "rec";
  ChildProcess measuring(clientProgram(),
                         {"-i", "PCAN_USBBUS1", "-b", "500000", "--a2l", a2l(), "measure", "-s", "sim_counter_u32",
                          "-p", "100", "-t", "4", "-r", rec.string()},
                         busOptions());
  // From the list's first records on: a frame before them has no record
  // to be judged by.
  ASSERT_TRUE(measuring.waitForOutput("sim_counter_u32=", std::chrono::seconds(60))) << measuring.err();
  SimProcess other({"PCAN_USBBUS1", "-b", "500000", "--no-xcp", "--dbc", (dir / "other.dbc").string()},
                   busOptions());
  ASSERT_TRUE(other.started()) << other.err();
  const std::optional<int> exitCode = measuring.wait(std::chrono::seconds(60));
  ASSERT_TRUE(exitCode) << measuring.err();
  const q7::test::RunResult measured{*exitCode, measuring.out(), measuring.err()};
  const auto stats = measureSummary(measured.err);
  ASSERT_TRUE(stats) << measured.err;
  EXPECT_GT(stats->foreignDtos, 20u) << measured.err;
  EXPECT_EQ(stats->stepsBack + stats->jumpsAhead + stats->lostOdts + stats->missedCycles, 0u) << measured.err;
  EXPECT_EQ(measured.exitCode, 2) << measured.err;
  EXPECT_TRUE(endsWithDataMissing(measured.err)) << measured.err;
  EXPECT_NE(lines(measured.err).back().find(std::to_string(stats->foreignDtos) + " DTOs refused as not the ECU's"),
            std::string::npos)
      << measured.err;
  const auto span = recordedCounterSpan(rec, "sim_counter_u32");
  ASSERT_TRUE(span);
  EXPECT_EQ(span->records, stats->records);
  EXPECT_EQ(span->missing + span->repeats, 0u) << "foreign values recorded";
}

TEST_F(ClientCan, IdentifiersFromTheCommandLine) {
  startSim({"--cmd-id", "0x80000100", "--res-id", "0x80000101"});
  // The A2L file's identifiers reach nobody; the options' do.
  const auto info = client({"--cmd-id", "0x80000100", "--res-id", "0x80000101", "info"});
  EXPECT_EQ(info.exitCode, 0) << info.err;
  EXPECT_EQ(lines(info.out).at(0), "ECU            SIM (CMD 0x80000100, RES 0x80000101 on PCAN_USBBUS1)");
}

// A CONNECT that nobody answers names what the channel and the A2L tell of
// the likely cause: the bus error state that a wrong bit rate brings (here
// from the simulator's DBC traffic at another rate, or from the slave's
// error frames for CONNECTs at another data bit rate), with the rates this
// client used, or an A2L for CAN FD on a classic connection.
TEST_F(ClientCan, SilentConnectNamesTheLikelyCause) {
  q7::test::writeFile(dir / "bus.dbc", q7::test::kPatternDbc);
  struct Case {
    const char* what;
    std::vector<std::string> simArgs;
    std::uint32_t clientBitrate;
    std::optional<std::uint32_t> clientDataBitrate; // CAN FD
    std::vector<std::string> causes;
    std::vector<std::string> notCauses;
    std::optional<std::uint32_t> clientResId; // the A2L's when not set
  };
  const std::string busError = "PCAN_USBBUS1 is in the bus error state \"error warning\": a bit rate other than the "
                               "bus's is a likely cause (250000 bit/s here)";
  const std::string fdA2l = "the A2L describes XCP on CAN FD while the connection is classic CAN: a likely cause";
  // Only the slave's controller cannot read the CONNECTs; its error frames
  // are what the client's adapter reports.
  const std::string dataRate = "PCAN_USBBUS1 is in the bus error state \"error warning\": a nominal or data bit rate "
                               "other than the bus's is a likely cause (nominal 500000, data 1000000 bit/s here)";
  const auto otherId = [](const std::string& id) {
    return "frames like a CONNECT answer came on CAN-ID " + id +
           ", none on the response identifier 0x7F1: a wrong or extended identifier is a likely cause";
  };
  const std::vector<Case> cases = {
      {"wrong bit rate", {"--dbc", (dir / "bus.dbc").string(), "--dbc-cycle", "5"}, 250000, {}, {busError}, {fdA2l}, {}},
      {"FD slave", {"--fd", "-d", "2000000"}, 500000, {}, {fdA2l}, {busError}, {}},
      {"wrong data bit rate", {"--fd", "-d", "2000000"}, 500000, 1000000, {dataRate}, {fdA2l}, {}},
      {"answers on another identifier", {"--res-id", "0x7F2"}, 500000, {}, {otherId("0x7F2")}, {busError}, 0x7F1},
      {"answers on the extended identifier", {"--res-id", "0x800007F1"}, 500000, {}, {otherId("0x7F1 (extended)")},
       {busError}, 0x7F1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> simArgs{"PCAN_USBBUS1", "-b", "500000", "--a2l", a2l()};
    simArgs.insert(simArgs.end(), c.simArgs.begin(), c.simArgs.end());
    sim = std::make_unique<SimProcess>(simArgs, busOptions());
    ASSERT_TRUE(sim->started()) << sim->err();
    session::SessionConfig config;
    config.a2l = a2l();
    config.can.interface = "PCAN_USBBUS1";
    config.can.bitrate = c.clientBitrate;
    config.can.fd = c.clientDataBitrate.has_value();
    config.can.dataBitrate = c.clientDataBitrate;
    config.can.resId = c.clientResId;
    config.xcp.timeoutsMs = std::array<std::uint16_t, 7>{200, 200, 200, 200, 200, 200, 20};
    const auto configFile = dir / "wrong.json";
    ASSERT_TRUE(session::saveConnectionConfigFile(configFile, config));
    const auto info = runClient({"-c", configFile.string(), "info"}, busOptions());
    EXPECT_EQ(info.exitCode, 1);
    EXPECT_EQ(info.err.rfind("connect: CONNECT: no response from slave after 3 attempt(s) (", 0), 0u) << info.err;
    for (const std::string& cause : c.causes) EXPECT_NE(info.err.find(cause), std::string::npos) << info.err;
    for (const std::string& cause : c.notCauses) EXPECT_EQ(info.err.find(cause), std::string::npos) << info.err;
    sim.reset();
  }
}

// Two clients on one bus with one slave. B measures a 10 ms list; A then
// connects and sets up lists of its own, which replace B's in the slave. B
// hears A's answers as responses to commands it did not send: it stops
// taking values at once, ends with 2 naming the other master and says
// nothing more to the slave, so A measures on undisturbed. Every sim_ramp
// value B recorded is the ramp's (steps of 0.5 %, within -100..100 %), none
// A's counter or sine read with B's layout.
TEST_F(ClientCan, AnotherMasterStopsTheValuesOfTheFirst) {
  startSim();
  const std::string recording = (dir / "b.rec").string();
  ChildProcess b(clientProgram(),
                 {"-i", "PCAN_USBBUS1", "-b", "500000", "--a2l", a2l(), "measure", "-s", "sim_ramp", "-s", "sim_square",
                  "-t", "30", "-p", "1", "-r", recording},
                 busOptions());
  // B has measured a while (ten records) before A takes its lists over: a
  // quick A would otherwise leave B a single record to check.
  ASSERT_TRUE(b.waitForOutput("sim_ramp=", std::chrono::seconds(20))) << b.err();
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       q7::test::countOf(b.out(), "sim_ramp=") < 10 && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(q7::test::countOf(b.out(), "sim_ramp="), 10u) << b.err();

  const auto a = client({"measure", "-s", "sim_counter_u32", "-s", "sim_sine", "-t", "1.5", "-p", "0"});
  EXPECT_EQ(a.exitCode, 0) << a.err;
  EXPECT_EQ(a.err.find("another master"), std::string::npos) << a.err;

  const std::optional<int> bExit = b.wait(std::chrono::seconds(30));
  ASSERT_TRUE(bExit);
  EXPECT_EQ(*bExit, 2) << b.err();
  EXPECT_NE(b.err().find("responses to commands this client did not send: another master may be using this ECU"),
            std::string::npos)
      << b.err();
  EXPECT_NE(b.err().find("measure: no values taken after "), std::string::npos) << b.err();

  const auto samples =
      q7::test::runProgram(q7::test::binDir() / "q7-rec", {recording, "-s", "sim_ramp", "--samples", "100000"});
  ASSERT_EQ(samples.exitCode, 0) << samples.err;
  std::vector<double> ramp;
  for (const std::string& line : lines(samples.out)) {
    double seconds = 0, value = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%lf %lf", &seconds, &value), 2) << line;
    ramp.push_back(value);
  }
  ASSERT_GE(ramp.size(), 2u);
  for (std::size_t i = 0; i < ramp.size(); ++i) {
    EXPECT_GE(ramp[i], -100.0) << i;
    EXPECT_LE(ramp[i], 100.0) << i;
    const double halfSteps = ramp[i] / 0.5;
    EXPECT_NEAR(halfSteps, std::round(halfSteps), 1e-6) << "sample " << i << ": " << ramp[i];
  }
}

} // namespace
} // namespace q7::tools::test
