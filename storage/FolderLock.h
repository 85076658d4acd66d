#pragma once

#include <filesystem>

#include "platform/Result.h"

namespace q7::storage {

// The mark a recording writer sets on its folder while it writes: a lock on
// the folder itself, which the system frees when the writer's process ends,
// however it ends, so a killed writer leaves its recording free. Nothing is
// written into the folder for it. Packing takes the lock too, shared, so
// that it never packs or removes a recording whose writer is still at work.
class FolderLock {
public:
  FolderLock() = default;
  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

  // The writer's lock, for as long as it writes; waits up to a second for
  // a reader's look to pass. alreadyOpen "DIR is in use by another recording
  // writer or a packing", or "cannot lock DIR: REASON". A file system that
  // keeps no locks gives a lock that holds nothing.
  static Result<FolderLock> forWriting(const std::filesystem::path& dir);
  // No writer may hold the folder while this lives. alreadyOpen "DIR is
  // still being written: a recording writer is at work in it".
  static Result<FolderLock> againstWriters(const std::filesystem::path& dir);

  // The folder the lock was taken on was removed (its last name is gone).
  bool folderRemoved() const;

private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A recording writer holds the folder's lock now.
bool writerAtWork(const std::filesystem::path& dir);

} // namespace q7::storage
