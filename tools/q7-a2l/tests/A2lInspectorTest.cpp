// q7-a2l run as a program, end to end, on files of our own, on the published
// files and on the A2L files that q7-sim writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/A2lBlocks.h"
#include "tests/support/TestEnv.h"

namespace q7::test {
namespace {

// One file that covers the printed forms: a measurement with all optional parts, one with none and
// an unknown conversion, a name used by both a measurement and a characteristic, and an empty
// second module. Event numbers appear in decimal and in hex. The expected outputs below depend on
// these exact values, so a block added here changes the counts in the summary test.
const char* kEcu = R"(ASAP2_VERSION 1 71
/begin PROJECT P1 ""
/begin MODULE ECU "engine"
/begin MEASUREMENT n_eng "Engine \"speed\"" UWORD CM_RPM 1 0 0 8000
  ECU_ADDRESS 0x80001000 ECU_ADDRESS_EXTENSION 2 BIT_MASK 0xFFFF000000000001 MATRIX_DIM 2 3
  /begin IF_DATA XCP /begin DAQ_EVENT /begin FIXED_EVENT_LIST EVENT 1 EVENT 0x0003 /end FIXED_EVENT_LIST
  /end DAQ_EVENT /end IF_DATA
/end MEASUREMENT
/begin MEASUREMENT plain "" SLONG UNKNOWN_CM 1 0 -1.5 1e6 /end MEASUREMENT
/begin MEASUREMENT both "" FLOAT32_IEEE NO_COMPU_METHOD 1 0 0 1 /end MEASUREMENT
/begin CHARACTERISTIC both "" VALUE 0 RL 0 NO_COMPU_METHOD 0 1 /end CHARACTERISTIC
/begin CHARACTERISTIC KF "Map" MAP 0xA0000000 RL_MAP 0 CM_RPM -10 50
  /begin AXIS_DESCR STD_AXIS n_eng CM_RPM 16 0 8000 AXIS_PTS_REF AX_N /end AXIS_DESCR
  /begin AXIS_DESCR FIX_AXIS load NO_COMPU_METHOD 8 0 100 /end AXIS_DESCR
/end CHARACTERISTIC
/begin COMPU_METHOD CM_RPM "" LINEAR "%6.1" "rpm" COEFFS_LINEAR 1 0 /end COMPU_METHOD
/begin COMPU_VTAB VT "" TAB_VERB 1 0 "off" /end COMPU_VTAB
/begin COMPU_VTAB_RANGE VR "" 1 0 1 "low" /end COMPU_VTAB_RANGE
/begin IF_DATA XCP /begin XCP_ON_UDP_IP 0x100 5555 /end XCP_ON_UDP_IP /end IF_DATA
/end MODULE
/begin MODULE SECOND "" /end MODULE
/end PROJECT
)";

// The summary line with its load time replaced by T.
std::string withoutTime(std::string out) {
  // The marker "loaded in " is 10 characters long, so the replaced part runs from start + 10 up to
  // the blank before "ms,": "loaded in 3.2 ms," becomes "loaded in T ms,". Text without both
  // markers in this order comes back unchanged, and the comparison then shows the real output.
  const std::size_t start = out.find("loaded in ");
  const std::size_t end = out.find(" ms,");
  if (start == std::string::npos || end == std::string::npos || end < start) return out;
  return out.replace(start + 10, end - start - 10, "T");
}

// GoogleTest builds a new fixture for each test, so each one writes its own ecu.a2l before its
// body runs and may add further files beside it. The program under test is started as a child
// process, and the tests see only its exit code and its two output streams.
class A2lInspector : public ::testing::Test {
protected:
  void SetUp() override { writeFile(ecu(), kEcu); }
  std::filesystem::path ecu() const { return dir / "ecu.a2l"; }
  RunResult run(std::vector<std::string> args) { return runProgram(binDir() / "q7-a2l", std::move(args)); }
  TempDir dir;
};

// Compares the whole output, so the order of lines counts as well. The arguments also cover both
// ways to give several names: two after one -f, and the option repeated. The file comes first
// because -f takes the plain arguments that follow it.
TEST_F(A2lInspector, SummaryAndObjects) {
  auto result = run({ecu().string(), "-f", "n_eng", "both", "--find", "KF", "-f", "nothing"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "");
  // The escaped quotes of the description come out bare, MATRIX_DIM 2 3 gives array size 2 * 3 =
  // 6, and EVENT 0x0003 prints as 3. The name "both" yields the measurement alone, without address
  // or compu method lines.
  const std::string objects =
      "MEASUREMENT n_eng\n"
      "  \"Engine \"speed\"\"\n"
      "  type UWORD, conversion CM_RPM, limits [0, 8000]\n"
      "  address 0x80001000 ext 2\n"
      "  bit mask 0xFFFF000000000001\n"
      "  array size 6\n"
      "  event 1\n"
      "  event 3\n"
      "  compu method: type 2, unit \"rpm\", format \"%6.1\"\n"
      "MEASUREMENT both\n"
      "  \"\"\n"
      "  type FLOAT32_IEEE, conversion NO_COMPU_METHOD, limits [0, 1]\n";
  // The two verbal tabs are one COMPU_VTAB and one COMPU_VTAB_RANGE. The second axis has no
  // AXIS_PTS_REF, so its line ends in a blank after "ref". The empty second module reports all
  // four names as not found, although the first one has three of them.
  EXPECT_EQ(withoutTime(result.out),
            "ASAP2 1.71, project P1, loaded in T ms, 0 warning(s)\n"
            "module ECU: 3 measurements, 2 characteristics, 0 axis pts, 1 compu methods, 0 compu tabs, "
            "2 verbal tabs, 0 record layouts, IF_DATA XCP\n" +
                objects +
                "CHARACTERISTIC KF\n"
                "  \"Map\"\n"
                "  type 2, address 0xA0000000, deposit RL_MAP, conversion CM_RPM, limits [-10, 50]\n"
                "  axis STD_AXIS, 16 points, ref AX_N\n"
                "  axis FIX_AXIS, 8 points, ref \n"
                "nothing: not found\n"
                "module SECOND: 0 measurements, 0 characteristics, 0 axis pts, 0 compu methods, 0 compu tabs, "
                "0 verbal tabs, 0 record layouts\n"
                "n_eng: not found\n"
                "both: not found\n"
                "KF: not found\n"
                "nothing: not found\n");

  // A measurement with nothing optional and an unknown conversion: three lines.
  result = run({ecu().string(), "-f", "plain"});
  // The match runs on into the next module's line, so an extra address, event or compu method line
  // would break it. The limit 1e6 prints as 1e+06 because of %g.
  EXPECT_NE(result.out.find("MEASUREMENT plain\n  \"\"\n  type SLONG, conversion UNKNOWN_CM, limits [-1.5, 1e+06]\n"
                            "module SECOND"),
            std::string::npos)
      << result.out;
}

TEST_F(A2lInspector, Warnings) {
  std::string text = "/begin PROJECT P /begin MODULE M\n";
  for (int i = 0; i < 25; ++i) text += "/begin MEASUREMENT m" + std::to_string(i) + " \"\" ubyte /end MEASUREMENT\n";
  text += "/end MODULE /end PROJECT\n";
  writeFile(dir / "bad.a2l", text);

  // Counts lines that start with "warning: ". The header's "25 warning(s)" has no colon there and
  // does not match. The search goes on one byte after each hit, so the line feed that ends one
  // warning can begin the next match.
  const auto countWarnings = [](const std::string& out) {
    std::size_t n = 0;
    for (std::size_t at = out.find("\nwarning: "); at != std::string::npos; at = out.find("\nwarning: ", at + 1)) ++n;
    return n;
  };
  auto result = run({(dir / "bad.a2l").string()});
  EXPECT_EQ(result.exitCode, 0);
  // The header gives all 25 even though only 10 lines follow, and no measurement is left in the
  // module.
  EXPECT_NE(result.out.find(", 25 warning(s)\nmodule M: 0 measurements"), std::string::npos) << result.out;
  EXPECT_EQ(countWarnings(result.out), 10u);
  EXPECT_NE(result.out.find("\nwarning: line 2: MEASUREMENT m0 skipped: unknown data type 'ubyte'\n"),
            std::string::npos);
  // The first ten are m0 to m9, so m10 is the first one held back.
  EXPECT_EQ(result.out.find("m10 skipped"), std::string::npos);

  result = run({(dir / "bad.a2l").string(), "-w"});
  EXPECT_EQ(countWarnings(result.out), 25u);
  EXPECT_NE(result.out.find("warning: line 26: MEASUREMENT m24 skipped"), std::string::npos);

  // A file without problems prints no warning line even when all are asked for.
  result = run({ecu().string(), "--warnings"});
  EXPECT_EQ(result.out.find("warning:"), std::string::npos);

  // Objects described through types are not read, and -w says how many blocks were left out.
  writeFile(dir / "typed.a2l", "/begin PROJECT P /begin MODULE M\n"
                               "/begin TYPEDEF_STRUCTURE T \"\" 4 /end TYPEDEF_STRUCTURE\n"
                               "/begin INSTANCE a \"\" T 0x100 /end INSTANCE\n"
                               "/begin INSTANCE b \"\" T 0x104 /end INSTANCE\n"
                               "/end MODULE /end PROJECT\n");
  result = run({(dir / "typed.a2l").string(), "-w"});
  EXPECT_EQ(result.exitCode, 0);
  // Three unread blocks make one warning with a count per keyword, not three warnings.
  EXPECT_NE(result.out.find("\nwarning: 2 INSTANCE and 1 TYPEDEF_STRUCTURE blocks are not read: their objects are not "
                            "available\n"),
            std::string::npos)
      << result.out;
}

// A file that cannot be loaded gives exit code 1 and one error line. Standard output stays empty,
// as the header is printed only after a successful load.
TEST_F(A2lInspector, LoadErrors) {
  const auto missing = dir / "missing.a2l";
  auto result = run({missing.string(), "-f", "x"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  // A file that cannot be opened is named by its full path; the parse errors below name it without
  // its directory.
  EXPECT_EQ(result.err, "error: cannot open A2L file " + missing.string() + "\n");

  writeFile(dir / "open.a2l", "/begin PROJECT P\n/begin MODULE M\n/begin MEASUREMENT m\n/end MODULE\n");
  result = run({(dir / "open.a2l").string()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "error: open.a2l: A2L line 4: /end MODULE does not match /begin MEASUREMENT (line 3)\n");

  writeFile(dir / "unclosed.a2l", "/begin PROJECT P\n/begin MODULE M\n\n");
  result = run({(dir / "unclosed.a2l").string()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "error: unclosed.a2l: A2L line 4: missing /end MODULE for block at line 2\n");

  // Included files are not read, and the error says so.
  writeFile(dir / "module.a2l", "/begin MODULE M \"\"\n/end MODULE\n");
  writeFile(dir / "main.a2l", "ASAP2_VERSION 1 71\n/begin PROJECT P \"\"\n  /include \"module.a2l\"\n/end PROJECT\n");
  result = run({(dir / "main.a2l").string()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "error: main.a2l: A2L: no MODULE block (/include module.a2l is not read)\n");

  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "/begin X\n";
  writeFile(dir / "deep.a2l", deep);
  result = run({(dir / "deep.a2l").string()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "error: deep.a2l: A2L line 101: blocks nested deeper than 100 levels at /begin X\n");

  // The file argument is required. Only a nonzero code is checked, since CLI11 chooses the value
  // for a usage error, while --help counts as success.
  result = run({});
  EXPECT_NE(result.exitCode, 0);
  EXPECT_EQ(result.out, "");
  result = run({"--help"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.out.find("q7-a2l - inspect an A2L file"), std::string::npos);
}

// Checks only that each file loads and shows at least one module, as warnings and contents differ
// from file to file.
TEST_F(A2lInspector, PublishedFiles) {
  // Those of the repository always, the optional ones when they are there.
  const std::vector<std::filesystem::path> files = a2lTestFiles();
  for (const std::filesystem::path& file : files) {
    auto result = run({file.string()});
    EXPECT_EQ(result.exitCode, 0) << file << result.err;
    EXPECT_NE(result.out.find("\nmodule "), std::string::npos) << file;
  }
  // An empty list would pass the loop without a single check, so at least two files are demanded.
  EXPECT_GE(files.size(), 2u);
}

// The summary line of module `name`, its counts taken from the text's blocks.
std::string expectedSummary(const std::string& name, const std::string& text) {
  // Counting blocks in the raw text gives numbers that do not come from the reader's own result,
  // so a block the reader drops shows up as a difference.
  const auto blocks = [&](const char* keyword) { return countA2lBlocks(text, keyword); };
  char line[512];
  // Both verbal table keywords add up to one number, as in the program's output. The ending is
  // fixed, so this fits only modules with an XCP IF_DATA block. A line of more than 511 characters
  // would be cut off.
  std::snprintf(line, sizeof line,
                "module %s: %zu measurements, %zu characteristics, %zu axis pts, %zu compu methods, "
                "%zu compu tabs, %zu verbal tabs, %zu record layouts, IF_DATA XCP\n",
                name.c_str(), blocks("MEASUREMENT"), blocks("CHARACTERISTIC"), blocks("AXIS_PTS"),
                blocks("COMPU_METHOD"), blocks("COMPU_TAB"), blocks("COMPU_VTAB") + blocks("COMPU_VTAB_RANGE"),
                blocks("RECORD_LAYOUT"));
  return line;
}

// The expected counts come from the fixture's text, so blocks can be added to it without a change
// here. The names looked up and their values are fixed.
TEST_F(A2lInspector, OwnFixtureSummaryAndObjects) {
  const auto own = testdataFile("own/every_kind.a2l");
  auto result = run({own.string(), "-f", "coolant", "-f", "map_std"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find(expectedSummary("Bench", readFile(own))), std::string::npos) << result.out;
  // The literal is split after \xb0 because the C that follows is a hex digit and would be read as
  // part of the escape. The single byte 0xB0 must come out as it stands in the file.
  EXPECT_NE(result.out.find("MEASUREMENT coolant\n  \"Coolant temperature (\xb0"
                            "C + 40)\"\n  type UBYTE, conversion CM_TEMP, limits [-40, 215]\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("CHARACTERISTIC map_std\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("  axis STD_AXIS, 10 points"), std::string::npos) << result.out;
}

// The same checks on the demo file, whose object names contain dots and have to be matched whole.
TEST_F(A2lInspector, DemoFileSummaryAndObjects) {
  Q7_REQUIRE_TESTDATA("a2l/ASAP2_Demo_V161.a2l");
  const auto demo = testdataFile("a2l/ASAP2_Demo_V161.a2l");
  auto result = run({demo.string(), "-f", "ASAM.M.SCALAR.UBYTE.IDENTICAL", "-f", "ASAM.C.MAP.STD_AXIS.STD_AXIS"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find(expectedSummary("Example", readFile(demo))), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("MEASUREMENT ASAM.M.SCALAR.UBYTE.IDENTICAL\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("  type UBYTE, conversion CM.IDENTICAL, limits [0, 255]\n"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("CHARACTERISTIC ASAM.C.MAP.STD_AXIS.STD_AXIS\n"), std::string::npos) << result.out;
  // Only the axis kind is checked here, not the number of points.
  EXPECT_NE(result.out.find("  axis STD_AXIS, "), std::string::npos) << result.out;
}

// Runs the simulator once for each transport, lets it write an A2L file and reads that file back
// with the inspector. This ties the two programs together: what one writes, the other must read
// without a warning.
TEST_F(A2lInspector, SimulatorFilesHaveNoWarnings) {
  const auto sim = binDir() / "q7-sim";
  if (!std::filesystem::exists(sim)) GTEST_SKIP() << "q7-sim not built";
  const std::vector<std::vector<std::string>> transports = {
      {"PCAN_USBBUS1"},
      {"PCAN_USBBUS1", "--fd", "-d", "2000000", "--max-cto", "64", "--motorola"},
      {"udp", "--udp", "5555"},
      {"x", "--serial", (dir / "tty").string()},
      {"PCAN_USBBUS1", "--signals", "20"},
  };
  int index = 0;
  // The arguments are copied for each round because the file options are appended to them and the
  // list itself is const.
  for (auto args : transports) {
    // The running index gives each round its own file, sim0.a2l to sim4.a2l, so a round cannot
    // pass on the file of an earlier one.
    const auto a2l = dir / ("sim" + std::to_string(index++) + ".a2l");
    args.insert(args.end(), {"--a2l", a2l.string(), "--a2l-only"});
    auto written = runProgram(sim, args);
    // Without a written file the checks below would say nothing, so the test ends here.
    ASSERT_EQ(written.exitCode, 0) << written.err;
    auto result = run({a2l.string()});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The comma and blank before the 0 keep a count such as 10 from matching.
    EXPECT_NE(result.out.find(", 0 warning(s)\n"), std::string::npos) << args[0] << "\n" << result.out;
    EXPECT_NE(result.out.find(", IF_DATA XCP\n"), std::string::npos) << result.out;
  }
}

} // namespace
} // namespace q7::test
