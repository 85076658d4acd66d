#include "platform/MappedFile.h"

#include "platform/ProcessServices.h"
#include "platform/RegularFile.h"

#include <sys/mman.h>

#include <cerrno>

namespace q7::platform {

MappedFile::MappedFile(MappedFile&& other) noexcept : data(other.data), size(other.size) {
  other.data = nullptr;
  other.size = 0;
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    reset();
    data = other.data;
    size = other.size;
    other.data = nullptr;
    other.size = 0;
  }
  return *this;
}

MappedFile::~MappedFile() { reset(); }

void MappedFile::reset() {
  if (data != nullptr) ::munmap(const_cast<std::uint8_t*>(data), size);
  data = nullptr;
  size = 0;
}

Result<MappedFile> mapFile(const std::filesystem::path& path) {
  const std::string name = pathToUtf8(path);
  auto opened = openRegularFile(path);
  if (!opened) {
    const Error& error = opened.error();
    if (error.osError == ENOENT) return Error{ErrorCode::notFound, "cannot open " + name};
    // A directory is refused like a file that cannot be opened; a FIFO or a
    // device keeps its "not a file".
    std::error_code ignored;
    if (error.osError != 0 || std::filesystem::is_directory(path, ignored))
      return Error{ErrorCode::ioError, "cannot open " + name};
    return error;
  }
  if (opened.value().size() == 0) return Error{ErrorCode::invalidArgument, name + " is empty"};
  const std::uint64_t size = opened.value().size();
  // The mapping keeps the file open after the descriptor is closed.
  void* view = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, opened.value().descriptor(), 0);
  if (view == MAP_FAILED) return Error{ErrorCode::ioError, "cannot map " + name};
  return MappedFile(static_cast<const std::uint8_t*>(view), size);
}

} // namespace q7::platform
