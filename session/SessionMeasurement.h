#pragma once
// The running measurement of a Session; shared by the session's own files.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "session/RecordLayoutMap.h"
#include "session/SilentLists.h"
#include "session/Session.h"
#include "storage/RecordingWriter.h"
#include "xcp/DaqDecoder.h"

namespace q7::session {

struct Session::Measurement {
  MeasurementPlan plan; // as started: the layout of the records it hands on
  // The DAQ lists loaded into the ECU and the limits they were planned for:
  // the plan's own, until a reconnection finds the ECU with other limits and
  // plans again. Their records then pass a map back to the plan's layout.
  xcp::DaqPlan daq;
  xcp::ConnectInfo connectInfo;
  xcp::DaqInfo daqInfo;
  std::vector<std::unique_ptr<RecordLayoutMap>> layoutMaps;
  // One decoder per start of DAQ (reconnections add one); the last is live.
  std::vector<std::unique_ptr<xcp::DaqDecoder>> decoders;
  std::mutex decodersMutex; // guards decoders against the supervisor and statistics
  std::unique_ptr<storage::RecordingWriter> ownWriter;
  storage::RecordingWriter* writer = nullptr; // own or shared; null: no recording
  std::uint16_t groupBase = 0;
  xcp::IDaqRecordSink* recordSink = nullptr;
  double otherBusLoad = 0;    // of the other ECUs on the link, as the plan counted it
  std::int64_t startedNs = 0; // steady clock, when DAQ first ran
  LinkLossStats linkAtStart;  // the link's losses before DAQ first ran
  // Lists that stop delivering while others go on; from the start of DAQ.
  std::unique_ptr<SilentListWatch> silentLists;
  std::thread supervisor;
  // Written by the supervisor, read by statistics().
  std::atomic<std::uint64_t> reconnects{0};
  std::atomic<std::uint64_t> connectionLosses{0};
  // When the last loss was the ECU's own end of the XCP session
  // (EV_SESSION_TERMINATED), its time after startedNs; -1 when the last loss,
  // if any, had another reason.
  std::atomic<std::int64_t> lossByEcuAfterNs{-1};
  // When the last loss was DTOs that all carried the overload bit, the time
  // after startedNs from which they did; -1 otherwise.
  std::atomic<std::int64_t> lossByOverloadAfterNs{-1};
};

} // namespace q7::session
