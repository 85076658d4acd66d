#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/Result.h"

namespace q7::platform {

// A read-only view of a whole file. The view stays valid while the object
// lives, also when the file grows or is renamed; map again to see growth.
class MappedFile {
public:
  MappedFile() = default;
  MappedFile(const std::uint8_t* data, std::uint64_t size) : data(data), size(size) {}
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  void reset();

  const std::uint8_t* data = nullptr;
  std::uint64_t size = 0;
};

// "cannot open P" (notFound when missing, else ioError; a directory too),
// "P is empty" (invalidArgument), "cannot map P" (ioError).
Result<MappedFile> mapFile(const std::filesystem::path& path);

} // namespace q7::platform
