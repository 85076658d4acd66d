#pragma once

// Files that are read whole (A2L and DBC descriptions, connection
// configurations, projects, settings, rules, studio sessions, meta.json,
// mapped recording files) must be regular files. Anything else is refused
// before a byte is read: a FIFO would hold the program in open() until a
// writer comes, for good when none does, and a device such as /dev/zero reads
// without end. The check never blocks: the path is looked at first, so a
// device is not even opened, and then opened with O_NONBLOCK, which a FIFO
// opened for reading honours, and the open descriptor is looked at again, so
// the file read is the file checked even when the path changed in between.
//
// Streams (a candump log from a pipe) are not read through this: they are
// read in bounded lines by their own readers.

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/Result.h"

namespace q7::platform {

// Which file a path named when it was opened: another path, or the same one
// later, names the same file when the identities are equal.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// An open regular file, closed with the object.
class RegularFile {
public:
  RegularFile() = default;
  RegularFile(int descriptor, std::uint64_t size, FileIdentity identity = {})
      : fd_(descriptor), size_(size), identity_(identity) {}
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  int descriptor() const { return fd_; }
  // The size when it was opened; the file may change while it is read.
  std::uint64_t size() const { return size_; }
  FileIdentity identity() const { return identity_; }

private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  FileIdentity identity_;
};

// Opens the file for reading when it is a regular file (a symbolic link to
// one counts). Errors:
//   "cannot open <path>: <reason>" with the code of errorCodeFromErrno and
//       osError set, when the path cannot be looked at or opened, and
//       "cannot open <path>: fstat: <reason>" when the open file cannot;
//   invalidArgument "<path>: not a file", osError 0, for a directory, a FIFO,
//       a device or a socket.
// Callers that word their own open failures tell the two apart by osError.
Result<RegularFile> openRegularFile(const std::filesystem::path& path);

// The rest of the open file, read at the size it had when opened and on to
// its end; ioError "cannot read <path>: <reason>".
Result<std::string> readWholeFile(const RegularFile& file, const std::filesystem::path& path);

// The whole content of a regular file: the errors of openRegularFile or of
// readWholeFile.
Result<std::string> readRegularFile(const std::filesystem::path& path);

} // namespace q7::platform
