#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Result.h"
#include "session/ChannelPool.h"
#include "session/DbcSource.h"
#include "session/EcuEntry.h"
#include "session/MeasurementPlan.h"
#include "session/QualifiedName.h"
#include "session/Session.h"
#include "session/StopRequest.h"
#include "storage/RecordingWriter.h"
#include "xcp/DaqDecoder.h"

namespace q7::session {

// An ECU of a workspace under its workspace name, which may differ from the
// name in its configuration (a "_2" suffix).
struct SessionSlot {
  std::string name;
  std::unique_ptr<Session> session;
};

// A passive bus of a workspace under its workspace name.
struct BusSlot {
  std::string name;
  std::unique_ptr<DbcSource> source;
};

// How a stop went: the first error of the ECUs' stops (the ECU's name in
// front) and the recording's own, apart, so that a caller tells them by where
// they came from. True when there was neither.
struct StopResult {
  std::optional<Error> ecuError;
  std::optional<Error> recordingError; // closing it: its first write error, else its description's
  explicit operator bool() const { return !ecuError && !recordingError; }
};

// The ECUs and passive buses of an open project, each under a name unique
// across both kinds, with one channel pool for all of them, and one
// measurement with one recording over all of them. Not thread-safe: the owner
// calls everything, construction and destruction included, from one thread.
class Workspace {
public:
  struct MeasurementRequest {
    std::vector<std::string> signals;   // qualified names, "@EVENT" allowed behind an ECU signal
    std::filesystem::path recordingDir; // empty: no recording
    xcp::IDaqRecordSink* recordSink = nullptr; // every record of every source; must take concurrent calls
  };

  // One measured ECU or bus. Its records use the groups groupBase to
  // groupBase + its group count - 1, in the recording and at the sink alike.
  struct SourcePlan {
    std::string name;
    std::uint16_t groupBase = 0;
    MeasurementPlan plan; // a bus fills only `signals`, with all its signals
    bool isBus = false;
  };

  // An empty factory opens channels of the PCAN adapter. Every ECU is
  // attached to the stop request, when one is given, while it is here.
  explicit Workspace(ChannelFactory factory = {}, std::shared_ptr<StopRequest> stopRequest = {});
  // Stops the measurement and finishes its recording before any ECU or bus
  // goes, and disconnects each ECU; the pool goes last.
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  Session* findEcu(std::string_view name) const;
  DbcSource* findBus(std::string_view name) const;
  const std::vector<SessionSlot>& ecus() const { return ecus_; }
  const std::vector<BusSlot>& buses() const { return buses_; }
  bool isMeasuring() const { return !measuringEcus_.empty() || !measuringBuses_.empty(); }

  // Creates the ECU's session (not connected); the result is its workspace
  // name: the entry's name, else the A2L module's, else "ECU", made unique.
  Result<std::string> addEcu(EcuEntry entry);
  // Creates the bus (not connected); the result is its workspace name.
  Result<std::string> addBus(BusConfig config);
  // A name that is not there is no error; an ECU removed is disconnected.
  Result<void> removeEcu(std::string_view name);
  Result<void> removeBus(std::string_view name);
  // Moves the ECU or bus of that name to `index` of its list (the end when
  // beyond it), so that one put in place of another keeps its place. Nothing
  // moves while measuring, whose sources are known by index.
  void placeEcu(std::string_view name, std::size_t index);
  void placeBus(std::string_view name, std::size_t index);
  // base, else base + "_2", "_3", ...: the first that no ECU or bus has.
  std::string uniqueName(std::string_view base) const;

  // Connects every disconnected ECU, then every bus; one line "NAME: error"
  // per failure, in that order.
  std::vector<std::string> connectAll();
  void disconnectAll();

  // Plans every ECU that a signal names, with the load of the ECUs planned
  // before on the same link, then starts the ECUs and all buses, recording
  // into one directory when one is given. A failing start stops again what
  // was started and removes the recording it created.
  Result<std::vector<SourcePlan>> startMeasurement(const MeasurementRequest& request);
  // ECUs first, then buses, then the recording.
  StopResult stopMeasurement();
  // The running recording's statistics, else those of the last one finished.
  storage::WriterStats recordingStats() const;

private:
  std::string sourceText(const std::vector<SourcePlan>& plans) const;
  // Stops what a failing start began and discards its recording.
  void abandonStart();

  void detach(SessionSlot& slot);

  ChannelPool pool_;
  std::shared_ptr<StopRequest> stopRequest_;
  std::vector<SessionSlot> ecus_;
  std::vector<BusSlot> buses_;
  std::vector<std::size_t> measuringEcus_;  // indices into ecus_, in start order
  std::vector<std::size_t> measuringBuses_; // indices into buses_, in start order
  std::unique_ptr<storage::RecordingWriter> writer_;
  storage::WriterStats lastWriterStats_;
};

} // namespace q7::session
