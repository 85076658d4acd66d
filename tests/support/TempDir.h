#pragma once
// A fresh folder for the files of one test or benchmark run; without
// GoogleTest, so that benchmark programs use it too.
#include <filesystem>
#include <string>
#include <string_view>

namespace q7::test {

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

// Makes "<temporary folder>/PREFIX-<this process's id>-XXXXXX". A test that is
// killed at its time limit cannot remove its folders, so the first call for a
// prefix in a process removes the folders of that prefix left by processes
// that are gone (see removeFoldersOfEndedProcesses).
std::filesystem::path makeTempDir(std::string_view prefix);

// Removes the folders "PREFIX-<pid>-XXXXXX" in `parent` that are the current
// user's and whose process <pid> no longer runs; a live process's folder, one
// of another user, a link and any other name are left alone, since other
// test runs may work there at the same time. Returns how many were removed.
std::size_t removeFoldersOfEndedProcesses(const std::filesystem::path& parent, std::string_view prefix);

} // namespace q7::test
