#include "workbench/project/Settings.h"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/FolderCreation.h"
#include "platform/JsonFile.h"
#include "platform/ProcessServices.h"
#include "platform/RegularFile.h"

namespace q7::gui {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The file's text; empty when there is no file to read (the defaults hold).
// A FIFO, a device or a folder at the path is an error, never read.
Result<std::optional<std::string>> readSettingsText(const fs::path& path) {
  auto file = platform::openRegularFile(path);
  if (!file) {
    if (file.error().osError != 0) return std::optional<std::string>();
    return file.error();
  }
  if (auto allowed = platform::checkJsonFileSize(file.value(), path); !allowed) return allowed.error();
  auto text = platform::readWholeFile(file.value(), path);
  if (!text) return text.error();
  return std::optional<std::string>(std::move(text.value()));
}

Settings parseSettings(const std::string& text) {
  const json document = platform::parseJson(text);
  const platform::JsonNode root(document);
  root.requireObject();
  Settings settings;
  settings.packRecordings = root.flag("packRecordings", true);
  settings.reopenLastProject = root.flag("reopenLastProject", false);
  // A size in bytes: true or false would be no limit anyone meant.
  settings.importSizeLimit = root.integer("importSizeLimit", kDefaultImportSizeLimit, platform::JsonBooleans::refused);
  if (const auto recent = root.find("recentProjects"))
    for (const platform::JsonNode& entry : recent->elements()) settings.recentProjects.emplace_back(entry.text());
  // Earlier versions remembered only one project.
  if (settings.recentProjects.empty())
    if (const auto last = root.find("lastProject")) settings.recentProjects.emplace_back(last->text());
  return settings;
}

} // namespace

fs::path defaultSettingsPath() { return platform::userConfigDir() / "orvane" / "settings.json"; }

fs::path olderSettingsPath() { return platform::userConfigDir() / "velmar" / "settings.json"; }

Result<Settings> loadSettings(const fs::path& path) {
  auto text = readSettingsText(path);
  if (text && !text.value() && path == defaultSettingsPath()) text = readSettingsText(olderSettingsPath());
  if (!text) return text.error();
  if (!text.value()) return Settings{};
  try {
    return parseSettings(*text.value());
  } catch (const std::exception& error) {
    return platform::jsonFileError(path, error);
  }
}

Result<void> saveSettings(const fs::path& path, const Settings& settings) {
  // Where this fails, the write names the file and why.
  if (path.has_parent_path()) (void)platform::createFolders(path.parent_path());
  json root = json::object();
  root["packRecordings"] = settings.packRecordings;
  root["reopenLastProject"] = settings.reopenLastProject;
  root["recentProjects"] = json::array();
  for (const fs::path& project : settings.recentProjects) root["recentProjects"].push_back(project.string());
  if (settings.importSizeLimit != kDefaultImportSizeLimit) root["importSizeLimit"] = settings.importSizeLimit;
  return platform::writeJsonFile(path, root);
}

void addRecentProject(Settings& settings, const fs::path& path) {
  auto& list = settings.recentProjects;
  // path == compares element by element, so "a//b" and "a/b" are one entry.
  list.erase(std::remove(list.begin(), list.end(), path), list.end());
  list.insert(list.begin(), path);
  if (list.size() > kMaxRecentProjects) list.resize(kMaxRecentProjects);
}

} // namespace q7::gui
