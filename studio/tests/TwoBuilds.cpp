/*
 * Compiles one fixture source into two ELF files that differ in a macro value, then checks how the
 * studio treats an A2L across them. SetUp must succeed first, because the update check passes v2
 * to the command line. Expected notes come from rows(), which plans in-process, and are compared
 * with the output of the separate studio run.
 */
#include "studio/tests/TwoBuilds.h"

#include <utility>

#include "elf/tests/CompiledFixtures.h"
#include "studio/StudioDocument.h"
#include "studio/tests/StudioFixture.h"
#include "tests/support/TestEnv.h"

namespace q7::studio::test {

namespace fs = std::filesystem;

TwoBuildsTest::TwoBuildsTest(std::string fixture, std::string macro, std::string flags,
                             std::array<std::string, 2> buildFlags)
    : fixture_(std::move(fixture)), macro_(std::move(macro)), flags_(std::move(flags)),
      buildFlags_(std::move(buildFlags)) {}

void TwoBuildsTest::SetUp() {
  const fs::path source = q7::test::sourceDir() / "studio/tests/fixtures" / fixture_;
  // Index 0 gives macro value 1 and v1.elf, index 1 gives 2 and v2.elf.
  for (std::size_t b = 0; b < buildFlags_.size(); ++b) {
    const std::string version = std::to_string(b + 1);
    const fs::path exe = dir / ("v" + version + ".elf");
    // The flags go in unquoted so one string can carry several options; the paths are quoted for
    // the shell.
    const elf::test::Shell build =
        elf::test::shell("gcc -gdwarf-4 -O0 -no-pie -D" + macro_ + "=" + version + " " + flags_ + " " +
                         buildFlags_[b] + " -o '" + exe.string() + "' '" + source.string() + "' -w");
    // The skip returns from this function only, leaving v1 and v2 empty.
    if (build.exitCode != 0) GTEST_SKIP() << "gcc failed: " << q7::test::firstLineOf(build.err);
  }
  v1 = dir / "v1.elf";
  v2 = dir / "v2.elf";
}

q7::test::RunResult TwoBuildsTest::studio(std::vector<std::string> args) const {
  return runStudio(dir.path(), std::move(args));
}

std::map<std::string, std::string> TwoBuildsTest::rows(const fs::path& elf, const fs::path& a2l, Rows which) {
  StudioDocument doc;
  EXPECT_TRUE(doc.loadElf(elf).ok());
  EXPECT_TRUE(doc.loadA2l(a2l).ok());
  std::map<std::string, std::string> out;
  // Rows sharing a name overwrite each other, so the last one stays.
  for (const VariableRow& row : doc.rows)
    if (which == Rows::all || row.objectIndex >= 0) out[std::string(row.name)] = rowStatusText(row) + ": " + row.note.str();
  return out;
}

void TwoBuildsTest::expectOnlyChecksOfLostObjects(const std::string& a2l,
                                                  const std::map<std::string, std::string>& planned,
                                                  const std::vector<std::string>& lost) const {
  const std::string before = q7::test::readFile(dir / a2l);
  const auto update = studio({"--elf", v2.string(), "--a2l", a2l, "--update"});
  EXPECT_EQ(update.exitCode, 3) << update.err;
  const std::string count = std::to_string(lost.size());
  std::string expected = "0 address(es), 0 type(s), 0 bit mask(s), 0 conversion(s), 0 kind change(s), 0 object(s) "
                         "added, " + count + " object(s) not in the ELF, " + count + " object(s) need a check -> " +
                         a2l + " (unchanged: nothing written, the .bak left as it was)\n";
  // Dropping 7 characters removes "check: ", so "check: not in the ELF" becomes "not in the ELF".
  // Each planned entry must therefore have that status, and a name absent from the map throws.
  for (const std::string& name : lost) expected += "check: " + name + ": " + planned.at(name).substr(7) + "\n";
  EXPECT_EQ(update.out, expected);
  EXPECT_EQ(q7::test::readFile(dir / a2l), before);
  // Holds only if no earlier step of the test left a .bak.
  EXPECT_FALSE(fs::exists(dir / (a2l + ".bak")));
}

} // namespace q7::studio::test
