// The project operations the skeleton needs: a new project, opening, saving,
// exporting and importing, the window title and the exit request. The
// unsaved-changes question and the layout capture join these with the
// project lifecycle.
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

} // namespace

void App::newPage(const std::string& title) {
  std::int32_t id = nextPageId;
  for (const PageState& page : pages) id = std::max(id, page.id + 1);
  nextPageId = id + 1;
  PageState page;
  page.id = id;
  page.title = title.empty() ? "Page " + std::to_string(pages.size() + 1) : title;
  pages.push_back(std::move(page));
}

void App::newProject() {
  project = Project{};
  displays.clear();
  pages.clear();
  nextPageId = 0;
  newPage("Page 1");
  currentPage = pages.front().id;
  newDisplay(DisplayKind::Scope, "");
  newDisplay(DisplayKind::Numeric, "");
  deviceSetChanged = false;
  rebuildLayout = true;
  restartLayoutWatch();
  postSetEcus({}, {});
}

void App::openProject(const std::filesystem::path& path) {
  Result<Project> read = readProject(path);
  if (!read) {
    log("project: " + read.error().text());
    return;
  }
  project = std::move(read.value());
  if (project.path.empty()) project.path = path;
  pages.clear();
  nextPageId = 0;
  for (const PageConfig& config : project.pages) pages.push_back(pageStateOf(config));
  displays.clear();
  for (const DisplayConfig& config : project.displays) {
    DisplayState display;
    static_cast<DisplayConfig&>(display) = config;
    displays.push_back(std::move(display));
  }
  currentPage = pages.empty() ? 0 : pages.front().id;
  deviceSetChanged = false;
  rebuildLayout = project.imguiIni.empty() || project.layoutFromBeforePages;
  layoutPending = !rebuildLayout;
  restartLayoutWatch();
  postSetEcus(project.ecus, project.buses);
}

void App::importProject(const std::filesystem::path& zip) {
  Result<std::filesystem::path> imported = importProjectZip(zip, zip.parent_path());
  if (!imported) {
    log("import: " + imported.error().text());
    return;
  }
  log("project unpacked to " + imported.value().parent_path().string());
  openProject(imported.value());
}

void App::capturePages() {
  project.pages.clear();
  for (const PageState& page : pages) project.pages.push_back(PageConfig{page.id, page.title, page.color});
  project.displays.clear();
  for (const DisplayState& display : displays)
    if (display.open) project.displays.push_back(static_cast<const DisplayConfig&>(display));
}

bool App::saveProject(const std::filesystem::path& path) {
  capturePages();
  std::size_t size = 0;
  const char* ini = ImGui::SaveIniSettingsToMemory(&size);
  project.imguiIni.assign(ini, size);
  Result<void> written = writeProject(path, project);
  if (!written) {
    log("save: " + written.error().text());
    return false;
  }
  deviceSetChanged = false;
  restartLayoutWatch();
  Settings settings{packRecordings, reopenLastProject, recentProjects};
  addRecentProject(settings, project.path);
  recentProjects = settings.recentProjects;
  if (Result<void> saved = saveSettings(settingsPath, settings); !saved) log("settings: " + saved.error().text());
  log("project saved to " + path.string());
  return true;
}

void App::exportProject(const std::filesystem::path& zip) {
  capturePages();
  Result<ExportReport> exported = exportProjectZip(project, zip);
  if (!exported) {
    log("export: " + exported.error().text());
    return;
  }
  log("project exported to " + zip.string());
}

void App::requestExit() { exitRequested = true; }

std::string App::windowTitle() const {
  std::string title = "Orvane - ";
  title += project.path.empty() ? std::string("new project") : project.path.filename().string();
  if (deviceSetChanged || layoutChanged) title += " *";
  return title;
}

} // namespace q7::gui
