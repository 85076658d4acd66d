#pragma once
#include <cstdint>

#include "a2l/SignalSpec.h"

namespace q7::session {

// One measured signal with its place in the records: an ECU signal in a DAQ
// list, or a DBC bus signal in one of the bus's records. Both kinds can stand
// in one list.
struct PlannedSignal {
  SignalSpec spec;
  std::uint16_t event = 0;        // DAQ event channel; always 0 on a bus
  std::uint16_t daqList = 0;      // DAQ list or record index within its source, from 0
  std::uint16_t recordOffset = 0; // byte offset of the value in that record
};

} // namespace q7::session
