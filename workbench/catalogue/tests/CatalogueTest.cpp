/*
 * Feeds small A2L and DBC texts through the real readers and checks the catalogue rows, left-out
 * counts and name index built from them. The A2L path goes from the parsed module straight to
 * sorted rows, while the DBC path goes through the bus layout, makes one row per planned signal
 * and sorts afterwards. The index test needs no reader and builds its sources by hand. The checks
 * address rows by position, so the name list compared first in the A2L and DBC row tests also
 * documents which index belongs to which signal.
 */
#include <gtest/gtest.h>

#include "a2l/A2lReader.h"
#include "dbc/DbcReader.h"
#include "session/DbcBusLayout.h"
#include "workbench/catalogue/Catalogue.h"

namespace q7::gui {
namespace {

// Measurements and VALUE parameters with units from PHYS_UNIT and from the
// method, verbal tables, events, and characteristics that get no row.
const char* kA2l = R"(ASAP2_VERSION 1 71
/begin PROJECT P ""
/begin MODULE Engine ""
  /begin COMPU_METHOD CM_RPM "" LINEAR "%6.1" "rpm" COEFFS_LINEAR 1 0 /end COMPU_METHOD
  /begin COMPU_METHOD CM_MODE "" TAB_VERB "%d" "" COMPU_TAB_REF VT_MODE /end COMPU_METHOD
  /begin COMPU_METHOD CM_LOST "" TAB_VERB "%d" "" COMPU_TAB_REF NO_SUCH_TABLE /end COMPU_METHOD
  /begin COMPU_METHOD CM_TAB "" TAB_INTP "%d" "" COMPU_TAB_REF VT_MODE /end COMPU_METHOD
  /begin COMPU_VTAB_RANGE VT_MODE "" 2 0 0 "off" 1 5 "on" /end COMPU_VTAB_RANGE
  /begin MEASUREMENT speed "engine speed" UWORD CM_RPM 1 0 0 8000
    ECU_ADDRESS 0x100 READ_WRITE
    /begin IF_DATA XCP /begin DAQ_EVENT FIXED_EVENT_LIST EVENT 3 EVENT 1 /end DAQ_EVENT /end IF_DATA
  /end MEASUREMENT
  /begin MEASUREMENT mode "" UBYTE CM_MODE 1 0 0 1 ECU_ADDRESS 0x102 PHYS_UNIT "state" DISPLAY_IDENTIFIER Mode
  /end MEASUREMENT
  /begin MEASUREMENT ghost "" SBYTE CM_MISSING 1 0 -5 5 ECU_ADDRESS 0x103 /end MEASUREMENT
  /begin MEASUREMENT lost "" UBYTE CM_LOST 1 0 0 1 ECU_ADDRESS 0x104 /end MEASUREMENT
  /begin MEASUREMENT table "" UBYTE CM_TAB 1 0 0 1 ECU_ADDRESS 0x105 /end MEASUREMENT
  /begin CHARACTERISTIC Gain "gain" VALUE 0x200 RL 0 CM_RPM -1 1 READ_ONLY /end CHARACTERISTIC
  /begin CHARACTERISTIC curve "" CURVE 0x210 RL 0 CM_RPM 0 1
    /begin AXIS_DESCR FIX_AXIS NO_INPUT_QUANTITY CM_RPM 4 0 3 FIX_AXIS_PAR 0 1 4 /end AXIS_DESCR
  /end CHARACTERISTIC
  /begin RECORD_LAYOUT RL FNC_VALUES 1 FLOAT32_IEEE COLUMN_DIR DIRECT /end RECORD_LAYOUT
/end MODULE
/begin MODULE Second "" /begin MEASUREMENT other "" UBYTE NO_COMPU_METHOD 1 0 0 1 /end MEASUREMENT /end MODULE
/end PROJECT
)";

TEST(Catalogue, RowsOfAnA2lModuleSortedByNameWithTypesUnitsEventsAndTexts) {
  Result<a2l::A2lFile> file = a2l::parse(kA2l);
  ASSERT_TRUE(file) << file.error().text();
  // Only the first module, Engine, is catalogued. The measurement "other" of the module Second
  // must therefore be missing from the names below.
  std::vector<CatalogEntry> rows = catalogA2lModule("ECU", file.value().modules.front());
  std::vector<std::string> names;
  for (const CatalogEntry& row : rows) names.push_back(row.name);
  // Byte order: upper case first; the CURVE gets no row.
  EXPECT_EQ(names, (std::vector<std::string>{"Gain", "ghost", "lost", "mode", "speed", "table"}));

  // Gain takes its unit from CM_RPM, as the measurement speed does, is not writable because of
  // READ_ONLY, and has no event because it carries no IF_DATA block.
  const CatalogEntry& gain = rows[0];
  EXPECT_EQ(gain.qualifiedName, "ECU:Gain");
  EXPECT_TRUE(gain.isParameter);
  EXPECT_FALSE(gain.isWritable);
  EXPECT_EQ(gain.typeText, "VALUE");
  EXPECT_EQ(gain.unit, "rpm");
  EXPECT_FALSE(gain.event);
  EXPECT_DOUBLE_EQ(gain.lowerLimit, -1);

  // speed is the counterpart to Gain: READ_WRITE makes it writable, and its type text is the A2L
  // data type instead of "VALUE".
  const CatalogEntry& speed = rows[4];
  EXPECT_FALSE(speed.isParameter);
  EXPECT_TRUE(speed.isWritable);
  EXPECT_EQ(speed.typeText, "UWORD");
  EXPECT_EQ(speed.unit, "rpm");
  EXPECT_EQ(speed.description, "engine speed");
  // ASSERT ends the test here when the event is unset, so the next line never dereferences an
  // empty optional. The fixed list names EVENT 3 and then EVENT 1, and the first one is expected.
  ASSERT_TRUE(speed.event);
  EXPECT_EQ(*speed.event, 3);
  EXPECT_DOUBLE_EQ(speed.upperLimit, 8000);

  // VT_MODE holds two ranges, 0 to 0 "off" and 1 to 5 "on". One text per range is expected, so two
  // texts and not one for each of the six raw values.
  const CatalogEntry& mode = rows[3];
  EXPECT_EQ(mode.unit, "state"); // PHYS_UNIT wins over the method
  EXPECT_EQ(mode.displayName, "Mode");
  EXPECT_EQ(mode.verbalTexts, (std::vector<std::string>{"off", "on"}));
  EXPECT_FALSE(mode.event);

  EXPECT_EQ(rows[1].unit, "");              // a method that does not exist
  EXPECT_TRUE(rows[2].verbalTexts.empty()); // a table that does not exist
  // CM_TAB refers to the same existing VT_MODE as CM_MODE does. Only its type, TAB_INTP instead of
  // TAB_VERB, can account for the missing texts.
  EXPECT_TRUE(rows[5].verbalTexts.empty()); // not a verbal method
  EXPECT_TRUE(rows[5].message.empty());
}

TEST(Catalogue, ParametersLeftOutOfTheRowsAreCountedByKindInOrderOfAppearance) {
  Result<a2l::A2lFile> engine = a2l::parse(kA2l);
  ASSERT_TRUE(engine) << engine.error().text();
  // The Engine module has two characteristics, Gain and curve. Gain is a VALUE and gets a row,
  // which leaves a count of 1.
  const LeftOutParameters curve = parametersLeftOut(engine.value().modules.front());
  EXPECT_EQ(curve.count, 1u);
  EXPECT_EQ(curve.kinds, "1 CURVE");

  // The kinds appear as VAL_BLK, CURVE, VAL_BLK, VALUE, ASCII. The second VAL_BLK comes after the
  // curve, so the kinds must be merged without losing the place of their first appearance, and an
  // alphabetical list would put ASCII first.
  Result<a2l::A2lFile> arrays = a2l::parse(R"(ASAP2_VERSION 1 71
/begin PROJECT P ""
/begin MODULE M ""
  /begin CHARACTERISTIC a "" VAL_BLK 0x10 RL 0 NO_COMPU_METHOD 0 1 MATRIX_DIM 4 1 /end CHARACTERISTIC
  /begin CHARACTERISTIC c "" CURVE 0x20 RL 0 NO_COMPU_METHOD 0 1
    /begin AXIS_DESCR FIX_AXIS NO_INPUT_QUANTITY NO_COMPU_METHOD 4 0 3 FIX_AXIS_PAR 0 1 4 /end AXIS_DESCR
  /end CHARACTERISTIC
  /begin CHARACTERISTIC b "" VAL_BLK 0x30 RL 0 NO_COMPU_METHOD 0 1 NUMBER 8 /end CHARACTERISTIC
  /begin CHARACTERISTIC v "" VALUE 0x40 RL 0 NO_COMPU_METHOD 0 1 /end CHARACTERISTIC
  /begin CHARACTERISTIC t "" ASCII 0x50 RL 0 NO_COMPU_METHOD 0 1 NUMBER 8 /end CHARACTERISTIC
  /begin RECORD_LAYOUT RL FNC_VALUES 1 FLOAT32_IEEE COLUMN_DIR DIRECT /end RECORD_LAYOUT
/end MODULE
/end PROJECT
)");
  ASSERT_TRUE(arrays) << arrays.error().text();
  const a2l::Module& module = arrays.value().modules.front();
  const LeftOutParameters left = parametersLeftOut(module);
  EXPECT_EQ(left.count, 4u);
  EXPECT_EQ(left.kinds, "2 VAL_BLK, 1 CURVE, 1 ASCII");
  // What is not left out is a row.
  std::size_t parameterRows = 0;
  // A bool adds 0 or 1, so this counts the parameter rows. Here 1 row for v plus 4 left out equals
  // the 5 characteristics, which shows that none is lost or counted twice.
  for (const CatalogEntry& row : catalogA2lModule("M", module)) parameterRows += row.isParameter;
  EXPECT_EQ(parameterRows + left.count, module.characteristics.size());

  // With nothing but a VALUE the count is 0 and the kinds are an empty string, not a text such as
  // "0 CURVE".
  Result<a2l::A2lFile> values = a2l::parse(R"(ASAP2_VERSION 1 71
/begin PROJECT P "" /begin MODULE M ""
  /begin CHARACTERISTIC v "" VALUE 0x40 RL 0 NO_COMPU_METHOD 0 1 /end CHARACTERISTIC
/end MODULE /end PROJECT
)");
  ASSERT_TRUE(values) << values.error().text();
  EXPECT_EQ(parametersLeftOut(values.value().modules.front()).count, 0u);
  EXPECT_EQ(parametersLeftOut(values.value().modules.front()).kinds, "");
}

// Temp and Press occupy the same byte at bit 24 and are told apart by the multiplexer Mux, values
// 1 and 2. Only message 100 is given a cycle time, and only Gear has value texts.
const char* kDbc = R"(VERSION ""
BU_: ECU
BO_ 100 Engine: 8 ECU
 SG_ Speed : 0|16@1+ (0.5,0) [0|4000] "rpm" Vector__XXX
 SG_ Mux M : 16|8@1+ (1,0) [0|3] "" Vector__XXX
 SG_ Temp m1 : 24|8@1+ (1,-40) [-40|215] "degC" Vector__XXX
 SG_ Press m2 : 24|8@1+ (1,0) [0|0] "kPa" Vector__XXX
BO_ 200 Status: 1 ECU
 SG_ Gear : 0|4@1+ (1,0) [0|8] "" Vector__XXX
CM_ SG_ 100 Speed "vehicle speed";
BA_DEF_ BO_ "GenMsgCycleTime" INT 0 10000;
BA_ "GenMsgCycleTime" BO_ 100 20;
VAL_ 200 Gear 0 "P" 1 "R" 2 "N" 3 "D" ;
)";

TEST(Catalogue, RowsOfADbcBusWithMessageGroupsMultiplexedSignalsAndCycleTimes) {
  Result<dbc::Database> database = dbc::parse(kDbc);
  ASSERT_TRUE(database) << database.error().text();
  session::DbcBusLayout layout = session::buildBusLayout(database.value());
  std::vector<CatalogEntry> rows;
  for (const session::PlannedSignal& signal : layout.busSignals)
    rows.push_back(catalogDbcSignal("CAN1", signal.spec, database.value()));
  // catalogDbcSignal makes a single row and knows nothing of its neighbours, so the caller sorts
  // once all rows are collected.
  sortCatalogEntries(rows);
  std::vector<std::string> names;
  for (const CatalogEntry& row : rows) names.push_back(row.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Engine.Mux", "Engine.Press", "Engine.Speed", "Engine.Temp",
                                             "Status.Gear"}));
  const CatalogEntry& speed = rows[2];
  EXPECT_EQ(speed.qualifiedName, "CAN1:Engine.Speed");
  EXPECT_EQ(speed.displayName, "Speed");
  EXPECT_EQ(speed.description, "vehicle speed");
  EXPECT_EQ(speed.unit, "rpm");
  EXPECT_EQ(speed.typeText, "DBC");
  EXPECT_EQ(speed.message, "Engine");
  ASSERT_TRUE(speed.cycleMs);
  EXPECT_EQ(*speed.cycleMs, 20u);
  EXPECT_FALSE(speed.isParameter);
  EXPECT_FALSE(speed.isWritable);
  // The declared range [0|4000] is used as it stands, although 16 bits with a factor of 0.5 would
  // reach 32767.5.
  EXPECT_DOUBLE_EQ(speed.upperLimit, 4000);

  EXPECT_DOUBLE_EQ(rows[3].lowerLimit, -40); // multiplexed, with its own range
  // Press is 8 bits unsigned with factor 1 and offset 0, so its raw range of 0 to 255 stays 0 to
  // 255 after scaling.
  EXPECT_DOUBLE_EQ(rows[1].upperLimit, 255); // [0|0]: the raw range scaled

  const CatalogEntry& gear = rows[4];
  EXPECT_EQ(gear.message, "Status");
  EXPECT_FALSE(gear.cycleMs); // no GenMsgCycleTime
  EXPECT_EQ(gear.verbalTexts, (std::vector<std::string>{"P", "R", "N", "D"}));
}

TEST(Catalogue, IndexPointsEachQualifiedNameAtItsFirstRow) {
  // Builds a source with just the fields the index needs. An empty source name gives a qualified
  // name without the colon, as in "x".
  auto source = [](const std::string& name, std::vector<std::string> rows) {
    CatalogSource s;
    s.ecuEntry.name = name;
    for (const std::string& row : rows) {
      CatalogEntry e;
      e.name = row;
      e.qualifiedName = name.empty() ? row : name + ":" + row;
      s.entries.push_back(e);
    }
    return s;
  };
  // A live ECU, a source without a name, and a recording's copy of the ECU.
  std::vector<CatalogSource> sources = {source("ECU", {"a", "b", "b"}), source("", {"x"}),
                                        source("ECU", {"a", "c"})};
  CatalogueIndex index = buildCatalogueIndex(sources);
  // Six rows go in, but "ECU:b" occurs twice within the first source and "ECU:a" again in the
  // third, which leaves four distinct names.
  EXPECT_EQ(index.size(), 4u);
  EXPECT_EQ(index.at("ECU:a"), (CataloguePosition{0, 0}));
  EXPECT_EQ(index.at("ECU:b"), (CataloguePosition{0, 1}));
  EXPECT_EQ(index.at("x"), (CataloguePosition{1, 0}));
  // The entry index is the row's place in its own source, so c is at 1 even though the a before it
  // got no index entry of its own.
  EXPECT_EQ(index.at("ECU:c"), (CataloguePosition{2, 1}));
}

} // namespace
} // namespace q7::gui
