// The simulated ECU as q7-sim runs it: the default model behind the XCP
// slave, with command packets from the input between 1 ms steps of the model
// and the DAQ events. Parameters the master writes (any bytes, NaN and
// infinities too) feed the model's generators on the following steps.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "sim/SimModel.h"
#include "sim/XcpSlave.h"

using namespace q7;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t setup = input.byte();
  sim::SlaveConfig config;
  static constexpr std::uint8_t kCtos[4] = {8, 64, 255, 8};
  config.maxCto = kCtos[setup & 3];
  config.maxDto = (setup & 4) ? 1024 : config.maxCto;
  config.timestampSize = (setup & 8) ? 4 : 2;
  config.daqEvents = (setup & 16) == 0;
  sim::SimModel model = sim::SimModel::createDefault({0x10000, (setup & 32) != 0, 0});
  const std::size_t maxCto = config.maxCto;
  const std::size_t maxDto = config.maxDto;
  sim::XcpSlave slave(
      model,
      [&](const std::uint8_t* packet, std::size_t n) {
        if (n == 0) std::abort();
        // Responses, errors, events and service requests are CTOs; below them DTOs.
        if (n > (packet[0] >= 0xFC ? maxCto : maxDto)) std::abort();
        return true;
      },
      config);

  std::uint64_t tick = 0;
  while (!input.empty()) {
    const std::uint8_t control = input.byte();
    if (control >= 0xF0) {
      for (std::uint8_t i = 0; i <= (control & 0x0F); ++i, ++tick) {
        sim::SimContext context;
        context.time = static_cast<double>(tick) * 0.001;
        context.tick = tick;
        model.step(context);
        slave.tick(tick);
      }
      continue;
    }
    const auto command = input.bytes(control);
    if (command.empty()) continue;
    std::vector<std::uint8_t> packet(command.begin(), command.end());
    slave.handlePacket(packet.data(), packet.size());
  }
  return 0;
}
