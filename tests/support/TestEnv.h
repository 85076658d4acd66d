#pragma once

#include <filesystem>
#include <string>

namespace q7::test {

// Folders handed to every test by CTest (see q7_test in cmake/Q7Helpers.cmake).
std::filesystem::path binDir();      // build/bin: the programs
std::filesystem::path libDir();      // build/lib: shared libraries such as libq7vcan.so
std::filesystem::path sourceDir();   // the repository
std::filesystem::path testdataDir(); // published A2L and DBC files; may be missing

// testdataDir() / relative, or an empty path when the folder is not there.
std::filesystem::path testdataFile(const std::string& relative);

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
  std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& text);

} // namespace q7::test

// Skips the current test when the published test files are not present.
#define Q7_REQUIRE_TESTDATA()                                                                    \
  do {                                                                                           \
    if (!std::filesystem::is_directory(::q7::test::testdataDir()))                               \
      GTEST_SKIP() << "test data folder missing: " << ::q7::test::testdataDir();                 \
  } while (0)
