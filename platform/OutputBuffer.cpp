/*
 * Collects output text in one growing buffer and hands it to write in large blocks. Appends that
 * lack room go through makeRoom, which flushes only once a block is full; the destructor flushes
 * what is left.
 */
#include "platform/OutputBuffer.h"

#include <cerrno>

#include <unistd.h>

namespace q7::platform {

OutputBuffer::OutputBuffer(int fd, std::size_t blockSize)
    : fd_(fd), blockSize_(blockSize), buffer_(blockSize + 4096) {}

OutputBuffer::~OutputBuffer() { flush(); }

// Digits come out lowest first and are copied back reversed: 0x1A3 yields 3, A, 1.
void OutputBuffer::appendHex(unsigned value) {
  if (capacityLeft() < 8) makeRoom(8);
  char digits[8];
  int count = 0;
  do {
    digits[count++] = "0123456789ABCDEF"[value & 0xF];
    value >>= 4;
  } while (value != 0);
  while (count > 0) buffer_[used_++] = digits[--count];
}

bool OutputBuffer::flush() {
  std::size_t written = 0;
  while (written < used_ && error_ == 0) {
    const ssize_t n = ::write(fd_, buffer_.data() + written, used_ - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n == 0) {
      error_ = EIO;
    } else if (errno != EINTR) {
      error_ = errno;
    }
  }
  // After an error the rest is dropped: nothing could write it.
  used_ = 0;
  return error_ == 0;
}

// May move the storage, so pointers from an earlier claim become invalid.
void OutputBuffer::makeRoom(std::size_t bytes) {
  if (used_ >= blockSize_) flush();
  if (buffer_.size() - used_ < bytes) buffer_.resize(used_ + bytes);
}

} // namespace q7::platform
