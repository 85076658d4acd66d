// q7-a2l-studio's typedef listing and batch mode on a compiled fixture, its
// output read back by q7-a2l and the A2L reader.
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "a2l/A2lReader.h"
#include "elf/A2lNames.h"
#include "elf/tests/CompiledFixtures.h"
#include "studio/StudioDocument.h"
#include "studio/tests/StudioFixture.h"
#include "tests/support/A2lBlocks.h"
#include "tests/support/A2lOutputCheck.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestEnv.h"

namespace q7::studio::test {
namespace {

namespace fs = std::filesystem;
using q7::test::readFile;
using q7::test::writeFile;

// Runs the program in the test's own folder by default, so that a relative name such as w.a2l in
// the arguments and dir / "w.a2l" in the checks mean the same file.
class StudioProgramTest : public CompiledStudioTest {
protected:
  q7::test::RunResult studio(std::vector<std::string> args, const fs::path& workDir = {}) {
    q7::test::ChildProcess::Options options;
    options.workDir = workDir.empty() ? dir.path() : workDir;
    return q7::test::runProgram(q7::test::binDir() / "q7-a2l-studio", std::move(args), options);
  }
};

TEST_F(StudioProgramTest, TypedefListingCountsEveryChainName) {
  const auto run = studio({"--elf", fixture.elf.string(), "--typedefs"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The count is right-aligned in six columns, followed by two blanks and the name. A variable
  // counts for every typedef in its chain, which is why cal_voltage adds to T_Volt_mV alongside
  // meas_supply.
  EXPECT_NE(run.out.find("     1  T_Sensor_mV\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("     2  T_Volt_mV\n"), std::string::npos) << run.out; // cal_voltage's chain and meas_supply
  EXPECT_NE(run.out.find("     3  int32_t\n"), std::string::npos) << run.out;   // the three elements of arr2
  EXPECT_NE(run.out.find("     1  T_Gain\n"), std::string::npos) << run.out;
  // Byte-wise order: upper-case names first.
  EXPECT_LT(run.out.find("T_Volt_mV"), run.out.find("int32_t"));
  // Column 5 must hold the last digit of the count, columns 6 and 7 the blanks, and column 8 the
  // first letter of the name. The length is asserted first because text[8] is read below.
  std::istringstream lines(run.out);
  for (std::string text; std::getline(lines, text);) {
    ASSERT_GT(text.size(), 8u) << text;
    EXPECT_EQ(text.substr(6, 2), "  ") << text;
    EXPECT_NE(text[5], ' ') << text;
    EXPECT_NE(text[8], ' ') << text;
  }

  const auto none = studio({"--typedefs"});
  EXPECT_EQ(none.exitCode, 0);
  EXPECT_EQ(none.out, "");

  // A listing says what it could not load and lists what it could.
  const auto missing = studio({"--elf", (dir / "missing.elf").string(), "--typedefs"});
  // The listing goes on after a failed load and still exits with 0, whereas an export given a
  // missing rules file exits with 1. The rules have no part in the counts, so the last listing
  // equals the first.
  EXPECT_EQ(missing.exitCode, 0);
  EXPECT_EQ(missing.err, "ELF: cannot open " + (dir / "missing.elf").string() + "\n");
  EXPECT_EQ(missing.out, "");
  const auto noRules = studio({"--elf", fixture.elf.string(), "--rules", "nosuch.q7rules", "--typedefs"});
  EXPECT_EQ(noRules.exitCode, 0);
  EXPECT_EQ(noRules.err, "rules: cannot open nosuch.q7rules\n");
  EXPECT_EQ(noRules.out, run.out);
}

// What is not a regular ELF or A2L file, or is an ELF whose variables lie in
// .dwo files, is refused by name, never read without end or taken for empty.
TEST_F(StudioProgramTest, InputThatCannotBeReadIsRefusedByName) {
  const std::string folder = dir.path().string();
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // A folder and /dev/zero both exist, but neither is a regular file, and reading /dev/zero would
  // never reach an end. The A2L cases give a good ELF, so that only the A2L can be at fault.
  for (const Case& c : {Case{{"--elf", folder}, "ELF: " + folder + ": not a file\n"},
                        Case{{"--elf", "/dev/zero"}, "ELF: /dev/zero: not a file\n"},
                        Case{{"--elf", fixture.elf.string(), "--a2l", folder}, "A2L: " + folder + ": not a file\n"},
                        Case{{"--elf", fixture.elf.string(), "--a2l", "/dev/zero"}, "A2L: /dev/zero: not a file\n"}}) {
    std::vector<std::string> args = c.args;
    // Every case asks for an export, so that an input wrongly taken for an empty one could show up
    // as an x.a2l.
    for (const char* more : {"--export", "x.a2l", "--add", "*"}) args.push_back(more);
    const auto run = studio(args);
    EXPECT_EQ(run.exitCode, 1) << c.error;
    // Only the first line is compared, with its newline; later lines are left open. Without a
    // newline find() gives npos, npos + 1 is 0, and the empty text fails the comparison.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), c.error);
  }
  EXPECT_FALSE(fs::exists(dir / "x.a2l"));

  // The cd makes gcc leave the .dwo file in the test's folder. ls runs only when gcc succeeded,
  // and its first line gives the file name that the message must contain.
  const elf::test::Shell build =
      elf::test::shell("cd '" + folder + "' && gcc -g -gsplit-dwarf -O0 -o split.elf '" +
                       (q7::test::sourceDir() / "studio/tests/fixtures/studio.c").string() + "' -w && ls *.dwo");
  ASSERT_EQ(build.exitCode, 0) << build.err;
  const std::string dwo = build.out.substr(0, build.out.find('\n'));
  const auto split = studio({"--elf", "split.elf", "--export", "x.a2l", "--add", "*"});
  EXPECT_EQ(split.exitCode, 1);
  // The .dwo named where the compiler left it, and no second line that no
  // ELF was given.
  EXPECT_EQ(split.err, "ELF: split.elf: DWARF: split DWARF in " + (dir.path() / dwo).string() +
                           " is not read (the studio reads the variables and types from the ELF file alone, no .dwo "
                           "or .dwp file): build without -gsplit-dwarf\n");
  EXPECT_FALSE(fs::exists(dir / "x.a2l"));
}

TEST_F(StudioProgramTest, ExportAddsTheMatchingVariablesAtTheirAddresses) {
  // One --add may be followed by several patterns, so dval belongs to the second one. The patterns
  // choose cal_voltage, cal_gain, dval and the three elements of arr2, which makes 6 objects.
  const auto run = studio({"--elf", fixture.elf.string(), "--export", "new.a2l", "--add", "cal_*", "--add", "arr2*",
                           "dval"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "0 address(es), 0 type(s), 0 bit mask(s), 0 conversion(s), 0 kind change(s), 6 object(s) added -> new.a2l\n");
  const std::string text = readFile(dir / "new.a2l");
  EXPECT_EQ(text.substr(0, text.find('\n')), "ASAP2_VERSION 1 71");

  std::map<std::string, std::uint64_t> expected = {{"cal_voltage", fixture.symbols.at("cal_voltage")},
                                                   {"cal_gain", fixture.symbols.at("cal_gain")},
                                                   {"dval", fixture.symbols.at("dval")}};
  // The elements are 4 bytes apart, so arr2[2] is expected at the symbol's address + 8, under its
  // name as an A2L identifier.
  for (int i = 0; i < 3; ++i)
    expected[elf2a2l::sanitizeIdentifier("arr2[" + std::to_string(i) + "]")] = fixture.symbols.at("arr2") + 4u * i;
  auto model = a2l::parse(text);
  ASSERT_TRUE(model.ok()) << model.error().text();
  std::map<std::string, std::uint64_t> written;
  // A missing ECU_ADDRESS becomes 0 and fails the comparison; comparing whole maps also catches a
  // measurement that was not asked for.
  for (const auto& m : model.value().modules.at(0).measurements) written[m.name] = m.ecuAddress.value_or(0);
  EXPECT_EQ(written, expected);

  EXPECT_TRUE(q7::test::a2lReadsCleanly(dir / "new.a2l"));
}

TEST_F(StudioProgramTest, UpdateMendsTheOneWrongAddressAndKeepsABackup) {
  const std::string old = fixtureA2l(fixture, 8);
  writeFile(dir / "w.a2l", old);
  const auto run = studio({"--elf", fixture.elf.string(), "--a2l", "w.a2l", "--update"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // rfind with position 0 tests only the beginning of the text, so what follows the file name is
  // left open.
  EXPECT_EQ(run.out.rfind("1 address(es), 0 type(s), 0 bit mask(s), 0 conversion(s), 0 kind change(s), 0 object(s) added -> w.a2l", 0),
            0u)
      << run.out;
  EXPECT_EQ(readFile(dir / "w.a2l.bak"), old);
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();

  // One token differs: dval's address.
  const std::string wrong = elf2a2l::formatHex(fixture.symbols.at("dval") + 8, 8);
  // The expected text is the old one with that single address replaced. Comparing the whole file
  // shows that the layout and the comments, such as the one after cal_voltage's address, are
  // untouched.
  std::string expected = old;
  expected.replace(expected.find(wrong), wrong.size(), elf2a2l::formatHex(fixture.symbols.at("dval"), 8));
  const std::string updated = readFile(dir / "w.a2l");
  EXPECT_EQ(updated, expected);
  EXPECT_TRUE(q7::test::a2lReadsCleanly(dir / "w.a2l"));

  // Nothing left to change: nothing written, the backup of the first stays.
  const auto modified = fs::last_write_time(dir / "w.a2l");
  // A second backup would overwrite the first with the mended text, and the original would be
  // lost. The unchanged time shows that the file was not even rewritten with the same contents.
  const auto again = studio({"--elf", fixture.elf.string(), "--a2l", "w.a2l", "--update"});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(again.out.rfind("0 address(es)", 0), 0u) << again.out;
  EXPECT_NE(again.out.find(" -> w.a2l (unchanged: nothing written, the .bak left as it was)\n"), std::string::npos)
      << again.out;
  EXPECT_EQ(readFile(dir / "w.a2l"), updated);
  EXPECT_EQ(fs::last_write_time(dir / "w.a2l"), modified);
  EXPECT_EQ(readFile(dir / "w.a2l.bak"), old);
}

// Whether the loaded file may change is unclear with both: nothing is written.
TEST_F(StudioProgramTest, UpdateTogetherWithExportIsRefusedAndWritesNothing) {
  const std::string old = fixtureA2l(fixture, 8);
  writeFile(dir / "w.a2l", old);
  // Both orders are tried, since the refusal must not depend on which option comes first.
  for (const std::vector<std::string>& order :
       {std::vector<std::string>{"--update", "--export", "other.a2l"}, {"--export", "other.a2l", "--update"}}) {
    std::vector<std::string> args{"--elf", fixture.elf.string(), "--a2l", "w.a2l"};
    args.insert(args.end(), order.begin(), order.end());
    const auto run = studio(args);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.err.find("excludes"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
  EXPECT_FALSE(fs::exists(dir / "other.a2l"));
  EXPECT_FALSE(fs::exists(dir / "w.a2l.bak"));
  EXPECT_EQ(readFile(dir / "w.a2l"), old);
}

// An export keeps no backup: onto the A2L that was read, under any of its
// names, it is refused with the way that keeps one.
TEST_F(StudioProgramTest, AnExportOntoTheLoadedA2lIsRefused) {
  const std::string old = fixtureA2l(fixture, 8);
  writeFile(dir / "w.a2l", old);
  fs::create_symlink("w.a2l", dir / "link.a2l");
  // Four ways to name one file: plain, with ./, through a symlink and as an absolute path.
  // Comparing the path texts would catch only the first.
  for (const std::string& target : std::vector<std::string>{"w.a2l", "./w.a2l", "link.a2l", (dir / "w.a2l").string()}) {
    const auto run = studio({"--elf", fixture.elf.string(), "--a2l", "w.a2l", "--export", target, "--add", "*"});
    EXPECT_EQ(run.exitCode, 1) << target;
    EXPECT_EQ(run.err, target + " is the A2L that was read: update it in place instead (--update, or \"Update A2L\" in "
                                "the window), which keeps " + target + ".bak\n");
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(readFile(dir / "w.a2l"), old);
  // An export that replaced the link by a file of its own would leave w.a2l intact, so the link is
  // checked separately.
  EXPECT_TRUE(fs::is_symlink(dir / "link.a2l"));
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".bak"), std::string::npos) << entry.path();
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
  // Another file is written as ever.
  const auto other = studio({"--elf", fixture.elf.string(), "--a2l", "link.a2l", "--export", "copy.a2l"});
  ASSERT_EQ(other.exitCode, 0) << other.err;
  EXPECT_EQ(readFile(dir / "w.a2l"), old);
  EXPECT_TRUE(q7::test::a2lReadsCleanly(dir / "copy.a2l"));
}

TEST_F(StudioProgramTest, UpdateThroughALinkKeepsTheLinkAndThePermissionBits) {
  writeFile(dir / "w.a2l", fixtureA2l(fixture, 8));
  // 0640 differs from the 0644 that a new file gets under the common umask 022, so a file written
  // anew without its old bits would be noticed.
  ASSERT_EQ(::chmod((dir / "w.a2l").c_str(), 0640), 0);
  fs::create_symlink("w.a2l", dir / "link.a2l");
  const auto run = studio({"--elf", fixture.elf.string(), "--a2l", "link.a2l", "--update"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(fs::is_symlink(dir / "link.a2l"));
  // The file behind the link gets the new text, while the backup is named after the link that was
  // given: link.a2l.bak, not w.a2l.bak.
  EXPECT_EQ(readFile(dir / "w.a2l"), fixtureA2l(fixture, 0));
  EXPECT_EQ(readFile(dir / "link.a2l.bak"), fixtureA2l(fixture, 8));
  struct stat info {};
  ASSERT_EQ(::stat((dir / "w.a2l").c_str(), &info), 0);
  // The mask cuts off the file type that st_mode also holds and leaves the permission bits with
  // setuid, setgid and sticky.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_TRUE(q7::test::a2lReadsCleanly(dir / "w.a2l"));
}

TEST_F(StudioProgramTest, BatchFailuresExitWithOneAndWriteNothing) {
  const auto noA2l = studio({"--elf", fixture.elf.string(), "--update"});
  EXPECT_EQ(noA2l.exitCode, 1);
  EXPECT_EQ(noA2l.err, "no A2L loaded (export a new one instead)\n");

  const auto noElf = studio({"--export", "x.a2l", "--a2l", "missing.a2l"});
  EXPECT_EQ(noElf.exitCode, 1);
  EXPECT_NE(noElf.err.find("no ELF file"), std::string::npos);

  // A file named on the command line that cannot be loaded ends the run.
  for (const std::string option : {"--a2l", "--rules", "--session"}) {
    const auto run = studio({"--elf", fixture.elf.string(), option, "missing.file", "--export", "x.a2l"});
    EXPECT_EQ(run.exitCode, 1) << option;
    EXPECT_NE(run.err.find("cannot open missing.file"), std::string::npos) << option << ": " << run.err;
  }
  // A new A2L without an object is nothing to write; the pattern that
  // chose nothing is named.
  const auto nothing = studio({"--elf", fixture.elf.string(), "--export", "x.a2l", "--add", "no_such_*"});
  EXPECT_EQ(nothing.exitCode, 1);
  EXPECT_EQ(nothing.err, "warning: --add 'no_such_*' matches no variable in the ELF\n"
                         "nothing to write to x.a2l: no ELF variable is chosen for adding\n");
  EXPECT_FALSE(fs::exists(dir / "x.a2l"));
}

TEST_F(StudioProgramTest, ARuleOnATypedefWritesItsCompuMethodAndScaledLimits) {
  // The rules text may contain // comments. The rule gives no offset and no format, which come out
  // as 0 and %10.3 below.
  writeFile(dir / "volt.q7rules", R"({"conversions": [{"name": "volt", "typedef": "T_Volt_mV", "factor": 0.001,
    "unit": "V"}]  // millivolts to volts
  })");
  const auto run = studio({"--elf", fixture.elf.string(), "--rules", "volt.q7rules", "--export", "new.a2l", "--add",
                           "meas_supply"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out.find("1 object(s) added"), run.out.find("1 object(s)")) << run.out;
  const std::string text = readFile(dir / "new.a2l");
  EXPECT_NE(text.find("/begin COMPU_METHOD Q7R_volt \"q7-a2l-studio rule volt\" LINEAR \"%10.3\" \"V\"\n"
                      "      COEFFS_LINEAR 0.001 0\n"),
            std::string::npos)
      << text;
  // The limits are physical values: the upper end of a UWORD, 65535 x 0.001, gives 65.535.
  EXPECT_NE(text.find("      UWORD Q7R_volt 0 0 0 65.535\n"), std::string::npos) << text;
  EXPECT_TRUE(q7::test::a2lReadsCleanly(dir / "new.a2l"));
}

TEST_F(StudioProgramTest, ASessionResolvesItsPathsAgainstItsOwnFolder) {
  fs::create_directories(dir / "work" / "sessions");
  fs::create_directories(dir / "elsewhere");
  writeFile(dir / "work" / "w.a2l", fixtureA2l(fixture, 8));
  fs::copy_file(fixture.elf, dir / "work" / "app.elf");
  // From the session's folder ../app.elf is work/app.elf. Taken from the working directory
  // elsewhere it would be app.elf in the test's folder, which does not exist, so a wrong base
  // fails the run.
  writeFile(dir / "work" / "sessions" / "s.q7studio",
            R"({"elf": "../app.elf", "a2l": "../w.a2l", "added": {"fval": true}})");
  const auto run = studio({"--session", (dir / "work" / "sessions" / "s.q7studio").string(), "--update"},
                          dir / "elsewhere");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The one address is dval's, and the one object is fval, chosen in the session and not on the
  // command line. The path after the arrow is left open.
  EXPECT_EQ(run.out.rfind("1 address(es), 0 type(s), 0 bit mask(s), 0 conversion(s), 0 kind change(s), 1 object(s) added -> ", 0), 0u)
      << run.out;
  EXPECT_NE(readFile(dir / "work" / "w.a2l").find("/begin MEASUREMENT fval"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir / "work" / "w.a2l.bak"));
  EXPECT_TRUE(q7::test::a2lReadsCleanly(dir / "work" / "w.a2l"));
}

TEST_F(StudioProgramTest, PatternsOfOneOccurrenceAndWarningLines) {
  // Two rules that give one COMPU_METHOD name: one block, and a warning line.
  writeFile(dir / "twice.q7rules", R"({"conversions": [{"name": "x", "typedef": "T_Sensor_mV", "factor": 2},
                                                      {"name": "x", "variable": "meas_*"}]})");
  writeFile(dir / "w.a2l", fixtureA2l(fixture, 0));
  // cal_* gives cal_voltage and cal_gain, *_supply gives meas_supply, d?al gives dval, and fval
  // names itself: 5 objects.
  const auto run = studio({"--elf", fixture.elf.string(), "--rules", "twice.q7rules", "--export", "new.a2l", "--add",
                           "cal_*", "--add", "*_supply", "d?al", "fval"});
  ASSERT_EQ(run.exitCode, 3) << run.err; // written, but with a rule left out
  EXPECT_EQ(run.out, "0 address(es), 0 type(s), 0 bit mask(s), 0 conversion(s), 0 kind change(s), 5 object(s) added -> new.a2l\n");
  // The name of the block comes from the name of the rule, so both rules give Q7R_x. An A2L module
  // may not define it twice, hence the first rule wins and the exit code tells of the other.
  EXPECT_EQ(run.err, "warning: rules 1 and 2 both give COMPU_METHOD Q7R_x; only rule 1 is written\n");
  EXPECT_TRUE(q7::test::a2lReadsCleanly(dir / "new.a2l"));

  // Rows that the A2L has already are not touched by the patterns.
  const auto loaded = studio({"--elf", fixture.elf.string(), "--a2l", "w.a2l", "--export", "out.a2l", "--add", "*"});
  ASSERT_EQ(loaded.exitCode, 0) << loaded.err;
  const std::string text = readFile(dir / "out.a2l");
  std::size_t blocks = 0;
  // Counts the blocks by searching on from one past the last hit. The blank after the name keeps
  // longer names that begin with cal_voltage out of the count.
  for (std::size_t at = text.find("/begin MEASUREMENT cal_voltage "); at != std::string::npos;
       at = text.find("/begin MEASUREMENT cal_voltage ", at + 1))
    ++blocks;
  EXPECT_EQ(blocks, 1u);
  EXPECT_NE(text.find("/begin MEASUREMENT cal_gain "), std::string::npos);
  EXPECT_TRUE(q7::test::a2lReadsCleanly(dir / "out.a2l"));
}

// A linear rule with the factor 0 would write a conversion that shows every
// value as its offset: refused naming the rule, named or numbered, nothing
// written; a rule that applies to no row written stands in nobody's way.
TEST_F(StudioProgramTest, ARuleWithTheFactorZeroIsRefusedByName) {
  writeFile(dir / "w.a2l", fixtureA2l(fixture, 8));
  // In the first rule set raw 0 and raw 200 would both show as 0 x raw + 5 = 5. The rules of the
  // second have no names, so the message gives the position counted from 1: rule 2, after one with
  // a usable factor.
  const struct {
    const char* rules;
    const char* named;
  } cases[] = {
      {R"({"conversions": [{"name": "volts", "typedef": "T_Sensor_mV", "factor": 0, "offset": 5}]})", "\"volts\""},
      {R"({"conversions": [{"variable": "nothing_*", "factor": 2}, {"typedef": "T_Sensor_mV", "factor": 0}]})", "rule 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    writeFile(dir / "zero.q7rules", c.rules);
    const auto run = studio({"--elf", fixture.elf.string(), "--rules", "zero.q7rules", "--export", "new.a2l", "--add", "*"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, std::string("conversion rule ") + c.named +
                           " has the factor 0: every raw value would show as its offset and no value could be "
                           "written back - give it another factor; nothing written\n");
    EXPECT_FALSE(fs::exists(dir / "new.a2l"));
    // The update also has dval's wrong address to mend. That is held back too: one bad rule stops
    // the whole write, and no backup is made.
    const auto update = studio({"--elf", fixture.elf.string(), "--rules", "zero.q7rules", "--a2l", "w.a2l", "--update",
                                "--add", "*"});
    EXPECT_EQ(update.exitCode, 1) << update.out;
    EXPECT_EQ(readFile(dir / "w.a2l"), fixtureA2l(fixture, 8));
    EXPECT_FALSE(fs::exists(dir / "w.a2l.bak"));
  }
  writeFile(dir / "zero.q7rules", R"({"conversions": [{"variable": "nothing_*", "factor": 0}]})");
  const auto unused = studio({"--elf", fixture.elf.string(), "--rules", "zero.q7rules", "--export", "new.a2l", "--add", "*"});
  // Compared with 1 alone, because 3 also means that the file was written, with a warning. The
  // loop has checked that no new.a2l was there before this run, so the file found below comes from
  // it.
  EXPECT_NE(unused.exitCode, 1) << unused.err;
  EXPECT_TRUE(fs::exists(dir / "new.a2l"));
}

// What the window's log shows of the loading, a batch run prints on
// standard error, and three variables of one name in different scopes are
// three objects.
TEST_F(StudioProgramTest, BatchRunsSayWhatTheWindowLogs) {
  const fs::path fixtures = q7::test::sourceDir() / "studio/tests/fixtures";
  // nodebug.o is compiled without -g and linked with bigarray.c, so big.elf has a part without
  // debug information. The commands are chained with &&, so the first failure decides the exit
  // code.
  const elf::test::Shell build = elf::test::shell(
      "cd '" + dir.path().string() + "' && gcc -O0 -c '" + (fixtures / "nodebug.c").string() + "' -o nodebug.o && " +
      "gcc -gdwarf-4 -O0 -no-pie -w -o big.elf '" + (fixtures / "bigarray.c").string() + "' nodebug.o && " +
      "g++ -gdwarf-4 -O0 -no-pie -w -o same.elf '" + (fixtures / "samename.cpp").string() + "'");
  if (build.exitCode != 0) GTEST_SKIP() << "gcc failed: " << q7::test::firstLineOf(build.err);

  // The elements past the first 65536 are left out of the A2L.
  const auto big = studio({"--elf", "big.elf", "--export", "big.a2l", "--add", "big[7]"});
  // big[7] lies well inside the 65536 elements that are kept, and it is added. The warning about
  // the other 34464 still turns the exit code into 3.
  ASSERT_EQ(big.exitCode, 3) << big.err;
  EXPECT_EQ(big.err, "warning: big: only the first 65536 of 100000 array elements\n");
  EXPECT_EQ(big.out, "0 address(es), 0 type(s), 0 bit mask(s), 0 conversion(s), 0 kind change(s), 1 object(s) added "
                     "-> big.a2l\n");
  EXPECT_TRUE(q7::test::a2lReadsCleanly(dir / "big.a2l"));

  // Named with their namespace or class, they are three objects.
  StudioDocument doc;
  // Loaded in this process to see the names before they are made into identifiers. 'K' sorts
  // before the lower-case letters, as in the listing of typedefs.
  ASSERT_TRUE(doc.loadElf(dir / "same.elf").ok());
  std::vector<std::string> speeds;
  for (const ElfVariable& v : doc.variables)
    if (v.name.ends_with("speed")) speeds.emplace_back(v.name);
  EXPECT_EQ(speeds, (std::vector<std::string>{"K::speed", "a::speed", "b::speed"}));
  const auto same = studio({"--elf", "same.elf", "--export", "same.a2l", "--add", "*"});
  ASSERT_EQ(same.exitCode, 0) << same.err;
  EXPECT_EQ(same.out, "0 address(es), 0 type(s), 0 bit mask(s), 0 conversion(s), 0 kind change(s), 3 object(s) added "
                      "-> same.a2l\n");
  EXPECT_EQ(same.err, "");
  // An A2L identifier cannot hold ::, so each colon becomes an underscore, and the scope still
  // keeps the three names apart.
  for (const char* name : {"K__speed", "a__speed", "b__speed"})
    EXPECT_NE(q7::test::a2lBlock(readFile(dir / "same.a2l"), "MEASUREMENT", name), "") << name;
  EXPECT_TRUE(q7::test::a2lReadsCleanly(dir / "same.a2l"));
}

} // namespace
} // namespace q7::studio::test
