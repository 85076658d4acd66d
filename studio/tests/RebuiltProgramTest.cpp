// The studio on an A2L written for one build of a program and updated for
// the next (tests/fixtures/rebuild.c in two versions): nothing the rebuild
// moved is left live at an address that now holds something else, and every
// change is either written or named.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "elf/A2lNames.h"
#include "elf/tests/CompiledFixtures.h"
#include "studio/StudioDocument.h"
#include "tests/support/A2lOutputCheck.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestEnv.h"

namespace q7::studio::test {
namespace {

namespace fs = std::filesystem;
using q7::test::readFile;
using q7::test::writeFile;

class RebuiltProgramTest : public ::testing::Test {
protected:
  void SetUp() override {
    const fs::path source = q7::test::sourceDir() / "studio/tests/fixtures/rebuild.c";
    for (const auto& [version, calib] : {std::pair{"1", "0x700000"}, std::pair{"2", "0x700010"}}) {
      const fs::path exe = dir / (std::string("v") + version + ".elf");
      const elf::test::Shell build = elf::test::shell(
          "gcc -gdwarf-4 -O0 -no-pie -DVERSION=" + std::string(version) + " -Wl,--section-start=.calib=" + calib +
          " -Wl,--section-start=.mode_a=0x710000,--section-start=.mode_b=0x710000,--no-check-sections -o '" +
          exe.string() + "' '" + source.string() + "' -w");
      if (build.exitCode != 0) GTEST_SKIP() << "gcc failed: " << build.err;
    }
    v1 = dir / "v1.elf";
    v2 = dir / "v2.elf";
    at1 = addresses(v1);
    at2 = addresses(v2);
  }

  q7::test::RunResult studio(std::vector<std::string> args) {
    q7::test::ChildProcess::Options options;
    options.workDir = dir.path();
    return q7::test::runProgram(q7::test::binDir() / "q7-a2l-studio", std::move(args), options);
  }

  static std::map<std::string, std::string> addresses(const fs::path& elf) {
    StudioDocument doc;
    EXPECT_TRUE(doc.loadElf(elf).ok());
    std::map<std::string, std::string> out;
    for (const ElfVariable& v : doc.variables) out[std::string(v.name)] = elf2a2l::formatHex(v.address, 8);
    return out;
  }

  // "status: note" by row name, of the ELF planned against the A2L.
  static std::map<std::string, std::string> rows(const fs::path& elf, const fs::path& a2l) {
    StudioDocument doc;
    EXPECT_TRUE(doc.loadElf(elf).ok());
    EXPECT_TRUE(doc.loadA2l(a2l).ok());
    std::map<std::string, std::string> out;
    for (const VariableRow& row : doc.rows) out[std::string(row.name)] = rowStatusText(row) + ": " + row.note;
    return out;
  }

  q7::test::TempDir dir;
  fs::path v1;
  fs::path v2;
  std::map<std::string, std::string> at1; // addresses by variable name
  std::map<std::string, std::string> at2;
};

TEST_F(RebuiltProgramTest, ObjectsTheElfLostAreChecksWhereOtherVariablesNowLie) {
  const auto exported = studio({"--elf", v1.string(), "--export", "p.a2l", "--add", "removed_var", "old_name"});
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  // The layout the test is about: the rebuild put other variables where
  // the two were.
  ASSERT_EQ(at1.at("old_name"), at2.at("new_name"));

  const std::map<std::string, std::string> planned = rows(v2, dir / "p.a2l");
  EXPECT_EQ(planned.at("old_name"), "check: not in the ELF; " + at1.at("old_name") + " is now inside new_name");
  EXPECT_EQ(planned.at("removed_var").rfind("check: not in the ELF; " + at1.at("removed_var") + " is now inside ", 0),
            0u)
      << planned.at("removed_var");
  EXPECT_EQ(planned.at("new_name"), "ELF only: at the address of A2L object old_name");
  EXPECT_EQ(planned.at("next_ptr"), "ELF only: ");

  const std::string before = readFile(dir / "p.a2l");
  const auto update = studio({"--elf", v2.string(), "--a2l", "p.a2l", "--update"});
  EXPECT_EQ(update.exitCode, 3) << update.err;
  EXPECT_EQ(update.out, "0 address(es), 0 type(s), 0 bit mask(s), 0 conversion(s), 0 kind change(s), 0 object(s) added, "
                        "2 object(s) not in the ELF, 2 object(s) need a check -> p.a2l\n"
                        "check: old_name: " + planned.at("old_name").substr(7) + "\n"
                        "check: removed_var: " + planned.at("removed_var").substr(7) + "\n");
  EXPECT_EQ(readFile(dir / "p.a2l"), before);
}

TEST_F(RebuiltProgramTest, AMovedSectionMovesEveryMemberOfItsVariables) {
  const auto exported = studio({"--elf", v1.string(), "--export", "c.a2l", "--add", "cal_pid.*"});
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  const std::vector<std::string> members = {"cal_pid.kd", "cal_pid.ki", "cal_pid.kp", "cal_pid.lim[0]",
                                            "cal_pid.lim[1]"};
  const std::map<std::string, std::string> planned = rows(v2, dir / "c.a2l");
  for (const std::string& member : members) {
    const std::string name = elf2a2l::sanitizeIdentifier(member);
    EXPECT_EQ(planned.at(name), "changed: address " + at1.at(member) + " -> " + at2.at(member)) << name;
  }

  const auto update = studio({"--elf", v2.string(), "--a2l", "c.a2l", "--update"});
  EXPECT_EQ(update.exitCode, 0) << update.err;
  EXPECT_EQ(update.out, "5 address(es), 0 type(s), 0 bit mask(s), 0 conversion(s), 0 kind change(s), 0 object(s) added "
                        "-> c.a2l\n");
  for (const auto& [name, row] : rows(v2, dir / "c.a2l"))
    if (name.starts_with("cal_pid")) {
      EXPECT_EQ(row, "same: ") << name;
    }
  EXPECT_TRUE(q7::test::a2lReadsCleanly(dir / "c.a2l"));
}

} // namespace
} // namespace q7::studio::test
