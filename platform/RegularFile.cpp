#include "platform/RegularFile.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/FileCalls.h"
#include "platform/HugePageAllocator.h"
#include "platform/ProcessServices.h"

namespace q7::platform {

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(other.fd_), size_(other.size_), identity_(other.identity_) {
  other.fd_ = -1;
  other.size_ = 0;
}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) fileCalls().close(fd_);
    fd_ = other.fd_;
    size_ = other.size_;
    identity_ = other.identity_;
    other.fd_ = -1;
    other.size_ = 0;
  }
  return *this;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) fileCalls().close(fd_);
}

Result<RegularFile> openRegularFile(const std::filesystem::path& path) {
  // Looking the path up and opening it are the open; a failed fstat is named.
  const auto cannotOpen = [&](int errnum, std::string_view call = {}) {
    std::string context = "cannot open " + pathToUtf8(path);
    if (!call.empty()) context += ": " + std::string(call);
    return errnoError(errorCodeFromErrno(errnum), errnum, context);
  };
  const auto notAFile = [&] { return Error{ErrorCode::invalidArgument, pathToUtf8(path) + ": not a file"}; };

  const FileCalls& calls = fileCalls();
  struct stat info{};
  if (calls.stat(path.c_str(), &info) != 0) return cannotOpen(errno);
  if (!S_ISREG(info.st_mode)) return notAFile();
  // The path may name something else by now: O_NONBLOCK keeps the open of a
  // FIFO from waiting for a writer, O_NOCTTY keeps a terminal from becoming
  // ours, and the descriptor decides.
  const int fd = calls.open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) return cannotOpen(errno);
  if (calls.fstat(fd, &info) != 0) {
    const int errnum = errno;
    calls.close(fd);
    return cannotOpen(errnum, "fstat");
  }
  if (!S_ISREG(info.st_mode)) {
    calls.close(fd);
    return notAFile();
  }
  // Reads of a regular file never wait; the flag goes so that nothing that
  // inherits the descriptor sees it.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return RegularFile(fd, static_cast<std::uint64_t>(info.st_size),
                     {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)});
}

Result<std::string> readWholeFile(const RegularFile& file, const std::filesystem::path& path) {
  const int fd = file.descriptor();
  // Read straight into the text at the size the file has, so a large file is
  // not copied once per doubling of a buffer. The size is a hint: one byte
  // more tells the end, and a file that grew is read on.
  std::size_t want = static_cast<std::size_t>(file.size());
  std::string text = largeString(want + 1);
  std::size_t used = 0;
  const FileCalls& calls = fileCalls();
  for (;;) {
    text.resize(used + want + 1);
    while (used < text.size()) {
      const ssize_t got = calls.read(fd, text.data() + used, text.size() - used);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return errnoError(ErrorCode::ioError, errno, "cannot read " + pathToUtf8(path));
      if (got == 0) break;
      used += static_cast<std::size_t>(got);
    }
    if (used < text.size()) break;
    want = std::max<std::size_t>(used, 1 << 16);
  }
  text.resize(used);
  return text;
}

Result<std::string> readRegularFile(const std::filesystem::path& path) {
  auto opened = openRegularFile(path);
  if (!opened) return opened.error();
  return readWholeFile(opened.value(), path);
}

} // namespace q7::platform
