#pragma once
// What a measurement lost of the data the ECU sent, by kind: what the link
// lost on the way and what came but could not be used. Cycles the ECU itself
// missed are none of it (it sent nothing for them), nor are DTOs of lists
// this client did not set up, nor records the recording dropped, nor empty
// CAN frames (they carry no DTO).
//
// A new kind of loss gets its count in SessionStats (a link's in
// LinkLossStats), a Kind here and its words in DataLosses.cpp.
#include <cstdint>
#include <string>
#include <vector>

#include "session/MeasurementPlan.h"
#include "xcp/UdpCounterFollower.h"

namespace q7::session {

struct DataLoss {
  enum class Kind : std::uint8_t {
    lostPackets,        // the slave's packets that never came (UDP: counter values skipped), but for
    receiveBufferDrops, // datagrams this computer's receive buffer had no room for (UDP)
    malformedDatagrams, // UDP datagrams cut short, or with bytes after their last frame
    badFrames,          // serial frames that failed their check
    lostOdts,           // ODTs missing from records that came without them, beside those the link lost
    shortDtos,          // DTOs too short for what they carry
    listsWithoutRecord, // DAQ lists that got no record at all while others did
    receiveOverruns,    // overruns of a CAN adapter's receive queue, each of frames nobody counted
    overloadLosses,     // records the ECU could not send, as the overload bit after them tells
    foreignDtos,        // DTOs refused as no packet of the ECU's: they fit neither neighbour
  };
  Kind kind = Kind::lostPackets;
  std::uint64_t count = 0;
  bool atLeast = false; // count is a lower bound: more may have been lost
  // receiveBufferDrops: the packets those datagrams held, told where they
  // are inferred (about) or a floor (at least), not where a counter says.
  std::uint64_t heldPackets = 0;
  xcp::UdpCounterFollower::Certainty held = xcp::UdpCounterFollower::Certainty::exact;
  bool operator==(const DataLoss&) const = default;
};

// The kinds with a count, in the order of Kind.
std::vector<DataLoss> dataLosses(const SessionStats& stats);

// "109 packets lost on the way, 3 short DTOs": each loss with its count;
// "20 datagrams the receive buffer had no room for (about 580 packets)".
std::string dataLossesText(const std::vector<DataLoss>& losses);

// What took the records of a ListLoss, as far as it was seen: "packets lost
// on the way", "the CAN adapter's receive queue overran meanwhile", "the ECU
// indicated overload: records it could not send".
std::string listLossCause(xcp::LossStretch::Cause cause);
// "1749 records", "1 record", "about 12 records", "an unknown number of
// records, up to 800", "an unknown number of records".
std::string lostRecordsText(std::uint64_t records, xcp::LossCount count);
// What goes before a count of packets: "" where a counter says it, "about "
// where it is inferred, "at least " where it is a floor.
std::string certaintyWord(xcp::UdpCounterFollower::Certainty certainty);

} // namespace q7::session
