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
  // For a group without a cycle: how long its last record stays current,
  // the silence limit of the passive bus it came from; 0: until the next.
  std::int64_t silenceNs = 0;
};

// A stretch of time for which the recording lacks records that were due:
// the link to an ECU was lost, the writer dropped records because the disk
// did not keep up, one list of an ECU fell silent while its others went
// on, a passive bus lacks frames (it fell silent, or they were lost on the
// way), or an ECU's packets were lost on the way (lost). Or one for which
// the records of a group lack a sure time (unplaced): their short time
// stamps wrapped an unknown number of times since the record before. Times
// are on the clock of the record timestamps.
struct DataGap {
  enum class Kind : std::uint8_t { outage, dropped, silent, bus, lost, unplaced };
  Kind kind = Kind::outage;
  // outage, silent, bus, lost and unplaced: the last record before it (the
  // start of the measurement when there was none); dropped: the first
  // record dropped
  std::int64_t startNs = 0;
  // outage, silent, bus, lost and unplaced: the first record after it (the
  // stop when none came); dropped: the last record dropped
  std::int64_t endNs = 0;
  std::vector<std::uint16_t> groups; // the groups it concerns; empty: every group
  // An outage's: "link lost, reconnected", "link lost, not regained"; a
  // silent list's: "silent while the other lists went on"; a bus's: "bus
  // silent", or what lost its frames; a loss's: what lost the packets.
  std::string reason;
  std::uint64_t records = 0; // dropped: how many records

  bool operator==(const DataGap&) const = default;
};

// What the link to one ECU lost of its packets while it was recorded, as
// its transport counted them.
struct LinkLosses {
  std::string ecu;                      // as its groups name it; may be empty
  std::uint64_t lostPackets = 0;        // UDP: counter values skipped
  std::uint64_t malformedDatagrams = 0; // UDP: datagrams cut short or with bytes after their last frame
  std::uint64_t badFrames = 0;          // serial: frames that failed their check; CAN: empty frames

  bool any() const { return lostPackets != 0 || malformedDatagrams != 0 || badFrames != 0; }
  bool operator==(const LinkLosses&) const = default;
};

// The description of one recording, stored as meta.json.
struct RecordingInfo {
  std::string source;
  std::int64_t startUtcNs = 0;  // system clock, ns since 1970
  std::int64_t startHostNs = 0; // the same moment on the steady clock of the record timestamps
  std::vector<GroupInfo> groups;
  std::uint32_t formatVersion = 2;
  // Known when the recording ends: the stretches without data, in time
  // order, the records the writer dropped in all (also those of failed
  // writes), and each ECU whose link lost packets. A recording written
  // before they were kept has none of them.
  std::vector<DataGap> gaps;
  std::uint64_t recordsDropped = 0;
  std::vector<LinkLosses> linkLosses;
  // The description its writer makes at the start, which closing it
  // replaces: a recording that keeps it was not closed (its writer still
  // works, or ended without closing it). Older writers never set it.
  bool writing = false;
};

} // namespace q7::storage
