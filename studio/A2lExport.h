#pragma once

// Writing the rendered A2L: to a new path, or over the loaded file with the
// previous version kept as "<file>.bak" and the document reloaded.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/Result.h"
#include "studio/A2lRenderer.h"
#include "studio/StudioDocument.h"

namespace q7::studio {

// The document is left as it is. The loaded A2L itself is refused: only an
// update replaces it, keeping a backup.
Result<WriteReport> exportA2l(const StudioDocument& doc, const std::filesystem::path& path);
// What of the loaded A2L on disk differs from the file as the document read
// it (or last wrote it): "its size", "its time", "its content", or "it is
// gone"; none when it is the same file or no A2L is loaded. Errors are those
// of reading it (a folder there now: not a file).
Result<std::optional<std::string>> a2lChangeOnDisk(const StudioDocument& doc);

// Backup, write, reload; the loaded file must exist and be the one read
// (a2lChangeOnDisk): an edit made since is never written over unseen. A
// render that changes nothing of the text read writes nothing, backup
// included (`WriteReport::unchanged`).
Result<WriteReport> updateA2l(StudioDocument& doc);
// Through a temporary file in the target's folder, flushed and renamed over
// the target (links followed, permission bits kept); the target is either
// replaced whole or left as it was.
Result<void> writeFileAtomically(const std::filesystem::path& path, const WriteReport& report);

} // namespace q7::studio
