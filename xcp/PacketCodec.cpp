/*
 * Builds XCP command packets and converts 16- and 32-bit values between the host's and the slave's
 * byte order. Each encoder gets a zeroed packet with command code and length from packet(),
 * directly or through addressPacket(), then fills in its parameters at fixed offsets. Multi-byte
 * parameters go through putU16 or putU32 with the caller's `motorola` flag. No state is kept
 * between calls. Only encodeDownload can fail, as its length depends on the caller's data.
 */
#include "xcp/PacketCodec.h"

#include <cstdio>
#include <cstring>

namespace q7::xcp {

// The bytes 12 34 give 0x1234 with `motorola` and 0x3412 without, whatever the host's own order.
std::uint16_t getU16(std::span<const std::uint8_t> bytes, std::uint64_t pos, bool motorola) {
  const std::uint16_t first = bytes[pos];
  const std::uint16_t second = bytes[pos + 1];
  return static_cast<std::uint16_t>(motorola ? (first << 8) | second : (second << 8) | first);
}

std::uint32_t getU32(std::span<const std::uint8_t> bytes, std::uint64_t pos, bool motorola) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    // Widened before the shift: a byte promoted to int and moved up by 24 bits could run into the
    // sign bit.
    const std::uint32_t byte = bytes[pos + static_cast<std::uint64_t>(i)];
    value |= motorola ? byte << (8 * (3 - i)) : byte << (8 * i);
  }
  return value;
}

void putU16(std::span<std::uint8_t> bytes, std::uint64_t pos, std::uint16_t value, bool motorola) {
  const auto high = static_cast<std::uint8_t>(value >> 8);
  const auto low = static_cast<std::uint8_t>(value);
  bytes[pos] = motorola ? high : low;
  bytes[pos + 1] = motorola ? low : high;
}

void putU32(std::span<std::uint8_t> bytes, std::uint64_t pos, std::uint32_t value, bool motorola) {
  for (int i = 0; i < 4; ++i) {
    // With `motorola` byte 0 takes the top eight bits (shift 24), without it the lowest (shift 0).
    const int shift = motorola ? 8 * (3 - i) : 8 * i;
    bytes[pos + static_cast<std::uint64_t>(i)] = static_cast<std::uint8_t>(value >> shift);
  }
}

// The longest text, such as "0xFF", takes five characters with its NUL.
void formatHexByte(std::uint8_t value, char (&buffer)[8]) {
  std::snprintf(buffer, sizeof buffer, "0x%02X", static_cast<unsigned>(value));
}

namespace {

Cto packet(std::uint8_t code, std::uint8_t length) {
  Cto cto;
  cto.data[0] = code;
  cto.length = length;
  return cto;
}

// Spans all 255 bytes rather than `length`, so positions given to putU16 and putU32 count from the
// command code.
std::span<std::uint8_t> body(Cto& cto) { return {cto.data.data(), cto.data.size()}; }

// Layout shared by SET_MTA, SHORT_UPLOAD and WRITE_DAQ: extension in byte 3, address in bytes 4 to
// 7. Only bytes 1 and 2 differ in meaning.
Cto addressPacket(std::uint8_t code, std::uint8_t byte1, std::uint8_t byte2, const Address& address,
                  bool motorola) {
  Cto cto = packet(code, 8);
  cto.data[1] = byte1;
  cto.data[2] = byte2;
  cto.data[3] = address.extension;
  putU32(body(cto), 4, address.address, motorola);
  return cto;
}

} // namespace

// Needs no `motorola` flag: the slave's byte order is known only from the answer to this command.
Cto encodeConnect(std::uint8_t mode) {
  Cto cto = packet(cmd::connect, 2);
  cto.data[1] = mode;
  return cto;
}

Cto encodeDisconnect() { return packet(cmd::disconnect, 1); }
Cto encodeGetStatus() { return packet(cmd::getStatus, 1); }
Cto encodeSynch() { return packet(cmd::synch, 1); }
Cto encodeGetCommModeInfo() { return packet(cmd::getCommModeInfo, 1); }

Cto encodeSetMta(const Address& address, bool motorola) {
  return addressPacket(cmd::setMta, 0, 0, address, motorola);
}

Cto encodeUpload(std::uint8_t elements) {
  Cto cto = packet(cmd::upload, 2);
  cto.data[1] = elements;
  return cto;
}

Cto encodeShortUpload(std::uint8_t elements, const Address& address, bool motorola) {
  return addressPacket(cmd::shortUpload, elements, 0, address, motorola);
}

Result<Cto> encodeDownload(std::span<const std::uint8_t> data, std::uint8_t ag, std::uint64_t maxCto) {
  const std::uint64_t size = data.size();
  // The test for 0 has to come before the modulo, which would otherwise divide by zero.
  if (ag == 0 || size == 0 || size % ag != 0)
    return Error{ErrorCode::invalidArgument, "DOWNLOAD data size must be a non-zero multiple of AG"};
  // With AG 4 two zero bytes follow the count, so that the data starts on a 4-byte boundary.
  const std::uint64_t header = ag == 4 ? 4 : 2;
  // The 255 limit keeps the length within its byte and the copy within the array. With AG 4 and
  // MAX_CTO 8, 4 data bytes fit (4 + 4) and 8 do not.
  if (header + size > maxCto || maxCto > 255)
    return Error{ErrorCode::invalidArgument, "DOWNLOAD data does not fit into MAX_CTO"};
  Cto cto = packet(cmd::download, static_cast<std::uint8_t>(header + size));
  cto.data[1] = static_cast<std::uint8_t>(size / ag);
  std::memcpy(cto.data.data() + header, data.data(), size);
  return cto;
}

Cto encodeGetDaqProcessorInfo() { return packet(cmd::getDaqProcessorInfo, 1); }
Cto encodeGetDaqResolutionInfo() { return packet(cmd::getDaqResolutionInfo, 1); }

Cto encodeGetDaqEventInfo(std::uint16_t eventChannel, bool motorola) {
  Cto cto = packet(cmd::getDaqEventInfo, 4);
  putU16(body(cto), 2, eventChannel, motorola);
  return cto;
}

Cto encodeGetDaqClock() { return packet(cmd::getDaqClock, 1); }
// Dynamic DAQ setup runs in a fixed order: FREE_DAQ, ALLOC_DAQ, ALLOC_ODT for the lists, then
// ALLOC_ODT_ENTRY.
Cto encodeFreeDaq() { return packet(cmd::freeDaq, 1); }

Cto encodeAllocDaq(std::uint16_t daqCount, bool motorola) {
  Cto cto = packet(cmd::allocDaq, 4);
  putU16(body(cto), 2, daqCount, motorola);
  return cto;
}

Cto encodeAllocOdt(std::uint16_t daqList, std::uint8_t odtCount, bool motorola) {
  Cto cto = packet(cmd::allocOdt, 5);
  putU16(body(cto), 2, daqList, motorola);
  cto.data[4] = odtCount;
  return cto;
}

Cto encodeAllocOdtEntry(std::uint16_t daqList, std::uint8_t odt, std::uint8_t entryCount, bool motorola) {
  Cto cto = packet(cmd::allocOdtEntry, 6);
  putU16(body(cto), 2, daqList, motorola);
  cto.data[4] = odt;
  cto.data[5] = entryCount;
  return cto;
}

Cto encodeSetDaqPtr(std::uint16_t daqList, std::uint8_t odt, std::uint8_t entry, bool motorola) {
  Cto cto = packet(cmd::setDaqPtr, 6);
  putU16(body(cto), 2, daqList, motorola);
  cto.data[4] = odt;
  cto.data[5] = entry;
  return cto;
}

// Carries no list or entry number: the slave writes to the entry that SET_DAQ_PTR selected before.
Cto encodeWriteDaq(std::uint8_t bitOffset, std::uint8_t size, const Address& address, bool motorola) {
  return addressPacket(cmd::writeDaq, bitOffset, size, address, motorola);
}

Cto encodeSetDaqListMode(std::uint8_t mode, std::uint16_t daqList, std::uint16_t eventChannel,
                         std::uint8_t prescaler, std::uint8_t priority, bool motorola) {
  Cto cto = packet(cmd::setDaqListMode, 8);
  cto.data[1] = mode;
  putU16(body(cto), 2, daqList, motorola);
  putU16(body(cto), 4, eventChannel, motorola);
  cto.data[6] = prescaler;
  cto.data[7] = priority;
  return cto;
}

Cto encodeStartStopDaqList(std::uint8_t mode, std::uint16_t daqList, bool motorola) {
  Cto cto = packet(cmd::startStopDaqList, 4);
  cto.data[1] = mode;
  putU16(body(cto), 2, daqList, motorola);
  return cto;
}

Cto encodeStartStopSynch(std::uint8_t mode) {
  Cto cto = packet(cmd::startStopSynch, 2);
  cto.data[1] = mode;
  return cto;
}

} // namespace q7::xcp
