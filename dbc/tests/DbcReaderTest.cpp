/*
 * Checks the DBC tokenizer and reader against texts built in the tests, mostly through exact token
 * lists, error messages and warnings. The tokenizer tests call tokenize and look at the list it
 * returns, closing End token included. The reader tests mostly go through parseOk and parseError,
 * which yield the database or the error text; where file names matter, load reads from a temporary
 * directory. Messages are compared word for word, so new wording in the reader has to be carried
 * over here. The tests share no data, but one switches the process locale and must put it back.
 */
#include "dbc/DbcReader.h"
#include "dbc/Tokenizer.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>
#include <vector>

#include "dbc/tests/ParsedText.h"
#include "tests/support/NotAFile.h"
#include "tests/support/TestEnv.h"

namespace q7::dbc {
namespace {

TEST(Tokenizer, KindsLinesAndLineStarts) {
  // The quote inside the comment must not open a string, and the slashes inside the string must
  // not start a comment. "1+" stays one word because the sign is not punctuation, while "|" and
  // "@" cut the words around them.
  const auto tokens = tokenize("BO_ 1 A: 8 X // comment \" not a string\n SG_ s : 0|8@1+ \"u//v\"\r\n");
  struct Expected {
    TokenKind kind;
    const char* text;
    std::uint64_t line;
    bool lineStart;
  };
  const Expected expected[] = {
      {TokenKind::Word, "BO_", 1, true},   {TokenKind::Word, "1", 1, false},   {TokenKind::Word, "A", 1, false},
      {TokenKind::Punct, ":", 1, false},   {TokenKind::Word, "8", 1, false},   {TokenKind::Word, "X", 1, false},
      {TokenKind::Word, "SG_", 2, true},   {TokenKind::Word, "s", 2, false},   {TokenKind::Punct, ":", 2, false},
      {TokenKind::Word, "0", 2, false},    {TokenKind::Punct, "|", 2, false},  {TokenKind::Word, "8", 2, false},
      {TokenKind::Punct, "@", 2, false},   {TokenKind::Word, "1+", 2, false},  {TokenKind::String, "u//v", 2, false},
      {TokenKind::End, "", 4, true},
  };
  // Stops the test on a wrong count, since the loop below would otherwise read past the end of
  // `expected`.
  ASSERT_EQ(tokens.size(), std::size(expected));
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    EXPECT_EQ(tokens[i].kind, expected[i].kind) << i;
    EXPECT_EQ(tokens[i].text, expected[i].text) << i;
    EXPECT_EQ(tokens[i].line, expected[i].line) << i;
    EXPECT_EQ(tokens[i].lineStart, expected[i].lineStart) << i;
  }
  EXPECT_EQ(tokenize("").back().line, 2u);
  EXPECT_EQ(tokenize("").size(), 1u);
}

TEST(Tokenizer, StringsAndWordEdges) {
  // Escapes are taken as they are; CR inside a string is dropped, LF kept and counted.
  auto tokens = tokenize("\"a\\nb\\\"c\r\nd\" x");
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[0].text, "anb\"c\nd");
  // A string carries the line of its opening quote, even when it runs over several lines.
  EXPECT_EQ(tokens[0].line, 1u);
  EXPECT_EQ(tokens[1].line, 2u);
  EXPECT_TRUE(tokens[1].lineStart);

  // Without a closing quote the string swallows the rest of the text, so the BO_ on the second
  // line never becomes a token and only the string and End remain.
  tokens = tokenize("\"never closed\nBO_ 1 X: 8");
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0].text, "never closed\nBO_ 1 X: 8");
  // A backslash as the very last character has nothing to escape and is kept as text.
  EXPECT_EQ(tokenize("\"ends in \\").front().text, "ends in \\");

  // Slashes start a comment only where a new token could start. Within "a//b" they are part of the
  // word, and a single one may begin a word. Bytes above 0x7F belong to words too, so UTF-8 names
  // stay whole.
  tokens = tokenize("-1.5e3 a//b /x {}\xC3\xA4");
  ASSERT_EQ(tokens.size(), 5u);
  EXPECT_EQ(tokens[0].text, "-1.5e3");
  EXPECT_EQ(tokens[1].text, "a//b");
  EXPECT_EQ(tokens[2].text, "/x");
  EXPECT_EQ(tokens[3].text, "{}\xC3\xA4");

  // A comment that runs to the end of the text leaves just x and End.
  EXPECT_EQ(tokenize("x // no line feed").size(), 2u);
}

TEST(Tokenizer, KeywordMembership) {
  for (const char* keyword : {"VERSION", "NS_", "BU_", "BO_TX_BU_", "EV_DATA_", "SIGTYPE_VALTYPE_", "FILTER"})
    EXPECT_TRUE(tokenize(keyword)[0].isStatementKeyword()) << keyword;
  // Membership needs the exact case and the whole word. The last entry has the text of a keyword,
  // but its kind is String, which rules it out.
  for (const char* other : {"bo_", "BO", "SG_X", "\"BO_\""})
    EXPECT_FALSE(tokenize(other)[0].isStatementKeyword()) << other;
}

// Text without a single statement of the format (VERSION, which A2L files
// have too, does not count), or with NUL bytes, is no DBC file.
TEST(DbcReader, NotADbcFile) {
  // The explicit lengths 14 and 1 keep the NUL bytes in the strings. Built from the literal alone,
  // the text would stop before the NUL and be a valid message.
  for (const std::string& text : {std::string(), std::string("// nothing but a comment\n\n"),
                                 std::string("VERSION \"1\"\n"), std::string("ASAP2_VERSION 1 71\n/begin PROJECT\n"),
                                 std::string("BO_ 1 A: 8 X\n\0", 14), std::string("\0", 1)})
    EXPECT_EQ(parseError(text), "not a DBC file") << text;
  // One statement is enough, even without any message; the second text does not even end its line.
  EXPECT_TRUE(parseOk("VERSION \"\"\nBU_: A\n").messages.empty());
  EXPECT_TRUE(parseOk("BS_:").messages.empty());

  q7::test::TempDir dir;
  q7::test::writeFile(dir / "image.dbc", std::string("\x89PNG\r\n\x1A\n\0\0", 10));
  auto image = load(dir / "image.dbc");
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().code, ErrorCode::invalidArgument);
  // Errors in the content carry the bare file name, whereas a file that cannot be opened is
  // reported with its whole path, as the next test shows.
  EXPECT_EQ(image.error().message, "image.dbc: not a DBC file");
}

TEST(DbcReader, LoadReportsFileAndLine) {
  q7::test::TempDir dir;
  q7::test::writeFile(dir / "bus.dbc", "VERSION \"\"\n\nBO_ 100 Msg 8 Node\n");
  auto failed = load(dir / "bus.dbc");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, ErrorCode::invalidArgument);
  EXPECT_EQ(failed.error().message, "bus.dbc: DBC line 3: ':' expected, found '8'");

  auto missing = load(dir / "missing.dbc");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::notFound);
  EXPECT_EQ(missing.error().message, "cannot open " + (dir / "missing.dbc").string());
  q7::test::expectNotAFile(q7::test::errorOf([](const std::filesystem::path& path) { return load(path); }), "bus.dbc");

  // Line ends of CR LF must read like plain line feeds: the tokenizer treats CR outside strings as
  // a blank.
  q7::test::writeFile(dir / "ok.dbc", "BO_ 100 Msg: 8 Node\r\n SG_ A : 0|8@1+ (1,0) [0|0] \"\" X\r\n");
  auto loaded = load(dir / "ok.dbc");
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded.value().messages.at(0).signals.at(0).name, "A");
}

TEST(DbcReader, ExpectationErrors) {
  // An SG_ line cut off at the end of the file: the found text is empty.
  EXPECT_EQ(parseError("BO_ 1 M: 8 X\n SG_ A : 0|8@1+ (1,"), "DBC line 3: name or number expected, found ''");
  EXPECT_EQ(parseError("BO_ 1 M: 8 X\n SG_ A : 0|8@1+ (1,0) [0|0 \"\" X"), "DBC line 2: ']' expected, found ''");
  // A quoted number is a string token and is refused as an identifier; the error shows it without
  // its quotes.
  EXPECT_EQ(parseError("BO_ \"1\" M: 8"), "DBC line 1: name or number expected, found '1'");
  // Identifiers are plain decimal numbers: a hexadecimal prefix, a sign and 2^64, one more than 64
  // bits hold, are all refused rather than cut or wrapped.
  EXPECT_EQ(parseError("\n\nBO_ 0x10 M: 8"), "DBC line 3: integer expected: '0x10'");
  EXPECT_EQ(parseError("BO_ -1 M: 8"), "DBC line 1: integer expected: '-1'");
  EXPECT_EQ(parseError("BO_ 18446744073709551616 M: 8"), "DBC line 1: integer expected: '18446744073709551616'");
  // The whole word has to be a number; reading 1.5 and dropping the x would hide a typing error.
  EXPECT_EQ(parseError("BO_ 1 M: 8 X\n SG_ A : 0|8@1+ (1.5x,0) [0|0] \"\" X"), "DBC line 2: number expected: '1.5x'");
}

TEST(DbcReader, IntegersAndNumbers) {
  // The identifier is 2^64 - 1, the largest one accepted. Its low 29 bits, 0x1FFFFFFF, become the
  // id and it counts as extended. Unlike identifiers, factors may be hexadecimal: 0x1F is 31.
  // Infinity is read in either case of letters, with or without a sign.
  const Database database = parseOk("BO_ 18446744073709551615 M: 8 X\n"
                                    " SG_ A : 0|8@1+ (0x1F,-1.5e3) [-inf|+INF] \"\" X\n");
  const Signal& signal = database.messages.at(0).signals.at(0);
  EXPECT_EQ(database.messages[0].id, 0x1FFFFFFFu);
  EXPECT_TRUE(database.messages[0].extended);
  EXPECT_EQ(signal.factor, 31.0);
  EXPECT_EQ(signal.offset, -1500.0);
  EXPECT_TRUE(std::isinf(signal.minimum) && signal.minimum < 0);
  EXPECT_TRUE(std::isinf(signal.maximum) && signal.maximum > 0);
}

TEST(DbcReader, NumbersIgnoreTheProcessLocale) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // Copied because the next setlocale call may overwrite the string that the pointer refers to.
  const std::string saved = previous ? previous : "C";
  // Where the decimal sign is a comma, a parser that follows the locale would stop at the point
  // and read 0.25 as 0. If neither locale can be set, nothing has changed and the test may leave
  // without restoring.
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
    GTEST_SKIP() << "no locale with a decimal comma installed";
  auto database = parse("BO_ 1 M: 8 X\n SG_ A : 0|8@1+ (0.25,1.5) [0|0] \"\" X\n");
  // Restored before the first assertion: a failing ASSERT returns at once and would leave the
  // comma locale to the tests that follow.
  std::setlocale(LC_NUMERIC, saved.c_str());
  ASSERT_TRUE(database) << database.error().message;
  EXPECT_EQ(database.value().messages[0].signals[0].factor, 0.25);
  EXPECT_EQ(database.value().messages[0].signals[0].offset, 1.5);
}

TEST(DbcReader, SkipsStatementsItDoesNotRead) {
  // The statements around the message cover several ways to be skipped: lists over several lines
  // up to a semicolon, a line with an unknown first word, a statement without a semicolon, and
  // loose punctuation. None of them may swallow the message or raise a warning.
  const Database database = parseOk("VERSION \"1.0\"\n"
                                    "BS_:\n"
                                    "VAL_TABLE_ Gears 0 \"P\"\n  1 \"R\"\n  2 \"N\" ;\n"
                                    "BO_TX_BU_ 100 :\n A,\n B;\n"
                                    "unknown_word 1 2 3\n"
                                    "BO_ 100 M: 8 X\n"
                                    " SG_ A : 0|8@1+ (1,0) [0|0] \"\" X\n"
                                    "EV_ envVar: 0 [0|0] \"\" 0 0 DUMMY_NODE_VECTOR0 Vector__XXX\n"
                                    "BA_DEF_ BO_ \"GenMsgCycleTime\" INT 0 10000;\n"
                                    "BA_DEF_DEF_ \"GenMsgCycleTime\" 100;\n"
                                    "SIG_GROUP_ 100 G 1 : A;\n"
                                    "; : , | stray punctuation\n");
  EXPECT_EQ(database.version, "1.0");
  ASSERT_EQ(database.messages.size(), 1u);
  EXPECT_EQ(database.messages[0].signals.size(), 1u);
  EXPECT_FALSE(database.messages[0].cycleTimeMs); // defaults are not applied
  EXPECT_TRUE(database.warnings.empty());
}

TEST(DbcReader, SkippedStatementWithoutSemicolonEndsAtNextKeyword) {
  // The text has no semicolon at all. A skip that looked only for one would run to the end and
  // lose both messages.
  const Database database = parseOk("BO_TX_BU_ 100 : A, B\n"
                                    "BO_ 100 M: 8 X\n"
                                    "VAL_TABLE_ T 0 \"a\"\n"
                                    "something 1 2\n"
                                    "BO_ 200 N: 8 X\n");
  EXPECT_EQ(database.messages.size(), 2u);
}

TEST(DbcReader, NewSymbolsUpToBitTiming) {
  // Inside the NS_ list the keywords are mere names. Read as a statement, the BO_ there would
  // demand an identifier and fail on the SG_ after it.
  const Database database = parseOk("NS_ :\n\tNS_DESC_\n\tCM_\n\tBA_DEF_\n\tBO_\n\tSG_\n\tVAL_\n\n"
                                    "BS_:\n\nBU_: A B\nBO_ 1 M: 8 A\n");
  EXPECT_EQ(database.nodes, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(database.messages.size(), 1u);
  EXPECT_TRUE(database.warnings.empty());
}

TEST(DbcReader, NewSymbolsWithoutBitTimingWarnAndReadOn) {
  const Database database = parseOk("VERSION \"\"\nNS_ :\n\tNS_DESC_\n\tCM_\n\tBO_\n\tSG_\n\n"
                                    "BU_: A B\nBO_ 1 M: 8 A\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" A\n");
  ASSERT_EQ(database.warnings.size(), 1u);
  EXPECT_EQ(database.warnings[0], "NS_ (line 2) without BS_: the new symbols are taken to end before line 8");
  EXPECT_EQ(database.nodes, (std::vector<std::string>{"A", "B"}));
  ASSERT_EQ(database.messages.size(), 1u);
  EXPECT_EQ(database.messages[0].signals.size(), 1u);
}

TEST(DbcReader, OverlapCheck) {
  Database database = parseOk("BO_ 1 M: 8 X\n"
                              " SG_ A : 0|8@1+ (1,0) [0|0] \"\" X\n"
                              " SG_ B : 4|8@1+ (1,0) [0|0] \"\" X\n"
                              " SG_ C : 16|8@1+ (1,0) [0|0] \"\" X\n");
  ASSERT_EQ(database.warnings.size(), 1u);
  // B covers bits 4 to 11 and A bits 0 to 7, so they share 4 to 7; C starts at 16 and is clear of
  // both. The later signal is named first.
  EXPECT_EQ(database.warnings[0], "message M: signals overlap without multiplexing (B overlaps A)");
  // An overlap is only a warning; the signals involved are kept.
  EXPECT_EQ(database.messages[0].signals.size(), 3u);

  // Pages of different values share bits freely; the same value or the
  // multiplexor do not.
  database = parseOk("BO_ 1 M: 8 X\n"
                     " SG_ Mux M : 0|8@1+ (1,0) [0|0] \"\" X\n"
                     " SG_ P1 m1 : 8|8@1+ (1,0) [0|0] \"\" X\n"
                     " SG_ P2 m2 : 8|8@1+ (1,0) [0|0] \"\" X\n");
  EXPECT_TRUE(database.warnings.empty());
  database = parseOk("BO_ 1 M: 8 X\n"
                     " SG_ Mux M : 0|8@1+ (1,0) [0|0] \"\" X\n"
                     " SG_ P1 m1 : 8|8@1+ (1,0) [0|0] \"\" X\n"
                     " SG_ Q1 m1 : 12|8@1+ (1,0) [0|0] \"\" X\n"
                     " SG_ R2 m2 : 4|2@1+ (1,0) [0|0] \"\" X\n");
  ASSERT_EQ(database.warnings.size(), 1u);
  // P1 and Q1 both belong to value 1 and share bits 12 to 15. R2 has a value of its own, but its
  // bits 4 and 5 lie in the multiplexor, which is there for every value.
  EXPECT_EQ(database.warnings[0], "message M: signals overlap without multiplexing (Q1 overlaps P1, R2 overlaps Mux)");

  // A plain signal after multiplexed ones overlaps them whatever their value;
  // Motorola bits are compared as they lie in the payload.
  database = parseOk("BO_ 1 M: 8 X\n"
                     " SG_ Mux M : 0|4@1+ (1,0) [0|0] \"\" X\n"
                     " SG_ P1 m1 : 8|8@1+ (1,0) [0|0] \"\" X\n"
                     " SG_ P2 m2 : 16|8@1+ (1,0) [0|0] \"\" X\n"
                     " SG_ Moto : 7|4@0+ (1,0) [0|0] \"\" X\n"   // bits 4 to 7: beside Mux
                     " SG_ Across : 23|16@0+ (1,0) [0|0] \"\" X\n" // bytes 2 and 3: over P2
                     " SG_ Wide : 12|8@1+ (1,0) [0|0] \"\" X\n");   // over P1 and P2
  ASSERT_EQ(database.warnings.size(), 1u);
  // Each overlapping signal is listed once, with a single earlier one. Wide covers bits 12 to 19
  // and so meets P1, P2 and Across, but only P1, the first of them, is named.
  EXPECT_EQ(database.warnings[0],
            "message M: signals overlap without multiplexing (Across overlaps P2, Wide overlaps P1)");
}

// However many signals overlap, the warning names ten and counts the rest.
TEST(DbcReader, OverlapWarningNamesTenOverlapsAndCountsTheOthers) {
  struct Case {
    int signals;
    std::string expected; // after "(": the names, or their end
  };
  std::string ten;
  // All signals lie on the same eight bits, so each one after S0 is reported against S0, the first
  // it meets.
  for (int i = 1; i <= 10; ++i) ten += (i > 1 ? ", S" : "S") + std::to_string(i) + " overlaps S0";
  const Case cases[] = {
      {11, ten + ")"},
      {12, ten + "; 1 more signal(s) overlap one before them)"},
      {5000, ten + "; 4989 more signal(s) overlap one before them)"},
  };
  for (const Case& c : cases) {
    std::string text = "BO_ 1 M: 8 X\n";
    for (int i = 0; i < c.signals; ++i) text += " SG_ S" + std::to_string(i) + " : 0|8@1+ (1,0) [0|0] \"\" X\n";
    const Database database = parseOk(text);
    ASSERT_EQ(database.warnings.size(), 1u) << c.signals;
    EXPECT_EQ(database.warnings[0], "message M: signals overlap without multiplexing (" + c.expected) << c.signals;
    EXPECT_EQ(database.messages[0].signals.size(), static_cast<std::size_t>(c.signals));
  }
}

// A file cut short in the middle of a message reads without a syntax error
// when the cut falls after a whole token; its last line then lacks the line
// feed every text file ends with.
TEST(DbcReader, FileCutWithinAMessageWarns) {
  const std::string whole = "VERSION \"\"\nBO_ 100 Engine: 8 ECU\n"
                            " SG_ Speed : 0|16@1+ (1,0) [0|0] \"km/h\" ECU\n"
                            " SG_ Gear : 16|4@1+ (1,0) [0|0] \"\" ECU\n";
  // Shared by two cuts: one takes only the final line feed, the other also the last letter of ECU.
  // Both still parse, since "EC" is as good a name as any, so the missing line feed is the only
  // sign.
  const char* cut = "message Engine: the file ends in the middle of line 4, within the message: the file may be cut short";
  const struct {
    std::string text;
    const char* warning; // nullptr: none
  } cases[] = {
      {whole, nullptr},                                    // ends with its message, and with a line feed
      {whole + "\nCM_ BO_ 100 \"engine\";", nullptr},       // the last statement is no message
      {whole.substr(0, whole.size() - 1), cut},             // the last line's line feed cut off
      {whole.substr(0, whole.size() - 2), cut},             // within the receiver's name
      {whole.substr(0, whole.find("km/h") + 2), "message Engine: the file ends in the middle of line 3, within the "
                                                "message: the file may be cut short"}, // within the unit's quotes
      {"BO_ 100 Engine: 8 ECU\nBO_ 200 Brake: 8 E", "message Brake: the file ends in the middle of line 2, "
                                                     "within the message: the file may be cut short"},
      {"BO_ 100 Engine: 8 ECU\nBO_ 100 Again: 8 ECU\n SG_ A : 0|8@1+ (1,0) [0|0] \"\" ECU",
       "the file ends in the middle of line 3, within a message: the file may be cut short"},
  };
  // In the last case the second message repeats identifier 100, and the warning then speaks of "a
  // message" without giving a name.
  for (const auto& c : cases) {
    const Database database = parseOk(c.text);
    // Only the last warning is compared, so others may come before it; where none is expected, the
    // list has to be empty.
    const std::string last = database.warnings.empty() ? "" : database.warnings.back();
    if (c.warning)
      EXPECT_EQ(last, c.warning) << c.text;
    else
      EXPECT_TRUE(database.warnings.empty()) << c.text << ": " << last;
  }
}

TEST(DbcReader, PlaceholderMessageDisappearsWithEverythingGivenForIt) {
  // 3221225472 is 0xC0000000. The comment and the value table refer to a message that is dropped,
  // and must go with it silently instead of warning about an unknown identifier.
  const Database database = parseOk("BO_ 3221225472 VECTOR__INDEPENDENT_SIG_MSG: 0 Vector__XXX\n"
                                    " SG_ Free : 0|8@1+ (1,0) [0|0] \"\" X\n"
                                    "CM_ SG_ 3221225472 Free \"gone\";\n"
                                    "VAL_ 3221225472 Free 0 \"a\" ;\n");
  EXPECT_TRUE(database.messages.empty());
  EXPECT_TRUE(database.index.empty());
  EXPECT_TRUE(database.warnings.empty());
}

TEST(DbcReader, PlaceholderDoesNotHideARealMessageWithIdentifierZero) {
  // 2147483648 is 0x80000000, so its low 29 bits are 0, just like those of the placeholder's
  // 0xC0000000. Compared by the reduced id alone, the two would be taken for the same message.
  const Database database = parseOk("BO_ 3221225472 VECTOR__INDEPENDENT_SIG_MSG: 0 Vector__XXX\n"
                                    " SG_ Free : 0|8@1+ (1,0) [0|0] \"\" X\n"
                                    "BO_ 2147483648 Real: 8 X\n"
                                    " SG_ Free : 0|8@1+ (1,0) [0|0] \"\" X\n"
                                    "CM_ BO_ 2147483648 \"real one\";\n"
                                    "CM_ SG_ 3221225472 Free \"placeholder's\";\n"
                                    "BA_ \"GenMsgCycleTime\" BO_ 2147483648 50;\n");
  ASSERT_EQ(database.messages.size(), 1u);
  EXPECT_TRUE(database.warnings.empty());
  // The real message is found under its reduced id 0 together with the extended flag, not under
  // the number written in the file.
  const Message* real = database.findMessage(0, true);
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(real->name, "Real");
  EXPECT_EQ(real->comment, "real one");
  // Both messages have a signal named Free. The comment given for the placeholder's must not end
  // up on the real one.
  EXPECT_EQ(real->signals.at(0).comment, "");
  EXPECT_EQ(real->cycleTimeMs, 50u);
}

TEST(DbcReader, IndexIsBuiltAfterThePlaceholderIsRemoved) {
  // The placeholder stands between the two messages, so removing it moves B from place 2 to place
  // 1. Places noted before the removal would point past the end for B.
  const Database database = parseOk("BO_ 1 A: 8 X\n"
                                    "BO_ 3221225472 VECTOR__INDEPENDENT_SIG_MSG: 0 X\n"
                                    "BO_ 2 B: 8 X\n");
  ASSERT_EQ(database.messages.size(), 2u);
  ASSERT_NE(database.findMessage(1, false), nullptr);
  // Asserted rather than expected, because the next line dereferences the result.
  ASSERT_NE(database.findMessage(2, false), nullptr);
  EXPECT_EQ(database.findMessage(2, false)->name, "B");
}

} // namespace
} // namespace q7::dbc
