#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace q7::hal {

struct SerialPortInfo {
  std::string name;         // what SerialPort::open takes, e.g. ttyUSB0
  std::string friendlyName; // "product (manufacturer)" of a USB device; empty when unknown
};

// The serial ports present: ttyUSB, ttyACM, ttyAMA and rfcomm devices, and
// ttyS ports that have a real UART behind them. Sorted by the name without
// its trailing number, then by that number (ttyUSB9 before ttyUSB10).
// Never fails: a system that cannot be asked has no ports.
std::vector<SerialPortInfo> listSerialPorts();
// The same over a sysfs tree rooted elsewhere (for tests).
std::vector<SerialPortInfo> listSerialPorts(const std::filesystem::path& sysfsRoot);

// The order of the listing.
bool serialPortNameLess(const std::string& a, const std::string& b);

} // namespace q7::hal
