/*
 * Runs one measurement over the ECUs and buses of a workspace, from resolving signal names to
 * closing the recording. A start first checks and plans everything, numbering the recording groups
 * across all sources, then creates the writer, and only then starts the sources one by one. The
 * indices of started sources go into measuringEcus_ and measuringBuses_, which define whether a
 * measurement runs and what stopMeasurement has to stop. If a source refuses to start,
 * abandonStart uses those same lists to undo the part already running.
 */
#include <algorithm>
#include <chrono>
#include <map>

#include "platform/ProcessServices.h"
#include "platform/SteadyClock.h"
#include "session/Workspace.h"

namespace q7::session {

namespace {

// Group numbers are 16-bit.
constexpr std::size_t kMaxGroups = 65535;

} // namespace

Result<std::vector<Workspace::SourcePlan>> Workspace::startMeasurement(const MeasurementRequest& request) {
  if (isMeasuring()) return Error{ErrorCode::alreadyOpen, "measurement already running"};

  // Each ECU's signals, in the request's order, duplicates kept.
  std::vector<std::vector<std::string>> ecuSignals(ecus_.size());
  // Every name is resolved before anything is planned, so one unknown name refuses the whole
  // request with nothing to undo.
  for (const std::string& qualified : request.signals) {
    const auto [source, signal] = splitQualifiedName(qualified);
    if (const DbcSource* bus = findBus(source)) {
      // The bus check ignores an '@' and what follows it. Without an '@', find gives npos and
      // substr keeps the whole name.
      const std::string_view bare = signal.substr(0, signal.find('@'));
      const auto& signals = bus->busSignals();
      const bool known = std::any_of(signals.begin(), signals.end(),
                                     [&](const PlannedSignal& planned) { return planned.spec.name == bare; });
      if (!known) return Error{ErrorCode::notFound, "unknown signal '" + qualified + "'"};
      // A bus signal is only checked, not collected: each bus is measured with all its signals,
      // whether the request names it or not.
      continue;
    }
    // An index equal to ecus_.size() means not found.
    std::size_t ecu = ecus_.size();
    // With a single ECU, a signal may leave out the source name.
    if (source.empty() && ecus_.size() == 1) {
      ecu = 0;
    } else {
      for (std::size_t i = 0; i < ecus_.size(); ++i)
        if (ecus_[i].name == source) ecu = i;
    }
    if (ecu == ecus_.size()) return Error{ErrorCode::notFound, "unknown ECU in '" + qualified + "'"};
    ecuSignals[ecu].emplace_back(signal);
  }
  const bool anyEcu = std::any_of(ecuSignals.begin(), ecuSignals.end(), [](const auto& list) { return !list.empty(); });
  // Buses alone are enough for a measurement, even with an empty signal list.
  if (!anyEcu && buses_.empty()) return Error{ErrorCode::invalidArgument, "no signals to measure"};

  std::vector<SourcePlan> plans;
  std::vector<std::size_t> planEcus; // the ECU index of each ECU plan
  std::vector<double> otherLoads;    // the load of the ECUs planned before it on its link, for each ECU plan
  std::vector<storage::GroupInfo> groups;
  std::map<std::string, double> linkLoad; // planned load fraction per link name
  for (std::size_t i = 0; i < ecus_.size(); ++i) {
    if (ecuSignals[i].empty()) continue;
    Session& session = *ecus_[i].session;
    MeasurementOptions options;
    options.signals = ecuSignals[i];
    // A link seen for the first time starts at 0. If two ECUs share a link and the first is
    // planned at 0.30, the second is planned with otherBusLoad 0.30, and a third would get the sum
    // of both.
    options.otherBusLoad = linkLoad[session.linkName()];
    auto planned = session.planMeasurement(options);
    if (!planned) return withContext(ecus_[i].name, planned.error());
    linkLoad[session.linkName()] += planned.value().load.load;
    SourcePlan plan;
    plan.name = ecus_[i].name;
    // The number of groups so far is the base of the next source: if the first ECU brings 3
    // groups, its base is 0 and the next source starts at 3.
    plan.groupBase = static_cast<std::uint16_t>(groups.size());
    plan.plan = std::move(planned).value();
    for (auto& group : session.recordingGroups(plan.plan, ecus_[i].name)) groups.push_back(std::move(group));
    plans.push_back(std::move(plan));
    planEcus.push_back(i);
    // Kept for the start below, because linkLoad has by then grown to include this ECU itself and
    // those planned after it.
    otherLoads.push_back(options.otherBusLoad);
  }
  // Bus plans follow all ECU plans, one for each bus in the order of buses_; the start below
  // computes the bus index from this.
  for (const BusSlot& bus : buses_) {
    SourcePlan plan;
    plan.name = bus.name;
    plan.groupBase = static_cast<std::uint16_t>(groups.size());
    plan.plan.signals = bus.source->busSignals();
    plan.isBus = true;
    for (auto& group : bus.source->recordingGroups(bus.name)) groups.push_back(std::move(group));
    plans.push_back(std::move(plan));
  }
  // Checked before anything is created; below it no groupBase has wrapped.
  if (groups.size() > kMaxGroups) return Error{ErrorCode::invalidArgument, "too many recording groups"};

  if (!request.recordingDir.empty()) {
    storage::RecordingInfo info;
    info.source = sourceText(plans);
    info.startHostNs = platform::steadyNs();
    info.startUtcNs = platform::utcNs();
    info.groups = std::move(groups);
    info.formatVersion = 2;
    auto created = storage::RecordingWriter::create(request.recordingDir, std::move(info),
                                                    storage::WriterOptions{67108864, 200});
    // Nothing has started and writer_ is still empty, so there is nothing to abandon here.
    if (!created) return created.error();
    writer_ = std::move(created).value();
  }

  std::size_t ecuPlan = 0;
  for (std::size_t p = 0; p < plans.size(); ++p) {
    SourcePlan& plan = plans[p];
    if (!plan.isBus) {
      const std::size_t index = planEcus[ecuPlan];
      MeasurementOptions options;
      options.otherBusLoad = otherLoads[ecuPlan++];
      // Null when no recording directory was given; the sources are then started without a writer.
      options.writer = writer_.get();
      options.plan = plan.plan;
      options.groupBase = plan.groupBase;
      options.recordSink = request.recordSink;
      auto started = ecus_[index].session->startMeasurement(std::move(options));
      if (!started) {
        abandonStart();
        return withContext(plan.name, started.error());
      }
      // The plan returned by the start replaces the planned one, so the caller sees what the
      // session reports as running.
      plan.plan = std::move(started).value();
      // Entered only after a successful start, so that abandonStart does not stop a source that
      // never ran.
      measuringEcus_.push_back(index);
    } else {
      // With 2 ECU plans, plan 3 is bus 1.
      const std::size_t index = p - planEcus.size();
      auto started = buses_[index].source->startMeasurement(writer_.get(), plan.groupBase, request.recordSink);
      if (!started) {
        abandonStart();
        return started.error();
      }
      measuringBuses_.push_back(index);
    }
  }
  return plans;
}

// Taking the writer out of writer_ first keeps stopMeasurement from closing the recording and from
// overwriting lastWriterStats_, so recordingStats goes on reporting the last finished recording.
void Workspace::abandonStart() {
  // The sources write into the recording until they stop: it goes after them.
  std::unique_ptr<storage::RecordingWriter> writer = std::move(writer_);
  (void)stopMeasurement();
  // A start refused leaves no recording behind: no folder to open or pack.
  if (writer) writer->discard();
}

// An error does not end the loop: the remaining ECUs, the buses and the recording are still
// stopped, and only the first ECU error is kept. With nothing running it does nothing and reports
// success, so the destructor and disconnectAll may call it at any time.
StopResult Workspace::stopMeasurement() {
  StopResult result;
  for (const std::size_t index : measuringEcus_) {
    auto stopped = ecus_[index].session->stopMeasurement();
    if (!stopped && !result.ecuError) result.ecuError = withContext(ecus_[index].name, stopped.error());
  }
  measuringEcus_.clear();
  for (const std::size_t index : measuringBuses_) buses_[index].source->stopMeasurement();
  measuringBuses_.clear();
  if (writer_) {
    if (auto closed = writer_->close(); !closed) result.recordingError = closed.error();
    // Read after closing and before the writer goes, for recordingStats to return later.
    lastWriterStats_ = writer_->statistics();
    writer_.reset();
  }
  return result;
}

storage::WriterStats Workspace::recordingStats() const {
  return writer_ ? writer_->statistics() : lastWriterStats_;
}

// Builds the recording's description of its sources, joined by "; ". An ECU on a serial link reads
// like "Engine (XCP on serial COM3, 115200 baud, engine.a2l)". Only the file name of the A2L or
// DBC is given, without its folder.
std::string Workspace::sourceText(const std::vector<SourcePlan>& plans) const {
  std::string text;
  for (const SourcePlan& plan : plans) {
    if (!text.empty()) text += "; ";
    text += plan.name + " (";
    if (!plan.isBus) {
      // The plan names were copied from the slots and the lists have not changed since, so the
      // lookup finds its ECU.
      const Session* session = findEcu(plan.name);
      if (session->isUdp())
        text += "XCP on UDP/IP " + session->linkAddress();
      else if (session->isSerial())
        text += "XCP on serial " + session->linkAddress() + ", " +
                std::to_string(session->serialBaud()) + " baud";
      else
        text += "XCP on CAN " + session->linkName();
      text += ", " + platform::pathToUtf8(session->config().a2l.filename()) + ")";
    } else {
      const DbcSource* bus = findBus(plan.name);
      text += "DBC on " + bus->config().channel.interfaceName + ", " +
              platform::pathToUtf8(bus->config().dbc.filename()) + ")";
    }
  }
  return text;
}

} // namespace q7::session
