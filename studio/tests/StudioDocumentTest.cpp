// The change plan: row statuses and notes, pairing by name, choices and rules.
#include <gtest/gtest.h>

#include <algorithm>

#include "studio/tests/HandMadeDocument.h"

namespace q7::studio::test {
namespace {

// Builds one MEASUREMENT block with the limits 0 to 255 whatever the type. `rest` goes in
// unchanged before the /end line, so it must be empty or end with a newline; it may be a whole
// block, which is how one object gets nested in another.
std::string measurement(const std::string& name, const std::string& type, const std::string& rest,
                        const std::string& conversion = "NO_COMPU_METHOD") {
  return "    /begin MEASUREMENT " + name + " \"\" " + type + " " + conversion + " 0 0 0 255\n" + rest +
         "    /end MEASUREMENT\n";
}

TEST(StudioPlan, MissingInputsGiveFewerRows) {
  HandMadeDocument empty;
  empty.doc.debugInfo.reset();
  empty.doc.elf.reset();
  EXPECT_TRUE(empty.plan().rows.empty());

  empty.a2l(moduleText(measurement("m", "UBYTE", "      ECU_ADDRESS 0x10\n")));
  ASSERT_EQ(empty.plan().rows.size(), 1u);
  // Without an ELF the object gets no note, for there is nothing to compare it with. With an ELF
  // loaded the same status carries the note "not in the ELF", as the row gone shows in the next
  // test.
  EXPECT_EQ(empty.doc.rows[0].status, RowStatus::A2lOnly);
  EXPECT_EQ(empty.doc.rows[0].note, "");
  EXPECT_FALSE(empty.doc.rows[0].editable);

  HandMadeDocument elfOnly;
  elfOnly.variable("u", 0x10, elfOnly.base("unsigned char", 1, 8));
  // Takes -1 where the other variable takes the type that base() returned. The row is still
  // listed, but it is closed to editing, and its note names the typedef.
  elfOnly.variable("bits", 0x11, -1, {"T_Flags"});
  elfOnly.plan();
  EXPECT_EQ(elfOnly.row("u").status, RowStatus::ElfOnly);
  EXPECT_TRUE(elfOnly.row("u").editable);
  EXPECT_FALSE(elfOnly.row("bits").editable);
  EXPECT_EQ(elfOnly.row("bits").note, "no A2L data type for T_Flags");
}

TEST(StudioPlan, StatusesAndNotes) {
  HandMadeDocument h;
  const auto u8 = h.base("unsigned char", 1, 8);
  const auto u16 = h.base("unsigned short", 2, 7);
  const auto mode = h.enumeration("mode", {{0, "OFF"}, {1, "ON"}}, 1);
  // Both this and charSigned are SBYTE in the A2L and one byte in the ELF. The enum passes as
  // Same, while the unsigned char becomes UBYTE: for an enum the sign is no ground for a change.
  h.variable("enumSigned", 0x100, mode);
  h.variable("charSigned", 0x101, u8);
  h.variable("noAddress", 0x102, u8);
  h.variable("both", 0x2000, u16);
  h.variable("curve", 0x3000, u16);
  h.variable("value", 0x4000, u16);
  h.variable("same", 0x5000, u8);
  // curve and value are each one byte off. RL_W holds a UWORD, which fits curve's 2 bytes, so
  // curve is a check only for not being a scalar. RL_B holds a UBYTE, 1 byte against value's 2,
  // and that size makes value a check.
  h.a2l(moduleText(measurement("enumSigned", "SBYTE", "      ECU_ADDRESS 0x100\n") +
             measurement("charSigned", "SBYTE", "      ECU_ADDRESS 0x101\n") + measurement("noAddress", "UWORD", "") +
             measurement("both", "SWORD", "      ECU_ADDRESS 0x1000\n") +
             "    /begin CHARACTERISTIC curve \"\" CURVE 0x2FFF RL_W 0 NO_COMPU_METHOD 0 1\n"
             "      /begin AXIS_DESCR STD_AXIS NO_INPUT_QUANTITY NO_COMPU_METHOD 2 0 1 /end AXIS_DESCR\n"
             "    /end CHARACTERISTIC\n"
             "    /begin CHARACTERISTIC value \"\" VALUE 0x4001 RL_B 0 NO_COMPU_METHOD 0 1 /end CHARACTERISTIC\n"
             "    /begin RECORD_LAYOUT RL_B FNC_VALUES 1 UBYTE COLUMN_DIR DIRECT /end RECORD_LAYOUT\n"
             "    /begin RECORD_LAYOUT RL_W FNC_VALUES 1 UWORD COLUMN_DIR DIRECT /end RECORD_LAYOUT\n" +
             measurement("same", "UBYTE", "      ECU_ADDRESS 0x5000\n") +
             measurement("gone", "UBYTE", "      ECU_ADDRESS 0x6000\n")));
  h.plan();

  struct Expect {
    const char* name;
    RowStatus status;
    const char* note;
  };
  const Expect expected[] = {
      {"enumSigned", RowStatus::Same, ""},
      {"charSigned", RowStatus::Changed, "type SBYTE -> UBYTE"},
      {"noAddress", RowStatus::Changed, "type UWORD -> UBYTE"},
      {"both", RowStatus::Changed, "address 0x00001000 -> 0x00002000; type SWORD -> UWORD"},
      {"curve", RowStatus::Check, "address 0x00002FFF, 0x00003000 in the ELF (not a scalar, not changed)"},
      {"value", RowStatus::Check, "address 0x00004001 -> 0x00004000; 2 byte(s) in the ELF, RL_B has 1"},
      {"same", RowStatus::Same, ""},
      {"gone", RowStatus::A2lOnly, "not in the ELF"},
  };
  for (const Expect& e : expected) {
    EXPECT_EQ(h.row(e.name).status, e.status) << e.name;
    EXPECT_EQ(h.row(e.name).note, e.note) << e.name;
  }
  EXPECT_FALSE(h.row("curve").editable);
  EXPECT_TRUE(h.row("value").editable);

  // The switch takes effect at the next plan. charSigned differed in its type alone and becomes
  // Same; both keeps its address change and loses the second half of its note.
  h.doc.updateTypes = false;
  h.doc.plan();
  EXPECT_EQ(h.row("charSigned").status, RowStatus::Same);
  EXPECT_EQ(h.row("both").note, "address 0x00001000 -> 0x00002000");
}

// An object the A2L reader cannot read is a check with the reader's own
// reason, each of two of one name with its own; one nested in another block
// is never read.
TEST(StudioPlan, ObjectsTheReaderSkipsAreChecksWithTheirReasons) {
  HandMadeDocument h;
  h.variable("dup", 0x10, h.base("unsigned char", 1, 8));
  // This header has only three numbers after the conversion, so the reader finds ECU_ADDRESS where
  // the upper limit belongs. The second dup fails at its type. inner sits in the block of outer,
  // which is itself read.
  h.a2l(moduleText("    /begin MEASUREMENT dup \"\" UBYTE NO_COMPU_METHOD 0 0 0\n      ECU_ADDRESS 0x10\n"
                   "    /end MEASUREMENT\n" +
                   measurement("dup", "INT8", "      ECU_ADDRESS 0x10\n") +
                   measurement("outer", "UBYTE", measurement("inner", "UBYTE", "      ECU_ADDRESS 0x20\n"))));
  h.plan();
  // Looking rows up by name could not tell the two dup rows apart, so the whole list is turned
  // into text. Sorting makes the comparison independent of the order of the rows.
  std::vector<std::string> notes;
  for (const VariableRow& row : h.doc.rows)
    notes.push_back(std::string(row.name) + " " + std::string(rowStatusName(row.status)) + ": " + row.note.str());
  std::sort(notes.begin(), notes.end());
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "dup check: the A2L reader skips it: unknown data type 'INT8' (not changed)",
                       "dup check: the A2L reader skips it: upper limit must be a number, got 'ECU_ADDRESS' (not changed)",
                       "inner check: the A2L reader skips it: it lies inside another block of its MODULE (not changed)",
                       "outer A2L only: not in the ELF",
                   }));
}

TEST(StudioPlan, PairsIdentifierFormsAndKeepsPlainNamesFirst) {
  HandMadeDocument h;
  const auto u8 = h.base("unsigned char", 1, 8);
  // As an A2L identifier m[1] reads m_1 and n[2] reads n_2. A variable n_2 also exists under that
  // very name and wins, so n[2] finds no object and stays a row of the ELF alone.
  h.variable("m[1]", 0x10, u8);
  h.variable("n[2]", 0x20, u8);
  h.variable("n_2", 0x30, u8);
  h.a2l(moduleText(measurement("m_1", "UBYTE", "      ECU_ADDRESS 0x10\n") +
             measurement("n_2", "UBYTE", "      ECU_ADDRESS 0x30\n") +
             measurement("n_2", "UBYTE", "      ECU_ADDRESS 0x31\n")));
  h.plan();
  EXPECT_EQ(h.doc.variables.at(static_cast<std::size_t>(h.row("m_1").variableIndex)).name, "m[1]");
  // Two objects of one name: two rows in text order, both paired with the plain name.
  std::vector<std::string> order;
  for (const VariableRow& row : h.doc.rows)
    order.push_back(std::string(row.name) + (row.objectIndex >= 0 ? "@A2L" : "@ELF"));
  // Rows from both sides are merged by name in byte order: '[' (0x5B) comes before '_' (0x5F),
  // which puts n[2] ahead of n_2.
  EXPECT_EQ(order, (std::vector<std::string>{"m_1@A2L", "n[2]@ELF", "n_2@A2L", "n_2@A2L"}));
  EXPECT_EQ(h.doc.rows[2].status, RowStatus::Same);
  EXPECT_EQ(h.doc.rows[3].status, RowStatus::Changed);
  EXPECT_EQ(h.doc.rows[2].variableIndex, h.doc.rows[3].variableIndex);
}

TEST(StudioPlan, ChoicesAndRules) {
  HandMadeDocument h;
  const auto u8 = h.base("unsigned char", 1, 8);
  h.variable("newVar", 0x10, u8, {"T_Raw"});
  h.variable("plain", 0x20, u8, {"T_Raw"});
  h.variable("scaled", 0x30, u8, {"T_Raw"});
  h.variable("cal_x", 0x40, u8);
  // Three variables carry T_Raw and match this rule. Whether it applies depends on the row:
  // whether a new object is to be added, and whether an existing one has a conversion of its own.
  h.typedefRule("speed", "T_Raw", 0.1, "km/h");
  h.doc.rules.kinds.push_back({"cal_*", "", ObjectKind::Parameter, true});
  h.a2l(moduleText(measurement("plain", "UBYTE", "      ECU_ADDRESS 0x20\n") +
             measurement("scaled", "UBYTE", "      ECU_ADDRESS 0x30\n", "CM") + measurement("other", "UBYTE", "")));
  h.plan();

  // The rule is matched before the row is chosen, so its text can be shown already, but it applies
  // only once newVar is to be added.
  EXPECT_EQ(h.row("newVar").ruleIndex, 0);
  EXPECT_FALSE(h.row("newVar").ruleApplies);
  EXPECT_EQ(ruleText(h.doc, h.row("newVar")), "speed: x0.1 +0 %10.3 km/h");
  EXPECT_EQ(h.row("cal_x").kindNow, ObjectKind::Parameter);
  h.doc.setAdd(h.rowIndex("newVar"), true);
  EXPECT_TRUE(h.row("newVar").add);
  EXPECT_TRUE(h.row("newVar").ruleApplies);
  EXPECT_TRUE(h.doc.choices.at("newVar").add.value());
  EXPECT_FALSE(h.doc.choices.at("newVar").kind.has_value());

  EXPECT_TRUE(h.row("plain").ruleApplies); // NO_COMPU_METHOD
  EXPECT_FALSE(h.row("scaled").ruleApplies);
  h.doc.setKind(h.rowIndex("scaled"), ObjectKind::Parameter);
  EXPECT_TRUE(h.row("scaled").ruleApplies); // written anew in its other kind

  // Rows that may not take a choice ignore it.
  h.doc.setAdd(h.rowIndex("plain"), true);
  h.doc.setKind(h.rowIndex("other"), ObjectKind::Parameter);
  // plain is in the A2L already, and other has no variable in the ELF. The refused call on other
  // leaves no entry in choices that a later plan could pick up.
  EXPECT_FALSE(h.row("plain").add);
  EXPECT_EQ(h.row("other").kindChosen, ObjectKind::Measurement);
  EXPECT_EQ(h.doc.choices.count("other"), 0u);
  EXPECT_THROW(h.doc.setAdd(h.doc.rows.size(), true), std::out_of_range);

  // Choices outlive plans; applyChoices replaces them.
  h.doc.plan();
  EXPECT_TRUE(h.row("newVar").add);
  EXPECT_EQ(h.row("scaled").kindChosen, ObjectKind::Parameter);
  EXPECT_EQ(h.doc.addedChoices(), (std::map<std::string, bool>{{"newVar", true}}));
  EXPECT_EQ(h.doc.kindChoices(), (std::map<std::string, ObjectKind>{{"scaled", ObjectKind::Parameter}}));
  // The new maps replace both kinds of choice, so newVar and scaled lose theirs. For cal_x the
  // chosen Measurement beats the Parameter that the cal_* rule gives.
  h.doc.applyChoices({{"cal_x", true}}, {{"cal_x", ObjectKind::Measurement}});
  EXPECT_FALSE(h.row("newVar").add);
  EXPECT_TRUE(h.row("cal_x").add);
  EXPECT_EQ(h.row("cal_x").kindChosen, ObjectKind::Measurement);

  // scaled is a measurement again since its kind choice was dropped, so only this flag lets the
  // rule replace its CM. applyChoices brings the rows up to date without a separate call of
  // plan().
  h.doc.overwriteConversions = true;
  h.doc.applyChoices({}, {});
  EXPECT_TRUE(h.row("scaled").ruleApplies);

  h.doc.closeA2l();
  for (const VariableRow& row : h.doc.rows) EXPECT_EQ(row.status, RowStatus::ElfOnly) << row.name;
  EXPECT_EQ(h.doc.rows.size(), 4u);
}

TEST(StudioPlan, ConversionTexts) {
  HandMadeDocument h;
  h.variable("a", 0, h.base("unsigned char", 1, 8));
  h.a2l(moduleText(measurement("a", "UBYTE", "", "LIN") + measurement("b", "UBYTE", "", "MISSING") +
             "    /begin COMPU_METHOD LIN \"\" LINEAR \"%6.2\" \"V\" COEFFS_LINEAR 0.5 1 /end COMPU_METHOD\n"));
  h.plan();
  // LIN is found in the module and shown with its coefficients, format and unit. MISSING has no
  // COMPU_METHOD there, so the bare name is shown. No rule is set up, hence the empty rule text.
  EXPECT_EQ(conversionText(h.doc, h.row("a")), "LINEAR 0.5 1 %6.2 V");
  EXPECT_EQ(conversionText(h.doc, h.row("b")), "MISSING");
  EXPECT_EQ(ruleText(h.doc, h.row("a")), "");
}

TEST(StudioPlan, LoadFailuresKeepTheDocument) {
  HandMadeDocument h;
  h.variable("a", 0, h.base("unsigned char", 1, 8));
  h.a2l(moduleText(measurement("a", "UBYTE", "")));
  h.plan();
  const auto rows = h.doc.rows.size();
  // A load that fails must leave what the last good load gave: rows, path and variables are
  // compared after both failures.
  auto missing = h.doc.loadA2l("/nonexistent/x.a2l");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ErrorCode::notFound);
  EXPECT_EQ(missing.error().message, "cannot open /nonexistent/x.a2l");
  EXPECT_FALSE(h.doc.loadElf("/nonexistent/x.elf").ok());
  EXPECT_EQ(h.doc.rows.size(), rows);
  EXPECT_EQ(h.doc.a2lPath, "ecu.a2l");
  EXPECT_EQ(h.doc.variables.size(), 1u);
}

} // namespace
} // namespace q7::studio::test
