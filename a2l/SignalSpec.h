#pragma once

#include "a2l/Conversion.h"
#include "a2l/DataType.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace q7::session {

enum class SignalKind : std::uint8_t {
  Measurement = 0,
  Characteristic = 1,
};

// One resolved scalar signal of an ECU: everything needed to read, write or
// measure it. Filled by q7::a2l::resolveSignal.
struct SignalSpec {
  std::string name;
  std::string longIdentifier;
  std::string displayIdentifier; // empty when the A2L gives none
  SignalKind kind = SignalKind::Measurement;
  a2l::DataType dataType = a2l::DataType::UBYTE;
  bool msbFirst = false; // big endian
  std::uint32_t address = 0;
  std::uint8_t addressExtension = 0;
  std::optional<std::uint64_t> bitMask;
  a2l::Conversion conversion; // its spec carries the unit and the display format
  double lowerLimit = 0;
  double upperLimit = 0;
  bool writable = false;
  std::vector<std::uint16_t> events; // XCP event channels; empty for characteristics

  // The raw value of the bytes read from the ECU; NaN when there are fewer
  // than the data type's size.
  double rawValue(std::span<const std::uint8_t> bytes) const;
};

} // namespace q7::session
