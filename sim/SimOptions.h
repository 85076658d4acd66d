#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/CanDevice.h"
#include "sim/A2lWriter.h"
#include "sim/SimModel.h"
#include "sim/UdpSlaveServer.h"
#include "sim/XcpSlave.h"

// CLI11 costs seconds in each file that includes it: only the files that
// build or read a command line include it.
namespace CLI {
class App;
}

namespace q7::sim {

// The bit timing as the CAN options take it, before it becomes part of the
// channel configuration.
struct CanTimingOptions {
  std::uint32_t bitrate = 0; // 0: not given
  double samplePoint = 0.0;  // fraction, e.g. 0.875
  std::uint32_t dataBitrate = 0;
  double dataSamplePoint = 0.0;
};

// Every option of q7-sim, with its default.
struct SimOptions {
  hal::CanChannelConfig can;
  CanTimingOptions timing;
  std::uint32_t cmdId = 0x7F0; // A2L notation: bit 31 marks an extended identifier
  std::uint32_t resId = 0x7F1;
  std::string a2lPath;
  bool a2lOnly = false;
  std::uint64_t signals = 0;
  double drop = 0.0;
  std::uint32_t delayUs = 0;
  bool motorola = false;
  bool pad = false;
  std::uint32_t maxCto = 0; // 0: the transport decides
  bool verbose = false;
  std::int32_t udp = -1; // -1: not given
  bool local = false;
  std::string serial;
  std::uint32_t baud = 115200;
  std::uint32_t statusMs = 5000;
  std::string dbc;
  std::uint32_t dbcCycle = 100;
  bool noXcp = false;

  bool onUdp() const { return udp >= 0; }
  bool onSerial() const { return !onUdp() && !serial.empty(); }
  bool onCan() const { return !onUdp() && !onSerial(); }
};

// The CAN group, first on the command line: interface, bit timing, FD and
// listen-only.
void addCanOptions(hal::CanChannelConfig& config, CanTimingOptions& timing, CLI::App& app);
// All options of q7-sim, bound to the fields of `options`.
void addSimOptions(CLI::App& app, SimOptions& options);

// The first rule the options break, as the text after "error: ", or nothing.
std::optional<std::string> checkOptionRules(const SimOptions& options);

// Puts the given bit rates and sample points (per mille) into the channel
// configuration.
void applyCanTiming(hal::CanChannelConfig& config, const CanTimingOptions& timing);

SimModel::Options modelOptions(const SimOptions& options);
SlaveConfig slaveConfig(const SimOptions& options);
A2lOptions a2lOptions(const SimOptions& options);
UdpServerConfig udpServerConfig(const SimOptions& options);

// The most load-test signals whose addresses stay in the 32-bit ECU address
// space below the event names.
std::uint64_t maxExtraSignals();

// The most FLOAT32 signals one measurement of the slave can take: one ODT
// entry each, as many as its ODTs of MAX_DTO bytes hold (the first one also
// carries the time stamp), and no more than its ODT entries.
std::uint64_t measurableFloatSignals(const SlaveConfig& slave);

} // namespace q7::sim
