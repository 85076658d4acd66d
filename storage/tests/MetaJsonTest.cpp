/*
 * Pins the JSON text of a recording's description and what reading it accepts, refuses and
 * reports. Most tests build a RecordingInfo in memory, turn it into text through formatMeta or
 * writeMeta, read that with parseMeta or loadMeta and compare fields or text. The error tests read
 * small broken documents, many made by splicing one wrong value into a valid one, and compare the
 * whole message. Key order, indentation and wording are therefore part of what is tested. The
 * tests share no state, and those that use the disk work in temporary folders of their own.
 */
#include "storage/MetaJson.h"

#include "platform/JsonRead.h"
#include "storage/tests/RecordingFixtures.h"
#include "tests/support/FileCallFaults.h"
#include "tests/support/NotAFile.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <utility>

namespace q7::storage {
namespace {

using q7::test::readFile;
using q7::test::TempDir;
using q7::test::writeFile;

// Goes through writeMeta and a real file, so a test that compares this text checks the bytes on
// disk and not only the formatter. The file is read before the temporary folder goes out of scope.
std::string written(const RecordingInfo& info) {
  TempDir dir;
  auto result = writeMeta(dir.path(), info);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
  return readFile(dir / "meta.json");
}

// A description that uses every field, with extreme numbers and non-ASCII text.
RecordingInfo richRecording() {
  RecordingInfo info;
  // The literal is split after \xBC because a hex escape takes every hex digit that follows, and
  // the b and e of "ber" are hex digits.
  info.source = "ECU \xC3\xBC" "ber CAN \xE2\x82\xAC";
  // The largest 64-bit value has no exact double, so these two come back right only if integers
  // are never passed through floating point.
  info.startUtcNs = std::numeric_limits<std::int64_t>::min();
  info.startHostNs = std::numeric_limits<std::int64_t>::max();

  SignalInfo masked = test::makeSignal("masked", a2l::DataType::A_UINT64, 0);
  masked.bitMask = ~std::uint64_t{0};
  masked.byteOrder = a2l::ByteOrder::MsbFirst;
  masked.description = "Drehzahl \xC3\x9F";
  masked.displayName = "n";
  SignalInfo table = test::makeSignal("table", a2l::DataType::SWORD, 8);
  table.conversion.type = a2l::ConversionType::TAB_INTP;
  // The rows are deliberately not in ascending order: they must come back in the order given, not
  // sorted. 1e-05 checks a number written with an exponent.
  table.conversion.table = {{3.0, 30.0}, {1.0, 10.0}, {2.5, 1e-05}};
  table.conversion.defaultNumeric = -0.5;
  table.conversion.format = "%8.3";
  SignalInfo verbal = test::makeSignal("verbal", a2l::DataType::UBYTE, 10);
  verbal.conversion.type = a2l::ConversionType::TAB_VERB;
  // The quotes inside the text have to be escaped in the file and unescaped on reading.
  verbal.conversion.verbal = {{0, 0, "off"}, {1, 3, "on \"x\""}};
  verbal.conversion.defaultText = "?";
  SignalInfo formula = test::makeSignal("formula", a2l::DataType::FLOAT64_IEEE, 11);
  formula.conversion.type = a2l::ConversionType::FORM;
  formula.conversion.formula = "X1*2";
  // 19 bytes is the signals end to end: 8 for A_UINT64 at 0, 2 for SWORD at 8, 1 for UBYTE at 10
  // and 8 for FLOAT64_IEEE at 11.
  GroupInfo first = test::makeGroup("Event 10ms", 19, {masked, table, verbal, formula});
  first.cycleNs = 10000000;
  first.ecu = "Engine";
  // The other extreme: no signals, a record size of 0 and a negative cycle time, all of which must
  // survive. Its ecu stays empty while silenceNs is set, the reverse of the first group.
  GroupInfo second = test::makeGroup("empty", 0, {});
  second.cycleNs = -1;
  second.silenceNs = 1500000000;
  info.groups = {first, second};
  return info;
}

// Shows the layout the other texts build on: keys in alphabetical order, one space of indentation
// per level and no newline after the last brace. These keys are written even when empty or 0;
// every other top-level key is left out of a default description.
TEST(MetaJson, DefaultDescriptionIsSevenLinesWithoutFinalNewline) {
  EXPECT_EQ(written(RecordingInfo{}), "{\n"
                                      " \"formatVersion\": 2,\n"
                                      " \"groups\": [],\n"
                                      " \"source\": \"\",\n"
                                      " \"startHostNs\": 0,\n"
                                      " \"startUtcNs\": 0\n"
                                      "}");
}

// Shows which signal keys are always there: description and format are written although empty,
// while bitMask and displayName are absent. Whole doubles keep their ".0", so they stay apart from
// integers such as recordOffset, and the conversion type is a number while the data type is a
// name.
TEST(MetaJson, SignalAndConversionTextForm) {
  RecordingInfo info;
  SignalInfo signal = test::makeSignal("speed", a2l::DataType::UWORD, 2, test::linearConversion(0.5, 1e-05, "km/h"));
  // JSON has no infinity, so the last element must come out as null without shortening the array.
  signal.conversion.ratFunc = {0, 1, 0, 0, 0, std::numeric_limits<double>::infinity()};
  info.groups.push_back(test::makeGroup("grp", 4, {signal}));
  EXPECT_EQ(written(info), "{\n"
                           " \"formatVersion\": 2,\n"
                           " \"groups\": [\n"
                           "  {\n"
                           "   \"cycleNs\": 0,\n"
                           "   \"name\": \"grp\",\n"
                           "   \"recordSize\": 4,\n"
                           "   \"signals\": [\n"
                           "    {\n"
                           "     \"byteOrder\": \"MSB_LAST\",\n"
                           "     \"conversion\": {\n"
                           "      \"format\": \"\",\n"
                           "      \"linear\": [\n"
                           "       0.5,\n"
                           "       1e-05\n"
                           "      ],\n"
                           "      \"ratFunc\": [\n"
                           "       0.0,\n"
                           "       1.0,\n"
                           "       0.0,\n"
                           "       0.0,\n"
                           "       0.0,\n"
                           "       null\n"
                           "      ],\n"
                           "      \"type\": 2,\n"
                           "      \"unit\": \"km/h\"\n"
                           "     },\n"
                           "     \"description\": \"\",\n"
                           "     \"name\": \"speed\",\n"
                           "     \"recordOffset\": 2,\n"
                           "     \"type\": \"UWORD\"\n"
                           "    }\n"
                           "   ]\n"
                           "  }\n"
                           " ],\n"
                           " \"source\": \"\",\n"
                           " \"startHostNs\": 0,\n"
                           " \"startUtcNs\": 0\n"
                           "}");
}

// Comparing texts alone would not notice a field the writer forgets, since it would be missing
// from both texts. So the fields are compared with the original as well.
TEST(MetaJson, RoundTripKeepsEveryField) {
  const RecordingInfo info = richRecording();
  const std::string text = written(info);
  auto parsed = parseMeta(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  const RecordingInfo& back = parsed.value();
  EXPECT_EQ(written(back), text);

  EXPECT_EQ(back.source, info.source);
  EXPECT_EQ(back.startUtcNs, info.startUtcNs);
  EXPECT_EQ(back.startHostNs, info.startHostNs);
  ASSERT_EQ(back.groups.size(), 2u);
  const GroupInfo& g = back.groups[0];
  EXPECT_EQ(g.name, "Event 10ms");
  EXPECT_EQ(g.ecu, "Engine");
  EXPECT_EQ(g.cycleNs, 10000000);
  EXPECT_EQ(g.recordSize, 19u);
  ASSERT_EQ(g.signals.size(), 4u);
  // All 64 bits set is the largest unsigned value; reading it as signed or as a double would
  // change it.
  EXPECT_EQ(g.signals[0].bitMask, ~std::uint64_t{0});
  EXPECT_EQ(g.signals[0].byteOrder, a2l::ByteOrder::MsbFirst);
  EXPECT_EQ(g.signals[0].type, a2l::DataType::A_UINT64);
  EXPECT_EQ(g.signals[0].description, "Drehzahl \xC3\x9F");
  EXPECT_EQ(g.signals[0].displayName, "n");
  EXPECT_EQ(g.signals[1].name, "table");
  EXPECT_EQ(g.signals[1].recordOffset, 8u);
  EXPECT_EQ(g.signals[1].conversion.type, a2l::ConversionType::TAB_INTP);
  // Exact equality is meant: the doubles are written with enough digits to come back bit for bit,
  // and the rows in their order.
  EXPECT_EQ(g.signals[1].conversion.table, info.groups[0].signals[1].conversion.table);
  EXPECT_EQ(g.signals[1].conversion.defaultNumeric, -0.5);
  EXPECT_EQ(g.signals[1].conversion.format, "%8.3");
  ASSERT_EQ(g.signals[2].conversion.verbal.size(), 2u);
  EXPECT_EQ(g.signals[2].conversion.verbal[1].text, "on \"x\"");
  EXPECT_EQ(g.signals[2].conversion.verbal[1].max, 3.0);
  EXPECT_EQ(g.signals[2].conversion.defaultText, "?");
  EXPECT_EQ(g.signals[3].conversion.formula, "X1*2");
  // No key reads back as no value, which is different from a mask of 0.
  EXPECT_FALSE(g.signals[1].bitMask.has_value());
  EXPECT_EQ(back.groups[1].name, "empty");
  EXPECT_TRUE(back.groups[1].ecu.empty());
  EXPECT_EQ(back.groups[1].cycleNs, -1);
  EXPECT_EQ(back.groups[1].silenceNs, 1500000000);
  // Only the second group sets silenceNs; the first has no such key and reads back as 0.
  EXPECT_EQ(g.silenceNs, 0);
}

TEST(MetaJson, OptionalKeysAreWrittenOnlyWhenSet) {
  RecordingInfo info;
  SignalInfo verbal = test::makeSignal("v", a2l::DataType::UBYTE, 0);
  verbal.conversion.type = a2l::ConversionType::TAB_VERB;
  // Written only beside verbal rows. The conversion type does not matter: this one is TAB_VERB but
  // has no rows, so the text is dropped and reads back empty.
  verbal.conversion.defaultText = "lost";
  verbal.conversion.formulaInv = "X1/2"; // without a formula neither is written
  info.groups.push_back(test::makeGroup("g", 1, {verbal}));
  const std::string text = written(info);
  // The closing quote is part of each search, so "formula" is not found inside "formulaInv".
  for (const char* key : {"\"verbal\"", "\"defaultText\"", "\"formula\"", "\"formulaInv\"", "\"table\"",
                          "\"defaultNumeric\"", "\"bitMask\"", "\"displayName\"", "\"ecu\"", "\"silenceNs\""})
    EXPECT_EQ(text.find(key), std::string::npos) << key;
  auto parsed = parseMeta(text);
  ASSERT_TRUE(parsed.ok());
  EXPECT_TRUE(parsed.value().groups[0].signals[0].conversion.defaultText.empty());

  // An empty inverse is still written beside a formula.
  info.groups[0].signals[0].conversion.formula = "X1";
  // The formula decides for both keys: with one set, an empty inverse is written as an empty
  // string instead of being left out.
  info.groups[0].signals[0].conversion.formulaInv.clear();
  EXPECT_NE(written(info).find("\"formulaInv\": \"\""), std::string::npos);
}

// The stretches without data, the writer's dropped records and the links'
// losses: written only when there are any, so a recording without them
// reads and writes as before.
TEST(MetaJson, GapsDroppedRecordsAndLinkLossesRoundTrip) {
  RecordingInfo info = richRecording();
  const std::string without = written(info);
  EXPECT_EQ(without.find("\"gaps\""), std::string::npos);
  EXPECT_EQ(without.find("\"recordsDropped\""), std::string::npos);
  EXPECT_EQ(without.find("\"linkLosses\""), std::string::npos);
  EXPECT_EQ(without.find("\"writing\""), std::string::npos);
  // A text without these keys must still be read, with empty lists, a count of 0 and the writing
  // mark off.
  auto old = parseMeta(without);
  ASSERT_TRUE(old.ok()) << old.error().message;
  EXPECT_TRUE(old.value().gaps.empty());
  EXPECT_EQ(old.value().recordsDropped, 0u);
  EXPECT_TRUE(old.value().linkLosses.empty());
  EXPECT_FALSE(old.value().writing);

  // kind is left at its default, which the text below must still spell out as "outage". The record
  // count is left alone too, and no "records" key may appear for it.
  DataGap outage;
  outage.startNs = 4960000000;
  outage.endNs = 7982000000;
  outage.groups = {0, 1};
  outage.reason = "link lost, reconnected";
  // Names no groups and gives no reason, so both keys are left out of its text. It is the one gap
  // here with a record count.
  DataGap dropped;
  dropped.kind = DataGap::Kind::dropped;
  dropped.startNs = 9000000000;
  dropped.endNs = 9500000000;
  dropped.records = 1234;
  DataGap silent;
  silent.kind = DataGap::Kind::silent;
  silent.startNs = 9600000000;
  silent.endNs = 12000000000;
  silent.groups = {1};
  silent.reason = "silent while the other lists went on";
  DataGap bus;
  bus.kind = DataGap::Kind::bus;
  bus.startNs = 12500000000;
  bus.endNs = 15000000000;
  bus.groups = {0};
  bus.reason = "bus silent";
  info.gaps = {outage, dropped, silent, bus};
  info.recordsDropped = 1234;
  // Zero counts and an empty name are left out one by one: the first entry is written without
  // badFrames, the second with badFrames alone.
  info.linkLosses = {{"ENGINE", 36, 2, 0}, {"", 0, 0, 5}};
  const std::string text = written(info);
  // The fragment carries its indentation and its closing "],", which also pins how deep the list
  // sits and that another key follows it.
  EXPECT_NE(text.find(" \"gaps\": [\n"
                      "  {\n"
                      "   \"endNs\": 7982000000,\n"
                      "   \"groups\": [\n"
                      "    0,\n"
                      "    1\n"
                      "   ],\n"
                      "   \"kind\": \"outage\",\n"
                      "   \"reason\": \"link lost, reconnected\",\n"
                      "   \"startNs\": 4960000000\n"
                      "  },\n"
                      "  {\n"
                      "   \"endNs\": 9500000000,\n"
                      "   \"kind\": \"dropped\",\n"
                      "   \"records\": 1234,\n"
                      "   \"startNs\": 9000000000\n"
                      "  },\n"
                      "  {\n"
                      "   \"endNs\": 12000000000,\n"
                      "   \"groups\": [\n"
                      "    1\n"
                      "   ],\n"
                      "   \"kind\": \"silent\",\n"
                      "   \"reason\": \"silent while the other lists went on\",\n"
                      "   \"startNs\": 9600000000\n"
                      "  },\n"
                      "  {\n"
                      "   \"endNs\": 15000000000,\n"
                      "   \"groups\": [\n"
                      "    0\n"
                      "   ],\n"
                      "   \"kind\": \"bus\",\n"
                      "   \"reason\": \"bus silent\",\n"
                      "   \"startNs\": 12500000000\n"
                      "  }\n"
                      " ],\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" \"linkLosses\": [\n"
                      "  {\n"
                      "   \"ecu\": \"ENGINE\",\n"
                      "   \"lostPackets\": 36,\n"
                      "   \"malformedDatagrams\": 2\n"
                      "  },\n"
                      "  {\n"
                      "   \"badFrames\": 5\n"
                      "  }\n"
                      " ],\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" \"recordsDropped\": 1234,\n"), std::string::npos) << text;
  auto parsed = parseMeta(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  // Compares whole gaps, so fields left out of the text have to come back as the defaults they
  // had.
  EXPECT_EQ(parsed.value().gaps, info.gaps);
  EXPECT_EQ(parsed.value().recordsDropped, 1234u);
  EXPECT_EQ(parsed.value().linkLosses, info.linkLosses);
  EXPECT_EQ(written(parsed.value()), text);

  // The mark of a recording its writer has not closed yet.
  info.writing = true;
  const std::string open = written(info);
  // "writing" sorts after every other key, so it stands last, without a comma, right before the
  // final brace. When it is false the key is absent, as checked above.
  EXPECT_TRUE(open.ends_with(" \"writing\": true\n}")) << open;
  auto reread = parseMeta(open);
  ASSERT_TRUE(reread.ok()) << reread.error().message;
  EXPECT_TRUE(reread.value().writing);
}

// Both values are written as null, so the sign and the difference between infinity and NaN are
// lost on the way. Code that reads a recording back can't tell which it was.
TEST(MetaJson, NonFiniteNumbersReadBackAsNan) {
  RecordingInfo info;
  SignalInfo signal = test::makeSignal("s", a2l::DataType::UBYTE, 0,
                                       test::linearConversion(std::numeric_limits<double>::quiet_NaN(),
                                                              -std::numeric_limits<double>::infinity()));
  info.groups.push_back(test::makeGroup("g", 1, {signal}));
  auto parsed = parseMeta(written(info));
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  // A NaN is not equal to anything, itself included, so the check has to be isnan.
  EXPECT_TRUE(std::isnan(parsed.value().groups[0].signals[0].conversion.linear[0]));
  EXPECT_TRUE(std::isnan(parsed.value().groups[0].signals[0].conversion.linear[1]));
}

TEST(MetaJson, InvalidUtf8IsReplacedNotThrown) {
  RecordingInfo info;
  SignalInfo signal = test::makeSignal("s", a2l::DataType::UBYTE, 0);
  // A lone B0 byte is the degree sign in Latin-1 but no valid UTF-8. The literal is split because
  // C is a hex digit and would become part of the escape.
  signal.description = "Temperatur in \xB0" "C";
  info.groups.push_back(test::makeGroup("g", 1, {signal}));
  TempDir dir;
  ASSERT_TRUE(writeMeta(dir.path(), info).ok());
  auto loaded = loadMeta(dir.path());
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  // EF BF BD is the replacement character U+FFFD: the one bad byte is exchanged and the text
  // around it stays. The JSON library's default is to throw on such text when writing, which would
  // lose the whole description.
  EXPECT_EQ(loaded.value().groups[0].signals[0].description, "Temperatur in \xEF\xBF\xBD" "C");
}

// A minimal valid document with one signal, into which a case splices text.
std::string document(const std::string& signalExtra, const std::string& conversion = "",
                     const std::string& top = "\"formatVersion\": 2,") {
  // The pieces are pasted in as they are, so the caller brings the commas: signalExtra ends with
  // one, conversion starts with one and top ends with one. For example "\"bitMask\": 255, " lands
  // before the conversion key, and ", \"table\": [[2.0]]" after ratFunc.
  return "{" + top + " \"startUtcNs\": 1, \"startHostNs\": 2, \"groups\": [{\"name\": \"g\", \"recordSize\": 4, "
         "\"signals\": [{\"name\": \"s\", \"type\": \"UWORD\", \"byteOrder\": \"MSB_FIRST\", \"recordOffset\": 0, " +
         signalExtra + "\"conversion\": {\"type\": 2, \"linear\": [2, 1], \"ratFunc\": [0, 1, 0, 0, 0, 1]" +
         conversion + "}}]}]}";
}

// Every message names the description, the member by its path, what was
// expected and what was found; none carries the JSON library's text.
TEST(MetaJson, ParseErrorsNameTheMember) {
  // message leaves out the name of the description, which the loop below puts in front.
  struct Case {
    std::string text;
    ErrorCode code;
    std::string message;
  };
  // Changes the first match only. If the text to replace is not there, find gives npos and replace
  // throws, so a case that no longer fits the document fails instead of testing nothing.
  const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
  };
  // Ends inside the quoted path; each case adds the rest of the path and the closing quote.
  const std::string signal = "member \"groups[0].signals[0].";
  // unsupported is for a version that can be read but is not 2; everything else is
  // invalidArgument, also a version of -1, which fails its range first. The table's "true" counts
  // as version 1. Places count from 1: in {"formatVersion": 2} x the 2 is at column 19, the brace
  // at 20 and the x at 22. An object in place of the verbal array is read member by member, so its
  // key stands in the path where an index would.
  const Case cases[] = {
      {document("", "", "\"formatVersion\": 1,"), ErrorCode::unsupported,
       "unsupported recording format version 1 (recorded by an older Orvane)"},
      {document("", "", "\"formatVersion\": 0,"), ErrorCode::unsupported,
       "unsupported recording format version 0 (recorded by an older Orvane)"},
      {document("", "", "\"formatVersion\": 3,"), ErrorCode::unsupported, "unsupported recording format version 3"},
      {document("", "", "\"formatVersion\": -1,"), ErrorCode::invalidArgument,
       "member \"formatVersion\": -1 is out of range (0 to 4294967295)"},
      {document("", "", "\"formatVersion\": true,"), ErrorCode::unsupported,
       "unsupported recording format version 1 (recorded by an older Orvane)"},
      // The version is checked before any other key.
      {"{\"formatVersion\": 3}", ErrorCode::unsupported, "unsupported recording format version 3"},
      {document("", "", ""), ErrorCode::invalidArgument, "member \"formatVersion\" is missing"},
      {"{\"formatVersion\": 2}", ErrorCode::invalidArgument, "member \"startUtcNs\" is missing"},
      {"[1]", ErrorCode::invalidArgument, "the top level: an object was expected, found an array"},
      // 64-bit fields take numbers only, 32-bit ones also true and false.
      {"{\"formatVersion\": 2, \"startUtcNs\": true}", ErrorCode::invalidArgument,
       "member \"startUtcNs\": a number was expected, found a boolean"},
      {"{\"formatVersion\": 2, \"startUtcNs\": 0, \"startHostNs\": 0, \"groups\": [{\"name\": 5}]}",
       ErrorCode::invalidArgument, "member \"groups[0].name\": a string was expected, found a number"},
      {"{\"formatVersion\": 2, \"startUtcNs\": 0, \"startHostNs\": 0, \"groups\": [{\"name\": \"g\"}]}",
       ErrorCode::invalidArgument, "member \"groups[0].recordSize\" is missing"},
      {replaced(document(""), "\"recordSize\": 4", "\"recordSize\": \"4\""), ErrorCode::invalidArgument,
       "member \"groups[0].recordSize\": a number was expected, found a string"},
      {replaced(document(""), "\"UWORD\"", "\"ubyte\""), ErrorCode::invalidArgument, signal + "type\": unknown type ubyte"},
      {replaced(document(""), "\"MSB_FIRST\"", "1"), ErrorCode::invalidArgument,
       signal + "byteOrder\": a string was expected, found a number"},
      {replaced(document(""), "\"recordOffset\": 0", "\"recordOffset\": null"), ErrorCode::invalidArgument,
       signal + "recordOffset\": a number was expected, found null"},
      {document("\"bitMask\": false, "), ErrorCode::invalidArgument,
       signal + "bitMask\": a number was expected, found a boolean"},
      {document("", ", \"table\": [[2.0]]"), ErrorCode::invalidArgument,
       signal + "conversion.table[0]\": an array of at least 2 elements was expected, found 1"},
      {document("", ", \"table\": [[2.0, true]]"), ErrorCode::invalidArgument,
       signal + "conversion.table[0][1]\": a number was expected, found a boolean"},
      {replaced(document(""), "[2, 1]", "\"2\""), ErrorCode::invalidArgument,
       signal + "conversion.linear\": an array was expected, found a string"},
      {replaced(document(""), "[2, 1]", "[2]"), ErrorCode::invalidArgument,
       signal + "conversion.linear\": an array of at least 2 elements was expected, found 1"},
      {document("", ", \"verbal\": [{\"min\": 0, \"max\": 1}]"), ErrorCode::invalidArgument,
       signal + "conversion.verbal[0].text\" is missing"},
      {document("", ", \"verbal\": {\"on\": {\"min\": 0, \"max\": \"1\", \"text\": \"x\"}}"), ErrorCode::invalidArgument,
       signal + "conversion.verbal.on.max\": a number was expected, found a string"},
      {replaced(document(""), "\"type\": 2,", ""), ErrorCode::invalidArgument, signal + "conversion.type\" is missing"},
      // Syntax errors: the place and what was wrong.
      {"", ErrorCode::invalidArgument, "line 1, column 1: the text is empty"},
      {"{\"formatVersion\": 2 /* c */}", ErrorCode::invalidArgument,
       "line 1, column 21: a comment, which this file cannot hold"},
      {"{\"formatVersion\":\n 2,\n \"groups\": [\n}", ErrorCode::invalidArgument,
       "line 4, column 1: found \"}\" where a value was expected"},
      {"{\"formatVersion\": 2} x", ErrorCode::invalidArgument, "line 1, column 22: more text after the value"},
      {"{\"formatVersion\": 2, \"source\": \"caf\xe9\"}", ErrorCode::invalidArgument,
       "line 1, column 37: a string that is not UTF-8"},
      {"{\"formatVersion\": 1e999}", ErrorCode::invalidArgument, "line 1, column 19: a number too large to be held"},
  };
  for (const Case& c : cases) {
    // The second argument is the name for the messages only; no such file has to exist.
    auto result = parseMeta(c.text, "rec-1/meta.json");
    ASSERT_FALSE(result.ok()) << c.text;
    EXPECT_EQ(result.error().code, c.code) << c.text;
    EXPECT_EQ(result.error().message, "rec-1/meta.json: " + c.message) << c.text;
    // Wrong text is no failure of a system call, so no system error number may come with it.
    EXPECT_EQ(result.error().osError, 0);
    EXPECT_EQ(result.error().nativeCode, -1);
  }

  // Read from a recording, the file's path names it.
  q7::test::TempDir dir;
  q7::test::writeFile(dir / "meta.json", "{\"formatVersion\": 2}");
  auto loaded = loadMeta(dir.path());
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().message, (dir / "meta.json").string() + ": member \"startUtcNs\" is missing");
}

TEST(MetaJson, LenientReadingRules) {
  // One document with many oddities that must not fail: a byte order mark in front, an unknown
  // key, a mask with a fraction, a table row with a third number and a second "linear" with three
  // elements. What is beyond the expected elements is ignored.
  auto parsed = parseMeta("\xEF\xBB\xBF" + document("\"bitMask\": 65280.9, \"extra\": [1], ",
                                                    ", \"table\": [[2.0, 20.0, 7.0]], \"linear\": [null, 3, 4]"));
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  const RecordingInfo& info = parsed.value();
  const GroupInfo& group = info.groups[0];
  // cycleNs, ecu and description are not in the document at all and take their defaults.
  EXPECT_EQ(group.cycleNs, 0);
  EXPECT_TRUE(group.ecu.empty());
  const SignalInfo& signal = group.signals[0];
  EXPECT_EQ(signal.bitMask, 65280u); // a fraction is cut off
  EXPECT_TRUE(signal.description.empty());
  ASSERT_EQ(signal.conversion.table.size(), 1u);
  EXPECT_EQ(signal.conversion.table[0], std::make_pair(2.0, 20.0));
  // null stands for a number that could not be written, so it reads as NaN instead of being
  // refused.
  EXPECT_TRUE(std::isnan(signal.conversion.linear[0])); // the later "linear" counts
  EXPECT_EQ(signal.conversion.linear[1], 3.0);
  EXPECT_EQ(signal.byteOrder, a2l::ByteOrder::MsbFirst);

  // The position comes from a second, identical document, and 11 is the length of "MSB_FIRST" with
  // its quotes. An unknown byte order falls back to MsbLast, "big" included, while an unknown data
  // type is an error.
  auto big = parseMeta(document("").replace(document("").find("\"MSB_FIRST\""), 11, "\"big\""));
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(big.value().groups[0].signals[0].byteOrder, a2l::ByteOrder::MsbLast);

  // null counts as an empty list here, although a missing "groups" is not tried.
  auto noGroups = parseMeta("{\"formatVersion\": 2, \"startUtcNs\": 5, \"startHostNs\": 6, \"groups\": null}");
  ASSERT_TRUE(noGroups.ok());
  EXPECT_TRUE(noGroups.value().groups.empty());
  EXPECT_EQ(noGroups.value().startUtcNs, 5);

  // The edges of each field's range are taken, also written as fractions.
  auto edges = parseMeta(
      "{\"formatVersion\": 2.9, \"startUtcNs\": -9223372036854775808, \"startHostNs\": 9223372036854775807, "
      "\"groups\": [{\"name\": \"g\", \"recordSize\": 4294967295.5, \"cycleNs\": -0.5, \"signals\": []}]}");
  // Fractions are cut toward zero before the range counts: 2.9 is version 2, 4294967295.5 still
  // fits 32 bits and -0.5 becomes 0.
  ASSERT_TRUE(edges.ok()) << edges.error().message;
  EXPECT_EQ(edges.value().startUtcNs, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(edges.value().startHostNs, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(edges.value().groups[0].recordSize, 4294967295u);
  EXPECT_EQ(edges.value().groups[0].cycleNs, 0);
}

// Integers that do not fit their field are refused with the key named, never
// taken modulo the field's width nor clamped.
TEST(MetaJson, IntegersOutOfRangeAreRefused) {
  const auto at = [](std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
  };
  // Holds a bitMask so that the mask cases have a value to replace.
  const std::string base = document("\"bitMask\": 255, ");
  // parseMeta names the description "meta.json" when it is given no other name.
  const std::string prefix = "meta.json: member \"";
  // Many of these would look valid if they wrapped: 4294967300 would become a record size of 4,
  // 4294967298 the supported version 2, and a type of 300 would become 44. 2^64 fits no 64-bit
  // integer and is held as a double, so the message shows it as 1.8446744073709552e+19, while 2^63
  // still fits unsigned and is shown exactly.
  const std::pair<std::string, std::string> cases[] = {
      {at(base, "\"recordSize\": 4", "\"recordSize\": 4294967300"),
       "groups[0].recordSize\": 4294967300 is out of range (0 to 4294967295)"},
      {at(base, "\"recordSize\": 4", "\"recordSize\": -4"), "groups[0].recordSize\": -4 is out of range (0 to 4294967295)"},
      {at(base, "\"recordOffset\": 0", "\"recordOffset\": 4294967296.0"),
       "groups[0].signals[0].recordOffset\": 4294967296.0 is out of range (0 to 4294967295)"},
      {at(base, "\"type\": 2,", "\"type\": 300,"), "groups[0].signals[0].conversion.type\": 300 is out of range (0 to 255)"},
      {at(base, "\"type\": 2,", "\"type\": -1,"), "groups[0].signals[0].conversion.type\": -1 is out of range (0 to 255)"},
      {at(base, "\"bitMask\": 255", "\"bitMask\": 18446744073709551616"),
       "groups[0].signals[0].bitMask\": 1.8446744073709552e+19 is out of range (0 to 18446744073709551615)"},
      {at(base, "\"bitMask\": 255", "\"bitMask\": -1"),
       "groups[0].signals[0].bitMask\": -1 is out of range (0 to 18446744073709551615)"},
      {at(base, "\"startUtcNs\": 1", "\"startUtcNs\": 1e300"),
       "startUtcNs\": 1e+300 is out of range (-9223372036854775808 to 9223372036854775807)"},
      {at(base, "\"startHostNs\": 2", "\"startHostNs\": 9223372036854775808"),
       "startHostNs\": 9223372036854775808 is out of range (-9223372036854775808 to 9223372036854775807)"},
      {at(base, "\"recordSize\": 4,", "\"recordSize\": 4, \"cycleNs\": -1e19,"),
       "groups[0].cycleNs\": -1e+19 is out of range (-9223372036854775808 to 9223372036854775807)"},
      {at(base, "\"formatVersion\": 2", "\"formatVersion\": 4294967298"),
       "formatVersion\": 4294967298 is out of range (0 to 4294967295)"},
  };
  for (const auto& [text, message] : cases) {
    auto result = parseMeta(text);
    ASSERT_FALSE(result.ok()) << text;
    EXPECT_EQ(result.error().code, ErrorCode::invalidArgument);
    EXPECT_EQ(result.error().message, prefix + message);
  }
  // The second group's third signal is named as such.
  RecordingInfo info = richRecording();
  // Puts the group with four signals second, so that a path with wrong or fixed indices would
  // show; in the cases above both indices are 0.
  std::swap(info.groups[0], info.groups[1]);
  // The first conversion of type 6 is that of the signal "verbal". Data types are written as
  // names, so the search can't hit one of them. 256 is the first value past 8 bits and would wrap
  // to 0.
  const std::string text = at(formatMeta(info), "\"type\": 6", "\"type\": 256");
  auto result = parseMeta(text);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, prefix + "groups[1].signals[2].conversion.type\": 256 is out of range (0 to 255)");
}

// Random descriptions come back as they were written: through the file, and
// text to description to text.
TEST(MetaJson, RoundTripProperty) {
  // A fixed seed, so a failing round comes back when the same build runs again.
  std::mt19937_64 random(20261216);
  // Gives 0 to n - 1; n must not be 0. The slight bias of the remainder does not matter here.
  const auto pick = [&](std::uint64_t n) { return random() % n; };
  // Joins 0 to 7 pieces: characters that JSON must escape, control characters and UTF-8 sequences
  // of two, three and four bytes. All are valid UTF-8, since anything else would be replaced on
  // writing and could not come back equal.
  const auto text = [&] {
    static const char* const pieces[] = {"a", "Z", "0", " ", "\"", "\\", "/", "\n", "\t", "\x01", "\x7F",
                                         "\xC3\xBC", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "%8.3", "X1"};
    std::string out;
    for (std::uint64_t i = pick(8); i > 0; --i) out += pieces[pick(std::size(pieces))];
    return out;
  };
  // Favours the edges: 0, the two largest values, single bits, and otherwise any 64 bits. Cast to
  // signed, the largest two become -1 and -2 and the top bit alone becomes the smallest value.
  const auto integer = [&]() -> std::uint64_t {
    switch (pick(4)) {
    case 0: return 0;
    case 1: return ~std::uint64_t{0} - pick(2);
    case 2: return std::uint64_t{1} << pick(64);
    default: return random();
    }
  };
  // A third of the numbers are special ones, such as negative zero, the smallest denormal and the
  // largest finite double. The rest are 64 random bits taken as a double, which reaches every
  // exponent and now and then a NaN.
  const auto number = [&] {
    static const double special[] = {0.0, -0.0, 1e-308, 4.9e-324, 1.7976931348623157e308, -1.5, 0.1,
                                     std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
    if (pick(3) == 0) return special[pick(std::size(special))];
    double value;
    std::uint64_t bits = random();
    std::memcpy(&value, &bits, sizeof value);
    return value;
  };
  // Non-finite doubles come back as NaN.
  const auto sameDouble = [](double written, double read) {
    if (!std::isfinite(written)) return std::isnan(read);
    // Compares bits, because == would take 0.0 and -0.0 for the same and miss a lost sign.
    return std::memcmp(&written, &read, sizeof written) == 0;
  };
  constexpr a2l::DataType kTypes[] = {a2l::DataType::UBYTE, a2l::DataType::SWORD, a2l::DataType::A_UINT64,
                                      a2l::DataType::FLOAT16_IEEE, a2l::DataType::FLOAT64_IEEE};

  for (int round = 0; round < 300; ++round) {
    RecordingInfo info;
    info.source = text();
    info.startUtcNs = static_cast<std::int64_t>(integer());
    info.startHostNs = static_cast<std::int64_t>(integer());
    // pick runs once, before the loop, so there are 0 to 3 groups; the empty list is among the
    // cases.
    for (std::uint64_t g = pick(4); g > 0; --g) {
      GroupInfo group;
      group.name = text();
      group.ecu = text();
      // Keeps the low 32 bits, so the value always fits its field. Record sizes and signal offsets
      // are drawn independently: a description is read even when a signal lies outside its record.
      group.recordSize = static_cast<std::uint32_t>(integer());
      group.cycleNs = static_cast<std::int64_t>(integer());
      for (std::uint64_t n = pick(4); n > 0; --n) {
        SignalInfo signal;
        signal.name = text();
        signal.description = text();
        signal.displayName = text();
        signal.type = kTypes[pick(std::size(kTypes))];
        signal.byteOrder = pick(2) ? a2l::ByteOrder::MsbFirst : a2l::ByteOrder::MsbLast;
        if (pick(2)) signal.bitMask = integer();
        signal.recordOffset = static_cast<std::uint32_t>(integer());
        a2l::ConversionSpec& c = signal.conversion;
        // Takes any value from 0 to 255, also those without a name in the enum. The reader checks
        // the range only, so such a type must come back unchanged.
        c.type = static_cast<a2l::ConversionType>(pick(256));
        c.unit = text();
        c.format = text();
        for (double& v : c.linear) v = number();
        for (double& v : c.ratFunc) v = number();
        for (std::uint64_t i = pick(3); i > 0; --i) c.table.emplace_back(number(), number());
        if (pick(2)) c.defaultNumeric = number();
        for (std::uint64_t i = pick(3); i > 0; --i) c.verbal.push_back({number(), number(), text()});
        // Set only beside verbal rows, as the writer would drop it otherwise and the comparison
        // below would fail.
        if (!c.verbal.empty()) c.defaultText = text();
        if (pick(2)) {
          // The added "x" keeps the formula from being empty, in which case the inverse would not
          // be written.
          c.formula = text() + "x";
          c.formulaInv = text();
        }
        group.signals.push_back(std::move(signal));
      }
      info.groups.push_back(std::move(group));
    }

    // Made in every round, also in those that go through a file, as it is compared with the text
    // of what was read.
    const std::string formatted = formatMeta(info);
    // The first 20 rounds go through a file and the other 280 stay in memory. The lambda keeps its
    // folder until loadMeta has returned. It uses EXPECT because ASSERT returns without a value,
    // which a function with a result can't do.
    auto parsed = round < 20 ? [&] {
      TempDir dir;
      EXPECT_TRUE(writeMeta(dir.path(), info).ok());
      return loadMeta(dir.path());
    }()
                             : parseMeta(formatted);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message << "\n" << formatted;
    const RecordingInfo& back = parsed.value();
    // Text to description to text must change nothing, so rewriting a recording's description
    // leaves it as it was.
    EXPECT_EQ(formatMeta(back), formatted);
    EXPECT_EQ(back.source, info.source);
    EXPECT_EQ(back.startUtcNs, info.startUtcNs);
    EXPECT_EQ(back.startHostNs, info.startHostNs);
    // Sizes are checked with ASSERT here and below, since the loops index both sides and would run
    // past the end of a shorter one.
    ASSERT_EQ(back.groups.size(), info.groups.size());
    for (std::size_t g = 0; g < info.groups.size(); ++g) {
      const GroupInfo& a = info.groups[g];
      const GroupInfo& b = back.groups[g];
      EXPECT_EQ(b.name, a.name);
      EXPECT_EQ(b.ecu, a.ecu);
      EXPECT_EQ(b.recordSize, a.recordSize);
      EXPECT_EQ(b.cycleNs, a.cycleNs);
      ASSERT_EQ(b.signals.size(), a.signals.size());
      for (std::size_t i = 0; i < a.signals.size(); ++i) {
        const SignalInfo& x = a.signals[i];
        const SignalInfo& y = b.signals[i];
        EXPECT_EQ(y.name, x.name);
        EXPECT_EQ(y.description, x.description);
        EXPECT_EQ(y.displayName, x.displayName);
        EXPECT_EQ(y.type, x.type);
        EXPECT_EQ(y.byteOrder, x.byteOrder);
        EXPECT_EQ(y.bitMask, x.bitMask);
        EXPECT_EQ(y.recordOffset, x.recordOffset);
        const a2l::ConversionSpec& p = x.conversion;
        const a2l::ConversionSpec& q = y.conversion;
        EXPECT_EQ(q.type, p.type);
        EXPECT_EQ(q.unit, p.unit);
        EXPECT_EQ(q.format, p.format);
        // The doubles go through sameDouble because a non-finite one comes back as NaN, for which
        // a plain comparison fails.
        for (std::size_t k = 0; k < p.linear.size(); ++k) EXPECT_TRUE(sameDouble(p.linear[k], q.linear[k]));
        for (std::size_t k = 0; k < p.ratFunc.size(); ++k) EXPECT_TRUE(sameDouble(p.ratFunc[k], q.ratFunc[k]));
        ASSERT_EQ(q.table.size(), p.table.size());
        for (std::size_t k = 0; k < p.table.size(); ++k) {
          EXPECT_TRUE(sameDouble(p.table[k].first, q.table[k].first));
          EXPECT_TRUE(sameDouble(p.table[k].second, q.table[k].second));
        }
        // Whether there is a default is checked apart from its value: a non-finite default is
        // written as null and must still read back as present.
        ASSERT_EQ(q.defaultNumeric.has_value(), p.defaultNumeric.has_value());
        if (p.defaultNumeric) {
          EXPECT_TRUE(sameDouble(*p.defaultNumeric, *q.defaultNumeric));
        }
        ASSERT_EQ(q.verbal.size(), p.verbal.size());
        for (std::size_t k = 0; k < p.verbal.size(); ++k) {
          EXPECT_TRUE(sameDouble(p.verbal[k].min, q.verbal[k].min));
          EXPECT_TRUE(sameDouble(p.verbal[k].max, q.verbal[k].max));
          EXPECT_EQ(q.verbal[k].text, p.verbal[k].text);
        }
        EXPECT_EQ(q.defaultText, p.defaultText);
        EXPECT_EQ(q.formula, p.formula);
        EXPECT_EQ(q.formulaInv, p.formulaInv);
      }
    }
  }
}

TEST(MetaJson, FileErrors) {
  TempDir dir;
  // The folder exists but is empty. The message first says what that means for the user, then
  // gives the file and the system's reason.
  auto missing = loadMeta(dir.path());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ErrorCode::notFound);
  EXPECT_EQ(missing.error().message, "no recording in " + dir.path().string() + ": cannot open " +
                                        (dir / "meta.json").string() + ": No such file or directory");
  {
    // The file is there, so the failing open is the only reason for the error. Making the call
    // fail works for root too, whom file permissions would not stop.
    q7::test::writeFile(dir / "meta.json", "{}");
    q7::test::FileCallFaults faults;
    faults.failEvery("open", "meta.json", EACCES);
    auto unreadable = loadMeta(dir.path());
    ASSERT_FALSE(unreadable.ok());
    EXPECT_EQ(unreadable.error().code, ErrorCode::permissionDenied);
    EXPECT_EQ(unreadable.error().message, "no recording in " + dir.path().string() + ": cannot open " +
                                              (dir / "meta.json").string() + ": Permission denied");
    // The checks that follow need the name meta.json to be free again.
    std::filesystem::remove(dir / "meta.json");
  }
  // loadMeta takes the folder, while the helper hands over the path of the file, hence
  // parent_path.
  q7::test::expectNotAFile(q7::test::errorOf([](const std::filesystem::path& path) { return loadMeta(path.parent_path()); }), "meta.json");

  // A folder that cannot take a file, and a meta.json that is a folder: the
  // system's reason, and nothing left behind.
  const std::filesystem::path nowhere = dir / "gone";
  // writeMeta does not create the missing folder, it reports it.
  auto blocked = writeMeta(nowhere, RecordingInfo{});
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().code, ErrorCode::ioError);
  EXPECT_EQ(blocked.error().message, "cannot write " + (nowhere / "meta.json").string() + ": No such file or directory");

  // The folder inside makes sure that meta.json is not even an empty folder, which could be
  // removed to make room.
  std::filesystem::create_directories(dir / "meta.json/inside");
  auto renamed = writeMeta(dir.path(), RecordingInfo{});
  ASSERT_FALSE(renamed.ok());
  EXPECT_EQ(renamed.error().message, "cannot write " + (dir / "meta.json").string() + ": Is a directory");
  // The one entry is the meta.json folder itself; a temporary file left behind would make it two.
  // The iterator does not descend, so "inside" is not counted.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(MetaJson, ConversionObjectOnItsOwn) {
  a2l::ConversionSpec spec = test::linearConversion(3, 4, "V");
  const nlohmann::json object = conversionToJson(spec);
  // dump without an indent gives one compact line, with the keys in the same order as in the file.
  // ratFunc is written although the conversion is linear.
  EXPECT_EQ(object.dump(), "{\"format\":\"\",\"linear\":[3.0,4.0],\"ratFunc\":[0.0,1.0,0.0,0.0,0.0,1.0],"
                           "\"type\":2,\"unit\":\"V\"}");
  // The second argument is the path that error messages start from, as the message below shows.
  const a2l::ConversionSpec back = conversionFromJson(platform::JsonNode(object, "conversion"));
  EXPECT_EQ(back.linear, spec.linear);
  EXPECT_EQ(back.unit, "V");
  try {
    conversionFromJson(platform::JsonNode(nlohmann::json::object(), "conversion"));
    // Reached only when nothing was thrown. conversionFromJson reports a bad object with an
    // exception, whereas parseMeta returns its errors in the result.
    ADD_FAILURE() << "no error";
  } catch (const platform::JsonError& error) {
    EXPECT_STREQ(error.what(), "member \"conversion.type\" is missing");
  }
}

} // namespace
} // namespace q7::storage
