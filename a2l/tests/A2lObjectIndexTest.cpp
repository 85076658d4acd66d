// The A2L object index on texts made for each rule and on the published A2L
// files: every count against a plain text search, every span against the
// text it names.

#include "a2l/A2lObjectIndex.h"
#include "a2l/A2lReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <set>

#include "tests/support/TestEnv.h"

using namespace q7::a2l;

namespace {

std::string spanText(std::string_view text, const TextSpan& span) {
  if (!span.present() || span.position + span.length > text.size()) return "<none>";
  return std::string(text.substr(span.position, span.length));
}

A2lObjectIndex indexOf(std::string_view text) {
  auto index = indexA2l(text);
  // The message is evaluated only when the expectation fails, so error() is not asked for on
  // success. After a failure the test goes on with an empty index.
  EXPECT_TRUE(index) << index.error().message;
  return index ? index.value() : A2lObjectIndex{};
}

} // namespace

TEST(A2lObjectIndex, ModuleObjectsDefinitionsAndSpans) {
  // The text sets some traps: escaped quotes in a string, a MEASUREMENT inside IF_DATA that must
  // not be listed, and a second MODULE that must not replace the first one's name and end.
  const std::string text = "ASAP2_VERSION 1 71\n"
                           "/begin PROJECT P \"\"\n"
                           "  /begin MODULE M \"m\"\n"
                           "    /begin COMPU_METHOD CM \"\" IDENTICAL \"%8.0\" \"\" /end COMPU_METHOD\n"
                           "    /begin MEASUREMENT speed \"say \\\"hi\\\"\" UWORD CM 0 0 -10 200.5\n"
                           "      ECU_ADDRESS 0x1234\n"
                           "      /begin IF_DATA XCP /begin MEASUREMENT hidden \"\" UBYTE CM 0 0 0 1 /end MEASUREMENT /end IF_DATA\n"
                           "    /end MEASUREMENT\n"
                           "    /begin CHARACTERISTIC gain \"\" VALUE 0x2000 RL_W 0 CM 0 100 /end CHARACTERISTIC\n"
                           "    /begin AXIS_PTS ax \"\" 0x3000 speed RL_AX 0 CM 8 0 100 /end AXIS_PTS\n"
                           "    /begin RECORD_LAYOUT RL_W FNC_VALUES 1 UWORD COLUMN_DIR DIRECT /end RECORD_LAYOUT\n"
                           "    /begin COMPU_VTAB VT \"\" TAB_VERB 1 0 \"off\" /end COMPU_VTAB\n"
                           "    /begin COMPU_VTAB_RANGE VR \"\" 1 0 1 \"low\" /end COMPU_VTAB_RANGE\n"
                           "  /end MODULE\n"
                           "  /begin MODULE Second \"\" /end MODULE\n"
                           "/end PROJECT\n";
  const A2lObjectIndex index = indexOf(text);
  EXPECT_EQ(index.moduleName, "M");
  ASSERT_NE(index.moduleEnd, TextSpan::npos);
  // The "/" of the first MODULE's "/end", not the blanks before it.
  EXPECT_EQ(index.moduleEnd, text.find("/end MODULE"));

  // Three and not four: "hidden" lies inside IF_DATA.
  ASSERT_EQ(index.objects.size(), 3u);
  const A2lObjectEntry& m = index.objects[0];
  EXPECT_EQ(m.kind, A2lObjectKind::Measurement);
  EXPECT_EQ(m.name(text), "speed");
  EXPECT_EQ(m.longIdentifier(text), "say \\\"hi\\\""); // as written, escapes kept
  EXPECT_EQ(m.dataType(text), "UWORD");
  EXPECT_EQ(spanText(text, m.dataTypeSpan()), "UWORD");
  EXPECT_EQ(m.conversion(text), "CM");
  EXPECT_EQ(spanText(text, m.conversionSpan()), "CM");
  EXPECT_EQ(spanText(text, m.lowerLimitSpan()), "-10");
  EXPECT_EQ(spanText(text, m.upperLimitSpan()), "200.5");
  EXPECT_EQ(m.address, 0x1234u);
  EXPECT_EQ(spanText(text, m.addressSpan()), "0x1234");
  EXPECT_EQ(m.blockBegin, text.find("/begin MEASUREMENT speed"));
  // 24 is the length of "/begin MEASUREMENT speed".
  EXPECT_EQ(text.substr(m.blockBegin, m.blockEnd() - m.blockBegin).substr(0, 24), "/begin MEASUREMENT speed");
  // The search text runs on into the next line because the hidden block has an "/end MEASUREMENT"
  // of its own earlier. 16 is the length of "/end MEASUREMENT", so the block ends right after its
  // closing keyword.
  EXPECT_EQ(m.blockEnd(), text.find("/end MEASUREMENT\n    /begin CHARACTERISTIC") + 16);

  const A2lObjectEntry& c = index.objects[1];
  EXPECT_EQ(c.kind, A2lObjectKind::Characteristic);
  EXPECT_EQ(c.characteristicType(text), "VALUE");
  EXPECT_EQ(c.address, 0x2000u);
  EXPECT_EQ(spanText(text, c.addressSpan()), "0x2000");
  // For a CHARACTERISTIC the data type is the name of its record layout, and it has no data type
  // span; only a MEASUREMENT has one.
  EXPECT_EQ(c.dataType(text), "RL_W");
  EXPECT_FALSE(c.dataTypeSpan().present());
  EXPECT_EQ(spanText(text, c.conversionSpan()), "CM");
  EXPECT_EQ(spanText(text, c.lowerLimitSpan()), "0");
  EXPECT_EQ(spanText(text, c.upperLimitSpan()), "100");

  const A2lObjectEntry& a = index.objects[2];
  EXPECT_EQ(a.kind, A2lObjectKind::AxisPts);
  // The axis reads its input from speed.
  EXPECT_EQ(index.modules[0].inputQuantities, std::vector<std::string>{"speed"});
  EXPECT_EQ(a.address, 0x3000u);
  EXPECT_EQ(a.dataType(text), "RL_AX");
  // The block does write CM and the limits 0 and 100, but the entry of an AXIS_PTS is expected to
  // leave its conversion and limits empty.
  EXPECT_TRUE(a.conversion(text).empty());
  EXPECT_FALSE(a.conversionSpan().present());
  EXPECT_FALSE(a.lowerLimitSpan().present());

  std::vector<std::string> definitions;
  for (const A2lDefinition& d : index.definitions) {
    definitions.push_back(d.keyword + " " + d.name);
    EXPECT_EQ(text.substr(d.blockBegin, 6), "/begin");
    // blockEnd is one past the closing keyword, so going back by the keyword's length must land on
    // its first letter.
    EXPECT_EQ(text.substr(d.blockEnd - d.keyword.size(), d.keyword.size()), d.keyword);
  }
  // The definitions keep the order of the text. COMPU_VTAB and COMPU_VTAB_RANGE must stay apart
  // although one keyword begins with the other.
  EXPECT_EQ(definitions, (std::vector<std::string>{"COMPU_METHOD CM", "RECORD_LAYOUT RL_W", "COMPU_VTAB VT",
                                                   "COMPU_VTAB_RANGE VR"}));
}

// Each object and definition knows its MODULE, so what an object refers to
// can be written there; an address extension is recorded with the address.
TEST(A2lObjectIndex, ModulesAndAddressExtensions) {
  // Measurement a in M uses the conversion CM, which only N defines; the definition must be
  // recorded under N all the same.
  const std::string text = "/begin PROJECT P \"\"\n"
                           "  /begin MODULE M \"\"\n"
                           "    /begin MEASUREMENT a \"\" UBYTE CM 0 0 0 1 ECU_ADDRESS 0x10 ECU_ADDRESS_EXTENSION 2 /end MEASUREMENT\n"
                           "  /end MODULE\n"
                           "  /begin MODULE N \"\"\n"
                           "    /begin COMPU_METHOD CM \"\" IDENTICAL \"%8.0\" \"\" /end COMPU_METHOD\n"
                           "    /begin CHARACTERISTIC c \"\" VALUE 0x20 RL 0 CM 0 1 ECU_ADDRESS_EXTENSION 0x81 /end CHARACTERISTIC\n"
                           "    /begin AXIS_PTS x \"\" 0x30 NO_INPUT_QUANTITY RL 0 CM 4 0 1 ECU_ADDRESS_EXTENSION 1 /end AXIS_PTS\n"
                           "    /begin MEASUREMENT b \"\" UBYTE CM 0 0 0 1 ECU_ADDRESS 0x40 /end MEASUREMENT\n"
                           "    /begin CHARACTERISTIC k \"\" CURVE 0x50 RL 0 CM 0 1\n"
                           "      /begin AXIS_DESCR STD_AXIS rpm CM 8 0 100 /end AXIS_DESCR\n"
                           "    /end CHARACTERISTIC\n"
                           "  /end MODULE\n"
                           "/end PROJECT\n";
  const A2lObjectIndex index = indexOf(text);
  ASSERT_EQ(index.modules.size(), 2u);
  // What the axes of each MODULE read their input from, sorted.
  EXPECT_TRUE(index.modules[0].inputQuantities.empty());
  // "NO_INPUT_QUANTITY" is kept like any other name. "rpm" comes from an AXIS_DESCR inside a
  // CHARACTERISTIC, so both places that can name an input are covered. In byte order capitals sort
  // before small letters.
  EXPECT_EQ(index.modules[1].inputQuantities, (std::vector<std::string>{"NO_INPUT_QUANTITY", "rpm"}));
  EXPECT_EQ(index.modules[0].name, "M");
  // The index's own moduleEnd repeats the end of the first MODULE.
  EXPECT_EQ(index.modules[0].end, index.moduleEnd);
  EXPECT_EQ(index.modules[1].name, "N");
  EXPECT_EQ(index.modules[1].end, text.rfind("/end MODULE"));
  std::vector<std::string> objects;
  for (const A2lObjectEntry& e : index.objects)
    objects.push_back(std::string(e.name(text)) + " " + std::to_string(e.module) + " " + std::to_string(e.addressExtension));
  // Each line is name, module number and address extension. The extension 0x81 is 8 * 16 + 1 =
  // 129, and objects that write none get 0.
  EXPECT_EQ(objects, (std::vector<std::string>{"a 0 2", "c 1 129", "x 1 1", "b 1 0", "k 1 0"}));
  ASSERT_EQ(index.definitions.size(), 1u);
  EXPECT_EQ(index.definitions[0].module, 1);
}

// Blocks are indexed as they close, innermost first; the index still numbers
// MODULEs and lists entries in the order of their /begin.
TEST(A2lObjectIndex, NestedModulesKeepTheOrderOfTheirBegin) {
  const std::string text = "/begin MODULE outer \"\"\n"
                           "  /begin MEASUREMENT a \"\" UBYTE CM 0 0 0 1 /end MEASUREMENT\n"
                           "  /begin MODULE inner \"\"\n"
                           "    /begin COMPU_METHOD CM \"\" IDENTICAL \"%8.0\" \"\" /end COMPU_METHOD\n"
                           "    /begin MEASUREMENT b \"\" UBYTE CM 0 0 0 1 /end MEASUREMENT\n"
                           "  /end MODULE\n"
                           "  /begin MEASUREMENT c \"\" UBYTE CM 0 0 0 1 /end MEASUREMENT\n"
                           "/end MODULE\n";
  const A2lObjectIndex index = indexOf(text);
  ASSERT_EQ(index.modules.size(), 2u);
  EXPECT_EQ(index.modules[0].name, "outer");
  EXPECT_EQ(index.modules[1].name, "inner");
  EXPECT_EQ(index.moduleName, "outer");
  // The outer MODULE closes last, so its end is the last "/end MODULE" of the text and not the
  // first.
  EXPECT_EQ(index.moduleEnd, text.rfind("/end MODULE"));
  std::vector<std::string> objects;
  for (const A2lObjectEntry& e : index.objects) objects.push_back(std::string(e.name(text)) + " " + std::to_string(e.module));
  // After the inner MODULE has closed, c must count as the outer one's again, and b must stand
  // between a and c.
  EXPECT_EQ(objects, (std::vector<std::string>{"a 0", "b 1", "c 0"}));
  ASSERT_EQ(index.definitions.size(), 1u);
  EXPECT_EQ(index.definitions[0].module, 1);
}

TEST(A2lObjectIndex, ShortAndOddBlocks) {
  // Each block tries one lack: "seven" has one limit instead of two, "tiny" no data type,
  // "notNumber" and "noAddress" a symbol where the address belongs, "eight" no upper limit, and
  // the COMPU_METHOD no name.
  const std::string text = "/begin MEASUREMENT seven \"\" SLONG CM 0 0 1\n"
                           "  ECU_ADDRESS sym ECU_ADDRESS 0x44\n"
                           "  /begin MEASUREMENT inner \"\" UBYTE /end MEASUREMENT\n"
                           "/end MEASUREMENT\n"
                           "/begin MEASUREMENT tiny \"\" /end MEASUREMENT\n"
                           "/begin CHARACTERISTIC notNumber \"\" VALUE sym RL 0 CM 0 1 /end CHARACTERISTIC\n"
                           "/begin CHARACTERISTIC eight \"\" CURVE 0x10 RL 0 CM 0 /end CHARACTERISTIC\n"
                           "/begin AXIS_PTS noAddress \"\" sym in RL 0 CM 8 0 1 /end AXIS_PTS\n"
                           "/begin COMPU_METHOD /end COMPU_METHOD\n";
  const A2lObjectIndex index = indexOf(text);
  EXPECT_TRUE(index.moduleName.empty());
  EXPECT_EQ(index.moduleEnd, TextSpan::npos);
  // A definition without a name gets no entry.
  EXPECT_TRUE(index.definitions.empty());
  // Only seven, inner and eight remain. A block without its data type or with an address that is
  // not a number is left out, and none of this makes the reading fail.
  ASSERT_EQ(index.objects.size(), 3u);
  const A2lObjectEntry& seven = index.objects[0];
  EXPECT_EQ(seven.name(text), "seven");
  EXPECT_EQ(spanText(text, seven.dataTypeSpan()), "SLONG");
  // The conversion CM is written, but with one limit short the conversion and both limits are
  // dropped together; the data type before them stays.
  EXPECT_TRUE(seven.conversion(text).empty());
  EXPECT_FALSE(seven.conversionSpan().present());
  EXPECT_FALSE(seven.lowerLimitSpan().present());
  EXPECT_FALSE(seven.upperLimitSpan().present());
  EXPECT_EQ(seven.address, 0x44u); // past the symbolic ECU_ADDRESS
  EXPECT_EQ(spanText(text, seven.addressSpan()), "0x44");
  EXPECT_EQ(index.objects[1].name(text), "inner"); // nested in a MEASUREMENT, not in IF_DATA
  // Without ECU_ADDRESS the address is 0, the same as a written 0. Only the absent span tells the
  // two apart.
  EXPECT_EQ(index.objects[1].address, 0u);
  EXPECT_FALSE(index.objects[1].addressSpan().present());
  EXPECT_EQ(index.objects[2].name(text), "eight");
  EXPECT_EQ(index.objects[2].characteristicType(text), "CURVE");
  EXPECT_FALSE(index.objects[2].conversionSpan().present());

  // An empty text is a valid input with an empty index, not an error.
  const A2lObjectIndex empty = indexOf("");
  EXPECT_TRUE(empty.objects.empty());
  EXPECT_EQ(empty.moduleEnd, TextSpan::npos);
}

TEST(A2lObjectIndex, AddressNumbers) {
  // Pairs of the number as written and the 32-bit address expected from it. Negative numbers wrap,
  // so -1 becomes 2^32 - 1, and fractions are cut before that, so -1.5 gives the same. The numbers
  // from 2^63 - 1 upwards are expected to give 0, not their low 32 bits, which for
  // 0xFFFFFFFFFFFFFFFF would be 0xFFFFFFFF.
  const std::vector<std::pair<std::string, std::uint32_t>> cases = {
      {"0", 0},
      {"4294967295", 0xFFFFFFFFu},
      {"0xFFFFFFFF", 0xFFFFFFFFu},
      {"-1", 0xFFFFFFFFu},
      {"-2147483648", 0x80000000u},
      {"4294967301", 5},                 // 2^32 + 5: the low 32 bits
      {"0x100000010", 0x10},
      {"9007199254740993", 1},           // 2^53 + 1: the written digits, not the nearest double
      {"12.9", 12},                      // toward zero
      {"-1.5", 0xFFFFFFFFu},
      {"9223372036854775807", 0},        // as a double 2^63
      {"9223372036854775808", 0},
      {"0xFFFFFFFFFFFFFFFF", 0},
      {"1e300", 0},
      {"-1e300", 0},
  };
  for (const auto& [number, expected] : cases) {
    // The same number stands behind a keyword in the MEASUREMENT and as a fixed parameter in the
    // other two, at a different place in each, so every kind of object must convert it alike.
    const std::string text = "/begin MEASUREMENT m \"\" UBYTE CM 0 0 0 1 ECU_ADDRESS " + number + " /end MEASUREMENT\n"
                             "/begin CHARACTERISTIC c \"\" VALUE " + number + " RL 0 CM 0 1 /end CHARACTERISTIC\n"
                             "/begin AXIS_PTS a \"\" " + number + " in RL 0 CM 8 0 1 /end AXIS_PTS\n";
    const A2lObjectIndex index = indexOf(text);
    ASSERT_EQ(index.objects.size(), 3u) << number;
    for (const A2lObjectEntry& entry : index.objects) {
      EXPECT_EQ(entry.address, expected) << number << " in " << entry.name(text);
      // The span covers the number as written, with sign, prefix, fraction and exponent, even
      // where the address keeps only part of its value.
      EXPECT_EQ(spanText(text, entry.addressSpan()), number);
    }
  }
}

TEST(A2lObjectIndex, ByteOrderMarkIsCountedAndErrorsPassOn) {
  // The three bytes before "/begin" are the UTF-8 byte order mark. Positions count from the start
  // of the text as given, so the block begins at 3; counting from behind the mark would shift
  // every span by three.
  const std::string text = "\xEF\xBB\xBF/begin MEASUREMENT m \"\" UBYTE CM 0 0 0 1 ECU_ADDRESS 0x10 /end MEASUREMENT\n";
  const A2lObjectIndex index = indexOf(text);
  ASSERT_EQ(index.objects.size(), 1u);
  EXPECT_EQ(index.objects[0].blockBegin, 3u);
  EXPECT_EQ(spanText(text, index.objects[0].addressSpan()), "0x10");
  EXPECT_EQ(index.objects[0].dataTypeSpan().position, text.find("UBYTE"));

  // The MEASUREMENT is still open when "/end PROJECT" comes, which is a syntax error.
  auto broken = indexA2lObjects("/begin PROJECT P \"\"\n/begin MEASUREMENT m\n/end PROJECT\n");
  ASSERT_FALSE(broken);
  // rfind with position 0 can only match at the start, so this tests that the message begins with
  // "A2L line ".
  EXPECT_EQ(broken.error().message.rfind("A2L line ", 0), 0u) << broken.error().message;
  auto objects = indexA2lObjects(text);
  ASSERT_TRUE(objects);
  EXPECT_EQ(objects.value().size(), 1u);
}

namespace {

// Occurrences of "/begin" + blanks + keyword + a blank, as grep would find
// them, outside IF_DATA blocks and comments.
std::map<std::string, std::size_t> countBlocks(std::string_view text) {
  std::map<std::string, std::size_t> counts;
  // The stack holds one flag for each open "/begin", true for IF_DATA, and the depth is the number
  // of true flags. With a MEASUREMENT inside IF_DATA the first "/end" pops false and the depth
  // stays 1, the second pops true and it returns to 0. Blocks are counted only at depth 0.
  int ifDataDepth = 0;
  std::vector<bool> ifDataStack;
  std::size_t i = 0;
  // Gives the characters up to the next blank, or an empty view at the end of the text.
  auto word = [&](std::size_t from) {
    std::size_t end = from;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    return text.substr(from, end - from);
  };
  auto skipBlanks = [&](std::size_t from) {
    while (from < text.size() && std::isspace(static_cast<unsigned char>(text[from]))) ++from;
    return from;
  };
  while (i < text.size()) {
    // Comments and strings are skipped before "/begin" is looked for, so a keyword inside them is
    // not counted. A comment that never closes takes the rest of the text.
    if (text.compare(i, 2, "/*") == 0) {
      const std::size_t close = text.find("*/", i + 2);
      i = close == std::string_view::npos ? text.size() : close + 2;
    } else if (text.compare(i, 2, "//") == 0) {
      const std::size_t eol = text.find_first_of("\r\n", i);
      i = eol == std::string_view::npos ? text.size() : eol;
    } else if (text[i] == '"') {
      ++i;
      while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
      ++i;
    } else if (text.compare(i, 6, "/begin") == 0) {
      const std::size_t at = skipBlanks(i + 6);
      const std::string_view keyword = word(at);
      const bool ifData = keyword == "IF_DATA";
      // The IF_DATA block itself is not counted either.
      if (ifDataDepth == 0 && !ifData) ++counts[std::string(keyword)];
      ifDataStack.push_back(ifData);
      ifDataDepth += ifData;
      i = at + keyword.size();
    } else if (text.compare(i, 4, "/end") == 0) {
      // An "/end" with nothing open is ignored, so the stack is not popped when empty.
      if (!ifDataStack.empty()) {
        ifDataDepth -= ifDataStack.back();
        ifDataStack.pop_back();
      }
      // Only "/end" is skipped; the keyword behind it is passed one character at a time by the
      // last branch.
      i += 4;
    } else {
      ++i;
    }
  }
  return counts;
}

bool isNumberText(const std::string& text) {
  if (text.empty()) return false;
  char* end = nullptr;
  std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size();
}

const char* keywordOf(A2lObjectKind kind) {
  switch (kind) {
  case A2lObjectKind::Measurement: return "MEASUREMENT";
  case A2lObjectKind::Characteristic: return "CHARACTERISTIC";
  case A2lObjectKind::AxisPts: return "AXIS_PTS";
  }
  // Reached only for a value outside the enumerators; the switch has no default.
  return "";
}

// The block text begins "/begin KEYWORD" and ends with "/end" and the keyword.
void expectBlock(std::string_view text, std::uint64_t begin, std::uint64_t end, const std::string& keyword,
                 const std::string& name) {
  // These two bounds must hold before substr, which throws when `begin` lies past the text. A
  // failed ASSERT leaves only this function, so the caller goes on with its next entry.
  ASSERT_LT(begin, end);
  ASSERT_LE(end, text.size());
  const std::string_view block = text.substr(begin, end - begin);
  EXPECT_TRUE(block.starts_with("/begin")) << name;
  EXPECT_TRUE(block.ends_with(keyword)) << name;
  // The last "/end" is the block's own, since nested blocks close before it.
  const std::size_t endTag = block.rfind("/end");
  ASSERT_NE(endTag, std::string_view::npos) << name;
  std::string_view closing = block.substr(endTag + 4);
  // With nothing but blanks left, find_first_not_of gives npos; the minimum keeps remove_prefix
  // within the view.
  closing.remove_prefix(std::min(closing.size(), closing.find_first_not_of(" \t\r\n")));
  EXPECT_EQ(closing, keyword) << name;
  const std::size_t keywordAt = block.find(keyword);
  ASSERT_NE(keywordAt, std::string_view::npos) << name;
  // The search starts behind the opening keyword, so a match inside the keyword does not pass for
  // the name.
  EXPECT_NE(block.find(name, keywordAt + keyword.size()), std::string_view::npos) << name;
}

} // namespace

TEST(A2lObjectIndex, PublishedFilesCountsAndSpans) {
  const std::vector<std::filesystem::path> files = q7::test::a2lTestFiles();
  ASSERT_FALSE(files.empty()); // the repository carries files of its own
  for (const std::filesystem::path& file : files) {
    SCOPED_TRACE(file.string());
    const std::string text = q7::test::readFile(file);
    auto indexed = indexA2l(text);
    ASSERT_TRUE(indexed) << indexed.error().message;
    const A2lObjectIndex& index = indexed.value();
    std::map<std::string, std::size_t> counted;
    for (const A2lObjectEntry& entry : index.objects) ++counted[keywordOf(entry.kind)];
    for (const A2lDefinition& definition : index.definitions) ++counted[definition.keyword];
    const std::map<std::string, std::size_t> found = countBlocks(text);
    // Only the keywords the index lists are compared; countBlocks also counts others, such as
    // PROJECT and MODULE.
    for (const char* keyword :
         {"MEASUREMENT", "CHARACTERISTIC", "AXIS_PTS", "COMPU_METHOD", "COMPU_VTAB", "COMPU_VTAB_RANGE", "RECORD_LAYOUT"}) {
      const auto expected = found.find(keyword);
      // counted[keyword] gives 0 for a keyword the index never met, which must match its absence
      // from the text search.
      EXPECT_EQ(counted[keyword], expected == found.end() ? 0 : expected->second) << keyword;
    }

    for (const A2lObjectEntry& entry : index.objects) {
      expectBlock(text, entry.blockBegin, entry.blockEnd(), keywordOf(entry.kind), std::string(entry.name(text)));
      const std::string address = spanText(text, entry.addressSpan());
      if (entry.addressSpan().present()) {
        // Base 0 lets strtoull read both decimal and 0x numbers, and the cast keeps the low 32
        // bits, as the index does for an address.
        EXPECT_EQ(static_cast<std::uint32_t>(std::strtoull(address.c_str(), nullptr, 0)), entry.address) << entry.name(text);
        EXPECT_GT(entry.addressSpan().position, entry.blockBegin);
        EXPECT_LT(entry.addressSpan().position, entry.blockEnd());
      }
      if (entry.kind == A2lObjectKind::Measurement) { EXPECT_EQ(spanText(text, entry.dataTypeSpan()), entry.dataType(text)) << entry.name(text); }
      // The limits are present whenever the conversion is, so one check guards all three. Entries
      // of AXIS_PTS, which have no conversion span, are passed over here.
      if (entry.conversionSpan().present()) {
        EXPECT_EQ(spanText(text, entry.conversionSpan()), entry.conversion(text)) << entry.name(text);
        EXPECT_TRUE(isNumberText(spanText(text, entry.lowerLimitSpan()))) << entry.name(text);
        EXPECT_TRUE(isNumberText(spanText(text, entry.upperLimitSpan()))) << entry.name(text);
      }
    }
    for (const A2lDefinition& definition : index.definitions)
      expectBlock(text, definition.blockBegin, definition.blockEnd, definition.keyword, definition.name);
    // A file without a MODULE has no end to check.
    if (index.moduleEnd != TextSpan::npos) {
      EXPECT_EQ(text.compare(index.moduleEnd, 4, "/end"), 0);
      const std::string_view after = std::string_view(text).substr(index.moduleEnd + 4);
      // "MODULE" must be the first thing after the blanks that follow "/end"; a later find would
      // mean that another block closes there.
      EXPECT_EQ(after.find("MODULE"), after.find_first_not_of(" \t\r\n"));
      EXPECT_FALSE(index.moduleName.empty());
    }
  }
}

namespace {

// Every field of an index, one line per entry, for comparing two indexes;
// `read` only where asked.
std::string describe(const A2lObjectIndex& index, std::string_view text, bool withRead) {
  // Writes a span as position+length, for example "12+5", and an absent one as "-", so that it
  // differs from an empty span at 0.
  const auto span = [](const TextSpan& s) { return s.present() ? std::to_string(s.position) + "+" + std::to_string(s.length) : "-"; };
  std::string out = index.moduleName + " " + std::to_string(index.moduleEnd) + "\n";
  for (const A2lModuleEntry& m : index.modules) {
    out += "module " + m.name + " " + std::to_string(m.end);
    for (const std::string& name : m.inputQuantities) out += " " + name;
    out += "\n";
  }
  for (const A2lObjectEntry& e : index.objects)
    out += std::to_string(static_cast<int>(e.kind)) + " " + std::string(e.name(text)) + " " + std::to_string(e.address) +
           " " + span(e.addressSpan()) + " " + std::to_string(e.addressExtension) + " " + std::string(e.dataType(text)) +
           " " + std::string(e.characteristicType(text)) + " " + span(e.dataTypeSpan()) + " " +
           std::string(e.longIdentifier(text)) + " " + std::string(e.conversion(text)) + " " + span(e.conversionSpan()) +
           " " + span(e.lowerLimitSpan()) + " " + span(e.upperLimitSpan()) + " " + std::to_string(e.blockBegin) + "-" +
           std::to_string(e.blockEnd()) + " " + std::to_string(e.module) + (withRead && e.read ? " read" : "") + "\n";
  for (const A2lDefinition& d : index.definitions)
    out += d.keyword + " " + d.name + " " + std::to_string(d.blockBegin) + "-" + std::to_string(d.blockEnd) + " " +
           std::to_string(d.module) + "\n";
  return out;
}

// What the model holds of each module, its objects only where asked, and
// its warnings.
std::string describe(const A2lFile& model, bool withObjects) {
  // Conversion methods and warnings are listed in either case; withObjects governs only
  // measurements, characteristics and axis points.
  std::string out = model.projectName + "\n";
  for (const Module& m : model.modules) {
    out += "module " + m.name + "\n";
    if (withObjects) {
      for (const Measurement& x : m.measurements) out += "M " + x.name + " " + x.longIdentifier + "\n";
      for (const Characteristic& x : m.characteristics) out += "C " + x.name + " " + x.deposit + "\n";
      for (const AxisPts& x : m.axisPts) out += "A " + x.name + " " + x.inputQuantity + "\n";
    }
    for (const CompuMethod& x : m.compuMethods) out += "CM " + x.name + "\n";
  }
  for (const std::string& warning : model.warnings) out += "warning " + warning + "\n";
  return out;
}

// The names of the model's objects by kind, as the index's kinds are numbered.
std::multiset<std::string> objectNames(const A2lFile& model) {
  // A multiset ignores the order but keeps duplicates, so an object read twice or left out once
  // still shows. The leading digit must match the number of its A2lObjectKind, which the caller
  // puts before the index's names.
  std::multiset<std::string> names;
  for (const Module& m : model.modules) {
    for (const Measurement& x : m.measurements) names.insert("0 " + x.name);
    for (const Characteristic& x : m.characteristics) names.insert("1 " + x.name);
    for (const AxisPts& x : m.axisPts) names.insert("2 " + x.name);
  }
  return names;
}

void expectOneReadingAsTwo(const std::string& text) {
  auto index = indexA2l(text);
  auto model = parse(text);
  auto both = indexAndParseA2l(text);
  // On a syntax error the combined reading must fail with the parser's own message, and there is
  // nothing further to compare.
  if (!model) {
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error().message, model.error().message);
    return;
  }
  ASSERT_TRUE(both) << both.error().message;
  ASSERT_TRUE(index);
  // The read marks are left out of this comparison and are checked against the model's objects
  // below.
  EXPECT_EQ(describe(both.value().index, text, false), describe(index.value(), text, false));
  // The model without its objects, which the index's entries stand in for:
  // those the reader took are read, the others not.
  EXPECT_EQ(describe(both.value().model, true), describe(model.value(), false));
  std::multiset<std::string> read;
  // Collects the entries marked as read. An entry the index lists but the parser does not take,
  // such as one with an unknown data type, must not carry the mark.
  for (const A2lObjectEntry& e : both.value().index.objects)
    if (e.read) read.insert(std::to_string(static_cast<int>(e.kind)) + " " + std::string(e.name(text)));
  EXPECT_EQ(read, objectNames(model.value()));
}

} // namespace

// The studio reads a text once for its index and its model: both must come
// out as the two readers give them, whatever the reader keeps of the tree
// (objects nested in objects and in IF_DATA, MODULEs without PROJECT, a
// second PROJECT, a skipped object, a syntax error).
TEST(A2lObjectIndex, OneReadingGivesTheIndexAndTheModel) {
  // In order: nested, hidden and skipped objects with a second MODULE and a second PROJECT; a
  // MODULE without PROJECT; a MEASUREMENT on its own; a MEASUREMENT still open at "/end MODULE",
  // the syntax error; and a PROJECT with nothing in it.
  const std::vector<std::string> texts = {
      "/begin PROJECT P \"\"\n"
      "  /begin MODULE M \"\"\n"
      "    /begin COMPU_METHOD CM \"\" IDENTICAL \"%8.0\" \"\" /end COMPU_METHOD\n"
      "    /begin MEASUREMENT a \"long \\\"a\\\"\" UBYTE CM 0 0 0 1 ECU_ADDRESS 0x10\n"
      "      /begin IF_DATA XCP /begin MEASUREMENT hidden \"\" UBYTE CM 0 0 0 1 /end MEASUREMENT /end IF_DATA\n"
      "      /begin MEASUREMENT inner \"\" UWORD CM 0 0 0 1 /end MEASUREMENT\n"
      "    /end MEASUREMENT\n"
      "    /begin MEASUREMENT broken \"\" NO_TYPE CM 0 0 0 1 /end MEASUREMENT\n"
      "    /begin CHARACTERISTIC c \"\" VALUE 0x20 RL 0 CM 0 1 /end CHARACTERISTIC\n"
      "    /begin AXIS_PTS x \"\" 0x30 a RL 0 CM 4 0 1 /end AXIS_PTS\n"
      "  /end MODULE\n"
      "  /begin MODULE N \"\" /begin MEASUREMENT b \"\" UBYTE CM 0 0 0 1 /end MEASUREMENT /end MODULE\n"
      "/end PROJECT\n"
      "/begin PROJECT Q \"\" /begin MODULE O \"\" /begin MEASUREMENT o \"\" UBYTE CM 0 0 0 1 /end MEASUREMENT /end MODULE /end PROJECT\n",
      "/begin MODULE top \"\" /begin MEASUREMENT t \"\" SWORD CM 0 0 0 1 /end MEASUREMENT /end MODULE\n",
      "/begin MEASUREMENT loose \"\" UBYTE CM 0 0 0 1 /end MEASUREMENT\n",
      "/begin PROJECT P \"\" /begin MODULE M \"\" /begin MEASUREMENT a \"\" UBYTE CM 0 0 0 1 /end MODULE /end PROJECT\n",
      "/begin PROJECT P \"\" /end PROJECT\n",
  };
  for (const std::string& text : texts) {
    // The helper's failures point at its own lines, so the trace tells which text was being read.
    SCOPED_TRACE(text);
    expectOneReadingAsTwo(text);
  }
  // The same comparison on whole files covers mixtures of blocks that the short texts above do
  // not.
  for (const std::filesystem::path& file : q7::test::a2lTestFiles()) {
    SCOPED_TRACE(file.string());
    expectOneReadingAsTwo(q7::test::readFile(file));
  }
}
