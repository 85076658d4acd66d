#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dbc/Database.h"
#include "platform/CanDevice.h"
#include "platform/Result.h"
#include "session/ChannelPool.h"
#include "session/DbcBusLayout.h"
#include "session/PlannedSignal.h"
#include "session/SharedChannel.h"
#include "session/BusOverruns.h"
#include "session/SilentBus.h"
#include "storage/RecordingInfo.h"
#include "xcp/ChannelBroker.h"
#include "xcp/DaqDecoder.h"
#include "xcp/SlaveClock.h"

namespace q7::storage {
class RecordingWriter;
}

namespace q7::session {

// A passive CAN bus described by a DBC file.
struct BusConfig {
  std::string name; // prefix of its messages; empty: the DBC file's stem
  std::filesystem::path dbc;
  hal::CanChannelConfig channel;
};

// Counters since the last start of a measurement; read one by one, so not a
// consistent snapshot while frames arrive.
struct DbcSourceStats {
  std::uint64_t frames = 0;             // frames of a message of the database
  std::uint64_t records = 0;            // records handed on
  std::uint64_t shortFrames = 0;        // frames too short for a signal of a handed-on record
  std::uint64_t unmatchedMuxValues = 0; // frames whose multiplexor value has no record
  // Overruns of the CAN adapter's receive queue while measuring, and the
  // frames of the database's cyclic messages they lost, as each message's
  // next frame tells; more may have been lost where lostFramesAtLeast.
  std::uint64_t overruns = 0;
  std::uint64_t lostFrames = 0;
  bool lostFramesAtLeast = false;
  // Stretches without a frame past the silence limit while measuring (the
  // recording's bus gaps), and their time in all.
  std::uint64_t silences = 0;
  std::uint64_t silentNs = 0;
};

// "12 frames lost in the CAN adapter's receive queue (1 overrun)", with "at
// least" or "an unknown number of" where the bus could not count them all;
// empty without an overrun.
std::string busLossText(const DbcSourceStats& stats);
// "silent 2 times, 4.02 s without frames"; empty when it never fell silent.
std::string busSilenceText(const DbcSourceStats& stats);

// Listens to one CAN bus and turns the frames of its DBC messages into
// records, one per message (its plain signals) and one per multiplexor value,
// for a recording writer and a record sink. It never sends and claims no CAN
// identifiers; it is subscribed at the channel's broker only while measuring.
// The owner calls everything from one thread; frames arrive on the channel's
// receive thread, ordered against the owner by the broker's subscription lock.
class DbcSource : private broker::IFrameHandler {
public:
  using BusRecord = session::BusRecord;
  using MessageRecords = session::MessageRecords;

  DbcSource(BusConfig config, dbc::Database database, std::shared_ptr<SharedChannel> channel);
  ~DbcSource() override;
  DbcSource(const DbcSource&) = delete;
  DbcSource& operator=(const DbcSource&) = delete;

  const BusConfig& config() const { return config_; }
  const dbc::Database& database() const { return database_; }
  // One entry per record field, record by record; `daqList` is the record's
  // index and `spec.name` reads "Message.Signal".
  const std::vector<PlannedSignal>& busSignals() const { return layout_.busSignals; }
  const std::vector<BusRecord>& records() const { return layout_.records; }
  const std::vector<MessageRecords>& messageRecords() const { return layout_.messageRecords; }
  bool isConnected() const { return connected_.load(); }

  // Opens the shared channel (once for all its users).
  Result<void> connect();
  // Ends a running measurement; the channel stays held and open.
  void disconnect();

  // Connects when needed, then delivers every record under group
  // groupBase + its index (16 bits, wrapping) to the writer and the sink,
  // both optional. They must stay alive until stopMeasurement, disconnect or
  // the destructor has returned.
  Result<void> startMeasurement(storage::RecordingWriter* writer, std::uint16_t groupBase,
                                xcp::IDaqRecordSink* sink);
  void stopMeasurement();
  bool isMeasuring() const { return subscription_ != 0; }

  // One group per record, in record order, each with `ecu` as its ECU text.
  std::vector<storage::GroupInfo> recordingGroups(const std::string& ecu) const;
  DbcSourceStats statistics() const;
  // How long the bus may go without a frame of its DBC before it counts as
  // silent (busSilenceLimitNs). A measurement keeps each longer silence in
  // its recording, up to the first frame after it or the stop.
  std::int64_t silenceLimitNs() const { return silence_.limitNs(); }

  // A stretch for which the recording lacks the bus's frames (a silence, or
  // frames lost on the way: `reason` says which), kept with the recording's
  // gaps for every group of the bus. While measuring with a writer, from the
  // receive thread or from the owner; nothing otherwise.
  void recordGap(std::int64_t startNs, std::int64_t endNs, std::string reason);
  // Counts a silence past the limit and records its gap.
  void noteSilence(const BusSilence& silence);

private:
  void onFrame(const hal::CanFrame& frame) override;
  void onBusEvent(const hal::BusEvent& event) override;
  void emitRecord(std::size_t record, std::uint64_t timeNs);

  BusConfig config_;
  dbc::Database database_;
  std::shared_ptr<SharedChannel> channel_;
  DbcBusLayout layout_; // record bytes are written on the receive thread only while subscribed
  std::atomic<bool> connected_{false};
  std::int32_t subscription_ = 0;
  // Set before subscribing and cleared after unsubscribing, so the receive
  // thread sees them fixed while it handles frames.
  storage::RecordingWriter* writer_ = nullptr;
  xcp::IDaqRecordSink* sink_ = nullptr;
  std::uint16_t groupBase_ = 0;
  // The frame times of the running measurement: the receive thread's while
  // subscribed, the owner's before and after.
  SilentBusWatch silence_;
  // The same for what overruns of the adapter lost.
  BusOverrunWatch overruns_;
  // The adapter's clock against the host's (receive thread while subscribed).
  xcp::SlaveClock adapterClock_;
  std::atomic<std::uint64_t> frameCount_{0};
  std::atomic<std::uint64_t> silenceCount_{0};
  std::atomic<std::uint64_t> silentNs_{0};
  std::atomic<std::uint64_t> recordCount_{0};
  std::atomic<std::uint64_t> shortFrameCount_{0};
  std::atomic<std::uint64_t> unmatchedMuxCount_{0};
};

// Reads the DBC file and acquires the bus's channel from the pool, without
// opening it. Errors of the reader and the pool pass unchanged.
Result<std::unique_ptr<DbcSource>> createDbcBus(BusConfig config, ChannelPool& pool);

} // namespace q7::session
