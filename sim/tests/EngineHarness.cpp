/*
 * Supplies the engine tests with memory backed by a vector, a transmitter that records or refuses
 * DTOs, and a harness that passes command bytes straight to the engine and returns the response.
 * The engine keeps pointers to the harness's own memory and events, so both must stay in place
 * while it is used.
 */
#include "sim/tests/EngineHarness.h"

#include <cstdio>
#include <cstring>

namespace q7::sim::test {

// Compares offsets instead of end addresses, so nothing wraps near the top of the address range.
// With 64 bytes at 0x10000, address 0x1003E leaves 2 bytes: n = 2 fits, n = 3 does not.
bool VectorMemory::inside(std::uint32_t address, std::size_t n) const {
  return address >= base_ && address - base_ <= bytes_.size() && n <= bytes_.size() - (address - base_);
}

bool VectorMemory::read(std::uint32_t address, std::uint8_t* destination, std::size_t n) {
  if (!inside(address, n)) return false;
  std::memcpy(destination, bytes_.data() + (address - base_), n);
  return true;
}

bool VectorMemory::write(std::uint32_t address, const std::uint8_t* source, std::size_t n) {
  if (!inside(address, n)) return false;
  std::memcpy(bytes_.data() + (address - base_), source, n);
  return true;
}

bool RecordingTransmitter::transmit(const std::uint8_t* data, std::size_t n) {
  // A refused DTO is counted but not stored, so sent holds just the accepted ones.
  if (refuseNext > 0) {
    --refuseNext;
    ++refused;
    return false;
  }
  sent.emplace_back(data, data + n);
  return true;
}

EngineHarness::EngineHarness(std::uint8_t maxCto, std::uint16_t maxDto, std::uint8_t timestampSize, bool daq) {
  events = {{"1ms", 1, 6, 1, 0, 0}, {"10ms", 10, 6, 1, 0, 0}, {"100ms", 100, 6, 1, 0, 0}};
  engine.memory = &memory;
  engine.maxCto = maxCto;
  engine.maxDto = maxDto;
  if (daq) {
    // Points into the vector, which therefore must not grow after this. Without daq the engine
    // keeps its own defaults for both fields.
    engine.events = events.data();
    engine.eventCount = static_cast<std::uint16_t>(events.size());
  }
  engine.timestampSize = timestampSize;
}

Bytes EngineHarness::run(const Bytes& command) {
  std::uint8_t response[xcpslave::Engine::kResponseCapacity];
  // A byte the engine counts as part of the response but never writes shows up as EE.
  std::memset(response, 0xEE, sizeof response);
  const std::size_t n = engine.dispatchCommand(command.data(), command.size(), response);
  return Bytes(response, response + n);
}

void EngineHarness::connect() { run({0xFF, 0x00}); }

std::string hex(const Bytes& bytes) {
  std::string text;
  for (const auto b : bytes) {
    // Room for a space, two digits and the terminator. The first byte gets no space, so FF and 00
    // give "FF 00", and no bytes give an empty string.
    char part[4];
    std::snprintf(part, sizeof part, "%s%02X", text.empty() ? "" : " ", b);
    text += part;
  }
  return text;
}

} // namespace q7::sim::test
