// The published A2L files: every one loads, its object counts match its
// /begin blocks, and a few objects of each kind read as written. Those the
// repository does not carry are optional (see TestEnv.h).
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "a2l/A2lReader.h"
#include "tests/support/A2lBlocks.h"
#include "tests/support/TestEnv.h"

namespace q7::a2l {
namespace {

// A published file of the folder a2l/, or a file of ours that names its folder.
std::filesystem::path testFile(const std::string& name) {
  return test::testdataFile(name.find('/') == std::string::npos ? "a2l/" + name : name);
}

A2lFile loadTestFile(const std::string& name) {
  auto file = load(testFile(name));
  EXPECT_TRUE(file.ok()) << name << ": " << (file.ok() ? "" : file.error().message);
  return file.ok() ? std::move(file).value() : A2lFile{};
}

// The file loads with this many warnings, its object counts matching its
// blocks.
void expectAllObjects(const std::string& text, const A2lFile& file, std::size_t warnings = 0) {
  ASSERT_EQ(file.modules.size(), 1u);
  EXPECT_EQ(file.warnings.size(), warnings) << (file.warnings.empty() ? "" : file.warnings[0]);
  const Module& m = file.modules[0];
  const auto blocks = [&](const char* keyword) { return test::countA2lBlocks(text, keyword); };
  EXPECT_EQ(m.measurements.size(), blocks("MEASUREMENT"));
  EXPECT_EQ(m.characteristics.size(), blocks("CHARACTERISTIC"));
  EXPECT_EQ(m.axisPts.size(), blocks("AXIS_PTS"));
  EXPECT_EQ(m.compuMethods.size(), blocks("COMPU_METHOD"));
  EXPECT_EQ(m.compuTabs.size(), blocks("COMPU_TAB"));
  EXPECT_EQ(m.compuVtabs.size(), blocks("COMPU_VTAB") + blocks("COMPU_VTAB_RANGE"));
  EXPECT_EQ(m.recordLayouts.size(), blocks("RECORD_LAYOUT"));
}

struct FileWarnings {
  const char* name;
  std::size_t warnings;
};

void expectAllObjects(const FileWarnings& f) {
  SCOPED_TRACE(f.name);
  const std::string text = test::readFile(testFile(f.name));
  expectAllObjects(text, loadTestFile(f.name), f.warnings);
}

// The two warnings of the file an XCP slave on Ethernet would write: its
// /include of an A2ML file is not read, nor are its INSTANCE and
// TYPEDEF_STRUCTURE blocks.
TEST(RealFiles, RepositoryFilesLoadWithAllObjects) {
  expectAllObjects(FileWarnings{"own/xcp_on_udp.a2l", 2});
}

// Files that may not be copied into the repository; the OwnFixture tests
// below cover what they show.
TEST(RealFiles, OptionalFilesLoadWithAllObjects) {
  const FileWarnings files[] = {{"ASAP2_Demo_V161.a2l", 0}, {"VXAE5X3.A2L", 0}, {"engine_ecu.a2l", 1},
                                {"example-a2l-file.a2l", 0}, {"variants.a2l", 0}};
  std::vector<std::string> needed;
  for (const FileWarnings& f : files) needed.push_back(std::string("a2l/") + f.name);
  Q7_REQUIRE_TESTDATA_FILES(needed);
  for (const FileWarnings& f : files) expectAllObjects(f);
}

TEST(RealFiles, IncludeFragmentLoads) {
  Q7_REQUIRE_TESTDATA("a2l/If_ccp4.a2l");
  const A2lFile file = loadTestFile("If_ccp4.a2l");
  ASSERT_EQ(file.modules.size(), 1u);
  EXPECT_FALSE(file.modules[0].xcp); // its IF_DATA is CCP
  EXPECT_EQ(file.warnings.size(), 1u);
}

TEST(RealFiles, DemoObjects) {
  Q7_REQUIRE_TESTDATA("a2l/ASAP2_Demo_V161.a2l");
  const A2lFile file = loadTestFile("ASAP2_Demo_V161.a2l");
  EXPECT_EQ(file.asap2Version.major, 1);
  EXPECT_EQ(file.asap2Version.minor, 61);
  EXPECT_EQ(file.projectName, "ASAP2_Example");
  const Module& m = file.modules.at(0);
  ASSERT_TRUE(m.xcp);

  // Every reference between objects of the demo resolves.
  for (const auto& c : m.characteristics) {
    EXPECT_NE(m.findRecordLayout(c.deposit), nullptr) << c.name;
    if (c.conversion != "NO_COMPU_METHOD") {
      EXPECT_NE(m.findCompuMethod(c.conversion), nullptr) << c.name;
    }
    for (const auto& axis : c.axisDescrs) {
      if (!axis.axisPtsRef.empty()) {
        EXPECT_NE(m.findAxisPts(axis.axisPtsRef), nullptr) << c.name;
      }
    }
  }
  for (const auto& method : m.compuMethods) {
    if (method.compuTabRef.empty()) continue;
    EXPECT_TRUE(m.findCompuTab(method.compuTabRef) || m.findCompuVtab(method.compuTabRef)) << method.name;
  }
  std::size_t tableKinds = 0;
  for (const auto& method : m.compuMethods) {
    if (method.conversionType == ConversionType::TAB_VERB || method.conversionType == ConversionType::TAB_INTP ||
        method.conversionType == ConversionType::TAB_NOINTP)
      ++tableKinds;
  }
  EXPECT_GT(tableKinds, 0u);
}

TEST(RealFiles, XcpOnUdpOfASlaveOnEthernet) {
  const A2lFile file = loadTestFile("own/xcp_on_udp.a2l");
  const Module& m = file.modules.at(0);
  ASSERT_TRUE(m.xcp);
  const IfDataXcp& xcp = *m.xcp;
  ASSERT_TRUE(xcp.ip);
  EXPECT_FALSE(xcp.ip->tcp);
  EXPECT_EQ(xcp.ip->port, 5555);
  EXPECT_EQ(xcp.ip->host, "192.168.10.20");
  EXPECT_EQ(xcp.maxCto, 248);
  EXPECT_EQ(xcp.byteOrder, ByteOrder::MsbLast);
  EXPECT_TRUE(xcp.daqDynamic);
  EXPECT_EQ(xcp.timestampSize, 4);
  ASSERT_EQ(xcp.events.size(), 3u);
  EXPECT_EQ(xcp.events[1].name, "task_100ms");
  EXPECT_EQ(xcp.events[1].timeCycle, 100);
  EXPECT_EQ(xcp.events[1].timeUnit, 6); // 1 ms
  EXPECT_EQ(xcp.events[2].name, "on_fault");
  EXPECT_EQ(xcp.events[2].channel, 2);

  const Measurement* counter = m.findMeasurement("counter");
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(counter->ecuAddress, 0x1F3A20C4u);
  EXPECT_EQ(counter->addressExtension, 1);
  EXPECT_TRUE(counter->readWrite);
  EXPECT_TRUE(counter->events.empty()); // DEFAULT_EVENT_LIST is no fixed event
  const Measurement* counter8 = m.findMeasurement("counter8");
  ASSERT_NE(counter8, nullptr);
  EXPECT_EQ(counter8->events, (std::vector<std::uint16_t>{0}));
}

TEST(RealFiles, QuotesDoubledInsideStrings) {
  Q7_REQUIRE_TESTDATA("a2l/VXAE5X3.A2L");
  const A2lFile file = loadTestFile("VXAE5X3.A2L");
  const Characteristic* c = file.modules.at(0).findCharacteristic("ER_CLEANUP");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->longIdentifier, "Value of ER_STATUS when \"cleanup\" portion of engine running test is in progress");
}

// Our own fixture shows what the optional files show: it loads whatever its
// line ends, keeps Latin-1 bytes and doubled quotes, and its references
// between objects resolve.
class OwnFixture : public ::testing::Test {
protected:
  static std::string text() { return test::readFile(test::testdataFile("own/every_kind.a2l")); }

  // The text with each LF replaced by `lineEnd`.
  static std::string withLineEnds(const std::string& lf, const std::string& lineEnd) {
    std::string out;
    for (const char c : lf) out += c == '\n' ? lineEnd : std::string(1, c);
    return out;
  }

  static A2lFile loadText(const std::string& content) {
    test::TempDir dir;
    test::writeFile(dir / "every_kind.a2l", content);
    auto file = load(dir / "every_kind.a2l");
    EXPECT_TRUE(file.ok()) << (file.ok() ? "" : file.error().message);
    return file.ok() ? std::move(file).value() : A2lFile{};
  }
};

TEST_F(OwnFixture, LoadsWithAllObjectsWhateverTheLineEnds) {
  const std::string lf = text();
  ASSERT_FALSE(lf.empty());
  ASSERT_EQ(lf.find('\r'), std::string::npos);
  for (const char* lineEnd : {"\n", "\r\n", "\r"}) {
    SCOPED_TRACE(testing::PrintToString(lineEnd));
    const std::string content = withLineEnds(lf, lineEnd);
    expectAllObjects(content, loadText(content));

    // Errors name the same line whatever ends it.
    std::string broken = content;
    broken.replace(broken.rfind("/end PROJECT"), 12, "/end MODULEX");
    auto refused = parse(broken);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "A2L line 149: /end MODULEX does not match /begin PROJECT (line 7)");
  }
}

TEST_F(OwnFixture, TextAsWritten) {
  const A2lFile file = loadText(text());
  EXPECT_EQ(file.asap2Version.major, 1);
  EXPECT_EQ(file.asap2Version.minor, 61);
  EXPECT_EQ(file.projectName, "own_every_kind");
  const Module& m = file.modules.at(0);
  EXPECT_EQ(m.name, "Bench");
  // Latin-1 bytes pass through as they are.
  const Measurement* coolant = m.findMeasurement("coolant");
  ASSERT_NE(coolant, nullptr);
  EXPECT_EQ(coolant->longIdentifier, "Coolant temperature (\xb0"
                                     "C + 40)");
  const CompuMethod* temperature = m.findCompuMethod("CM_TEMP");
  ASSERT_NE(temperature, nullptr);
  EXPECT_EQ(temperature->unit, "\xb0"
                               "C");
  const Measurement* gear = m.findMeasurement("gear");
  ASSERT_NE(gear, nullptr);
  EXPECT_EQ(gear->longIdentifier, "selected gear, \"N\" when none");
  const Measurement* samples = m.findMeasurement("samples");
  ASSERT_NE(samples, nullptr);
  EXPECT_EQ(samples->arraySize, 4u);

  ASSERT_TRUE(m.xcp);
  ASSERT_TRUE(m.xcp->ip);
  EXPECT_EQ(m.xcp->ip->port, 5555);
  EXPECT_EQ(m.xcp->ip->host, "127.0.0.1");
  ASSERT_EQ(m.xcp->events.size(), 2u);
  EXPECT_EQ(m.xcp->events[1].name, "slow");
  EXPECT_EQ(m.findMeasurement("engine_hours")->events, (std::vector<std::uint16_t>{1}));
}

TEST_F(OwnFixture, ReferencesResolve) {
  const A2lFile file = loadText(text());
  const Module& m = file.modules.at(0);
  std::size_t axes = 0;
  for (const auto& c : m.characteristics) {
    EXPECT_NE(m.findRecordLayout(c.deposit), nullptr) << c.name;
    if (c.conversion != "NO_COMPU_METHOD") {
      EXPECT_NE(m.findCompuMethod(c.conversion), nullptr) << c.name;
    }
    for (const auto& axis : c.axisDescrs) {
      ++axes;
      if (!axis.axisPtsRef.empty()) {
        EXPECT_NE(m.findAxisPts(axis.axisPtsRef), nullptr) << c.name;
      }
      if (axis.conversion != "NO_COMPU_METHOD") {
        EXPECT_NE(m.findCompuMethod(axis.conversion), nullptr) << c.name;
      }
    }
  }
  EXPECT_EQ(axes, 6u);
  for (const auto& measurement : m.measurements) {
    if (measurement.conversion != "NO_COMPU_METHOD") {
      EXPECT_NE(m.findCompuMethod(measurement.conversion), nullptr) << measurement.name;
    }
  }
  for (const auto& method : m.compuMethods) {
    if (method.compuTabRef.empty()) continue;
    EXPECT_TRUE(m.findCompuTab(method.compuTabRef) || m.findCompuVtab(method.compuTabRef)) << method.name;
  }
}

// A file meant for /include, with CR LF line ends and the IF_DATA of another
// protocol: one module, no XCP, one warning.
TEST_F(OwnFixture, IncludeFragmentWithAnotherProtocol) {
  const std::string lf = "/* fragment */\n"
                         "/begin IF_DATA ASAP1B_CCP\n"
                         "  /begin SOURCE \"10ms\" 1 10 /begin QP_BLOB 0 1 /end QP_BLOB /end SOURCE\n"
                         "  /begin TP_BLOB 0x201 0x0100 0x7E0 0x7E8 0x7E0 0 /end TP_BLOB\n"
                         "/end IF_DATA\n"
                         "/begin COMPU_METHOD cm \"\" IDENTICAL \"%4.1\" \"\" /end COMPU_METHOD\n";
  const std::string fragment = withLineEnds(lf, "\r\n");
  const A2lFile file = loadText(fragment);
  ASSERT_EQ(file.modules.size(), 1u);
  EXPECT_FALSE(file.modules[0].xcp);
  EXPECT_EQ(file.modules[0].compuMethods.size(), 1u);
  EXPECT_EQ(file.warnings,
            (std::vector<std::string>{"A2L: no PROJECT block, top-level blocks read as one module"}));
}

} // namespace
} // namespace q7::a2l
