/*
 * Turns a project file's JSON text into a Project and a Project back into JSON, with referenced
 * file paths fitted to the file's folder on the way. Reading opens the file, checks its size,
 * loads it and parses it, and problems found by the parse helpers travel as exceptions until
 * readProject turns them into an Error. Writing builds the complete JSON document in memory first
 * and only then hands it to the file writer. Older layouts are recognised by the keys they use,
 * and a missing key mostly falls back to a default.
 */
#include "workbench/project/ProjectFile.h"

#include <cerrno>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/JsonFile.h"
#include "platform/ProcessServices.h"
#include "platform/RegularFile.h"
#include "session/SessionConfig.h"

namespace q7::gui {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::JsonNode;

namespace {

// A failed ECU configuration, carried out of the parse with the ECU's name.
struct ConfigFailure {
  // Empty for an ECU without a name; readProject then puts no ECU prefix before the message.
  std::string ecuName;
  std::string message;
};

// A page id is written as the unsigned number of the same 32 bits.
PageId readPageId(const JsonNode& page) {
  const auto value = page.find("id");
  // Without an id the page gets 0, the page that displays without a "page" key also fall to.
  if (!value) return 0;
  const auto id = value->integer<std::int64_t>();
  // Both the signed and the unsigned reading of 32 bits are accepted, so the check has to run on
  // 64 bits, before the cast below would silently wrap a larger number.
  if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::uint32_t>::max())
    value->fail(value->value().dump() + " is out of range (-2147483648 to 4294967295)");
  // Going through uint32 makes both spellings of an id equal: -1 and 4294967295 give the same
  // page.
  return static_cast<PageId>(static_cast<std::uint32_t>(id));
}

session::SessionConfig readConfig(const JsonNode& value, const fs::path& folder, const std::string& ecuName) {
  try {
    return session::connectionConfigFromJson(value, folder);
  } catch (const platform::JsonError& error) {
    // Rethrown as a type of its own because JsonError knows nothing of the ECU. Other exceptions
    // pass through and end in readProject's general handler.
    throw ConfigFailure{ecuName, error.what()};
  }
}

BusEntry readBus(const JsonNode& entry, const fs::path& folder) {
  BusEntry bus;
  bus.name = entry.text("name", "");
  fs::path dbc(entry.text("dbc", ""));
  // An empty path must stay empty: joined to the folder it would name the folder itself, and a bus
  // without a DBC would seem to have one.
  if (!dbc.empty() && !dbc.is_absolute()) dbc = folder / dbc;
  bus.dbc = std::move(dbc);
  bus.interface = entry.text("interface", "");
  bus.fd = entry.flag("fd", false);
  // Both rates stay unset when their key is missing, which differs from a stored 0.
  bus.bitrate = entry.optionalInteger<std::uint32_t>("bitrate");
  bus.dataBitrate = entry.optionalInteger<std::uint32_t>("dataBitrate");
  return bus;
}

std::vector<std::string> readTexts(const JsonNode& value) {
  std::vector<std::string> texts;
  for (const JsonNode& element : value.elements()) texts.push_back(element.text());
  return texts;
}

// Fills one display from its entry. Where the fallback is a field of d itself, the default comes
// from DisplayConfig. The position is the entry's place in the "displays" list, counted from 0.
DisplayConfig readDisplay(const JsonNode& entry, std::size_t position) {
  DisplayConfig d;
  d.kind = displayKindFromName(entry.text("type", "scope"));
  d.title = entry.text("title", "");
  if (const auto v = entry.find("signals")) d.signals = readTexts(*v);
  d.seconds = entry.number("seconds", d.seconds, kProjectBooleans);
  d.cursor = entry.flag("cursor", d.cursor);
  if (const auto v = entry.find("axes"))
    for (const auto& [name, axis] : v->members()) d.axes[name] = axis.integer<int>();
  // A display without an id takes its list position, so the third one gets 2.
  d.id = entry.integer<std::uint32_t>("id", static_cast<std::uint32_t>(position));
  d.color = entry.text("color", "");
  d.page = static_cast<PageId>(entry.integer<std::uint32_t>("page", 0));
  if (const auto v = entry.find("colors"))
    for (const auto& [name, color] : v->members()) d.colors[name] = color.text();
  if (const auto v = entry.find("limits")) d.limits = limitsFromJson(*v);
  if (const auto view = entry.find("view")) {
    // A stored view wins; the older key is looked at only when there is none.
    axesFromJson(*view, d.view);
  } else if (const auto autoY = entry.find("autoY")) {
    // Files from before the view settings kept only Y1..Y3's fitting.
    const auto fits = autoY->elements(3);
    // Shifted by one because the Y axes sit at 1 to 3: fits[0] sets axes[1], and axes[0] keeps its
    // default.
    for (std::size_t i = 0; i < 3; ++i) d.view.axes[i + 1].autoFit = fits[i].flag();
  }
  d.ecu = entry.text("ecu", "");
  if (const auto v = entry.find("writable")) {
    const auto rows = readTexts(*v);
    d.writable.insert(rows.begin(), rows.end());
  }
  d.timestamps = entry.flag("timestamps", d.timestamps);
  return d;
}

PageConfig readPage(const JsonNode& entry) {
  PageConfig page;
  page.id = readPageId(entry);
  page.title = entry.text("title", "Page");
  page.color = entry.text("color", "");
  return page;
}

// Arrays of entries are walked as the JSON library walks any value: null
// gives nothing, an object its members' values, a single value itself.
template <class F>
void forEachEntry(const JsonNode& root, const char* key, F&& read) {
  const auto list = root.find(key);
  // A missing list counts as an empty one.
  if (!list) return;
  std::size_t position = 0;
  for (const JsonNode& entry : list->entries()) read(entry.requireObject(), position++);
}

// Builds the whole Project or throws; no partly read project reaches the caller. The path is
// needed to resolve relative references and is kept as the project's own location.
Project parseProject(const std::string& text, const fs::path& path) {
  const json document = platform::parseJson(text);
  const JsonNode root(document);
  root.requireObject();
  Project project;
  project.path = path;
  const fs::path folder = path.parent_path();

  // A single "session" at the root becomes an unnamed ECU. It is added before those of "ecus", so
  // it comes first if a file has both.
  if (const auto session = root.find("session")) project.ecus.push_back({"", readConfig(*session, folder, "")});
  forEachEntry(root, "ecus", [&](const JsonNode& entry, std::size_t) {
    EcuEntry ecu;
    ecu.name = entry.text("name", "");
    ecu.config = readConfig(entry.at("session"), folder, ecu.name);
    project.ecus.push_back(std::move(ecu));
  });
  forEachEntry(root, "buses", [&](const JsonNode& entry, std::size_t) { project.buses.push_back(readBus(entry, folder)); });

  // Any text other than "displayIdentifier" reads as false.
  project.nameDisplay = root.text("nameDisplay", "name") == "displayIdentifier";
  project.syncCursors = root.flag("syncCursors", false);
  // Kept as written, not joined to the folder as DBC paths are; projectRecordingsPath does that
  // when the folder is needed.
  project.recordingsDir = fs::path(root.text("recordingsDir", "recordings"));
  if (const auto events = root.find("events"))
    for (const auto& [name, event] : events->members()) project.events[name] = event.integer<std::uint16_t>();
  forEachEntry(root, "displays", [&](const JsonNode& entry, std::size_t position) {
    project.displays.push_back(readDisplay(entry, position));
  });
  project.imguiIni = root.text("imguiIni", "");
  forEachEntry(root, "pages", [&](const JsonNode& entry, std::size_t) { project.pages.push_back(readPage(entry)); });

  // A project has at least one page after reading. The page made here has id 0, matching the
  // default page of displays.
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
  // Written unsigned like the page's own id, so a display and its page carry the same number in
  // the file.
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

// Takes the target path as an argument instead of using project.path, so saving under a new
// location relates A2L and DBC paths to the new folder.
json projectToJson(const Project& project, const fs::path& path, OutsidePaths outside) {
  json root = json::object();
  root["formatVersion"] = 2;
  root["ecus"] = json::array();
  for (const EcuEntry& ecu : project.ecus) {
    // Changed on a copy, so the project in memory keeps its usable A2L path while the file gets
    // the stored form.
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
    // Left out when unset, so that reading gives an unset rate again.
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

// For a project /w/p/x.q7p, /w/p/a2l/e.a2l becomes a2l/e.a2l. /w/lib/e.a2l becomes ../lib/e.a2l,
// or stays /w/lib/e.a2l with OutsidePaths::absolute. If any lookup step fails, the path comes back
// as given.
fs::path projectRelativePath(const fs::path& path, const fs::path& projectFile, OutsidePaths outside) {
  if (path.empty()) return path;
  std::error_code error;
  const fs::path file = fs::absolute(projectFile, error);
  if (error) return path;
  // Both sides are made canonical, since the comparison below is purely textual and a symbolic
  // link on one side would give wrong ".." steps. The weak form also accepts parts that do not
  // exist yet.
  const fs::path base = fs::weakly_canonical(file.parent_path(), error);
  if (error) return path;
  // A relative argument is taken from the current directory, not from the project's folder.
  const fs::path absolute = fs::absolute(path, error);
  if (error) return path;
  const fs::path target = fs::weakly_canonical(absolute, error);
  if (error) return path;
  fs::path relative = target.lexically_relative(base);
  if (relative.empty()) return path;
  // Compares the first path element as a whole, so a folder whose name merely begins with two dots
  // still counts as inside.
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
    // With a system error number the Error gets a code derived from it and names the project;
    // without one, the opener's own error is passed on.
    const int reason = file.error().osError;
    if (reason != 0) return errnoError(errorCodeFromErrno(reason), reason, "cannot open project " + name);
    return file.error();
  }
  // Checked before reading, so an oversized file is never loaded into memory.
  if (auto allowed = platform::checkJsonFileSize(file.value(), path); !allowed) return allowed.error();
  auto bytes = platform::readWholeFile(file.value(), path);
  if (!bytes) return Error{ErrorCode::ioError, "cannot read project " + name};
  try {
    return parseProject(bytes.value(), path);
  } catch (const ConfigFailure& failure) {
    const std::string ecu = failure.ecuName.empty() ? "" : failure.ecuName + ": ";
    return Error{ErrorCode::invalidArgument, name + ": " + ecu + failure.message};
  } catch (const std::exception& error) {
    return platform::jsonFileError(path, error);
  }
}

Result<void> writeProject(const fs::path& path, Project& project) {
  return writeProject(path, project, OutsidePaths::relative);
}

Result<void> writeProject(const fs::path& path, Project& project, OutsidePaths outside) {
  const std::string name = platform::pathToUtf8(path);
  json root;
  try {
    // Nothing has touched the disk yet, so an exception here leaves an existing file as it was.
    root = projectToJson(project, path, outside);
  } catch (const std::exception& error) {
    return Error{ErrorCode::invalidArgument, name + ": " + error.what()};
  }
  if (auto saved = platform::writeJsonFile(path, root); !saved) return saved.error();
  // Set last, so after a failed save the project still points to its previous file.
  project.path = path;
  return {};
}

} // namespace q7::gui
