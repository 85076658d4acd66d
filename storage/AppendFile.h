#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

namespace q7::storage {

class BlockSummer;

// An output file that is only ever appended to, through a buffer of its own
// (65536 bytes): the writer knows exactly which bytes the system accepted, so
// after a failed write it can stop appending and cut the file back to whole
// entries. A file of the same name is removed first and created anew, never
// truncated in place: a reader may still have the old one mapped.
class AppendFile {
public:
  static constexpr std::size_t kBufferSize = 65536;

  AppendFile() = default;
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // False when the file cannot be created, with failureErrno() and
  // failedCall() ("unlink" of the old file or "open") saying why.
  bool create(const std::filesystem::path& path);
  bool isOpen() const { return fd_ >= 0; }
  // From now on every byte appended is summed in blocks by `summer`, and a
  // close without a failure sums the last, partial block.
  void sumInto(std::unique_ptr<BlockSummer> summer);

  // Buffers the bytes; false once any write to the system has failed. After
  // the first failure nothing more is appended.
  bool append(const void* data, std::size_t size);
  // Hands the buffered bytes to the system; false after a failure.
  bool flush();
  bool failed() const { return failed_; }
  // The errno of the first failure and the system call that failed ("open",
  // "write", "close", ...); 0 and empty before one.
  int failureErrno() const { return failureErrno_; }
  std::string_view failedCall() const { return failedCall_; }
  // Bytes the system has accepted so far.
  std::uint64_t bytesWritten() const { return written_; }

  // Flushes, then, when a write failed, cuts the file to the largest size of
  // the form headerSize + k * entrySize that the system holds, and closes it.
  // False when a write failed, now or before, or the close did (a failed
  // close may mean lost data).
  bool close(std::uint64_t headerSize, std::uint64_t entrySize);

private:
  bool writeOut(const std::uint8_t* data, std::size_t size);
  void fail(std::string_view call, int errnum);

  int fd_ = -1;
  bool failed_ = false;
  int failureErrno_ = 0;
  std::string_view failedCall_;
  std::uint64_t written_ = 0;
  std::size_t used_ = 0;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::unique_ptr<BlockSummer> summer_;
};

} // namespace q7::storage
