#include "platform/MappedFile.h"

#include "platform/ProcessServices.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const ErrorCode code = errno == ENOENT ? ErrorCode::notFound : ErrorCode::ioError;
    return Error{code, "cannot open " + name};
  }
  struct stat info{};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    return Error{ErrorCode::ioError, "cannot open " + name};
  }
  if (info.st_size <= 0) {
    ::close(fd);
    return Error{ErrorCode::invalidArgument, name + " is empty"};
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  void* view = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd); // the mapping keeps the file open
  if (view == MAP_FAILED) return Error{ErrorCode::ioError, "cannot map " + name};
  return MappedFile(static_cast<const std::uint8_t*>(view), size);
}

} // namespace q7::platform
