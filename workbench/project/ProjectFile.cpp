#include "workbench/project/ProjectFile.h"

#include <cerrno>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/JsonFile.h"
#include "platform/JsonRead.h"
#include "platform/ProcessServices.h"
#include "platform/RegularFile.h"
#include "session/SessionConfig.h"

namespace q7::gui {

namespace fs = std::filesystem;
namespace jsonread = platform::jsonread;
using jsonread::json;
using jsonread::member;
using jsonread::readFlag;
using jsonread::readInteger;
using jsonread::readText;

namespace {

// A failed ECU configuration, carried out of the parse with its own code.
struct ConfigFailure {
  Error error;
};

// A page id is written as the unsigned number of the same 32 bits.
PageId readPageId(const json& page) {
  const json* value = member(page, "id");
  if (!value) return 0;
  const auto id = jsonread::integerValue<std::int64_t>(*value, "id");
  if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::uint32_t>::max())
    throw json::out_of_range::create(406, "id: " + value->dump() + " is out of range", nullptr);
  return static_cast<PageId>(static_cast<std::uint32_t>(id));
}

session::SessionConfig readConfig(const json& value, const fs::path& folder, const std::string* ecuName) {
  auto config = session::readConnectionConfig(value.dump(), folder);
  if (!config) throw ConfigFailure{ecuName ? withContext(*ecuName, config.error()) : config.error()};
  return std::move(config).value();
}

BusEntry readBus(const json& entry, const fs::path& folder) {
  BusEntry bus;
  bus.name = readText(entry, "name", "");
  fs::path dbc(readText(entry, "dbc", ""));
  if (!dbc.empty() && !dbc.is_absolute()) dbc = folder / dbc;
  bus.dbc = std::move(dbc);
  bus.interface = readText(entry, "interface", "");
  bus.fd = readFlag(entry, "fd", false);
  if (const json* v = member(entry, "bitrate")) bus.bitrate = jsonread::integerValue<std::uint32_t>(*v, "bitrate");
  if (const json* v = member(entry, "dataBitrate"))
    bus.dataBitrate = jsonread::integerValue<std::uint32_t>(*v, "dataBitrate");
  return bus;
}

DisplayConfig readDisplay(const json& entry, std::size_t position) {
  DisplayConfig d;
  d.kind = displayKindFromName(readText(entry, "type", "scope"));
  d.title = readText(entry, "title", "");
  if (const json* v = member(entry, "signals")) d.signals = v->get<std::vector<std::string>>();
  d.seconds = jsonread::readNumber(entry, "seconds", d.seconds);
  d.cursor = readFlag(entry, "cursor", d.cursor);
  if (const json* v = member(entry, "axes")) {
    jsonread::requireObject(*v);
    for (const auto& [name, axis] : v->items()) d.axes[name] = jsonread::integerValue<int>(axis, "axes");
  }
  d.id = readInteger<std::uint32_t>(entry, "id", static_cast<std::uint32_t>(position));
  d.color = readText(entry, "color", "");
  d.page = static_cast<PageId>(readInteger<std::uint32_t>(entry, "page", 0));
  if (const json* v = member(entry, "colors")) {
    jsonread::requireObject(*v);
    for (const auto& [name, color] : v->items()) d.colors[name] = color.get<std::string>();
  }
  if (const json* v = member(entry, "limits")) d.limits = limitsFromJson(*v);
  if (const json* view = member(entry, "view")) {
    axesFromJson(*view, d.view);
  } else if (const json* autoY = member(entry, "autoY")) {
    // Files from before the view settings kept only Y1..Y3's fitting.
    for (std::size_t i = 0; i < 3; ++i) d.view.axes[i + 1].autoFit = autoY->at(i).get<bool>();
  }
  d.ecu = readText(entry, "ecu", "");
  if (const json* v = member(entry, "writable")) {
    const auto rows = v->get<std::vector<std::string>>();
    d.writable.insert(rows.begin(), rows.end());
  }
  d.timestamps = readFlag(entry, "timestamps", d.timestamps);
  return d;
}

PageConfig readPage(const json& entry) {
  PageConfig page;
  page.id = readPageId(entry);
  page.title = readText(entry, "title", "Page");
  page.color = readText(entry, "color", "");
  return page;
}

// Arrays of entries are walked as the JSON library walks any value: null
// gives nothing, an object its members' values, a single value itself.
template <class F>
void forEachEntry(const json& root, const char* key, F&& read) {
  const json* list = member(root, key);
  if (!list) return;
  std::size_t position = 0;
  for (const json& entry : *list) {
    jsonread::requireObject(entry);
    read(entry, position++);
  }
}

Project parseProject(const std::string& text, const fs::path& path) {
  const json root = platform::parseJson(text);
  jsonread::requireObject(root);
  Project project;
  project.path = path;
  const fs::path folder = path.parent_path();

  if (const json* session = member(root, "session")) project.ecus.push_back({"", readConfig(*session, folder, nullptr)});
  forEachEntry(root, "ecus", [&](const json& entry, std::size_t) {
    EcuEntry ecu;
    ecu.name = readText(entry, "name", "");
    ecu.config = readConfig(entry.at("session"), folder, &ecu.name);
    project.ecus.push_back(std::move(ecu));
  });
  forEachEntry(root, "buses", [&](const json& entry, std::size_t) { project.buses.push_back(readBus(entry, folder)); });

  project.nameDisplay = readText(root, "nameDisplay", "name") == "displayIdentifier";
  project.syncCursors = readFlag(root, "syncCursors", false);
  project.recordingsDir = fs::path(readText(root, "recordingsDir", "recordings"));
  if (const json* events = member(root, "events")) {
    jsonread::requireObject(*events);
    for (const auto& [name, event] : events->items())
      project.events[name] = jsonread::integerValue<std::uint16_t>(event, "events");
  }
  forEachEntry(root, "displays", [&](const json& entry, std::size_t position) {
    project.displays.push_back(readDisplay(entry, position));
  });
  project.imguiIni = readText(root, "imguiIni", "");
  forEachEntry(root, "pages", [&](const json& entry, std::size_t) { project.pages.push_back(readPage(entry)); });

  if (project.pages.empty()) {
    project.pages.push_back({0, "Page 1", ""});
    // A layout saved before pages existed has no place for them.
    project.layoutFromBeforePages = !project.imguiIni.empty();
  }
  return project;
}

double finiteOr(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

json displayToJson(const DisplayConfig& d) {
  json entry = json::object();
  entry["type"] = displayKindName(d.kind);
  entry["title"] = d.title;
  entry["signals"] = d.signals;
  // JSON has no NaN or infinity; a null here would make the file unreadable.
  entry["seconds"] = finiteOr(d.seconds, 10.0);
  entry["cursor"] = d.cursor;
  entry["axes"] = json::object();
  for (const auto& [name, axis] : d.axes) entry["axes"][name] = axis;
  entry["id"] = d.id;
  entry["color"] = d.color;
  entry["page"] = static_cast<std::uint32_t>(d.page);
  entry["colors"] = json::object();
  for (const auto& [name, color] : d.colors) entry["colors"][name] = color;
  entry["limits"] = limitsToJson(d.limits);
  entry["view"] = axesToJson(d.view);
  entry["ecu"] = d.ecu;
  entry["writable"] = json::array();
  for (const auto& row : d.writable) entry["writable"].push_back(row);
  entry["timestamps"] = d.timestamps;
  return entry;
}

json projectToJson(const Project& project, const fs::path& path, OutsidePaths outside) {
  json root = json::object();
  root["formatVersion"] = 2;
  root["ecus"] = json::array();
  for (const EcuEntry& ecu : project.ecus) {
    session::SessionConfig config = ecu.config;
    config.a2l = projectRelativePath(config.a2l, path, outside);
    root["ecus"].push_back({{"name", ecu.name}, {"session", json::parse(session::writeConnectionConfig(config))}});
  }
  root["buses"] = json::array();
  for (const BusEntry& bus : project.buses) {
    json entry = {{"name", bus.name},
                  {"dbc", projectRelativePath(bus.dbc, path, outside).generic_string()},
                  {"interface", bus.interface},
                  {"fd", bus.fd}};
    if (bus.bitrate) entry["bitrate"] = *bus.bitrate;
    if (bus.dataBitrate) entry["dataBitrate"] = *bus.dataBitrate;
    root["buses"].push_back(std::move(entry));
  }
  root["nameDisplay"] = project.nameDisplay ? "displayIdentifier" : "name";
  root["syncCursors"] = project.syncCursors;
  root["recordingsDir"] = project.recordingsDir.generic_string();
  root["events"] = json::object();
  for (const auto& [name, event] : project.events) root["events"][name] = event;
  root["displays"] = json::array();
  for (const DisplayConfig& display : project.displays) root["displays"].push_back(displayToJson(display));
  root["imguiIni"] = project.imguiIni;
  root["pages"] = json::array();
  for (const PageConfig& page : project.pages)
    root["pages"].push_back(
        {{"id", static_cast<std::uint32_t>(page.id)}, {"title", page.title}, {"color", page.color}});
  return root;
}

} // namespace

fs::path projectRelativePath(const fs::path& path, const fs::path& projectFile, OutsidePaths outside) {
  if (path.empty()) return path;
  std::error_code error;
  const fs::path file = fs::absolute(projectFile, error);
  if (error) return path;
  const fs::path base = fs::weakly_canonical(file.parent_path(), error);
  if (error) return path;
  const fs::path absolute = fs::absolute(path, error);
  if (error) return path;
  const fs::path target = fs::weakly_canonical(absolute, error);
  if (error) return path;
  fs::path relative = target.lexically_relative(base);
  if (relative.empty()) return path;
  if (outside == OutsidePaths::absolute && *relative.begin() == "..") return target;
  return relative;
}

fs::path projectRecordingsPath(const Project& project) {
  if (project.recordingsDir.is_absolute() || project.path.empty()) return project.recordingsDir;
  return project.path.parent_path() / project.recordingsDir;
}

Result<Project> readProject(const fs::path& path) {
  const std::string name = platform::pathToUtf8(path);
  auto file = platform::openRegularFile(path);
  if (!file) {
    const int reason = file.error().osError;
    if (reason != 0) return errnoError(errorCodeFromErrno(reason), reason, "cannot open project " + name);
    return file.error();
  }
  auto bytes = platform::readWholeFile(file.value(), path);
  if (!bytes) return Error{ErrorCode::ioError, "cannot read project " + name};
  try {
    return parseProject(bytes.value(), path);
  } catch (const ConfigFailure& failure) {
    return withContext(name, failure.error);
  } catch (const std::exception& error) {
    return Error{ErrorCode::invalidArgument, name + ": " + error.what()};
  }
}

Result<void> writeProject(const fs::path& path, Project& project) {
  return writeProject(path, project, OutsidePaths::relative);
}

Result<void> writeProject(const fs::path& path, Project& project, OutsidePaths outside) {
  const std::string name = platform::pathToUtf8(path);
  json root;
  try {
    root = projectToJson(project, path, outside);
  } catch (const std::exception& error) {
    return Error{ErrorCode::invalidArgument, name + ": " + error.what()};
  }
  if (auto saved = platform::writeJsonFile(path, root); !saved) return saved.error();
  project.path = path;
  return {};
}

} // namespace q7::gui
