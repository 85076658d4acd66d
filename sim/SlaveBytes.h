/*
 * Packs and unpacks integers byte by byte, so the result depends on neither the host's byte order
 * nor alignment; the caller must have checked the length.
 */
#pragma once

#include <cstdint>

// Little-endian fields of XCP packets, as the slave reads and writes them.
namespace q7::xcpslave {

inline std::uint16_t getU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t getU32(const std::uint8_t* p) {
  // The casts come before the shifts because p[3] << 24 as an int would overflow from 0x80 on.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline void putU16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}

inline void putU32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

} // namespace q7::xcpslave
