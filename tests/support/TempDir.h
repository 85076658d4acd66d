#pragma once
// A fresh folder for the files of one test or benchmark run; without
// GoogleTest, so that benchmark programs use it too.
#include <filesystem>
#include <string>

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

} // namespace q7::test
