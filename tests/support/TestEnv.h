#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace q7::test {

// Folders handed to every test by CTest (see q7_test in cmake/Q7Helpers.cmake).
std::filesystem::path binDir();    // build/bin: the programs
std::filesystem::path libDir();    // build/lib: shared libraries such as libq7vcan.so
std::filesystem::path sourceDir(); // the repository

// The published test files the repository carries (testdata/).
std::filesystem::path repoTestdataDir();

// The optional published test files that may not be copied into the
// repository: $Q7_TESTDATA_DIR, else ../shared/testdata beside the repository.
// May be missing.
std::filesystem::path testdataDir();

// A published test file by its path below testdata/ ("dbc/tesla_can.dbc"):
// the repository's copy, else the one in testdataDir(), else an empty path.
std::filesystem::path testdataFile(const std::string& relative);

// The A2L files (extension .a2l in any case) of our own the repository
// carries in testdata/own, and the optional published ones of
// testdataDir()/a2l: one per file name, the repository's copy first, in the
// order of their names.
std::vector<std::filesystem::path> a2lTestFiles();

// Those of the optional published files (paths below testdata/) that
// testdataFile does not find.
std::vector<std::string> absentTestdata(const std::vector<std::string>& relatives);

// The one line a test skipped for lack of optional files reports: it names
// every missing file, the variable and the folder tried, so that one run
// tells all a test needs (where each is published, testdata/README.md says).
std::string missingTestdata(const std::vector<std::string>& relatives);
// The first line of a text that is not blank, cut to `most` characters
// (with "..."), so that a skip's reason, which scripts/test lists one line
// each, stays one line: a compiler's first complaint, not its whole output.
std::string firstLineOf(const std::string& text, std::size_t most = 160);

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& text);
// How often `part` stands in the text, one after the other.
std::size_t countOf(const std::string& text, const std::string& part);

} // namespace q7::test

// Skips the current test when any of the optional published test files
// given (one or several paths below testdata/) is missing.
#define Q7_REQUIRE_TESTDATA(...) Q7_REQUIRE_TESTDATA_FILES((std::vector<std::string>{__VA_ARGS__}))
// The same for a list of the paths.
#define Q7_REQUIRE_TESTDATA_FILES(relatives)                                                     \
  do {                                                                                           \
    const std::vector<std::string> q7AbsentTestdata = ::q7::test::absentTestdata(relatives);     \
    if (!q7AbsentTestdata.empty()) GTEST_SKIP() << ::q7::test::missingTestdata(q7AbsentTestdata); \
  } while (0)
