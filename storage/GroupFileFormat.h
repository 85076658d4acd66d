#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace q7::storage {

// Every record, time-index and pyramid file starts with a 32-byte header: an
// 8-byte magic ("Q7REC", "Q7TIX", "Q7PYR" and three NULs), the u32 version 2
// and fields of its kind. All numbers in these files are little endian.
constexpr std::size_t kFileHeaderSize = 32;
constexpr std::uint32_t kFileFormatVersion = 2;
constexpr std::uint32_t kRecordsPerIndexEntry = 16;
constexpr std::uint32_t kIndexEntrySize = 16;
constexpr std::uint32_t kPyramidFanOut = 16;

using FileHeader = std::array<std::uint8_t, kFileHeaderSize>;

inline constexpr char kRecordMagic[8] = {'Q', '7', 'R', 'E', 'C', 0, 0, 0};
inline constexpr char kIndexMagic[8] = {'Q', '7', 'T', 'I', 'X', 0, 0, 0};
inline constexpr char kPyramidMagic[8] = {'Q', '7', 'P', 'Y', 'R', 0, 0, 0};

// Magic, version 2, record size, entry size (record size + 8), then the
// group's number (u32 at 20) and its fingerprint (u64 at 24, see
// groupFingerprint), which older writers left zero.
FileHeader recordFileHeader(std::uint32_t recordSize, std::uint16_t group, std::uint64_t fingerprint);
// Magic, version 2, entry size 16, 16 records per entry.
FileHeader indexFileHeader();
// Magic, version 2, level, entry size (8 per signal), signal count.
FileHeader pyramidFileHeader(std::uint32_t level, std::uint32_t signalCount);

inline void storeLe32(std::uint8_t* out, std::uint32_t value) {
  if constexpr (std::endian::native != std::endian::little) value = __builtin_bswap32(value);
  std::memcpy(out, &value, 4);
}

inline void storeLe64(std::uint8_t* out, std::uint64_t value) {
  if constexpr (std::endian::native != std::endian::little) value = __builtin_bswap64(value);
  std::memcpy(out, &value, 8);
}

inline std::uint32_t loadLe32(const std::uint8_t* in) {
  std::uint32_t value;
  std::memcpy(&value, in, 4);
  if constexpr (std::endian::native != std::endian::little) value = __builtin_bswap32(value);
  return value;
}

inline std::uint64_t loadLe64(const std::uint8_t* in) {
  std::uint64_t value;
  std::memcpy(&value, in, 8);
  if constexpr (std::endian::native != std::endian::little) value = __builtin_bswap64(value);
  return value;
}

inline std::int64_t loadLeI64(const std::uint8_t* in) { return static_cast<std::int64_t>(loadLe64(in)); }

inline float loadLeFloat(const std::uint8_t* in) { return std::bit_cast<float>(loadLe32(in)); }

} // namespace q7::storage
