// Labels, units and values of signals as the displays show them.
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "a2l/Conversion.h"
#include "session/QualifiedName.h"
#include "tests/support/TestEnv.h"
#include "tests/support/gui/AppHarness.h"
#include "workbench/displays/CursorMath.h"
#include "workbench/displays/tests/DisplayFixtures.h"
#include "workbench/displays/tests/ScopeFixtures.h"

namespace q7::gui {
namespace {

using test::FixtureGroup;

struct SignalValuesFixture : test::AppFixture {
  // Sources with one row each, as the catalogue take-over leaves them.
  void setCatalogue(const std::vector<std::pair<std::string, CatalogEntry>>& rows, bool firstIsBus = false) {
    App& a = app();
    a.liveCatalogue.clear();
    for (const auto& [source, row] : rows) {
      CatalogSource s;
      s.ecuEntry.name = source;
      s.isBus = firstIsBus && a.liveCatalogue.empty();
      s.entries = {row};
      a.liveCatalogue.push_back(s);
    }
    a.recordingCatalogue.clear();
    a.mergeRecordingCatalog();
  }
};

CatalogEntry row(const std::string& source, const std::string& name, const std::string& displayName = "",
                 const std::string& unit = "") {
  CatalogEntry entry;
  entry.qualifiedName = session::qualifiedName(source, name);
  entry.name = name;
  entry.displayName = displayName;
  entry.unit = unit;
  return entry;
}

TEST(SignalLabel, DisplayNamesAndTheSourceOnlyWithSeveralSources) {
  SignalValuesFixture f;
  struct Case {
    bool displayNames;
    bool twoSources;
    std::string name;
    std::string label;
  };
  const Case cases[] = {
      {true, false, "engine:speed", "Speed"},  {true, true, "engine:speed", "engine:Speed"},
      {false, false, "engine:speed", "speed"}, {false, true, "engine:speed", "engine:speed"},
      {true, true, "engine:rpm", "engine:rpm"}, // no display name
      {true, true, "bare", "bare"},             // no source part
      {false, true, "unknown:x", "unknown:x"},  // not in the catalogue
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, CatalogEntry>> rows = {{"engine", row("engine", "speed", "Speed")}};
    if (c.twoSources) rows.push_back({"body", row("body", "door")});
    f.setCatalogue(rows);
    f.app().project.nameDisplay = c.displayNames;
    EXPECT_EQ(f.app().signalLabel(c.name), c.label) << c.name << " names " << c.displayNames << " two " << c.twoSources;
  }
}

TEST(SignalUnit, CatalogueFirstThenTheRecordingAndADashIsNone) {
  SignalValuesFixture f;
  FixtureGroup group{"ECU", 0, {{"volt", "V"}, {"dash", "-"}, {"shown", "mV"}}, {{0.0, {1, 2, 3}}}};
  f.app().openRecording(test::writeFixtureRecording(f.dir / "r.rec", {group}));
  f.setCatalogue({{"ECU", row("ECU", "speed", "", "km/h")}, {"ECU2", row("ECU2", "level", "", "-")}});
  f.app().liveCatalogue[0].entries.push_back(row("ECU", "shown", "", "A"));
  f.app().mergeRecordingCatalog();
  const std::pair<const char*, const char*> cases[] = {
      {"ECU:speed", "km/h"}, {"ECU2:level", ""}, {"ECU:volt", "V"}, {"ECU:dash", ""},
      {"ECU:shown", "A"},    {"ECU:none", ""},
  };
  for (const auto& [name, unit] : cases) EXPECT_EQ(f.app().signalUnit(name), unit) << name;
}

TEST(CursorMath, FreshnessAndHostTimes) {
  // Cycle 100 ms: 0.25 s after the sample is still fresh, 0.3 s is not.
  EXPECT_TRUE(sampleIsFresh(1.2, 1.0, 100'000'000));
  EXPECT_FALSE(sampleIsFresh(1.3, 1.0, 100'000'000));
  EXPECT_TRUE(sampleIsFresh(1.25, 1.0, 100'000'000));
  EXPECT_TRUE(sampleIsFresh(500.0, 1.0, 0));
  EXPECT_TRUE(sampleIsFresh(500.0, 1.0, -5));
  EXPECT_EQ(cursorHostNs(100, 1.5e-9), 102); // half away from zero
  EXPECT_EQ(cursorHostNs(100, -1.5e-9), 98);
  EXPECT_EQ(plotHostNs(100, 1.9e-9), 101); // truncated
  EXPECT_DOUBLE_EQ(recordingSeconds(1'000'000'000, 3'500'000'000), 2.5);
}

// As many digits as the data's spacing needs, and one more; never rounded up,
// so that on 1 ms data a cursor between two samples never reads the later one's time.
TEST(CursorMath, TheCursorTimeHasTheDigitsTheSpacingNeeds) {
  const struct {
    double t;
    double spacing;
    const char* text;
  } cases[] = {
      {15.0, 0.01, "15.000 s"},       {12.3456, 0.001, "12.3456 s"}, {12.34596, 0.001, "12.3459 s"},
      {12.3456, 0.01, "12.345 s"},    {12.3456, 0.0, "12.345 s"},    {1.000123456, 0.00005, "1.000123 s"},
      {2.5, 1e-12, "2.500000000 s"},  {12.346, 0.001, "12.3460 s"},  {12.345999999999, 0.001, "12.3460 s"},
      {-0.0015, 0.001, "-0.0015 s"},  {7.0, 0.002, "7.0000 s"},      {7.0, 0.5, "7.000 s"},
  };
  for (const auto& c : cases) EXPECT_EQ(cursorTimeText(c.t, c.spacing), c.text) << c.t << " at " << c.spacing;
}

TEST(CursorMath, HostTimesFarOutsideTheInt64RangeSaturate) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    std::int64_t start;
    double t;
    std::int64_t expected;
  } cases[] = {
      {1'000'000'000, 2e10, kMax},
      {1'000'000'000, -2e10, kMin},
      {0, inf, kMax},
      {0, -inf, kMin},
      {5, std::nan(""), 5},
      {kMax - 10, 1.0, kMax}, // the sum overflows, not the offset
      {kMin + 10, -1.0, kMin},
      {kMin, 9.2e9, kMin + 9'200'000'000'000'000'000}, // still in range
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cursorHostNs(c.start, c.t), c.expected) << c.start << " + " << c.t << " s";
    EXPECT_EQ(plotHostNs(c.start, c.t), c.expected) << c.start << " + " << c.t << " s";
  }
}

float ramp(double t) { return static_cast<float>(10 * t); }

TEST(ValueAtCursor, TheSampleAtOrBeforeTheTimeWhileItIsFresh) {
  SignalValuesFixture f;
  FixtureGroup cycled{"ECU", 100'000'000, {{"fast", "V"}}, test::evenRecords(0.0, 0.9, 0.1, ramp)};
  cycled.records.push_back({2.0, {20}});
  FixtureGroup uncycled{"ECU", 0, {{"free", ""}}, {{0.5, {7}}, {500.0, {8}}}};
  App& app = f.app();
  std::string text = "old";
  EXPECT_FALSE(app.valueAtCursor("ECU:fast", 0.5, text)); // no recording
  app.openRecording(test::writeFixtureRecording(f.dir / "r.rec", {cycled, uncycled}));
  struct Case {
    const char* name;
    double t;
    bool found;
    double value;
    const char* text;
  };
  const Case cases[] = {
      {"ECU:fast", 0.35, true, 3, "3 V"},    {"ECU:fast", 0.3, true, 3, "3 V"},  // on a sample
      {"ECU:fast", 1.1, true, 9, "9 V"},     {"ECU:fast", 1.2, false, 0, ""},    // 0.2 s and 0.3 s late
      {"ECU:fast", -0.1, false, 0, ""},      {"ECU:free", 400.0, true, 7, "7"},  // no cycle: any age
      {"ECU:free", 0.4, false, 0, ""},       {"ECU:missing", 0.5, false, 0, ""},
      // Past the last record of its group: nothing, whatever the hold.
      {"ECU:fast", 2.0, true, 20, "20 V"},   {"ECU:fast", 2.1, false, 0, ""},
      {"ECU:free", 500.0, true, 8, "8"},     {"ECU:free", 500.1, false, 0, ""},
  };
  for (const Case& c : cases) {
    text = "old";
    const std::optional<double> value = app.valueAtCursor(c.name, c.t, text);
    ASSERT_EQ(value.has_value(), c.found) << c.name << " at " << c.t;
    if (!c.found) {
      EXPECT_EQ(text, "old");
      continue;
    }
    EXPECT_NEAR(*value, c.value, 1e-5) << c.name << " at " << c.t;
    EXPECT_EQ(text, c.text) << c.name << " at " << c.t;
  }
}

// A bus signal follows the rule of an ECU's: held within its message's
// cycle, or without one within the bus's silence limit; nothing past the
// last sample of its group, and nothing inside a stretch the recording lacks.
TEST(ValueAtCursor, ABusSignalIsHeldOnlyWhereTheRecordingHasIt) {
  SignalValuesFixture f;
  // The bus falls silent after 2.0 s and is back at 5.0 s; its silence
  // limit is a second. The ECU's event without a cycle had an outage
  // from 1.0 s to 3.0 s.
  FixtureGroup counter{"BUS", 0, {{"MOTORS_DATA.COUNTER", ""}}, {{0.5, {0}}, {1.5, {0}}, {2.0, {1}}, {5.0, {2}}},
                       1'000'000'000};
  FixtureGroup cycled{"BUS", 100'000'000, {{"FAST.LEVEL", ""}}, test::evenRecords(0.0, 2.0, 0.1, ramp), 0};
  FixtureGroup event{"ECU", 0, {{"event", ""}}, {{1.0, {4}}, {3.0, {5}}, {500.0, {6}}}};
  using Kind = storage::DataGap::Kind;
  App& app = f.app();
  app.openRecording(test::writeFixtureRecording(f.dir / "r.rec", {counter, cycled, event},
                                                {{Kind::bus, 2.0, 5.0, {0, 1}}, {Kind::outage, 1.0, 3.0, {2}}}));
  const struct {
    const char* name;
    double t;
    std::optional<double> value;
  } cases[] = {
      {"BUS:MOTORS_DATA.COUNTER", 0.7, 0}, // between two frames of its message
      {"BUS:MOTORS_DATA.COUNTER", 2.0, 1}, // on the last one before the silence
      {"BUS:MOTORS_DATA.COUNTER", 2.5, std::nullopt}, // inside the silence
      {"BUS:MOTORS_DATA.COUNTER", 4.9, std::nullopt}, // 2.9 s into it
      {"BUS:MOTORS_DATA.COUNTER", 5.0, 2},
      {"BUS:MOTORS_DATA.COUNTER", 5.5, std::nullopt}, // past its last frame, though within the limit
      {"BUS:MOTORS_DATA.COUNTER", 6.1, std::nullopt}, // past the last sample by more than the limit
      {"BUS:MOTORS_DATA.COUNTER", 480.0, std::nullopt},
      {"BUS:FAST.LEVEL", 2.2, std::nullopt}, // 2.5 cycles are not yet over, but the bus is silent
      {"BUS:FAST.LEVEL", 1.95, 19},
      {"ECU:event", 2.0, std::nullopt}, // inside the outage
      {"ECU:event", 400.0, 5}, // without a cycle and a gap: any age
  };
  for (const auto& c : cases) {
    std::string text = "old";
    const std::optional<double> value = app.valueAtCursor(c.name, c.t, text);
    ASSERT_EQ(value.has_value(), c.value.has_value()) << c.name << " at " << c.t;
    if (value) EXPECT_NEAR(*value, *c.value, 1e-5) << c.name << " at " << c.t;
    else EXPECT_EQ(text, "old") << c.name << " at " << c.t;
  }
}

App::DisplayState scopeWithCursor(std::uint32_t id, double t) {
  App::DisplayState d;
  d.kind = DisplayKind::Scope;
  d.id = id;
  d.cursor = true;
  d.cursorTime = t;
  return d;
}

TEST(CursorTime, TheOwnerWhenItQualifiesElseTheFirstPlacedCursor) {
  SignalValuesFixture f;
  App& app = f.app();
  app.displays.clear();
  app.displays.push_back(scopeWithCursor(0, NAN));
  app.displays.push_back(scopeWithCursor(1, 2.0));
  app.displays.push_back(scopeWithCursor(2, 3.0));
  EXPECT_FALSE(app.cursorTime()); // no recording
  app.openRecording(test::writeFixtureRecording(f.dir / "r.rec", {{"ECU", 0, {{"x", ""}}, {{0.0, {1}}}}}));
  EXPECT_FALSE(app.cursorTime()); // the opening leaves the cursors to find their place in it
  app.displays[1].cursorTime = 2.0;
  app.displays[2].cursorTime = 3.0;
  EXPECT_EQ(app.cursorTime(), 2.0);
  app.syncCursorOwner = 2;
  EXPECT_EQ(app.cursorTime(), 3.0);
  app.displays[2].open = false; // the owner no longer qualifies
  EXPECT_EQ(app.cursorTime(), 2.0);
  app.displays[1].kind = DisplayKind::Numeric;
  EXPECT_FALSE(app.cursorTime());
  app.displays[1].kind = DisplayKind::Scope;
  app.liveRecording = true;
  EXPECT_FALSE(app.cursorTime());
}

App::MeasuredSignal measured(const std::string& name, std::uint16_t list, std::uint16_t offset,
                             const a2l::ConversionSpec& conversion) {
  App::MeasuredSignal signal;
  signal.name = name;
  signal.daqList = list;
  signal.offset = offset;
  signal.spec.dataType = a2l::DataType::UWORD;
  signal.spec.conversion = a2l::Conversion::create(conversion).value();
  return signal;
}

void storeRecord(App& app, std::uint16_t list, std::vector<std::uint8_t> bytes) {
  xcp::DaqRecord record;
  record.daqList = list;
  record.data = bytes;
  app.latestValues.onRecord(record);
}

TEST(ValueText, CursorThenDaqThenPollingThenTheLastRecordedValue) {
  SignalValuesFixture f;
  App& app = f.app();
  FixtureGroup ecu{"ECU", 100'000'000, {{"rpm", "1/min"}}, test::evenRecords(0.0, 0.9, 0.1, ramp)};
  FixtureGroup bus{"BUS", 0, {{"Msg.Sig", "km/h"}}, {{0.2, {40}}, {0.6, {60}}}};
  app.openRecording(test::writeFixtureRecording(f.dir / "r.rec", {ecu, bus}));
  CatalogSource ecuSource;
  ecuSource.ecuEntry.name = "ECU";
  ecuSource.entries = {row("ECU", "rpm", "", "1/min"), row("ECU", "polled", "", "bar"), row("ECU", "dash", "", "-")};
  CatalogSource busSource;
  busSource.ecuEntry.name = "BUS";
  busSource.isBus = true;
  busSource.entries = {row("BUS", "Msg.Sig", "", "km/h")};
  app.liveCatalogue = {ecuSource, busSource};
  app.mergeRecordingCatalog();

  a2l::ConversionSpec linear;
  linear.type = a2l::ConversionType::LINEAR;
  linear.linear = {0.5, 0};
  linear.unit = "rpm";
  a2l::ConversionSpec verbal;
  verbal.type = a2l::ConversionType::TAB_VERB;
  verbal.verbal = {{1, 1, "ON"}};
  verbal.unit = "state";
  app.measuredSignals = {measured("ECU:rpm", 3, 2, linear), measured("ECU:mode", 4, 0, verbal),
                         measured("ECU:late", 5, 0, linear)};
  storeRecord(app, 3, {0, 0, 0xE8, 0x03}); // 1000 at offset 2
  storeRecord(app, 4, {1, 0});
  {
    std::lock_guard lock(app.shared.mutex);
    app.shared.polledValues["ECU:polled"] = 1.25;
    app.shared.polledValues["ECU:dash"] = 3;
  }
  app.displays.clear();
  app.displays.push_back(scopeWithCursor(0, 0.45));

  struct Case {
    const char* name;
    std::optional<double> value;
    const char* text;
  };
  auto check = [&](const Case& c, const char* when) {
    std::string text = "old";
    const std::optional<double> value = app.valueText(c.name, text);
    EXPECT_EQ(value.has_value(), c.value.has_value()) << when << ": " << c.name;
    if (value && c.value) {
      EXPECT_NEAR(*value, *c.value, 1e-5) << when << ": " << c.name;
    }
    EXPECT_EQ(text, c.text) << when << ": " << c.name;
  };
  // A cursor on an opened recording decides for the signals the recording has.
  for (const Case& c : {Case{"ECU:rpm", 4.0, "4 1/min"}, Case{"BUS:Msg.Sig", 40.0, "40 km/h"},
                        Case{"ECU:polled", 1.25, "1.25 bar"}})
    check(c, "cursor");
  app.displays[0].cursorTime = 5.0; // long after the last sample of a cycled group
  check({"ECU:rpm", std::nullopt, "-"}, "stale cursor");

  // While measuring there is no cursor value: the newest record, polling, the last sample.
  app.liveRecording = true;
  for (const Case& c : {Case{"ECU:rpm", 500.0, "500 rpm"}, Case{"ECU:mode", 1.0, "ON"},
                        Case{"ECU:late", std::nullopt, "old"}, Case{"ECU:polled", 1.25, "1.25 bar"},
                        Case{"ECU:dash", 3.0, "3"}, Case{"ECU:unpolled", std::nullopt, "old"},
                        Case{"BUS:Msg.Sig", 60.0, "60 km/h"}, Case{"nowhere:x", std::nullopt, "old"}})
    check(c, "live");
}

TEST(ValueText, IntegralValuesKeepAllTheirDigitsLiveAndPolled) {
  SignalValuesFixture f;
  App& app = f.app();
  CatalogSource ecuSource;
  ecuSource.ecuEntry.name = "ECU";
  ecuSource.entries = {row("ECU", "polled"), row("ECU", "big"), row("ECU", "fraction")};
  app.liveCatalogue = {ecuSource};
  app.mergeRecordingCatalog();
  App::MeasuredSignal counter = measured("ECU:counter", 3, 0, a2l::ConversionSpec{}); // no conversion
  counter.spec.dataType = a2l::DataType::ULONG;
  app.measuredSignals = {counter};
  storeRecord(app, 3, {0xCC, 0xD5, 0x12, 0x00}); // 1234380
  {
    std::lock_guard lock(app.shared.mutex);
    app.shared.polledValues["ECU:polled"] = 1234380;
    app.shared.polledValues["ECU:big"] = 4503599627370497.0; // 2^52 + 1
    app.shared.polledValues["ECU:fraction"] = 1234380.5;
  }
  app.liveRecording = true;
  const std::pair<const char*, const char*> cases[] = {
      {"ECU:counter", "1234380"},
      {"ECU:polled", "1234380"},
      {"ECU:big", "4503599627370497"},
      {"ECU:fraction", "1.23438e+06"},
  };
  for (const auto& [name, expected] : cases) {
    std::string text;
    EXPECT_TRUE(app.valueText(name, text)) << name;
    EXPECT_EQ(text, expected) << name;
  }
}

} // namespace
} // namespace q7::gui
