#pragma once

// The system calls through which files are opened, written, read, replaced,
// copied and removed, and folders made: the file replacement, the
// regular-file reader, the removals and copies of FileRemoval.h, the folders
// of FolderCreation.h, the recording's files and every other
// file of the programs go through one table, so that a test can make any one
// of them fail and see what is left on disk and what the message says. The
// table holds the real calls unless a test has put another in its place; a
// call through it costs one pointer load beside the call itself.
//
// The member names are those of the calls, and so are the names the error
// messages give for a failed call ("cannot write F: fsync: Input/output
// error").

#include <sys/stat.h>
#include <sys/types.h>

namespace q7::platform {

struct FileCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buffer, size_t size);
  ssize_t (*pread)(int fd, void* buffer, size_t size, off_t offset);
  ssize_t (*write)(int fd, const void* data, size_t size);
  int (*fsync)(int fd);
  int (*ftruncate)(int fd, off_t size);
  int (*fchmod)(int fd, mode_t mode);
  int (*stat)(const char* path, struct stat* info);
  int (*fstat)(int fd, struct stat* info);
  int (*rename)(const char* from, const char* to);
  // renameat2(AT_FDCWD, from, AT_FDCWD, to, flags)
  int (*renameat2)(const char* from, const char* to, unsigned int flags);
  int (*link)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*rmdir)(const char* path);
  int (*mkdir)(const char* path, mode_t mode);
};

// The calls of the system.
const FileCalls& systemFileCalls();

// The calls in use: the system's, unless a ScopedFileCalls stands.
const FileCalls& fileCalls();

// Puts other calls in the table for its lifetime, and the previous ones back
// at its end (tests). The calls given must outlive it. Threads that use the
// table meanwhile see either table, never a mix.
class ScopedFileCalls {
public:
  explicit ScopedFileCalls(const FileCalls& calls);
  ~ScopedFileCalls();
  ScopedFileCalls(const ScopedFileCalls&) = delete;
  ScopedFileCalls& operator=(const ScopedFileCalls&) = delete;

private:
  const FileCalls* previous_;
};

} // namespace q7::platform
