#include "tests/support/TestEnv.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace q7::test {

namespace {
std::filesystem::path fromEnv(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return std::filesystem::path(value && *value ? value : fallback);
}
} // namespace

std::filesystem::path binDir() { return fromEnv("Q7_BIN_DIR", "bin"); }
std::filesystem::path libDir() { return fromEnv("Q7_LIB_DIR", "lib"); }
std::filesystem::path sourceDir() { return fromEnv("Q7_SOURCE_DIR", "."); }
std::filesystem::path repoTestdataDir() { return sourceDir() / "testdata"; }

std::filesystem::path testdataDir() {
  const char* value = std::getenv("Q7_TESTDATA_DIR");
  if (value && *value) return value;
  return (std::filesystem::absolute(sourceDir()) / "..").lexically_normal() / "shared" / "testdata";
}

std::filesystem::path testdataFile(const std::string& relative) {
  for (const auto& folder : {repoTestdataDir(), testdataDir()}) {
    auto path = folder / relative;
    if (std::filesystem::exists(path)) return path;
  }
  return {};
}

std::string missingTestdata(const std::string& relative) {
  return "optional test file " + relative + " not found: set Q7_TESTDATA_DIR to a folder holding it (tried " +
         (testdataDir() / relative).string() + ")";
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "q7test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

} // namespace q7::test
