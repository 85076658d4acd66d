/*
 * Runs the built simulator as a child process and checks what a user sees: exit code, standard
 * output, standard error and the files left behind. Short runs go through runProgram, which
 * returns once the program has ended. The run that has to be stopped uses ChildProcess, which lets
 * the test wait for output and send a signal. Tests that write files work in a TempDir of their
 * own. Many messages are compared word for word, so new wording in the program needs a change here
 * too.
 */
#include "sim/A2lWriter.h"
#include "sim/SimOptions.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <iterator>
#include <thread>

namespace q7::sim {
namespace {

using q7::test::binDir;
using q7::test::ChildProcess;
using q7::test::runProgram;
using q7::test::TempDir;

std::filesystem::path simProgram() { return binDir() / "q7-sim"; }

TEST(SimProgram, WritesTheA2lFileOnlyWithA2lOnly) {
  TempDir dir;
  const auto a2l = dir / "u.a2l";
  const auto result = runProgram(simProgram(), {"x", "--udp", "5555", "--a2l", a2l.string(), "--a2l-only"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "A2L written to " + a2l.string() + " (13 variables)\n");
  EXPECT_EQ(result.out, "");
  // The expected text is built in this process from the same options, so the file must match the
  // result of writeA2l byte for byte. Fields not set here must have the defaults that the command
  // line gives.
  SimOptions options;
  options.udp = 5555;
  const SimModel model = SimModel::createDefault(modelOptions(options));
  EXPECT_EQ(q7::test::readFile(a2l), writeA2l(model, slaveConfig(options), a2lOptions(options)));

  const auto can = dir / "can.a2l";
  const auto canResult = runProgram(simProgram(), {"PCAN_USBBUS1", "--a2l", can.string(), "--a2l-only", "--signals",
                                                   "2", "--fd", "-b", "1000000", "-d", "4000000"});
  EXPECT_EQ(canResult.exitCode, 0);
  EXPECT_EQ(canResult.err, "A2L written to " + can.string() + " (15 variables)\n");
  const std::string text = q7::test::readFile(can);
  // The fragment includes indentation and line breaks, which ties the CAN FD block to its place
  // right after the nominal rate.
  EXPECT_NE(text.find("        BAUDRATE 1000000\n        /begin CAN_FD\n          MAX_DLC 64\n"
                      "          CAN_FD_DATA_TRANSFER_BAUDRATE 4000000\n"),
            std::string::npos);
  // Extra signals count from 0, so sim_signal_0001 is the last of the two.
  EXPECT_NE(text.find("/begin MEASUREMENT sim_signal_0001 \"Load test signal\""), std::string::npos);

  // More signals than a measurement can take: said at start, not refused.
  const auto many = dir / "many.a2l";
  // 13 built-in and 1000 extra signals exceed the 512 that fit; the note comes first, and the run
  // still succeeds.
  const auto manyResult =
      runProgram(simProgram(), {"x", "--udp", "0", "--a2l", many.string(), "--a2l-only", "--signals", "1000"});
  EXPECT_EQ(manyResult.exitCode, 0);
  EXPECT_EQ(manyResult.err, "note: 1013 signals, but one measurement takes at most 512 FLOAT32 signals (512 ODT "
                            "entries, 124 ODTs of 1024 bytes)\nA2L written to " + many.string() + " (1013 variables)\n");

  // Without --a2l there is nothing to write, and the run ends before an interface is needed: x is
  // no PCAN channel name, yet no error appears.
  const auto nothing = runProgram(simProgram(), {"x", "--a2l-only"});
  EXPECT_EQ(nothing.exitCode, 0);
  EXPECT_EQ(nothing.err, "");
}

// The A2L file is replaced, not rewritten in place: a tool that has the old
// one open reads it whole, and the path then holds the new one.
TEST(SimProgram, ReplacesTheA2lFileAReaderHasOpen) {
  TempDir dir;
  const auto a2l = dir / "u.a2l";
  const std::string old = "/* the A2L of an earlier run */\n";
  q7::test::writeFile(a2l, old);
  // Opened before the run, the descriptor stays on the old file even after the path names another.
  // O_CLOEXEC keeps it out of the child process.
  const int reader = ::open(a2l.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const auto result = runProgram(simProgram(), {"x", "--udp", "5555", "--a2l", a2l.string(), "--a2l-only"});
  // The buffer is larger than the old text, so content added behind it would be seen too.
  std::string seen(4096, '\0');
  const ssize_t got = ::pread(reader, seen.data(), seen.size(), 0);
  ::close(reader);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  ASSERT_GE(got, 0);
  seen.resize(static_cast<std::size_t>(got));
  EXPECT_EQ(seen, old);
  EXPECT_NE(q7::test::readFile(a2l).find("/begin PROJECT"), std::string::npos);
  // A single entry in the directory means that no temporary file is left beside the new one.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator{}), 1);
}

TEST(SimProgram, RefusesBrokenCommandLines) {
  TempDir dir;
  // bus.dbc is never created: the option rules answer before the file would be read.
  const auto dbc = (dir / "bus.dbc").string();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"x", "--no-xcp"}, "error: --no-xcp needs --dbc\n"},
      {{"x", "--udp", "5555", "--serial", "x", "--dbc", dbc},
       "error: --dbc needs a CAN interface, not --udp or --serial\n"},
      {{"x", "--udp", "5555", "--serial", "x"}, "error: --udp and --serial exclude each other\n"},
      {{"x", "--udp", "70000"}, "error: --udp 70000: a UDP port is 0..65535\n"},
      {{"x", "--udp", "0", "--max-cto", "300"}, "error: --max-cto 300: must be 8..255 (0 lets the transport decide)\n"},
      {{"x", "--udp", "0", "--a2l", (dir / "no" / "such" / "dir.a2l").string()},
       "error: cannot write " + (dir / "no" / "such" / "dir.a2l").string() + ": No such file or directory\n"},
      // A DBC that gives nothing to send would keep the simulator idle forever.
      {{"x", "--no-xcp", "--dbc", (dir / "nodes.dbc").string()},
       "error: " + (dir / "nodes.dbc").string() + ": no messages to send\n"},
      {{"x", "--no-xcp", "--dbc", (dir / "garbage.dbc").string()}, "error: garbage.dbc: not a DBC file\n"},
  };
  // Both files must exist before the loop starts the program. The first names a node but no
  // message, the second is not a DBC at all.
  q7::test::writeFile(dir / "nodes.dbc", "VERSION \"\"\nBU_: ECU\n");
  q7::test::writeFile(dir / "garbage.dbc", "garbage\n");
  for (const auto& c : cases) {
    const auto result = runProgram(simProgram(), c.args);
    EXPECT_EQ(result.exitCode, 1) << c.err;
    EXPECT_EQ(result.err, c.err);
  }
  const auto range = runProgram(simProgram(), {"x", "--udp", "0", "--sample-point", "1.5"});
  EXPECT_NE(range.exitCode, 0);
  EXPECT_NE(range.exitCode, 1) << "the parser's own exit code";
  EXPECT_NE(range.err.find("--sample-point"), std::string::npos) << range.err;
}

// The help offers for the interface what the program takes: PCAN channel
// names on CAN, a word of its own beside --udp or --serial; no SocketCAN
// names, which the program refuses.
TEST(SimProgram, HelpSaysWhatTheInterfaceTakes) {
  const auto help = runProgram(simProgram(), {"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("q7-sim - simulated XCP on CAN, UDP/IP or serial ECU"), std::string::npos);
  for (const char* text : {"PCAN channel on CAN: PCAN_USBBUS1..16, PCAN_PCIBUS1..16 or PCAN_LANBUS1..16",
                           "with --udp write \"udp\" here, with --serial \"serial\"",
                           "Nominal bit rate in bit/s (needed on CAN)"})
    EXPECT_NE(help.out.find(text), std::string::npos) << text << "\n" << help.out;
  for (const char* text : {"SocketCAN", "can0", "vcan0", "CAP_NET_ADMIN"})
    EXPECT_EQ(help.out.find(text), std::string::npos) << text;

  // A bit rate is given, so the channel name is the one thing left to refuse.
  const auto refused = runProgram(simProgram(), {"vcan0", "-b", "500000"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, "error: unknown PCAN channel 'vcan0' (names like PCAN_USBBUS1)\n");
}

TEST(SimProgram, ATakenPortFailsToBind) {
  // With IPV6_V6ONLY off the holder takes the port for IPv6 and IPv4 at once, so the program meets
  // the conflict with either kind of socket. Port 0 lets the system pick a free port, and
  // getsockname tells which one.
  const int holder = ::socket(AF_INET6, SOCK_DGRAM, 0);
  ASSERT_GE(holder, 0);
  int off = 0;
  ::setsockopt(holder, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  socklen_t length = sizeof any;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&any), &length);
  const int port = ntohs(any.sin6_port);
  // The holder must stay open until this run has ended, or the port would be free again.
  const auto result = runProgram(simProgram(), {"x", "--udp", std::to_string(port)});
  ::close(holder);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "error: cannot bind UDP port " + std::to_string(port) + ": Address already in use\n");
}

TEST(SimProgram, RunsUntilSigtermAndStopsAtOnce) {
  TempDir dir;
  ChildProcess sim(simProgram(), {"udp", "--udp", "0", "--local", "--signals", "100", "--a2l", (dir / "s.a2l").string()});
  // This text marks the end of the start-up; a SIGTERM sent earlier could hit the program before
  // it is ready to stop in order.
  ASSERT_TRUE(sim.waitForErrorOutput(", Ctrl-C to stop\n")) << sim.err();
  const std::string err = sim.err();
  // rfind with position 0 matches only at the start of the text, so the A2L message has to come
  // first. The 113 variables are 13 built-in and 100 extra ones.
  EXPECT_EQ(err.rfind("A2L written to " + (dir / "s.a2l").string() + " (113 variables)\n", 0), 0u) << err;
  const auto start = std::chrono::steady_clock::now();
  sim.signal(SIGTERM);
  const auto code = sim.wait(std::chrono::seconds(10));
  const auto stopped = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(sim.out(), "");
  // Within the second its sleep lasts, beside what this machine takes now to
  // start and end the program (a sanitizer build on a busy machine may need
  // more than that second to end alone): a stop that waits on anything
  // longer still shows.
  const auto oneRun = q7::test::timeOfARun(simProgram(), {"--help"});
  EXPECT_LT(stopped, std::chrono::seconds(1) + oneRun)
      << std::chrono::duration<double>(stopped).count() << " s to stop, "
      << std::chrono::duration<double>(oneRun).count() << " s for a run of --help";
}

} // namespace
} // namespace q7::sim
