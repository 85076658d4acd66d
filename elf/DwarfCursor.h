#pragma once

// The lowest layer of the DWARF reader: a reading position in one section
// that checks every read against the section's end.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "elf/ElfFile.h"

namespace q7::elf {

// Every malformed or truncated input in the DWARF reader; it never leaves
// readDwarf, which turns it into an error. A layer that knows where in its
// section the reading was adds that place to the message once.
class ParseError : public std::runtime_error {
public:
  explicit ParseError(const std::string& message, bool located = false)
      : std::runtime_error(message), located_(located) {}
  // The message names its place, or needs none (it names a file instead).
  bool located() const { return located_; }

private:
  bool located_;
};

[[noreturn]] void throwTruncated();

struct DwarfCursor {
  const std::uint8_t* data = nullptr;
  std::uint64_t size = 0;
  bool littleEndian = true;
  std::uint64_t position = 0;

  DwarfCursor() = default;
  DwarfCursor(ByteView view, bool le, std::uint64_t at = 0) : data(view.data), size(view.size), littleEndian(le), position(at) {}

  std::uint64_t remaining() const { return position <= size ? size - position : 0; }
  void need(std::uint64_t n) const {
    if (position > size || n > size - position) throwTruncated();
  }
  void skip(std::uint64_t n) {
    need(n);
    position += n;
  }
  const std::uint8_t* here() const { return data + position; }

  std::uint8_t readU8() {
    need(1);
    return data[position++];
  }
  std::uint16_t readU16() { return static_cast<std::uint16_t>(readUnsigned(2)); }
  std::uint32_t readU32() { return static_cast<std::uint32_t>(readUnsigned(4)); }
  std::uint64_t readU64() { return readUnsigned(8); }
  std::uint64_t readUnsigned(std::size_t n) {
    need(n);
    const std::uint8_t* bytes = data + position;
    position += n;
    // Inline for the sizes of the forms, so the common reads cost no call.
    if (n > 8) return readInt(littleEndian, bytes, n);
    std::uint64_t value = 0;
    if (littleEndian) {
      for (std::size_t i = n; i-- > 0;) value = value << 8 | bytes[i];
    } else {
      for (std::size_t i = 0; i < n; ++i) value = value << 8 | bytes[i];
    }
    return value;
  }

  std::uint64_t readUleb128() {
    // Most codes, forms and sizes fit one byte.
    if (position < size && data[position] < 0x80) return data[position++];
    std::uint64_t value = 0;
    unsigned shift = 0;
    for (;;) {
      if (position >= size) throwTruncated();
      const std::uint8_t byte = data[position++];
      if (shift < 64) value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if (shift < 64) shift += 7;
      if ((byte & 0x80) == 0) return value;
    }
  }

  std::int64_t readSleb128() {
    std::uint64_t value = 0;
    unsigned shift = 0;
    std::uint8_t byte = 0;
    do {
      if (position >= size) throwTruncated();
      byte = data[position++];
      if (shift < 64) value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if (shift < 64) shift += 7;
    } while (byte & 0x80);
    if (shift < 64 && (byte & 0x40)) value |= ~std::uint64_t{0} << shift;
    return static_cast<std::int64_t>(value);
  }

  // Bytes up to a zero byte, which is consumed; the view excludes it.
  ByteView readCString() {
    const std::uint64_t start = position;
    while (position < size && data[position] != 0) ++position;
    if (position >= size) throwTruncated();
    ++position;
    return {data + start, position - 1 - start};
  }
};

} // namespace q7::elf
