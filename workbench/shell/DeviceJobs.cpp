// The jobs that change and connect the ECUs and buses of the open project.
// Each post operation copies its arguments into a job for the worker; only
// jobs touch the workspace and the listeners.
#include <utility>

#include "platform/Logger.h"
#include "session/Workspace.h"
#include "workbench/shell/App.h"

namespace q7::gui {
namespace {

std::string fileNameText(const std::filesystem::path& path) { return path.filename().string(); }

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

} // namespace

// ---- posting, GUI thread ----

void App::postSetEcus(std::vector<EcuEntry> ecus, std::vector<BusEntry> buses) {
  project.ecus = ecus;
  project.buses = buses;
  worker.post([this, ecus = std::move(ecus), buses = std::move(buses)] { doSetEcus(ecus, buses); });
}

void App::postAddEcu(EcuEntry entry, std::string replaces, std::uint64_t requestId) {
  deviceSetChanged = true;
  if (requestId != 0) deviceSetBefore[requestId] = {project.ecus, project.buses};
  recordEcu(entry, replaces);
  worker.post([this, entry = std::move(entry), replaces = std::move(replaces), requestId] {
    doAddEcu(entry, replaces, requestId);
  });
}

void App::postAddBus(BusEntry entry, std::string replaces, std::uint64_t requestId) {
  deviceSetChanged = true;
  if (requestId != 0) deviceSetBefore[requestId] = {project.ecus, project.buses};
  recordBus(entry, replaces);
  worker.post([this, entry = std::move(entry), replaces = std::move(replaces), requestId] {
    doAddBus(entry, replaces, requestId);
  });
}

void App::postRemoveEcu(const std::string& name) {
  deviceSetChanged = true;
  forgetDevice(name);
  worker.post([this, name] { doRemoveEcu(name); });
}

void App::postConnect(const std::string& name) {
  worker.post([this, name] { doConnect(name); });
}

void App::postDisconnect(const std::string& name) {
  worker.post([this, name] { doDisconnect(name); });
}

void App::postSendText(const std::string& ecu, const std::string& line) {
  worker.post([this, ecu, line] { doSendText(ecu, line); });
}

// ---- jobs, worker thread ----

void App::doCreateWorkspace() {
  auto created = std::make_unique<session::Workspace>();
  // The earlier workspace dies after the new one is in place.
  std::unique_ptr<session::Workspace> old = std::exchange(workspace, std::move(created));
}

void App::doShutdown() {
  if (workspace) {
    (void)workspace->stopMeasurement();
    for (const session::SessionSlot& slot : workspace->ecus()) slot.session->setListener(nullptr);
    std::unique_ptr<session::Workspace> old = std::move(workspace);
    old.reset();
  }
  listeners.clear();
}

Result<std::string> App::addEcuToWorkspace(const EcuEntry& entry) {
  Result<std::string> added = workspace->addEcu(entry);
  if (!added) return added;
  const std::string name = added.value();
  session::Session* session = workspace->findEcu(name);
  auto listener = std::make_unique<EcuListener>(this, name);
  session->setListener(listener.get());
  listeners[name] = std::move(listener);
  const a2l::A2lFile& a2l = session->a2l();
  const a2l::Module& module = a2l.modules.front();
  log(name + ": A2L " + fileNameText(entry.config.a2l) + ", " + std::to_string(module.measurements.size()) +
      " measurements, " + std::to_string(module.characteristics.size()) + " parameters, " + session->linkName());
  // The session leaves the reader's warnings to its owner, so they carry the ECU's name.
  for (const std::string& warning : a2l.warnings) log(name + ": A2L: " + warning, LogLevel::warning);
  return name;
}

Result<std::string> App::addBusToWorkspace(const BusEntry& entry) {
  Result<std::string> added = workspace->addBus(busConfigOf(entry));
  if (!added) return added;
  const std::string name = added.value();
  const session::DbcSource* bus = workspace->findBus(name);
  log(name + ": DBC " + fileNameText(entry.dbc) + ", " + std::to_string(bus->database().messages.size()) +
      " messages, " + std::to_string(bus->busSignals().size()) + " signals, " + entry.interface);
  for (const std::string& warning : bus->database().warnings) log(name + ": DBC: " + warning);
  return name;
}

void App::doSetEcus(const std::vector<EcuEntry>& ecus, const std::vector<BusEntry>& buses) {
  // Nothing measures afterwards, so none of the removals below is refused.
  (void)workspace->stopMeasurement();
  while (!workspace->ecus().empty()) {
    const std::string name = workspace->ecus().front().name;
    workspace->ecus().front().session->setListener(nullptr);
    (void)workspace->removeEcu(name);
    listeners.erase(name);
    // A removal that failed anyway must not loop forever.
    if (workspace->findEcu(name) != nullptr) break;
  }
  while (!workspace->buses().empty()) {
    const std::string name = workspace->buses().front().name;
    (void)workspace->removeBus(name);
    if (workspace->findBus(name) != nullptr) break;
  }
  for (const EcuEntry& entry : ecus) {
    Result<std::string> added = addEcuToWorkspace(entry);
    if (!added) {
      std::string label = entry.name.empty() ? fileNameText(entry.config.a2l) : entry.name;
      log(label + ": " + added.error().text());
    }
  }
  for (const BusEntry& entry : buses) {
    Result<std::string> added = addBusToWorkspace(entry);
    if (!added) {
      std::string label = entry.name.empty() ? fileNameText(entry.dbc) : entry.name;
      log(label + ": " + added.error().text());
    }
  }
  rebuildCatalog();
}

void App::doAddEcu(const EcuEntry& entry, const std::string& replaces, std::uint64_t requestId) {
  std::string errorText;
  std::optional<EcuEntry> old;
  bool removeFailed = false;
  if (!replaces.empty()) {
    if (session::Session* session = workspace->findEcu(replaces)) {
      old = EcuEntry{replaces, session->config()};
      session->setListener(nullptr);
      Result<void> removed = workspace->removeEcu(replaces);
      if (!removed) {
        auto listener = listeners.find(replaces);
        session->setListener(listener != listeners.end() ? listener->second.get() : nullptr);
        old.reset();
        errorText = replaces + ": " + removed.error().text();
        removeFailed = true;
      } else {
        listeners.erase(replaces);
      }
    }
  }
  if (!removeFailed) {
    Result<std::string> added = addEcuToWorkspace(entry);
    if (!added) {
      errorText = added.error().text();
      if (old) (void)addEcuToWorkspace(*old);
    }
  }
  if (!errorText.empty()) log("ECU: " + errorText);
  rebuildCatalog();
  if (requestId != 0) {
    std::lock_guard lock(shared.mutex);
    shared.requestResults[requestId] = errorText;
  }
}

void App::doAddBus(const BusEntry& entry, const std::string& replaces, std::uint64_t requestId) {
  std::string errorText;
  std::optional<BusEntry> old;
  bool removeFailed = false;
  if (!replaces.empty()) {
    if (const session::DbcSource* bus = workspace->findBus(replaces)) {
      old = busEntryOf(replaces, *bus);
      Result<void> removed = workspace->removeBus(replaces);
      if (!removed) {
        old.reset();
        errorText = replaces + ": " + removed.error().text();
        removeFailed = true;
      }
    }
  }
  if (!removeFailed) {
    Result<std::string> added = addBusToWorkspace(entry);
    if (!added) {
      errorText = added.error().text();
      if (old) (void)addBusToWorkspace(*old);
    }
  }
  if (!errorText.empty()) log("bus: " + errorText);
  rebuildCatalog();
  if (requestId != 0) {
    std::lock_guard lock(shared.mutex);
    shared.requestResults[requestId] = errorText;
  }
}

void App::doRemoveEcu(const std::string& name) {
  if (workspace->findBus(name) != nullptr) {
    Result<void> removed = workspace->removeBus(name);
    if (!removed) {
      log(name + ": " + removed.error().text());
      return;
    }
    log(name + " removed");
  }
  session::Session* session = workspace->findEcu(name);
  if (session == nullptr) {
    rebuildCatalog();
    return;
  }
  session->setListener(nullptr);
  Result<void> removed = workspace->removeEcu(name);
  if (!removed) {
    auto listener = listeners.find(name);
    session->setListener(listener != listeners.end() ? listener->second.get() : nullptr);
    log(name + ": " + removed.error().text());
    return;
  }
  listeners.erase(name);
  log(name + " removed");
  rebuildCatalog();
}

void App::doConnect(const std::string& name) {
  if (workspace->ecus().empty() && workspace->buses().empty()) {
    log("no ECU or bus configured (Devices > ECUs and buses)");
    return;
  }
  // Indices, since the lists are read again after each connect.
  for (std::size_t i = 0; i < workspace->buses().size(); ++i) {
    const session::BusSlot& slot = workspace->buses()[i];
    if ((!name.empty() && slot.name != name) || slot.source->isConnected()) continue;
    const std::string busName = slot.name;
    Result<void> connected = slot.source->connect();
    if (!connected) reportConnectError(busName, connected.error());
    else log(busName + ": listening on " + workspace->buses()[i].source->config().channel.interfaceName);
  }
  for (std::size_t i = 0; i < workspace->ecus().size(); ++i) {
    const session::SessionSlot& slot = workspace->ecus()[i];
    if ((!name.empty() && slot.name != name) || slot.session->state() != session::SessionState::disconnected)
      continue;
    const std::string ecuName = slot.name;
    session::Session& session = *slot.session;
    Result<xcp::ConnectInfo> connected = session.connect();
    if (!connected) {
      reportConnectError(ecuName, connected.error());
    } else {
      log(ecuName + ": connected on " + session.linkName() +
          ((connected.value().resource & 0x04) != 0 ? " (DAQ)" : ""));
    }
  }
  rebuildCatalog();
}

void App::doDisconnect(const std::string& name) {
  bool known = true;
  if (!name.empty()) {
    if (session::DbcSource* bus = workspace->findBus(name)) {
      if (workspace->isMeasuring()) {
        log(name + ": stop the measurement first");
        return;
      }
      bus->disconnect();
    } else if (session::Session* session = workspace->findEcu(name)) {
      if (workspace->isMeasuring() && session->hasMeasurement()) {
        log(name + ": stop the measurement first");
        return;
      }
      session->disconnect();
    } else {
      // Still refreshes the states, but never claims a disconnect that did not happen.
      known = false;
    }
  } else {
    workspace->disconnectAll();
    latestValues.clear();
    std::lock_guard lock(shared.mutex);
    shared.measuredSignals.clear();
    shared.measuring = false;
    ++shared.measuredRevision;
  }
  const std::string text = name.empty()  ? std::string("all ECUs disconnected")
                           : known       ? name + " disconnected"
                                         : name + ": no ECU or bus of that name";
  const LogLevel level = known ? LogLevel::info : LogLevel::warning;
  writeToProcessLog(level, text);
  std::lock_guard lock(shared.mutex);
  for (const session::SessionSlot& slot : workspace->ecus())
    shared.ecuStates[slot.name] = static_cast<std::uint8_t>(slot.session->state());
  for (const session::BusSlot& slot : workspace->buses())
    shared.ecuStates[slot.name] = slot.source->isConnected() ? 1 : 0;
  appendLogLine(shared.logLines, shared.droppedLines, level, text);
}

void App::doSendText(const std::string& ecu, const std::string& line) {
  session::Session* session = workspace->findEcu(ecu);
  if (session == nullptr) return;
  Result<void> sent = session->sendText(line);
  if (!sent) log(ecu + ": " + sent.error().text() + " (connect first)");
}

} // namespace q7::gui
