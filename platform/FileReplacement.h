#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/Result.h"

namespace q7::platform {

// Replacing a file the user keeps (a project, settings, a configuration, a
// recording's meta.json, a packed recording, ...) so that a crash, a full disk
// or a reader holding the old file never sees a half-written one: the new
// content goes to a uniquely named temporary file in the target's folder, is
// flushed to disk and renamed over the target, and the folder is synced. The
// temporary file gets the permission bits of the file it replaces (a 0600 file
// stays 0600), or the usual 0666 less umask for a new file. A symbolic link at
// the target is followed: the file it names is replaced and the link stays.
//
// Every failure leaves the target as it was and removes the temporary file.
// Errors have code ioError, osError set to the errno of the failed call, and
// the messages
//   "cannot write <target>: <reason>"    creating or writing the temporary file failed
//   "cannot write <target>: <call>: <reason>"
//                                        looking at the target (stat), giving the
//                                        temporary file its mode (fchmod) or
//                                        flushing it (fsync, close) failed
//   "cannot replace <target>: <reason>"  the rename failed
//   "cannot replace <target>: link: <reason>"
//                                        the rename that refuses, where the
//                                        filesystem makes it a link, failed
//   "<target> exists"                    (alreadyOpen) commit(refuse) found one
//   "cannot write <target>: not a regular file"
//                                        (invalidArgument, no errno) the target
//                                        is a FIFO, a device or a socket, which
//                                        is left as it is
// with <target> the path as given, in UTF-8. The one failure after the target
// was replaced is "cannot sync the folder of <target>: <reason>" (or
// "...: open: <reason>" when the folder could not be opened): the new file is
// in place, but a crash might still bring the old one back.
//
// Small outputs:
//   if (auto saved = platform::replaceFile(path, json.dump(2) + "\n"); !saved) return saved.error();
// Large outputs, or outputs checked before they replace the target:
//   auto file = platform::FileReplacement::create(path);
//   if (!file) return file.error();
//   ... file.value().write(chunk) ...   (a failed write makes every later call fail)
//   ... file.value().finish(), then read file.value().temporaryPath() to check it ...
//   return file.value().commit();
// Dropping a FileReplacement before commit() removes its temporary file.

// Which of the two a commit does when the target already exists.
enum class ExistingTarget { replace, refuse };

class FileReplacement {
public:
  static Result<FileReplacement> create(const std::filesystem::path& target);

  FileReplacement(FileReplacement&& other) noexcept;
  FileReplacement& operator=(FileReplacement&& other) noexcept;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement();

  // Appends to the temporary file. After the first failure nothing more is
  // written and this and every later call return that failure.
  Result<void> write(const void* data, std::size_t size);
  Result<void> write(std::string_view bytes) { return write(bytes.data(), bytes.size()); }

  // Flushes the temporary file to disk and closes it, so that it can be read
  // back before it replaces the target. commit() does it when not done yet.
  Result<void> finish();

  // Puts the temporary file in the target's place and syncs the folder. With
  // ExistingTarget::refuse an existing target is left alone and reported
  // (decided atomically by the rename, not by an earlier look).
  Result<void> commit(ExistingTarget existing = ExistingTarget::replace);

  // The path as the caller gave it, and the file that holds the new content
  // until the commit.
  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& temporaryPath() const { return temporary_; }

private:
  FileReplacement() = default;
  void discard();
  void release(); // of the lock that marks the temporary file as in use
  // what + " " + the target, then the call unless what names it, then the reason.
  Error failure(std::string_view what, std::string_view call, int errnum);

  std::filesystem::path target_;    // as given, for messages
  std::filesystem::path resolved_;  // what gets replaced: the target, links followed
  std::filesystem::path temporary_; // empty once committed or discarded
  int fd_ = -1;
  int holdFd_ = -1; // holds the lock past finish(), until the commit or the discard
  bool failed_ = false;
  Error error_;
};

// A temporary file that a replacement of the target left behind: its
// process ended before the commit (killed, or the machine went down).
struct AbandonedFile {
  std::filesystem::path path;
  std::uint64_t size = 0;
  int removeErrno = 0; // 0: removed
};

// Removes the temporary files of earlier replacements of the target that no
// live replacement holds (each holds a lock on its file until its commit or
// discard), and tells which it found. Where the filesystem keeps no locks,
// none is removed.
std::vector<AbandonedFile> removeAbandonedReplacements(const std::filesystem::path& target);

// Replaces the target with bytes (see above).
Result<void> replaceFile(const std::filesystem::path& target, std::string_view bytes,
                         ExistingTarget existing = ExistingTarget::replace);

// Replaces the target with a copy of the regular file `source` (see above).
// Besides the replacement's errors, those of openRegularFile for the source
// and "cannot read <source>: <reason>".
Result<void> copyFile(const std::filesystem::path& source, const std::filesystem::path& target);

} // namespace q7::platform
