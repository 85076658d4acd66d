/*
 * Checks how the file names of a recording's groups are built from group and level numbers, and
 * which names are recognised as such files.
 */
#include "storage/RecordingPaths.h"

#include <gtest/gtest.h>

namespace q7::storage {
namespace {

TEST(RecordingPaths, NamesPadGroupToFourDigitsAndLevelNotAtAll) {
  const std::filesystem::path dir = "/data/run";
  EXPECT_EQ(recordFilePath(dir, 7), dir / "g0007.rec");
  EXPECT_EQ(indexFilePath(dir, 42), dir / "g0042.tix");
  EXPECT_EQ(recordFilePath(dir, 9999), dir / "g9999.rec");
  // Four digits are a minimum width, so larger numbers are not cut.
  EXPECT_EQ(recordFilePath(dir, 12345), dir / "g12345.rec");
  EXPECT_EQ(pyramidFilePath(dir, 3, 1), dir / "g0003_L1.pyr");
  EXPECT_EQ(pyramidFilePath(dir, 0, 10), dir / "g0000_L10.pyr");
  // The highest 16 bit group and the highest 32 bit level.
  EXPECT_EQ(pyramidFilePath(dir, 65535, 4294967295u), dir / "g65535_L4294967295.pyr");
}

TEST(RecordingPaths, RecognisesOnlyGroupFileNames) {
  struct Case {
    const char* name;
    bool group;
  };
  // Four or five digits pass, three or six do not; a level needs at least one digit, and nothing
  // may follow the extension.
  const Case cases[] = {
      {"g0000.rec", true},      {"g0042.tix", true},     {"g12345.rec", true},
      {"g0003_L1.pyr", true},   {"g0003_L12.pyr", true}, {"meta.json", false},
      {"meta.json.tmp", false}, {"g000.rec", false},     {"g123456.rec", false},
      {"g0000.txt", false},     {"g0000_L.pyr", false},  {"g0000_Lx.pyr", false},
      {"h0000.rec", false},     {"g0000.rec.bak", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isGroupFileName(c.name), c.group) << c.name;
}

} // namespace
} // namespace q7::storage
