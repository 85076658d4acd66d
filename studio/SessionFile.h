#pragma once

// The studio session file (".q7studio"): the open files, the plan's options and
// the user's choices per variable. Paths are stored relative to the session's
// folder where they can be, so a moved folder of files keeps working.

#include <filesystem>
#include <map>
#include <string>

#include "platform/Result.h"
#include "studio/Rules.h"

namespace q7::studio {

struct SessionFile {
  std::filesystem::path elf;
  std::filesystem::path a2l;
  std::filesystem::path rules;
  bool overwriteConversions = false;
  bool updateTypes = true;
  std::map<std::string, bool> added;
  std::map<std::string, ObjectKind> kinds;
};

Result<void> writeSession(const std::filesystem::path& path, const SessionFile& session);
// The paths come back resolved against the session file's folder.
Result<SessionFile> readSession(const std::filesystem::path& path);

std::string relativePathText(const std::filesystem::path& path, const std::filesystem::path& base);
std::filesystem::path resolvePathText(const std::string& text, const std::filesystem::path& base);

} // namespace q7::studio
