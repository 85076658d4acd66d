#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/CanDevice.h"
#include "session/PlannedSignal.h"
#include "session/SessionLink.h"
#include "session/SilentLists.h"
#include "storage/RecordingWriter.h"
#include "xcp/DaqDecoder.h"
#include "xcp/DaqPlanner.h"

namespace q7::session {

// What one ECU measures: its signals with their places in the records, the
// DAQ lists and the estimated load of the link (zero on UDP).
struct MeasurementPlan {
  std::vector<PlannedSignal> signals; // in the order of the names
  xcp::DaqPlan daq;
  xcp::BusLoad load;
};

// What a measurement is planned and started with.
struct MeasurementOptions {
  // Names, each optionally followed by "@" and a DAQ event channel in
  // decimal; empty: the configuration's measurement list.
  std::vector<std::string> signals;
  std::filesystem::path recordingDir;          // own recording; empty: none
  storage::RecordingWriter* writer = nullptr;  // shared writer (not owned); wins over recordingDir
  std::uint16_t groupBase = 0;                 // first group of this ECU in the shared writer
  xcp::IDaqRecordSink* recordSink = nullptr;   // receives every record (not owned); may be null
  // Load fraction planned on the same link by other ECUs; also for a plan
  // made before, whose lists a reconnection may have to plan again.
  double otherBusLoad = 0;
  std::optional<MeasurementPlan> plan;         // planned before; empty: plan now
};

// SessionStats::listLosses holds no more of them than this: the statistics
// are read often, and a link that loses a packet a second has thousands.
inline constexpr std::size_t kListLossesHeld = 16;

// Records one DAQ list lost in one stretch, or may have, in seconds after
// the measurement's time origin (Session::timeOriginNs, the recording's
// start): from its record before to its first after.
struct ListLoss {
  std::size_t list = 0; // index into the plan's lists
  double fromSeconds = 0;
  double toSeconds = 0;
  xcp::LossStretch::Cause cause = xcp::LossStretch::Cause::packetsLost;
  std::uint64_t records = 0;
  xcp::LossCount count = xcp::LossCount::unknown;
  bool operator==(const ListLoss&) const = default;
};

struct SessionStats {
  xcp::DaqDecoderStats daq;   // summed over every start of DAQ of the measurement
  // What the link lost while the measurement ran; its lost packets include
  // those the decoders found beyond the link's own count (daq.lostUncounted).
  LinkLossStats link;
  storage::WriterStats writer; // zero without a recording
  // The zero of the times told of the measurement, on the steady clock: the
  // recording's start (its readers count from it), else the start of DAQ.
  std::int64_t timeOriginNs = 0;
  std::uint64_t reconnects = 0;
  std::uint64_t connectionLosses = 0;
  // Time without data of the outages, from the last record before each loss
  // to the first one after it (to now, or the stop, while none came).
  std::uint64_t timeWithoutDataNs = 0;
  // Seconds after the start of DAQ when the last connection loss was the
  // ECU's own end of the XCP session; none when the last loss had another
  // reason, or there was none.
  std::optional<double> ecuEndedSessionAt;
  // The same when the last loss was an ECU that flagged overload on every
  // DTO, so that no record came whole: seconds after the start of DAQ from
  // which it did.
  std::optional<double> ecuOverloadedFrom;
  hal::CanChannelStats can;   // zero without a CAN channel
  // The lists that fell silent while others went on, in the order told.
  std::vector<ListSilence> silentLists;
  // The DAQ lists that got no record at all while another list got some:
  // data missing, whatever the ECU did with them.
  std::uint64_t listsWithoutRecord = 0;
  // The first stretches in which lists lost records, or may have, in the
  // order found (the recording keeps all of them), and how many there are.
  std::vector<ListLoss> listLosses;
  std::uint64_t listLossCount = 0;
  // Responses and errors to commands this client did not send, while it
  // measured: another master's.
  std::uint64_t foreignResponses = 0;
  // Answers that came after their command had given up, or beside the one
  // it took, from the measurement's setup to its stop: none was taken.
  std::uint64_t lateResponses = 0;
  // Why the measurement stopped taking values (another master's packets in
  // a stream that began clean); empty while it takes them.
  std::string valuesStoppedBy;
};

} // namespace q7::session
