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

// The published A2L files (extension .a2l in any case) of testdata/a2l and of
// testdataDir()/a2l, one per file name, the repository's copy first, in the
// order of their names.
std::vector<std::filesystem::path> publishedA2lFiles();

// The one line a test skipped for lack of an optional file reports: it names
// the file, the variable and the folder tried.
std::string missingTestdata(const std::string& relative);

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& text);
// How often `part` stands in the text, one after the other.
std::size_t countOf(const std::string& text, const std::string& part);

} // namespace q7::test

// Skips the current test when an optional published test file is missing.
#define Q7_REQUIRE_TESTDATA(relative)                                                            \
  do {                                                                                           \
    if (::q7::test::testdataFile(relative).empty())                                              \
      GTEST_SKIP() << ::q7::test::missingTestdata(relative);                                     \
  } while (0)
