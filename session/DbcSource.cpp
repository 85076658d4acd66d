/*
 * Subscribes to a shared CAN channel, turns each frame of a DBC message into at most two records,
 * and passes these to a recording writer and a sink. onFrame carries the data path: it settles the
 * frame's time, lets the silence and overrun watches report gaps, then fills the records in
 * layout_ and emits them. While subscribed, the receive thread owns the records, watches and
 * clock, so startMeasurement resets them before it subscribes and stopMeasurement closes the
 * watches only after it has unsubscribed.
 */
#include "session/DbcSource.h"

#include <algorithm>
#include <cstdio>

#include "dbc/DbcReader.h"
#include "platform/ProcessServices.h"
#include "platform/SteadyClock.h"
#include "storage/RecordingWriter.h"

namespace q7::session {

namespace {

const char* const kSilentReason = "bus silent";
const char* const kLostReason = "frames lost in the CAN adapter's receive queue";

} // namespace

// A zero count marked as a lower bound means nothing could be counted, so it is told as unknown
// instead of "at least 0 frames". With 12 lost, the mark set and 2 overruns, the text begins "at
// least 12 frames" and ends "(2 overruns)".
std::string busLossText(const DbcSourceStats& stats) {
  if (stats.overruns == 0) return {};
  std::string frames;
  if (stats.lostFrames == 0 && stats.lostFramesAtLeast) frames = "an unknown number of frames";
  else frames = (stats.lostFramesAtLeast ? "at least " : "") + std::to_string(stats.lostFrames) +
                (stats.lostFrames == 1 ? " frame" : " frames");
  return frames + " lost in the CAN adapter's receive queue (" + std::to_string(stats.overruns) +
         (stats.overruns == 1 ? " overrun)" : " overruns)");
}

std::string busSilenceText(const DbcSourceStats& stats) {
  if (stats.silences == 0) return {};
  // The buffer fits the largest counters: 20 digits for the count and 14 characters for the
  // seconds make 66 characters in all.
  char text[96];
  std::snprintf(text, sizeof text, "silent %llu time%s, %.2f s without frames",
                static_cast<unsigned long long>(stats.silences), stats.silences == 1 ? "" : "s",
                static_cast<double>(stats.silentNs) / 1e9);
  return text;
}

// The layout and both watches are built from the member database_, since the parameter has been
// moved from by then. This relies on database_ being declared before them in the class.
DbcSource::DbcSource(BusConfig config, dbc::Database database, std::shared_ptr<SharedChannel> channel)
    : config_(std::move(config)), database_(std::move(database)), channel_(std::move(channel)),
      layout_(buildBusLayout(database_)), silence_(busSilenceLimitNs(database_)), overruns_(database_) {}

// Unsubscribes first, so that no frame is handled while the members go away. Unlike
// stopMeasurement, it records no closing gap.
DbcSource::~DbcSource() {
  if (subscription_ != 0) channel_->broker().unsubscribe(subscription_);
  subscription_ = 0;
  writer_ = nullptr;
  sink_ = nullptr;
}

Result<void> DbcSource::connect() {
  if (auto opened = channel_->open(); !opened) return opened.error();
  connected_ = true;
  return {};
}

void DbcSource::disconnect() {
  stopMeasurement();
  connected_ = false;
}

Result<void> DbcSource::startMeasurement(storage::RecordingWriter* writer, std::uint16_t groupBase,
                                         xcp::IDaqRecordSink* sink) {
  if (subscription_ != 0) return Error{ErrorCode::alreadyOpen, config_.name + ": already measuring"};
  if (auto connected = connect(); !connected) return withContext(config_.name, connected.error());
  writer_ = writer;
  groupBase_ = groupBase;
  sink_ = sink;
  frameCount_ = 0;
  silenceCount_ = 0;
  silentNs_ = 0;
  recordCount_ = 0;
  shortFrameCount_ = 0;
  unmatchedMuxCount_ = 0;
  // fillRecord leaves a field untouched when a frame is too short for it, so without this a new
  // measurement could hand on values of the one before.
  for (BusRecord& record : layout_.records) std::fill(record.bytes.begin(), record.bytes.end(), 0);
  silence_.start(platform::steadyNs());
  overruns_.start(platform::steadyNs());
  adapterClock_.clear();

  std::vector<broker::FrameFilter> filters;
  filters.reserve(database_.messages.size());
  // The masks cover all 29 or 11 identifier bits, so each filter matches exactly one message's
  // identifier.
  for (const dbc::Message& message : database_.messages) {
    if (message.extended)
      filters.push_back({message.id, 0x1FFFFFFFu, 2});
    else
      filters.push_back({message.id, 0x7FFu, 1});
  }
  // Comes last because frames may arrive on the receive thread from here on; a non-zero id is also
  // what marks the measurement as running.
  subscription_ = channel_->broker().subscribe(std::move(filters), this);
  return {};
}

void DbcSource::stopMeasurement() {
  if (subscription_ == 0) return;
  channel_->broker().unsubscribe(subscription_);
  subscription_ = 0;
  // A bus silent up to the stop: its recording lacks that stretch too.
  if (const std::optional<BusSilence> silence = silence_.stop(platform::steadyNs())) noteSilence(*silence);
  if (const std::optional<BusSilence> lost = overruns_.stop(platform::steadyNs()))
    recordGap(lost->startNs, lost->endNs, kLostReason);
  // Cleared only now, since the gaps closed above still go to the writer.
  writer_ = nullptr;
  sink_ = nullptr;
}

void DbcSource::noteSilence(const BusSilence& silence) {
  ++silenceCount_;
  // An end before the start counts as zero; cast to unsigned, the negative difference would become
  // a huge time.
  silentNs_ += static_cast<std::uint64_t>(std::max<std::int64_t>(silence.endNs - silence.startNs, 0));
  recordGap(silence.startNs, silence.endNs, kSilentReason);
}

void DbcSource::recordGap(std::int64_t startNs, std::int64_t endNs, std::string reason) {
  if (writer_ == nullptr) return;
  storage::DataGap gap;
  gap.kind = storage::DataGap::Kind::bus;
  gap.startNs = startNs;
  gap.endNs = endNs;
  gap.reason = std::move(reason);
  gap.groups.reserve(layout_.records.size());
  // Names every group of the bus by the numbering emitRecord uses: with base 10 and three records,
  // the groups are 10, 11 and 12.
  for (std::size_t record = 0; record < layout_.records.size(); ++record)
    gap.groups.push_back(static_cast<std::uint16_t>(groupBase_ + record));
  writer_->addGap(gap);
}

std::vector<storage::GroupInfo> DbcSource::recordingGroups(const std::string& ecu) const {
  std::vector<storage::GroupInfo> groups;
  groups.reserve(layout_.records.size());
  for (const BusRecord& record : layout_.records) {
    storage::GroupInfo group;
    group.name = record.name;
    group.ecu = ecu;
    group.recordSize = static_cast<std::uint32_t>(record.bytes.size());
    const dbc::Message& message = database_.messages[record.message];
    // Milliseconds to nanoseconds, so a cycle of 100 ms becomes 100000000; 0 stands for no known
    // cycle.
    group.cycleNs = message.cycleTimeMs ? static_cast<std::int64_t>(*message.cycleTimeMs) * 1000000 : 0;
    // A message without a cycle counts as current as long as the bus does.
    if (group.cycleNs == 0) group.silenceNs = silence_.limitNs();
    groups.push_back(std::move(group));
  }
  for (const PlannedSignal& planned : layout_.busSignals) {
    storage::SignalInfo signal;
    signal.name = planned.spec.name;
    signal.description = planned.spec.longIdentifier;
    signal.type = planned.spec.dataType;
    signal.byteOrder = planned.spec.msbFirst ? a2l::ByteOrder::MsbFirst : a2l::ByteOrder::MsbLast;
    signal.recordOffset = planned.recordOffset;
    signal.conversion = planned.spec.conversion.spec;
    signal.displayName = planned.spec.displayIdentifier;
    // Here daqList indexes the groups directly, without groupBase_, because both follow the order
    // of layout_.records.
    groups[planned.daqList].signals.push_back(std::move(signal));
  }
  return groups;
}

DbcSourceStats DbcSource::statistics() const {
  // Filled by position, so the order must follow the fields of DbcSourceStats; a swap of two
  // counters would still compile.
  return DbcSourceStats{frameCount_.load(),         recordCount_.load(), shortFrameCount_.load(),
                        unmatchedMuxCount_.load(),  overruns_.overruns(), overruns_.lostFrames(),
                        overruns_.lostFramesAtLeast(), silenceCount_.load(), silentNs_.load()};
}

void DbcSource::onBusEvent(const hal::BusEvent& event) {
  // The event only notes the overrun. The stretch it affected comes later, from overruns_.onFrame
  // or, at the end, overruns_.stop.
  if (event.kind == hal::BusEventKind::rxOverrun) overruns_.onOverrun();
}

void DbcSource::onFrame(const hal::CanFrame& frame) {
  const dbc::Message* message = database_.findMessage(frame.id, frame.isExtended());
  // Frames outside the database end here, so they neither count nor interrupt a silence.
  if (message == nullptr) return;
  ++frameCount_;
  // A frame's time is when the adapter stamped it, taken to the host's
  // clock by the least delayed frames: a receive thread held up reads late,
  // and the frames it then reads at once came one by one.
  const auto arrivalNs = static_cast<std::int64_t>(frame.deviceTimeNs != 0 ? frame.deviceTimeNs : frame.hostTimeNs);
  const auto hostNs = static_cast<std::int64_t>(frame.hostTimeNs);
  const std::uint64_t timeNs = frame.deviceTimeNs != 0
                                   ? static_cast<std::uint64_t>(adapterClock_.toHostTime(arrivalNs, hostNs))
                                   : frame.hostTimeNs;
  if (const std::optional<BusSilence> silence = silence_.onFrame(static_cast<std::int64_t>(timeNs))) noteSilence(*silence);
  // The message's position in the database is also its index in layout_.messageRecords, which
  // buildBusLayout sizes to match.
  const std::size_t messageIndex = static_cast<std::size_t>(message - database_.messages.data());
  if (const std::optional<BusSilence> lost = overruns_.onFrame(messageIndex, arrivalNs, static_cast<std::int64_t>(timeNs)))
    recordGap(lost->startNs, lost->endNs, kLostReason);
  const MessageRecords& entry = layout_.messageRecords[messageIndex];
  const std::span<const std::uint8_t> payload(frame.data.data(), std::min<std::size_t>(frame.length, frame.data.size()));

  bool complete = true;
  if (entry.plain >= 0) {
    const auto plain = static_cast<std::size_t>(entry.plain);
    // A short frame still emits its record, with the fields that did not fit keeping their last
    // content.
    complete = fillRecord(layout_.records[plain], *message, payload);
    emitRecord(plain, timeNs);
  }
  const int muxIndex = message->multiplexorIndex();
  if (!entry.multiplexed.empty() && muxIndex >= 0) {
    const dbc::Signal& multiplexor = message->signals[static_cast<std::size_t>(muxIndex)];
    // Without the multiplexor's bytes no record can be chosen, so none is emitted and the value is
    // not counted as unmatched.
    if (payload.size() >= multiplexor.bytesNeeded()) {
      const std::uint64_t value = multiplexor.rawBits(payload);
      const std::pair<std::uint32_t, std::size_t>* match = nullptr;
      for (const auto& candidate : entry.multiplexed)
        if (candidate.first == value) {
          match = &candidate;
          break;
        }
      if (match == nullptr) {
        ++unmatchedMuxCount_;
      } else {
        const bool muxComplete = fillRecord(layout_.records[match->second], *message, payload);
        emitRecord(match->second, timeNs);
        // Returning here counts a frame once even when both its plain and its multiplexed record
        // are incomplete; the check at the end covers the remaining cases.
        if (!muxComplete) {
          ++shortFrameCount_;
          return;
        }
      }
    }
  }
  if (!complete) ++shortFrameCount_;
}

// Hands on the record's current bytes, so fillRecord has to run first. Both times in the sink's
// record are equal because onFrame has already taken timeNs to the host's clock.
void DbcSource::emitRecord(std::size_t record, std::uint64_t timeNs) {
  const auto group = static_cast<std::uint16_t>(groupBase_ + record);
  const std::vector<std::uint8_t>& bytes = layout_.records[record].bytes;
  if (writer_ != nullptr) writer_->push(group, static_cast<std::int64_t>(timeNs), bytes);
  if (sink_ != nullptr) {
    xcp::DaqRecord out;
    out.daqList = group;
    out.timeNs = timeNs;
    out.hostNs = timeNs;
    out.data = bytes;
    sink_->onRecord(out);
  }
  ++recordCount_;
}

// The file is read and checked before the pool is asked, so a bad DBC acquires no channel. The
// default name must be set before config is moved into the source: "body.dbc" gives "body".
Result<std::unique_ptr<DbcSource>> createDbcBus(BusConfig config, ChannelPool& pool) {
  auto database = dbc::load(config.dbc);
  if (!database) return database.error();
  if (database.value().messages.empty())
    return Error{ErrorCode::invalidArgument, platform::pathToUtf8(config.dbc.filename()) + ": no messages"};
  auto channel = pool.acquire(config.channel);
  if (!channel) return channel.error();
  if (config.name.empty()) config.name = platform::pathToUtf8(config.dbc.stem());
  return std::make_unique<DbcSource>(std::move(config), std::move(database).value(), std::move(channel).value());
}

} // namespace q7::session
