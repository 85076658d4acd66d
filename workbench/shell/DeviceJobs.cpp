// The jobs that change and connect the ECUs and buses of the open project.
// Each post operation copies its arguments into a job for the worker; only
// jobs touch the workspace and the listeners.
#include <utility>

#include "platform/Logger.h"
#include "session/Workspace.h"
#include "workbench/catalogue/Catalogue.h"
#include "workbench/shell/App.h"
#include "workbench/shell/DeviceReplace.h"

namespace q7::gui {
namespace {

std::string fileNameText(const std::filesystem::path& path) { return path.filename().string(); }

// Turns the project's entry into the form the workspace takes. A bitrate that is not set leaves
// the timing unset. A data bitrate counts only with FD: an entry with fd off and 2000000 as data
// bitrate gets no data timing, so busEntryOf later returns it without one.
session::BusConfig busConfigOf(const BusEntry& entry) {
  session::BusConfig config;
  config.name = entry.name;
  config.dbc = entry.dbc;
  config.channel.interfaceName = entry.interface;
  config.channel.fd = entry.fd;
  if (entry.bitrate) config.channel.nominal = hal::CanBitTiming{*entry.bitrate, 0};
  if (entry.fd && entry.dataBitrate) config.channel.data = hal::CanBitTiming{*entry.dataBitrate, 0};
  return config;
}

// The way back from busConfigOf, for publishing and for replacing. The name comes from the caller,
// since the workspace's name for the bus is the one to keep and may differ from the configured
// one.
BusEntry busEntryOf(const std::string& name, const session::DbcSource& bus) {
  const session::BusConfig& config = bus.config();
  BusEntry entry;
  entry.name = name;
  entry.dbc = config.dbc;
  entry.interface = config.channel.interfaceName;
  if (config.channel.nominal) entry.bitrate = config.channel.nominal->bitrate;
  entry.fd = config.channel.fd;
  if (config.channel.data) entry.dataBitrate = config.channel.data->bitrate;
  return entry;
}

// Finds the index of the first slot with this name, or nothing if there is none. It works for ECU
// and bus slots alike, as it needs only their name member.
template <typename Slot>
std::optional<std::size_t> positionOf(const std::vector<Slot>& slots, const std::string& name) {
  for (std::size_t i = 0; i < slots.size(); ++i)
    if (slots[i].name == name) return i;
  return std::nullopt;
}

} // namespace

// ---- posting, GUI thread ----

void App::postSetEcus(std::vector<EcuEntry> ecus, std::vector<BusEntry> buses) {
  // The project gets its copies before the lambda below moves the arguments away; the other order
  // would leave it with emptied lists.
  project.ecus = ecus;
  project.buses = buses;
  // Numbers the job on the GUI thread, so that takeDeviceSetLocked can tell whether a published
  // set answers the newest job or an older one.
  const std::uint64_t job = ++deviceJobsPosted;
  worker.post([this, ecus = std::move(ecus), buses = std::move(buses), job] {
    doSetEcus(ecus, buses);
    publishDevices(job);
  });
}

// The project is changed here at once, and the worker's answer corrects it later if the workspace
// decides otherwise. An empty `replaces` adds; a name in it replaces that ECU. The recording comes
// before the moves into the job, which empty both arguments.
void App::postAddEcu(EcuEntry entry, std::string replaces, std::uint64_t requestId) {
  deviceSetChanged = true;
  recordEcu(entry, replaces);
  const std::uint64_t job = ++deviceJobsPosted;
  worker.post([this, entry = std::move(entry), replaces = std::move(replaces), requestId, job] {
    const std::string errorText = doAddEcu(entry, replaces);
    // The project's answer first: an editor that sees its result finds it.
    publishDevices(job);
    storeRequestResult(requestId, errorText);
  });
}

// The same course as postAddEcu, for a bus: record, number the job, do it, publish, then answer
// the request.
void App::postAddBus(BusEntry entry, std::string replaces, std::uint64_t requestId) {
  deviceSetChanged = true;
  recordBus(entry, replaces);
  const std::uint64_t job = ++deviceJobsPosted;
  worker.post([this, entry = std::move(entry), replaces = std::move(replaces), requestId, job] {
    const std::string errorText = doAddBus(entry, replaces);
    // The project's answer first: an editor that sees its result finds it.
    publishDevices(job);
    storeRequestResult(requestId, errorText);
  });
}

// Takes the name of an ECU or of a bus, since doRemoveEcu looks among both. No request id goes
// along: a refusal shows only in the log, and the published set brings the device back into the
// project.
void App::postRemoveEcu(const std::string& name) {
  deviceSetChanged = true;
  forgetDevice(name);
  const std::uint64_t job = ++deviceJobsPosted;
  worker.post([this, name, job] {
    doRemoveEcu(name);
    publishDevices(job);
  });
}

// Connecting changes no entry of the project, so the job gets no number and publishes no device
// set. An empty name means every ECU and bus.
void App::postConnect(const std::string& name) {
  worker.post([this, name] { doConnect(name); });
}

void App::postDisconnect(const std::string& name) {
  worker.post([this, name] { doDisconnect(name); });
}

void App::postSendText(const std::string& ecu, const std::string& line) {
  worker.post([this, ecu, line] { doSendText(ecu, line); });
}

// Takes the worker's device set into the project; the caller holds shared.mutex. With jobs 5 and 6
// posted, the set of job 5 is passed over and that of job 6 is taken. The second test takes each
// set once, so that later calls do not copy it again.
void App::takeDeviceSetLocked() {
  // An answer to an older job would undo what was posted after it.
  if (shared.devices.job != deviceJobsPosted || shared.devices.job == deviceJobTaken) return;
  project.ecus = shared.devices.ecus;
  project.buses = shared.devices.buses;
  deviceJobTaken = shared.devices.job;
}

void App::finishDeviceJobs() {
  // Waits before locking: publishDevices needs the same mutex on the worker, so waiting with the
  // lock held would block both threads.
  worker.waitIdle();
  std::lock_guard lock(shared.mutex);
  takeDeviceSetLocked();
}

// Publishes what the workspace holds after a job, with the names it gave. Entries that could not
// be loaded follow behind the loaded ones, so they stay in the project but lose their place among
// the others. The set is built before the lock is taken, which keeps the GUI thread waiting only
// for the move.
void App::publishDevices(std::uint64_t job) {
  DeviceSet devices;
  devices.job = job;
  for (const session::SessionSlot& slot : workspace->ecus())
    devices.ecus.push_back({slot.name, slot.session->config()});
  for (const session::BusSlot& slot : workspace->buses()) devices.buses.push_back(busEntryOf(slot.name, *slot.source));
  devices.ecus.insert(devices.ecus.end(), unloadedEcus.begin(), unloadedEcus.end());
  devices.buses.insert(devices.buses.end(), unloadedBuses.begin(), unloadedBuses.end());
  std::lock_guard lock(shared.mutex);
  shared.devices = std::move(devices);
}

// ---- jobs, worker thread ----

void App::doCreateWorkspace() {
  auto created = std::make_unique<session::Workspace>(session::ChannelFactory{}, stopRequest);
  // The earlier workspace dies after the new one is in place.
  std::unique_ptr<session::Workspace> old = std::exchange(workspace, std::move(created));
}

// Ends the measurement while sessions and listeners still exist, then takes the listeners off the
// sessions before either side is destroyed. Without a workspace only the listeners are cleared.
void App::doShutdown() {
  if (workspace) {
    doStopMeasurement();
    for (const session::SessionSlot& slot : workspace->ecus()) slot.session->setListener(nullptr);
    // Moving it out first makes `workspace` null before the sessions are destroyed. The listeners
    // are cleared after that, so they outlive the sessions that pointed to them.
    std::unique_ptr<session::Workspace> old = std::move(workspace);
    old.reset();
  }
  listeners.clear();
}

// Adds the ECU, gives it a listener and logs what its A2L holds. Returns the name the workspace
// chose, which callers must use from then on, or the workspace's error with no listener made.
Result<std::string> App::addEcuToWorkspace(const EcuEntry& entry) {
  Result<std::string> added = workspace->addEcu(entry);
  if (!added) return added;
  const std::string name = added.value();
  session::Session* session = workspace->findEcu(name);
  auto listener = std::make_unique<EcuListener>(this, name);
  // The session keeps a plain pointer, and the map below owns the listener. Moving the unique_ptr
  // into the map does not move the listener itself, so the pointer stays valid.
  session->setListener(listener.get());
  listeners[name] = std::move(listener);
  const a2l::A2lFile& a2l = session->a2l();
  // Only the first module is counted and described; front() relies on there being at least one.
  const a2l::Module& module = a2l.modules.front();
  std::string line = name + ": A2L " + fileNameText(entry.config.a2l) + ", " +
                     std::to_string(module.measurements.size()) + " measurements, " +
                     std::to_string(module.characteristics.size()) + " parameters, " + session->linkName();
  // The browser lists single values only; say so, or the counts do not match what it shows.
  if (const LeftOutParameters left = parametersLeftOut(module); left.count != 0)
    line += " - " + std::to_string(left.count) +
            " of the parameters are not in the signal browser, which lists single values (VALUE) only: " +
            left.kinds;
  log(line);
  // The session leaves the reader's warnings to its owner, so they carry the ECU's name.
  for (const std::string& warning : a2l.warnings) log(name + ": A2L: " + warning, LogLevel::warning);
  return name;
}

// The counterpart of addEcuToWorkspace for a bus. No listener is set here, which is why buses are
// removed directly through the workspace.
Result<std::string> App::addBusToWorkspace(const BusEntry& entry) {
  Result<std::string> added = workspace->addBus(busConfigOf(entry));
  if (!added) return added;
  const std::string name = added.value();
  const session::DbcSource* bus = workspace->findBus(name);
  log(name + ": DBC " + fileNameText(entry.dbc) + ", " + std::to_string(bus->database().messages.size()) +
      " messages, " + std::to_string(bus->busSignals().size()) + " signals, " + entry.interface);
  for (const std::string& warning : bus->database().warnings) log(name + ": DBC: " + warning, LogLevel::warning);
  return name;
}

// Removes the ECU together with its listener. An unknown name counts as success, so callers that
// care must look for the ECU first.
Result<void> App::removeEcuFromWorkspace(const std::string& name) {
  session::Session* session = workspace->findEcu(name);
  if (session == nullptr) return {};
  // A session never calls a listener that is gone: it loses it first and
  // gets it back when it stays.
  session->setListener(nullptr);
  Result<void> removed = workspace->removeEcu(name);
  auto listener = listeners.find(name);
  if (!removed) {
    // The removal was refused, so the session is still there and gets its listener back; otherwise
    // its events would be lost from now on.
    session->setListener(listener != listeners.end() ? listener->second.get() : nullptr);
    return removed;
  }
  // Erased only now, with the session gone. After the successful removal `session` is dangling and
  // must not be used any more.
  if (listener != listeners.end()) listeners.erase(listener);
  return {};
}

// Replaces the whole device set: stop, empty the workspace, load the new entries one by one. An
// entry that fails is logged and kept aside while the next ones still load, so one missing file
// does not cost the other devices.
void App::doSetEcus(const std::vector<EcuEntry>& ecus, const std::vector<BusEntry>& buses) {
  // Nothing measures afterwards, so none of the removals below is refused.
  doStopMeasurement();
  // Takes the first one again and again, because each removal shortens the list that an index or
  // iterator would refer to.
  while (!workspace->ecus().empty()) {
    // A copy, since the slot and its name go with the removal while the error line may still need
    // the name.
    const std::string name = workspace->ecus().front().name;
    if (Result<void> removed = removeEcuFromWorkspace(name); !removed) {
      // A removal that failed must not loop forever.
      log(name + ": " + removed.error().text(), LogLevel::error);
      break;
    }
  }
  while (!workspace->buses().empty()) {
    const std::string name = workspace->buses().front().name;
    if (Result<void> removed = workspace->removeBus(name); !removed) {
      log(name + ": " + removed.error().text(), LogLevel::error);
      break;
    }
  }
  // What cannot be loaded now stays in the project, so that a save keeps it.
  unloadedEcus.clear();
  unloadedBuses.clear();
  for (const EcuEntry& entry : ecus) {
    Result<std::string> added = addEcuToWorkspace(entry);
    if (!added) {
      // An entry without a name would have got one on loading; as that failed, the file name has
      // to identify it in the log.
      std::string label = entry.name.empty() ? fileNameText(entry.config.a2l) : entry.name;
      log(label + ": " + added.error().text(), LogLevel::error);
      unloadedEcus.push_back(entry);
    }
  }
  for (const BusEntry& entry : buses) {
    Result<std::string> added = addBusToWorkspace(entry);
    if (!added) {
      std::string label = entry.name.empty() ? fileNameText(entry.dbc) : entry.name;
      log(label + ": " + added.error().text(), LogLevel::error);
      unloadedBuses.push_back(entry);
    }
  }
  // Once at the end rather than per device, so the catalogue is built from the finished set.
  rebuildCatalog();
}

// Leaves the answer for the editor that asked, which fetches it with takeRequestResult. An empty
// text means success. Id 0 stands for no request, and storing an answer under it would leave it in
// the map for good.
void App::storeRequestResult(std::uint64_t requestId, const std::string& errorText) {
  if (requestId == 0) return;
  std::lock_guard lock(shared.mutex);
  shared.requestResults[requestId] = errorText;
}

void App::logReplacedDisconnected(const std::string& name) {
  log(name + " disconnected: its new settings take effect at the next connect");
}

// Supplies addOrReplaceDevice with the ECU operations of the workspace and returns its text for
// the editor, empty on success.
std::string App::doAddEcu(const EcuEntry& entry, const std::string& replaces) {
  // The initialisers follow the member order of DeviceOperations: find, position, place, remove,
  // add, log. Some share a signature, so swapping two can still compile.
  const DeviceOperations<EcuEntry> ecus{
      "ECU",
      [this](const std::string& name) -> std::optional<EcuEntry> {
        const session::Session* session = workspace->findEcu(name);
        if (session == nullptr) return std::nullopt;
        // Taken from the live session, so this is what gets added again if the new entry fails.
        return EcuEntry{name, session->config()};
      },
      [this](const std::string& name) { return positionOf(workspace->ecus(), name); },
      [this](const std::string& name, std::size_t position) { workspace->placeEcu(name, position); },
      [this](const std::string& name) {
        const session::Session* session = workspace->findEcu(name);
        // The state has to be read before the removal, which destroys the session. The line about
        // the lost connection is logged only if the removal went through.
        const bool wasActive = session != nullptr && isActive(session->state());
        Result<void> removed = removeEcuFromWorkspace(name);
        if (removed && wasActive) logReplacedDisconnected(name);
        return removed;
      },
      [this](const EcuEntry& added) { return addEcuToWorkspace(added); },
      [this](const std::string& text, LogLevel level) { log(text, level); }};
  const std::string errorText = addOrReplaceDevice(ecus, entry, replaces);
  // Also after a failure: the old ECU may have been removed and put back as a new session, or be
  // gone, so the earlier catalogue no longer fits.
  rebuildCatalog();
  return errorText;
}

// The same as doAddEcu with the bus operations.
std::string App::doAddBus(const BusEntry& entry, const std::string& replaces) {
  const DeviceOperations<BusEntry> buses{
      "bus",
      [this](const std::string& name) -> std::optional<BusEntry> {
        const session::DbcSource* bus = workspace->findBus(name);
        if (bus == nullptr) return std::nullopt;
        return busEntryOf(name, *bus);
      },
      [this](const std::string& name) { return positionOf(workspace->buses(), name); },
      [this](const std::string& name, std::size_t position) { workspace->placeBus(name, position); },
      [this](const std::string& name) {
        const session::DbcSource* bus = workspace->findBus(name);
        const bool wasConnected = bus != nullptr && bus->isConnected();
        // Directly through the workspace, as there is no listener to detach.
        Result<void> removed = workspace->removeBus(name);
        if (removed && wasConnected) logReplacedDisconnected(name);
        return removed;
      },
      [this](const BusEntry& added) { return addBusToWorkspace(added); },
      [this](const std::string& text, LogLevel level) { log(text, level); }};
  const std::string errorText = addOrReplaceDevice(buses, entry, replaces);
  rebuildCatalog();
  return errorText;
}

// Removes whatever bears this name: a loaded bus, entries that could not be loaded, and a loaded
// ECU. The steps do not exclude each other, so a name used in more than one place goes from each.
// A refused removal is logged and ends the job.
void App::doRemoveEcu(const std::string& name) {
  if (workspace->findBus(name) != nullptr) {
    Result<void> removed = workspace->removeBus(name);
    if (!removed) {
      log(name + ": " + removed.error().text(), LogLevel::error);
      return;
    }
    log(name + " removed");
  }
  // One the workspace could not load goes from the project all the same.
  const std::size_t unloaded = std::erase_if(unloadedEcus, [&](const EcuEntry& e) { return e.name == name; }) +
                               std::erase_if(unloadedBuses, [&](const BusEntry& e) { return e.name == name; });
  if (unloaded != 0) log(name + " removed");
  // No ECU of that name is loaded, so the work is done; the catalogue may still have to lose a
  // bus.
  if (workspace->findEcu(name) == nullptr) {
    rebuildCatalog();
    return;
  }
  if (Result<void> removed = removeEcuFromWorkspace(name); !removed) {
    log(name + ": " + removed.error().text(), LogLevel::error);
    return;
  }
  log(name + " removed");
  rebuildCatalog();
}

// Connects the named device, or all of them for an empty name, buses before ECUs. A failure is
// reported and the loop goes on, so one absent ECU does not keep the others offline.
void App::doConnect(const std::string& name) {
  if (workspace->ecus().empty() && workspace->buses().empty()) {
    log("no ECU or bus configured (Devices > ECUs and buses)", LogLevel::warning);
    return;
  }
  // Indices, since the lists are read again after each connect.
  for (std::size_t i = 0; i < workspace->buses().size(); ++i) {
    const session::BusSlot& slot = workspace->buses()[i];
    if ((!name.empty() && slot.name != name) || slot.source->isConnected()) continue;
    // Copied before connecting, so the messages do not depend on the slot reference still being
    // valid afterwards.
    const std::string busName = slot.name;
    Result<void> connected = slot.source->connect();
    if (!connected) reportConnectError(busName, connected.error());
    else log(busName + ": listening on " + workspace->buses()[i].source->config().channel.interfaceName);
  }
  for (std::size_t i = 0; i < workspace->ecus().size(); ++i) {
    const session::SessionSlot& slot = workspace->ecus()[i];
    // A failed session connects anew; while its measurement runs the session refuses and says so.
    if ((!name.empty() && slot.name != name) || !needsConnection(slot.session->state())) continue;
    const std::string ecuName = slot.name;
    session::Session& session = *slot.session;
    Result<xcp::ConnectInfo> connected = session.connect();
    if (!connected) {
      reportConnectError(ecuName, connected.error());
    } else {
      // In the XCP connect answer, bit 2 of the resource byte stands for DAQ: 0x05 & 0x04 is 4 and
      // adds the remark, 0x01 & 0x04 is 0 and adds none.
      log(ecuName + ": connected on " + session.linkName() +
          ((connected.value().resource & 0x04) != 0 ? " (DAQ)" : ""));
      checkWrittenValues(ecuName);
    }
  }
  rebuildCatalog();
}

// Disconnects one device, or all for an empty name. A single device is refused while a measurement
// needs it; disconnecting all stops the measurement first.
void App::doDisconnect(const std::string& name) {
  bool known = true;
  if (!name.empty()) {
    if (session::DbcSource* bus = workspace->findBus(name)) {
      // A bus is refused during any measurement, as buses are recorded in each one. An ECU below
      // is refused only if it takes part itself.
      if (workspace->isMeasuring()) {
        log(name + ": stop the measurement first", LogLevel::warning);
        return;
      }
      bus->disconnect();
    } else if (session::Session* session = workspace->findEcu(name)) {
      if (workspace->isMeasuring() && session->hasMeasurement()) {
        log(name + ": stop the measurement first", LogLevel::warning);
        return;
      }
      session->disconnect();
    } else {
      // Still refreshes the states, but never claims a disconnect that did not happen.
      known = false;
    }
  } else {
    // The usual stop first: its lines, its error and the packing of its recording.
    doStopMeasurement();
    workspace->disconnectAll();
    latestValues.clear();
  }
  const std::string text = name.empty()  ? std::string("all ECUs disconnected")
                           : known       ? name + " disconnected"
                                         : name + ": no ECU or bus of that name";
  const LogLevel level = known ? LogLevel::info : LogLevel::warning;
  // Written before the lock, so the GUI thread does not wait for the process log. State and log
  // line then go out under one lock, and the GUI cannot see one without the other.
  writeToProcessLog(level, text);
  std::lock_guard lock(shared.mutex);
  publishStateLocked();
  appendLogLine(shared.logLines, shared.droppedLines, level, text);
}

// An ECU that is not in the workspace is passed over silently; a text that could not be sent is
// logged with the advice to connect.
void App::doSendText(const std::string& ecu, const std::string& line) {
  session::Session* session = workspace->findEcu(ecu);
  if (session == nullptr) return;
  Result<void> sent = session->sendText(line);
  if (!sent) log(ecu + ": " + sent.error().text() + " (connect first)", LogLevel::warning);
}

} // namespace q7::gui
