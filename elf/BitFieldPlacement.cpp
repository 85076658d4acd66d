#include "elf/BitFieldPlacement.h"

#include <limits>

namespace q7::elf {
namespace {

// Beyond these the arithmetic below could overflow; only malformed input
// comes near them, and it keeps the unit as described.
constexpr std::uint64_t kMaxBitPosition = std::uint64_t{1} << 60;
constexpr std::uint64_t kMaxStorageSize = std::uint64_t{1} << 32;

// The unit as DWARF describes it, without asking whether it holds the field.
BitFieldPlacement asDescribed(const BitFieldDescription& field) {
  BitFieldPlacement place;
  const std::uint64_t s = field.storageSize;
  const std::uint64_t n = field.bitSize;
  const bool storageBitsFit = s != 0 && s <= std::numeric_limits<std::uint64_t>::max() / 8;
  place.offset = field.memberOffset;
  if (field.dataBitOffset) {
    const std::uint64_t d = *field.dataBitOffset;
    place.offset = storageBitsFit ? (d / (8 * s)) * s : d / 8;
    place.shift = static_cast<std::uint16_t>(field.littleEndian ? d - 8 * place.offset : 8 * s - n - d + 8 * place.offset);
  } else if (field.bitOffset) {
    place.shift = static_cast<std::uint16_t>(8 * s - n - static_cast<std::uint64_t>(*field.bitOffset));
  }
  return place;
}

} // namespace

BitFieldPlacement placeBitField(const BitFieldDescription& field) {
  const std::uint64_t s = field.storageSize;
  const std::uint64_t n = field.bitSize;
  if (s == 0 || s > kMaxStorageSize || n > kMaxBitPosition || field.memberOffset > kMaxBitPosition / 8 ||
      (!field.dataBitOffset && !field.bitOffset))
    return asDescribed(field);

  // The field's first bit counted from the start of the object: in a
  // little-endian file from the least significant bit of byte 0 upwards, in
  // a big-endian file from the most significant bit of byte 0 onwards.
  std::int64_t first = 0;
  if (field.dataBitOffset) {
    if (*field.dataBitOffset > kMaxBitPosition) return asDescribed(field);
    first = static_cast<std::int64_t>(*field.dataBitOffset);
  } else {
    const std::int64_t b = *field.bitOffset;
    if (b > static_cast<std::int64_t>(kMaxBitPosition) || b < -static_cast<std::int64_t>(kMaxBitPosition))
      return asDescribed(field);
    const auto unitStart = static_cast<std::int64_t>(8 * field.memberOffset);
    first = field.littleEndian ? unitStart + static_cast<std::int64_t>(8 * s) - static_cast<std::int64_t>(n) - b
                               : unitStart + b;
  }
  BitFieldPlacement place;
  if (first < 0 || n == 0) {
    place.fits = false;
    return place;
  }
  const auto start = static_cast<std::uint64_t>(first);
  // A unit at `offset` of `size` bytes, which holds the field.
  const auto unitAt = [&](std::uint64_t offset, std::uint64_t size) {
    const std::uint64_t below = start - 8 * offset; // bits of the unit before the field, in memory order
    place.offset = offset;
    place.shift = static_cast<std::uint16_t>(field.littleEndian ? below : 8 * size - n - below);
    return place;
  };
  const std::uint64_t end = field.enclosingSize;
  const auto inside = [&](std::uint64_t offset, std::uint64_t size) {
    return end == 0 || (offset <= end && size <= end - offset);
  };

  const std::uint64_t aligned = start / (8 * s) * s;
  if (start + n <= 8 * (aligned + s) && inside(aligned, s)) return unitAt(aligned, s);
  const std::uint64_t firstByte = start / 8;
  const std::uint64_t lastByte = (start + n - 1) / 8;
  for (std::uint64_t size : {1u, 2u, 4u, 8u}) {
    if (lastByte - firstByte >= size) continue;
    // From the field's first byte, or back from the object's end.
    std::uint64_t offset = firstByte;
    if (!inside(offset, size)) {
      if (end < size) continue;
      offset = end - size;
    }
    if (offset + size <= lastByte) continue;
    place.unitSize = static_cast<std::uint8_t>(size);
    return unitAt(offset, size);
  }
  place.fits = false;
  return place;
}

} // namespace q7::elf
