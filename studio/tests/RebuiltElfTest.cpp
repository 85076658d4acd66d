// The studio on a program rebuilt after its types were edited
// (tests/fixtures/layouts.c in two versions): what the window's rows say of
// the A2L written for the first build, what an update of that A2L writes for
// the second, and what the batch run prints. Every file written reads
// cleanly.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "elf/A2lNames.h"
#include "studio/StudioDocument.h"
#include "studio/tests/TwoBuilds.h"
#include "tests/support/A2lBlocks.h"
#include "tests/support/A2lOutputCheck.h"
#include "tests/support/TestEnv.h"

namespace q7::studio::test {
namespace {

namespace fs = std::filesystem;
using q7::test::readFile;
using q7::test::writeFile;

class RebuiltElfTest : public TwoBuildsTest {
protected:
  RebuiltElfTest() : TwoBuildsTest("layouts.c", "LAYOUT") {}

  // "status: note" by row name of the A2L's objects, of the ELF planned against the A2L.
  static std::map<std::string, std::string> rows(const fs::path& elf, const fs::path& a2l) {
    return TwoBuildsTest::rows(elf, a2l, Rows::objects);
  }
};

// The measurement of that name, "/begin" to the end of its "/end" line.
std::string block(const std::string& text, const std::string& name) {
  return q7::test::a2lBlock(text, "MEASUREMENT", name);
}

TEST_F(RebuiltElfTest, BitMasksAreComparedAndWrittenWithLimitsOfTheNewWidth) {
  const auto exported = studio({"--elf", v1.string(), "--export", "m.a2l", "--add", "bf.*", "md.*"});
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  // The same fields written on one line each, as other writers do: the
  // mask goes with the blank before it, and a new one stands before "/end".
  std::string oneLine = readFile(dir / "m.a2l");
  for (const std::string name : {"md.part", "md.full"}) {
    const std::string old = block(oneLine, name);
    std::string flat;
    for (const char c : old) flat += c == '\n' ? ' ' : c;
    std::string squeezed;
    for (const char c : flat)
      if (!(c == ' ' && !squeezed.empty() && squeezed.back() == ' ')) squeezed += c;
    oneLine.replace(oneLine.find(old), old.size(), squeezed);
  }
  writeFile(dir / "line.a2l", oneLine);

  const std::map<std::string, std::string> before = rows(v2, dir / "m.a2l");
  EXPECT_EQ(before.at("bf.a").rfind("changed: address ", 0), 0u) << before.at("bf.a"); // params grew in front of it
  EXPECT_EQ(before.at("bf.a").find("bit mask"), std::string::npos) << before.at("bf.a");
  const auto endsWith = [&](const std::string& name, const std::string& tail) {
    const std::string& row = before.at(name);
    EXPECT_TRUE(row.size() >= tail.size() && row.compare(row.size() - tail.size(), tail.size(), tail) == 0)
        << name << ": " << row;
  };
  endsWith("bf.b", "; bit mask 0xF8 -> 0x1F8");
  endsWith("bf.c", "; bit mask 0xFFF00 -> 0x1FFE00");
  // A mask on a variable that is no bit-field may be the A2L's own view of a
  // few of its bits: it stays, for a look.
  EXPECT_EQ(before.at("md.whole").rfind("check: ", 0), 0u) << before.at("md.whole");
  // The long identifier the studio wrote names the old type.
  endsWith("md.whole", "; type ULONG -> UBYTE; bit mask 0x7F in the A2L, none in the ELF (not a bit-field, not "
                       "changed); long identifier \"unsigned int\" -> \"unsigned char\"");
  endsWith("md.part", "; bit mask none -> 0x0F");
  endsWith("md.full", "; bit mask 0x3F -> none"); // the whole byte

  StudioDocument doc;
  ASSERT_TRUE(doc.loadElf(v2).ok());
  std::map<std::string, std::uint64_t> at;
  for (const ElfVariable& v : doc.variables) at[std::string(v.name)] = v.address;

  const std::string exportedText = readFile(dir / "m.a2l");
  const auto update = studio({"--elf", v2.string(), "--a2l", "m.a2l", "--update"});
  ASSERT_EQ(update.exitCode, 3) << update.err; // written, but md.whole needs a look
  EXPECT_EQ(update.out, "5 address(es), 0 type(s), 4 bit mask(s), 0 conversion(s), 0 kind change(s), 0 object(s) added, "
                        "3 limit(s) moved, 1 object(s) need a check -> m.a2l\ncheck: md.whole: " +
                            before.at("md.whole").substr(7) + "\nlimit: bf.b: upper 31 -> 63\nlimit: md.full: upper 63 -> 255\n"
                            "limit: md.part: upper 255 -> 15\n");
  const std::string text = readFile(dir / "m.a2l");
  // A field that spanned its whole width spans the new one; a field's limits
  // never leave it.
  EXPECT_EQ(block(text, "bf.b"), "/begin MEASUREMENT bf.b \"unsigned int\"\n      ULONG NO_COMPU_METHOD 0 0 0 63\n"
                                 "      ECU_ADDRESS " + elf2a2l::formatHex(at.at("bf.b"), 8) +
                                     "\n      BIT_MASK 0x1F8\n    /end MEASUREMENT");
  EXPECT_EQ(block(text, "bf.c"), "/begin MEASUREMENT bf.c \"unsigned int\"\n      ULONG NO_COMPU_METHOD 0 0 0 4095\n"
                                 "      ECU_ADDRESS " + elf2a2l::formatHex(at.at("bf.c"), 8) +
                                     "\n      BIT_MASK 0x1FFE00\n    /end MEASUREMENT");
  // The check stays whole, address and type included.
  EXPECT_EQ(block(text, "md.whole"), block(exportedText, "md.whole"));
  EXPECT_EQ(block(text, "md.part"), "/begin MEASUREMENT md.part \"unsigned char\"\n      UBYTE NO_COMPU_METHOD 0 0 0 "
                                    "15\n      ECU_ADDRESS " + elf2a2l::formatHex(at.at("md.part"), 8) +
                                        "\n      BIT_MASK 0x0F\n    /end MEASUREMENT");
  EXPECT_EQ(block(text, "md.full"), "/begin MEASUREMENT md.full \"unsigned char\"\n      UBYTE NO_COMPU_METHOD 0 0 0 "
                                    "255\n      ECU_ADDRESS " + elf2a2l::formatHex(at.at("md.full"), 8) +
                                        "\n    /end MEASUREMENT");
  EXPECT_TRUE(q7::test::a2lReadsCleanly(dir / "m.a2l"));
  for (const auto& [name, row] : rows(v2, dir / "m.a2l"))
    if (name != "md.whole") {
      EXPECT_EQ(row, "same: ") << name;
    }

  const auto again = studio({"--elf", v2.string(), "--a2l", "m.a2l", "--update"});
  ASSERT_EQ(again.exitCode, 3) << again.err;
  EXPECT_EQ(again.out.rfind("0 address(es), 0 type(s), 0 bit mask(s), ", 0), 0u) << again.out;
  EXPECT_EQ(readFile(dir / "m.a2l"), text);

  const auto line = studio({"--elf", v2.string(), "--a2l", "line.a2l", "--update"});
  ASSERT_EQ(line.exitCode, 3) << line.err;
  const std::string lineText = readFile(dir / "line.a2l");
  EXPECT_EQ(block(lineText, "md.full"), "/begin MEASUREMENT md.full \"unsigned char\" UBYTE NO_COMPU_METHOD 0 0 0 255 "
                                        "ECU_ADDRESS " + elf2a2l::formatHex(at.at("md.full"), 8) +
                                             " /end MEASUREMENT");
  EXPECT_EQ(block(lineText, "md.part"), "/begin MEASUREMENT md.part \"unsigned char\" UBYTE NO_COMPU_METHOD 0 0 0 15 "
                                        "ECU_ADDRESS " + elf2a2l::formatHex(at.at("md.part"), 8) +
                                            " BIT_MASK 0x0F /end MEASUREMENT");
  EXPECT_TRUE(q7::test::a2lReadsCleanly(dir / "line.a2l"));
}

// The parameters of the fixture as a slave's A2L describes them: at a
// calibration segment's base plus their offsets in the first build, outside
// the ELF's sections. `without` leaves one object out; `more` is put at the
// end of the MODULE.
std::string segmentA2l(const fs::path& elf, const std::string& without = {}, const std::string& more = {}) {
  StudioDocument doc;
  EXPECT_TRUE(doc.loadElf(elf).ok());
  std::map<std::string, std::uint64_t> offset;
  for (const ElfVariable& v : doc.variables)
    if (v.name.starts_with("params.")) offset[std::string(v.name)] = v.address;
  const std::uint64_t start = offset.at("params.ampl");
  const auto at = [&](const std::string& name) { return elf2a2l::formatHex(0x80010000 + offset.at(name) - start, 8); };
  const auto characteristic = [&](const std::string& name, const std::string& layout, const std::string& limits) {
    return "    /begin CHARACTERISTIC " + name + " \"\" VALUE " + at(name) + " " + layout + " 0 NO_COMPU_METHOD " +
           limits + "\n    /end CHARACTERISTIC\n";
  };
  const auto measurement = [&](const std::string& name, const std::string& type, const std::string& limits,
                               const std::string& element) {
    return "    /begin MEASUREMENT " + name + " \"\" " + type + " NO_COMPU_METHOD 0 0 " + limits +
           "\n      ECU_ADDRESS " + at(element) + "\n    /end MEASUREMENT\n";
  };
  std::string objects = characteristic("params.ampl", "RL_F32", "-1000 1000") +
                        characteristic("params.delay_us", "RL_U32", "0 4294967295") +
                        measurement("params.period", "ULONG", "0 4294967295", "params.period") +
                        characteristic("params.mode", "RL_U8", "0 255") +
                        measurement("params.trim_0", "SWORD", "-32768 32767", "params.trim[0]") +
                        measurement("params.trim_1", "SWORD", "-32768 32767", "params.trim[1]");
  if (!without.empty()) {
    const std::size_t from = objects.find(" " + without + " ");
    const std::size_t begin = objects.rfind("    /begin", from);
    const std::size_t end = objects.find("\n", objects.find("    /end", from)) + 1;
    objects.erase(begin, end - begin);
  }
  return "ASAP2_VERSION 1 71\n/begin PROJECT P \"\"\n  /begin MODULE M \"\"\n" + objects +
         "    /begin RECORD_LAYOUT RL_F32 FNC_VALUES 1 FLOAT32_IEEE COLUMN_DIR DIRECT /end RECORD_LAYOUT\n"
         "    /begin RECORD_LAYOUT RL_U32 FNC_VALUES 1 ULONG COLUMN_DIR DIRECT /end RECORD_LAYOUT\n"
         "    /begin RECORD_LAYOUT RL_U8 FNC_VALUES 1 UBYTE COLUMN_DIR DIRECT /end RECORD_LAYOUT\n" +
         more + "  /end MODULE\n/end PROJECT\n";
}

TEST_F(RebuiltElfTest, SegmentRelativeObjectsAreComparedByTheirLayout) {
  writeFile(dir / "p.a2l", segmentA2l(v1));
  for (const auto& [name, row] : rows(v1, dir / "p.a2l"))
    EXPECT_EQ(row.rfind("same (segment-relative): segment-relative, offset ", 0), 0u) << name << ": " << row;

  // A double added behind a member narrowed to 16 bits: the members behind
  // it moved; the base is known from params.ampl, at offset 0 in both.
  const std::map<std::string, std::string> moved = rows(v2, dir / "p.a2l");
  EXPECT_EQ(moved.at("params.ampl"), "same (segment-relative): segment-relative, offset 0 in params");
  EXPECT_EQ(moved.at("params.delay_us"),
            "check: segment-relative, offset 4 in params; 2 byte(s) in the ELF, RL_U32 has 4");
  EXPECT_EQ(moved.at("params.period"),
            "changed (layout): address 0x80010008 -> 0x80010010 (segment-relative, offset 8 -> 16 in params)");
  EXPECT_EQ(moved.at("params.mode"),
            "changed (layout): address 0x8001000C -> 0x80010014 (segment-relative, offset 12 -> 20 in params)");
  EXPECT_EQ(moved.at("params.trim_1"),
            "changed (layout): address 0x80010010 -> 0x80010018 (segment-relative, offset 16 -> 24 in params)");

  const std::string before = readFile(dir / "p.a2l");
  const auto update = studio({"--elf", v2.string(), "--a2l", "p.a2l", "--update"});
  EXPECT_EQ(update.exitCode, 3) << update.err;
  EXPECT_EQ(update.out, "4 address(es), 0 type(s), 0 bit mask(s), 0 conversion(s), 0 kind change(s), 0 object(s) "
                        "added, 1 object(s) need a check -> p.a2l\n"
                        "check: params.delay_us: segment-relative, offset 4 in params; 2 byte(s) in the ELF, RL_U32 "
                        "has 4\n"
                        "new: params: params.offset in the ELF, not in the A2L\n");
  std::string expected = before;
  // The highest first, so that no address replaced is taken for another.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{{"0x80010010", "0x80010018"},
                                                                                {"0x8001000E", "0x80010016"},
                                                                                {"0x8001000C", "0x80010014"},
                                                                                {"0x80010008", "0x80010010"}})
    expected.replace(expected.find(from), from.size(), to);
  EXPECT_EQ(readFile(dir / "p.a2l"), expected);
  EXPECT_TRUE(q7::test::a2lReadsCleanly(dir / "p.a2l"));
  for (const auto& [name, row] : rows(v2, dir / "p.a2l"))
    if (name != "params.delay_us") {
      EXPECT_EQ(row.rfind("same (segment-relative): ", 0), 0u) << name << ": " << row;
    }

  // Without the member at offset 0 the base is not known: nothing moves, and
  // every object is listed, as are the blocks the studio does not examine.
  const std::string types = "    /begin TYPEDEF_STRUCTURE T_params \"\" 20 /end TYPEDEF_STRUCTURE\n"
                            "    /begin INSTANCE cal \"\" T_params 0x80020000 /end INSTANCE\n";
  writeFile(dir / "q.a2l", segmentA2l(v1, "params.ampl", types));
  const std::string unanchored = readFile(dir / "q.a2l");
  const std::map<std::string, std::string> unknown = rows(v2, dir / "q.a2l");
  EXPECT_EQ(unknown.at("params.period"), "check: address 0x80010008 (segment-relative): the layout of params differs "
                                         "from the ELF's, and no object at its offset 0 gives the segment's base (not "
                                         "changed)");
  const auto hand = studio({"--elf", v2.string(), "--a2l", "q.a2l", "--update"});
  EXPECT_EQ(hand.exitCode, 3) << hand.err;
  EXPECT_EQ(hand.out.rfind("0 address(es), 0 type(s), 0 bit mask(s), 0 conversion(s), 0 kind change(s), 0 object(s) "
                           "added, 5 object(s) need a check, 2 object(s) not examined -> q.a2l (unchanged: nothing "
                           "written, the .bak left as it was)\n"
                           "check: params.delay_us: address 0x80010004 (segment-relative): ",
                           0),
            0u)
      << hand.out;
  EXPECT_NE(hand.out.find("\ncheck: params.trim_1: address 0x80010010 (segment-relative): "), std::string::npos);
  EXPECT_NE(hand.out.find("\nnot examined: TYPEDEF_STRUCTURE T_params\nnot examined: INSTANCE cal\n"),
            std::string::npos)
      << hand.out;
  EXPECT_EQ(readFile(dir / "q.a2l"), unanchored);
  // The reader says it leaves the two blocks out, and nothing else.
  EXPECT_EQ(q7::test::a2lProblems(dir / "q.a2l"),
            std::vector<std::string>{
                "q7-a2l: 1 INSTANCE and 1 TYPEDEF_STRUCTURE blocks are not read: their objects are not available"});
  const auto help = studio({"--help"});
  EXPECT_NE(help.out.find("3 written, but objects"), std::string::npos) << help.out;
}

// Indices in brackets order by number, in the table and in the files written.
TEST_F(RebuiltElfTest, ArrayElementsComeInTheOrderOfTheirIndices) {
  writeFile(dir / "n.a2l", "ASAP2_VERSION 1 71\n/begin PROJECT P \"\"\n  /begin MODULE M \"\"\n"
                           "    /begin MEASUREMENT NAME[10] \"\" UBYTE NO_COMPU_METHOD 0 0 0 255 /end MEASUREMENT\n"
                           "    /begin MEASUREMENT NAME[1] \"\" UBYTE NO_COMPU_METHOD 0 0 0 255 /end MEASUREMENT\n"
                           "    /begin MEASUREMENT NAME[2].x \"\" UBYTE NO_COMPU_METHOD 0 0 0 255 /end MEASUREMENT\n"
                           "    /begin MEASUREMENT NAME[2] \"\" UBYTE NO_COMPU_METHOD 0 0 0 255 /end MEASUREMENT\n"
                           "  /end MODULE\n/end PROJECT\n");
  StudioDocument doc;
  ASSERT_TRUE(doc.loadElf(v1).ok());
  ASSERT_TRUE(doc.loadA2l(dir / "n.a2l").ok());
  std::vector<std::string> names;
  for (const VariableRow& row : doc.rows)
    if (row.name.starts_with("samples") || row.name.starts_with("NAME")) names.emplace_back(row.name);
  std::vector<std::string> expected = {"NAME[1]", "NAME[2]", "NAME[2].x", "NAME[10]"};
  for (int i = 0; i < 12; ++i) expected.push_back("samples[" + std::to_string(i) + "]");
  EXPECT_EQ(names, expected);

  const auto run = studio({"--elf", v1.string(), "--export", "s.a2l", "--add", "samples*"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string text = readFile(dir / "s.a2l");
  std::size_t last = 0;
  for (int i = 0; i < 12; ++i) {
    const std::size_t at =
        text.find("/begin MEASUREMENT " + elf2a2l::sanitizeIdentifier("samples[" + std::to_string(i) + "]") + " ");
    ASSERT_NE(at, std::string::npos) << i;
    EXPECT_GT(at, last) << i;
    last = at;
  }
  EXPECT_TRUE(q7::test::a2lReadsCleanly(dir / "s.a2l"));
}

} // namespace
} // namespace q7::studio::test
