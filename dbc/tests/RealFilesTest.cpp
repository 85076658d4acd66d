/*
 * Loads DBC files from the test data directory through load() and checks the model on them. One
 * test walks the whole directory for rules that hold for any file, the other looks for known
 * contents in two named files.
 */
#include "dbc/DbcReader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "tests/support/TestEnv.h"

namespace q7::dbc {
namespace {

// Every published file of testdata/ loads; the model keeps its invariants on real input.
TEST(RealFiles, EveryPublishedFileLoads) {
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(test::repoTestdataDir() / "dbc")) {
    if (entry.path().extension() != ".dbc") continue;
    ++files;
    auto loaded = load(entry.path());
    ASSERT_TRUE(loaded) << loaded.error().message;
    const Database& database = loaded.value();
    EXPECT_FALSE(database.messages.empty()) << entry.path();
    EXPECT_EQ(database.index.size(), database.messages.size()) << entry.path();
    for (std::size_t i = 0; i < database.messages.size(); ++i) {
      const Message& message = database.messages[i];
      EXPECT_NE(message.name, "VECTOR__INDEPENDENT_SIG_MSG");
      // Comparing addresses shows that the key leads to this very message, not to another with the
      // same identifier.
      EXPECT_EQ(database.findMessage(message.id, message.extended), &message);
      std::set<std::string> names;
      for (const auto& signal : message.signals) EXPECT_TRUE(names.insert(signal.name).second) << signal.name;
    }
  }
  // Without a minimum count, a directory with no .dbc files would pass, as the loop would check
  // nothing.
  EXPECT_GE(files, 7u);
}

TEST(RealFiles, KnownContents) {
  auto tesla = load(test::testdataFile("dbc/tesla_can.dbc"));
  ASSERT_TRUE(tesla) << tesla.error().message;
  std::size_t multiplexed = 0;
  for (const auto& message : tesla.value().messages)
    if (message.multiplexorIndex() >= 0) ++multiplexed;
  EXPECT_EQ(multiplexed, 2u);

  // Identifiers above 0x7FF without bit 31 are extended 29-bit identifiers.
  auto toyota = load(test::testdataFile("dbc/toyota_2017_ref_pt.dbc"));
  ASSERT_TRUE(toyota) << toyota.error().message;
  // 1075054137 is 0x40140639; the mask removes bit 30 and leaves 0x140639, still above 0x7FF.
  const Message* message = toyota.value().findMessage(1075054137u & 0x1FFFFFFFu, true);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->name, "BDB1F01_14");
}

} // namespace
} // namespace q7::dbc
