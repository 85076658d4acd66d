#include "studio/SessionFile.h"

#include <system_error>

#include "platform/JsonFile.h"
#include "platform/ProcessServices.h"

namespace q7::studio {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

fs::path folderOf(const fs::path& file) {
  fs::path folder = file.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

} // namespace

std::string relativePathText(const fs::path& path, const fs::path& base) {
  if (path.empty()) return {};
  std::error_code error;
  const fs::path relative = fs::relative(path, base, error);
  return platform::pathToUtf8((error || relative.empty() ? path : relative).generic_string());
}

fs::path resolvePathText(const std::string& text, const fs::path& base) {
  if (text.empty()) return {};
  const fs::path path = platform::pathFromUtf8(text);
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
  auto root = platform::readJsonFile(path);
  if (!root) return root.error();
  const fs::path base = folderOf(path);
  try {
    const json& doc = root.value();
    SessionFile session;
    session.elf = resolvePathText(doc.value("elf", std::string()), base);
    session.a2l = resolvePathText(doc.value("a2l", std::string()), base);
    session.rules = resolvePathText(doc.value("rules", std::string()), base);
    const json options = doc.value("options", json::object());
    session.overwriteConversions = options.value("overwriteConversions", false);
    session.updateTypes = options.value("updateTypes", true);
    session.added = doc.value("added", json::object()).get<std::map<std::string, bool>>();
    for (const auto& [name, text] : doc.value("kinds", json::object()).get<std::map<std::string, std::string>>())
      session.kinds[name] = text == "parameter" ? ObjectKind::Parameter : ObjectKind::Measurement;
    return session;
  } catch (const std::exception& e) {
    return Error{ErrorCode::invalidArgument, path.string() + ": " + e.what()};
  }
}

} // namespace q7::studio
