#include "platform/FileReplacement.h"

#include "platform/FileCalls.h"
#include "platform/ProcessServices.h"
#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/file.h> // flock
#include <stdio.h> // RENAME_NOREPLACE
#include <sys/stat.h>
#include <unistd.h> // getpid

#include <cerrno>
#include <climits>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace q7::platform {

namespace {

namespace fs = std::filesystem;

constexpr int kNameAttempts = 100;
constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::size_t kRandomLength = 6;

// ".<name>.tmp-XXXXXX": hidden, recognisably ours, and never longer than a
// file name may be, so a long target name cannot make the create fail.
std::string temporaryPrefix(const std::string& name) {
  const std::size_t room = NAME_MAX - 1 - kTemporaryMark.size() - kRandomLength;
  return "." + name.substr(0, room) + std::string(kTemporaryMark);
}

std::string temporaryName(const std::string& name, std::mt19937_64& random) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string text = temporaryPrefix(name);
  for (std::size_t i = 0; i < kRandomLength; ++i) text += kLetters[random() % (sizeof kLetters - 1)];
  return text;
}

fs::path folderOf(const fs::path& path) {
  fs::path folder = path.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

// The file the target names: a symbolic link is followed so that it keeps
// pointing at the replaced file. A dangling link is replaced itself.
fs::path resolvedTarget(const fs::path& target) {
  std::error_code error;
  if (!fs::is_symlink(fs::symlink_status(target, error))) return target;
  fs::path resolved = fs::canonical(target, error);
  return error ? target : resolved;
}

// A rename that fails when the target exists. Filesystems without
// RENAME_NOREPLACE get the same guarantee from link(), which never replaces;
// when that fails, failedCall names it.
bool renameNoReplace(const char* from, const char* to, std::string_view& failedCall) {
  const FileCalls& calls = fileCalls();
  if (calls.renameat2(from, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (calls.link(from, to) != 0) {
    failedCall = "link";
    return false;
  }
  calls.unlink(from);
  return true;
}

} // namespace

Result<FileReplacement> FileReplacement::create(const fs::path& target) {
  FileReplacement file;
  file.target_ = target;
  file.resolved_ = resolvedTarget(target);

  const FileCalls& calls = fileCalls();
  struct stat existing {};
  bool keepMode = false;
  if (calls.stat(file.resolved_.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) return file.failure("cannot write", "", EISDIR);
    // A FIFO or a device in the target's place is something the user set up
    // there: the rename would put a regular file in its place (as root, even
    // over /dev/null).
    if (!S_ISREG(existing.st_mode))
      return Error{ErrorCode::invalidArgument, "cannot write " + pathToUtf8(target) + ": not a regular file"};
    keepMode = true;
  } else if (errno != ENOENT) {
    // Not knowing whether the file is private, a replacement might not be.
    return file.failure("cannot write", "stat", errno);
  }

  const fs::path folder = folderOf(file.resolved_);
  const std::string name = file.resolved_.filename().string();
  std::mt19937_64 random(std::random_device{}() ^ static_cast<std::uint64_t>(::getpid()));
  for (int attempt = 0; attempt < kNameAttempts && file.fd_ < 0; ++attempt) {
    const fs::path candidate = folder / temporaryName(name, random);
    // A file that replaces a private one is private from its first byte on.
    file.fd_ = calls.open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          keepMode ? 0600 : 0666);
    if (file.fd_ >= 0) file.temporary_ = candidate;
    else if (errno != EEXIST) return file.failure("cannot write", "", errno);
  }
  if (file.fd_ < 0) return file.failure("cannot write", "", EEXIST);
  // The mark that the file is still ours, until the commit or the discard:
  // a lock the system drops when the process ends, however it ends. A
  // filesystem without locks leaves it unmarked, and its files are then
  // never taken for abandoned ones either.
  if (::flock(file.fd_, LOCK_EX | LOCK_NB) == 0) file.holdFd_ = ::dup(file.fd_);
  if (keepMode && calls.fchmod(file.fd_, existing.st_mode & 07777) != 0)
    return file.failure("cannot write", "fchmod", errno);
  return file;
}

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : target_(std::move(other.target_)), resolved_(std::move(other.resolved_)),
      temporary_(std::move(other.temporary_)), fd_(other.fd_), holdFd_(other.holdFd_), failed_(other.failed_),
      error_(std::move(other.error_)) {
  other.temporary_.clear();
  other.fd_ = -1;
  other.holdFd_ = -1;
}

FileReplacement& FileReplacement::operator=(FileReplacement&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    resolved_ = std::move(other.resolved_);
    temporary_ = std::move(other.temporary_);
    fd_ = other.fd_;
    holdFd_ = other.holdFd_;
    failed_ = other.failed_;
    error_ = std::move(other.error_);
    other.temporary_.clear();
    other.fd_ = -1;
    other.holdFd_ = -1;
  }
  return *this;
}

FileReplacement::~FileReplacement() { discard(); }

void FileReplacement::discard() {
  if (fd_ >= 0) fileCalls().close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) fileCalls().unlink(temporary_.c_str());
  temporary_.clear();
  release();
}

void FileReplacement::release() {
  if (holdFd_ >= 0) ::close(holdFd_);
  holdFd_ = -1;
}

Error FileReplacement::failure(std::string_view what, std::string_view call, int errnum) {
  discard();
  failed_ = true;
  std::string context = std::string(what) + " " + pathToUtf8(target_);
  if (!call.empty()) context += ": " + std::string(call);
  error_ = errnoError(ErrorCode::ioError, errnum, context);
  return error_;
}

Result<void> FileReplacement::write(const void* data, std::size_t size) {
  if (failed_) return error_;
  if (fd_ < 0) return failure("cannot write", "", EBADF);
  const auto* bytes = static_cast<const char*>(data);
  const FileCalls& calls = fileCalls();
  while (size > 0) {
    const ssize_t n = calls.write(fd_, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure("cannot write", "", errno);
    if (n == 0) return failure("cannot write", "", EIO);
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

Result<void> FileReplacement::finish() {
  if (failed_) return error_;
  if (temporary_.empty()) return failure("cannot write", "", EBADF);
  if (fd_ < 0) return {};
  const FileCalls& calls = fileCalls();
  if (calls.fsync(fd_) != 0) return failure("cannot write", "fsync", errno);
  const int fd = fd_;
  fd_ = -1;
  // A failed close may mean lost data (NFS reports write errors there).
  if (calls.close(fd) != 0) return failure("cannot write", "close", errno);
  return {};
}

Result<void> FileReplacement::commit(ExistingTarget existing) {
  if (auto finished = finish(); !finished) return finished;
  const FileCalls& calls = fileCalls();
  // Named in the message when it is not the rename, which "replace" names.
  std::string_view failedCall;
  const bool moved = existing == ExistingTarget::refuse
                         ? renameNoReplace(temporary_.c_str(), resolved_.c_str(), failedCall)
                         : calls.rename(temporary_.c_str(), resolved_.c_str()) == 0;
  if (!moved) {
    const int err = errno;
    if (err == EEXIST && existing == ExistingTarget::refuse) {
      (void)failure("cannot replace", "", err);
      error_ = Error{ErrorCode::alreadyOpen, pathToUtf8(target_) + " exists", err};
      return error_;
    }
    return failure("cannot replace", failedCall, err);
  }
  temporary_.clear();
  release();

  // Without this the rename itself may be lost in a crash, leaving the old file.
  const int folder = calls.open(folderOf(resolved_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (folder < 0) return failure("cannot sync the folder of", "open", errno);
  const bool synced = calls.fsync(folder) == 0 || errno == EINVAL; // some filesystems cannot sync a folder
  const int err = errno;
  // Nothing is lost when closing a folder read for its sync fails.
  calls.close(folder);
  if (!synced) return failure("cannot sync the folder of", "", err);
  return {};
}

std::vector<AbandonedFile> removeAbandonedReplacements(const fs::path& target) {
  const fs::path resolved = resolvedTarget(target);
  const std::string prefix = temporaryPrefix(resolved.filename().string());
  std::vector<AbandonedFile> found;
  std::error_code error;
  for (fs::directory_iterator it(folderOf(resolved), error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() != prefix.size() + kRandomLength || !name.starts_with(prefix)) continue;
    const FileCalls& calls = fileCalls();
    const int fd = calls.open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) continue; // gone meanwhile, or not ours to read
    struct stat info {};
    // Unlocked: no replacement of a live process holds it. The lock is
    // held through the removal, so that none can take the name meanwhile.
    if (calls.fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      AbandonedFile file{it->path(), static_cast<std::uint64_t>(info.st_size), 0};
      if (calls.unlink(it->path().c_str()) != 0) file.removeErrno = errno;
      found.push_back(std::move(file));
    }
    calls.close(fd);
  }
  return found;
}

Result<void> replaceFile(const fs::path& target, std::string_view bytes, ExistingTarget existing) {
  auto file = FileReplacement::create(target);
  if (!file) return file.error();
  if (auto written = file.value().write(bytes); !written) return written;
  return file.value().commit(existing);
}

Result<void> copyFile(const fs::path& source, const fs::path& target) {
  auto input = openRegularFile(source);
  if (!input) return input.error();
  auto replacement = FileReplacement::create(target);
  if (!replacement) return replacement.error();
  const FileCalls& calls = fileCalls();
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    const ssize_t n = calls.read(input.value().descriptor(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errnoError(ErrorCode::ioError, errno, "cannot read " + pathToUtf8(source));
    if (n == 0) break;
    if (auto written = replacement.value().write(buffer.data(), static_cast<std::size_t>(n)); !written) return written;
  }
  return replacement.value().commit();
}

} // namespace q7::platform
