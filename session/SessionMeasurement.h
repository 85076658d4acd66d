#pragma once
// The running measurement of a Session; shared by the session's own files.
#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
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
  // The zero of the times told of it (steady clock): the recording's start,
  // else startedNs.
  std::int64_t originNs = 0;
  LinkLossStats linkAtStart;  // the link's losses before DAQ first ran
  // The link's losses when the stop took the last DTO, under decodersMutex:
  // what packets after it tell of losses is no loss of the measurement's.
  std::optional<LinkLossStats> linkAtStop;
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
  // Packets of another master (SessionOtherMaster.cpp): counted on the
  // receive thread; once valuesStopped is set no record is taken any more,
  // and stoppedBy tells the supervisor why. stoppedBy is set, under mutex,
  // before valuesStopped.
  std::atomic<std::uint64_t> foreignResponses{0};
  // The master's count of late answers when the measurement began: those
  // from its setup to its stop are the measurement's.
  std::uint64_t lateResponsesAtStart = 0;
  // Notes a packet of another master; true when such packets keep coming
  // (three within a second): a master at work, where one alone is a stray.
  // Under the session's watchMutex_, which guards the two below.
  bool foreignPacketsKeepComing(std::uint64_t hostNs);
  std::array<std::int64_t, 3> foreignArrivals{};
  std::size_t foreignPackets = 0;
  std::atomic<bool> valuesStopped{false};
  std::mutex mutex;
  std::string stoppedBy;
  // Outages (SessionOutages.cpp): from the last record before a loss to the
  // first record after it. The receive thread ends the open one while
  // awaitingData is set; `resumed` tells whether DAQ was started again
  // since the loss, before which an ended outage waits for its reason.
  std::vector<std::uint8_t> firstPids;            // of the last configuration of the slave
  xcp::IDaqRecordSink* decoderSink = nullptr;     // where the live decoder hands its records
  std::atomic<std::uint64_t> lastRecordNs{0};     // time of the latest record taken
  std::atomic<bool> awaitingData{false};
  std::atomic<bool> resumed{false};
  std::mutex outageMutex; // guards the four below
  std::optional<storage::DataGap> openOutage;
  std::vector<storage::DataGap> outagesAwaitingReason;
  bool linkDown = false;           // from a loss to the reconnect
  std::uint64_t withoutDataNs = 0; // of the outages that ended
};

} // namespace q7::session
