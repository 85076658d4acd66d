#include "workbench/project/Settings.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/JsonFile.h"
#include "platform/JsonRead.h"
#include "platform/ProcessServices.h"

namespace q7::gui {

namespace fs = std::filesystem;
namespace jsonread = platform::jsonread;
using jsonread::json;
using jsonread::member;

namespace {

std::optional<std::string> readWholeFile(const fs::path& path) {
  std::error_code ignored;
  if (fs::is_directory(path, ignored)) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) return std::nullopt;
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

Settings parseSettings(const std::string& text) {
  const json root = platform::parseJson(text);
  jsonread::requireObject(root);
  Settings settings;
  settings.packRecordings = jsonread::readFlag(root, "packRecordings", true);
  settings.reopenLastProject = jsonread::readFlag(root, "reopenLastProject", false);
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
  std::optional<std::string> text = readWholeFile(path);
  if (!text && path == defaultSettingsPath()) text = readWholeFile(olderSettingsPath());
  if (!text) return Settings{};
  try {
    return parseSettings(*text);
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
