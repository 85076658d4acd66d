// The A2L text writer: the exact lines of each block, its two kinds of edges,
// and a module of its blocks read back by the A2L reader as written.
#include <gtest/gtest.h>

#include <string>

#include "a2l/A2lReader.h"
#include "a2l/A2lTextWriter.h"

namespace q7::a2l {
namespace {

// Sets every optional field, so that each optional line has to show up in the blocks written from
// it. Further tests compare and read back these very values, so a change here has to be made there
// too.
A2lObjectText fullObject() {
  A2lObjectText object;
  object.name = "bits";
  // This field is expected with its quotes and escapes already in place: the writer copies it as
  // it stands. An unquoted text here would come out as bare words.
  object.quotedLongIdentifier = quoteA2lText("a \"b\" c:\\d");
  object.dataType = "ULONG";
  object.recordLayout = "RL_ULONG";
  object.conversion = "CM_bits";
  object.lowerLimit = -1.5;
  object.upperLimit = 4095;
  object.address = 0x4010;
  object.bitMask = 0xFFF00;
  object.addressExtension = 2;
  object.readWrite = true;
  object.event = 3;
  return object;
}

// Covers the small formatting helpers that the blocks are built from.
TEST(A2lTextWriter, TextsNumbersAndAddresses) {
  EXPECT_EQ(quoteA2lText(""), "\"\"");
  // Quotes and backslashes get a backslash in front, while the line break is kept as a raw
  // character within the quotes.
  EXPECT_EQ(quoteA2lText("a\"b\\c\n"), "\"a\\\"b\\\\c\n\"");
  EXPECT_EQ(formatA2lNumber(0.1), "0.1");
  EXPECT_EQ(formatA2lNumber(4294967295.0), "4294967295");
  EXPECT_EQ(formatA2lNumber(1e-20), "1e-20");
  // The second argument is the least number of digits, not a fixed width: 0x10 is padded to eight,
  // while 0x3F0 keeps its three digits when two are asked for.
  EXPECT_EQ(formatA2lHex(0x3F0, 2), "0x3F0");
  EXPECT_EQ(formatA2lHex(0x10, 8), "0x00000010");
  EXPECT_EQ(formatA2lHex(0xFFFFFFFFFFFFFFFFull, 4), "0xFFFFFFFFFFFFFFFF");
}

// Raw integer limits are written exactly and within their type; physical
// and float limits with ten digits.
TEST(A2lTextWriter, LimitsOfIntegerTypesAreExact) {
  struct Case {
    double value;
    const char* type;
    const char* text;
  };
  // A double can't hold 18446744073709551615, the largest A_UINT64: the nearest one is 2^64, one
  // too high, so the writer brings it back to the type's maximum. The same goes for 2^63 with
  // A_INT64, while -2^63 is exact. With no type, 2^40 - 1 is rounded to ten digits,
  // 1.099511628e+12. A fraction such as 0.5 is kept even for an integer type.
  for (const Case& c : {Case{1099511627775.0, "A_UINT64", "1099511627775"}, // a 40-bit field
                        Case{18446744073709551616.0, "A_UINT64", "18446744073709551615"},
                        Case{-9223372036854775808.0, "A_INT64", "-9223372036854775808"},
                        Case{9223372036854775808.0, "A_INT64", "9223372036854775807"},
                        Case{4294967295.0, "ULONG", "4294967295"}, Case{-128, "SBYTE", "-128"},
                        Case{1099511627775.0, "", "1.099511628e+12"}, Case{0.5, "ULONG", "0.5"},
                        Case{3.4e38, "FLOAT32_IEEE", "3.4e+38"}})
    EXPECT_EQ(formatA2lLimit(c.value, c.type), c.text) << c.value << " " << c.type;
}

TEST(A2lTextWriter, ObjectsWithEveryOptionalLineInOneOrder) {
  // The two zeros after the conversion are resolution and accuracy, which are written as 0 here.
  // The event number 3 is padded to four hex digits. The data type is used but the record layout
  // is not; in a CHARACTERISTIC it is the other way round.
  EXPECT_EQ(measurementBlock(fullObject()),
            "    /begin MEASUREMENT bits \"a \\\"b\\\" c:\\\\d\"\n"
            "      ULONG CM_bits 0 0 -1.5 4095\n"
            "      ECU_ADDRESS 0x00004010\n"
            "      BIT_MASK 0xFFF00\n"
            "      ECU_ADDRESS_EXTENSION 2\n"
            "      READ_WRITE\n"
            "      /begin IF_DATA XCP\n"
            "        /begin DAQ_EVENT FIXED_EVENT_LIST EVENT 0x0003 /end DAQ_EVENT\n"
            "      /end IF_DATA\n"
            "    /end MEASUREMENT\n");
  // A characteristic has no READ_WRITE or event lines; bare edges start at
  // "/begin" and end at the block's keyword.
  EXPECT_EQ(characteristicBlock(fullObject(), A2lBlockEdges::Bare),
            "/begin CHARACTERISTIC bits \"a \\\"b\\\" c:\\\\d\"\n"
            "      VALUE 0x00004010 RL_ULONG 0 CM_bits -1.5 4095\n"
            "      BIT_MASK 0xFFF00\n"
            "      ECU_ADDRESS_EXTENSION 2\n"
            "    /end CHARACTERISTIC");
  // Sets just what a block can't do without. The address line stays even at 0, whereas bit mask,
  // address extension, READ_WRITE and event vanish when they are not set.
  A2lObjectText plain;
  plain.name = "n";
  plain.quotedLongIdentifier = "\"\"";
  plain.dataType = "UBYTE";
  plain.conversion = "NO_COMPU_METHOD";
  EXPECT_EQ(measurementBlock(plain), "    /begin MEASUREMENT n \"\"\n"
                                     "      UBYTE NO_COMPU_METHOD 0 0 0 0\n"
                                     "      ECU_ADDRESS 0x00000000\n"
                                     "    /end MEASUREMENT\n");
}

// Each kind of conversion adds its own line below the shared header: none for IDENTICAL, the
// coefficients for LINEAR, the table's name for TAB_VERB.
TEST(A2lTextWriter, ConversionsTablesAndLayouts) {
  A2lCompuMethodText method;
  method.name = "CM_a";
  method.format = "%6.0";
  method.unit = "rpm";
  // No type was set, so this also pins IDENTICAL as the default.
  EXPECT_EQ(compuMethodBlock(method), "    /begin COMPU_METHOD CM_a \"\" IDENTICAL \"%6.0\" \"rpm\"\n"
                                      "    /end COMPU_METHOD\n");
  // The same object goes on with its name, format and unit, and gains what a linear rule needs.
  // Factor comes before offset in the line: 0.5 -10.
  method.type = A2lCompuMethodText::Type::Linear;
  method.longIdentifier = "rule";
  method.factor = 0.5;
  method.offset = -10;
  EXPECT_EQ(compuMethodBlock(method, A2lBlockEdges::Bare), "/begin COMPU_METHOD CM_a \"rule\" LINEAR \"%6.0\" \"rpm\"\n"
                                                           "      COEFFS_LINEAR 0.5 -10\n"
                                                           "    /end COMPU_METHOD");
  // Starts afresh, so that unit, long identifier and coefficients of the linear rule don't carry
  // over into the next block.
  method = {};
  method.name = "CM_v";
  method.type = A2lCompuMethodText::Type::TabVerb;
  method.format = "%8.0";
  method.compuTabRef = "VT_v";
  EXPECT_EQ(compuMethodBlock(method), "    /begin COMPU_METHOD CM_v \"\" TAB_VERB \"%8.0\" \"\"\n"
                                      "      COMPU_TAB_REF VT_v\n"
                                      "    /end COMPU_METHOD\n");
  // The number behind TAB_VERB is the count of entries. Their texts are passed in plain and quoted
  // by the writer, unlike the long identifier of an A2lObjectText.
  EXPECT_EQ(compuVtabBlock("VT_v", {{-1, "off"}, {1, "on \"1\""}}), "    /begin COMPU_VTAB VT_v \"\" TAB_VERB 2\n"
                                                                   "      -1 \"off\"\n"
                                                                   "      1 \"on \\\"1\\\"\"\n"
                                                                   "    /end COMPU_VTAB\n");
  EXPECT_EQ(recordLayoutBlock("RL_ULONG", "ULONG"), "    /begin RECORD_LAYOUT RL_ULONG\n"
                                                    "      FNC_VALUES 1 ULONG COLUMN_DIR DIRECT\n"
                                                    "    /end RECORD_LAYOUT\n");
}

// Writes a whole module and parses it again, so that writer and reader are held to the same
// syntax. A change to one that the other doesn't follow shows up here.
TEST(A2lTextWriter, ModuleOfItsBlocksReadsBackAsWritten) {
  A2lCompuMethodText method;
  method.name = "CM_bits";
  method.type = A2lCompuMethodText::Type::TabVerb;
  method.format = "%8.0";
  method.compuTabRef = "VT_bits";
  A2lObjectText parameter = fullObject();
  parameter.name = "param";
  // The blocks can simply be strung together because, with the default edges, each ends in a line
  // break. Bare ones would run into each other.
  const std::string text = "ASAP2_VERSION 1 61\n/begin PROJECT P \"\"\n  /begin MODULE M \"\"\n" +
                           compuMethodBlock(method) + compuVtabBlock("VT_bits", {{0, "zero"}, {1, "one"}}) +
                           recordLayoutBlock("RL_ULONG", "ULONG") + measurementBlock(fullObject()) +
                           characteristicBlock(parameter) + "  /end MODULE\n/end PROJECT\n";
  auto parsed = parse(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  const A2lFile file = std::move(parsed).value();
  // The streamed message is evaluated only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(file.warnings.empty()) << file.warnings.front();
  const Module& module = file.modules.front();
  const Measurement* measurement = module.findMeasurement("bits");
  ASSERT_NE(measurement, nullptr);
  // The escapes are undone on reading, which gives back the text that fullObject passed to
  // quoteA2lText.
  EXPECT_EQ(measurement->longIdentifier, "a \"b\" c:\\d");
  EXPECT_EQ(measurement->ecuAddress, 0x4010u);
  EXPECT_EQ(measurement->bitMask, 0xFFF00u);
  EXPECT_EQ(measurement->addressExtension, 2);
  EXPECT_TRUE(measurement->readWrite);
  // The event travels in the IF_DATA XCP block inside the MEASUREMENT, so this also proves that
  // the reader finds it there.
  EXPECT_EQ(measurement->events, std::vector<std::uint16_t>{3});
  const Characteristic* characteristic = module.findCharacteristic("param");
  ASSERT_NE(characteristic, nullptr);
  // What the writer calls recordLayout is named deposit on the reader's side.
  EXPECT_EQ(characteristic->deposit, "RL_ULONG");
  EXPECT_EQ(characteristic->bitMask, 0xFFF00u);
  EXPECT_EQ(characteristic->addressExtension, 2);
  ASSERT_NE(module.findCompuVtab("VT_bits"), nullptr);
  EXPECT_EQ(module.findCompuVtab("VT_bits")->entries.size(), 2u);
  ASSERT_NE(module.findRecordLayout("RL_ULONG"), nullptr);
}

} // namespace
} // namespace q7::a2l
