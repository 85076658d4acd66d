// q7-dbc run as a program, end to end.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/NotAFile.h"
#include "tests/support/TestEnv.h"

namespace q7::test {
namespace {

// Loops because write may take only part of the bytes. An interrupted call is repeated; any other
// error, or a write of nothing, gives false, by which time some bytes may already have gone out.
// The descriptor has to be blocking, since a full pipe would otherwise end the loop with EAGAIN.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// VmHWM of a running process, in KiB.
std::size_t residentPeakKiB(pid_t pid) {
  // Reads the file word by word; the number follows its label. The result is 0 if the file cannot
  // be read or has no such label, as for a process that has exited, so the process must still be
  // running when this is called.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string word;
  while (status >> word)
    if (word == "VmHWM:") {
      std::size_t kib = 0;
      status >> kib;
      return kib;
    }
  return 0;
}

// 2147487744 is 0x80001000: the extended bit plus identifier 0x1000. Temp is Motorola and starts
// at bit 63, the top bit of byte 7, so it fills the last byte. P1 and P2 share bits 16 to 31 but
// belong to different values of Page, so they never occur together and cause no overlap warning.
const char* kBus = R"(VERSION "2.1"
BU_: ECU1 ECU2
BO_ 2016 Engine_Data: 8 ECU1
 SG_ Speed : 0|16@1+ (0.1,-10) [0|0] "km/h" ECU2
 SG_ Gear : 16|4@1+ (1,0) [0|0] "" ECU2
 SG_ Temp : 63|8@0- (1,-40) [0|0] "degC" ECU2
BO_ 2147487744 Mux_Msg: 8 ECU2
 SG_ Page M : 0|8@1+ (1,0) [0|0] "" ECU1
 SG_ Common : 8|8@1+ (1,0) [0|0] "" ECU1
 SG_ P1 m1 : 16|16@1+ (1,0) [0|0] "" ECU1
 SG_ P2 m2 : 16|16@1- (1,0) [0|0] "" ECU1
 SG_ F : 32|32@1+ (1,0) [0|0] "" ECU1
BA_ "GenMsgCycleTime" BO_ 2016 100;
VAL_ 2016 Gear 0 "P" 1 "R" ;
SIG_VALTYPE_ 2147487744 F : 1;
)";

// A candump log and what --decode makes of it.
struct DecodeCase {
  const char* name;
  std::string text;
  int exitCode;
  std::string out;
  std::string err; // "{}" stands for the input's path
};

// Each test gets its own directory with kBus as bus.dbc and starts the built q7-dbc as a separate
// process, so the exit status and both output streams are checked as a shell would see them.
class DbcInspector : public ::testing::Test {
protected:
  void SetUp() override { writeFile(dbc(), kBus); }
  std::filesystem::path dbc() const { return dir / "bus.dbc"; }
  RunResult run(std::vector<std::string> args, ChildProcess::Options options = {}) {
    return runProgram(binDir() / "q7-dbc", std::move(args), std::move(options));
  }
  void expectDecodes(const std::vector<DecodeCase>& cases) {
    for (const DecodeCase& c : cases) {
      // Names the case in any failure below, since all cases share the same expectations.
      SCOPED_TRACE(c.name);
      const std::string log = (dir / "in.log").string();
      writeFile(log, c.text);
      const auto result = run({dbc().string(), "--decode", log});
      EXPECT_EQ(result.exitCode, c.exitCode);
      EXPECT_EQ(result.out, c.out);
      std::string err = c.err;
      // Only the first placeholder is replaced, so a case can name the path once.
      if (const std::size_t at = err.find("{}"); at != std::string::npos) err.replace(at, 2, log);
      EXPECT_EQ(result.err, err);
    }
  }
  TempDir dir;
};

TEST_F(DbcInspector, Summary) {
  auto result = run({dbc().string()});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, dbc().string() + ": 2 messages, 8 signals, 2 nodes, version 2.1\n");
  EXPECT_EQ(result.err, "");

  // Without a VERSION line the version part is left out, and the sender X does not count as a node
  // because no BU_ line lists it.
  writeFile(dir / "plain.dbc", "BO_ 1 A: 8 X\n");
  result = run({(dir / "plain.dbc").string(), "--decode", ""}); // an empty --decode is no --decode
  EXPECT_EQ(result.out, (dir / "plain.dbc").string() + ": 1 messages, 0 signals, 0 nodes\n");
}

TEST_F(DbcInspector, Listing) {
  auto result = run({dbc().string(), "--list"});
  EXPECT_EQ(result.exitCode, 0);
  // Identifiers are shown without the extended bit, and the cycle time appears only for
  // Engine_Data, which alone has a GenMsgCycleTime. Factor and offset are printed as they stand,
  // hence "+ -10".
  EXPECT_EQ(result.out,
            "STD 0x7E0 Engine_Data: 8 bytes, 100 ms, from ECU1\n"
            "  Speed                              0|16 Intel    unsigned x 0.1 + -10 km/h\n"
            "  Gear                              16|4  Intel    unsigned x 1 + 0  (value table)\n"
            "  Temp                              63|8  Motorola signed   x 1 + -40 degC\n"
            "EXT 0x1000 Mux_Msg: 8 bytes, from ECU2\n"
            "  Page                               0|8  Intel    unsigned x 1 + 0  [multiplexor]\n"
            "  Common                             8|8  Intel    unsigned x 1 + 0 \n"
            "  P1                                16|16 Intel    unsigned x 1 + 0  [mux 1]\n"
            "  P2                                16|16 Intel    signed   x 1 + 0  [mux 2]\n"
            "  F                                 32|32 Intel    float    x 1 + 0 \n");

  // A file with a header but no messages is a valid DBC: the listing is empty and the run
  // succeeds.
  writeFile(dir / "empty.dbc", "VERSION \"\"\nBU_: ECU1\n");
  result = run({(dir / "empty.dbc").string(), "--list"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "");
}

TEST_F(DbcInspector, LoadFailures) {
  writeFile(dir / "broken.dbc", "VERSION \"\"\n\nBO_ 100 Msg 8 Node\n");
  auto result = run({(dir / "broken.dbc").string()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "broken.dbc: DBC line 3: ':' expected, found '8'\n");

  // A file that cannot be opened is named by its full path, unlike one with a syntax error.
  result = run({(dir / "missing.dbc").string(), "--list"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "cannot open " + (dir / "missing.dbc").string() + "\n");

  result = run({dbc().string(), "--decode", "no/such/log"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "cannot open no/such/log\n");
  // Linux lets a directory be opened for reading and fails only at the read, so this checks that a
  // directory is reported just like a missing log.
  result = run({dbc().string(), "--decode", dir.path().string()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "cannot open " + dir.path().string() + "\n");

  EXPECT_EQ(run({"--help"}).exitCode, 0);
  EXPECT_NE(run({}).exitCode, 0);
}

// Files that are no DBC files are refused instead of reading as empty ones.
TEST_F(DbcInspector, RefusesWhatIsNoDbcFile) {
  std::string random(4096, '\0');
  // A fixed seed makes every run test the same bytes. The multiplication wraps at 32 bits by
  // definition, and the top byte is taken because the low bits of such a generator repeat after
  // short periods.
  std::uint32_t state = 12345;
  for (char& c : random) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  // binary.dbc begins with a well-formed message and is refused all the same. Its length of 18 is
  // given because the text contains a zero byte: 13 bytes up to the line feed, then 5 more. The
  // literal is split so that the E of ELF is not read as a third hex digit. module.a2l contains
  // the word VERSION, which must not be enough to pass.
  const std::pair<const char*, std::string> files[] = {
      {"empty.dbc", ""},
      {"comments.dbc", "// only a comment\n\n"},
      {"binary.dbc", std::string("BO_ 1 A: 8 X\n\0\x7F" "ELF", 18)},
      {"random.dbc", random},
      {"module.a2l", "ASAP2_VERSION 1 71\n/begin PROJECT P \"\"\n /begin MODULE M \"\"\n"
                     "  /begin MOD_PAR \"\"\n   VERSION \"V1.0\"\n  /end MOD_PAR\n /end MODULE\n/end PROJECT\n"},
  };
  for (const auto& [name, text] : files) {
    writeFile(dir / name, text);
    const auto result = run({(dir / name).string()});
    EXPECT_EQ(result.exitCode, 1) << name;
    EXPECT_EQ(result.out, "") << name;
    EXPECT_EQ(result.err, std::string(name) + ": not a DBC file\n");
  }
}

TEST_F(DbcInspector, WarningsGoToStandardError) {
  // S covers bits 0 to 7 and T bits 4 to 11, so they share bits 4 to 7. B reuses identifier 1 and
  // is dropped. Neither stops the file from loading.
  writeFile(dir / "warn.dbc", "BO_ 1 A: 8 X\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" X\n SG_ T : 4|8@1+ (1,0) [0|0] \"\" X\n"
                              "BO_ 1 B: 8 X\n");
  const auto result = run({(dir / "warn.dbc").string()});
  EXPECT_EQ(result.exitCode, 0);
  // The warning on the repeated identifier comes first, although the overlap stands earlier in the
  // file.
  EXPECT_EQ(result.err, "warning: message B: identifier used twice, ignored\n"
                        "warning: message A: signals overlap without multiplexing (T overlaps S)\n");
}

TEST_F(DbcInspector, DecodesCandumpLines) {
  writeFile(dir / "frames.log",
            "candump log of can0\n"
            "\n"
            "(1700000000.000000) can0 7E0#E803050000000081\n"
            "(1700000000.100000) can0 7E0#0102\n"
            "(1700000000.200000) can0 00001000#01FF1234\n"
            "(1700000000.300000) can0 00001000#02FFCDAB0000803F\n"
            "(1700000000.400000) can0 123#00\n"
            "(1700000000.400000) can0 7E0#12\n"
            "noise#1 7E0#0000\n"
            "(1700000000.500000) can0 7E0#XYZ\n"
            "(1700000000.600000) can0 1000#00\n"
            "(1700000000.700000) can0 00000123#00\n"
            "(1700000000.800000) can0 7E0#\x1B[2J\\\x7F\n");
  // With --decode given as well, --list has no effect: only decoded frames are printed.
  const auto result = run({dbc().string(), "--decode", (dir / "frames.log").string(), "--list"});
  EXPECT_EQ(result.exitCode, 0);
  // In the first frame E803 is 0x03E8 = 1000, so Speed is 1000 x 0.1 - 10 = 90, and Temp is 0x81 =
  // -127, less 40. In the Page 2 frame CDAB is 0xABCD, which is -21555 as a signed number, and
  // 0000803F is the float 1. Signals that do not fit in the payload are left out, so 7E0#12 leaves
  // only the message name.
  EXPECT_EQ(result.out,
            "7E0 Engine_Data Speed=90 Gear=5 Temp=-167\n"
            "7E0 Engine_Data Speed=41.3\n"
            "1000 Mux_Msg Page=1 Common=255 P1=13330\n"
            "1000 Mux_Msg Page=2 Common=255 P2=-21555 F=1\n"
            "7E0 Engine_Data\n"
            "7E0 Engine_Data Speed=-10\n"); // the last token with a '#'
  // Line numbers count the header and the blank line. The two frames not in the DBC are 123 as a
  // standard and as an extended identifier. Invalid lines do not fail the run as long as other
  // lines hold frames.
  EXPECT_EQ(result.err,
            "line 10: 7E0#XYZ: invalid CAN frame '7E0#XYZ': payload is not hexadecimal\n"
            "line 11: 1000#00: invalid CAN frame '1000#00': identifier must have 3 (standard) or 8 (extended) hex "
            "digits\n"
            // Control bytes and backslashes escaped, so the terminal shows them and does not act on them.
            "line 13: 7E0#\\x1B[2J\\\\\\x7F: invalid CAN frame '7E0#\\x1B[2J\\\\\\x7F': payload is not hexadecimal\n"
            "3 invalid line(s)\n"
            "2 frame(s) not in the DBC\n");
}

// A log without one frame is no decoding run: random bytes, another format,
// nothing but broken frames, and an empty or blank one.
TEST_F(DbcInspector, InputWithoutFramesFails) {
  std::string random(3000, '\0');
  std::uint32_t state = 777;
  for (char& c : random) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  // The status depends on whether any frame was read, not on whether the DBC knows it: "unknown
  // only" prints nothing and still succeeds.
  const struct {
    const char* name;
    std::string text;
    int exitCode;
    const char* summary; // the end of standard error
  } cases[] = {
      {"random", random, 1, "line(s) read)\n"},
      {"broken", "7E0#XYZ\n(1.0) can0 12#00\n", 1, "2 invalid line(s)\nno CAN frame in "},
      {"other", "time,id,data\n0.1,7E0,0102\n", 1, "no CAN frame in "},
      {"blank", "\n  \n\t\r\n", 1, "no CAN frame in "},
      {"empty", "", 1, "(0 line(s) read)\n"},
      {"unknown only", "123#00\n", 0, "1 frame(s) not in the DBC\n"},
  };
  for (const auto& c : cases) {
    writeFile(dir / "in.log", c.text);
    const auto result = run({dbc().string(), "--decode", (dir / "in.log").string()});
    EXPECT_EQ(result.exitCode, c.exitCode) << c.name << ": " << result.err;
    EXPECT_EQ(result.out, "") << c.name;
    if (c.exitCode != 0) {
      // The text may stand anywhere in standard error here, while a successful case below has to
      // match in full.
      EXPECT_NE(result.err.find(std::string(c.summary)), std::string::npos) << c.name << ": " << result.err;
      EXPECT_NE(result.err.find("no CAN frame in " + (dir / "in.log").string() + " ("), std::string::npos)
          << c.name << ": " << result.err;
    } else {
      EXPECT_EQ(result.err, c.summary) << c.name;
    }
  }
  ChildProcess::Options options;
  // Input from "-" is named "standard input" in the message, not by the dash.
  options.stdinText = "garbage\n";
  const auto piped = run({dbc().string(), "--decode", "-"}, options);
  EXPECT_EQ(piped.exitCode, 1);
  EXPECT_EQ(piped.err, "no CAN frame in standard input (1 line(s) read)\n");
}

// A reader that goes away (q7-dbc ... | head -1) ends every mode with a
// message and status 1, never with SIGPIPE.
TEST_F(DbcInspector, ClosedOutputEndsWithAMessage) {
  std::string frames;
  for (int i = 0; i < 20000; ++i) frames += "7E0#0A00\n";
  writeFile(dir / "frames.log", frames);
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{dbc().string()}, "cannot write the output\n"},
      {{dbc().string(), "--list"}, "cannot write the output\n"},
      {{dbc().string(), "--decode", (dir / "frames.log").string()}, "cannot write the decoded frames: Broken pipe\n"},
  };
  for (const auto& c : cases) {
    int fds[2];
    // With the reading end closed, a write raises SIGPIPE, which kills a process by default, or
    // fails with EPIPE if the signal is ignored. An exit status of 1 with a message shows that the
    // program took the second way.
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]); // the reader is gone before the first write
    ChildProcess::Options toPipe;
    toPipe.stdoutFd = fds[1];
    const auto result = run(c.args, toPipe);
    ::close(fds[1]);
    EXPECT_EQ(result.exitCode, 1) << c.args.back();
    EXPECT_EQ(result.err, c.message) << c.args.back();
  }
}

// A line longer than any frame can be is an invalid line: counted, shown
// cut short, and never held whole.
TEST_F(DbcInspector, LinesLongerThanAnyFrameAreInvalid) {
  // 0A00 is 10 in Intel order, so Speed is 10 x 0.1 - 10 = -9, the value expected wherever this
  // frame is decoded.
  const std::string frame = "7E0#0A00";
  // A line that is too long is quoted by its first 32 bytes and three dots; zero bytes show as
  // question marks.
  const std::string shownA = "\"" + std::string(32, 'A') + "...\"";
  const std::string tooLong = " is longer than any CAN frame (more than 1024 bytes)\n";
  // The last two cases pin the limit: 1016 blanks and the 8 bytes of the frame make 1024, which is
  // still read, while 1017 blanks make 1025, which is not. The line feed is not counted. After a
  // line that is too long, reading resumes at the next line feed.
  expectDecodes({
      {"long line, then a frame", std::string(5000, 'A') + "\n" + frame + "\n", 0, "7E0 Engine_Data Speed=-9\n",
       "line 1: " + shownA + tooLong + "1 invalid line(s)\n"},
      {"binary without line feeds", std::string(3000, '\0'), 1, "",
       "line 1: \"" + std::string(32, '?') + "...\"" + tooLong +
           "1 invalid line(s)\nno CAN frame in {} (1 line(s) read)\n"},
      {"long last line without line feed", frame + "\n" + std::string(2000, 'A'), 0, "7E0 Engine_Data Speed=-9\n",
       "line 2: " + shownA + tooLong + "1 invalid line(s)\n"},
      {"the longest line", std::string(1024 - frame.size(), ' ') + frame + "\n", 0, "7E0 Engine_Data Speed=-9\n", ""},
      {"one byte longer", std::string(1025 - frame.size(), ' ') + frame + "\n" + frame + "\n", 0,
       "7E0 Engine_Data Speed=-9\n", "line 1: \"" + std::string(32, ' ') + "...\"" + tooLong + "1 invalid line(s)\n"},
  });
}

// A stream without line feeds, from a FIFO as candump feeds one: read in
// flat memory, the frame after it decoded.
TEST_F(DbcInspector, AStreamWithoutLineFeedsIsReadInFlatMemory) {
  const Fifo fifo(dir / "candump.fifo");
  ChildProcess decoder(binDir() / "q7-dbc", {dbc().string(), "--decode", fifo.path().string()});
  // The writing end opens once the decoder has opened the reading end.
  int fd = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Gives up after 30 seconds, or at once if the decoder exits, instead of hanging the test.
  while (fd < 0 && decoder.running() && std::chrono::steady_clock::now() < deadline) {
    // Without O_NONBLOCK the open would block until a reader appears; with it the call fails at
    // once, so the loop can look at the decoder between attempts.
    fd = ::open(fifo.path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(fd, 0) << decoder.err();
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // 256 writes of this 1 MiB block form a single line of 256 MiB.
  const std::string zeros(std::size_t{1} << 20, '\0');
  constexpr std::size_t kMiB = 256;
  for (std::size_t i = 0; i < kMiB; ++i) ASSERT_TRUE(writeAll(fd, zeros)) << i;
  ASSERT_TRUE(writeAll(fd, "\n7E0#0A00\n"));
  // The decoder has read all but what the FIFO holds: its peak so far.
  const std::size_t peakKiB = residentPeakKiB(decoder.pid());
  ::close(fd);
  // The decoder sees the end of its input only once the writing end is closed, so the close has to
  // come before this wait.
  ASSERT_EQ(decoder.wait(), 0) << decoder.err();
  EXPECT_EQ(decoder.out(), "7E0 Engine_Data Speed=-9\n");
  EXPECT_EQ(decoder.err().rfind("line 1: \"", 0), 0u) << decoder.err();
  // The limit is 256 x 1024 / 4 = 65536 KiB, or 64 MiB: a quarter of the line, which a decoder
  // holding it whole would far exceed.
  EXPECT_LT(peakKiB, kMiB * 1024 / 4) << "KiB at most in memory";
}

// Lines that hold frames in a form the decoder does not read are counted
// and named, never passed over: candump's default form once at the end with
// how to write a log that is read, error frames as such. Blank lines,
// comments and headers stay silent.
TEST_F(DbcInspector, LinesNotReadAreNamed) {
  // The count of such lines goes in front of this text, which appears once per run however many
  // there are.
  const std::string hint = "line(s) in candump's default form were not read: write the log with candump -L\n";
  // In the mixed case one decoded frame is enough for status 0, yet the hint still appears. Error
  // frames carry 0x20000000 in the identifier and are counted apart from frames the DBC does not
  // know. In "header only" the blank third line is not among the 2 lines read, although blank
  // lines do count in line numbers.
  expectDecodes({
      {"plain candump", "  can0  7E0   [8]  0A 00 00 00 00 00 00 00\n  can0  123   [2]  01 02\n", 1, "",
       "2 " + hint + "no CAN frame in {} (2 line(s) read)\n"},
      {"with time stamps and CAN FD",
       " (1700000000.000000)  can0  7E0   [8]  0A 00 00 00 00 00 00 00\n (1700000000.1)  can1  123  [12]  "
       "01 02 03 04 05 06 07 08 09 0A 0B 0C\n",
       1, "", "2 " + hint + "no CAN frame in {} (2 line(s) read)\n"},
      {"mixed", "candump of can0\n\n7E0#0A00\n  can0  7E0   [2]  0A 00\n", 0, "7E0 Engine_Data Speed=-9\n", "1 " + hint},
      {"error frame", "(1.0) can0 20000080#0000000000000000\n7E0#0A00\n(1.1) can0 20000004#0004000000000000\n", 0,
       "7E0 Engine_Data Speed=-9\n", "2 error frame(s), which carry no signals (the first in line 1)\n"},
      {"header only", "candump of can0\nfrom the bench\n\n", 1, "",
       "no CAN frame in {} (2 line(s) read)\n"},
  });
}

// An identifier above 0x7FF without the extended bit is read as extended,
// with a warning; a unit that is not UTF-8 is shown from Windows-1252.
TEST_F(DbcInspector, ReadsWhatOtherReadersRefuseWithAWarning) {
  // 2147485697 is 0x80000801, so Marked has the extended bit and gets no warning. The lone byte
  // 0xB0 is the degree sign in Windows-1252 and comes out as the UTF-8 pair C2 B0, while the unit
  // of Marked is already UTF-8 and stays as it is.
  writeFile(dir / "odd.dbc", "BO_ 2048 Big: 8 X\n SG_ T : 0|8@1+ (1,0) [0|0] \"\xB0" "C\" X\n"
                             "BO_ 2147485697 Marked: 8 X\n SG_ U : 0|8@1+ (1,0) [0|0] \"\xC2\xB5s\" X\n");
  auto result = run({(dir / "odd.dbc").string(), "--list"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "warning: message Big: identifier 2048 (0x800) is above 0x7FF without the extended bit "
                        "0x80000000: read as extended\n");
  EXPECT_EQ(result.out, "EXT 0x800 Big: 8 bytes, from X\n"
                        "  T                                  0|8  Intel    unsigned x 1 + 0 \xC2\xB0" "C\n"
                        "EXT 0x801 Marked: 8 bytes, from X\n"
                        "  U                                  0|8  Intel    unsigned x 1 + 0 \xC2\xB5s\n");
}

TEST_F(DbcInspector, DecodesStandardInput) {
  ChildProcess::Options options;
  // 123 and 7FF are unknown standard identifiers and 00000001 an unknown extended one; all three
  // go into one count, and the known frame after them is still decoded.
  options.stdinText = "123#00\n7FF#00\n00000001#00\n7E0#0A00\n";
  const auto result = run({dbc().string(), "--decode", "-"}, options);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "7E0 Engine_Data Speed=-9\n");
  EXPECT_EQ(result.err, "3 frame(s) not in the DBC\n");
}

} // namespace
} // namespace q7::test
