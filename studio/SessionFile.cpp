/*
 * Stores a session as JSON and reads it back, turning paths into text relative to the session's
 * folder on the way out and resolving them against that folder on the way in. Both directions take
 * the folder from the session file's own path, so the files can move together. Missing keys fall
 * back to defaults.
 */
#include "studio/SessionFile.h"

#include <system_error>

#include "platform/JsonFile.h"
#include "platform/ProcessServices.h"

namespace q7::studio {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A bare file name such as "demo.q7studio" has an empty parent; "." stands for the current folder
// then.
fs::path folderOf(const fs::path& file) {
  fs::path folder = file.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

} // namespace

// With base /work/s, /work/a/x.elf becomes "../a/x.elf". Where no relative path exists, as between
// two Windows drives, the path is stored as given.
std::string relativePathText(const fs::path& path, const fs::path& base) {
  if (path.empty()) return {};
  std::error_code error;
  const fs::path relative = fs::relative(path, base, error);
  return platform::pathToUtf8((error || relative.empty() ? path : relative).generic_string());
}

fs::path resolvePathText(const std::string& text, const fs::path& base) {
  // An empty text means that no file was open; joined to the base it would name the folder itself.
  if (text.empty()) return {};
  const fs::path path = platform::pathFromUtf8(text);
  // On Windows "C:/x" is returned here, while "/x" takes its drive from the base. On POSIX "/x"
  // has no root name, but joining an absolute path to the base yields that path unchanged.
  if (path.has_root_name() && path.has_root_directory()) return path;
  return base / path;
}

Result<void> writeSession(const fs::path& path, const SessionFile& session) {
  const fs::path base = folderOf(path);
  json added = json::object();
  for (const auto& [name, add] : session.added) added[name] = add;
  json kinds = json::object();
  for (const auto& [name, kind] : session.kinds) kinds[name] = objectKindText(kind);
  const json root = {{"elf", relativePathText(session.elf, base)},
                     {"a2l", relativePathText(session.a2l, base)},
                     {"rules", relativePathText(session.rules, base)},
                     {"options",
                      {{"overwriteConversions", session.overwriteConversions}, {"updateTypes", session.updateTypes}}},
                     {"added", std::move(added)},
                     {"kinds", std::move(kinds)}};
  return platform::writeJsonFile(path, root);
}

Result<SessionFile> readSession(const fs::path& path) {
  const fs::path base = folderOf(path);
  return platform::readJsonFileWith<SessionFile>(path, [&](const platform::JsonNode& root) {
    root.requireObject();
    SessionFile session;
    session.elf = resolvePathText(root.text("elf", ""), base);
    session.a2l = resolvePathText(root.text("a2l", ""), base);
    session.rules = resolvePathText(root.text("rules", ""), base);
    if (const auto options = root.find("options")) {
      options->requireObject();
      session.overwriteConversions = options->flag("overwriteConversions", false);
      session.updateTypes = options->flag("updateTypes", true);
    }
    if (const auto added = root.find("added"))
      for (const auto& [name, add] : added->members()) session.added[name] = add.flag();
    // Here a kind other than "parameter" reads as a measurement, whereas the rules file falls back
    // to parameter.
    if (const auto kinds = root.find("kinds"))
      for (const auto& [name, kind] : kinds->members())
        session.kinds[name] = kind.text() == "parameter" ? ObjectKind::Parameter : ObjectKind::Measurement;
    return session;
  });
}

} // namespace q7::studio
