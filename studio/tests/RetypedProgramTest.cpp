// The studio on a program rebuilt with variables of other types at the same
// addresses (tests/fixtures/retyped.c): parameters the studio wrote follow
// a type of the same size with their record layout, limits and long
// identifier; another's layout that no longer fits, and an object of a
// variable that became a whole array or grew, are checks. Each update is
// held against a fresh export of the second build. The first build for a
// big-endian target takes the A2L of its little-endian twin likewise.
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "elf/tests/CompiledFixtures.h"
#include "studio/tests/StudioFixture.h"
#include "studio/tests/TwoBuilds.h"
#include "tests/support/A2lBlocks.h"
#include "tests/support/A2lOutputCheck.h"
#include "tests/support/TestEnv.h"

namespace q7::studio::test {
namespace {

using q7::test::readFile;
using q7::test::writeFile;

// Both builds get the same section addresses, so a retyped variable keeps its address and a row in
// the plan can only come from its type. The address fixed for .r_limit, 0x600200, returns below in
// the expected text of cal_limit.
class RetypedProgramTest : public TwoBuildsTest {
protected:
  RetypedProgramTest()
      : TwoBuildsTest("retyped.c", "VERSION",
                      "-Wl,--section-start=.r_trim=0x600000,--section-start=.r_gain=0x600100,"
                      "--section-start=.r_limit=0x600200,--section-start=.r_whole=0x600300,"
                      "--section-start=.r_map=0x600400") {}

  void SetUp() override {
    TwoBuildsTest::SetUp();
    // A skip in the base's SetUp only returns from that function, so this one has to stop by
    // itself before it writes into the directory.
    if (IsSkipped()) return;
    // The rules turn the chosen variables into parameters, which are exported as CHARACTERISTIC
    // blocks with a record layout instead of as measurements.
    writeFile(dir / "p.q7rules",
              R"({"kinds": [{"variable": "cal_*", "kind": "parameter"}, {"variable": "limit", "kind": "parameter"}]})");
  }
};

std::string characteristic(const std::string& text, const std::string& name) {
  return q7::test::a2lBlock(text, "CHARACTERISTIC", name);
}

// Export from the first build, edit one limit by hand, plan against the second build, update, then
// plan again. The plan is read before the update because the update rewrites p.a2l in place.
TEST_F(RetypedProgramTest, TheStudiosParametersFollowATypeOfTheSameSize) {
  const auto exported =
      studio({"--elf", v1.string(), "--rules", "p.q7rules", "--export", "p.a2l", "--add", "cal_*", "limit"});
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  // The user narrowed one parameter's upper limit.
  std::string text = readFile(dir / "p.a2l");
  const std::string full = "VALUE 0x00600200 Q7_RL_UWORD 0 NO_COMPU_METHOD 0 65535";
  // The text must be there before it is replaced: with npos as its position, replace would throw
  // instead of failing with the file's text.
  ASSERT_NE(text.find(full), std::string::npos) << text;
  text.replace(text.find(full), full.size(), "VALUE 0x00600200 Q7_RL_UWORD 0 NO_COMPU_METHOD 0 60000");
  writeFile(dir / "p.a2l", text);

  const std::map<std::string, std::string> planned = rows(v2, dir / "p.a2l", Rows::objects);
  // The whole map is compared, so an extra row fails too. The rows name layout and long identifier
  // only; the limits that move along appear in the update's output. limit went from one ULONG to
  // float[2], which no change of layout can describe, so it is a check.
  EXPECT_EQ(planned, (std::map<std::string, std::string>{
                         {"cal_gain", "changed: record layout Q7_RL_FLOAT32_IEEE -> SLONG; long identifier \"float\" "
                                      "-> \"int32_t\""},
                         {"cal_limit", "changed: record layout Q7_RL_UWORD -> SWORD; long identifier \"uint16_t\" -> "
                                       "\"int16_t\""},
                         {"cal_trim", "changed: record layout Q7_RL_UBYTE -> SBYTE; long identifier \"uint8_t\" -> "
                                      "\"int8_t\""},
                         {"limit", "check: VALUE ULONG, the ELF has float[2]"}}));

  const auto update = studio({"--elf", v2.string(), "--a2l", "p.a2l", "--update"});
  // One object left as a check is enough for exit code 3, although the other three are written.
  EXPECT_EQ(update.exitCode, 3) << update.err;
  // Five limits move: both of cal_gain, both of cal_trim and one of cal_limit. A range that
  // covered the whole old type becomes the whole new one, as 0 to 255 becomes -128 to 127. The
  // narrowed 0 to 60000 is only cut to what int16_t holds: 60000 becomes 32767, and 0 stays
  // because it fits.
  EXPECT_EQ(update.out, "0 address(es), 3 type(s), 0 bit mask(s), 0 conversion(s), 0 kind change(s), 0 object(s) "
                        "added, 5 limit(s) moved, 1 object(s) need a check -> p.a2l\n"
                        "check: limit: VALUE ULONG, the ELF has float[2]\n"
                        "limit: cal_gain: lower -3.4e+38 -> -2147483648\n"
                        "limit: cal_gain: upper 3.4e+38 -> 2147483647\n"
                        "limit: cal_limit: upper 60000 -> 32767\n"
                        "limit: cal_trim: lower 0 -> -128\n"
                        "limit: cal_trim: upper 255 -> 127\n");
  EXPECT_EQ(update.err, "");
  const std::string updated = readFile(dir / "p.a2l");
  // As a fresh export writes them; the user's limit within the new type.
  const auto fresh = studio({"--elf", v2.string(), "--rules", "p.q7rules", "--export", "fresh.a2l", "--add", "cal_*"});
  ASSERT_EQ(fresh.exitCode, 0) << fresh.err;
  const std::string expected = readFile(dir / "fresh.a2l");
  // cal_limit is left out of this comparison, as its lower limit keeps the user's 0 and does not
  // widen to the type's -32768.
  for (const std::string name : {"cal_trim", "cal_gain"})
    EXPECT_EQ(characteristic(updated, name), characteristic(expected, name)) << name;
  EXPECT_EQ(characteristic(updated, "cal_limit"),
            "/begin CHARACTERISTIC cal_limit \"int16_t\"\n      VALUE 0x00600200 Q7_RL_SWORD 0 NO_COMPU_METHOD 0 32767\n"
            "    /end CHARACTERISTIC");
  EXPECT_EQ(characteristic(updated, "limit"), characteristic(text, "limit")); // a check stays as it is
  EXPECT_TRUE(q7::test::a2lReadsCleanly(dir / "p.a2l"));
  // A second plan must find nothing more to do for the updated objects; limit is passed over
  // because its check remains.
  for (const auto& [name, row] : rows(v2, dir / "p.a2l", Rows::objects))
    if (name != "limit") {
      EXPECT_EQ(row, "same: ") << name;
    }
}

// The same kind of retyping as above, but with record layouts that do not bear the studio's names:
// here even a type of the same size is reported and not followed.
TEST_F(RetypedProgramTest, AnotherToolsObjectsAreChecksWhereTheirTypeNoLongerFits) {
  const std::string hand = "ASAP2_VERSION 1 71\n/begin PROJECT P \"\"\n  /begin MODULE M \"\"\n"
                           "    /begin CHARACTERISTIC cal_trim \"trim\" VALUE 0x00600000 RL_U8 0 NO_COMPU_METHOD 0 200\n"
                           "    /end CHARACTERISTIC\n"
                           "    /begin CHARACTERISTIC fuel_map \"fuel\" VAL_BLK 0x00600400 RL_SWORD 0 NO_COMPU_METHOD "
                           "-32768 32767\n"
                           "      MATRIX_DIM 4 4\n"
                           "    /end CHARACTERISTIC\n"
                           "    /begin RECORD_LAYOUT RL_U8 FNC_VALUES 1 UBYTE ROW_DIR DIRECT /end RECORD_LAYOUT\n"
                           "    /begin RECORD_LAYOUT RL_SWORD FNC_VALUES 1 SWORD ROW_DIR DIRECT /end RECORD_LAYOUT\n"
                           "  /end MODULE\n/end PROJECT\n";
  writeFile(dir / "h.a2l", hand);
  // For the build they were written for, the two describe their variables.
  const std::map<std::string, std::string> first = rows(v1, dir / "h.a2l", Rows::objects);
  // Both objects match the first build, so the checks further down come from the rebuild and not
  // from the way the text was written by hand.
  EXPECT_EQ(first.at("cal_trim"), "same: ");
  EXPECT_EQ(first.at("fuel_map"), "same: ");

  const std::map<std::string, std::string> planned = rows(v2, dir / "h.a2l", Rows::objects);
  // UBYTE and SBYTE are both one byte, so the size alone would not show this mismatch; the
  // layout's data type is compared as well.
  EXPECT_EQ(planned.at("cal_trim"), "check: SBYTE in the ELF, RL_U8 has UBYTE (not changed)");
  // The object spans 4 x 4 x 2 = 32 bytes, while the variable now takes 8 x 8 x 4 = 256.
  EXPECT_EQ(planned.at("fuel_map"), "check: VAL_BLK SWORD 4x4, the ELF has float[8][8]");
  const auto update = studio({"--elf", v2.string(), "--a2l", "h.a2l", "--update"});
  EXPECT_EQ(update.exitCode, 3) << update.err;
  EXPECT_EQ(update.out, "0 address(es), 0 type(s), 0 bit mask(s), 0 conversion(s), 0 kind change(s), 0 object(s) "
                        "added, 2 object(s) need a check -> h.a2l (unchanged: nothing written, the .bak left as "
                        "it was)\n"
                        "check: cal_trim: SBYTE in the ELF, RL_U8 has UBYTE (not changed)\n"
                        "check: fuel_map: VAL_BLK SWORD 4x4, the ELF has float[8][8]\n");
  // With checks alone there is nothing to write, so the file must be the same to the last byte.
  EXPECT_EQ(readFile(dir / "h.a2l"), hand);
}

// The first build for a little-endian and a big-endian target of one kind
// (ARM where clang and lld can build both, else MIPS), as le.elf and be.elf.
class ByteOrderTest : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string source = (q7::test::sourceDir() / "studio/tests/fixtures/retyped.c").string();
    std::string reasons;
    // Each pair is tried in turn, and the first whose two targets both build is used.
    for (const auto& [little, big] : std::vector<std::pair<std::string, std::string>>{
             {"arm-linux-gnueabi", "armeb-linux-gnueabi"}, {"mipsel-linux-gnu", "mips-linux-gnu"}}) {
      bool built = true;
      for (const auto& [target, name] : {std::pair{little, "le.elf"}, std::pair{big, "be.elf"}}) {
        // Both files come from the same source with VERSION=1, so the target's byte order is the
        // difference under test. Without the standard start files, main has to be named as the
        // entry point.
        const elf::test::Shell build = elf::test::shell("clang --target=" + target + " -ffreestanding -nostdlib "
                                                        "-fuse-ld=lld -gdwarf-4 -O0 -Wl,-e,main -DVERSION=1 -w -o '" +
                                                        (dir / name).string() + "' '" + source + "'");
        if (build.exitCode != 0) {
          reasons += " " + target + ": " + build.err.substr(0, 80);
          built = false;
          // Half a pair is no use, so the next one is tried. It writes to the same two names, so a
          // le.elf left from a failed pair is replaced before a test can run on it.
          break;
        }
      }
      if (built) return;
    }
    // Reached only when no pair was built; the reasons hold the start of each failed build's error
    // output.
    GTEST_SKIP() << "clang and lld build no little- and big-endian pair here:" << reasons;
  }

  q7::test::RunResult studio(std::vector<std::string> args) const { return runStudio(dir.path(), std::move(args)); }

  q7::test::TempDir dir;
};

TEST_F(ByteOrderTest, TheStudiosByteOrderFollowsTheElfAndAnothersIsACheck) {
  const std::vector<std::string> add = {"--add", "mode.*", "meas_speed", "cal_limit"};
  // The selection goes at the end of the arguments, and both exports use the same one, so their
  // blocks can be compared name by name.
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.end(), add.begin(), add.end());
    return studio(std::move(args));
  };
  ASSERT_EQ(run({"--elf", "le.elf", "--export", "le.a2l"}).exitCode, 0);
  ASSERT_EQ(run({"--elf", "be.elf", "--export", "be.a2l"}).exitCode, 0);
  // Kept as text before the update rewrites le.a2l; the hand-edited file further down starts from
  // it. The big-endian export is what the updated file is held against.
  const std::string little = readFile(dir / "le.a2l");
  const std::string big = readFile(dir / "be.a2l");
  EXPECT_NE(little.find("\n      BYTE_ORDER MSB_LAST\n"), std::string::npos) << little;
  EXPECT_NE(big.find("\n      BYTE_ORDER MSB_FIRST\n"), std::string::npos) << big;

  // The mode's fields sit in its byte's other bits, and its MOD_COMMON says
  // the byte order that reads the others right.
  const auto update = studio({"--elf", "be.elf", "--a2l", "le.a2l", "--update"});
  EXPECT_EQ(update.exitCode, 0) << update.err;
  // The two masks are those of mode.low and mode.high: big-endian targets place bit-fields from
  // the top of the unit, little-endian ones from the bottom. No address counts as changed, since
  // the variables lie at the same place in both builds.
  EXPECT_EQ(update.out, "0 address(es), 0 type(s), 2 bit mask(s), 0 conversion(s), 0 kind change(s), 0 object(s) "
                        "added, 1 byte order(s) -> le.a2l\n");
  const std::string updated = readFile(dir / "le.a2l");
  // Cuts from the opening of MOD_COMMON up to, but without, its end marker. Both must be in the
  // text, as substr throws when its start is npos.
  const auto modCommon = [](const std::string& text) {
    return text.substr(text.find("/begin MOD_COMMON"), text.find("/end MOD_COMMON") - text.find("/begin MOD_COMMON"));
  };
  EXPECT_EQ(modCommon(updated), modCommon(big));
  for (const std::string name : {"mode.low", "mode.high", "meas_speed"})
    EXPECT_EQ(q7::test::a2lBlock(updated, "MEASUREMENT", name), q7::test::a2lBlock(big, "MEASUREMENT", name)) << name;
  EXPECT_TRUE(q7::test::a2lReadsCleanly(dir / "le.a2l"));

  // Another's MOD_COMMON, and an object's own byte order, are not the studio's to change.
  std::string hand = little;
  // 16 is the length of "ALIGNMENT_BYTE 1". The added line makes the block differ from the one the
  // studio wrote, and that is enough for it to be left alone.
  hand.replace(hand.find("ALIGNMENT_BYTE 1"), 16, "ALIGNMENT_BYTE 1\n      ALIGNMENT_WORD 2");
  const std::string own = "      ECU_ADDRESS ";
  // The inner search finds the block of meas_speed and the outer one the first ECU_ADDRESS after
  // it, so the byte order lands inside that object and no other.
  hand.insert(hand.find(own, hand.find("/begin MEASUREMENT meas_speed ")), "      BYTE_ORDER MSB_LAST\n");
  q7::test::writeFile(dir / "hand.a2l", hand);
  const auto checked = studio({"--elf", "be.elf", "--a2l", "hand.a2l", "--update"});
  EXPECT_EQ(checked.exitCode, 3) << checked.err;
  // The masks are still updated beside the two checks, so the file is written; the comparisons
  // below therefore look at the two checked blocks and not at the whole text.
  EXPECT_EQ(checked.out, "0 address(es), 0 type(s), 2 bit mask(s), 0 conversion(s), 0 kind change(s), 0 object(s) "
                         "added, 2 object(s) need a check -> hand.a2l\n"
                         "check: MODULE le: BYTE_ORDER MSB_LAST in MOD_COMMON, the ELF is big-endian (MSB_FIRST) (not "
                         "changed)\n"
                         "check: meas_speed: BYTE_ORDER MSB_LAST, the ELF is big-endian (not changed)\n");
  EXPECT_EQ(modCommon(readFile(dir / "hand.a2l")), modCommon(hand));
  EXPECT_EQ(q7::test::a2lBlock(readFile(dir / "hand.a2l"), "MEASUREMENT", "meas_speed"),
            q7::test::a2lBlock(hand, "MEASUREMENT", "meas_speed"));
}

} // namespace
} // namespace q7::studio::test
