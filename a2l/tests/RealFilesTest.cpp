// The published A2L files: every one loads, its object counts match its
// /begin blocks, and a few objects of each kind read as written.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "a2l/A2lReader.h"
#include "tests/support/TestEnv.h"

namespace q7::a2l {
namespace {

// The "/begin KEYWORD" blocks of the text, found by plain search.
std::size_t countBlocks(const std::string& text, const std::string& keyword) {
  std::size_t count = 0;
  for (std::size_t at = text.find("/begin"); at != std::string::npos; at = text.find("/begin", at + 1)) {
    std::size_t name = at + 6;
    while (name < text.size() && std::isspace(static_cast<unsigned char>(text[name]))) ++name;
    const std::size_t end = name + keyword.size();
    if (text.compare(name, keyword.size(), keyword) == 0 &&
        (end == text.size() || std::isspace(static_cast<unsigned char>(text[end]))))
      ++count;
  }
  return count;
}

A2lFile loadTestFile(const std::string& name) {
  auto file = load(test::testdataFile("a2l/" + name));
  EXPECT_TRUE(file.ok()) << name << ": " << (file.ok() ? "" : file.error().message);
  return file.ok() ? std::move(file).value() : A2lFile{};
}

TEST(RealFiles, EveryFileLoadsWithAllObjects) {
  Q7_REQUIRE_TESTDATA();
  const struct {
    const char* name;
    std::size_t warnings;
  } files[] = {
      // The one warning of three files: their /include of an A2ML file is not read.
      {"ASAP2_Demo_V161.a2l", 0}, {"VXAE5X3.A2L", 0}, {"engine_ecu.a2l", 1}, {"example-a2l-file.a2l", 0},
      {"variants.a2l", 0},        {"c_demo.a2l", 1},  {"xcp_demo_autodetect.a2l", 1},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const std::string text = test::readFile(test::testdataFile(std::string("a2l/") + f.name));
    const A2lFile file = loadTestFile(f.name);
    ASSERT_EQ(file.modules.size(), 1u);
    EXPECT_EQ(file.warnings.size(), f.warnings) << (file.warnings.empty() ? "" : file.warnings[0]);
    const Module& m = file.modules[0];
    EXPECT_EQ(m.measurements.size(), countBlocks(text, "MEASUREMENT"));
    EXPECT_EQ(m.characteristics.size(), countBlocks(text, "CHARACTERISTIC"));
    EXPECT_EQ(m.axisPts.size(), countBlocks(text, "AXIS_PTS"));
    EXPECT_EQ(m.compuMethods.size(), countBlocks(text, "COMPU_METHOD"));
    EXPECT_EQ(m.compuTabs.size(), countBlocks(text, "COMPU_TAB"));
    EXPECT_EQ(m.compuVtabs.size(), countBlocks(text, "COMPU_VTAB") + countBlocks(text, "COMPU_VTAB_RANGE"));
    EXPECT_EQ(m.recordLayouts.size(), countBlocks(text, "RECORD_LAYOUT"));
  }
}

TEST(RealFiles, IncludeFragmentLoads) {
  Q7_REQUIRE_TESTDATA();
  const A2lFile file = loadTestFile("If_ccp4.a2l");
  ASSERT_EQ(file.modules.size(), 1u);
  EXPECT_FALSE(file.modules[0].xcp); // its IF_DATA is CCP
  EXPECT_EQ(file.warnings.size(), 1u);
}

TEST(RealFiles, DemoObjects) {
  Q7_REQUIRE_TESTDATA();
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

TEST(RealFiles, XcpOnUdpFromTheSlaveGenerator) {
  Q7_REQUIRE_TESTDATA();
  const A2lFile file = loadTestFile("xcp_demo_autodetect.a2l");
  const Module& m = file.modules.at(0);
  ASSERT_TRUE(m.xcp);
  const IfDataXcp& xcp = *m.xcp;
  ASSERT_TRUE(xcp.ip);
  EXPECT_FALSE(xcp.ip->tcp);
  EXPECT_EQ(xcp.ip->port, 5555);
  EXPECT_EQ(xcp.ip->host, "192.168.0.128");
  EXPECT_EQ(xcp.maxCto, 248);
  EXPECT_EQ(xcp.byteOrder, ByteOrder::MsbLast);
  EXPECT_TRUE(xcp.daqDynamic);
  EXPECT_EQ(xcp.timestampSize, 4);
  ASSERT_EQ(xcp.events.size(), 3u);
  EXPECT_EQ(xcp.events[2].name, "event_heap");
  EXPECT_EQ(xcp.events[2].channel, 2);

  const A2lFile cDemo = loadTestFile("c_demo.a2l");
  const Measurement* counter = cDemo.modules.at(0).findMeasurement("counter");
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(counter->ecuAddress, 0x675AEA76u);
  EXPECT_EQ(counter->addressExtension, 1);
  EXPECT_TRUE(counter->readWrite);
  EXPECT_TRUE(counter->events.empty()); // DEFAULT_EVENT_LIST is no fixed event
  const Measurement* counter8 = cDemo.modules.at(0).findMeasurement("counter8");
  ASSERT_NE(counter8, nullptr);
  EXPECT_EQ(counter8->events, (std::vector<std::uint16_t>{0}));
}

TEST(RealFiles, QuotesDoubledInsideStrings) {
  Q7_REQUIRE_TESTDATA();
  const A2lFile file = loadTestFile("VXAE5X3.A2L");
  const Characteristic* c = file.modules.at(0).findCharacteristic("ER_CLEANUP");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->longIdentifier, "Value of ER_STATUS when \"cleanup\" portion of engine running test is in progress");
}

} // namespace
} // namespace q7::a2l
