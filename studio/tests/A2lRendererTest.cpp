// The renderer's texts: the skeleton, added blocks and each kind of patch.
#include <gtest/gtest.h>

#include "elf/A2lNames.h"
#include "studio/A2lRenderer.h"
#include "studio/tests/HandMadeDocument.h"
#include "tests/support/A2lOutputCheck.h"
#include "tests/support/TestEnv.h"

namespace q7::studio::test {
namespace {

// The new file's text is kept in two pieces around its BYTE_ORDER line, the one line of the
// skeleton that depends on the ELF. skeleton() joins them with the byte order a test expects.
const char* const kSkeletonHead = "ASAP2_VERSION 1 71\n"
                                  "/begin PROJECT app \"\"\n"
                                  "  /begin MODULE app \"from app.elf\"\n"
                                  "    /begin MOD_COMMON \"\"\n";
const char* const kSkeletonTail = "      ALIGNMENT_BYTE 1\n"
                                  "    /end MOD_COMMON\n"
                                  "  /end MODULE\n"
                                  "/end PROJECT\n";

// Puts the blocks in front of the two spaces that indent "/end MODULE", so they must be whole
// lines that each end in a line feed. The search cannot stop at "/end MOD_COMMON", which differs
// from it after "MOD". Without blocks the text is the bare skeleton.
std::string skeleton(const char* byteOrder, const std::string& blocks = "") {
  std::string text = kSkeletonHead;
  text += "      BYTE_ORDER " + std::string(byteOrder) + "\n" + kSkeletonTail;
  return text.insert(text.find("  /end MODULE"), blocks);
}

// What a boolean without a rule converts with.
const std::string kBoolTables = "    /begin COMPU_METHOD Q7E_bool \"\" TAB_VERB \"%8.0\" \"\"\n"
                                "      COMPU_TAB_REF Q7V_bool\n"
                                "    /end COMPU_METHOD\n"
                                "    /begin COMPU_VTAB Q7V_bool \"\" TAB_VERB 2\n"
                                "      0 \"false\"\n"
                                "      1 \"true\"\n"
                                "    /end COMPU_VTAB\n";

// The layout an added CHARACTERISTIC of that data type refers to.
std::string recordLayout(const std::string& dataType) {
  // The layout's name is derived from the data type alone, so objects of one type can share a
  // layout. In the expected texts it stands after the objects and conversions, as the last block
  // before "/end MODULE".
  return "    /begin RECORD_LAYOUT Q7_RL_" + dataType + "\n      FNC_VALUES 1 " + dataType +
         " COLUMN_DIR DIRECT\n    /end RECORD_LAYOUT\n";
}

// Renders and holds the result to what every output of the studio must be.
WriteReport render(const StudioDocument& doc) {
  // A failed render throws, which ends the test at once, since there is no text to compare. A text
  // that does not read cleanly is a plain expectation, so the comparison that follows still runs
  // and shows the difference. Tests that expect an error call renderA2l themselves.
  auto report = renderA2l(doc);
  if (!report) throw std::runtime_error(report.error().text());
  EXPECT_TRUE(q7::test::a2lTextReadsCleanly(report.value().text));
  return std::move(report.value());
}

// Puts the five counters into one string, in the order addresses, types, conversions, kind
// changes, added. One comparison then also proves that nothing else was counted: "1 1 0 0 0" is
// one address and one type patch and no other change.
std::string counts(const WriteReport& r) {
  return std::to_string(r.addresses) + " " + std::to_string(r.types) + " " + std::to_string(r.conversions) + " " +
         std::to_string(r.kindChanges) + " " + std::to_string(r.added);
}

// With no A2L loaded and no row marked for adding, the result is the skeleton alone. Its byte
// order follows the ELF: little endian gives MSB_LAST, big endian MSB_FIRST.
TEST(A2lRenderer, NewFileSkeleton) {
  HandMadeDocument h;
  h.plan();
  const WriteReport little = render(h.doc);
  EXPECT_EQ(little.text, skeleton("MSB_LAST"));
  EXPECT_EQ(counts(little), "0 0 0 0 0");
  h.doc.elf->littleEndian = false;
  EXPECT_EQ(render(h.doc).text, skeleton("MSB_FIRST"));

  // Dropping the debug information is enough for the "no ELF file loaded" error, although doc.elf
  // is still set from the lines above.
  h.doc.debugInfo.reset();
  auto noElf = renderA2l(h.doc);
  ASSERT_FALSE(noElf.ok());
  EXPECT_EQ(noElf.error().message, "no ELF file loaded");
}

// Three added objects each need something different from the file: a boolean its verbal table and,
// as a parameter, a record layout; an enumeration a table made from its entries; a masked variable
// a BIT_MASK and narrower limits.
TEST(A2lRenderer, NewFileWithAddedObjectsAndWhatTheyNeed) {
  HandMadeDocument h;
  const auto u8 = h.base("unsigned char", 1, 8);
  const auto boolean = h.base("_Bool", 1, 2);
  // The negative entry makes the object's data type signed, SLONG. The limits are the smallest and
  // largest entry, -2 and 1, while the table keeps the entries in the order given here, 1 before
  // -2.
  const auto mode = h.enumeration("mode", {{1, "ON"}, {-2, "NEG"}});
  h.variable("cal_flag", 0x1000, boolean);
  h.variable("gear", 0x2000, mode);
  // The limits come from the mask and not from the byte: 0x3F0 has six bits set, so the values run
  // from 0 to 2^6 - 1 = 63 instead of 255.
  h.reshape(h.variable("level", 0x3000, u8), [](LeafShape& shape) { shape.bitMask = 0x3F0; });
  h.variable("skipped", 0x4000, u8);
  // The kind rule has to be in place before plan(), which settles the kind of each row. It turns
  // cal_flag into a CHARACTERISTIC; gear and level match no rule and become MEASUREMENTs.
  h.doc.rules.kinds.push_back({"cal_*", "", ObjectKind::Parameter, true});
  h.plan();
  for (const char* name : {"cal_flag", "gear", "level"}) h.doc.setAdd(h.rowIndex(name), true);
  const WriteReport report = render(h.doc);
  EXPECT_EQ(counts(report), "0 0 0 0 3");
  // The objects come first, then each conversion method followed by its table, then the record
  // layouts. There is one layout, for cal_flag: a MEASUREMENT names its data type itself and needs
  // none. The variable "skipped" has a row but was not marked for adding, so it leaves no trace.
  EXPECT_EQ(report.text, skeleton("MSB_LAST",
                                  "    /begin CHARACTERISTIC cal_flag \"_Bool\"\n"
                                  "      VALUE 0x00001000 Q7_RL_UBYTE 0 Q7E_bool 0 1\n"
                                  "    /end CHARACTERISTIC\n"
                                  "    /begin MEASUREMENT gear \"mode\"\n"
                                  "      SLONG Q7E_mode 0 0 -2 1\n"
                                  "      ECU_ADDRESS 0x00002000\n"
                                  "    /end MEASUREMENT\n"
                                  "    /begin MEASUREMENT level \"unsigned char\"\n"
                                  "      UBYTE NO_COMPU_METHOD 0 0 0 63\n"
                                  "      ECU_ADDRESS 0x00003000\n"
                                  "      BIT_MASK 0x3F0\n"
                                  "    /end MEASUREMENT\n" +
                                  kBoolTables +
                                  "    /begin COMPU_METHOD Q7E_mode \"\" TAB_VERB \"%8.0\" \"\"\n"
                                  "      COMPU_TAB_REF Q7V_mode\n"
                                  "    /end COMPU_METHOD\n"
                                  "    /begin COMPU_VTAB Q7V_mode \"\" TAB_VERB 2\n"
                                  "      1 \"ON\"\n"
                                  "      -2 \"NEG\"\n"
                                  "    /end COMPU_VTAB\n" +
                                  recordLayout("UBYTE")));
}

// Calls the helpers for limits and method names directly, without a plan or a render, as both work
// from the rules and the variable alone.
TEST(A2lRenderer, RuleLimitsAndNames) {
  HandMadeDocument h;
  const auto u8 = h.base("unsigned char", 1, 8);
  const ElfVariable& v = h.variable("x", 0, u8);
  for (int i = 0; i < 3; ++i) h.doc.rules.conversions.emplace_back();
  h.doc.rules.conversions[0].factor = -2;
  h.doc.rules.conversions[0].offset = 10;
  // The raw range 0 to 255 becomes 0 * -2 + 10 = 10 and 255 * -2 + 10 = -500. A negative factor
  // turns the ends round, so they are swapped to keep the lower limit first.
  EXPECT_EQ(physicalLimits(h.doc, v, 0), std::make_pair(-500.0, 10.0));
  h.doc.rules.conversions[0].min = 0;
  // A limit given in the rule replaces the computed one on its own side: the lower end becomes 0,
  // the upper stays 10.
  EXPECT_EQ(physicalLimits(h.doc, v, 0), std::make_pair(0.0, 10.0));
  // A rule index of -1 stands for no rule and gives the raw range of the type.
  EXPECT_EQ(physicalLimits(h.doc, v, -1), std::make_pair(0.0, 255.0));
  // A rule without a name is called by its place counted from one, so index 2 gives "rule3". With
  // a name, characters an A2L identifier cannot hold are replaced: "km/h" becomes "km_h".
  EXPECT_EQ(compuMethodName(h.doc.rules.conversions, 2), "Q7R_rule3");
  h.doc.rules.conversions[2].name = "km/h";
  EXPECT_EQ(compuMethodName(h.doc.rules.conversions, 2), "Q7R_km_h");
}

// A double scaled by 10 reaches past the largest double: its limits stay
// finite, since the reader skips an object whose limit reads "inf". An object
// the reader would skip all the same fails the render and is named.
TEST(A2lRenderer, LimitsAreFiniteAndWrittenObjectsReadBack) {
  HandMadeDocument h;
  h.variable("dval", 0x10, h.base("double", 8, 4));
  ConversionRule rule;
  rule.variablePattern = "dval";
  rule.factor = 10;
  h.doc.rules.conversions.push_back(rule);
  h.plan();
  h.doc.setAdd(h.rowIndex("dval"), true);
  const WriteReport report = render(h.doc);
  // The largest double is about 1.79769313486e+308. Rounded to nearest at ten digits it would be
  // written 1.797693135e+308, which is already past it and would read back as infinite. The
  // expected limit therefore ends in 4, on the near side.
  EXPECT_NE(report.text.find("      FLOAT64_IEEE Q7R_rule1 0 0 -1.797693134e+308 1.797693134e+308\n"), std::string::npos)
      << report.text;

  // The shape holds a pointer to this type, so it is static and outlives the lambda and the
  // render. No new plan follows: the row stays marked for adding and the renderer meets the
  // changed shape directly.
  static const elf2a2l::A2lDataType unknown{"FLOAT99", 0, 1, true};
  h.reshape(h.doc.variables.front(), [](LeafShape& shape) { shape.a2lType = &unknown; });
  auto unreadable = renderA2l(h.doc);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().message, "the resulting A2L cannot be read (internal error): dval does not read back: "
                                        "line 8: MEASUREMENT dval skipped: unknown data type 'FLOAT99'");
}

// A new file of variables whose names need no change: the name is taken by
// the first variable that is written, one whose address does not fit is
// passed over, and the others of the name are counted.
TEST(A2lRenderer, NewFileWritesEachNameOnce) {
  HandMadeDocument h;
  const auto u8 = h.base("unsigned char", 1, 8);
  // 0x100000000 is 2^32, one more than the largest address of 32 bits. This variable comes first,
  // so if it claimed the name before its address was checked, no v would be written at all.
  h.variable("v", 0x100000000ull, u8);
  h.variable("v", 0x10, u8);
  h.variable("v", 0x20, u8);
  h.variable("w", 0x30, u8);
  h.plan();
  for (std::size_t i = 0; i < h.doc.rows.size(); ++i) h.doc.setAdd(i, true);
  const WriteReport report = render(h.doc);
  EXPECT_EQ(report.added, 2u);
  // The space after the name keeps longer names that begin with v out of the count.
  EXPECT_EQ(q7::test::countOf(report.text, "/begin MEASUREMENT v "), 1u);
  EXPECT_NE(report.text.find("/begin MEASUREMENT v \"unsigned char\"\n      UBYTE NO_COMPU_METHOD 0 0 0 255\n"
                             "      ECU_ADDRESS 0x00000010\n"),
            std::string::npos)
      << report.text;
  // Three variables are called v, yet the second warning speaks of 2: the one whose address does
  // not fit has a warning of its own and is left out of that count.
  EXPECT_EQ(report.warnings,
            (std::vector<std::string>{"v: address 0x100000000 does not fit 32 bits, not added",
                                      "2 variables named v: the first, at 0x00000010, is added; the others cannot be "
                                      "told apart by name"}));
}

// Base for the tests that start from an A2L already loaded, where the renderer patches the given
// text instead of building a new file. A test declares its ELF variables, loads a text, plans, and
// then marks rows for adding or a change of kind before it renders.
class LoadedFile : public ::testing::Test {
protected:
  void SetUp() override {
    u8 = h.base("unsigned char", 1, 8);
    u16 = h.base("unsigned short", 2, 7);
  }
  std::string text(const std::string& body, const char* eol = "\n") {
    std::string out = std::string("ASAP2_VERSION 1 71") + eol + "/begin PROJECT P \"\"" + eol + "  /begin MODULE M \"\"" +
                      eol + body + "  /end MODULE" + eol + "/end PROJECT" + eol;
    return out;
  }
  HandMadeDocument h;
  // Types registered in SetUp, for use in variable(); -1 until then.
  std::int32_t u8 = -1;
  std::int32_t u16 = -1;
};

// The address is compared by value: 0x10 equals the ELF's address and stays as it is, although the
// renderer itself writes eight digits. Comment and CR LF line ends come through too, as the text
// is patched and not written anew.
TEST_F(LoadedFile, NothingToDoKeepsEveryByte) {
  h.variable("m", 0x10, u8);
  const std::string loaded = text("    /begin MEASUREMENT m \"\" UBYTE NO_COMPU_METHOD 0 0 0 255\r\n"
                                  "      ECU_ADDRESS 0x10 /* the address */\r\n    /end MEASUREMENT\r\n",
                                  "\r\n");
  h.a2l(loaded);
  h.plan();
  const WriteReport report = render(h.doc);
  EXPECT_EQ(report.text, loaded);
  EXPECT_EQ(counts(report), "0 0 0 0 0");
}

TEST_F(LoadedFile, AddressAndTypePatchesReplaceOnlyTheirTokens) {
  h.variable("m", 0x2000, u16);
  // The low 32 bits of 0x100001000 are 0x1000, just what the file holds. Cut to 32 bits, the
  // address would look unchanged; compared in full, it gives the warning below.
  h.variable("high", 0x100001000ull, u8);
  h.a2l(text("    /begin MEASUREMENT m \"\" UBYTE NO_COMPU_METHOD 0 0 0 255\r\n"
             "      ECU_ADDRESS 0x1000 /* keep */\r\n    /end MEASUREMENT\r\n"
             "    /begin MEASUREMENT high \"\" UBYTE NO_COMPU_METHOD 0 0 0 255 ECU_ADDRESS 0x1000 /end MEASUREMENT\r\n",
             "\r\n"));
  h.plan();
  const WriteReport report = render(h.doc);
  EXPECT_EQ(counts(report), "1 1 0 0 0");
  // The limits 0 to 255 stay although m is now a UWORD, because the wider type still holds them.
  // The comment behind the address and the line ends are untouched.
  EXPECT_EQ(report.text, text("    /begin MEASUREMENT m \"\" UWORD NO_COMPU_METHOD 0 0 0 255\r\n"
                              "      ECU_ADDRESS 0x00002000 /* keep */\r\n    /end MEASUREMENT\r\n"
                              "    /begin MEASUREMENT high \"\" UBYTE NO_COMPU_METHOD 0 0 0 255 ECU_ADDRESS 0x1000 "
                              "/end MEASUREMENT\r\n",
                              "\r\n"));
  // An address that does not fit the A2L's 32 bits is never written.
  EXPECT_EQ(report.warnings,
            (std::vector<std::string>{"high: address 0x100001000 does not fit 32 bits, address not changed"}));
}

// The object has NO_COMPU_METHOD, so the rule applies without overwriteConversions. Its limits go
// through the rule, 255 * 0.5 = 127.5, and the method block is put before "/end MODULE". The new
// method does not count as an added object.
TEST_F(LoadedFile, ConversionPatchAndTheRuleCompuMethod) {
  h.variable("m", 0x10, u8, {"T_Speed"});
  h.typedefRule("speed", "T_*", 0.5, "km/h");
  h.a2l(text("    /begin MEASUREMENT m \"\" UBYTE NO_COMPU_METHOD 0 0 0 255 ECU_ADDRESS 0x10 /end MEASUREMENT\n"));
  h.plan();
  const WriteReport first = render(h.doc);
  EXPECT_EQ(counts(first), "0 0 1 0 0");
  EXPECT_EQ(first.text,
            text("    /begin MEASUREMENT m \"\" UBYTE Q7R_speed 0 0 0 127.5 ECU_ADDRESS 0x10 /end MEASUREMENT\n"
                 "    /begin COMPU_METHOD Q7R_speed \"q7-a2l-studio rule speed\" LINEAR \"%10.3\" \"km/h\"\n"
                 "      COEFFS_LINEAR 0.5 0\n"
                 "    /end COMPU_METHOD\n"));

  // Loaded again with the rule changed: no conversion patch, the block takes the rule's values.
  h.a2l(first.text);
  // Renders a second time from the first result, with factor and format of the rule changed. The
  // object names the rule's method already, so its line stays as it is and the method's block is
  // replaced where it stands.
  h.doc.overwriteConversions = true;
  h.doc.rules.conversions[0].factor = 2;
  h.doc.rules.conversions[0].format = "%4.1";
  h.doc.plan();
  const WriteReport second = render(h.doc);
  EXPECT_EQ(counts(second), "0 0 1 0 0"); // its method takes other values
  // The upper limit remains 127.5: factor 2 widens the range to 255 * 2 = 510, which still holds
  // it. Limits are cut back when the new range is smaller, not stretched when it is larger.
  EXPECT_EQ(second.text,
            text("    /begin MEASUREMENT m \"\" UBYTE Q7R_speed 0 0 0 127.5 ECU_ADDRESS 0x10 /end MEASUREMENT\n"
                 "    /begin COMPU_METHOD Q7R_speed \"q7-a2l-studio rule speed\" LINEAR \"%4.1\" \"km/h\"\n"
                 "      COEFFS_LINEAR 2 0\n"
                 "    /end COMPU_METHOD\n"));
}

// One object changes kind in each direction. Name, long identifier with its escaped quotes,
// conversion and limits are carried over; the rest of the block is written anew.
TEST_F(LoadedFile, KindChangesRewriteTheWholeBlock) {
  h.variable("m", 0x10, u8);
  h.variable("p", 0x20, u16);
  h.a2l(text("    /begin MEASUREMENT m \"long \\\"id\\\"\" UBYTE CM 0 0 1 9\n"
             "      ECU_ADDRESS 0x10\n    /end MEASUREMENT\n"
             "    /begin CHARACTERISTIC p \"\" VALUE 0x20 RL_W 0 NO_COMPU_METHOD 0 100\n"
             "      /begin IF_DATA XCP /end IF_DATA\n    /end CHARACTERISTIC\n"
             "    /begin RECORD_LAYOUT RL_W FNC_VALUES 1 UWORD COLUMN_DIR DIRECT /end RECORD_LAYOUT\n"
             "    /begin COMPU_METHOD CM \"\" IDENTICAL \"%6.2\" \"\" /end COMPU_METHOD\n"));
  h.plan();
  h.doc.setKind(h.rowIndex("m"), ObjectKind::Parameter);
  h.doc.setKind(h.rowIndex("p"), ObjectKind::Measurement);
  const WriteReport report = render(h.doc);
  EXPECT_EQ(counts(report), "0 0 0 2 0");
  // The measurement's CM and its limits 1 and 9 move into the CHARACTERISTIC, which needs a layout
  // for its UBYTE, added at the end. The IF_DATA of p is not carried over, and RL_W stays in the
  // file although p no longer refers to it.
  EXPECT_EQ(report.text, text("    /begin CHARACTERISTIC m \"long \\\"id\\\"\"\n"
                              "      VALUE 0x00000010 Q7_RL_UBYTE 0 CM 1 9\n"
                              "    /end CHARACTERISTIC\n"
                              "    /begin MEASUREMENT p \"\"\n"
                              "      UWORD NO_COMPU_METHOD 0 0 0 100\n"
                              "      ECU_ADDRESS 0x00000020\n"
                              "    /end MEASUREMENT\n"
                              "    /begin RECORD_LAYOUT RL_W FNC_VALUES 1 UWORD COLUMN_DIR DIRECT /end RECORD_LAYOUT\n"
                              "    /begin COMPU_METHOD CM \"\" IDENTICAL \"%6.2\" \"\" /end COMPU_METHOD\n" +
                              recordLayout("UBYTE")));
}

// Objects patched in place are found again where the patches before them
// moved them: each must read back there, and one the reader would now skip
// fails the render and is named.
TEST_F(LoadedFile, PatchedObjectsReadBackWhereThePatchesMovedThem) {
  // Three kinds of patch in a row: a is rewritten as a longer block, b gets a longer address, c
  // another type. The new position of c thus depends on the two changes before it.
  h.variable("a", 0x2000, u8);
  h.variable("b", 0x3000, u8);
  h.variable("c", 0x40, u16);
  const std::string loaded = text("    /begin MEASUREMENT a \"\" UBYTE NO_COMPU_METHOD 0 0 0 255 ECU_ADDRESS 0x1 /end MEASUREMENT\n"
                                  "    /begin MEASUREMENT b \"\" UBYTE NO_COMPU_METHOD 0 0 0 255 ECU_ADDRESS 0x2 /end MEASUREMENT\n"
                                  "    /begin MEASUREMENT c \"\" UBYTE NO_COMPU_METHOD 0 0 0 255 ECU_ADDRESS 0x40 /end MEASUREMENT\n");
  h.a2l(loaded);
  h.plan();
  h.doc.setKind(h.rowIndex("a"), ObjectKind::Parameter);
  const WriteReport report = render(h.doc);
  // The address of a changes too, from 0x1 to 0x2000, but belongs to its rewritten block and is
  // counted as a kind change alone. The one address counted is that of b.
  EXPECT_EQ(counts(report), "1 1 0 1 0");
  EXPECT_NE(report.text.find("ECU_ADDRESS 0x00003000 /end MEASUREMENT\n    /begin MEASUREMENT c \"\" UWORD"),
            std::string::npos)
      << report.text;

  static const elf2a2l::A2lDataType unknown{"FLOAT99", 0, 1, true};
  // c, patched in place to a type the reader does not know
  h.reshape(h.doc.variables.back(), [](LeafShape& shape) { shape.a2lType = &unknown; });
  auto unreadable = renderA2l(h.doc);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().message, "the resulting A2L cannot be read (internal error): c does not read back: "
                                        "line 8: MEASUREMENT c skipped: unknown data type 'FLOAT99'");
}

// "/end MODULE" does not start its line here. The block goes in right behind "/end MOD_COMMON",
// before the three spaces, and ends with a line feed, so those spaces then indent "/end MODULE" on
// a line of its own.
TEST_F(LoadedFile, InsertionAfterTextOnTheEndLine) {
  h.variable("n", 0x30, u8);
  h.a2l("ASAP2_VERSION 1 71\n/begin PROJECT P \"\" /begin MODULE M \"\" /begin MOD_COMMON \"\" /end MOD_COMMON   /end "
        "MODULE /end PROJECT\n");
  h.plan();
  h.doc.setAdd(h.rowIndex("n"), true);
  const WriteReport report = render(h.doc);
  EXPECT_EQ(report.text, "ASAP2_VERSION 1 71\n/begin PROJECT P \"\" /begin MODULE M \"\" /begin MOD_COMMON \"\" /end "
                         "MOD_COMMON    /begin MEASUREMENT n \"unsigned char\"\n"
                         "      UBYTE NO_COMPU_METHOD 0 0 0 255\n"
                         "      ECU_ADDRESS 0x00000030\n"
                         "    /end MEASUREMENT\n"
                         "   /end MODULE /end PROJECT\n");
}

// Gathers the ways two things can end up with one name: two variables alike, a name that equals
// one in the file once it is made an A2L identifier, two enumerations, and two rules. Of the eight
// variables marked for adding, five are written.
TEST_F(LoadedFile, NoNameIsWrittenTwice) {
  const auto modeA = h.enumeration("mode", {{0, "A"}});
  const auto modeB = h.enumeration("mode", {{0, "B"}, {1, "C"}});
  h.variable("dup", 0x10, u8);
  h.variable("dup", 0x11, u8);
  h.variable("a-b", 0x12, u8);
  h.variable("e1", 0x20, modeA);
  h.variable("e2", 0x24, modeB);
  h.variable("r1", 0x30, u16, {"T_One"});
  h.variable("r2", 0x32, u16, {"T_Two"});
  h.variable("high", 0x100000000ull, u8);
  ConversionRule one;
  one.name = "same";
  one.typedefPattern = "T_One";
  // Copied from the first rule, so both have the name "same" and lead to Q7R_same with different
  // factors. Unlike the second enumeration, which gets the suffix _2, the second rule gets no
  // method of its own, just a warning.
  ConversionRule two = one;
  two.typedefPattern = "T_Two";
  two.factor = 3;
  h.doc.rules.conversions = {one, two};
  // The a_b in the file is not matched with the variable a-b: it is reported as missing from the
  // ELF, and still it blocks the name for a-b.
  h.a2l(text("    /begin MEASUREMENT a_b \"\" UBYTE NO_COMPU_METHOD 0 0 0 255 /end MEASUREMENT\n"));
  h.plan();
  for (std::size_t i = 0; i < h.doc.rows.size(); ++i) h.doc.setAdd(i, true);
  const WriteReport report = render(h.doc);
  EXPECT_EQ(report.added, 5u); // dup, e1, e2, r1, r2
  EXPECT_EQ(q7::test::countOf(report.text, "/begin MEASUREMENT dup "), 1u);
  EXPECT_EQ(q7::test::countOf(report.text, "/begin MEASUREMENT a_b "), 1u);
  EXPECT_EQ(q7::test::countOf(report.text, "/begin COMPU_METHOD Q7R_same "), 1u);
  EXPECT_NE(report.text.find("COMPU_TAB_REF Q7V_mode\n"), std::string::npos);
  EXPECT_NE(report.text.find("COMPU_TAB_REF Q7V_mode_2\n"), std::string::npos);
  EXPECT_NE(report.text.find("ULONG Q7E_mode_2 "), std::string::npos);
  EXPECT_EQ(report.warnings,
            (std::vector<std::string>{"a_b: an object of this name is in the A2L already, not added",
                                      "high: address 0x100000000 does not fit 32 bits, not added",
                                      "2 variables named dup: the first, at 0x00000010, is added; the others cannot "
                                      "be told apart by name",
                                      "rules 1 and 2 both give COMPU_METHOD Q7R_same; only rule 1 is written",
                                      "1 A2L object(s) not in the ELF, left as they are: a_b"}));
}

// Where an ECU_ADDRESS_EXTENSION is given, the address is not patched. The difference is shown as
// a check in the row's note, and the render changes nothing until the user acts.
TEST_F(LoadedFile, AnAddressWithAnExtensionStaysAsWritten) {
  h.variable("m", 0x2000, u8);
  h.variable("n", 0x2010, u8);
  h.a2l(text("    /begin MEASUREMENT m \"\" UBYTE NO_COMPU_METHOD 0 0 0 255 ECU_ADDRESS 0x1000 ECU_ADDRESS_EXTENSION 2 "
             "/end MEASUREMENT\n"
             "    /begin MEASUREMENT n \"\" UBYTE NO_COMPU_METHOD 0 0 0 255 ECU_ADDRESS 0x1010 ECU_ADDRESS_EXTENSION 2 "
             "/end MEASUREMENT\n"));
  h.plan();
  EXPECT_EQ(h.row("m").status, RowStatus::Check);
  EXPECT_EQ(h.row("m").note, "address 0x00001000, 0x00002000 in the ELF (address extension 2, not changed)");
  EXPECT_EQ(counts(render(h.doc)), "0 0 0 0 0");
  // Rewritten as a parameter, it keeps its address and extension.
  h.doc.setKind(h.rowIndex("n"), ObjectKind::Parameter);
  // The new block has the file's 0x1010, not the 0x2010 of the ELF, and takes the extension along
  // as a line of its own. Hence one kind change and no address change.
  const WriteReport report = render(h.doc);
  EXPECT_EQ(counts(report), "0 0 0 1 0");
  EXPECT_NE(report.text.find("    /begin CHARACTERISTIC n \"\"\n"
                             "      VALUE 0x00001010 Q7_RL_UBYTE 0 NO_COMPU_METHOD 0 255\n"
                             "      ECU_ADDRESS_EXTENSION 2\n"
                             "    /end CHARACTERISTIC\n"),
            std::string::npos)
      << report.text;
}

// A check is for the user to settle: its object keeps its address, data
// type and conversion, although the plan found them to differ, and its rule
// does not apply.
TEST_F(LoadedFile, ACheckStaysAsWritten) {
  h.variable("m", 0x2000, u16, {"T_Speed"});
  h.variable("v", 0x3000, u16, {"T_Speed"});
  h.typedefRule("speed", "T_*", 0.5);
  const std::string loaded =
      text("    /begin MEASUREMENT m \"\" UBYTE NO_COMPU_METHOD 0 0 0 255 ECU_ADDRESS 0x1000 ECU_ADDRESS_EXTENSION 2 "
           "/end MEASUREMENT\n"
           "    /begin CHARACTERISTIC v \"\" VALUE 0x3001 RL_B 0 NO_COMPU_METHOD 0 255 /end CHARACTERISTIC\n"
           "    /begin RECORD_LAYOUT RL_B FNC_VALUES 1 UBYTE COLUMN_DIR DIRECT /end RECORD_LAYOUT\n");
  h.a2l(loaded);
  h.plan();
  // The address extension alone makes m a check, and the type difference is listed beside it. For
  // v it is the size: the variable has 2 bytes, its record layout RL_B describes 1.
  EXPECT_EQ(h.row("m").note, "address 0x00001000, 0x00002000 in the ELF (address extension 2, not changed); type UBYTE "
                             "-> UWORD");
  EXPECT_EQ(h.row("v").note, "address 0x00003001 -> 0x00003000; 2 byte(s) in the ELF, RL_B has 1");
  for (const char* name : {"m", "v"}) {
    EXPECT_EQ(h.row(name).status, RowStatus::Check) << name;
    // The rule is found, index 0, through the typedef T_Speed; ruleApplies is what keeps the
    // renderer from using it.
    EXPECT_EQ(h.row(name).ruleIndex, 0) << name;
    EXPECT_FALSE(h.row(name).ruleApplies) << name;
  }
  const WriteReport report = render(h.doc);
  EXPECT_EQ(report.text, loaded);
  EXPECT_EQ(counts(report), "0 0 0 0 0");
  // Each check is reported by name with the note of its row, so the user learns from the report
  // what was left alone.
  EXPECT_EQ(report.needsCheck, (std::vector<std::string>{"m: " + h.row("m").note.str(), "v: " + h.row("v").note.str()}));
}

// A table or method of the name the renderer would use is reused only when
// it holds what the object needs; otherwise the object gets a name of its
// own. Here the file was written for another enumeration "mode", and holds a
// verbal table "color" without its method.
TEST_F(LoadedFile, VerbalTablesAreReusedOnlyWithTheirEntries) {
  const auto modeAB = h.enumeration("mode", {{0, "M_A"}, {1, "M_B"}});
  const auto modeX = h.enumeration("mode", {{1, "X_ONE"}, {2, "X_TWO"}});
  const auto color = h.enumeration("color", {{0, "RED"}, {1, "GREEN"}});
  const auto shade = h.enumeration("shade", {{0, "DARK"}});
  h.variable("m1", 0x10, modeAB);
  h.variable("m2", 0x14, modeX);
  h.variable("m3", 0x18, modeAB);
  h.variable("c1", 0x1C, color);
  h.variable("s1", 0x20, shade);
  // Each added variable meets another state of the file. For m3 both method and table fit and are
  // reused. For m2 they hold other entries. For c1 the table fits but its method is missing. For
  // s1 the table has the right name and a wrong entry.
  h.a2l(text("    /begin MEASUREMENT m1 \"mode\" ULONG Q7E_mode 0 0 0 1 ECU_ADDRESS 0x10 /end MEASUREMENT\n"
             "    /begin COMPU_METHOD Q7E_mode \"\" TAB_VERB \"%8.0\" \"\" COMPU_TAB_REF Q7V_mode /end COMPU_METHOD\n"
             "    /begin COMPU_VTAB Q7V_mode \"\" TAB_VERB 2 0 \"M_A\" 1 \"M_B\" /end COMPU_VTAB\n"
             "    /begin COMPU_VTAB Q7V_color \"\" TAB_VERB 2 0 \"RED\" 1 \"GREEN\" /end COMPU_VTAB\n"
             "    /begin COMPU_VTAB Q7V_shade \"\" TAB_VERB 1 0 \"LIGHT\" /end COMPU_VTAB\n"));
  h.plan();
  for (const char* name : {"m2", "m3", "c1", "s1"}) h.doc.setAdd(h.rowIndex(name), true);
  const WriteReport report = render(h.doc);
  // The offset is taken from the loaded text but used in the result. That works because m1 needs
  // no patch, so everything before the insertion is the same in both.
  const std::string inserted = report.text.substr(h.doc.a2lText.find("  /end MODULE"));
  // Objects come in the order of their names, c1 before m2, although they were declared and marked
  // otherwise. Method and table share a suffix: Q7E_shade was free, yet s1 gets Q7E_shade_2 to go
  // with Q7V_shade_2. Color gets just the missing method.
  EXPECT_EQ(inserted, "    /begin MEASUREMENT c1 \"color\"\n"
                      "      ULONG Q7E_color 0 0 0 1\n"
                      "      ECU_ADDRESS 0x0000001C\n"
                      "    /end MEASUREMENT\n"
                      "    /begin MEASUREMENT m2 \"mode\"\n"
                      "      ULONG Q7E_mode_2 0 0 1 2\n"
                      "      ECU_ADDRESS 0x00000014\n"
                      "    /end MEASUREMENT\n"
                      "    /begin MEASUREMENT m3 \"mode\"\n"
                      "      ULONG Q7E_mode 0 0 0 1\n"
                      "      ECU_ADDRESS 0x00000018\n"
                      "    /end MEASUREMENT\n"
                      "    /begin MEASUREMENT s1 \"shade\"\n"
                      "      ULONG Q7E_shade_2 0 0 0 0\n"
                      "      ECU_ADDRESS 0x00000020\n"
                      "    /end MEASUREMENT\n"
                      "    /begin COMPU_METHOD Q7E_color \"\" TAB_VERB \"%8.0\" \"\"\n"
                      "      COMPU_TAB_REF Q7V_color\n"
                      "    /end COMPU_METHOD\n"
                      "    /begin COMPU_METHOD Q7E_mode_2 \"\" TAB_VERB \"%8.0\" \"\"\n"
                      "      COMPU_TAB_REF Q7V_mode_2\n"
                      "    /end COMPU_METHOD\n"
                      "    /begin COMPU_VTAB Q7V_mode_2 \"\" TAB_VERB 2\n"
                      "      1 \"X_ONE\"\n"
                      "      2 \"X_TWO\"\n"
                      "    /end COMPU_VTAB\n"
                      "    /begin COMPU_METHOD Q7E_shade_2 \"\" TAB_VERB \"%8.0\" \"\"\n"
                      "      COMPU_TAB_REF Q7V_shade_2\n"
                      "    /end COMPU_METHOD\n"
                      "    /begin COMPU_VTAB Q7V_shade_2 \"\" TAB_VERB 1\n"
                      "      0 \"DARK\"\n"
                      "    /end COMPU_VTAB\n"
                      "  /end MODULE\n/end PROJECT\n");
}

// Conversions, tables and record layouts an object refers to are written
// into the MODULE the object stands in; new objects go into the first.
TEST_F(LoadedFile, WhatAnObjectRefersToStandsInItsOwnModule) {
  h.variable("a", 0x10, u8);
  h.variable("b", 0x20, u8, {"T_Speed"});
  h.variable("c", 0x30, u16);
  h.variable("d", 0x40, h.base("_Bool", 1, 2));
  h.typedefRule("speed", "T_Speed", 0.5);
  h.doc.overwriteConversions = true;
  const std::string second = "  /begin MODULE N \"\"\n"
                             "    /begin MEASUREMENT b \"\" UBYTE NO_COMPU_METHOD 0 0 0 255 ECU_ADDRESS 0x20 /end MEASUREMENT\n"
                             "    /begin MEASUREMENT c \"\" UWORD NO_COMPU_METHOD 0 0 0 100 ECU_ADDRESS 0x30 /end MEASUREMENT\n"
                             "  /end MODULE\n";
  std::string loaded = text("    /begin MEASUREMENT a \"\" UBYTE NO_COMPU_METHOD 0 0 0 255 ECU_ADDRESS 0x10 /end MEASUREMENT\n");
  // Places the second MODULE behind the end of the first, inside the same PROJECT. The expected
  // text below is built the same way.
  loaded.insert(loaded.find("/end PROJECT"), second);
  h.a2l(loaded);
  h.plan();
  h.doc.setKind(h.rowIndex("c"), ObjectKind::Parameter);
  h.doc.setAdd(h.rowIndex("d"), true);
  const WriteReport report = render(h.doc);
  EXPECT_EQ(counts(report), "0 0 1 1 1");
  std::string expected = text("    /begin MEASUREMENT a \"\" UBYTE NO_COMPU_METHOD 0 0 0 255 ECU_ADDRESS 0x10 /end MEASUREMENT\n"
                              "    /begin MEASUREMENT d \"_Bool\"\n"
                              "      UBYTE Q7E_bool 0 0 0 1\n"
                              "      ECU_ADDRESS 0x00000040\n"
                              "    /end MEASUREMENT\n" +
                              kBoolTables);
  // The method for b and the UWORD layout for c stand in N, beside the objects that use them,
  // while d and its boolean tables go into M. Nothing of b or c reaches the first module.
  expected.insert(expected.find("/end PROJECT"),
                  "  /begin MODULE N \"\"\n"
                  "    /begin MEASUREMENT b \"\" UBYTE Q7R_speed 0 0 0 127.5 ECU_ADDRESS 0x20 /end MEASUREMENT\n"
                  "    /begin CHARACTERISTIC c \"\"\n"
                  "      VALUE 0x00000030 Q7_RL_UWORD 0 NO_COMPU_METHOD 0 100\n"
                  "    /end CHARACTERISTIC\n"
                  "    /begin COMPU_METHOD Q7R_speed \"q7-a2l-studio rule speed\" LINEAR \"%10.3\" \"\"\n"
                  "      COEFFS_LINEAR 0.5 0\n"
                  "    /end COMPU_METHOD\n" +
                  recordLayout("UWORD") + "  /end MODULE\n");
  EXPECT_EQ(report.text, expected);
}

// A method named after a rule is the rule's: a changed rule reaches it, and
// the limits the object keeps stay within the new range, without the option
// that lets rules replace other conversions.
TEST_F(LoadedFile, ARuleFollowsIntoTheMethodItWrote) {
  // The file was written with factor 0.5 and the rule now says 0.25. The range shrinks to 255 *
  // 0.25 = 63.75, so the old limit 127.5 is cut to it.
  h.variable("m", 0x10, u8, {"T_Speed"});
  h.typedefRule("speed", "T_*", 0.25);
  h.a2l(text("    /begin MEASUREMENT m \"\" UBYTE Q7R_speed 0 0 0 127.5 ECU_ADDRESS 0x10 /end MEASUREMENT\n"
             "    /begin COMPU_METHOD Q7R_speed \"q7-a2l-studio rule speed\" LINEAR \"%10.3\" \"\"\n"
             "      COEFFS_LINEAR 0.5 0\n"
             "    /end COMPU_METHOD\n"));
  h.plan();
  EXPECT_TRUE(h.row("m").ruleApplies);
  const WriteReport report = render(h.doc);
  EXPECT_EQ(counts(report), "0 0 1 0 0");
  EXPECT_EQ(report.text, text("    /begin MEASUREMENT m \"\" UBYTE Q7R_speed 0 0 0 63.75 ECU_ADDRESS 0x10 /end MEASUREMENT\n"
                              "    /begin COMPU_METHOD Q7R_speed \"q7-a2l-studio rule speed\" LINEAR \"%10.3\" \"\"\n"
                              "      COEFFS_LINEAR 0.25 0\n"
                              "    /end COMPU_METHOD\n"));
  // Another method stays the object's until the option says otherwise.
  h.a2l(text("    /begin MEASUREMENT m \"\" UBYTE CM 0 0 0 255 ECU_ADDRESS 0x10 /end MEASUREMENT\n"
             "    /begin COMPU_METHOD CM \"\" IDENTICAL \"%8.0\" \"\" /end COMPU_METHOD\n"));
  h.doc.plan();
  // CM is not a name derived from the rule and overwriteConversions is not set, so the rule
  // matches but does not apply.
  EXPECT_FALSE(h.row("m").ruleApplies);
}

TEST_F(LoadedFile, TypeChangesKeepLimitsTheNewTypeHolds) {
  h.variable("w", 0x10, u16);
  h.variable("s", 0x20, h.base("signed char", 1, 6));
  h.variable("f", 0x30, u8);
  h.a2l(text("    /begin MEASUREMENT w \"\" ULONG NO_COMPU_METHOD 0 0 0 4294967295 ECU_ADDRESS 0x10 /end MEASUREMENT\n"
             "    /begin MEASUREMENT s \"\" UBYTE CM2 0 0 0 255 ECU_ADDRESS 0x20 /end MEASUREMENT\n"
             "    /begin MEASUREMENT f \"\" UWORD RAT 0 0 0 65535 ECU_ADDRESS 0x30 /end MEASUREMENT\n"
             "    /begin COMPU_METHOD CM2 \"\" LINEAR \"%8.1\" \"\" COEFFS_LINEAR 2 0 /end COMPU_METHOD\n"
             "    /begin COMPU_METHOD RAT \"\" RAT_FUNC \"%8.1\" \"\" COEFFS 0 1 0 0 0 1 /end COMPU_METHOD\n"));
  h.plan();
  // Each object gets a smaller or differently signed type, and its limits are cut to what that
  // type can give. Such a cut is part of the type change and is not counted apart.
  const WriteReport report = render(h.doc);
  EXPECT_EQ(counts(report), "0 3 0 0 0");
  // Through the object's own conversion; a rational function's range is
  // not told by its ends, so its limits stay.
  EXPECT_NE(report.text.find("w \"\" UWORD NO_COMPU_METHOD 0 0 0 65535 "), std::string::npos) << report.text;
  // SBYTE runs from -128 to 127, through CM2 with factor 2 from -256 to 254. The old limits 0 and
  // 255 therefore become 0 and 254.
  EXPECT_NE(report.text.find("s \"\" SBYTE CM2 0 0 0 254 "), std::string::npos) << report.text;
  EXPECT_NE(report.text.find("f \"\" UBYTE RAT 0 0 0 65535 "), std::string::npos) << report.text;
}

// Limits over the whole of the old type in an object the studio wrote (its
// long identifier the type text) span the whole new type, as a fresh export's
// would; the limits of the user's own objects, and narrower ones, stay where
// the new type holds them.
TEST_F(LoadedFile, LimitsTheStudioWroteOverTheWholeTypeFollowIt) {
  const auto f64 = h.base("double", 8, 4);
  const auto s32 = h.base("int", 4, 5);
  const auto s8 = h.base("signed char", 1, 6);
  // One object before and after the update. Both texts get the same name and address, so a
  // difference comes from the type text, data type or limits.
  struct Case {
    const char* name;
    std::int32_t type;
    std::vector<std::string> typedefs;
    const char* written; // long identifier, data type and limits
    const char* updated;
  };
  // The pairs show the rule: s and hs have the same types and limits, but s has its type as long
  // identifier and widens to -128 and 127, while hs has an empty one and is just cut to 0 and 127.
  // In n the limits -100 and 100 are narrower than the type and stay, though its type text is
  // renewed.
  const Case cases[] = {
      {"f", f64, {}, "\"float\" FLOAT32_IEEE NO_COMPU_METHOD 0 0 -3.4e+38 3.4e+38",
       "\"double\" FLOAT64_IEEE NO_COMPU_METHOD 0 0 -1.7e+308 1.7e+308"},
      {"t", f64, {"T_Gain"}, "\"T_Gain\" FLOAT32_IEEE NO_COMPU_METHOD 0 0 -3.4e+38 3.4e+38",
       "\"T_Gain\" FLOAT64_IEEE NO_COMPU_METHOD 0 0 -1.7e+308 1.7e+308"},
      {"w", s32, {}, "\"short int\" SWORD NO_COMPU_METHOD 0 0 -32768 32767",
       "\"int\" SLONG NO_COMPU_METHOD 0 0 -2147483648 2147483647"},
      {"s", s8, {}, "\"unsigned char\" UBYTE NO_COMPU_METHOD 0 0 0 255",
       "\"signed char\" SBYTE NO_COMPU_METHOD 0 0 -128 127"},
      {"n", s32, {}, "\"short int\" SWORD NO_COMPU_METHOD 0 0 -100 100", "\"int\" SLONG NO_COMPU_METHOD 0 0 -100 100"},
      {"hf", f64, {}, "\"\" FLOAT32_IEEE NO_COMPU_METHOD 0 0 -3.4e+38 3.4e+38",
       "\"\" FLOAT64_IEEE NO_COMPU_METHOD 0 0 -3.4e+38 3.4e+38"},
      {"hs", s8, {}, "\"\" UBYTE NO_COMPU_METHOD 0 0 0 255", "\"\" SBYTE NO_COMPU_METHOD 0 0 0 127"},
  };
  std::string before;
  std::string after;
  std::uint64_t address = 0x10;
  for (const Case& c : cases) {
    h.variable(c.name, address, c.type, c.typedefs);
    // Written as the ELF has it, so no address patch joins the type changes and the counts show
    // seven types and nothing else.
    const std::string at = " ECU_ADDRESS " + elf2a2l::formatHex(address, 8) + " /end MEASUREMENT\n";
    before += "    /begin MEASUREMENT " + std::string(c.name) + " " + c.written + at;
    after += "    /begin MEASUREMENT " + std::string(c.name) + " " + c.updated + at;
    address += 0x10;
  }
  h.a2l(text(before));
  h.plan();
  const WriteReport report = render(h.doc);
  EXPECT_EQ(counts(report), "0 7 0 0 0");
  EXPECT_EQ(report.text, text(after));
}

// The text is set by hand, as it has no MODULE to index. A loaded text is not replaced by a new
// skeleton, so the render has to fail when there is no MODULE to work in.
TEST_F(LoadedFile, RenderFailures) {
  h.variable("m", 0x10, u8);
  h.doc.a2lPath = "ecu.a2l";
  h.doc.a2lText = "ASAP2_VERSION 1 71\n";
  h.plan();
  auto noModule = renderA2l(h.doc);
  ASSERT_FALSE(noModule.ok());
  EXPECT_EQ(noModule.error().message, "the A2L has no MODULE");
}

} // namespace
} // namespace q7::studio::test
