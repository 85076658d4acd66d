// DAQ measurement of a Session: planning, start, records, stop, statistics.
#include "session/SessionMeasurement.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <thread>

#include "a2l/DataType.h"
#include "platform/Logger.h"
#include "platform/SteadyClock.h"
#include "session/DataLosses.h"
#include "session/StatisticsText.h"
#include "storage/DataGapText.h"
#include "xcp/DaqConfig.h"

namespace q7::session {

namespace {

// The longest wait for each answer of an ECU taken as lost when it is told
// to stop (an ECU that is alive answers within milliseconds on any link).
constexpr std::uint64_t kQuietLostSlaveWaitMs = 500;

// The decimal event channel behind "@": 0 to 65535, digits only.
std::optional<std::uint16_t> parseEvent(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Names the real link, so a recording tells how it was made.
std::string recordingSource(const Session& session) {
  std::string link;
  switch (session.linkKind()) {
  case LinkKind::udp: link = "UDP " + session.linkAddress(); break;
  case LinkKind::serial: link = "serial " + session.linkAddress(); break;
  case LinkKind::can: link = "CAN " + session.linkAddress(); break;
  }
  return "XCP on " + link + ", " + session.config().a2l.filename().string();
}

std::string counted(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The slave's ERR_MEMORY_OVERFLOW to an allocation names a command; the user
// needs to know what ran out for how much.
Error explainShortage(const Error& error, xcp::DaqShortage shortage, const MeasurementPlan& plan) {
  const char* what = nullptr;
  switch (shortage) {
  case xcp::DaqShortage::lists: what = "DAQ lists"; break;
  case xcp::DaqShortage::odts: what = "ODTs"; break;
  case xcp::DaqShortage::entries: what = "ODT entries"; break;
  case xcp::DaqShortage::none: return error;
  }
  Error explained = error;
  explained.message = std::string("the ECU has no room for more ") + what + " (" +
                      counted(plan.signals.size(), "signal", "signals") + " in " +
                      counted(plan.daq.lists.size(), "list", "lists") + ")";
  return explained;
}

// A planning fault that concerns one signal, named, with the way out where
// the configuration has one.
Error explainPlanFault(const Error& error, const xcp::PlanFault& fault, const std::vector<PlannedSignal>& signals) {
  using Kind = xcp::PlanFault::Kind;
  if (fault.kind == Kind::none || fault.signal >= signals.size()) return error;
  const PlannedSignal& signal = signals[fault.signal];
  Error explained = error;
  if (fault.kind == Kind::entrySize) {
    explained.message = signal.spec.name + ": " + error.message;
    return explained;
  }
  const std::string room = std::to_string(fault.firstOdtRoom);
  explained.message = signal.spec.name + ": " + error.message + ": its " +
                      std::to_string(a2l::dataTypeSize(signal.spec.dataType)) + " bytes do not fit beside the " +
                      std::to_string(fault.timestampBytes) + "-byte time stamp, which leaves " + room +
                      " (daq.useTimestamps false, or a signal of at most " + room + " bytes beside it on event " +
                      std::to_string(signal.event) + ", lets it be measured)";
  return explained;
}

// A WRITE_DAQ the slave refused names a command; the user needs the signal,
// and for an entry the slave finds too large, what it said of its limit.
Error explainRefusedEntry(const Error& error, const xcp::RefusedEntry& refused, const xcp::DaqPlan& daq,
                          const std::vector<PlannedSignal>& signals, const xcp::DaqInfo& info) {
  constexpr std::int32_t kErrOutOfRange = 0x22;
  if (error.nativeCode < 0 || refused.list >= daq.lists.size()) return error;
  const xcp::DaqList& list = daq.lists[refused.list];
  if (refused.odt >= list.odts.size() || refused.entry >= list.odts[refused.odt].entries.size()) return error;
  const xcp::OdtEntry& entry = list.odts[refused.odt].entries[refused.entry];
  const auto placed = std::find_if(daq.placements.begin(), daq.placements.end(), [&](const auto& p) {
    return p.list == refused.list && p.offset == entry.offset && p.id < signals.size();
  });
  if (placed == daq.placements.end()) return error;
  Error explained = error;
  explained.message = signals[placed->id].spec.name + ": the ECU refused its ODT entry of " +
                      std::to_string(entry.size) + " bytes (" + error.text() + ")";
  if (error.nativeCode == kErrOutOfRange) {
    const unsigned limit = info.maxOdtEntrySize;
    explained.message += "; the ECU reports MAX_ODT_ENTRY_SIZE " + std::to_string(limit) +
                         (limit == 0 ? ", which is taken as no limit" : "");
  }
  return explained;
}

} // namespace

Error Session::noDaqError() const {
  if (!daqInfoError_) return Error{ErrorCode::unsupported, "the slave offers no DAQ"};
  Error error = *daqInfoError_;
  error.message = "DAQ information could not be read: " + error.text();
  return error;
}

Result<MeasurementPlan> Session::planMeasurement(const MeasurementOptions& options) {
  if (!master_->isConnected()) return Error{ErrorCode::notOpen, "not connected"};
  if (!daqInfo_) return noDaqError();
  const std::vector<std::string>& names = options.signals.empty() ? config_.measurement : options.signals;
  if (names.empty()) return Error{ErrorCode::invalidArgument, "no signals to measure"};

  MeasurementPlan plan;
  std::vector<xcp::DaqSignal> inputs;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string_view entry = names[i];
    std::string_view signalName = entry;
    std::optional<std::uint16_t> event;
    if (const auto at = entry.find('@'); at != std::string_view::npos) {
      signalName = entry.substr(0, at);
      event = parseEvent(entry.substr(at + 1));
      if (!event)
        return Error{ErrorCode::invalidArgument,
                     "signal '" + std::string(entry) + "': the event channel after '@' must be a number from 0 to 65535"};
    }
    auto spec = resolveSignal(signalName);
    if (!spec) return spec.error();
    const std::uint16_t channel =
        event ? *event : (!spec.value().events.empty() ? spec.value().events.front() : config_.daq.defaultEvent);
    xcp::DaqSignal input;
    input.id = i;
    input.address = {spec.value().address, spec.value().addressExtension};
    input.size = static_cast<std::uint8_t>(a2l::dataTypeSize(spec.value().dataType));
    input.event = channel;
    inputs.push_back(input);
    plan.signals.push_back(PlannedSignal{std::move(spec).value(), channel, 0, 0});
  }

  xcp::DaqPlanOptions planOptions;
  planOptions.maxDto = master_->connectInfo().maxDto;
  planOptions.useTimestamps = config_.daq.useTimestamps;
  xcp::PlanFault fault;
  auto daq = xcp::planDaq(inputs, *daqInfo_, planOptions, &fault);
  if (!daq) return explainPlanFault(daq.error(), fault, plan.signals);
  plan.daq = std::move(daq).value();
  for (const xcp::SignalPlacement& placement : plan.daq.placements) {
    if (placement.id >= plan.signals.size()) continue;
    plan.signals[placement.id].daqList = placement.list;
    plan.signals[placement.id].recordOffset = placement.offset;
  }

  plan.load = estimateLinkLoad(plan.daq, *daqInfo_);
  if (auto fits = checkLinkLoad(plan.load.load, options.otherBusLoad); !fits) return fits.error();
  return plan;
}

xcp::BusLoad Session::estimateLinkLoad(const xcp::DaqPlan& daq, const xcp::DaqInfo& info) const {
  if (isUdp()) return {};
  if (isSerial()) return xcp::estimateSerialLoad(daq, info, link_.serialBaud);
  const hal::CanChannelConfig& channel = link_.channelConfig;
  const std::uint32_t nominal = channel.nominal ? channel.nominal->bitrate : 500000;
  // An FD channel without a data timing runs its data phase at the nominal rate.
  std::uint32_t data = 0;
  if (channel.fd) data = channel.data ? channel.data->bitrate : nominal;
  return xcp::estimateCanLoad(daq, info, nominal, link_.canConfig.resId.extended, data,
                              link_.canConfig.maxDlcRequired, link_.canConfig.maxDlc);
}

Result<void> Session::checkLinkLoad(double own, double others) const {
  if (isUdp()) return {};
  const double limit = config_.daq.maxBusLoad;
  if (own + others > limit) {
    char message[200];
    if (others > 0)
      std::snprintf(message, sizeof message,
                    "estimated bus load on %s %.0f %% (this ECU %.0f %%, others %.0f %%) exceeds the limit of %.0f %%",
                    linkName().c_str(), (own + others) * 100, own * 100, others * 100, limit * 100);
    else if (isSerial())
      std::snprintf(message, sizeof message,
                    "estimated load of the serial line %.0f %% at %u baud exceeds the limit of %.0f %% (fewer "
                    "signals, slower events or a higher baud rate)",
                    (own + others) * 100, static_cast<unsigned>(link_.serialBaud), limit * 100);
    else
      std::snprintf(message, sizeof message, "estimated bus load %.0f %% exceeds the limit of %.0f %%",
                    (own + others) * 100, limit * 100);
    return Error{ErrorCode::invalidArgument, message};
  }
  return {};
}

Result<MeasurementPlan> Session::startMeasurement(MeasurementOptions options) {
  if (measurement_) return Error{ErrorCode::alreadyOpen, "measurement already running"};
  auto measurement = std::make_unique<Measurement>();
  measurement->recordSink = options.recordSink;
  measurement->otherBusLoad = options.otherBusLoad;
  if (options.plan) {
    // A plan made before needs the capabilities it was made with.
    if (!master_->isConnected()) return Error{ErrorCode::notOpen, "not connected"};
    if (!daqInfo_) return noDaqError();
    measurement->plan = std::move(*options.plan);
  } else {
    auto planned = planMeasurement(options);
    if (!planned) return planned.error();
    measurement->plan = std::move(planned).value();
  }

  // The group base also numbers the records at the sink when nothing is
  // recorded, so that several ECUs measured together never share a number.
  measurement->groupBase = options.groupBase;
  if (options.writer) {
    measurement->writer = options.writer;
  } else if (!options.recordingDir.empty()) {
    measurement->groupBase = 0;
    storage::RecordingInfo info;
    info.source = recordingSource(*this);
    info.startUtcNs = platform::utcNs();
    info.startHostNs = platform::steadyNs();
    info.groups = recordingGroups(measurement->plan, "");
    info.formatVersion = 2;
    storage::WriterOptions writerOptions;
    writerOptions.queueBytes = 67108864;
    writerOptions.flushIntervalMs = 200;
    auto writer = storage::RecordingWriter::create(options.recordingDir, std::move(info), writerOptions);
    if (!writer) return writer.error();
    measurement->ownWriter = std::move(writer).value();
    measurement->writer = measurement->ownWriter.get();
  }

  // Times told of the measurement count from the recording's start, as the
  // recording's readers do.
  if (measurement->writer) measurement->originNs = measurement->writer->info().startHostNs;
  measurement->daq = measurement->plan.daq;
  measurement->connectInfo = master_->connectInfo();
  measurement->daqInfo = *daqInfo_;
  measurement->linkAtStart = linkLosses(link_);
  measurement->lateResponsesAtStart = master_->statistics().lateResponses;
  // The measurement's supervisor takes over from the idle one.
  stopIdleWatch();
  {
    // Before the first record can come.
    std::vector<SilentListWatch::List> watched;
    const std::vector<storage::GroupInfo> groups = recordingGroups(measurement->plan, "");
    for (std::size_t list = 0; list < groups.size(); ++list)
      watched.push_back({groups[list].name, static_cast<std::uint64_t>(std::max<std::int64_t>(groups[list].cycleNs, 0)),
                         xcp::DaqDecoder::countsMissedCycles(measurement->plan.daq.lists[list], measurement->daqInfo)});
    measurement->silentLists = std::make_unique<SilentListWatch>(std::move(watched), platform::steadyNs());
  }
  measurement_ = std::move(measurement);
  // The slave starts its lists when the start command reaches it, so its
  // first records may come before the answer: without a recording the time
  // origin is taken before the command goes out, and no record lies before it.
  const std::int64_t beforeStartNs = platform::steadyNs();
  if (auto started = startDaq(); !started) {
    // DTOs mean that the slave started after all (its answer was an error,
    // or the wait for it was ended): it must not stream on.
    bool streaming = false;
    {
      std::lock_guard lock(measurement_->decodersMutex);
      streaming = !measurement_->decoders.empty() && measurement_->decoders.back()->statistics().dtos > 0;
    }
    master_->setDtoSink(nullptr);
    if (streaming) {
      const xcp::Master::PendingWaitsEnded stopping(*master_);
      if (auto stopped = xcp::stopDaq(*master_); !stopped && stopped.error().code == ErrorCode::timeout)
        master_->forgetConnection();
    }
    // A recording that never began would pass for an empty one.
    if (measurement_->ownWriter) measurement_->ownWriter->discard();
    measurement_.reset();
    if (master_->isConnected() || state_.load() == SessionState::reconnecting) startIdleWatch();
    return started.error();
  }
  measurement_->startedNs = platform::steadyNs();
  if (measurement_->originNs == 0) measurement_->originNs = beforeStartNs;
  std::vector<std::string> notes;
  {
    std::lock_guard lock(measurement_->decodersMutex);
    notes = measurement_->decoders.front()->notes();
  }
  // Once per measurement: a reconnection's decoder has the same to say.
  for (const std::string& note : notes) {
    logger()->warn("{}", note);
    tellListener(note);
  }
  {
    std::lock_guard lock(watchMutex_);
    watched_ = measurement_.get();
  }
  setState(SessionState::measuring, "");
  const Check check = usesRecordCounter() ? Check::recordCounter : Check::status;
  measurement_->supervisor = std::thread([this, check] { supervise(check); });
  return measurement_->plan;
}

Result<void> Session::startDaq() {
  Measurement& m = *measurement_;
  std::optional<xcp::RefusedEntry> refused;
  xcp::DaqShortage shortage = xcp::DaqShortage::none;
  auto firstPids = xcp::configureDaq(*master_, m.daq.lists, m.daqInfo, &refused, &shortage);
  if (!firstPids)
    return refused ? explainRefusedEntry(firstPids.error(), *refused, m.daq, m.plan.signals, m.daqInfo)
                   : explainShortage(firstPids.error(), shortage, m.plan);
  m.firstPids = std::move(firstPids).value();
  if (auto map = RecordLayoutMap::between(m.plan, m.daq, *this)) {
    m.decoderSink = map.get();
    m.layoutMaps.push_back(std::move(map));
  } else {
    m.decoderSink = this;
  }
  // From here on records are those of the lists started now.
  m.resumed.store(true);
  installDecoder(makeDecoder(m));
  return xcp::startDaq(*master_);
}

std::unique_ptr<xcp::DaqDecoder> Session::makeDecoder(const Measurement& m) {
  auto decoder = std::make_unique<xcp::DaqDecoder>(m.daq, m.daqInfo, m.firstPids);
  decoder->setForeignDtoListener(this);
  decoder->setRecordSink(m.decoderSink);
  return decoder;
}

void Session::installDecoder(std::unique_ptr<xcp::DaqDecoder> decoder) {
  Measurement& m = *measurement_;
  {
    // The records the one before held back go out ahead of the new one's,
    // on the receive thread. Decoders stay until the measurement ends.
    std::lock_guard lock(m.decodersMutex);
    if (!m.decoders.empty()) decoder->replacing(m.decoders.back().get());
  }
  master_->setDtoSink(decoder.get());
  std::lock_guard lock(m.decodersMutex);
  m.decoders.push_back(std::move(decoder));
}

void Session::onRecordDropped(std::uint16_t daqList, std::uint64_t hostNs) {
  Measurement* m = measurement_.get();
  if (m && m->silentLists && !m->valuesStopped.load(std::memory_order_relaxed))
    m->silentLists->onDroppedRecord(daqList, static_cast<std::int64_t>(hostNs));
}

void Session::onRecord(const xcp::DaqRecord& record) {
  // Stable here: the measurement is replaced only after the master's DTO
  // sink was cleared, which waits for the DTO in flight.
  Measurement* m = measurement_.get();
  if (!m || m->valuesStopped.load(std::memory_order_relaxed)) return;
  if (m->silentLists)
    m->silentLists->onRecord(record.daqList, static_cast<std::int64_t>(record.hostNs),
                             static_cast<std::int64_t>(record.timeNs));
  if (m->awaitingData.load(std::memory_order_relaxed)) recordDuringOutage(*m, static_cast<std::int64_t>(record.timeNs));
  m->lastRecordNs.store(record.timeNs, std::memory_order_relaxed);
  const auto group = static_cast<std::uint16_t>(record.daqList + m->groupBase);
  if (m->writer) (void)m->writer->push(group, static_cast<std::int64_t>(record.timeNs), record.data);
  if (!m->recordSink) return;
  if (m->groupBase == 0) {
    m->recordSink->onRecord(record);
  } else {
    xcp::DaqRecord shifted = record;
    shifted.daqList = group;
    m->recordSink->onRecord(shifted);
  }
}

Result<void> Session::stopMeasurement() {
  if (!measurement_) return {};
  Measurement& m = *measurement_;
  {
    // The stop's own commands are outstanding from here on; what comes
    // after it is no more this measurement's business.
    std::lock_guard lock(watchMutex_);
    watched_ = nullptr;
  }
  stopSupervisor(m.supervisor);
  // A list that fell silent since the supervisor's last check.
  tellSilentLists();

  const SessionState state = state_.load();
  std::optional<Error> firstError;
  if (state != SessionState::failed && master_->isConnected()) {
    // A stop ends also when the slave only ever answers EV_CMD_PENDING.
    const xcp::Master::PendingWaitsEnded stopping(*master_);
    if (auto stopped = xcp::stopDaq(*master_); !stopped) {
      firstError = stopped.error();
      // No answer at all, or no end of pending: the link is gone or the
      // slave stuck, and the session ends disconnected instead of sending a
      // DISCONNECT into it.
      if (stopped.error().code == ErrorCode::timeout) master_->forgetConnection();
    }
  } else {
    quietLostSlave();
  }
  master_->setDtoSink(nullptr);
  // The records held back for the one after them, which will not come.
  xcp::DaqDecoder* last = nullptr;
  {
    std::lock_guard lock(m.decodersMutex);
    if (!m.decoders.empty()) last = m.decoders.back().get();
  }
  if (last != nullptr) last->flush();
  {
    std::lock_guard lock(m.decodersMutex);
    m.linkAtStop = linkLosses(link_);
  }
  // An outage that no record ended lasts to the stop, and so do data that
  // stopped again before a reconnect (for longer than the supervisor's check).
  const std::int64_t stopNs = platform::steadyNs();
  endOutagesAtStop(m, stopNs, 1000000 * std::max(config_.reconnect.heartbeatMs, kMinSupervisorPeriodMs));
  keepLossesInRecording(m, stopNs);
  if (m.ownWriter) {
    if (auto closed = m.ownWriter->close(); !closed && !firstError) firstError = closed.error();
  }
  lastStats_ = statistics();
  measurement_.reset();
  if (state != SessionState::failed)
    setState(master_->isConnected() ? SessionState::connected : SessionState::disconnected, "");
  if (state != SessionState::failed && master_->isConnected()) startIdleWatch();
  if (firstError) return *firstError;
  return {};
}

void Session::tellSilentLists() {
  Measurement& m = *measurement_;
  if (!m.silentLists) return;
  for (const std::string& silence : m.silentLists->check(platform::steadyNs())) {
    logger()->warn("{}", silence);
    tellListener(silence);
  }
}

// What the recording lacks beside its outages: the stretches of the lists
// that fell silent, up to their next record or the stop, those whose time
// is unsure, and what the link lost on the way, named by the ECU of this
// session's groups.
void Session::keepLossesInRecording(Measurement& m, std::int64_t stopNs) {
  if (!m.writer) return;
  // A stretch of one list's group.
  const auto keep = [&m](storage::DataGap::Kind kind, std::int64_t fromNs, std::int64_t toNs, std::size_t list,
                         std::string reason) {
    storage::DataGap gap;
    gap.kind = kind;
    gap.startNs = fromNs;
    gap.endNs = toNs;
    gap.groups = {static_cast<std::uint16_t>(m.groupBase + list)};
    gap.reason = std::move(reason);
    m.writer->addGap(gap);
  };
  if (m.silentLists) {
    for (const SilentStretch& stretch : m.silentLists->stretches(stopNs))
      keep(storage::DataGap::Kind::silent, stretch.fromNs, stretch.toNs, stretch.list,
           "silent while the other lists went on");
  }
  xcp::DaqDecoderStats daq;
  LinkLossStats link;
  {
    std::lock_guard lock(m.decodersMutex);
    for (const auto& decoder : m.decoders) {
      addDaqStats(daq, decoder->statistics());
      for (const xcp::LossStretch& loss : decoder->lossStretches())
        keep(storage::DataGap::Kind::lost, loss.fromNs, loss.toNs, loss.list,
             listLossCause(loss.cause) + " (" + lostRecordsText(loss.records, loss.count) + ")");
      for (const xcp::UnplacedStretch& stretch : decoder->unplacedStretches())
        keep(storage::DataGap::Kind::unplaced, stretch.fromNs, stretch.toNs, stretch.list,
             "its time stamps wrapped an unknown number of times");
    }
    link = measuredLinkLosses(m, daq);
  }
  storage::LinkLosses losses;
  const std::vector<storage::GroupInfo>& groups = m.writer->info().groups;
  if (m.groupBase < groups.size()) losses.ecu = groups[m.groupBase].ecu;
  losses.lostPackets = link.lostPackets;
  losses.malformedDatagrams = link.malformedDatagrams;
  losses.badFrames = link.badFrames;
  m.writer->addLinkLosses(losses);
}

LinkLossStats Session::measuredLinkLosses(const Measurement& m, const xcp::DaqDecoderStats& daq) const {
  LinkLossStats link = (m.linkAtStop ? *m.linkAtStop : linkLosses(link_)).since(m.linkAtStart);
  // What the time stamps showed the link lost beyond its own count.
  link.lostPackets += daq.lostUncounted;
  return link;
}

void Session::quietLostSlave() {
  // Connected again after the loss: the owner's disconnect ends the session.
  // A slave that another master took over sends for the other one.
  if (master_->isConnected() || measurement_->valuesStopped.load()) return;
  // The ECU may well be alive: it may have sent nothing, or its DTOs where
  // this session does not listen. One stop of DAQ and one DISCONNECT, each
  // waited for T1 but no more than kQuietLostSlaveWaitMs, without SYNCH or
  // repeat: an ECU that hears them does not stream on after the owner has
  // gone, and one that is gone costs no more than that.
  const xcp::Master::PendingWaitsEnded stopping(*master_);
  auto held = master_->lockTransactions();
  const std::uint64_t t1 = std::min<std::uint64_t>(master_->options().timeoutsMs[0], kQuietLostSlaveWaitMs);
  const auto tell = [](const char* what, const Result<xcp::Cto>& answer) {
    if (!answer) logger()->info("{} of an ECU taken as lost: {}", what, answer.error().text());
    else if (answer.value().data[0] == xcp::pidError)
      logger()->info("{} of an ECU taken as lost: the ECU refused it", what);
  };
  tell("stopping DAQ", master_->transact(held, xcp::encodeStartStopSynch(0), t1));
  tell("ending the XCP session", master_->transact(held, xcp::encodeDisconnect(), t1));
}

std::vector<storage::GroupInfo> Session::recordingGroups(const MeasurementPlan& plan, const std::string& ecu) const {
  std::vector<storage::GroupInfo> groups;
  for (std::size_t list = 0; list < plan.daq.lists.size(); ++list) {
    const xcp::DaqList& daqList = plan.daq.lists[list];
    const xcp::DaqEvent* event = daqInfo_ ? daqInfo_->findEvent(daqList.event) : nullptr;
    storage::GroupInfo group;
    group.name = event && !event->name.empty() ? event->name : "event " + std::to_string(daqList.event);
    group.recordSize = daqList.recordSize;
    if (event) group.cycleNs = static_cast<std::int64_t>(event->cycleNs) * std::max<std::int64_t>(daqList.prescaler, 1);
    group.ecu = ecu;
    for (const PlannedSignal& planned : plan.signals) {
      if (planned.daqList != list) continue;
      const SignalSpec& spec = planned.spec;
      storage::SignalInfo signal;
      signal.name = spec.name;
      signal.description = spec.longIdentifier;
      signal.displayName = spec.displayIdentifier;
      signal.type = spec.dataType;
      signal.byteOrder = spec.msbFirst ? a2l::ByteOrder::MsbFirst : a2l::ByteOrder::MsbLast;
      signal.bitMask = spec.bitMask;
      signal.recordOffset = planned.recordOffset;
      signal.conversion = spec.conversion.spec;
      group.signals.push_back(std::move(signal));
    }
    groups.push_back(std::move(group));
  }
  return groups;
}

SessionStats Session::statistics() const {
  SessionStats stats;
  if (Measurement* m = measurement_.get()) {
    {
      std::lock_guard lock(m->decodersMutex);
      for (const auto& decoder : m->decoders) {
        addDaqStats(stats.daq, decoder->statistics());
        stats.listLossCount += decoder->lossStretchCount();
        const std::size_t room = kListLossesHeld - std::min(kListLossesHeld, stats.listLosses.size());
        for (const xcp::LossStretch& loss : decoder->lossStretches(room))
          stats.listLosses.push_back({loss.list, storage::secondsAfter(loss.fromNs, m->originNs),
                                      storage::secondsAfter(loss.toNs, m->originNs), loss.cause, loss.records,
                                      loss.count});
      }
      stats.link = measuredLinkLosses(*m, stats.daq);
      if (m->silentLists) {
        const std::int64_t nowNs = platform::steadyNs();
        stats.daq.missedCycles += m->silentLists->missedCycles(nowNs);
        stats.silentLists = m->silentLists->silences();
        stats.listsWithoutRecord = m->silentLists->listsWithoutRecord(nowNs);
      }
    }
    if (m->writer) stats.writer = m->writer->statistics();
    stats.timeOriginNs = m->originNs;
    stats.reconnects = m->reconnects.load();
    stats.connectionLosses = m->connectionLosses.load();
    if (const std::int64_t byEcu = m->lossByEcuAfterNs.load(); byEcu >= 0)
      stats.ecuEndedSessionAt = static_cast<double>(byEcu) / 1e9;
    if (const std::int64_t overloaded = m->lossByOverloadAfterNs.load(); overloaded >= 0)
      stats.ecuOverloadedFrom = static_cast<double>(overloaded) / 1e9;
    stats.foreignResponses = m->foreignResponses.load();
    stats.lateResponses = master_->statistics().lateResponses - m->lateResponsesAtStart;
    {
      std::lock_guard lock(m->outageMutex);
      stats.timeWithoutDataNs = m->withoutDataNs;
      if (m->openOutage)
        stats.timeWithoutDataNs += static_cast<std::uint64_t>(
            std::max<std::int64_t>(platform::steadyNs() - m->openOutage->startNs, 0));
    }
    if (m->valuesStopped.load()) {
      std::lock_guard lock(m->mutex);
      stats.valuesStoppedBy = m->stoppedBy;
    }
  } else {
    stats = lastStats_;
  }
  stats.can = link_.channel ? link_.channel->channel().statistics() : hal::CanChannelStats{};
  return stats;
}

} // namespace q7::session
