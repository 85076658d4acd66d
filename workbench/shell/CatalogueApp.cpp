// The App's side of the signal catalogue: built on the worker from the
// workspace, taken over and indexed on the GUI thread.
#include "session/Workspace.h"
#include "storage/Recording.h"
#include "workbench/catalogue/Catalogue.h"
#include "workbench/shell/App.h"

namespace q7::gui {

// Turns each ECU session and each bus of the workspace into a catalogue source and swaps the
// finished list into the shared state under its mutex. On the other side, mergeRecordingCatalog
// joins the live and the recording sources into one shown list with an index by name. Entry
// lookups use that joined list, while source lookups see the live sources only.
void App::rebuildCatalog() {
  std::vector<CatalogSource> sources;
  for (const session::SessionSlot& slot : workspace->ecus()) {
    const session::Session& session = *slot.session;
    CatalogSource source;
    source.ecuEntry = EcuEntry{slot.name, session.config()};
    const a2l::Module& module = session.a2l().modules.front();
    source.modelName = module.name;
    source.link = session.linkName();
    // Without DAQ information the source simply has no events.
    if (session.daqInfo()) source.daqEvents = session.daqInfo()->events;
    source.entries = catalogA2lModule(slot.name, module);
    source.console = session.consoleLog();
    sources.push_back(std::move(source));
  }
  for (const session::BusSlot& slot : workspace->buses()) {
    const session::DbcSource& bus = *slot.source;
    const session::BusConfig& config = bus.config();
    CatalogSource source;
    source.ecuEntry.name = slot.name;
    source.isBus = true;
    source.bus.name = slot.name;
    source.bus.dbc = config.dbc;
    source.bus.interface = config.channel.interfaceName;
    if (config.channel.nominal) source.bus.bitrate = config.channel.nominal->bitrate;
    source.bus.fd = config.channel.fd;
    if (config.channel.data) source.bus.dataBitrate = config.channel.data->bitrate;
    source.modelName = config.dbc.filename().string();
    source.link = config.channel.interfaceName;
    source.entries.reserve(bus.busSignals().size());
    for (const session::PlannedSignal& signal : bus.busSignals())
      source.entries.push_back(catalogDbcSignal(slot.name, signal.spec, bus.database()));
    sortCatalogEntries(source.entries);
    sources.push_back(std::move(source));
  }
  std::lock_guard lock(shared.mutex);
  // The replaced catalogue dies under the lock; the rows were built outside it.
  shared.catalogue.swap(sources);
  // Raised under the same lock as the swap, so a reader holding the mutex never sees a new list
  // with an old revision.
  ++shared.catalogueRevision;
  publishStateLocked();
}

void App::mergeRecordingCatalog() {
  shownCatalogue = liveCatalogue;
  shownCatalogue.insert(shownCatalogue.end(), recordingCatalogue.begin(), recordingCatalogue.end());
  // The index holds positions in shownCatalogue, so it must be rebuilt after every change to that
  // list, never before.
  catalogueIndex = buildCatalogueIndex(shownCatalogue);
  browserDirty = true;
}

const CatalogEntry* App::findCatalogEntry(const std::string& name) const {
  auto found = catalogueIndex.find(name);
  if (found == catalogueIndex.end()) return nullptr;
  // The index gives source and entry position: (1, 4) is the fifth entry of the second source. The
  // pointer holds only until the next merge.
  return &shownCatalogue[found->second.first].entries[found->second.second];
}

const CatalogSource* App::findSource(const std::string& name) const {
  const std::string_view sourceName = session::splitQualifiedName(name).first;
  for (const CatalogSource& source : liveCatalogue)
    if (source.ecuEntry.name == sourceName) return &source;
  return nullptr;
}

const CatalogSource* App::findEcuSource(const std::string& name) const {
  const CatalogSource* source = findSource(name);
  // A bus is found by name too, but counts as no ECU here.
  return source != nullptr && !source->isBus ? source : nullptr;
}

// The project's own choice wins, then the event of the catalogue entry, then the default of the
// live source; a name unknown to all three gives 0.
std::uint16_t App::eventOfSignal(const std::string& name) const {
  if (auto chosen = project.events.find(name); chosen != project.events.end()) return chosen->second;
  if (const CatalogEntry* entry = findCatalogEntry(name); entry != nullptr && entry->event) return *entry->event;
  if (const CatalogSource* source = findSource(name)) return source->ecuEntry.config.daq.defaultEvent;
  return 0;
}

} // namespace q7::gui
