// The optional published test files: one skip line names all a test lacks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TestEnv.h"

namespace {

class OptionalTestdata : public ::testing::Test {
protected:
  void SetUp() override {
    const char* before = std::getenv("Q7_TESTDATA_DIR");
    if (before != nullptr) saved_ = before;
    ::setenv("Q7_TESTDATA_DIR", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_.empty()) ::unsetenv("Q7_TESTDATA_DIR");
    else ::setenv("Q7_TESTDATA_DIR", saved_.c_str(), 1);
  }

  q7::test::TempDir dir_;
  std::string saved_;
};

TEST_F(OptionalTestdata, EveryMissingFileIsNamedInOneLine) {
  q7::test::writeFile(dir_ / "present.a2l", "");
  // The repository's own copy counts as present as well.
  const std::vector<std::string> absent =
      q7::test::absentTestdata({"a2l/VXAE5X3.A2L", "present.a2l", "dbc/LICENSE.opendbc", "a2l/variants.a2l"});
  EXPECT_EQ(absent, (std::vector<std::string>{"a2l/VXAE5X3.A2L", "a2l/variants.a2l"}));
  const std::string line = q7::test::missingTestdata(absent);
  EXPECT_EQ(line, "optional test files a2l/{VXAE5X3.A2L, variants.a2l} not found in " + dir_.path().string() +
                      ": set Q7_TESTDATA_DIR (see testdata/README.md)");
  EXPECT_EQ(q7::test::missingTestdata({"a2l/VXAE5X3.A2L", "dbc/LICENSE.opendbc", "a2l/variants.a2l"}),
            "optional test files a2l/VXAE5X3.A2L, dbc/LICENSE.opendbc, a2l/variants.a2l not found in " +
                dir_.path().string() + ": set Q7_TESTDATA_DIR (see testdata/README.md)");
  // Every optional file at once still fits one line.
  const std::string all = q7::test::missingTestdata({"a2l/ASAP2_Demo_V161.a2l", "a2l/VXAE5X3.A2L", "a2l/engine_ecu.a2l",
                                                     "a2l/example-a2l-file.a2l", "a2l/variants.a2l", "a2l/If_ccp4.a2l"});
  EXPECT_LT(all.size(), 185u + dir_.path().string().size()) << all;
  EXPECT_EQ(all.find('\n'), std::string::npos);
}

// A relative folder that no script made absolute is the test's working
// folder's; the skip line names it in full, so that the place looked in shows.
TEST_F(OptionalTestdata, ARelativeFolderIsNamedInFull) {
  ::setenv("Q7_TESTDATA_DIR", "some/../data", 1);
  const std::filesystem::path full = std::filesystem::current_path() / "data";
  EXPECT_EQ(q7::test::testdataDir(), full);
  EXPECT_NE(q7::test::missingTestdata({"a2l/variants.a2l"}).find(" not found in " + full.string() + ": "),
            std::string::npos);
}

} // namespace
