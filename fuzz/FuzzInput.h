#pragma once

// Reads a fuzzer's input as a little stream of values. Reading past the end
// gives zeros and empty spans, so a target never needs to check first.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace q7::fuzz {

class FuzzInput {
public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return position_ >= size_; }
  std::size_t remaining() const { return size_ - position_; }

  std::uint8_t byte() { return empty() ? 0 : data_[position_++]; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(u16() | std::uint32_t(u16()) << 16); }
  bool flag() { return (byte() & 1) != 0; }

  std::span<const std::uint8_t> bytes(std::size_t n) {
    n = std::min(n, remaining());
    std::span<const std::uint8_t> out(data_ + position_, n);
    position_ += n;
    return out;
  }
  // A length byte, then that many bytes.
  std::span<const std::uint8_t> chunk() { return bytes(byte()); }
  std::span<const std::uint8_t> rest() { return bytes(remaining()); }

  static std::string_view text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  }

private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

} // namespace q7::fuzz
