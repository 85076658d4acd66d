#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/Result.h"

namespace q7::hal {

// One serial line, raw 8N1 without flow control, DTR and RTS raised while open.
// The port is held exclusively (TIOCEXCL and an flock on the device), so two
// programs of ours never share one line.
//
// No call blocks longer than a known bound: a read waits at most its limit
// for the first bytes and returns what has arrived, a write at most its limit
// for the driver to take the bytes. A driver that stalls inside a call that
// should return at once (the descriptor is non-blocking) is marked
// unresponsive: every later write fails at once, every later read as soon as
// bytes wait, and the descriptor is closed on a detached thread so that the
// owner never waits for that driver again.
//
// One thread may read while another writes. open and close must not overlap
// with reads, writes or each other; the owner serialises them.
class SerialPort {
public:
  SerialPort() = default;
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // name: "ttyUSB0" (opened as /dev/ttyUSB0) or a path with a '/' in it.
  // Errors name the path tried.
  // An open port is closed first.
  Result<void> open(const std::string& name, std::uint32_t baudRate);
  void close();
  bool isOpen() const { return fd_ >= 0; }

  // The bytes that have arrived, up to the buffer's size; 0 when none came
  // within timeoutMs (0 or less: look once and return at once).
  Result<std::size_t> read(std::span<std::uint8_t> buffer, std::int64_t timeoutMs);
  // Succeeds when the driver took all bytes within timeoutMs (at least 1 ms).
  Result<void> write(std::span<const std::uint8_t> bytes, std::int64_t timeoutMs);

  const std::string& name() const { return name_; }
  bool driverUnresponsive() const { return driverUnresponsive_.load(); }

private:
  Error portGone(const std::string& text) const;
  Error driverError() const;
  // Marks the driver unresponsive when a call that must not block took longer
  // than the driver is given to answer.
  bool stalled(std::int64_t startNs);

  int fd_ = -1;
  std::atomic<bool> driverUnresponsive_{false};
  std::string name_;
};

// The device path of a port name: a name with a '/' in it is a path and
// stands as it is ("./tty" too), any other name is looked up in /dev.
std::string serialDevicePath(const std::string& name);

// Text of the calling thread's errno (platform::errnoText).
std::string lastErrorText();

} // namespace q7::hal
