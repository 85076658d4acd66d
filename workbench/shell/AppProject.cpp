// The project's lifecycle: a new project, opening, saving, exporting and
// importing, the snapshot written by every save, the recent-project list
// and the fingerprint that tells whether anything is unsaved.
#include <algorithm>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "workbench/project/ProjectExport.h"
#include "workbench/project/ProjectFile.h"
#include "workbench/project/ProjectImport.h"
#include "workbench/shell/App.h"

namespace q7::gui {
namespace {

App::PageState pageStateOf(const PageConfig& config) {
  App::PageState page;
  page.id = config.id;
  page.title = config.title;
  page.color = config.color;
  return page;
}

nlohmann::json displayFingerprint(const DisplayConfig& display) {
  nlohmann::json item;
  item["type"] = static_cast<int>(display.kind);
  item["title"] = display.title;
  item["signals"] = display.signals;
  item["seconds"] = display.seconds;
  item["cursor"] = display.cursor;
  item["axes"] = display.axes;
  item["view"] = axesFingerprintText(display.view);
  item["color"] = display.color;
  item["colors"] = display.colors;
  item["limits"] = limitsFingerprintText(display.limits);
  item["page"] = static_cast<std::uint32_t>(display.page);
  item["ecu"] = display.ecu;
  item["writable"] = display.writable; // a std::set: ascending
  item["timestamps"] = display.timestamps;
  return item;
}

// The smallest id above `id`; a file may hold the largest id there is.
PageId idAfter(PageId id) { return id == std::numeric_limits<PageId>::max() ? id : id + 1; }

// The first id from `from` on that no page has, else the first from 0 on.
PageId freePageId(const std::set<PageId>& taken, PageId from) {
  for (PageId id = from;; ++id) {
    if (taken.count(id) == 0) return id;
    if (id == std::numeric_limits<PageId>::max()) break;
  }
  for (PageId id = 0;; ++id)
    if (taken.count(id) == 0) return id;
}

// Until the worker answers: a replaced entry in its place, an added one at the
// end, whatever its name (the worker makes names unique, or gives one).
template <typename Entry> void putEntry(std::vector<Entry>& entries, const std::string& replaces, Entry entry) {
  if (!replaces.empty()) {
    for (Entry& existing : entries) {
      if (existing.name == replaces) {
        existing = std::move(entry);
        return;
      }
    }
  }
  entries.push_back(std::move(entry));
}

} // namespace

void App::newPage(const std::string& title) {
  PageId id = nextPageId;
  for (const PageState& page : pages) id = std::max(id, idAfter(page.id));
  nextPageId = idAfter(id);
  PageState page;
  page.id = id;
  page.title = title.empty() ? "Page " + std::to_string(pages.size() + 1) : title;
  pages.push_back(std::move(page));
}

void App::newProject() {
  project = Project{};
  displays.clear();
  pages.clear();
  newPage("Page 1");
  currentPage = pages.front().id;
  newDisplay(DisplayKind::Scope, "");
  newDisplay(DisplayKind::Numeric, "");
  rebuildLayout = true;
  layoutPending = false;
  // A job that waits on a slave (a start it keeps pending) gives up first.
  stopRequest->raise();
  postSetEcus({}, {});
  worker.post([this] { stopRequest->lower(); });
  markSaved();
}

void App::openProject(const std::filesystem::path& path) {
  Result<Project> read = readProject(path);
  if (!read) {
    log("project: " + read.error().text(), LogLevel::error);
    return;
  }
  project = std::move(read.value());
  if (project.path.empty()) project.path = path;
  displays.clear();
  for (const DisplayConfig& config : project.displays) {
    DisplayState display;
    static_cast<DisplayConfig&>(display) = config;
    displays.push_back(std::move(display));
  }
  pages.clear();
  // The dock layer still knows the windows of every page id used in this run,
  // so a later new page must not take the id of a page loaded here.
  for (const PageConfig& config : project.pages) nextPageId = std::max(nextPageId, idAfter(config.id));
  std::set<PageId> taken;
  for (const PageConfig& config : project.pages) {
    PageState page = pageStateOf(config);
    // Two pages of one id would share a window: the second gets an id of its
    // own, and the displays of that id stay on the first.
    if (!taken.insert(page.id).second) {
      const PageId first = page.id;
      page.id = freePageId(taken, nextPageId);
      taken.insert(page.id);
      nextPageId = std::max(nextPageId, idAfter(page.id));
      const auto owner = std::find_if(pages.begin(), pages.end(), [&](const PageState& p) { return p.id == first; });
      log("project: pages \"" + owner->title + "\" and \"" + page.title + "\" have one id " + std::to_string(first) +
              ": \"" + page.title + "\" gets the id " + std::to_string(page.id) + ", the displays of id " +
              std::to_string(first) + " stay on \"" + owner->title + "\"",
          LogLevel::warning);
    }
    pages.push_back(std::move(page));
  }
  currentPage = pages.empty() ? 0 : pages.front().id;
  layoutPending = !project.imguiIni.empty() && !project.layoutFromBeforePages;
  rebuildLayout = !layoutPending;
  if (project.layoutFromBeforePages && !pages.empty())
    log("project from before pages: all displays are on \"" + pages.front().title + "\", window layout rebuilt");
  postSetEcus(project.ecus, project.buses);
  markSaved();
  log("project " + path.string());
  persistSettings(path);
}

void App::importProject(const std::filesystem::path& zip) {
  Result<std::filesystem::path> imported = importProjectZip(zip, zip.parent_path(), importSizeLimit);
  if (!imported) {
    log("import: " + imported.error().text(), LogLevel::error);
    return;
  }
  log("project unpacked to " + imported.value().parent_path().string());
  openProject(imported.value());
}

void App::capturePages() {
  project.pages.clear();
  for (const PageState& page : pages) project.pages.push_back(PageConfig{page.id, page.title, page.color});
  // The device set is the worker's last answer, or what was posted after it
  // (kept in the project by the post operations), not the catalogue: an ECU
  // whose A2L failed to load, or one the worker has not delivered yet, must
  // survive a save.
  project.layoutFromBeforePages = false;
  project.displays.clear();
  for (const DisplayState& display : displays)
    if (display.open) project.displays.push_back(static_cast<const DisplayConfig&>(display));
  if (ImGui::GetCurrentContext() != nullptr) {
    std::size_t size = 0;
    const char* ini = ImGui::SaveIniSettingsToMemory(&size);
    project.imguiIni.assign(ini, size);
  }
}

void App::recordEcu(EcuEntry entry, const std::string& replaces) { putEntry(project.ecus, replaces, std::move(entry)); }

void App::recordBus(BusEntry entry, const std::string& replaces) { putEntry(project.buses, replaces, std::move(entry)); }

void App::forgetDevice(const std::string& name) {
  std::erase_if(project.ecus, [&](const EcuEntry& entry) { return entry.name == name; });
  std::erase_if(project.buses, [&](const BusEntry& entry) { return entry.name == name; });
}

std::string App::projectFingerprint() const {
  nlohmann::json print;
  print["recordingsDir"] = project.recordingsDir.generic_string();
  print["events"] = nlohmann::json::object();
  for (const auto& [name, event] : project.events) print["events"][name] = event;
  print["displayNames"] = project.nameDisplay;
  print["syncCursors"] = project.syncCursors;
  print["displays"] = nlohmann::json::array();
  for (const DisplayState& display : displays)
    if (display.open) print["displays"].push_back(displayFingerprint(display));
  print["pages"] = nlohmann::json::array();
  for (const PageState& page : pages)
    print["pages"].push_back(nlohmann::json::array({static_cast<std::uint32_t>(page.id), page.title, page.color}));
  return print.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void App::markSaved() {
  savedFingerprint = projectFingerprint();
  deviceSetChanged = false;
  restartLayoutWatch();
}

bool App::isModified() const { return projectFingerprint() != savedFingerprint; }

bool App::hasUnsavedChanges() const { return deviceSetChanged || layoutChanged || isModified(); }

bool App::saveProject(const std::filesystem::path& path) {
  capturePages();
  Result<void> written = writeProject(path, project);
  if (!written) {
    log("save: " + written.error().text(), LogLevel::error);
    return false;
  }
  markSaved();
  log("project saved to " + path.string());
  persistSettings(path);
  return true;
}

bool App::exportProject(const std::filesystem::path& zip) {
  capturePages();
  Result<ExportReport> exported = exportProjectZip(project, zip);
  if (!exported) {
    log("export: " + exported.error().text(), LogLevel::error);
    return false;
  }
  for (const std::string& missing : exported.value().missing)
    log("export: " + missing + " not found - the exported project still refers to it", LogLevel::warning);
  log("project exported to " + zip.string() + " (" + std::to_string(exported.value().files.size()) + " files)");
  return true;
}

void App::persistSettings(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path key = std::filesystem::absolute(path, error);
  if (error) key = path;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(key, error);
  if (!error) key = canonical;
  if (!recentProjects.empty() && recentProjects.front() == key) return;
  Settings settings = currentSettings();
  addRecentProject(settings, key);
  recentProjects = settings.recentProjects;
  if (Result<void> saved = saveSettings(settingsPath, settings); !saved)
    log("settings: " + saved.error().text(), LogLevel::error);
}

Settings App::currentSettings() const {
  return Settings{packRecordings, reopenLastProject, recentProjects, importSizeLimit};
}

} // namespace q7::gui
