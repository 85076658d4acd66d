#include "workbench/shell/RecordingFolder.h"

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

} // namespace q7::gui
