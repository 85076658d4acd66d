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

// What a reader read writes out as a file (of this extension) that reads back
// and writes out again byte for byte; aborts otherwise. A first write may
// refuse what the file cannot hold.
template <class Value, class Read, class Write>
void checkRoundTrip(Value value, const std::string& extension, Read read, Write write) {
  const std::filesystem::path first = FuzzFolder::path() / ("first" + extension);
  const std::filesystem::path second = FuzzFolder::path() / ("second" + extension);
  if (!write(first, value).ok()) return;
  auto again = read(first);
  if (!again.ok()) std::abort();
  if (!write(second, again.value()).ok()) std::abort();
  if (fileText(first) != fileText(second)) std::abort();
}

} // namespace q7::fuzz
