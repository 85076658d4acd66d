// The object builders: the fields they fill and the reasons they reject with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "a2l/ObjectBuilders.h"
#include "a2l/ParamCursor.h"

namespace q7::a2l {
namespace {

// Holds the text the tree views.
struct Parsed {
  // The source is moved into the member before parsing, so the block refers to characters this
  // object owns. Keep the object alive and in place while the block is in use: a copied or moved
  // Parsed would carry a block that still refers to the old string.
  explicit Parsed(std::string source) : text(std::move(source)) {
    auto tree = parseTree(text);
    EXPECT_TRUE(tree.ok()) << (tree.ok() ? "" : tree.error().message);
    // Only the first top-level block is kept. After a parse error or an empty tree the block stays
    // default-constructed, and the test goes on to report its own mismatches as well.
    if (tree.ok() && !tree.value().children.empty()) block = std::move(tree.value().children[0]);
  }
  std::string text;
  Block block;
};

// Runs a builder and turns its rejection into a comparable string. Only ObjectError is caught, so
// another exception type escapes and fails the test. A build that succeeds gives "(read)", which
// no expected reason equals, so an accepted object cannot pass as a rejected one.
template <class Build>
std::string reasonOf(Build build) {
  try {
    build();
  } catch (const ObjectError& error) {
    return error.reason;
  }
  return "(read)";
}

// Holds the positional parameters only, up to the upper limit of 8000. The block is left open and
// the text ends in a space, so each test appends its keywords and must add the /end itself.
const char* kMeasurementHead = "/begin MEASUREMENT n_eng \"Engine speed\" UWORD CM_RPM 1 0 0 8000 ";

// Reads one measurement with its optional keywords set and one with none of them, so that both the
// parsed values and the defaults are pinned.
TEST(ObjectBuilders, Measurement) {
  Parsed p(std::string(kMeasurementHead) +
           "ECU_ADDRESS 0x80001000 ECU_ADDRESS_EXTENSION 0x102 BIT_MASK 0x8000000000000001 BYTE_ORDER MSB_FIRST "
           "ARRAY_SIZE 4 DISPLAY_IDENTIFIER speed FORMAT \"%6.1\" PHYS_UNIT \"rpm\" READ_WRITE\n"
           "/begin IF_DATA XCP /begin DAQ_EVENT /begin FIXED_EVENT_LIST EVENT 0x0002 /end FIXED_EVENT_LIST "
           "/end DAQ_EVENT /end IF_DATA\n"
           "/begin IF_DATA TOOL_EXT EVENT 7 /end IF_DATA\n"
           "/begin IF_DATA XCPplus EVENT 5 /end IF_DATA\n"
           "/end MEASUREMENT");
  const Measurement m = parseMeasurement(p.block);
  EXPECT_EQ(m.name, "n_eng");
  EXPECT_EQ(m.longIdentifier, "Engine speed");
  EXPECT_EQ(m.dataType, DataType::UWORD);
  EXPECT_EQ(m.conversion, "CM_RPM");
  EXPECT_EQ(m.lowerLimit, 0);
  EXPECT_EQ(m.upperLimit, 8000);
  EXPECT_EQ(m.ecuAddress, 0x80001000u);
  // The file gives 0x102 and the field keeps its low byte: 0x102 & 0xFF is 2.
  EXPECT_EQ(m.addressExtension, 2);
  // The mask has bits 63 and 0 set. A double has 53 significant bits and would drop bit 0, so this
  // value fails if the number is ever passed through floating point.
  EXPECT_EQ(m.bitMask, 0x8000000000000001ull); // every bit kept
  EXPECT_EQ(m.byteOrder, ByteOrder::MsbFirst);
  EXPECT_EQ(m.arraySize, 4u);
  EXPECT_EQ(m.displayIdentifier, "speed");
  EXPECT_EQ(m.format, "%6.1");
  EXPECT_EQ(m.physUnit, "rpm");
  EXPECT_TRUE(m.readWrite);
  // Event 2 comes from two levels below the XCP block and 5 from XCPplus. The 7 under TOOL_EXT is
  // absent, so the name of the IF_DATA block decides whether its events count.
  EXPECT_EQ(m.events, (std::vector<std::uint16_t>{2, 5}));

  // The temporary Parsed, and the text with it, is gone after this statement; the checks below
  // therefore look at numbers, flags and the event list, not at text fields. The EVENT 2 here
  // stands directly in the measurement, outside IF_DATA, and must not be collected.
  const Measurement bare = parseMeasurement(Parsed(std::string(kMeasurementHead) + "EVENT 2 /end MEASUREMENT").block);
  EXPECT_FALSE(bare.ecuAddress);
  EXPECT_FALSE(bare.bitMask);
  EXPECT_FALSE(bare.byteOrder);
  // Without ARRAY_SIZE or MATRIX_DIM a measurement is a single element, so the size is 1 and not
  // 0.
  EXPECT_EQ(bare.arraySize, 1u);
  EXPECT_FALSE(bare.readWrite);
  EXPECT_TRUE(bare.events.empty());

  // ECU_ADDRESS followed by a word leaves no address, and the object is read.
  EXPECT_FALSE(parseMeasurement(Parsed(std::string(kMeasurementHead) + "ECU_ADDRESS x /end MEASUREMENT").block)
                   .ecuAddress);
}

// MATRIX_DIM gives the product of its dimensions and wins over ARRAY_SIZE in either order. A zero
// dimension does not clear the product: 2 0 3 gives 6. With no number right after the keyword the
// size stays 1, even if a number follows later, as in "x 3".
TEST(ObjectBuilders, MatrixDim) {
  const struct {
    const char* keywords;
    std::uint32_t size;
  } cases[] = {
      {"MATRIX_DIM 2 0 3", 6},
      {"ARRAY_SIZE 4 MATRIX_DIM 2", 2},
      {"MATRIX_DIM 2 4 ARRAY_SIZE 5", 8},
      {"MATRIX_DIM", 1},
      {"MATRIX_DIM x 3", 1},
      {"ARRAY_SIZE 7", 7},
  };
  for (const auto& c : cases) {
    Parsed p(std::string(kMeasurementHead) + c.keywords + " /end MEASUREMENT");
    // The keywords are printed on failure because the cases share one head and would otherwise
    // look alike.
    EXPECT_EQ(parseMeasurement(p.block).arraySize, c.size) << c.keywords;
  }
  // A characteristic takes the same product into its number: 8 * 4 * 1 is 32, which replaces the 3
  // given by NUMBER.
  Parsed characteristic("/begin CHARACTERISTIC c \"\" VAL_BLK 0 L 0 CM 0 1 NUMBER 3 MATRIX_DIM 8 4 1 /end CHARACTERISTIC");
  EXPECT_EQ(parseCharacteristic(characteristic.block).number, 32u);
}

// Covers the fixed parameters, the optional keywords and the nested axis blocks of a map, then the
// defaults of a plain value.
TEST(ObjectBuilders, Characteristic) {
  Parsed p("/begin CHARACTERISTIC KF_IGN \"Ignition map\" MAP 0x80000010 RL_MAP 0.5 CM_DEG -10 50\n"
           "  ECU_ADDRESS_EXTENSION 1 BIT_MASK 0xFF BYTE_ORDER MSB_LAST EXTENDED_LIMITS -20 60 NUMBER 2\n"
           "  DISPLAY_IDENTIFIER ign FORMAT \"%4.1\" PHYS_UNIT \"deg\" STEP_SIZE 0.25 READ_ONLY\n"
           "  /begin AXIS_DESCR STD_AXIS n_eng CM_RPM 16 0 8000 AXIS_PTS_REF AX_N FORMAT \"%5.0\" /end AXIS_DESCR\n"
           "  /begin AXIS_DESCR COM_AXIS load NO_COMPU_METHOD 8 0 100 /end AXIS_DESCR\n"
           "/end CHARACTERISTIC");
  const Characteristic c = parseCharacteristic(p.block);
  EXPECT_EQ(c.name, "KF_IGN");
  EXPECT_EQ(c.type, CharacteristicType::MAP);
  EXPECT_EQ(c.address, 0x80000010u); // bit 31 kept
  EXPECT_EQ(c.addressExtension, 1);
  EXPECT_EQ(c.deposit, "RL_MAP");
  EXPECT_EQ(c.maxDiff, 0.5);
  EXPECT_EQ(c.conversion, "CM_DEG");
  EXPECT_EQ(c.lowerLimit, -10);
  EXPECT_EQ(c.upperLimit, 50);
  EXPECT_EQ(c.bitMask, 0xFFu);
  EXPECT_EQ(c.byteOrder, ByteOrder::MsbLast);
  // Asserted, not just expected, because the next lines dereference the optional.
  ASSERT_TRUE(c.extendedLimits);
  EXPECT_EQ(c.extendedLimits->first, -20);
  EXPECT_EQ(c.extendedLimits->second, 60);
  EXPECT_EQ(c.number, 2u);
  // The first axis has a FORMAT of its own, "%5.0". The characteristic must keep "%4.1", so a
  // keyword search must not run into child blocks.
  EXPECT_EQ(c.format, "%4.1");
  EXPECT_EQ(c.stepSize, 0.25);
  EXPECT_TRUE(c.readOnly);
  // Axes keep the order of the file, so index 0 is STD_AXIS and index 1 is COM_AXIS. The size is
  // asserted first because the lines below index into the vector.
  ASSERT_EQ(c.axisDescrs.size(), 2u);
  EXPECT_EQ(c.axisDescrs[0].attribute, "STD_AXIS");
  EXPECT_EQ(c.axisDescrs[0].inputQuantity, "n_eng");
  EXPECT_EQ(c.axisDescrs[0].maxAxisPoints, 16);
  EXPECT_EQ(c.axisDescrs[0].upperLimit, 8000);
  EXPECT_EQ(c.axisDescrs[0].axisPtsRef, "AX_N");
  EXPECT_EQ(c.axisDescrs[1].attribute, "COM_AXIS");
  // An axis without AXIS_PTS_REF gives an empty name and is not an error.
  EXPECT_EQ(c.axisDescrs[1].axisPtsRef, "");

  // EXTENDED_LIMITS needs two numbers. With "1 x" the whole pair is dropped, so no half-filled
  // limit appears, and the object is still read.
  Parsed halfLimits("/begin CHARACTERISTIC c \"\" VALUE 4 L 0 CM 0 1 EXTENDED_LIMITS 1 x /end CHARACTERISTIC");
  const Characteristic value = parseCharacteristic(halfLimits.block);
  EXPECT_FALSE(value.extendedLimits);
  EXPECT_EQ(value.number, 1u);
  EXPECT_FALSE(value.readOnly);
  EXPECT_FALSE(value.stepSize);
}

// Each conversion type brings its own data: coefficients for LINEAR and RAT_FUNC, a nested block
// for FORM, a table name for TAB_VERB. Fields the method does not give keep defaults that the
// checks below pin.
TEST(ObjectBuilders, CompuMethod) {
  Parsed linear("/begin COMPU_METHOD CM_LIN \"\" LINEAR \"%6.2\" \"km/h\" COEFFS_LINEAR 0.5 -10 REF_UNIT kmh "
                "/end COMPU_METHOD");
  const CompuMethod lin = parseCompuMethod(linear.block);
  EXPECT_EQ(lin.conversionType, ConversionType::LINEAR);
  EXPECT_EQ(lin.format, "%6.2");
  EXPECT_EQ(lin.unit, "km/h");
  EXPECT_EQ(lin.coeffsLinear, (std::array<double, 2>{0.5, -10}));
  // Without COEFFS the six values stay at the identity: (0*x*x + 1*x + 0) / (0*x*x + 0*x + 1) is
  // x.
  EXPECT_EQ(lin.coeffs, (std::array<double, 6>{0, 1, 0, 0, 0, 1}));

  Parsed rat("/begin COMPU_METHOD CM_RAT \"\" RAT_FUNC \"%4.1\" \"\" COEFFS 0 2 3 0 0 4 /end COMPU_METHOD");
  EXPECT_EQ(parseCompuMethod(rat.block).coeffs, (std::array<double, 6>{0, 2, 3, 0, 0, 4}));

  Parsed form("/begin COMPU_METHOD CM_F \"\" FORM \"%4.1\" \"\" /begin FORMULA \"X1*2\" FORMULA_INV \"X1/2\" "
              "/end FORMULA /end COMPU_METHOD");
  const CompuMethod f = parseCompuMethod(form.block);
  EXPECT_EQ(f.formula, "X1*2");
  EXPECT_EQ(f.formulaInv, "X1/2");
  // The linear default is the identity too: 1 * x + 0.
  EXPECT_EQ(f.coeffsLinear, (std::array<double, 2>{1, 0}));

  Parsed verbal("/begin COMPU_METHOD CM_V \"\" TAB_VERB \"%0.0\" \"\" COMPU_TAB_REF VT_GEAR STATUS_STRING_REF ST "
                "/end COMPU_METHOD");
  // Neither VT_GEAR nor ST is defined in this text, so the builder stores the names and leaves the
  // lookup to others.
  const CompuMethod v = parseCompuMethod(verbal.block);
  EXPECT_EQ(v.compuTabRef, "VT_GEAR");
  EXPECT_EQ(v.statusStringRef, "ST");
}

// Each text breaks one rule, and the reason must match to the letter. Names are case sensitive, so
// 'ubyte' is unknown. A left-out long identifier shows up as the wrong kind of item, since the
// next word is read in its place. COEFFS is counted even for IDENTICAL, which does not need it.
// The entry count 4294967296 must not wrap to 0, or the table would be accepted as empty; instead
// the one entry is read and the next is missing.
TEST(ObjectBuilders, RejectionReasons) {
  const std::string m = kMeasurementHead;
  const struct {
    std::string text;
    const char* reason;
  } cases[] = {
      {"/begin MEASUREMENT n \"\" ubyte CM 1 0 0 1 /end MEASUREMENT", "unknown data type 'ubyte'"},
      {"/begin MEASUREMENT n \"\" UBYTE CM x 0 0 1 /end MEASUREMENT", "resolution must be a number, got 'x'"},
      {"/begin MEASUREMENT n UBYTE CM 1 0 0 1 /end MEASUREMENT", "long identifier must be a string"},
      {"/begin MEASUREMENT \"n\" \"\" UBYTE /end MEASUREMENT", "name must not be a string"},
      {"/begin MEASUREMENT n \"\" UBYTE CM 1 0 0 /end MEASUREMENT", "missing upper limit"},
      {"/begin CHARACTERISTIC c \"\" SCALAR 0 L 0 CM 0 1 /end CHARACTERISTIC", "unknown characteristic type 'SCALAR'"},
      {"/begin CHARACTERISTIC c \"\" VALUE -4 L 0 CM 0 1 /end CHARACTERISTIC", "address must be a non-negative integer"},
      {"/begin CHARACTERISTIC c \"\" VALUE 1.5 L 0 CM 0 1 /end CHARACTERISTIC", "address must be a non-negative integer"},
      {"/begin CHARACTERISTIC c \"\" MAP 0 L 0 CM 0 1 /begin AXIS_DESCR STD_AXIS a CM 4 0 1 /end AXIS_DESCR "
       "/begin AXIS_DESCR STD_AXIS b CM 4 0 /end AXIS_DESCR /end CHARACTERISTIC",
       "missing upper limit"},
      {"/begin CHARACTERISTIC c \"\" CURVE 0 L 0 CM 0 1 /begin AXIS_DESCR STD_AXIS a CM -1 0 1 /end AXIS_DESCR "
       "/end CHARACTERISTIC",
       "max axis points must be a non-negative integer"},
      {"/begin COMPU_METHOD cm \"\" IDENTICAL \"%4.1\" \"\" COEFFS 1 2 3 4 5 /end COMPU_METHOD", "COEFFS needs 6 numbers"},
      {"/begin COMPU_METHOD cm \"\" IDENTICAL \"%4.1\" \"\" COEFFS_LINEAR 1 /end COMPU_METHOD",
       "COEFFS_LINEAR needs 2 numbers"},
      {"/begin COMPU_METHOD cm \"\" LINEAR \"%4.1\" \"\" /end COMPU_METHOD", "LINEAR without COEFFS_LINEAR"},
      {"/begin COMPU_METHOD cm \"\" RAT_FUNC \"%4.1\" \"\" /end COMPU_METHOD", "RAT_FUNC without COEFFS"},
      {"/begin COMPU_METHOD cm \"\" FORM \"%4.1\" \"\" /end COMPU_METHOD", "FORM without FORMULA"},
      {"/begin COMPU_METHOD cm \"\" FORM \"%4.1\" \"\" /begin FORMULA /end FORMULA /end COMPU_METHOD", "missing formula"},
      {"/begin COMPU_METHOD cm \"\" FORM \"%4.1\" \"\" /begin FORMULA X1 /end FORMULA /end COMPU_METHOD",
       "formula must be a string"},
      {"/begin COMPU_METHOD cm \"\" TAB_VERB \"%4.1\" \"\" /end COMPU_METHOD", "table conversion without COMPU_TAB_REF"},
      {"/begin COMPU_METHOD cm \"\" TAB_INTP \"%4.1\" \"\" /end COMPU_METHOD", "table conversion without COMPU_TAB_REF"},
      {"/begin COMPU_METHOD cm \"\" CURVE \"%4.1\" \"\" /end COMPU_METHOD", "unknown conversion type 'CURVE'"},
      {"/begin COMPU_METHOD cm \"\" IDENTICAL %4.1 \"\" /end COMPU_METHOD", "format must be a string"},
      {"/begin COMPU_VTAB vt \"\" TAB_VERB 2 0 \"off\" 1 /end COMPU_VTAB", "missing OutVal"},
      {"/begin COMPU_VTAB vt \"\" TAB_VERB -1 /end COMPU_VTAB", "number of entries must be a non-negative integer"},
      {"/begin COMPU_VTAB vt \"\" TAB_VERB 1 0 off /end COMPU_VTAB", "OutVal must be a string"},
      {"/begin COMPU_VTAB vt \"\" TAB_VERB 4294967296 0 \"a\" /end COMPU_VTAB", "missing InVal"},
  };
  for (const auto& c : cases) {
    Parsed p(c.text);
    const std::string_view kind = p.block.name;
    // Stays empty when the block name matches none of the four kinds below, so a mistyped case
    // fails the comparison instead of being skipped.
    std::string reason;
    if (kind == "MEASUREMENT") reason = reasonOf([&] { parseMeasurement(p.block); });
    if (kind == "CHARACTERISTIC") reason = reasonOf([&] { parseCharacteristic(p.block); });
    if (kind == "COMPU_METHOD") reason = reasonOf([&] { parseCompuMethod(p.block); });
    // The flag is false because these tables give one InVal per entry; the range form is tested in
    // VerbalTables.
    if (kind == "COMPU_VTAB") reason = reasonOf([&] { parseCompuVtab(p.block, false); });
    EXPECT_EQ(reason, c.reason) << c.text;
  }
}

// Tests both table forms. The flag passed to parseCompuVtab selects how an entry is read: InVal
// and text, or minimum, maximum and text. The range form also has no conversion type word before
// its count.
TEST(ObjectBuilders, VerbalTables) {
  Parsed vtab("/begin COMPU_VTAB VT \"\" TAB_VERB 2 0 \"off\" 1 \"on\" 2 \"ignored\" DEFAULT_VALUE \"?\" /end COMPU_VTAB");
  const CompuVtab t = parseCompuVtab(vtab.block, false);
  EXPECT_EQ(t.name, "VT");
  // The declared count of 2 decides, so the third pair is left out. DEFAULT_VALUE behind the
  // surplus pair is still found.
  ASSERT_EQ(t.entries.size(), 2u);
  EXPECT_EQ(t.entries[0].min, 0);
  // A single InVal fills both ends of the interval, so users can treat both table forms as ranges.
  EXPECT_EQ(t.entries[0].max, 0);
  EXPECT_EQ(t.entries[0].text, "off");
  EXPECT_EQ(t.entries[1].min, 1);
  EXPECT_EQ(t.entries[1].max, 1);
  EXPECT_EQ(t.defaultValue, "?");

  Parsed range("/begin COMPU_VTAB_RANGE VR \"\" 2 0 9 \"low\" 10 99.5 \"high\" /end COMPU_VTAB_RANGE");
  const CompuVtab r = parseCompuVtab(range.block, true);
  ASSERT_EQ(r.entries.size(), 2u);
  EXPECT_EQ(r.entries[0].min, 0);
  EXPECT_EQ(r.entries[0].max, 9);
  EXPECT_EQ(r.entries[0].text, "low");
  EXPECT_EQ(r.entries[1].max, 99.5);
  // Only one number comes before the text, so "low" lands where the maximum is expected.
  Parsed badRange("/begin COMPU_VTAB_RANGE VR2 \"\" 1 0 \"low\" /end COMPU_VTAB_RANGE");
  EXPECT_EQ(reasonOf([&] { parseCompuVtab(badRange.block, true); }), "InValMax must be a number, got 'low'");
}

// The count comes first and then that many pairs: 2 0 0.5 100 50 gives (0, 0.5) and (100, 50).
TEST(ObjectBuilders, CompuTab) {
  Parsed good("/begin COMPU_TAB TAB \"\" TAB_INTP 2 0 0.5 100 50 DEFAULT_VALUE_NUMERIC -1 /end COMPU_TAB");
  const CompuTab t = parseCompuTab(good.block);
  EXPECT_EQ(t.conversionType, ConversionType::TAB_INTP);
  EXPECT_EQ(t.pairs, (std::vector<std::pair<double, double>>{{0, 0.5}, {100, 50}}));
  EXPECT_EQ(t.defaultNumeric, -1);

  // Three pairs are declared and two are present, so the third InVal is missing. A short table is
  // rejected, not cut to what is there.
  Parsed shortTab("/begin COMPU_TAB tab_gear \"\" TAB_NOINTP 3 0 0 1 1 /end COMPU_TAB");
  EXPECT_EQ(reasonOf([&] { parseCompuTab(shortTab.block); }), "missing InVal");
  Parsed negative("/begin COMPU_TAB neg \"\" TAB_NOINTP -2 /end COMPU_TAB");
  EXPECT_EQ(reasonOf([&] { parseCompuTab(negative.block); }), "number of value pairs must be a non-negative integer");
  Parsed empty("/begin COMPU_TAB /end COMPU_TAB");
  EXPECT_EQ(reasonOf([&] { parseCompuTab(empty.block); }), "missing name");
}

// Entries are found by keyword, so the stray string after the name and the unhandled
// ALIGNMENT_BYTE do no harm. AXIS_PTS_X, NO_AXIS_PTS_X and FIX_NO_AXIS_PTS_X contain one another
// and must match as whole words.
TEST(ObjectBuilders, RecordLayout) {
  Parsed full("/begin RECORD_LAYOUT RL \"ignored\" FNC_VALUES 1 SWORD COLUMN_DIR DIRECT AXIS_PTS_X 3 UBYTE INDEX_INCR "
              "DIRECT NO_AXIS_PTS_X 2 UWORD FIX_NO_AXIS_PTS_X 0x11 ALIGNMENT_BYTE 1 /end RECORD_LAYOUT");
  const RecordLayout r = parseRecordLayout(full.block);
  ASSERT_TRUE(r.fncValues);
  EXPECT_EQ(r.fncValues->position, 1);
  EXPECT_EQ(r.fncValues->dataType, DataType::SWORD);
  EXPECT_EQ(r.fncValuesIndexMode, "COLUMN_DIR");
  ASSERT_TRUE(r.axisPtsX);
  EXPECT_EQ(r.axisPtsX->position, 3);
  EXPECT_EQ(r.axisPtsX->dataType, DataType::UBYTE);
  ASSERT_TRUE(r.noAxisPtsX);
  EXPECT_EQ(r.noAxisPtsX->dataType, DataType::UWORD);
  // 0x11 is 17; this keyword carries a bare count, with no position or data type.
  EXPECT_EQ(r.fixNoAxisPtsX, 17);
  // An incomplete FNC_VALUES leaves the field unset without an error, while an unknown data type
  // in a complete one, as below, rejects the layout.
  Parsed bare("/begin RECORD_LAYOUT RL2 FNC_VALUES 1 /end RECORD_LAYOUT");
  EXPECT_FALSE(parseRecordLayout(bare.block).fncValues);
  Parsed bad("/begin RECORD_LAYOUT RL3 FNC_VALUES 1 INT16 COLUMN_DIR DIRECT /end RECORD_LAYOUT");
  EXPECT_EQ(reasonOf([&] { parseRecordLayout(bad.block); }), "unknown data type 'INT16'");
}

// The parameter order differs from a characteristic: the address comes first and the input
// quantity stands before the record layout. Reading in the wrong order would swap n_eng and RL_AX,
// which the checks tell apart.
TEST(ObjectBuilders, AxisPts) {
  Parsed p("/begin AXIS_PTS AX_N \"speed axis\" 0x9000 n_eng RL_AX 0 CM_RPM 0x10 0 8000 FORMAT \"%5.0\" "
           "ECU_ADDRESS_EXTENSION 2 /end AXIS_PTS");
  const AxisPts a = parseAxisPts(p.block);
  EXPECT_EQ(a.name, "AX_N");
  EXPECT_EQ(a.address, 0x9000u);
  EXPECT_EQ(a.inputQuantity, "n_eng");
  EXPECT_EQ(a.deposit, "RL_AX");
  EXPECT_EQ(a.conversion, "CM_RPM");
  EXPECT_EQ(a.maxAxisPoints, 16);
  EXPECT_EQ(a.upperLimit, 8000);
  EXPECT_EQ(a.addressExtension, 2);

  Parsed bad("/begin AXIS_PTS AX \"\" -1 n RL 0 CM 4 0 1 /end AXIS_PTS");
  EXPECT_EQ(reasonOf([&] { parseAxisPts(bad.block); }), "address must be a non-negative integer");
}

} // namespace
} // namespace q7::a2l
