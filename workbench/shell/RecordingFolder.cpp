/*
 * Picks an unused folder name for a new recording by looking at the disk, and supplies the time
 * stamp, path comparison and size text around it; nothing is created here and no state is kept.
 */
#include "workbench/shell/RecordingFolder.h"

#include <cstdio>

#include "storage/RecordingPacker.h"

namespace q7::gui {

std::string recordingStamp(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

std::filesystem::path freeRecordingDir(const std::filesystem::path& parent, const std::string& stamp) {
  auto taken = [](const std::filesystem::path& dir) {
    // symlink_status does not follow links, so even a link whose target is gone counts as taken.
    std::error_code error;
    const bool dirThere = std::filesystem::exists(std::filesystem::symlink_status(dir, error));
    const bool packedThere = std::filesystem::exists(std::filesystem::symlink_status(storage::packedPath(dir), error));
    return dirThere || packedThere;
  };
  std::filesystem::path dir = parent / (stamp + ".rec");
  for (int suffix = 2; taken(dir) && suffix < 10000; ++suffix)
    dir = parent / (stamp + "-" + std::to_string(suffix) + ".rec");
  return dir;
}

bool sameFolder(const std::filesystem::path& a, const std::filesystem::path& b) {
  const auto resolved = [](const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path full = std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
    if (error) full = path.lexically_normal();
    // A trailing separator leaves an empty filename: "/data/run/" is compared as "/data/run".
    return full.filename().empty() ? full.parent_path() : full;
  };
  return resolved(a) == resolved(b);
}

std::string packedSizeText(std::uintmax_t size) {
  char text[48];
  const double bytes = static_cast<double>(size);
  // The unit is chosen before rounding, so 999,999 bytes give " (1000 kB)", not " (1.0 MB)".
  if (bytes >= 1e9) std::snprintf(text, sizeof text, " (%.2f GB)", bytes / 1e9);
  else if (bytes >= 1e6) std::snprintf(text, sizeof text, " (%.1f MB)", bytes / 1e6);
  else std::snprintf(text, sizeof text, " (%.0f kB)", bytes / 1e3);
  return text;
}

} // namespace q7::gui
