#include "storage/AppendFile.h"

#include "platform/FileCalls.h"
#include "storage/BlockSumWriter.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace q7::storage {

AppendFile::~AppendFile() { close(0, 1); }

void AppendFile::fail(std::string_view call, int errnum) {
  failed_ = true;
  failureErrno_ = errnum;
  failedCall_ = call;
}

bool AppendFile::create(const std::filesystem::path& path) {
  close(0, 1);
  failed_ = false;
  failureErrno_ = 0;
  failedCall_ = {};
  summer_.reset();
  written_ = 0;
  used_ = 0;
  const platform::FileCalls& calls = platform::fileCalls();
  if (calls.unlink(path.c_str()) != 0 && errno != ENOENT) {
    fail("unlink", errno);
    return false;
  }
  fd_ = calls.open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    fail("open", errno);
    return false;
  }
  // Not zero-filled: only appended bytes are read from it. A recording opens
  // two files per group at its start, and filling 64 kB for each of them cost
  // more than creating the files.
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize);
  return true;
}

bool AppendFile::writeOut(const std::uint8_t* data, std::size_t size) {
  const platform::FileCalls& calls = platform::fileCalls();
  while (size > 0) {
    const ssize_t done = calls.write(fd_, data, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      // A write that takes nothing without saying why is treated as a full disk.
      fail("write", done < 0 ? errno : ENOSPC);
      return false;
    }
    written_ += static_cast<std::uint64_t>(done);
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

void AppendFile::sumInto(std::unique_ptr<BlockSummer> summer) { summer_ = std::move(summer); }

bool AppendFile::append(const void* data, std::size_t size) {
  if (fd_ < 0 || failed_) return false;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  if (summer_) summer_->feed(bytes, size);
  if (used_ + size <= kBufferSize) {
    std::memcpy(buffer_.get() + used_, bytes, size);
    used_ += size;
    return true;
  }
  // Fill the buffer up, so that the file grows in whole buffers like a
  // fully buffered stream, then write it and whatever whole buffers follow.
  const std::size_t first = kBufferSize - used_;
  std::memcpy(buffer_.get() + used_, bytes, first);
  used_ = 0;
  if (!writeOut(buffer_.get(), kBufferSize)) return false;
  bytes += first;
  size -= first;
  const std::size_t direct = size - size % kBufferSize;
  if (direct > 0 && !writeOut(bytes, direct)) return false;
  std::memcpy(buffer_.get(), bytes + direct, size - direct);
  used_ = size - direct;
  return true;
}

bool AppendFile::flush() {
  if (fd_ < 0 || failed_) return false;
  const std::size_t pending = used_;
  used_ = 0;
  return writeOut(buffer_.get(), pending);
}

bool AppendFile::close(std::uint64_t headerSize, std::uint64_t entrySize) {
  if (fd_ < 0) return !failed_;
  flush();
  if (summer_ && !failed_) summer_->finish();
  summer_.reset();
  const platform::FileCalls& calls = platform::fileCalls();
  if (failed_ && entrySize > 0) {
    // Only a partial last entry goes; a reader never counts or reads it, so
    // cutting it cannot pull mapped bytes from under a reader, and a cut that
    // fails leaves nothing a reader takes.
    std::uint64_t keep = written_;
    if (keep > headerSize) keep = headerSize + (keep - headerSize) / entrySize * entrySize;
    if (keep < written_) (void)calls.ftruncate(fd_, static_cast<off_t>(keep));
  }
  if (calls.close(fd_) != 0 && !failed_) fail("close", errno);
  fd_ = -1;
  return !failed_;
}

} // namespace q7::storage
