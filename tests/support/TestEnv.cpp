#include "tests/support/TestEnv.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace q7::test {

namespace {
std::filesystem::path fromEnv(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return std::filesystem::path(value && *value ? value : fallback);
}

// What each optional file is and who published it, as far as its own header
// says, so that a copy can be found by it; testdata/README.md lists the same.
std::string optionalFileDescription(const std::string& relative) {
  static const std::map<std::string, std::string> kDescriptions = {
      {"a2l/ASAP2_Demo_V161.a2l", "the demonstration file ASAM publishes with ASAM MCD-2 MC 1.6.1"},
      {"a2l/VXAE5X3.A2L", "a published description of a real ECU, an MPC555 engine controller (PROJECT DPU-2XX)"},
      {"a2l/engine_ecu.a2l", "a published small example (PROJECT ENGINE_ECU, MODULE DIM)"},
      {"a2l/example-a2l-file.a2l", "ASAM's ASAP2 1.6.1 language example of 2013, in Latin-1 text"},
      {"a2l/variants.a2l", "a published ASAP2 1.71 example of variant coding (PROJECT ProjectName)"},
      {"a2l/If_ccp4.a2l", "a published IF_DATA ASAP1B_CCP fragment (CCP, project MS45)"},
  };
  const auto found = kDescriptions.find(relative);
  return found == kDescriptions.end() ? std::string() : found->second;
}
} // namespace

std::filesystem::path binDir() { return fromEnv("Q7_BIN_DIR", "bin"); }
std::filesystem::path libDir() { return fromEnv("Q7_LIB_DIR", "lib"); }
std::filesystem::path sourceDir() { return fromEnv("Q7_SOURCE_DIR", "."); }
std::filesystem::path repoTestdataDir() { return sourceDir() / "testdata"; }

std::filesystem::path testdataDir() {
  // A relative folder is the caller's to resolve (scripts/test does, from
  // where it was typed); taken here from the test's own working folder, it
  // is named in full, so that a skip line shows where it was looked for.
  const char* value = std::getenv("Q7_TESTDATA_DIR");
  if (value && *value) return std::filesystem::absolute(value).lexically_normal();
  return (std::filesystem::absolute(sourceDir()) / "..").lexically_normal() / "shared" / "testdata";
}

std::filesystem::path testdataFile(const std::string& relative) {
  for (const auto& folder : {repoTestdataDir(), testdataDir()}) {
    auto path = folder / relative;
    if (std::filesystem::exists(path)) return path;
  }
  return {};
}

std::vector<std::filesystem::path> publishedA2lFiles() {
  std::map<std::string, std::filesystem::path> files; // by name: the repository's copy first
  for (const std::filesystem::path& dir : {repoTestdataDir() / "a2l", testdataDir() / "a2l"}) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      std::string extension = entry.path().extension().string();
      std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
      if (extension == ".a2l") files.try_emplace(entry.path().filename().string(), entry.path());
    }
  }
  std::vector<std::filesystem::path> out;
  for (const auto& [name, path] : files) out.push_back(path);
  return out;
}

std::vector<std::string> absentTestdata(const std::vector<std::string>& relatives) {
  std::vector<std::string> absent;
  for (const std::string& relative : relatives)
    if (testdataFile(relative).empty()) absent.push_back(relative);
  return absent;
}

std::string missingTestdata(const std::vector<std::string>& relatives) {
  std::string files;
  for (const std::string& relative : relatives) {
    if (!files.empty()) files += ", ";
    files += relative;
    if (const std::string where = optionalFileDescription(relative); !where.empty()) files += " (" + where + ")";
  }
  const std::string tried = relatives.size() == 1 ? (testdataDir() / relatives.front()).string()
                                                  : testdataDir().string();
  return std::string(relatives.size() == 1 ? "optional test file " : "optional test files ") + files +
         " not found: set Q7_TESTDATA_DIR to a folder holding " + (relatives.size() == 1 ? "it" : "them") +
         " (tried " + tried + "; see testdata/README.md)";
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  if (part.empty()) return 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

} // namespace q7::test
