// The studio on an A2L written for one build of a program and updated for
// the next (tests/fixtures/rebuild.c in two versions): nothing the rebuild
// moved is left live at an address that now holds something else, and every
// change is either written or named.
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "elf/A2lNames.h"
#include "elf/ImageAddresses.h"
#include "studio/StudioDocument.h"
#include "studio/tests/HandMadeDocument.h"
#include "studio/tests/TwoBuilds.h"
#include "tests/support/A2lBlocks.h"
#include "tests/support/A2lOutputCheck.h"
#include "tests/support/TestEnv.h"

namespace q7::studio::test {
namespace {

namespace fs = std::filesystem;
using q7::test::readFile;
using q7::test::writeFile;

class RebuiltProgramTest : public TwoBuildsTest {
protected:
  RebuiltProgramTest()
      : TwoBuildsTest("rebuild.c", "VERSION",
                      "-Wl,--section-start=.mode_a=0x710000,--section-start=.mode_b=0x710000,--no-check-sections"
                      " -Wl,--section-start=.renamed=0x720000 -Wl,--section-start=.high=0x100000000",
                      // The second build's calibration section lies 16 bytes further up.
                      {"-Wl,--section-start=.calib=0x700000", "-Wl,--section-start=.calib=0x700010"}) {}

  void SetUp() override {
    TwoBuildsTest::SetUp();
    if (IsSkipped()) return;
    at1 = addresses(v1);
    at2 = addresses(v2);
  }

  static std::map<std::string, std::string> addresses(const fs::path& elf) {
    StudioDocument doc;
    EXPECT_TRUE(doc.loadElf(elf).ok());
    std::map<std::string, std::string> out;
    for (const ElfVariable& v : doc.variables) out[std::string(v.name)] = elf2a2l::formatHex(v.address, 8);
    return out;
  }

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

  expectOnlyChecksOfLostObjects("p.a2l", planned, {"old_name", "removed_var"});
}

// An object whose bytes reach further than the variable now at its address,
// or that begins in padding and runs into a variable, writes that variable
// too. Hand-written, as another tool writes an A2L.
TEST_F(RebuiltProgramTest, ObjectsTheElfLostAreChecksWhereverTheirBytesReachAVariable) {
  ASSERT_EQ(at1.at("wide_old"), at2.at("narrow_new"));
  const auto placed = [](const std::string& name, const std::string& type, const std::string& address) {
    return "/begin MEASUREMENT " + name + " \"\" " + type + " NO_COMPU_METHOD 0 0 0 1000 ECU_ADDRESS " + address +
           " /end MEASUREMENT\n";
  };
  const std::uint64_t padding = std::stoull(at2.at("one_byte"), nullptr, 16) + 1;
  writeFile(dir / "h.a2l", moduleText(placed("wide_old", "A_UINT64", at1.at("wide_old")) +
                                      placed("ghost", "ULONG", elf2a2l::formatHex(padding, 8))));
  const std::map<std::string, std::string> planned = rows(v2, dir / "h.a2l");
  EXPECT_EQ(planned.at("wide_old"), "check: not in the ELF; " + at2.at("narrow_new") + " is now inside narrow_new");
  EXPECT_EQ(planned.at("ghost"), "check: not in the ELF; " + at2.at("late_new") + " is now inside late_new");
  EXPECT_EQ(planned.at("narrow_new"), "ELF only: at the address of A2L object wide_old");

  expectOnlyChecksOfLostObjects("h.a2l", planned, {"ghost", "wide_old"});
}

// Where the second build has bytes no leaf holds (past a long array's kept
// elements, a table only the symbol table knows), an object the ELF lost is
// still named where it lies.
class UnflattenedBytesTest : public TwoBuildsTest {
protected:
  UnflattenedBytesTest()
      : TwoBuildsTest("unflattened.c", "VERSION",
                      "-Wl,--section-start=.log=0x800000,--section-start=.tail=0x810000,"
                      "--section-start=.table=0x820000") {}
};

TEST_F(UnflattenedBytesTest, ObjectsTheElfLostAreChecksInBytesNoLeafHolds) {
  const auto exported = studio({"--elf", v1.string(), "--export", "u.a2l", "--add", "lost_*"});
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  const std::map<std::string, std::string> planned = rows(v2, dir / "u.a2l", Rows::objects);
  EXPECT_EQ(planned, (std::map<std::string, std::string>{
                         {"lost_in_array", "check: not in the ELF; 0x00810000 is now inside long_log"},
                         {"lost_in_table", "check: not in the ELF; 0x00820000 is now inside asm_table"}}));
  expectOnlyChecksOfLostObjects("u.a2l", planned, {"lost_in_array", "lost_in_table"});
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

TEST_F(RebuiltProgramTest, TheStudiosVerbalTablesAndLayoutsFollowTheTypes) {
  writeFile(dir / "p.q7rules", R"({"kinds": [{"variable": "cal_*", "kind": "parameter"}]})");
  const auto exported = studio({"--elf", v1.string(), "--rules", "p.q7rules", "--export", "p.a2l", "--add", "gear_now",
                                "cal_gain"});
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  const std::string written = readFile(dir / "p.a2l");
  ASSERT_NE(q7::test::a2lBlock(written, "CHARACTERISTIC", "cal_gain").find("\"float\""), std::string::npos) << written;
  const auto fresh = studio({"--elf", v2.string(), "--rules", "p.q7rules", "--export", "fresh.a2l", "--add",
                             "gear_now", "cal_gain"});
  ASSERT_EQ(fresh.exitCode, 0) << fresh.err;
  const std::string expected = readFile(dir / "fresh.a2l");

  // Another's verbal table and layout are looked at, not rewritten.
  std::string foreign = written;
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"Q7E_gear", "CM_gear"}, {"Q7V_gear", "VT_gear"}, {"Q7_RL_FLOAT32_IEEE", "RL_F32"}})
    for (std::size_t at; (at = foreign.find(from)) != std::string::npos;) foreign.replace(at, from.size(), to);
  writeFile(dir / "f.a2l", foreign);

  const std::map<std::string, std::string> planned = rows(v2, dir / "p.a2l");
  EXPECT_EQ(planned.at("gear_now"), "changed: address " + at1.at("gear_now") + " -> " + at2.at("gear_now") +
                                        "; verbal table Q7V_gear 3 -> 4 entries");
  EXPECT_EQ(planned.at("cal_gain"), "changed: record layout Q7_RL_FLOAT32_IEEE -> FLOAT64_IEEE; long identifier "
                                    "\"float\" -> \"double\"");
  const auto update = studio({"--elf", v2.string(), "--a2l", "p.a2l", "--update"});
  EXPECT_EQ(update.exitCode, 0) << update.err;
  EXPECT_EQ(update.out, "1 address(es), 1 type(s), 0 bit mask(s), 0 conversion(s), 0 kind change(s), 0 object(s) added, "
                        "1 verbal table(s), 3 limit(s) moved -> p.a2l\n"
                        "limit: cal_gain: lower -3.4e+38 -> -1.7e+308\n"
                        "limit: cal_gain: upper 3.4e+38 -> 1.7e+308\n"
                        "limit: gear_now: upper 2 -> 3\n");
  const std::string text = readFile(dir / "p.a2l");
  for (const auto& [keyword, name] : std::vector<std::pair<std::string, std::string>>{
           {"MEASUREMENT", "gear_now"}, {"CHARACTERISTIC", "cal_gain"}, {"COMPU_VTAB", "Q7V_gear"},
           {"RECORD_LAYOUT", "Q7_RL_FLOAT64_IEEE"}})
    EXPECT_EQ(q7::test::a2lBlock(text, keyword, name), q7::test::a2lBlock(expected, keyword, name)) << name;
  EXPECT_TRUE(q7::test::a2lReadsCleanly(dir / "p.a2l"));
  for (const auto& [name, row] : rows(v2, dir / "p.a2l"))
    if (name == "gear_now" || name == "cal_gain") {
      EXPECT_EQ(row, "same: ") << name;
    }

  const std::map<std::string, std::string> looked = rows(v2, dir / "f.a2l");
  EXPECT_EQ(looked.at("gear_now"), "check: address " + at1.at("gear_now") + " -> " + at2.at("gear_now") +
                                       "; verbal table VT_gear differs from the enumerators of enum gear in the ELF "
                                       "(not changed)");
  EXPECT_EQ(looked.at("cal_gain"), "check: 8 byte(s) in the ELF, RL_F32 has 4");
  const auto checked = studio({"--elf", v2.string(), "--a2l", "f.a2l", "--update"});
  EXPECT_EQ(checked.exitCode, 3) << checked.err;
  EXPECT_NE(checked.out.find("\ncheck: gear_now: "), std::string::npos) << checked.out;
  EXPECT_NE(q7::test::a2lBlock(readFile(dir / "f.a2l"), "COMPU_VTAB", "VT_gear"),
            q7::test::a2lBlock(expected, "COMPU_VTAB", "Q7V_gear"));
}

// A measurement written for a float and updated for the double it became
// reads as a fresh export of the double does: data type, limits over the
// whole new type, long identifier.
TEST_F(RebuiltProgramTest, AMeasurementsLimitsOverItsWholeTypeFollowTheType) {
  const auto exported = studio({"--elf", v1.string(), "--export", "m.a2l", "--add", "cal_gain"});
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  ASSERT_NE(q7::test::a2lBlock(readFile(dir / "m.a2l"), "MEASUREMENT", "cal_gain").find(" -3.4e+38 3.4e+38\n"),
            std::string::npos);
  const auto fresh = studio({"--elf", v2.string(), "--export", "fresh.a2l", "--add", "cal_gain"});
  ASSERT_EQ(fresh.exitCode, 0) << fresh.err;

  const auto update = studio({"--elf", v2.string(), "--a2l", "m.a2l", "--update"});
  EXPECT_EQ(update.exitCode, 0) << update.err;
  EXPECT_EQ(update.out, "0 address(es), 1 type(s), 0 bit mask(s), 0 conversion(s), 0 kind change(s), 0 object(s) added, "
                        "2 limit(s) moved -> m.a2l\n"
                        "limit: cal_gain: lower -3.4e+38 -> -1.7e+308\n"
                        "limit: cal_gain: upper 3.4e+38 -> 1.7e+308\n");
  EXPECT_EQ(q7::test::a2lBlock(readFile(dir / "m.a2l"), "MEASUREMENT", "cal_gain"),
            q7::test::a2lBlock(readFile(dir / "fresh.a2l"), "MEASUREMENT", "cal_gain"));
  EXPECT_TRUE(q7::test::a2lReadsCleanly(dir / "m.a2l"));
}

TEST_F(RebuiltProgramTest, OverlaysFilesNotToReplaceAndAddressesAbove4GiBAreNamed) {
  StudioDocument doc;
  ASSERT_TRUE(doc.loadElf(v1).ok());
  EXPECT_NE(std::find(doc.warnings.begin(), doc.warnings.end(),
                      "DWARF: mode_b_temp at 0x00710000 shares its address with mode_a_temp and is left out"),
            doc.warnings.end());

  // Left out above 4 GiB is a result to look at; integer limits are exact.
  const auto high = studio({"--elf", v1.string(), "--export", "h.a2l", "--add", "high_var", "big_count"});
  EXPECT_EQ(high.exitCode, 3) << high.err;
  EXPECT_EQ(high.out.substr(0, high.out.find('\n')),
            "0 address(es), 0 type(s), 0 bit mask(s), 0 conversion(s), 0 kind change(s), 1 object(s) added, 1 "
            "variable(s) above 4 GiB not written -> h.a2l");
  EXPECT_NE(readFile(dir / "h.a2l").find("      A_UINT64 NO_COMPU_METHOD 0 0 0 18446744073709551615\n"),
            std::string::npos);
  // With nothing else chosen, nothing is written, and the message says why.
  const auto onlyHigh = studio({"--elf", v1.string(), "--export", "only.a2l", "--add", "high_var"});
  EXPECT_EQ(onlyHigh.exitCode, 1);
  EXPECT_TRUE(onlyHigh.err.ends_with("\nnothing to write to only.a2l: the 1 variable(s) chosen lie above 4 GiB, where "
                                     "a 32-bit A2L address cannot reach\n"))
      << onlyHigh.err;
  EXPECT_FALSE(fs::exists(dir / "only.a2l"));

  // A file the user made read-only stays as it is, updated or exported
  // onto, in batch and window alike (both write through updateA2l and
  // exportA2l).
  fs::permissions(dir / "h.a2l", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::string before = readFile(dir / "h.a2l");
  const auto readOnly = studio({"--elf", v1.string(), "--a2l", "h.a2l", "--update"});
  EXPECT_EQ(readOnly.exitCode, 1);
  EXPECT_TRUE(readOnly.err.ends_with("\nh.a2l is read-only\n")) << readOnly.err;
  const auto exportOnto = studio({"--elf", v1.string(), "--export", "h.a2l", "--add", "gear_now"});
  EXPECT_EQ(exportOnto.exitCode, 1);
  EXPECT_TRUE(exportOnto.err.ends_with("\nh.a2l is read-only\n")) << exportOnto.err;
  EXPECT_EQ(readFile(dir / "h.a2l"), before);
  EXPECT_FALSE(fs::exists(dir / "h.a2l.bak"));
  EXPECT_FALSE(fs::exists(dir / "h.a2l.tmp"));

  // An export onto a FIFO leaves the FIFO.
  ASSERT_EQ(::mkfifo((dir / "pipe.a2l").c_str(), 0600), 0);
  const auto fifo = studio({"--elf", v1.string(), "--export", "pipe.a2l", "--add", "big_count"});
  EXPECT_EQ(fifo.exitCode, 1);
  EXPECT_TRUE(fifo.err.ends_with("\ncannot write pipe.a2l: not a regular file\n")) << fifo.err;
  EXPECT_TRUE(fs::is_fifo(dir / "pipe.a2l"));
}

// A section that a rebuild moved into the room its loaded segment keeps
// between sections: every old address of the variable lies outside the
// sections, as a segment's would, but in the program's memory.
class MovedSectionTest : public TwoBuildsTest {
protected:
  MovedSectionTest() : TwoBuildsTest("moved.c", "VERSION") {}
};

TEST_F(MovedSectionTest, AVariableMovedBetweenTheSectionsIsMovedWhole) {
  const auto exported = studio({"--elf", v1.string(), "--export", "t.a2l", "--add", "tuned_pid.*"});
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  StudioDocument before;
  ASSERT_TRUE(before.loadElf(v1).ok());
  StudioDocument after;
  ASSERT_TRUE(after.loadElf(v2).ok());
  const elf::ImageAddresses image(*after.elf);
  std::map<std::string, std::string> moves;
  for (const ElfVariable& v : before.variables) {
    if (!v.name.starts_with("tuned_pid.")) continue;
    ASSERT_FALSE(image.contains(v.address)) << v.name; // the layout the test is about
    const auto now = std::find_if(after.variables.begin(), after.variables.end(),
                                  [&](const ElfVariable& w) { return w.name == v.name; });
    ASSERT_NE(now, after.variables.end());
    moves[elf2a2l::sanitizeIdentifier(std::string(v.name))] =
        "changed: address " + elf2a2l::formatHex(v.address, 8) + " -> " + elf2a2l::formatHex(now->address, 8);
  }
  ASSERT_EQ(moves.size(), 5u);
  const std::map<std::string, std::string> planned = rows(v2, dir / "t.a2l", Rows::objects);
  EXPECT_EQ(planned, moves);

  const auto update = studio({"--elf", v2.string(), "--a2l", "t.a2l", "--update"});
  EXPECT_EQ(update.exitCode, 0) << update.err;
  EXPECT_EQ(update.out, "5 address(es), 0 type(s), 0 bit mask(s), 0 conversion(s), 0 kind change(s), 0 object(s) added "
                        "-> t.a2l\n");
  for (const auto& [name, row] : rows(v2, dir / "t.a2l", Rows::objects)) EXPECT_EQ(row, "same: ") << name;
}

// A rebuild whose data section starts above where cal_gain was, as a small-
// data section moves on RV32: its old address lies outside every loaded
// segment, so the plan cannot compare it, and it is a check although its
// type changed too. The uninitialized data stays where it was.
class DataMovedUpTest : public TwoBuildsTest {
protected:
  DataMovedUpTest()
      : TwoBuildsTest("rebuild.c", "VERSION", "-Wl,--section-start=.bss=0x750000",
                      {"-Wl,--section-start=.data=0x740000", "-Wl,--section-start=.data=0x740100"}) {}
};

TEST_F(DataMovedUpTest, ACheckLeavesItsObjectAsItWasAndTheOtherRowsChange) {
  writeFile(dir / "p.q7rules", R"({"kinds": [{"variable": "cal_*", "kind": "parameter"}]})");
  const auto exported = studio({"--elf", v1.string(), "--rules", "p.q7rules", "--export", "p.a2l", "--add", "gear_now",
                                "cal_gain"});
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  StudioDocument before;
  ASSERT_TRUE(before.loadElf(v1).ok());
  StudioDocument after;
  ASSERT_TRUE(after.loadElf(v2).ok());
  const auto gain = std::find_if(before.variables.begin(), before.variables.end(),
                                 [](const ElfVariable& v) { return v.name == "cal_gain"; });
  ASSERT_NE(gain, before.variables.end());
  ASSERT_FALSE(elf::ImageAddresses(*after.elf).inMemory(gain->address)); // the layout the test is about

  const std::map<std::string, std::string> planned = rows(v2, dir / "p.a2l", Rows::objects);
  EXPECT_EQ(planned.at("cal_gain").rfind("check: address " + elf2a2l::formatHex(gain->address, 8) + ", ", 0), 0u)
      << planned.at("cal_gain");
  EXPECT_EQ(planned.at("gear_now"), "changed: verbal table Q7V_gear 3 -> 4 entries");

  const std::string written = readFile(dir / "p.a2l");
  const auto update = studio({"--elf", v2.string(), "--rules", "p.q7rules", "--a2l", "p.a2l", "--update"});
  EXPECT_EQ(update.exitCode, 3) << update.err;
  EXPECT_EQ(update.out, "0 address(es), 0 type(s), 0 bit mask(s), 0 conversion(s), 0 kind change(s), 0 object(s) added, "
                        "1 verbal table(s), 1 limit(s) moved, 1 object(s) need a check -> p.a2l\ncheck: cal_gain: " +
                            planned.at("cal_gain").substr(7) + "\nlimit: gear_now: upper 2 -> 3\n");
  const std::string text = readFile(dir / "p.a2l");
  // Address, data type, limits and long identifier as they were, and no
  // layout written for a type it did not take.
  EXPECT_EQ(q7::test::a2lBlock(text, "CHARACTERISTIC", "cal_gain"), q7::test::a2lBlock(written, "CHARACTERISTIC", "cal_gain"));
  EXPECT_EQ(text.find("Q7_RL_FLOAT64_IEEE"), std::string::npos) << text;
  EXPECT_NE(q7::test::a2lBlock(text, "COMPU_VTAB", "Q7V_gear"), q7::test::a2lBlock(written, "COMPU_VTAB", "Q7V_gear"));
  EXPECT_TRUE(q7::test::a2lReadsCleanly(dir / "p.a2l"));
  const std::map<std::string, std::string> again = rows(v2, dir / "p.a2l", Rows::objects);
  EXPECT_EQ(again.at("cal_gain"), planned.at("cal_gain"));
  EXPECT_EQ(again.at("gear_now"), "same: ");
}

// A rebuild without a buffer of the uninitialized data (tests/fixtures/
// shrunk.c): the variables after it move down, and their old addresses lie
// past the end of the new .bss. One that only moved is followed like any
// other move, one whose type changed too is a check; and the object of a
// renamed member names the member now at its address, not the bit-fields
// whose unit covers it.
class ShrunkDataTest : public TwoBuildsTest {
protected:
  ShrunkDataTest() : TwoBuildsTest("shrunk.c", "VERSION") {}
};

TEST_F(ShrunkDataTest, VariablesThatOnlyMovedPastTheEndAreFollowed) {
  const auto exported = studio({"--elf", v1.string(), "--export", "s.a2l", "--add", "s.*", "counter", "tail_*"});
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  std::map<std::string, std::uint64_t> before, after;
  for (const auto& [file, addresses] : {std::pair{v1, &before}, std::pair{v2, &after}}) {
    StudioDocument doc;
    ASSERT_TRUE(doc.loadElf(file).ok());
    for (const ElfVariable& v : doc.variables) (*addresses)[std::string(v.name)] = v.address;
  }
  StudioDocument shrunk;
  ASSERT_TRUE(shrunk.loadElf(v2).ok());
  const elf::ImageAddresses image(*shrunk.elf);
  // The layout the test is about.
  for (const char* name : {"tail_var", "tail_retyped"})
    ASSERT_FALSE(image.inMemory(before.at(name))) << name;
  ASSERT_EQ(before.at("s.gain"), after.at("s.gain_q8"));
  ASSERT_EQ(after.at("s.en"), after.at("s.gain_q8") - 2);

  const auto hex = [](std::uint64_t address) { return elf2a2l::formatHex(address, 8); };
  const auto move = [&](const char* name) { return "address " + hex(before.at(name)) + " -> " + hex(after.at(name)); };
  std::map<std::string, std::string> expected = {
      {"s.en", "same: "},
      {"s.mode", "same: "},
      {"s.gain", "check: not in the ELF; " + hex(after.at("s.gain_q8")) + " is now inside s.gain_q8"},
      {"tail_var", "changed: " + move("tail_var")},
      {"tail_retyped", "check: address " + hex(before.at("tail_retyped")) + ", " + hex(after.at("tail_retyped")) +
                           " in the ELF (A2L address outside the ELF's sections, not changed); type UWORD -> ULONG; long "
                           "identifier \"uint16_t\" -> \"uint32_t\""}};
  // counter moves too where the old layout aligned it apart.
  expected["counter"] = before.at("counter") == after.at("counter") ? "same: " : "changed: " + move("counter");
  EXPECT_EQ(rows(v2, dir / "s.a2l", Rows::objects), expected);

  const auto update = studio({"--elf", v2.string(), "--a2l", "s.a2l", "--update"});
  EXPECT_EQ(update.exitCode, 3) << update.err;
  const std::string text = readFile(dir / "s.a2l");
  EXPECT_NE(q7::test::a2lBlock(text, "MEASUREMENT", "tail_var").find("ECU_ADDRESS " + hex(after.at("tail_var"))),
            std::string::npos)
      << text;
  EXPECT_NE(q7::test::a2lBlock(text, "MEASUREMENT", "tail_retyped").find("ECU_ADDRESS " + hex(before.at("tail_retyped"))),
            std::string::npos)
      << text;
}

} // namespace
} // namespace q7::studio::test
