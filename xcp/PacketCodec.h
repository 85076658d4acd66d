#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/Result.h"

namespace q7::xcp {

// One command or response packet. Encoders zero all 255 bytes first, so
// reserved bytes and everything behind `length` are 0.
struct Cto {
  std::array<std::uint8_t, 255> data{};
  std::uint8_t length = 0;

  std::span<const std::uint8_t> bytes() const { return {data.data(), length}; }
};

// An address in the slave. One address unit holds one element of AG bytes.
struct Address {
  std::uint32_t address = 0;
  std::uint8_t extension = 0;

  friend bool operator==(const Address&, const Address&) = default;
};

// Multi-byte values in the slave's order: `motorola` true is big endian.
// No bounds check: the caller guarantees pos + width <= bytes.size().
std::uint16_t getU16(std::span<const std::uint8_t> bytes, std::uint64_t pos, bool motorola);
std::uint32_t getU32(std::span<const std::uint8_t> bytes, std::uint64_t pos, bool motorola);
void putU16(std::span<std::uint8_t> bytes, std::uint64_t pos, std::uint16_t value, bool motorola);
void putU32(std::span<std::uint8_t> bytes, std::uint64_t pos, std::uint32_t value, bool motorola);

// "0x%02X" into a buffer of 8 characters, NUL-terminated.
void formatHexByte(std::uint8_t value, char (&buffer)[8]);

namespace cmd {
inline constexpr std::uint8_t connect = 0xFF;
inline constexpr std::uint8_t disconnect = 0xFE;
inline constexpr std::uint8_t getStatus = 0xFD;
inline constexpr std::uint8_t synch = 0xFC;
inline constexpr std::uint8_t getCommModeInfo = 0xFB;
inline constexpr std::uint8_t setMta = 0xF6;
inline constexpr std::uint8_t upload = 0xF5;
inline constexpr std::uint8_t shortUpload = 0xF4;
inline constexpr std::uint8_t download = 0xF0;
inline constexpr std::uint8_t setDaqPtr = 0xE2;
inline constexpr std::uint8_t writeDaq = 0xE1;
inline constexpr std::uint8_t setDaqListMode = 0xE0;
inline constexpr std::uint8_t startStopDaqList = 0xDE;
inline constexpr std::uint8_t startStopSynch = 0xDD;
inline constexpr std::uint8_t getDaqClock = 0xDC;
inline constexpr std::uint8_t getDaqProcessorInfo = 0xDA;
inline constexpr std::uint8_t getDaqResolutionInfo = 0xD9;
inline constexpr std::uint8_t getDaqEventInfo = 0xD7;
inline constexpr std::uint8_t freeDaq = 0xD6;
inline constexpr std::uint8_t allocDaq = 0xD5;
inline constexpr std::uint8_t allocOdt = 0xD4;
inline constexpr std::uint8_t allocOdtEntry = 0xD3;
} // namespace cmd

// Packet identifiers of what the slave sends; below pidServiceRequest a DTO.
inline constexpr std::uint8_t pidResponse = 0xFF;
inline constexpr std::uint8_t pidError = 0xFE;
inline constexpr std::uint8_t pidEvent = 0xFD;
inline constexpr std::uint8_t pidServiceRequest = 0xFC;

Cto encodeConnect(std::uint8_t mode);
Cto encodeDisconnect();
Cto encodeGetStatus();
Cto encodeSynch();
Cto encodeGetCommModeInfo();
Cto encodeSetMta(const Address& address, bool motorola);
Cto encodeUpload(std::uint8_t elements);
Cto encodeShortUpload(std::uint8_t elements, const Address& address, bool motorola);
// Fails when the size is 0 or not a multiple of ag, or header + data exceed maxCto.
Result<Cto> encodeDownload(std::span<const std::uint8_t> data, std::uint8_t ag, std::uint64_t maxCto);
Cto encodeGetDaqProcessorInfo();
Cto encodeGetDaqResolutionInfo();
Cto encodeGetDaqEventInfo(std::uint16_t eventChannel, bool motorola);
Cto encodeGetDaqClock();
Cto encodeFreeDaq();
Cto encodeAllocDaq(std::uint16_t daqCount, bool motorola);
Cto encodeAllocOdt(std::uint16_t daqList, std::uint8_t odtCount, bool motorola);
Cto encodeAllocOdtEntry(std::uint16_t daqList, std::uint8_t odt, std::uint8_t entryCount, bool motorola);
Cto encodeSetDaqPtr(std::uint16_t daqList, std::uint8_t odt, std::uint8_t entry, bool motorola);
Cto encodeWriteDaq(std::uint8_t bitOffset, std::uint8_t size, const Address& address, bool motorola);
Cto encodeSetDaqListMode(std::uint8_t mode, std::uint16_t daqList, std::uint16_t eventChannel,
                         std::uint8_t prescaler, std::uint8_t priority, bool motorola);
Cto encodeStartStopDaqList(std::uint8_t mode, std::uint16_t daqList, bool motorola);
Cto encodeStartStopSynch(std::uint8_t mode);

} // namespace q7::xcp
