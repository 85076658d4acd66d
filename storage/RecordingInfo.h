#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "a2l/Conversion.h"
#include "a2l/DataType.h"

namespace q7::storage {

// One signal inside a group's record: its raw value is dataTypeSize(type)
// bytes at recordOffset, read in byteOrder and masked with bitMask; its
// physical value comes through the conversion. recordOffset plus the type's
// size never exceeds the group's recordSize.
struct SignalInfo {
  std::string name;
  std::string description;
  a2l::DataType type = a2l::DataType::UBYTE;
  a2l::ByteOrder byteOrder = a2l::ByteOrder::MsbLast;
  std::optional<std::uint64_t> bitMask;
  std::uint32_t recordOffset = 0;
  a2l::ConversionSpec conversion;
  std::string displayName;
};

// One record group; its position in RecordingInfo::groups is its number.
struct GroupInfo {
  std::string name;
  std::uint32_t recordSize = 0; // bytes of one record, without the timestamp
  std::int64_t cycleNs = 0;     // nominal period, 0 when none
  std::vector<SignalInfo> signals;
  std::string ecu; // the ECU or bus the group belongs to; may be empty
};

// The description of one recording, stored as meta.json.
struct RecordingInfo {
  std::string source;
  std::int64_t startUtcNs = 0;  // system clock, ns since 1970
  std::int64_t startHostNs = 0; // the same moment on the steady clock of the record timestamps
  std::vector<GroupInfo> groups;
  std::uint32_t formatVersion = 2;
};

} // namespace q7::storage
