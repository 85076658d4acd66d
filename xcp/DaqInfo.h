#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace q7::xcp {

// Identification field types (DAQ_KEY_BYTE bits 6 and 7): how a DTO names
// its ODT and DAQ list.
inline constexpr std::uint8_t kIdFieldAbsolute = 0;            // PID: ODT numbered across all lists
inline constexpr std::uint8_t kIdFieldRelativeByte = 1;        // PID: ODT in its list; DAQ number as a byte
inline constexpr std::uint8_t kIdFieldRelativeWord = 2;        // PID, DAQ number as a word
inline constexpr std::uint8_t kIdFieldRelativeWordAligned = 3; // PID, a fill byte, DAQ number as a word

// One event channel of the slave.
struct DaqEvent {
  std::uint16_t channel = 0;
  std::string name;         // uploaded from the slave; empty when it gives none
  std::uint64_t cycleNs = 0; // 0: not cyclic, or an unknown unit
  std::uint8_t maxDaqList = 0;
  std::uint8_t priority = 0;

  bool operator==(const DaqEvent&) const = default;
};

// What the slave's DAQ can do, read after CONNECT.
struct DaqInfo {
  bool dynamicConfig = false;
  bool prescalerSupported = false;
  bool resumeSupported = false;
  bool timestampSupported = false; // TIMESTAMP_SUPPORTED with a size of 1, 2 or 4
  bool pidOffSupported = false;
  bool overloadMsb = false;
  bool overloadEvent = false;
  std::uint16_t maxDaq = 0;
  std::uint16_t maxEventChannel = 0;
  std::uint8_t minDaq = 0; // predefined lists; the first list we allocate has this number
  std::uint8_t idFieldType = kIdFieldAbsolute;
  std::uint8_t addressExtensionType = 0;
  std::uint8_t odtEntryGranularity = 1;
  std::uint8_t maxOdtEntrySize = 0;
  std::uint8_t timestampSize = 0; // bytes: 0, 1, 2 or 4
  bool timestampFixed = false;
  std::uint64_t timestampTickNs = 0;
  std::vector<DaqEvent> events; // in channel order
  // The events are the A2L's (IF_DATA XCP DAQ), for a slave that reports none.
  bool eventsFromA2l = false;

  const DaqEvent* findEvent(std::uint16_t channel) const;
  bool operator==(const DaqInfo&) const = default;
};

// What differs between two descriptions of a slave's DAQ, each as "NAME was
// -> now", separated by ", " ("MAX_ODT_ENTRY_SIZE_DAQ 7 -> 4, event 1 cycle
// 10000000 -> 5000000 ns"); empty when they describe the same DAQ. MAX_DAQ
// of a dynamic configuration is MIN_DAQ plus the lists allocated now, which
// is what the slave runs, not what it can: it is not compared then.
std::string daqInfoChanges(const DaqInfo& was, const DaqInfo& now);

// 10^unit ns for unit codes 0..9, 0 above.
std::uint64_t timestampUnitNs(std::uint8_t unitCode);

// Bytes of a DTO's identification field: 1, 2, 3, 4 for the four types, else 1.
std::uint8_t identificationFieldSize(std::uint8_t idFieldType);

} // namespace q7::xcp
