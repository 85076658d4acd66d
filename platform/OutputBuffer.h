#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/NumberFormat.h"

namespace q7::platform {

// Text collected in memory and written to a file descriptor in large blocks,
// for programs that write much output (a write per line would cost more than
// the formatting). Writes that fail are not retried: the first error stays.
class OutputBuffer {
public:
  explicit OutputBuffer(int fd, std::size_t blockSize = std::size_t{1} << 20);
  ~OutputBuffer(); // flushes
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  void append(std::string_view text) {
    if (text.size() > capacityLeft()) makeRoom(text.size());
    std::memcpy(end(), text.data(), text.size());
    used_ += text.size();
  }
  // Copies kShortText bytes from `text` whatever `length` is: for texts kept
  // in arrays of that size, a copy of fixed size is much faster than one of
  // any size.
  static constexpr std::size_t kShortText = 48;
  void appendShort(const char* text, std::size_t length) {
    if (capacityLeft() < kShortText) makeRoom(kShortText);
    std::memcpy(end(), text, kShortText);
    used_ += length;
  }
  void append(char c) {
    if (capacityLeft() == 0) makeRoom(1);
    buffer_[used_++] = c;
  }
  // printf "%.<precision>g".
  void appendGeneral(double value, int precision) {
    if (capacityLeft() < kGeneralChars) makeRoom(kGeneralChars);
    used_ = static_cast<std::size_t>(formatGeneral(end(), buffer_.data() + buffer_.size(), value, precision) -
                                     buffer_.data());
  }
  // printf "%lld".
  void appendInteger(long long value) {
    if (capacityLeft() < 20) makeRoom(20);
    used_ = static_cast<std::size_t>(formatInteger(end(), value) - buffer_.data());
  }
  // printf "%X".
  void appendHex(unsigned value);

  // Room for `bytes` more, written straight through the pointer and handed
  // back with commit: for writers that know a bound of what they write and
  // want no check per piece.
  char* claim(std::size_t bytes) {
    if (capacityLeft() < bytes) makeRoom(bytes);
    return end();
  }
  void commit(const char* newEnd) { used_ = static_cast<std::size_t>(newEnd - buffer_.data()); }

  // Writes what is collected once a block is full; flush writes it all.
  void flushIfFull() {
    if (used_ >= blockSize_) flush();
  }
  bool flush();
  // 0 while every write succeeded, else the errno of the first failure.
  int error() const { return error_; }

private:
  std::size_t capacityLeft() const { return buffer_.size() - used_; }
  char* end() { return buffer_.data() + used_; }
  void makeRoom(std::size_t bytes);

  int fd_;
  std::size_t blockSize_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  int error_ = 0;
};

} // namespace q7::platform
