/*
 * Runs the simulator on a pseudo terminal: turns the options into a server configuration, gives
 * model and server to a Simulator and stays in the status loop until that returns.
 */
#include "sim/SerialSetup.h"

#include <cstdio>
#include <memory>

#include "sim/SimMain.h"
#include "sim/Simulator.h"

namespace q7::sim {

SerialServerConfig serialServerConfig(const SimOptions& options) {
  SerialServerConfig config;
  if (options.serial != "-") config.link = options.serial;
  config.statusMs = options.statusMs;
  return config;
}

int runSerialSimulator(const SimOptions& options, SimModel model, const SlaveConfig& slave) {
  auto server = std::make_unique<SerialSlaveServer>(serialServerConfig(options));
  // Taken before the move leaves the pointer empty; the device path is read through it after
  // start, which sets it.
  SerialSlaveServer& serial = *server;
  Simulator simulator(std::move(model), std::move(server), slave);
  if (auto started = simulator.start(); !started) {
    std::fprintf(stderr, "error: %s\n", started.error().text().c_str());
    return 1;
  }
  std::fprintf(stderr, "q7-sim running on serial port %s, Ctrl-C to stop\n", serial.devicePath().c_str());
  runStatusLoop(options.verbose, simulator);
  return 0;
}

} // namespace q7::sim
