#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "sim/SimModel.h"
#include "sim/XcpSlave.h"

namespace q7::sim {

struct A2lOptions {
  std::string project = "ORVANE_SIM";
  std::string module = "SIM";
  std::uint32_t bitrate = 500000;   // CAN BAUDRATE
  std::uint32_t dataBitrate = 0;    // CAN FD data phase; 0: not written
  std::array<std::uint16_t, 7> timeoutsMs{1000, 1000, 1000, 1000, 1000, 1000, 200}; // T1..T7
  bool udp = false;
  std::uint16_t udpPort = 5555;
  std::string udpAddress;           // empty: no ADDRESS line
  std::uint32_t serialBaud = 0;     // not 0: describe the serial line (wins over udp)
};

// "0x" and at least `digits` upper-case hex digits.
std::string formatHex(std::uint32_t value, int digits);
// The text in double quotes, with a backslash before every quote and backslash.
std::string quoteA2l(const std::string& text);
std::string displayFormat(const SimSignal& signal);
std::string recordLayoutName(DataType type);

// The whole A2L description of the model as served by a slave with this
// configuration; lines end with a single line feed.
std::string writeA2l(const SimModel& model, const SlaveConfig& slave, const A2lOptions& options);

} // namespace q7::sim
