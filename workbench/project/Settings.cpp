#include "workbench/project/Settings.h"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/JsonFile.h"
#include "platform/JsonRead.h"
#include "platform/ProcessServices.h"
#include "platform/RegularFile.h"

namespace q7::gui {

namespace fs = std::filesystem;
namespace jsonread = platform::jsonread;
using jsonread::json;
using jsonread::member;

namespace {

// The file's text; empty when there is no file to read (the defaults hold).
// A FIFO, a device or a folder at the path is an error, never read.
Result<std::optional<std::string>> readSettingsText(const fs::path& path) {
  auto file = platform::openRegularFile(path);
  if (!file) {
    if (file.error().osError != 0) return std::optional<std::string>();
    return file.error();
  }
  auto text = platform::readWholeFile(file.value(), path);
  if (!text) return text.error();
  return std::optional<std::string>(std::move(text.value()));
}

Settings parseSettings(const std::string& text) {
  const json root = platform::parseJson(text);
  jsonread::requireObject(root);
  Settings settings;
  settings.packRecordings = jsonread::readFlag(root, "packRecordings", true);
  settings.reopenLastProject = jsonread::readFlag(root, "reopenLastProject", false);
  settings.importSizeLimit = jsonread::readInteger(root, "importSizeLimit", kDefaultImportSizeLimit);
  if (const json* recent = member(root, "recentProjects")) {
    if (!recent->is_array()) jsonread::throwWrongType("array", *recent);
    for (const json& entry : *recent) settings.recentProjects.emplace_back(entry.get<std::string>());
  }
  // Earlier versions remembered only one project.
  if (settings.recentProjects.empty())
    if (const json* last = member(root, "lastProject")) settings.recentProjects.emplace_back(last->get<std::string>());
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
    return Error{ErrorCode::invalidArgument, platform::pathToUtf8(path) + ": " + error.what()};
  }
}

Result<void> saveSettings(const fs::path& path, const Settings& settings) {
  std::error_code ignored;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ignored);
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
