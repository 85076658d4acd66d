/*
 * Finds the build, source and test data folders through environment variables, and offers small
 * text and file helpers to the tests. The variables are read on each call, so a change made by
 * setenv takes effect at the next one. Lookups of test data try the repository's folder before the
 * optional one; absentTestdata filters a list by that lookup, and the skip macro hands what
 * remains to missingTestdata for the message.
 */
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
  // A variable set to the empty string counts as unset.
  return std::filesystem::path(value && *value ? value : fallback);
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
  // The ".." is resolved by text alone, without following links: a source folder /work/repo gives
  // /work/shared/testdata.
  return (std::filesystem::absolute(sourceDir()) / "..").lexically_normal() / "shared" / "testdata";
}

std::filesystem::path testdataFile(const std::string& relative) {
  for (const auto& folder : {repoTestdataDir(), testdataDir()}) {
    auto path = folder / relative;
    if (std::filesystem::exists(path)) return path;
  }
  return {};
}

std::vector<std::filesystem::path> a2lTestFiles() {
  std::map<std::string, std::filesystem::path> files; // by name: the repository's copy first
  for (const std::filesystem::path& dir : {repoTestdataDir() / "own", testdataDir() / "a2l"}) {
    std::error_code ec;
    // With an error code, a folder that cannot be opened gives an end iterator, so the loop runs
    // zero times.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      std::string extension = entry.path().extension().string();
      // tolower is undefined for negative values, which a plain char above 127 may have; hence the
      // unsigned parameter.
      std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
      // try_emplace leaves an existing entry alone, so the folder visited first wins for a file
      // name; the map also gives the order by name.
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
  // One line however many files are missing: what each one is, which its
  // single line would be too long for, testdata/README.md says. Files of one
  // folder share it: "a2l/{VXAE5X3.A2L, variants.a2l}".
  std::string files;
  // Each round takes a run of neighbours with the same folder, so a folder that returns later in
  // the list gets a group of its own. For a2l/x.a2l, a2l/y.a2l, dbc/z.dbc the first run ends at 2
  // and gives "a2l/{x.a2l, y.a2l}", the second gives "dbc/z.dbc".
  for (std::size_t i = 0; i < relatives.size();) {
    const std::filesystem::path folder = std::filesystem::path(relatives[i]).parent_path();
    std::size_t end = i + 1;
    while (end < relatives.size() && std::filesystem::path(relatives[end]).parent_path() == folder) ++end;
    if (!files.empty()) files += ", ";
    // Paths without a folder are listed plainly, as there is nothing to put before the brace.
    if (end - i == 1 || folder.empty()) {
      for (std::size_t k = i; k < end; ++k) files += (k == i ? "" : ", ") + relatives[k];
    } else {
      files += folder.string() + "/{";
      for (std::size_t k = i; k < end; ++k)
        files += (k == i ? "" : ", ") + std::filesystem::path(relatives[k]).filename().string();
      files += "}";
    }
    i = end;
  }
  return std::string(relatives.size() == 1 ? "optional test file " : "optional test files ") + files +
         " not found in " + testdataDir().string() + ": set Q7_TESTDATA_DIR (see testdata/README.md)";
}

std::string firstLineOf(const std::string& text, std::size_t most) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line) && line.find_first_not_of(" \t\r") == std::string::npos) {
  }
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  // The dots count towards the limit: with 160, a longer line keeps 157 characters. A limit of 3
  // or less leaves just the dots.
  if (line.size() > most) line = line.substr(0, most > 3 ? most - 3 : 0) + "...";
  return line;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A file that could not be opened inserts nothing, so the result is then an empty string.
  text << in.rdbuf();
  return text.str();
}

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // An empty part is found at every position and would not move the search on, so the loop below
  // would not end.
  if (part.empty()) return 0;
  // The search resumes behind each hit, so hits do not overlap: "aa" stands once in "aaa" and
  // twice in "aaaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

} // namespace q7::test
