// A name that several groups of a recording hold: the catalogue offers each
// group's signal under a name that selects it (NAME@GROUP, or the ECU's
// name where the groups differ by ECU), and a scope given that name draws
// that group's samples and shows its value at the cursor.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/Recording.h"
#include "tests/support/gui/AppHarness.h"
#include "workbench/displays/RecordingCatalogue.h"
#include "workbench/displays/tests/DisplayFixtures.h"
#include "workbench/displays/tests/ScopeFixtures.h"

namespace q7::gui {
namespace {

using test::FixtureGroup;

// Each group holds one value throughout, so what a scope draws tells the group.
FixtureGroup constantGroup(const std::string& ecu, const std::string& signal, float (*value)(double)) {
  return FixtureGroup{ecu, 100'000'000, {{signal, "V"}}, test::evenRecords(0.0, 10.0, 0.1, value)};
}

struct Offered {
  std::string qualifiedName;
  std::string shownName; // the browser's row
  float value;
};

// Groups g0 and g1 of ECU both hold "sine" (one signal on two events), g2
// holds "cosine" alone, g3 of ecuB holds a "sine" of its own.
const std::vector<Offered> kOffered = {
    {"ECU:cosine", "cosine", 3.0f},
    {"ECU:sine@g0", "sine@g0", 1.0f},
    {"ECU:sine@g1", "sine@g1", 2.0f},
    {"ecuB:sine", "sine", 4.0f},
};

struct GroupNamesFixture : test::AppFixture {
  GroupNamesFixture() {
    app().openRecording(test::writeFixtureRecording(
        dir / "run.rec", {constantGroup("ECU", "sine", [](double) { return 1.0f; }),
                          constantGroup("ECU", "sine", [](double) { return 2.0f; }),
                          constantGroup("ECU", "cosine", [](double) { return 3.0f; }),
                          constantGroup("ecuB", "sine", [](double) { return 4.0f; })}));
  }
  App::DisplayState& scope() { return app().displays.front(); }
};

TEST(RecordingGroupNames, TheCatalogueOffersEachGroupsSignalUnderANameThatSelectsIt) {
  GroupNamesFixture f;
  std::vector<const CatalogEntry*> rows;
  for (const CatalogSource& source : f.app().recordingCatalogue)
    for (const CatalogEntry& entry : source.entries) rows.push_back(&entry);
  ASSERT_EQ(rows.size(), kOffered.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]->qualifiedName, kOffered[i].qualifiedName);
    EXPECT_EQ(rows[i]->name, kOffered[i].shownName);
    const CatalogEntry* found = f.app().findCatalogEntry(kOffered[i].qualifiedName);
    ASSERT_NE(found, nullptr) << kOffered[i].qualifiedName;
    EXPECT_EQ(found->name, kOffered[i].shownName);
  }

  // A display name tells the groups apart as the name does.
  storage::RecordingInfo info = f.app().recording->info;
  for (storage::GroupInfo& group : info.groups) group.signals[0].displayName = "Wave";
  std::vector<std::string> displayNames;
  for (const CatalogSource& source : recordingCatalogSources("run.rec", info))
    for (const CatalogEntry& entry : source.entries) displayNames.push_back(entry.displayName);
  EXPECT_EQ(displayNames, (std::vector<std::string>{"Wave", "Wave@g0", "Wave@g1", "Wave"}));
}

// Each name the catalogue offers draws its own group's samples, and the
// cursor shows that group's value.
TEST(RecordingGroupNames, AScopeOfAnOfferedNameDrawsThatGroup) {
  GroupNamesFixture f;
  App::DisplayState& d = f.scope();
  for (const CatalogSource& source : f.app().recordingCatalogue)
    for (const CatalogEntry& entry : source.entries) d.signals.push_back(entry.qualifiedName);
  ASSERT_EQ(d.signals.size(), kOffered.size());
  d.fitRequest = true;
  d.cursor = true;
  f.harness->frames(4);
  ASSERT_EQ(d.cursorValues.size(), kOffered.size());
  for (std::size_t i = 0; i < kOffered.size(); ++i) {
    const Offered& offered = kOffered[i];
    const auto drawn = d.series.find(offered.qualifiedName);
    ASSERT_NE(drawn, d.series.end()) << offered.qualifiedName;
    ASSERT_FALSE(drawn->second.times.empty()) << offered.qualifiedName;
    for (std::size_t k = 0; k < drawn->second.times.size(); ++k) {
      EXPECT_EQ(drawn->second.minima[k], offered.value) << offered.qualifiedName << " column " << k;
      EXPECT_EQ(drawn->second.maxima[k], offered.value) << offered.qualifiedName << " column " << k;
    }
    EXPECT_TRUE(d.cursorValues[i].valid) << offered.qualifiedName;
    EXPECT_EQ(d.cursorValues[i].value, offered.value) << offered.qualifiedName;
  }
}

// A name saved before its recording held it twice selects neither group: it
// draws nothing, and the log says which names select one, as q7-rec does.
TEST(RecordingGroupNames, ANameOfSeveralGroupsDrawsNothingAndTheLogNamesThem) {
  test::AppFixture f;
  App::DisplayState& d = f.app().displays.front();
  d.signals = {"ECU:sine"};
  f.app().openRecording(test::writeFixtureRecording(
      f.dir / "run.rec", {constantGroup("ECU", "sine", [](double) { return 1.0f; }),
                          constantGroup("ECU", "sine", [](double) { return 2.0f; })}));
  f.harness->frames(4);
  EXPECT_TRUE(d.series.empty());
  EXPECT_TRUE(f.harness->hasLogLine("recording: signal ECU:sine stands in groups 0 \"g0\" of ECU and 1 \"g1\" of ECU: "
                                    "name one as ECU:sine@g0 or ECU:sine@g1"));
}

} // namespace
} // namespace q7::gui
