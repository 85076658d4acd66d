#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/SlaveEngine.h"

namespace q7::sim::test {

using Bytes = std::vector<std::uint8_t>;

// Plain memory at a base address for the engine.
class VectorMemory : public xcpslave::IMemory {
public:
  VectorMemory(std::uint32_t base, std::size_t size) : base_(base), bytes_(size) {
    for (std::size_t i = 0; i < size; ++i) bytes_[i] = static_cast<std::uint8_t>(i);
  }
  bool read(std::uint32_t address, std::uint8_t* destination, std::size_t n) override;
  bool write(std::uint32_t address, const std::uint8_t* source, std::size_t n) override;
  std::vector<std::uint8_t>& bytes() { return bytes_; }

private:
  bool inside(std::uint32_t address, std::size_t n) const;
  std::uint32_t base_;
  std::vector<std::uint8_t> bytes_;
};

// Records the DTOs it is given; can be told to refuse some.
class RecordingTransmitter : public xcpslave::IDtoTransmitter {
public:
  bool transmit(const std::uint8_t* data, std::size_t n) override;
  std::vector<Bytes> sent;
  int refuseNext = 0; // how many of the next DTOs fail
  int refused = 0;
};

// An engine over 64 bytes at 0x10000 with the default model's three events.
struct EngineHarness {
  explicit EngineHarness(std::uint8_t maxCto = 8, std::uint16_t maxDto = 8, std::uint8_t timestampSize = 2,
                         bool daq = true);
  Bytes run(const Bytes& command);
  void connect();

  VectorMemory memory{0x10000, 64};
  std::vector<xcpslave::EventInfo> events;
  xcpslave::Engine engine;
};

std::string hex(const Bytes& bytes);

} // namespace q7::sim::test
