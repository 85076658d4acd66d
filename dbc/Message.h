#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dbc/Signal.h"

namespace q7::dbc {

struct Message {
  std::uint32_t id = 0; // 11 or 29 bits, without the extended flag bit
  bool extended = false;
  std::string name;
  std::uint8_t size = 8; // payload bytes, 0 to 64
  std::string transmitter; // empty when the file names none
  std::vector<Signal> signals; // file order, names unique
  std::string comment;
  std::optional<std::uint32_t> cycleTimeMs; // "GenMsgCycleTime" above 0

  Signal* findSignal(std::string_view signalName);
  const Signal* findSignal(std::string_view signalName) const;
  // Position of the first Multiplexor signal, or -1.
  int multiplexorIndex() const;
  // Whether the frame is long enough for the signal and, for a multiplexed
  // signal, the multiplexor in the frame selects it.
  bool signalPresent(const Signal& signal, std::span<const std::uint8_t> frame) const;
};

} // namespace q7::dbc
