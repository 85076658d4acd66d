// Loading and the module reader: file errors, structure errors, the module's
// own blocks, warnings and name lookups.
#include <gtest/gtest.h>

#include <string>

#include "a2l/A2lReader.h"
#include "tests/support/NotAFile.h"
#include "tests/support/TestEnv.h"

namespace q7::a2l {
namespace {

// The three lines put ahead of moduleBody make its first line the fourth of the text. The line
// numbers that later tests expect in warnings rest on this, so a line added to or taken from this
// header shifts them all.
std::string wrap(const std::string& moduleBody) {
  return "ASAP2_VERSION 1 71\n/begin PROJECT P \"\"\n/begin MODULE M \"the module\"\n" + moduleBody +
         "\n/end MODULE\n/end PROJECT\n";
}

// A failed parse is recorded by EXPECT_TRUE, which doesn't stop the test, and the caller gets an
// empty A2lFile instead. Such a file has no modules, so an ASSERT on their count, or at(), keeps
// an index from running past the end.
A2lFile parseOk(const std::string& text) {
  auto file = parse(text);
  EXPECT_TRUE(file.ok()) << (file.ok() ? "" : file.error().message);
  return file.ok() ? std::move(file).value() : A2lFile{};
}

// Reads one text with repeated and partly incomplete file-level entries, then one with blocks
// ahead of the PROJECT, then one in which names and version are left out.
TEST(A2lReader, FileLevel) {
  const A2lFile file = parseOk("ASAP2_VERSION 1 60 ASAP2_VERSION 1 71 ASAP2_VERSION 2\n"
                               "/begin PROJECT \"p\\\"x\" \"\" /begin HEADER \"\" /end HEADER\n"
                               "  /begin MODULE A \"\" /end MODULE /begin MODULE B /end MODULE\n"
                               "/end PROJECT\n"
                               "/begin PROJECT Q /begin MODULE C /end MODULE /end PROJECT");
  // Of the three ASAP2_VERSION entries the last complete one counts: 1 71 replaces 1 60, while the
  // final "2" has no minor number and changes nothing, not even major.
  EXPECT_EQ(file.asap2Version.major, 1);
  EXPECT_EQ(file.asap2Version.minor, 71);
  EXPECT_EQ(file.projectName, "p\\\"x"); // as written
  // Both modules of the first PROJECT are kept in text order. Module C belongs to the second
  // PROJECT, Q, which is passed over without a warning.
  ASSERT_EQ(file.modules.size(), 2u);
  EXPECT_EQ(file.modules[0].name, "A");
  EXPECT_EQ(file.modules[1].name, "B");
  EXPECT_TRUE(file.warnings.empty());

  // The first PROJECT counts even behind other top-level blocks.
  const A2lFile later = parseOk("/begin HEADER \"\" /end HEADER /begin MODULE X /end MODULE\n"
                                "/begin PROJECT P /begin MODULE M /begin MEASUREMENT m \"\" UBYTE CM 1 0 0 1\n"
                                "/end MEASUREMENT /end MODULE /end PROJECT");
  // Module X stands at the top level. Because a PROJECT follows, X is not taken, and the one
  // module counted is M.
  ASSERT_EQ(later.modules.size(), 1u);
  EXPECT_EQ(later.modules[0].name, "M");
  EXPECT_NE(later.modules[0].findMeasurement("m"), nullptr);

  // Missing names and a missing version are no errors: they read as empty strings and 0.0, and the
  // nameless module still counts as one.
  const A2lFile bare = parseOk("/begin PROJECT /begin MODULE /end MODULE /end PROJECT");
  EXPECT_EQ(bare.asap2Version.major, 0);
  EXPECT_EQ(bare.asap2Version.minor, 0);
  EXPECT_EQ(bare.projectName, "");
  ASSERT_EQ(bare.modules.size(), 1u);
  EXPECT_EQ(bare.modules[0].name, "");
  EXPECT_TRUE(bare.modules[0].measurements.empty());
}

// Without a source the messages say "A2L"; a caller that knows the file
// has them name it instead, where they are made.
TEST(A2lReader, FileErrors) {
  const struct {
    const char* text;
    const char* message;
    const char* inFile;
  } cases[] = {
      {"", "A2L: no PROJECT block", "ecu.a2l: no PROJECT block"},
      {"ASAP2_VERSION 1 71", "A2L: no PROJECT block", "ecu.a2l: no PROJECT block"},
      {"/begin PROJECT P /begin HEADER /end HEADER /end PROJECT", "A2L: no MODULE block",
       "ecu.a2l: no MODULE block"},
      {"/begin PROJECT P\n/begin MODULE M\n", "A2L line 3: missing /end MODULE for block at line 2",
       "ecu.a2l: line 3: missing /end MODULE for block at line 2"},
      {"/begin PROJECT P \"A2L: ", "A2L line 1: unterminated string", "ecu.a2l: line 1: unterminated string"},
      {"\xFF\xFE/", "A2L: the text is UTF-16 (little-endian), which is not read: save the file as UTF-8",
       "ecu.a2l: the text is UTF-16 (little-endian), which is not read: save the file as UTF-8"},
  };
  for (const auto& c : cases) {
    // The view takes its length from the terminating zero, so a row's text can't hold zero bytes.
    // The UTF-16 row makes do with the two-byte mark and a slash.
    const std::string_view text = c.text;
    auto file = parse(text);
    ASSERT_FALSE(file.ok()) << c.text;
    EXPECT_EQ(file.error().code, ErrorCode::invalidArgument);
    EXPECT_EQ(file.error().message, c.message);
    ParseOptions named;
    // Just the source differs between the two parses, so a difference in the messages comes from
    // it alone.
    named.source = "ecu.a2l";
    auto inFile = parse(text, named);
    ASSERT_FALSE(inFile.ok()) << c.text;
    EXPECT_EQ(inFile.error().message, c.inFile);
  }
}

// "/include" is not followed: the warning names each file, and when nothing
// else gives a module, the error does too.
TEST(A2lReader, IncludedFilesAreNotRead) {
  // The first name is quoted and holds escaped quotes, the second is bare. The message shows the
  // first without its outer quotes and backslashes, as ecu "1".a2l, and joins the two notes with
  // "; ".
  auto failed = parse("/begin PROJECT P \"\"\n /include \"ecu \\\"1\\\".a2l\"\n /include  more.a2l\n/end PROJECT");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message,
            "A2L: no MODULE block (/include ecu \"1\".a2l is not read; /include more.a2l is not read)");

  // Here a module exists, so the same finding is a warning and parsing succeeds. The include
  // stands inside the module, and the COMPU_METHOD after it must still be read.
  const A2lFile file = parseOk("/begin PROJECT P \"\"\n /begin MODULE M \"\"\n  /include \"objects.a2l\"\n"
                               "  /begin COMPU_METHOD cm \"\" IDENTICAL \"%4.1\" \"\" /end COMPU_METHOD\n"
                               " /end MODULE\n/end PROJECT\n");
  ASSERT_EQ(file.modules.size(), 1u);
  EXPECT_EQ(file.modules[0].compuMethods.size(), 1u);
  EXPECT_EQ(file.warnings, (std::vector<std::string>{"/include objects.a2l is not read"}));
  // A lone slash and a word "include" elsewhere are no /include.
  EXPECT_TRUE(parseOk("/begin PROJECT P \"\" / include x /begin MODULE M \"include\" /end MODULE /end PROJECT")
                  .warnings.empty());
}

// Text in UTF-16 is told as such: read byte by byte it would be a file without blocks.
TEST(A2lReader, Utf16TextIsNamed) {
  const std::string ascii = wrap("");
  // Widens each ASCII character to two bytes, with the zero byte second for little-endian and
  // first for big-endian, and puts a byte order mark in front when asked.
  auto utf16 = [&ascii](bool little, bool mark) {
    // Neither mark contains a zero byte, so building the string from a plain literal keeps both of
    // its bytes.
    std::string text = mark ? (little ? "\xFF\xFE" : "\xFE\xFF") : "";
    // The braces matter: std::string{c, '\0'} is a string of these two characters, while
    // parentheses would ask for c copies of the zero character.
    for (const char c : ascii) text += little ? std::string{c, '\0'} : std::string{'\0', c};
    return text;
  };
  const struct {
    bool little, mark;
    const char* message;
  } cases[] = {
      {true, true, "A2L: the text is UTF-16 (little-endian), which is not read: save the file as UTF-8"},
      {true, false, "A2L: the text is UTF-16 (little-endian), which is not read: save the file as UTF-8"},
      {false, true, "A2L: the text is UTF-16 (big-endian), which is not read: save the file as UTF-8"},
      {false, false, "A2L: the text is UTF-16 (big-endian), which is not read: save the file as UTF-8"},
  };
  // The rows without a mark give the same messages as those with one, so there the byte order has
  // to be told from where the zero bytes stand.
  for (const auto& c : cases) {
    auto file = parse(utf16(c.little, c.mark));
    ASSERT_FALSE(file.ok()) << c.little << c.mark;
    EXPECT_EQ(file.error().code, ErrorCode::invalidArgument);
    EXPECT_EQ(file.error().message, c.message);
  }
  // UTF-8, with or without its mark, reads.
  EXPECT_EQ(parseOk(ascii).modules.size(), 1u);
  // The three bytes in front are the UTF-8 mark. They must not become part of the first keyword.
  EXPECT_EQ(parseOk("\xEF\xBB\xBF" + ascii).modules.size(), 1u);
}

// Objects described through types are not read; one warning counts the blocks of each kind.
TEST(A2lReader, InstanceAndTypedefStructureBlocksAreCountedInOneWarning) {
  // Builds a module body with the given number of blocks of each kind, structures first. The
  // MEASUREMENT at its end shows that reading goes on after blocks that are not read.
  auto blocks = [](int instances, int structures) {
    std::string text;
    for (int i = 0; i < structures; ++i)
      text += "/begin TYPEDEF_STRUCTURE T" + std::to_string(i) + " \"\" 8 /end TYPEDEF_STRUCTURE\n";
    for (int i = 0; i < instances; ++i)
      text += "/begin INSTANCE i" + std::to_string(i) + " \"\" T0 0x1000 /end INSTANCE\n";
    return text + "/begin MEASUREMENT m \"\" UBYTE CM 1 0 0 1 /end MEASUREMENT";
  };
  // The rows cover the wording: a kind with no blocks is left out of the sentence, and a single
  // block takes "block is" and "its" in place of "blocks are" and "their".
  const struct {
    int instances, structures;
    const char* warning; // empty: none
  } cases[] = {
      {0, 0, ""},
      {12, 3, "12 INSTANCE and 3 TYPEDEF_STRUCTURE blocks are not read: their objects are not available"},
      {1, 0, "1 INSTANCE block is not read: its objects are not available"},
      {0, 2, "2 TYPEDEF_STRUCTURE blocks are not read: their objects are not available"},
  };
  for (const auto& c : cases) {
    const A2lFile file = parseOk(wrap(blocks(c.instances, c.structures)));
    ASSERT_EQ(file.modules.size(), 1u);
    EXPECT_EQ(file.modules[0].measurements.size(), 1u);
    // The first character of the expected text tells whether there is a warning at all: an empty
    // text becomes an empty list, not a list with one empty string.
    const std::vector<std::string> expected =
        *c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{};
    EXPECT_EQ(file.warnings, expected) << c.instances << " " << c.structures;
  }
  // Two modules: one warning for the file, after those of its objects.
  const A2lFile two = parseOk("/begin PROJECT P \"\"\n/begin MODULE A \"\"\n" + blocks(2, 1) +
                              "\n/begin AXIS_PTS ax \"\" -1 n RL 0 CM 4 0 1 /end AXIS_PTS\n/end MODULE\n"
                              "/begin MODULE B \"\"\n" + blocks(1, 0) + "\n/end MODULE\n/end PROJECT\n");
  // Module A brings 2 INSTANCE blocks and 1 TYPEDEF_STRUCTURE, module B 1 INSTANCE, so the sums
  // over the file are 3 and 1. The other warning comes from ax, whose address -1 is refused.
  ASSERT_EQ(two.warnings.size(), 2u);
  EXPECT_NE(two.warnings[0].find("AXIS_PTS ax skipped"), std::string::npos) << two.warnings[0];
  EXPECT_EQ(two.warnings[1], "3 INSTANCE and 1 TYPEDEF_STRUCTURE blocks are not read: their objects are not available");
}

// Covers the two fallbacks for a text with no PROJECT. Loose blocks are gathered into one module,
// and top-level MODULE blocks are taken as they are. Each succeeds with its own warning.
TEST(A2lReader, FilesWithoutProject) {
  // A file meant for /include: the module's blocks alone.
  const A2lFile fragment = parseOk("/begin IF_DATA XCP /begin XCP_ON_SxI 1 9600 /end XCP_ON_SxI /end IF_DATA\n"
                                   "/begin COMPU_METHOD cm \"\" IDENTICAL \"%4.1\" \"\" /end COMPU_METHOD");
  ASSERT_EQ(fragment.modules.size(), 1u);
  // No MODULE header gives the gathered module a name, so it stays empty.
  EXPECT_EQ(fragment.modules[0].name, "");
  EXPECT_EQ(fragment.modules[0].compuMethods.size(), 1u);
  EXPECT_TRUE(fragment.modules[0].xcp);
  EXPECT_EQ(fragment.warnings,
            (std::vector<std::string>{"A2L: no PROJECT block, top-level blocks read as one module"}));

  // Unlike module X in FileLevel, these top-level modules count, since there is no PROJECT to
  // prefer.
  const A2lFile modules = parseOk("/begin MODULE A /end MODULE /begin MODULE B /end MODULE");
  ASSERT_EQ(modules.modules.size(), 2u);
  EXPECT_EQ(modules.modules[1].name, "B");
  EXPECT_EQ(modules.warnings,
            (std::vector<std::string>{"A2L: no PROJECT block, MODULE blocks read from the top level"}));
}

// Goes through load with real files in a temporary directory: one that reads, one that is absent,
// one that can't be opened for another reason, one that is no file, and one with a structure
// error.
TEST(A2lReader, Load) {
  test::TempDir dir;
  const auto path = dir / "ecu.a2l";
  test::writeFile(path, wrap("/begin MEASUREMENT m \"\" UBYTE CM 1 0 0 1 /end MEASUREMENT"));
  auto file = load(path);
  ASSERT_TRUE(file.ok()) << file.error().message;
  EXPECT_EQ(file.value().modules.at(0).measurements.size(), 1u);

  // The directory "sub" does not exist either. The message still gives the whole path that was
  // asked for.
  const auto missing = dir / "sub" / "missing.a2l";
  auto absent = load(missing);
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error().code, ErrorCode::notFound);
  EXPECT_EQ(absent.error().message, "cannot open A2L file " + missing.string());
  // A reason beyond the file's absence is the system's.
  const auto loop = dir / "loop.a2l";
  // A link to itself can never be resolved, so opening it fails although a directory entry is
  // there. The code is notFound all the same; the difference shows in the reason.
  std::filesystem::create_symlink(loop, loop);
  auto looped = load(loop);
  ASSERT_FALSE(looped.ok());
  EXPECT_EQ(looped.error().code, ErrorCode::notFound);
  // This compares text(), which carries the system's reason behind the message. The wording is the
  // operating system's own, so the check holds where the system phrases the error this way.
  EXPECT_EQ(looped.error().text(), "cannot open A2L file " + loop.string() + ": Too many levels of symbolic links");

  test::expectNotAFile(test::errorOf([](const std::filesystem::path& path) { return load(path); }), "ecu.a2l");

  test::writeFile(dir / "open.a2l", "/begin PROJECT P\r\n/begin MODULE M\r\n");
  auto open = load(dir / "open.a2l");
  ASSERT_FALSE(open.ok());
  EXPECT_EQ(open.error().code, ErrorCode::invalidArgument);
  // load puts the file name, without its directory, in front of the whole message, so "A2L" stays.
  // With ParseOptions::source, as in FileErrors, the name takes its place.
  EXPECT_EQ(open.error().message, "open.a2l: A2L line 3: missing /end MODULE for block at line 2");
}

// One module with good, broken and ignored blocks side by side. A broken object costs itself and
// one warning, while the blocks around it are read as usual.
TEST(A2lReader, ObjectsAndWarnings) {
  const A2lFile file = parseOk(wrap(
      "/begin MEASUREMENT m1 \"\" UBYTE CM 1 0 0 1 /end MEASUREMENT\n"                    // line 4
      "/begin MEASUREMENT n_eng \"\" UWORD CM x 0 0 1 /end MEASUREMENT\n"                 // line 5
      "/begin MEASUREMENT m1 \"second\" UBYTE CM 1 0 0 1 /end MEASUREMENT\n"              // line 6
      "/begin CHARACTERISTIC c \"\" VALUE 0x10 RL 0 CM 0 1 /end CHARACTERISTIC\n"         // line 7
      "/begin AXIS_PTS ax \"\" -1 n RL 0 CM 4 0 1 /end AXIS_PTS\n"                         // line 8
      "/begin AXIS_PTS ax2 \"\" 0x20 n RL 0 CM 4 0 1 ECU_ADDRESS_EXTENSION 2 /end AXIS_PTS\n"
      "/begin COMPU_METHOD CM \"\" IDENTICAL \"%4.1\" \"\" /end COMPU_METHOD\n"           // line 10
      "/begin COMPU_TAB T \"\" TAB_INTP 1 0 0 /end COMPU_TAB\n"
      "/begin COMPU_VTAB V \"\" TAB_VERB 1 0 \"a\" /end COMPU_VTAB\n"
      "/begin COMPU_VTAB_RANGE V \"\" 1 0 1 \"r\" /end COMPU_VTAB_RANGE\n"
      "/begin COMPU_VTAB \"bad\" \"\" TAB_VERB 0 /end COMPU_VTAB\n"                        // line 14
      "/begin RECORD_LAYOUT RL FNC_VALUES 1 UBYTE COLUMN_DIR DIRECT /end RECORD_LAYOUT\n"
      "/begin FUNCTION F \"\" /end FUNCTION /begin GROUP G \"\" /end GROUP /begin UNIT U \"\" \"\" DERIVED /end UNIT\n"
      "/begin FRAME FR \"\" 1 2 /end FRAME /begin TYPEDEF_MEASUREMENT T \"\" UBYTE /end TYPEDEF_MEASUREMENT\n"
      "/begin IF_DATA CCP x /end IF_DATA /begin IF_DATA /end IF_DATA\n"
      "/begin MOD_COMMON \"\" BYTE_ORDER MSB_FIRST /end MOD_COMMON"));
  ASSERT_EQ(file.modules.size(), 1u);
  const Module& m = file.modules[0];
  EXPECT_EQ(m.longIdentifier, "the module");
  // The list is exact, so it also proves what brings no warning: the repeated m1 and V, the
  // FUNCTION, GROUP, UNIT, FRAME and TYPEDEF_MEASUREMENT blocks, and the IF_DATA blocks for CCP
  // and without a name.
  EXPECT_EQ(file.warnings, (std::vector<std::string>{
                               "line 5: MEASUREMENT n_eng skipped: resolution must be a number, got 'x'",
                               "line 8: AXIS_PTS ax skipped: address must be a non-negative integer",
                               "line 14: COMPU_VTAB bad skipped: name must not be a string",
                           }));
  // Three are written and n_eng is skipped. Both blocks named m1 stay in the list, since a
  // duplicate name affects the lookup and not the storage.
  EXPECT_EQ(m.measurements.size(), 2u);
  EXPECT_EQ(m.characteristics.size(), 1u);
  ASSERT_EQ(m.axisPts.size(), 1u);
  // The one left is ax2. The broken ax ahead of it takes no place in the list.
  EXPECT_EQ(m.axisPts[0].addressExtension, 2);
  EXPECT_EQ(m.compuMethods.size(), 1u);
  EXPECT_EQ(m.compuTabs.size(), 1u);
  // COMPU_VTAB and COMPU_VTAB_RANGE share this list, so the two named V make 2. The table with the
  // quoted name is not among them.
  EXPECT_EQ(m.compuVtabs.size(), 2u);
  EXPECT_EQ(m.recordLayouts.size(), 1u);
  EXPECT_EQ(m.byteOrder, ByteOrder::MsbFirst);
  // IF_DATA blocks are present, but none is for XCP, so the field stays unset.
  EXPECT_FALSE(m.xcp);

  // Lookups: exact, the first of a name wins, COMPU_VTAB before a later range.
  ASSERT_NE(m.findMeasurement("m1"), nullptr);
  // The two m1 blocks differ in their long identifier, "" and "second", which shows that the first
  // one was found.
  EXPECT_EQ(m.findMeasurement("m1")->longIdentifier, "");
  EXPECT_EQ(m.findMeasurement("M1"), nullptr);
  EXPECT_EQ(m.findMeasurement("m1 "), nullptr);
  // A skipped object can't be found by name, so a caller sees it as if it were not in the file.
  EXPECT_EQ(m.findMeasurement("n_eng"), nullptr);
  EXPECT_NE(m.findCharacteristic("c"), nullptr);
  EXPECT_NE(m.findAxisPts("ax2"), nullptr);
  EXPECT_NE(m.findCompuMethod("CM"), nullptr);
  EXPECT_NE(m.findCompuTab("T"), nullptr);
  ASSERT_NE(m.findCompuVtab("V"), nullptr);
  // The table's entry reads "a" and the range's "r", so the text tells which of the two V was
  // found.
  EXPECT_EQ(m.findCompuVtab("V")->entries.at(0).text, "a");
  EXPECT_NE(m.findRecordLayout("RL"), nullptr);
  // Names are looked up per kind: CM exists as a COMPU_METHOD, and that doesn't make it a record
  // layout.
  EXPECT_EQ(m.findRecordLayout("CM"), nullptr);
}

// Repeated settings follow different rules: a later MOD_COMMON or IF_DATA XCP replaces the earlier
// one whole, while the constants of several MOD_PAR blocks are merged by name.
TEST(A2lReader, ModuleSettingsLastWins) {
  const A2lFile file = parseOk(wrap(
      "/begin MOD_COMMON \"\" BYTE_ORDER MSB_FIRST /end MOD_COMMON\n"
      "/begin MOD_COMMON \"\" ALIGNMENT_BYTE 1 /end MOD_COMMON\n"
      "/begin MOD_PAR \"\" SYSTEM_CONSTANT \"A\" \"1\" SYSTEM_CONSTANT \"B\" \"x\\\"y\" /end MOD_PAR\n"
      "/begin MOD_PAR \"\" SYSTEM_CONSTANT \"A\" \"2\" SYSTEM_CONSTANT \"C\" /end MOD_PAR\n"
      "/begin IF_DATA XCP /begin XCP_ON_UDP_IP 0x100 5556 /end XCP_ON_UDP_IP /end IF_DATA\n"
      "/begin IF_DATA XCPplus /begin PROTOCOL_LAYER 1 2 3 /end PROTOCOL_LAYER /end IF_DATA\n"  // line 9
      "/begin IF_DATA XCP /begin XCP_ON_UDP_IP 0x100 5557 /end XCP_ON_UDP_IP /end IF_DATA\n"
      "/begin IF_DATA XCP /begin DAQ STATIC /end DAQ /end IF_DATA\n"
      "/begin IF_DATA XCP /begin DAQ /begin EVENT x /end EVENT /end DAQ /end IF_DATA"));  // line 12
  const Module& m = file.modules.at(0);
  EXPECT_FALSE(m.byteOrder); // the second MOD_COMMON names none
  // A and B come from the first MOD_PAR, and the second one overwrites A with "2". C has no value
  // and is not stored, so 2 are left.
  EXPECT_EQ(m.systemConstants.size(), 2u);
  EXPECT_EQ(m.systemConstants.at("A"), "2");
  // The value comes without its backslash, unlike the project name in FileLevel, which keeps it.
  EXPECT_EQ(m.systemConstants.at("B"), "x\"y");
  // Each IF_DATA XCP replaces the one before it whole; a failing one does not.
  ASSERT_TRUE(m.xcp);
  EXPECT_FALSE(m.xcp->ip);
  EXPECT_EQ(file.warnings, (std::vector<std::string>{
                               "line 9: IF_DATA XCPplus skipped: missing timeout",
                               "line 12: IF_DATA XCP skipped: name must be a string",
                           }));

  const A2lFile udp = parseOk(wrap("/begin IF_DATA XCP /begin XCP_ON_UDP_IP 0x100 /end XCP_ON_UDP_IP /end IF_DATA"));
  // The order matters: ip may be looked at only once xcp is known to be set.
  ASSERT_TRUE(udp.modules[0].xcp && udp.modules[0].xcp->ip);
  // The block gives one number and no port, so the port falls back to 5555.
  EXPECT_EQ(udp.modules[0].xcp->ip->port, 5555);

  // XCPplus: the protocol layer and DAQ inside each transport block.
  const A2lFile plus = parseOk(wrap(
      "/begin IF_DATA XCPplus 0x0102\n"
      "  /begin XCP_ON_CAN 0x0100 CAN_ID_MASTER 0x700 CAN_ID_SLAVE 0x701 BAUDRATE 500000\n"
      "    /begin PROTOCOL_LAYER 0x100 25 25 25 25 25 25 25 8 8 BYTE_ORDER_MSB_LAST /end PROTOCOL_LAYER\n"
      "    /begin DAQ DYNAMIC /begin EVENT \"1ms\" \"1ms\" 0 DAQ 1 1 6 0 /end EVENT /end DAQ\n"
      "  /end XCP_ON_CAN\n"
      "/end IF_DATA"));
  ASSERT_TRUE(plus.modules[0].xcp);
  // xcp refers into plus, which must therefore stay alive as long as it is used.
  const IfDataXcp& xcp = *plus.modules[0].xcp;
  ASSERT_TRUE(xcp.can);
  EXPECT_EQ(xcp.can->canIdSlave, 0x701u);
  // PROTOCOL_LAYER and DAQ stand inside XCP_ON_CAN in the text, yet their values land on the
  // IfDataXcp itself, beside can. The layer's numbers are a version, seven timeouts of 25, then 8
  // and 8.
  EXPECT_EQ(xcp.maxCto, 8);
  EXPECT_EQ((*xcp.timeouts)[0], 25);
  EXPECT_TRUE(xcp.daqDynamic);
  ASSERT_EQ(xcp.events.size(), 1u);
  // The time unit is the third number after the word DAQ in "1 1 6 0".
  EXPECT_EQ(xcp.events[0].timeUnit, 6);
}

// Each skipped block is also handed over as a value, found by its place in
// the text, whether or not the reading keeps the objects it reads.
TEST(A2lReader, WarningsOfSeveralModulesInFileOrder) {
  const std::string text = "/begin PROJECT P\n"
                           "/begin MODULE A /begin MEASUREMENT a \"\" /end MEASUREMENT /end MODULE\n"
                           "/begin MODULE B /begin COMPU_TAB b \"\" X /end COMPU_TAB /end MODULE\n"
                           "/end PROJECT";
  // Without keepObjects the objects may be dropped once read, but warnings and skipped blocks must
  // come out the same. The trace names the round that failed.
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "objects kept" : "objects not kept");
    ParseOptions options;
    options.keepObjects = keep;
    auto read = parse(text, options);
    ASSERT_TRUE(read.ok()) << read.error().message;
    const A2lFile& file = read.value();
    EXPECT_EQ(file.warnings, (std::vector<std::string>{
                                 "line 2: MEASUREMENT a skipped: missing data type",
                                 "line 3: COMPU_TAB b skipped: unknown conversion type 'X'",
                             }));
    ASSERT_EQ(file.skipped.size(), 2u);
    // A skipped block's key is the byte offset of its "/begin" in the whole text, not in its
    // module.
    const std::uint64_t measurement = text.find("/begin MEASUREMENT");
    const SkippedBlock* a = findSkipped(file, measurement);
    ASSERT_NE(a, nullptr);
    // Joining the four fields lets one comparison check them all. The reason stands alone here,
    // while the warning puts line, keyword and name in front of it.
    EXPECT_EQ(a->keyword + " " + a->name + " " + std::to_string(a->line) + " " + a->reason,
              "MEASUREMENT a 2 missing data type");
    const SkippedBlock* b = findSkipped(file, text.find("/begin COMPU_TAB"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->keyword + " " + b->name + " " + std::to_string(b->line) + " " + b->reason,
              "COMPU_TAB b 3 unknown conversion type 'X'");
    // The offset must match exactly: one byte further is still inside the block, yet finds
    // nothing.
    EXPECT_EQ(findSkipped(file, measurement + 1), nullptr);
  }
}

// Lookups by name go through an index that doesn't follow changes to the lists. Code that appends
// objects has to call rebuildIndex before it looks them up.
TEST(A2lReader, RebuildIndexAfterAppending) {
  Module module;
  Measurement late;
  late.name = "late";
  module.measurements.push_back(late);
  EXPECT_EQ(module.findMeasurement("late"), nullptr);
  module.rebuildIndex();
  EXPECT_NE(module.findMeasurement("late"), nullptr);
  // The index must survive a move without a rebuild, and the pointer it returns must lead to the
  // element now held by the new module.
  const Module moved = std::move(module);
  EXPECT_EQ(moved.findMeasurement("late"), &moved.measurements[0]);
}

} // namespace
} // namespace q7::a2l
