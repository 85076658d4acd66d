// The simulated ECU's command dispatch and DAQ sampling: the input is a
// stream of command packets and event occurrences for one engine, set up
// with the sizes the simulator can be started with. No response is longer
// than MAX_CTO or the response buffer, no DTO longer than MAX_DTO, and the
// engine never reads or writes memory outside the ECU's image.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "sim/SlaveEngine.h"

using namespace q7;

namespace {

constexpr std::uint32_t kBase = 0x10000;

class ImageMemory : public xcpslave::IMemory {
public:
  bool read(std::uint32_t address, std::uint8_t* destination, std::size_t n) override {
    if (!contains(address, n)) return false;
    std::memcpy(destination, image.data() + (address - kBase), n);
    return true;
  }
  bool write(std::uint32_t address, const std::uint8_t* source, std::size_t n) override {
    if (!contains(address, n)) return false;
    std::memcpy(image.data() + (address - kBase), source, n);
    return true;
  }
  std::array<std::uint8_t, 1024> image{};

private:
  bool contains(std::uint32_t address, std::size_t n) const {
    return address >= kBase && n <= image.size() && address - kBase <= image.size() - n;
  }
};

class CheckingTransmitter : public xcpslave::IDtoTransmitter {
public:
  explicit CheckingTransmitter(std::size_t maxDto) : maxDto_(maxDto) {}
  bool transmit(const std::uint8_t* data, std::size_t n) override {
    if (n == 0 || n > maxDto_) std::abort();
    checksum_ += data[n - 1];
    return (++count_ & 7) != 0; // now and then the transport is full
  }

private:
  std::size_t maxDto_;
  std::uint64_t count_ = 0;
  std::uint64_t checksum_ = 0;
};

const xcpslave::EventInfo kEvents[3] = {
    {"1ms", 1, 6, 16, 0, 0x04},
    {"10ms", 10, 6, 16, 1, 0x04},
    {"event with a long name for uploads", 100, 6, 1, 2, 0x0C},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t setup = input.byte();
  static constexpr std::uint8_t kCtos[4] = {8, 64, 255, 16};
  static constexpr std::uint16_t kDtos[4] = {8, 64, 1024, 255};
  static constexpr std::uint8_t kTimestampSizes[4] = {0, 1, 2, 4};

  ImageMemory memory;
  for (std::size_t i = 0; i < memory.image.size(); ++i) memory.image[i] = static_cast<std::uint8_t>(i * 7);
  auto engine = std::make_unique<xcpslave::Engine>();
  engine->memory = &memory;
  engine->maxCto = kCtos[setup & 3];
  engine->maxDto = kDtos[setup >> 2 & 3];
  engine->timestampSize = kTimestampSizes[setup >> 4 & 3];
  engine->events = kEvents;
  engine->eventCount = setup >> 6 & 3;
  CheckingTransmitter transmitter(engine->maxDto);

  std::array<std::uint8_t, xcpslave::Engine::kResponseCapacity + 64> response{};
  std::uint32_t timestamp = 0;
  while (!input.empty()) {
    const std::uint8_t control = input.byte();
    if (control >= 0xF0) {
      engine->processEvent(control & 0x03, timestamp += 1000, transmitter);
      continue;
    }
    const auto command = input.bytes(control);
    if (command.empty()) continue;
    // A copy of exactly the packet's size, so a read past it is caught.
    std::vector<std::uint8_t> packet(command.begin(), command.end());
    const std::size_t n = engine->dispatchCommand(packet.data(), packet.size(), response.data());
    if (n > xcpslave::Engine::kResponseCapacity || n > engine->maxCto) std::abort();
  }
  return 0;
}
