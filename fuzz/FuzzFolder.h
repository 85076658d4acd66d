#pragma once

// A private folder for the targets whose readers take a file by its path:
// made once per process, removed with all in it when the process ends.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace q7::fuzz {

class FuzzFolder {
public:
  static const std::filesystem::path& path() {
    static const FuzzFolder folder;
    return folder.path_;
  }

  // Writes the input to a file of this name in the folder; its path.
  static std::filesystem::path write(const std::string& name, const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path file = path() / name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out) std::abort();
    return file;
  }

private:
  FuzzFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "q7fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~FuzzFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  std::filesystem::path path_;
};

// The file's bytes; empty when it cannot be read.
inline std::string fileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace q7::fuzz
