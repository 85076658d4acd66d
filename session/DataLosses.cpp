/*
 * Turns a session's counters into a list of losses and puts losses into words. dataLosses takes
 * the kinds in a fixed order, leaves out those with a zero count and avoids telling the same
 * packets twice; dataLossesText then joins the entries into one sentence part. The other functions
 * word a single cause, certainty or record count. They work on their arguments alone and share no
 * state.
 */
#include "session/DataLosses.h"

#include <algorithm>

namespace q7::session {

namespace {

struct Words {
  const char* one;
  const char* many;
};

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new kind. The generic words after it serve a value outside the enumeration.
Words wordsOf(DataLoss::Kind kind) {
  switch (kind) {
  case DataLoss::Kind::lostPackets: return {"packet lost on the way", "packets lost on the way"};
  case DataLoss::Kind::receiveBufferDrops:
    return {"datagram the receive buffer had no room for", "datagrams the receive buffer had no room for"};
  case DataLoss::Kind::malformedDatagrams: return {"malformed datagram", "malformed datagrams"};
  case DataLoss::Kind::badFrames: return {"bad frame", "bad frames"};
  case DataLoss::Kind::lostOdts: return {"ODT lost", "ODTs lost"};
  case DataLoss::Kind::shortDtos: return {"short DTO", "short DTOs"};
  case DataLoss::Kind::listsWithoutRecord: return {"DAQ list without any record", "DAQ lists without any record"};
  case DataLoss::Kind::receiveOverruns:
    return {"overrun of the CAN adapter's receive queue", "overruns of the CAN adapter's receive queue"};
  case DataLoss::Kind::overloadLosses:
    return {"record the ECU could not send (overload)", "records the ECU could not send (overload)"};
  case DataLoss::Kind::foreignDtos:
    return {"DTO refused as not the ECU's (it fits neither record beside it)",
            "DTOs refused as not the ECU's (they fit neither record beside them)"};
  }
  return {"loss", "losses"};
}

} // namespace

std::vector<DataLoss> dataLosses(const SessionStats& stats) {
  std::vector<DataLoss> losses;
  const auto add = [&losses](DataLoss::Kind kind, std::uint64_t count) {
    if (count == 0) return;
    DataLoss& loss = losses.emplace_back();
    loss.kind = kind;
    loss.count = count;
  };
  // The packets the receive buffer's drops held are among those the slave's
  // CTR skipped.
  const std::uint64_t dropsHere = std::min(stats.link.lostInKernelDrops, stats.link.lostPackets);
  // With 600 packets skipped, 580 of them in dropped datagrams, 20 are told here and 580 with the
  // drops. The minimum above keeps the subtraction from wrapping below zero.
  add(DataLoss::Kind::lostPackets, stats.link.lostPackets - dropsHere);
  add(DataLoss::Kind::receiveBufferDrops, stats.link.kernelDrops);
  // The same non-zero test inside add means that the entry just made is the last one. Another add
  // between that call and this block would attach the packets to the wrong kind.
  if (stats.link.kernelDrops != 0) {
    losses.back().heldPackets = dropsHere;
    losses.back().held = stats.link.lostCertainty;
  }
  add(DataLoss::Kind::malformedDatagrams, stats.link.malformedDatagrams);
  add(DataLoss::Kind::badFrames, stats.link.badFrames);
  // ODTs the link lost are among its lost packets already.
  add(DataLoss::Kind::lostOdts, stats.daq.lostOdts - std::min(stats.daq.lostOdtsOnLink, stats.daq.lostOdts));
  add(DataLoss::Kind::shortDtos, stats.daq.shortDtos);
  add(DataLoss::Kind::listsWithoutRecord, stats.listsWithoutRecord);
  add(DataLoss::Kind::receiveOverruns, stats.link.receiveOverruns);
  add(DataLoss::Kind::overloadLosses, stats.daq.recordsLostInOverload);
  add(DataLoss::Kind::foreignDtos, stats.daq.foreignDtos);
  return losses;
}

std::string dataLossesText(const std::vector<DataLoss>& losses) {
  std::string text;
  for (const DataLoss& loss : losses) {
    const Words words = wordsOf(loss.kind);
    if (!text.empty()) text += ", ";
    // The number picks the wording, so 0 would take the plural like any count but 1. The floor in
    // atLeast is the caller's to set, as dataLosses leaves it false.
    text += (loss.atLeast ? "at least " : "") + std::to_string(loss.count) + " " +
            (loss.count == 1 ? words.one : words.many);
    // Exact is also the default, so a loss that never set held gets no parenthesis.
    if (loss.held != xcp::UdpCounterFollower::Certainty::exact)
      text += " (" + certaintyWord(loss.held) + std::to_string(loss.heldPackets) +
              (loss.heldPackets == 1 ? " packet)" : " packets)");
  }
  return text;
}

std::string listLossCause(xcp::LossStretch::Cause cause) {
  switch (cause) {
  case xcp::LossStretch::Cause::overload: return "the ECU indicated overload: records it could not send";
  case xcp::LossStretch::Cause::overrun: return "the CAN adapter's receive queue overran meanwhile";
  // This cause shares the text after the switch, which also answers for a value outside the
  // enumeration.
  case xcp::LossStretch::Cause::packetsLost: break;
  }
  return "packets lost on the way";
}

std::string certaintyWord(xcp::UdpCounterFollower::Certainty certainty) {
  switch (certainty) {
  // An exact count takes no qualifier. The other words end in a blank so that the number can
  // follow directly.
  case xcp::UdpCounterFollower::Certainty::exact: break;
  case xcp::UdpCounterFollower::Certainty::about: return "about ";
  case xcp::UdpCounterFollower::Certainty::atLeast: return "at least ";
  }
  return "";
}

std::string lostRecordsText(std::uint64_t records, xcp::LossCount count) {
  // Singular or plural is settled once here, and the exact and about cases share it.
  const std::string counted = std::to_string(records) + (records == 1 ? " record" : " records");
  switch (count) {
  case xcp::LossCount::exact: return counted;
  case xcp::LossCount::about: return "about " + counted;
  // The noun already stands before the number, so the bare figure is used instead of the counted
  // text: 800 gives "up to 800".
  case xcp::LossCount::upTo: return "an unknown number of records, up to " + std::to_string(records);
  case xcp::LossCount::unknown: break;
  }
  return "an unknown number of records";
}

} // namespace q7::session
