// What a batch run leaves out is said on standard error and ends the run
// with status 3: variables whose types have no A2L data type
// (tests/fixtures/noform.c), variables in thread-local storage, and --add
// patterns that choose nothing.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "elf/A2lNames.h"
#include "elf/tests/CompiledFixtures.h"
#include "studio/tests/StudioFixture.h"
#include "tests/support/A2lBlocks.h"
#include "tests/support/A2lOutputCheck.h"
#include "tests/support/TestEnv.h"

namespace q7::studio::test {
namespace {

namespace fs = std::filesystem;
using q7::test::readFile;

class LeftOutVariablesTest : public ::testing::Test {
protected:
  void SetUp() override {
    const fs::path source = q7::test::sourceDir() / "studio/tests/fixtures/noform.c";
    const elf::test::Shell build =
        elf::test::shell("gcc -gdwarf-4 -O0 -no-pie -o '" + (dir / "noform.elf").string() + "' '" + source.string() + "'");
    if (build.exitCode != 0) GTEST_SKIP() << "gcc cannot build the fixture here: " << build.err.substr(0, 200);
  }

  q7::test::RunResult studio(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--elf", "noform.elf"});
    return runStudio(dir.path(), std::move(args));
  }

  q7::test::TempDir dir;
};

TEST_F(LeftOutVariablesTest, TypesWithoutAnA2lFormAreLeftOutWithOneWarningEach) {
  const auto run = studio({"--export", "all.a2l", "--add", "*"});
  EXPECT_EQ(run.exitCode, 3) << run.err;
  EXPECT_EQ(run.out, "0 address(es), 0 type(s), 0 bit mask(s), 0 conversion(s), 0 kind change(s), 6 object(s) added "
                     "-> all.a2l\n");
  EXPECT_EQ(run.err, "warning: dc_val: complex double has no A2L data type, left out\n"
                     "warning: fc_val: complex float has no A2L data type, left out\n"
                     "warning: i128_val: __int128 has no A2L data type, left out\n"
                     "warning: ld_val: long double has no A2L data type, left out\n"
                     "warning: probe: probe.scaled (long double) has no A2L data type, left out\n"
                     "warning: tls_val: thread-local int, each thread's at an address known only at run time: left "
                     "out\n");
  const std::string text = readFile(dir / "all.a2l");
  // A complex float is no 64-bit integer; a half-precision float is one of A2L's.
  EXPECT_EQ(text.find("fc_val"), std::string::npos) << text;
  EXPECT_NE(q7::test::a2lBlock(text, "MEASUREMENT", "h_val").find("\n      FLOAT16_IEEE NO_COMPU_METHOD 0 0 -65504 65504\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(q7::test::a2lReadsCleanly(dir / "all.a2l"));

  // Chosen alone, one is named; nothing else chosen, nothing is written.
  const auto alone = studio({"--export", "ld.a2l", "--add", "ld_val"});
  EXPECT_EQ(alone.exitCode, 1);
  EXPECT_EQ(alone.err, "warning: ld_val: long double has no A2L data type, left out\n"
                       "nothing to write to ld.a2l: no ELF variable is chosen for adding\n");
  EXPECT_FALSE(fs::exists(dir / "ld.a2l"));
}

TEST_F(LeftOutVariablesTest, PatternsThatChooseNothingAreNamed) {
  // An array's and a structure's leaves have names of their own.
  const auto run = studio({"--export", "p.a2l", "--add", "mode", "--add", "temps", "--add", "probe", "--add",
                           "nosuchvar"});
  EXPECT_EQ(run.exitCode, 3) << run.err;
  EXPECT_EQ(run.out, "0 address(es), 0 type(s), 0 bit mask(s), 0 conversion(s), 0 kind change(s), 1 object(s) added "
                     "-> p.a2l\n");
  EXPECT_EQ(run.err, "warning: --add 'temps' matches none of the variables' leaves: temps is an array, and 'temps[*]' "
                     "(or 'temps*') adds its elements\n"
                     "warning: --add 'probe' matches none of the variables' leaves: probe is a structure, and "
                     "'probe.*' (or 'probe*') adds its members\n"
                     "warning: --add 'nosuchvar' matches no variable in the ELF\n");

  // The way the hints give chooses them.
  const auto leaves = studio({"--export", "l.a2l", "--add", "temps[*]", "probe.*"});
  EXPECT_EQ(leaves.exitCode, 3) << leaves.err; // probe.scaled is left out
  EXPECT_EQ(leaves.out, "0 address(es), 0 type(s), 0 bit mask(s), 0 conversion(s), 0 kind change(s), 4 object(s) "
                        "added -> l.a2l\n");
  EXPECT_EQ(leaves.err, "warning: probe: probe.scaled (long double) has no A2L data type, left out\n");
  const auto clean = studio({"--export", "c.a2l", "--add", "temps[*]", "mode"});
  EXPECT_EQ(clean.exitCode, 0) << clean.err;
  EXPECT_EQ(clean.err, "");

  // Nothing chosen at all: nothing is written, and each pattern is named.
  const auto nothing = studio({"--export", "n.a2l", "--add", "temps", "nosuchvar"});
  EXPECT_EQ(nothing.exitCode, 1);
  EXPECT_TRUE(nothing.err.ends_with("warning: --add 'nosuchvar' matches no variable in the ELF\n"
                                    "nothing to write to n.a2l: no ELF variable is chosen for adding\n"))
      << nothing.err;

  // A pattern that names an object of the A2L finds it there already.
  const auto update = studio({"--a2l", "c.a2l", "--update", "--add", "mode"});
  EXPECT_EQ(update.exitCode, 0) << update.err;
  EXPECT_EQ(update.err, "");
}

} // namespace
} // namespace q7::studio::test
