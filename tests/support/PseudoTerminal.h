#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace q7::test {

// A pseudo-terminal pair for tests of serial code: the slave path is the
// "serial port" under test, the master end plays the device behind it.
// Both ends are raw (no echo, no line editing, no newline translation).
class PseudoTerminal {
public:
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  const std::string& slavePath() const { return slavePath_; }
  int masterFd() const { return master_; }

  void write(const std::vector<std::uint8_t>& bytes);
  void write(const std::string& text);
  // Reads until `count` bytes came or the time is up.
  std::vector<std::uint8_t> read(std::size_t count, std::chrono::milliseconds timeout);
  // Whatever arrives within the time.
  std::vector<std::uint8_t> readFor(std::chrono::milliseconds timeout);
  // Closing the master hangs the slave up, as unplugging an adapter does.
  void closeMaster();

private:
  int master_ = -1;
  std::string slavePath_;
};

} // namespace q7::test
