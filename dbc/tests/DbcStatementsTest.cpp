#include "dbc/DbcReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dbc/tests/ParsedText.h"

namespace q7::dbc {
namespace {

// A message with one plain 8-bit signal S, for the statements that refer to it.
const std::string kMessage = "BO_ 100 M: 8 ECU\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" X\n";

TEST(DbcStatements, VersionAndNodes) {
  Database database = parseOk("VERSION \"v 1.2\"\nBU_: A B\n C\n");
  EXPECT_EQ(database.version, "v 1.2");
  EXPECT_EQ(database.nodes, (std::vector<std::string>{"A", "B"})); // C begins a line: not a node
  // VERSION without a string leaves the version empty, and the last node, Y, is read although no
  // line break follows it.
  database = parseOk("VERSION\nBU_ X Y");
  EXPECT_EQ(database.version, "");
  EXPECT_EQ(database.nodes, (std::vector<std::string>{"X", "Y"}));
}

TEST(DbcStatements, MessageFields) {
  const Database database = parseOk("BO_ 2024 Engine_Data: 8 ECU1\n"
                                    "BO_ 2 NoSender: 0\n"
                                    "BO_ 3 Big: 64 X\n");
  ASSERT_EQ(database.messages.size(), 3u);
  const Message& first = database.messages[0];
  EXPECT_EQ(first.id, 2024u);
  EXPECT_FALSE(first.extended);
  EXPECT_EQ(first.name, "Engine_Data");
  EXPECT_EQ(first.size, 8);
  EXPECT_EQ(first.transmitter, "ECU1");
  EXPECT_EQ(database.messages[1].transmitter, "");
  EXPECT_EQ(database.messages[1].size, 0);
  EXPECT_EQ(database.messages[2].size, 64);
  EXPECT_EQ(parseError("\nBO_ 3 Big: 65 X\n"), "DBC line 2: message Big: size 65 > 64");
}

// An identifier is extended when bit 31 is set or when its value is above 0x7FF, and the stored id
// has the flag bits removed. 2304 is 0x900, too large for 11 bits, so it is extended without the
// flag, while 2047 is the largest standard one. 3758096383 is 0xDFFFFFFF: bits 31 and 30 go and
// 0x1FFFFFFF stays.
TEST(DbcStatements, IdentifierRule) {
  struct Case {
    const char* raw;
    std::uint32_t id;
    bool extended;
  };
  const Case cases[] = {
      {"2147483939", 0x123, true}, // bit 31 and 0x123
      {"2304", 0x900, true},
      {"2047", 0x7FF, false},
      {"291", 0x123, false},
      {"3758096383", 0x1FFFFFFF, true},
  };
  for (const auto& c : cases) {
    const Database database = parseOk(std::string("BO_ ") + c.raw + " M: 8 X\n");
    ASSERT_EQ(database.messages.size(), 1u);
    EXPECT_EQ(database.messages[0].id, c.id) << c.raw;
    EXPECT_EQ(database.messages[0].extended, c.extended) << c.raw;
    // A message is keyed by its id together with the format, so the same number in the other
    // format must find nothing.
    EXPECT_NE(database.findMessage(c.id, c.extended), nullptr) << c.raw;
    EXPECT_EQ(database.findMessage(c.id, !c.extended), nullptr) << c.raw;
  }
}

TEST(DbcStatements, ExtendedIdentifierInEveryStatement) {
  // 2147483748 is 0x80000064, bit 31 plus 100. Statements that refer to a message carry this raw
  // number too, so they must reduce it as BO_ does; comparing it unreduced with the stored id 100
  // would miss the message.
  const Database database = parseOk("BO_ 2147483748 M: 8 X\n"
                                    " SG_ F : 0|32@1+ (1,0) [0|0] \"\" X\n"
                                    "CM_ BO_ 2147483748 \"message\";\n"
                                    "CM_ SG_ 2147483748 F \"signal\";\n"
                                    "BA_ \"GenMsgCycleTime\" BO_ 2147483748 20;\n"
                                    "VAL_ 2147483748 F 1 \"one\" ;\n"
                                    "SIG_VALTYPE_ 2147483748 F : 1;\n");
  const Message* message = database.findMessage(100, true);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(database.findMessage(100, false), nullptr);
  EXPECT_EQ(message->comment, "message");
  EXPECT_EQ(message->signals[0].comment, "signal");
  EXPECT_EQ(message->cycleTimeMs, 20u);
  EXPECT_EQ(message->signals[0].valueDescriptions.size(), 1u);
  EXPECT_EQ(message->signals[0].valueType, ValueType::Float);
}

TEST(DbcStatements, IdentifierUsedTwiceDropsTheMessageAndItsSignals) {
  // The first message with an identifier wins. Dropping Second also leaves no message open, so B
  // and C are reported as outside of a message instead of joining First. The last BO_ is dropped
  // for its identifier, not for its name.
  const Database database = parseOk("BO_ 100 First: 8 X\n"
                                    " SG_ A : 0|8@1+ (1,0) [0|0] \"\" X\n"
                                    "BO_ 100 Second: 8 X\n"
                                    " SG_ B : 0|8@1+ (1,0) [0|0] \"\" X\n"
                                    " SG_ C : 8|8@1+ (1,0) [0|0] \"\" X\n"
                                    "BO_ 100 First: 4 X\n"); // a name may repeat, the key may not
  ASSERT_EQ(database.messages.size(), 1u);
  EXPECT_EQ(database.messages[0].name, "First");
  EXPECT_EQ(database.messages[0].signals.size(), 1u);
  const std::vector<std::string> expected = {
      "message Second: identifier used twice, ignored",
      "signal B (line 4) outside of a message, ignored",
      "signal C (line 5) outside of a message, ignored",
      "message First: identifier used twice, ignored",
  };
  EXPECT_EQ(database.warnings, expected);
}

TEST(DbcStatements, SignalFields) {
  // Byte order 0 with sign '-' makes Speed Motorola and Signed. Receivers may be separated by
  // commas, blanks or both, and Later has none at all.
  const Database database =
      parseOk("BO_ 100 M: 8 ECU\n"
              " SG_ Speed : 7|16@0- (0.01,-5) [-100|300.5] \"  km/h  \" ABS, ESP,TCU\n"
              " SG_ Flag : 16|1@1+ (1,0) [0|1] \"\" ABS ESP TCU\n"
              "SG_ Later : 24|8@1+ (1,0) [0|0] \"\"\n"
              "BO_ 200 Other: 8 ECU\n"
              "CM_ \"file comment\";\n"
              "SG_ Tail : 511|1@1+ (1,0) [0|0] \"\" X\n");
  const Message& message = database.messages.at(0);
  ASSERT_EQ(message.signals.size(), 3u);
  const Signal& speed = message.signals[0];
  EXPECT_EQ(speed.startBit, 7);
  EXPECT_EQ(speed.length, 16);
  EXPECT_TRUE(speed.motorola);
  EXPECT_EQ(speed.valueType, ValueType::Signed);
  EXPECT_EQ(speed.factor, 0.01);
  EXPECT_EQ(speed.offset, -5);
  EXPECT_EQ(speed.minimum, -100);
  EXPECT_EQ(speed.maximum, 300.5);
  EXPECT_EQ(speed.unit, "  km/h"); // trailing blanks go, leading ones stay
  EXPECT_EQ(speed.receivers, (std::vector<std::string>{"ABS", "ESP", "TCU"}));
  EXPECT_EQ(message.signals[1].receivers, speed.receivers);
  EXPECT_FALSE(message.signals[1].motorola);
  EXPECT_EQ(message.signals[2].name, "Later"); // SG_ belongs to the last BO_
  // An SG_ after other statements still belongs to the last BO_; start bit 511 is allowed.
  ASSERT_EQ(database.messages.at(1).signals.size(), 1u);
  EXPECT_EQ(database.messages[1].signals[0].name, "Tail");
  // Tail lies in byte 63 and so needs 64 bytes against the 8 of its message: it is warned about
  // but kept.
  EXPECT_EQ(database.warnings,
            (std::vector<std::string>{"message Other: signal Tail exceeds the message size"}));
}

TEST(DbcStatements, SignalWarnings) {
  // Early comes before the first BO_ and has no message to join, so it is dropped, as is the
  // second S. Wide covers bits 60 to 67 and would need a ninth byte, yet it stays in the message.
  const Database database = parseOk(" SG_ Early : 0|8@1+ (1,0) [0|0] \"\" X\n" + kMessage +
                                    " SG_ S : 8|8@1+ (1,0) [0|0] \"\" X\n"
                                    " SG_ Wide : 60|8@1+ (1,0) [0|0] \"\" X\n");
  const std::vector<std::string> expected = {
      "signal Early (line 1) outside of a message, ignored",
      "message M: signal S defined twice, ignored",
      "message M: signal Wide exceeds the message size",
  };
  EXPECT_EQ(database.warnings, expected);
  ASSERT_EQ(database.messages[0].signals.size(), 2u);
  EXPECT_EQ(database.messages[0].signals[0].startBit, 0); // the first S stays
  EXPECT_EQ(database.messages[0].signals[1].name, "Wide");
}

TEST(DbcStatements, SignalErrors) {
  struct Case {
    const char* line;
    const char* message;
  };
  // A token between the name and ':' is taken as the multiplexer indicator, which is why a missing
  // ':' is reported as the unknown indicator '0'. The token after '@' is judged as a whole, so
  // '1+-' is refused rather than read as '1+'. Start bits end at 511 and lengths run from 1 to 64.
  const Case cases[] = {
      {" SG_ A k1 : 0|8@1+ (1,0) [0|0] \"\" X", "DBC line 2: signal A: unknown multiplexer indicator 'k1'"},
      {" SG_ A M1 : 0|8@1+ (1,0) [0|0] \"\" X", "DBC line 2: signal A: unknown multiplexer indicator 'M1'"},
      {" SG_ A : 0|8@2+ (1,0) [0|0] \"\" X", "DBC line 2: signal A: byte order and sign expected, found '2+'"},
      {" SG_ A : 0|8@1 (1,0) [0|0] \"\" X", "DBC line 2: signal A: byte order and sign expected, found '1'"},
      {" SG_ A : 0|8@1+- (1,0) [0|0] \"\" X", "DBC line 2: signal A: byte order and sign expected, found '1+-'"},
      {" SG_ A : 512|1@1+ (1,0) [0|0] \"\" X", "DBC line 2: signal A: start bit 512 / length 1 not supported"},
      {" SG_ A : 0|65@1+ (1,0) [0|0] \"\" X", "DBC line 2: signal A: start bit 0 / length 65 not supported"},
      {" SG_ A : 0|0@1+ (1,0) [0|0] \"\" X", "DBC line 2: signal A: start bit 0 / length 0 not supported"},
      {" SG_ A 0|8@1+ (1,0) [0|0] \"\" X", "DBC line 2: signal A: unknown multiplexer indicator '0'"},
      {" SG_ A : 0 8@1+ (1,0) [0|0] \"\" X", "DBC line 2: '|' expected, found '8'"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseError("BO_ 1 M: 8 X\n" + std::string(c.line)), c.message) << c.line;
}

// A lone "m" (as in vw_pq) is read as a plain signal with a warning; the rest
// of the message and of the file is read.
TEST(DbcStatements, MultiplexIndicatorWithoutValue) {
  const Database database = parseOk("BO_ 1088 Getriebe_2: 8 Getriebe\n"
                                    " SG_ Multiplex_Code M : 0|2@1+ (1,0) [0|3] \"\" XXX\n"
                                    " SG_ Wahlhebel m : 2|4@1+ (1,0) [0|15] \"\" XXX\n"
                                    " SG_ Gang m0 : 8|4@1+ (1,0) [0|15] \"\" XXX\n"
                                    "BO_ 1089 Next: 8 XXX\n");
  ASSERT_EQ(database.messages.size(), 2u);
  const Message& message = database.messages[0];
  ASSERT_EQ(message.signals.size(), 3u);
  EXPECT_EQ(message.signals[1].muxKind, MuxKind::None);
  EXPECT_EQ(message.signals[1].startBit, 2);
  EXPECT_EQ(message.signals[2].muxKind, MuxKind::Multiplexed);
  // 0x3D has 1 in its two lowest bits, so Multiplex_Code reads 1. Wahlhebel is present all the
  // same, because a plain signal does not depend on the multiplexor.
  const std::uint8_t frame[8] = {0x3D, 1};
  EXPECT_TRUE(message.signalPresent(message.signals[1], frame));
  EXPECT_EQ(database.warnings,
            (std::vector<std::string>{
                "signal Wahlhebel (line 3): multiplexer indicator 'm' without a value, read as a plain signal"}));
}

TEST(DbcStatements, MultiplexIndicators) {
  // The digits after 'm' give the value and what follows them is ignored: m7x is 7 and m12M is 12.
  // Without a number mx counts as 0, unlike a lone 'm', which makes a plain signal. 4294967296 is
  // one above the 32-bit range and is held at 4294967295; m-1 ends at the same value.
  const Database database = parseOk("BO_ 1 M: 8 X\n"
                                    " SG_ Mux M : 0|8@1+ (1,0) [0|0] \"\" X\n"
                                    " SG_ A m3M : 8|8@1+ (1,0) [0|0] \"\" X\n"
                                    " SG_ B m7x : 16|8@1+ (1,0) [0|0] \"\" X\n"
                                    " SG_ C mx : 24|8@1+ (1,0) [0|0] \"\" X\n"
                                    " SG_ D m4294967296 : 32|8@1+ (1,0) [0|0] \"\" X\n"
                                    " SG_ E m-1 : 40|8@1+ (1,0) [0|0] \"\" X\n"
                                    " SG_ F m12M : 48|8@1+ (1,0) [0|0] \"\" X\n"
                                    "SG_MUL_VAL_ 1 A Mux 3-3;\n");
  const auto& signals = database.messages.at(0).signals;
  ASSERT_EQ(signals.size(), 7u);
  EXPECT_EQ(signals[0].muxKind, MuxKind::Multiplexor);
  EXPECT_EQ(database.messages[0].multiplexorIndex(), 0);
  const std::uint32_t values[] = {3, 7, 0, 4294967295u, 4294967295u, 12};
  for (std::size_t i = 1; i < signals.size(); ++i) {
    EXPECT_EQ(signals[i].muxKind, MuxKind::Multiplexed) << signals[i].name;
    EXPECT_EQ(signals[i].muxValue, values[i - 1]) << signals[i].name;
  }
  // Extended multiplexing is warned about once: m3M raises the warning, and neither m12M nor
  // SG_MUL_VAL_ adds another.
  EXPECT_EQ(database.warnings,
            (std::vector<std::string>{"extended multiplexing (A m3M) is read as simple multiplexing"}));

  // With SG_MUL_VAL_ in front, that statement takes the single warning and m3M stays quiet.
  const Database mulFirst = parseOk("SG_MUL_VAL_ 1 A Mux 3-3;\nBO_ 1 M: 8 X\n SG_ A m3M : 8|8@1+ (1,0) [0|0] \"\" X\n");
  EXPECT_EQ(mulFirst.warnings,
            (std::vector<std::string>{"extended multiplexing (SG_MUL_VAL_) is not supported: read as simple multiplexing"}));
}

TEST(DbcStatements, TwoMultiplexorsTheFirstCounts) {
  const Database database = parseOk("BO_ 1 M: 8 X\n"
                                    " SG_ A : 0|8@1+ (1,0) [0|0] \"\" X\n"
                                    " SG_ M1 M : 8|8@1+ (1,0) [0|0] \"\" X\n"
                                    " SG_ M2 M : 16|8@1+ (1,0) [0|0] \"\" X\n");
  // The index is a position among all signals, not among multiplexors: A is 0, so M1 is 1.
  EXPECT_EQ(database.messages[0].multiplexorIndex(), 1);
}

TEST(DbcStatements, Comments) {
  // A later comment for the same target replaces the earlier one, and a line break inside the
  // quotes is kept. Comments on the file, a node, an environment variable, or an unknown signal or
  // message change nothing here and give no warning.
  const Database database = parseOk(kMessage +
                                    "CM_ \"about the file\";\n"
                                    "CM_ BU_ ECU \"a node\";\n"
                                    "CM_ BO_ 100 \"first\";\n"
                                    "CM_ BO_ 100 \"second\nline\";\n"
                                    "CM_ SG_ 100 S \"signal\";\n"
                                    "CM_ SG_ 100 Missing \"nothing\";\n"
                                    "CM_ SG_ 999 S \"nothing\";\n"
                                    "CM_ EV_ var \"env\";\n");
  EXPECT_EQ(database.messages[0].comment, "second\nline");
  EXPECT_EQ(database.messages[0].signals[0].comment, "signal");
  EXPECT_TRUE(database.warnings.empty());
}

TEST(DbcStatements, CycleTimes) {
  struct Case {
    const char* value;
    std::optional<std::uint32_t> cycle;
  };
  // Fractions are cut off, so 100.9 gives 100. Zero, negative values and nan leave the optional
  // empty rather than storing a time of 0.
  const Case cases[] = {{"100", 100}, {"100.9", 100}, {"0", std::nullopt}, {"-5", std::nullopt}, {"nan", std::nullopt}};
  for (const auto& c : cases) {
    const Database database = parseOk(kMessage + "BA_ \"GenMsgCycleTime\" BO_ 100 " + c.value + ";\n");
    EXPECT_EQ(database.messages[0].cycleTimeMs, c.cycle) << c.value;
  }
  // The later value for message 100 wins, 20 over 10. The other four must change nothing: 30 names
  // a message that does not exist, 40 belongs to another attribute, 50 is set on a signal, and 60
  // follows a name without quotes.
  Database database = parseOk(kMessage + "BA_ \"GenMsgCycleTime\" BO_ 100 10;\nBA_ \"GenMsgCycleTime\" BO_ 100 20;\n"
                                         "BA_ \"GenMsgCycleTime\" BO_ 999 30;\nBA_ \"Other\" BO_ 100 40;\n"
                                         "BA_ \"GenMsgCycleTime\" SG_ 100 S 50;\nBA_ GenMsgCycleTime BO_ 100 60;\n");
  EXPECT_EQ(database.messages[0].cycleTimeMs, 20u);
  // A time that does not fit 32 bits is refused with a warning instead of wrapped.
  database = parseOk(kMessage + "BA_ \"GenMsgCycleTime\" BO_ 100 5000000000;\n");
  EXPECT_FALSE(database.messages[0].cycleTimeMs);
  EXPECT_EQ(database.warnings, (std::vector<std::string>{"message M: cycle time 5e+09 ms out of range, ignored"}));
  // A value that is no number refuses the whole text, while one out of range costs only the cycle
  // time.
  EXPECT_EQ(parseError(kMessage + "BA_ \"GenMsgCycleTime\" BO_ 100 fast;\n"), "DBC line 3: number expected: 'fast'");
}

TEST(DbcStatements, ValueDescriptions) {
  // Descriptions are appended in file order across VAL_ statements, and repeated values are kept,
  // so 1 appears twice. Values become 64-bit integers: 2.9 is cut to 2 and 1e30 is held at
  // INT64_MAX. The entries for envVar and for the unknown signal must not end up in S.
  const Database database = parseOk(kMessage +
                                    "VAL_ 100 S 0 \"Off\" 1 \"On\" 2.9 \"two\" -1 \"minus\" 1 \"again\" ;\n"
                                    "VAL_ 100 S 7 \"seven\";\n"
                                    "VAL_ 100 Missing 0 \"dropped\" ;\n"
                                    "VAL_ envVar 0 \"environment\" ;\n"
                                    "VAL_ 100 S 9223372036854775807 \"max\" -9223372036854775808 \"min\" 1e30 \"huge\" ;\n");
  const auto& descriptions = database.messages[0].signals[0].valueDescriptions;
  const std::vector<std::pair<std::int64_t, std::string>> expected = {
      {0, "Off"},   {1, "On"}, {2, "two"}, {-1, "minus"}, {1, "again"}, {7, "seven"},
      {INT64_MAX, "max"}, {INT64_MIN, "min"}, {INT64_MAX, "huge"},
  };
  // ASSERT, because the loop below indexes descriptions with the positions of expected.
  ASSERT_EQ(descriptions.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(descriptions[i].value, expected[i].first) << i;
    EXPECT_EQ(descriptions[i].text, expected[i].second) << i;
  }
  EXPECT_EQ(parseError(kMessage + "VAL_ 100 S 0 \"a\" 1 ;\n"), "DBC line 3: value table of S: text expected");
  // The pairs are checked even though message 999 does not exist: an unknown target does not
  // excuse a malformed table.
  EXPECT_EQ(parseError(kMessage + "VAL_ 999 S 0 ;\n"), "DBC line 3: value table of S: text expected");
}

TEST(DbcStatements, ValueDescriptionsWithoutSemicolon) {
  // A statement keyword that begins a line ends the statement: lines as a
  // published file has them (mazda_2017).
  Database database = parseOk("BO_ 540 GEAR: 8 XXX\n"
                              " SG_ GEAR : 7|4@0+ (1,0) [0|15] \"\" XXX\n"
                              " SG_ GEAR_BOX : 3|4@0+ (1,0) [0|15] \"\" XXX\n"
                              "VAL_ 540 GEAR 1 \"P\" 2 \"R\" 3 \"N\" 4 \"D\"\n"
                              "VAL_ 540 GEAR_BOX 0 \"A\" 1 \"B\" ;\n"
                              "VAL_ 540 GEAR 5 \"L\"\n"
                              "BO_ 541 STEER: 8 XXX\n");
  ASSERT_EQ(database.messages.size(), 2u);
  EXPECT_EQ(database.messages[0].signals[0].valueDescriptions.size(), 5u);
  EXPECT_EQ(database.messages[0].signals[1].valueDescriptions.size(), 2u);
  EXPECT_EQ(database.warnings, (std::vector<std::string>{"value table of GEAR: ';' missing before line 5",
                                                         "value table of GEAR: ';' missing before line 7"}));
  // Values may go on over several lines; only a keyword ends the list.
  database = parseOk(kMessage + "VAL_ 100 S 0 \"a\"\n 1 \"b\"\n2 \"c\" ;\n");
  EXPECT_EQ(database.messages[0].signals[0].valueDescriptions.size(), 3u);
  EXPECT_TRUE(database.warnings.empty());
  // A keyword inside a line is still read as a value.
  EXPECT_EQ(parseError(kMessage + "VAL_ 100 S 0 \"a\" VAL_ 100 S 1 \"b\" ;\n"), "DBC line 3: number expected: 'VAL_'");
  // A string or punctuation ends the statement quietly.
  database = parseOk(kMessage + "VAL_ 100 S 0 \"a\"\n\"x\"\n");
  EXPECT_EQ(database.messages[0].signals[0].valueDescriptions.size(), 1u);
  database = parseOk(kMessage + "VAL_ 100 S 0 \"a\"\n: BO_ 200 N: 8 X\n");
  EXPECT_EQ(database.messages[0].signals[0].valueDescriptions.size(), 1u);
  EXPECT_EQ(database.messages.size(), 2u); // reading goes on after the punctuation
}

TEST(DbcStatements, SignalValueTypes) {
  // Type 1 is a 32-bit float, type 2 a 64-bit double, and the colon may be left out. The type
  // replaces the sign given in SG_, so F32 turns from Signed into Float. S16 has only 16 bits:
  // type 1 is refused with a warning, and after type 0 it is still Signed.
  const Database database = parseOk("BO_ 100 M: 8 ECU\n"
                                    " SG_ F32 : 0|32@1- (1,0) [0|0] \"\" X\n"
                                    " SG_ F64 : 0|64@1+ (1,0) [0|0] \"\" X\n"
                                    " SG_ S16 : 32|16@1- (1,0) [0|0] \"\" X\n"
                                    "SIG_VALTYPE_ 100 F32 : 1;\n"
                                    "SIG_VALTYPE_ 100 F64 2;\n"
                                    "SIG_VALTYPE_ 100 S16 : 1;\n"
                                    "SIG_VALTYPE_ 100 S16 : 0;\n"
                                    "SIG_VALTYPE_ 100 Missing : 1;\n"
                                    "SIG_VALTYPE_ 999 F32 : 2;\n");
  const auto& signals = database.messages[0].signals;
  EXPECT_EQ(signals[0].valueType, ValueType::Float);
  EXPECT_EQ(signals[1].valueType, ValueType::Double);
  EXPECT_EQ(signals[2].valueType, ValueType::Signed);
  ASSERT_FALSE(database.warnings.empty());
  // Only the first warning is pinned down; whether the unknown signal and message warn as well is
  // left open.
  EXPECT_EQ(database.warnings[0], "signal S16: float type 1 does not match its length");
}

// In a message of many signals names are looked up through an index: the
// same answers as the walk of a small message.
TEST(DbcStatements, NamesOfAMessageOfManySignals) {
  // The one-bit signals at 0 to 299 and the second S7 at 400 to 407 fit into 64 bytes, which are
  // 512 bits. No size warning can mix with the one for the duplicate.
  std::string text = "BO_ 100 M: 64 X\n";
  for (int i = 0; i < 300; ++i) text += " SG_ S" + std::to_string(i) + " : " + std::to_string(i) + "|1@1+ (1,0) [0|0] \"\" X\n";
  text += " SG_ S7 : 400|8@1+ (1,0) [0|0] \"\" X\n"; // again, after 300
  text += "CM_ SG_ 100 S299 \"last\";\nVAL_ 100 S150 1 \"one\" ;\nCM_ SG_ 100 s1 \"no such\";\n";
  const Database database = parseOk(text);
  ASSERT_EQ(database.messages.size(), 1u);
  const Message& message = database.messages[0];
  EXPECT_EQ(message.signals.size(), 300u);
  EXPECT_EQ(database.warnings, (std::vector<std::string>{"message M: signal S7 defined twice, ignored"}));
  EXPECT_EQ(message.findSignal("S299")->comment, "last");
  ASSERT_EQ(message.findSignal("S150")->valueDescriptions.size(), 1u);
  // The comment written for s1 must not reach S1, so the index has to respect case as well.
  EXPECT_EQ(message.findSignal("S1")->comment, "");
}

TEST(DbcStatements, LookupsCompareExactly) {
  const Database database = parseOk(kMessage);
  EXPECT_NE(database.findMessageByName("M"), nullptr);
  EXPECT_EQ(database.findMessageByName("m"), nullptr);
  // Taken out by value, so findSignal is tried on a message that is no longer part of a Database.
  Message message = database.messages[0];
  EXPECT_NE(message.findSignal("S"), nullptr);
  EXPECT_EQ(message.findSignal("s"), nullptr);
  // A copy keeps a working index.
  const Database copy = database;
  ASSERT_NE(copy.findMessage(100, false), nullptr);
  EXPECT_EQ(copy.findMessage(100, false)->name, "M");
}

} // namespace
} // namespace q7::dbc
