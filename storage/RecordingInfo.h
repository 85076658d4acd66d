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

// A stretch of time for which the recording lacks records that were due:
// the link to an ECU was lost, or the writer dropped records because the
// disk did not keep up. Times are on the clock of the record timestamps.
struct DataGap {
  enum class Kind : std::uint8_t { outage, dropped };
  Kind kind = Kind::outage;
  std::int64_t startNs = 0; // outage: the last record before it; dropped: the first record dropped
  std::int64_t endNs = 0;   // outage: the first record after it; dropped: the last record dropped
  std::vector<std::uint16_t> groups; // the groups it concerns; empty: every group
  std::string reason;        // an outage's: "link lost, reconnected", "link lost, not regained"
  std::uint64_t records = 0; // dropped: how many records

  bool operator==(const DataGap&) const = default;
};

// The description of one recording, stored as meta.json.
struct RecordingInfo {
  std::string source;
  std::int64_t startUtcNs = 0;  // system clock, ns since 1970
  std::int64_t startHostNs = 0; // the same moment on the steady clock of the record timestamps
  std::vector<GroupInfo> groups;
  std::uint32_t formatVersion = 2;
  // Known when the recording ends: the stretches without data, in time
  // order, and the records the writer dropped in all (also those of failed
  // writes). A recording written before they were kept has neither.
  std::vector<DataGap> gaps;
  std::uint64_t recordsDropped = 0;
};

} // namespace q7::storage
