#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/Result.h"
#include "xcp/DaqInfo.h"
#include "xcp/PacketCodec.h"

namespace q7::xcp {

// One signal to measure.
struct DaqSignal {
  std::uint64_t id = 0; // the caller's identifier, returned in its placement
  Address address;
  std::uint8_t size = 0;
  std::uint16_t event = 0;
  std::uint8_t prescaler = 1; // 0 counts as 1
};

struct DaqPlanOptions {
  std::uint16_t maxDto = 8;
  bool useTimestamps = true;
};

struct OdtEntry {
  Address address;
  std::uint8_t size = 0;
  std::uint16_t offset = 0; // byte offset in the list's record
};

struct Odt {
  std::vector<OdtEntry> entries;
  std::uint16_t size = 0; // payload bytes, without identification field and time stamp
};

// One DAQ list per event channel. Its record is the payloads of its ODTs in
// ODT order; identification fields and the time stamp are not part of it.
struct DaqList {
  std::uint16_t event = 0;
  std::uint8_t prescaler = 1;
  bool timestamped = false; // the first ODT carries the slave's time stamp
  std::vector<Odt> odts;
  std::uint16_t recordSize = 0;
};

// Where a signal's bytes lie: list index, byte offset in that list's record.
struct SignalPlacement {
  std::uint64_t id = 0;
  std::uint16_t list = 0;
  std::uint16_t offset = 0;
  std::uint8_t size = 0;
};

struct DaqPlan {
  std::vector<DaqList> lists;             // ascending event channel
  std::vector<SignalPlacement> placements; // ascending id
};

// Estimated share of a CAN bus or serial line taken by a plan's DTOs.
struct BusLoad {
  double framesPerSecond = 0;
  double bitsPerSecond = 0; // CAN FD: bus time in bits of the nominal rate
  double load = 0;          // 1.0 is full
  bool incomplete = false;  // a list had no known rate and was left out
};

// What a failed plan stumbled on, for a caller that names the signal.
struct PlanFault {
  enum class Kind : std::uint8_t {
    none,
    entrySize,     // the signal's size does not make an ODT entry of the slave
    firstOdtEmpty, // the largest signal of its list does not fit beside the time stamp
  };
  Kind kind = Kind::none;
  std::uint64_t signal = 0;       // its id
  std::size_t timestampBytes = 0; // firstOdtEmpty: of the time stamp in the first ODT
  std::size_t firstOdtRoom = 0;   // firstOdtEmpty: payload bytes left beside it
};

// Arranges signals into DAQ lists for a slave with dynamic DAQ configuration.
// A failure concerning one signal fills `fault`, when given.
Result<DaqPlan> planDaq(std::span<const DaqSignal> signals, const DaqInfo& info, const DaqPlanOptions& options,
                        PlanFault* fault = nullptr);

// dataBitrate 0 means classic CAN. fillToMaxDlc: every frame is sent with
// maxDlc payload bytes (8 on classic CAN; a valid CAN FD length up to 64).
BusLoad estimateCanLoad(const DaqPlan& plan, const DaqInfo& info, std::uint32_t bitrate, bool extendedIds,
                        std::uint32_t dataBitrate, bool fillToMaxDlc, std::uint8_t maxDlc);
BusLoad estimateSerialLoad(const DaqPlan& plan, const DaqInfo& info, std::uint32_t baudrate);

} // namespace q7::xcp
