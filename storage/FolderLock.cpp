/*
 * Guards a recording folder with flock on the folder's own descriptor, exclusive for a writer and
 * shared for whoever must keep writers out. Both factories open the folder, hand the descriptor to
 * a FolderLock at once so that every later return closes it or passes it on, then try the lock
 * without blocking. On a conflict forWriting retries until its deadline, while againstWriters
 * reports it right away.
 */
#include "storage/FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/FileCalls.h"
#include "platform/ProcessServices.h"

namespace q7::storage {

namespace {

int openFolder(const std::filesystem::path& dir) {
  int fd;
  do fd = platform::fileCalls().open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Locks are only advice where the file system keeps none: such a folder is
// taken as free.
bool noLocksHere(int errnum) { return errnum == ENOLCK || errnum == EINVAL || errnum == EOPNOTSUPP; }

} // namespace

FolderLock::FolderLock(FolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far goes first, or its lock would stay with the process. The self
    // check keeps this from closing the descriptor being moved in.
    if (fd_ >= 0) platform::fileCalls().close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) platform::fileCalls().close(fd_); // frees the lock
}

Result<FolderLock> FolderLock::forWriting(const std::filesystem::path& dir) {
  const std::string dirText = platform::pathToUtf8(dir);
  const int fd = openFolder(dir);
  if (fd < 0) return errnoError(ErrorCode::ioError, errno, "cannot lock " + dirText);
  FolderLock lock(fd);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
    const int errnum = errno;
    if (errnum == EINTR) continue;
    if (noLocksHere(errnum)) return lock;
    if (errnum != EWOULDBLOCK) return errnoError(ErrorCode::ioError, errnum, "cannot lock " + dirText);
    // Checked only after a refused attempt, so at least one try is made; with 5 ms sleeps up to
    // about 200 fit into the second.
    if (std::chrono::steady_clock::now() >= deadline)
      return Error{ErrorCode::alreadyOpen, dirText + " is in use by another recording writer or a packing"};
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

Result<FolderLock> FolderLock::againstWriters(const std::filesystem::path& dir) {
  const std::string dirText = platform::pathToUtf8(dir);
  const int fd = openFolder(dir);
  if (fd < 0) return errnoError(ErrorCode::ioError, errno, "cannot lock " + dirText);
  FolderLock lock(fd);
  for (;;) {
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) return lock;
    const int errnum = errno;
    if (errnum == EINTR) continue;
    if (noLocksHere(errnum)) return lock;
    if (errnum == EWOULDBLOCK)
      return Error{ErrorCode::alreadyOpen, dirText + " is still being written: a recording writer is at work in it"};
    return errnoError(ErrorCode::ioError, errnum, "cannot lock " + dirText);
  }
}

bool FolderLock::folderRemoved() const {
  // fstat asks about the open descriptor, not the path, so a new folder under the same name does
  // not hide the removal. An empty lock or a failed fstat gives false.
  struct stat info {};
  // A look, no open or removal: the system's call, also at every flush.
  return fd_ >= 0 && ::fstat(fd_, &info) == 0 && info.st_nlink == 0;
}

// The shared lock taken for this look is freed on return, so the answer holds only for that
// moment. A folder that cannot be opened counts as having no writer.
bool writerAtWork(const std::filesystem::path& dir) {
  auto lock = FolderLock::againstWriters(dir);
  return !lock && lock.error().code == ErrorCode::alreadyOpen;
}

} // namespace q7::storage
