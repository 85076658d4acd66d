// The studio on a Rust program rebuilt with a parameter of another type
// (tests/fixtures/statics.rs): the long identifier the studio wrote from the
// type's name follows it as a C type's does, and a static of no A2L form is
// named where it is left out.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "elf/tests/CompiledFixtures.h"
#include "studio/StudioDocument.h"
#include "studio/tests/StudioFixture.h"
#include "tests/support/A2lBlocks.h"
#include "tests/support/A2lOutputCheck.h"
#include "tests/support/TestEnv.h"

namespace q7::studio::test {
namespace {

namespace fs = std::filesystem;
using q7::test::readFile;

// Compiles Rust sources with rustc and runs the studio on the resulting ELF files, checking exit
// codes, messages and the A2L text. The fixture builds one source twice, with and without a cfg,
// so that a test can export from the first ELF and update against the second; programs and A2L
// files share one temporary folder. The module test builds a different source of its own and looks
// at how scoped names are listed and matched. Where rustc fails, the tests are skipped instead of
// failing.
class RustProgramTest : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string source = (q7::test::sourceDir() / "studio/tests/fixtures/statics.rs").string();
    // At an address of its own in both builds, outside a position-independent image.
    const std::string flags = "rustc -g -C opt-level=0 -C relocation-model=static -C link-arg=-no-pie "
                              "-C link-arg=-Wl,--section-start=.cal_r=0x700000 ";
    // The two commands differ in the cfg and the output name alone, so what the update later
    // reports comes from the cfg.
    for (const auto& [cfg, name] : {std::pair{"--cfg v1", "v1.elf"}, std::pair{"", "v2.elf"}}) {
      // The paths are quoted for the shell, so a space in one does not split it into two
      // arguments.
      const elf::test::Shell build =
          elf::test::shell(flags + cfg + " -o '" + (dir / name).string() + "' '" + source + "'");
      // The skip returns from SetUp, so a failed first build also saves the second, and the test
      // body does not run. The compiler's message is cut to 200 characters.
      if (build.exitCode != 0) GTEST_SKIP() << "rustc cannot build the fixture here: " << build.err.substr(0, 200);
    }
  }

  // Runs in the temporary folder, which is why the tests can pass bare file names.
  q7::test::RunResult studio(std::vector<std::string> args) const { return runStudio(dir.path(), std::move(args)); }

  q7::test::TempDir dir;
};

TEST_F(RustProgramTest, ARustTypesNameFollowsItsTypeAndAnOptionIsNamedWhereLeftOut) {
  // Exit code 3 here goes with a file that was still written: CAL_R is the one object added, and
  // OPT is left out with a warning.
  const auto exported = studio({"--elf", "v1.elf", "--export", "r.a2l", "--add", "statics::CAL_R", "statics::OPT"});
  EXPECT_EQ(exported.exitCode, 3) << exported.err;
  EXPECT_EQ(exported.out, "0 address(es), 0 type(s), 0 bit mask(s), 0 conversion(s), 0 kind change(s), 1 object(s) "
                          "added -> r.a2l\n");
  EXPECT_EQ(exported.err, "warning: statics::OPT: struct Option<u8> has no A2L data type, left out\n");
  // An A2L identifier cannot contain a colon, so "::" becomes "__". The quoted "i16" is the Rust
  // type's name in the long identifier.
  ASSERT_NE(q7::test::a2lBlock(readFile(dir / "r.a2l"), "MEASUREMENT", "statics__CAL_R").find("\"i16\""), std::string::npos);

  // No export name is given, so r.a2l itself is rewritten. The address count is 0 because the
  // section is fixed at the same place in both builds, and the limits go from the range of i16 to
  // that of a 32-bit float.
  const auto update = studio({"--elf", "v2.elf", "--a2l", "r.a2l", "--update"});
  EXPECT_EQ(update.exitCode, 0) << update.err;
  EXPECT_EQ(update.out, "0 address(es), 1 type(s), 0 bit mask(s), 0 conversion(s), 0 kind change(s), 0 object(s) "
                        "added, 2 limit(s) moved -> r.a2l\n"
                        "limit: statics__CAL_R: lower -32768 -> -3.4e+38\n"
                        "limit: statics__CAL_R: upper 32767 -> 3.4e+38\n");
  const auto fresh = studio({"--elf", "v2.elf", "--export", "fresh.a2l", "--add", "statics::CAL_R"});
  ASSERT_EQ(fresh.exitCode, 0) << fresh.err;
  // The updated block has to equal one exported directly from the second ELF; a long identifier
  // still saying "i16" would make them differ.
  EXPECT_EQ(q7::test::a2lBlock(readFile(dir / "r.a2l"), "MEASUREMENT", "statics__CAL_R"),
            q7::test::a2lBlock(readFile(dir / "fresh.a2l"), "MEASUREMENT", "statics__CAL_R"));
  EXPECT_TRUE(q7::test::a2lReadsCleanly(dir / "r.a2l"));
  StudioDocument doc;
  ASSERT_TRUE(doc.loadElf(dir / "v2.elf").ok());
  ASSERT_TRUE(doc.loadA2l(dir / "r.a2l").ok());
  // Read back against the new ELF, the variable must have nothing left to update; the row's note
  // explains a failure.
  for (const VariableRow& row : doc.rows)
    if (row.name == "statics__CAL_R") {
      EXPECT_EQ(row.status, RowStatus::Same) << row.note;
    }
}

// Statics of modules are named with the crate and the modules, and patterns
// match those names; one without the crate is told how to write it.
TEST(RustModulesTest, StaticsOfModulesAreNamedWithTheirModules) {
  q7::test::TempDir dir;
  const std::string source = (q7::test::sourceDir() / "studio/tests/fixtures/modules.rs").string();
  // The crate name is set explicitly because it is the first part of the names expected below.
  const elf::test::Shell build = elf::test::shell("rustc -g -C opt-level=0 --crate-name modules -o '" +
                                                  (dir / "m.elf").string() + "' '" + source + "'");
  if (build.exitCode != 0) GTEST_SKIP() << "rustc cannot build the fixture here: " << build.err.substr(0, 200);
  StudioDocument doc;
  ASSERT_TRUE(doc.loadElf(dir / "m.elf").ok());
  std::vector<std::string> limits;
  for (const ElfVariable& v : doc.variables)
    if (v.name.ends_with("::LIMIT")) limits.emplace_back(v.name);
  // The comparison includes the order: front has to be listed before rear.
  EXPECT_EQ(limits, (std::vector<std::string>{"modules::front::LIMIT", "modules::rear::LIMIT"}));

  // The star also runs across "::", so the leading one takes the crate name "modules".
  const auto rear = runStudio(dir.path(), {"--elf", "m.elf", "--export", "r.a2l", "--add", "*::rear::*"});
  ASSERT_EQ(rear.exitCode, 0) << rear.err;
  const std::string text = readFile(dir / "r.a2l");
  EXPECT_NE(q7::test::a2lBlock(text, "MEASUREMENT", "modules__rear__LIMIT").find("FLOAT32_IEEE"), std::string::npos)
      << text;
  // The word must not occur anywhere in the file, which shows that the pattern did not pull in the
  // static of the other module.
  EXPECT_EQ(text.find("front"), std::string::npos) << text;
  // A pattern has to cover the whole name, and this one starts at "rear" while the name starts at
  // "modules", so nothing is added and the exit code is 1.
  const auto unscoped = runStudio(dir.path(), {"--elf", "m.elf", "--export", "u.a2l", "--add", "rear::*"});
  EXPECT_EQ(unscoped.exitCode, 1);
  // Finding the text at position 0 makes this a prefix check, so further output may follow the
  // warning.
  EXPECT_EQ(unscoped.err.rfind("warning: --add 'rear::*' matches no variable by that name: variables of namespaces "
                               "and classes and the statics of functions are named after their scope, as "
                               "modules::rear::LIMIT, and '*::rear::*' adds them\n",
                               0),
            0u)
      << unscoped.err;
}

} // namespace
} // namespace q7::studio::test
