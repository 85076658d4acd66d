// Opening a recording for viewing. The catalogue of its groups joins with the
// recording viewer.
#include "storage/Recording.h"
#include "workbench/shell/App.h"

namespace q7::gui {

void App::openRecording(const std::filesystem::path& path) {
  Result<std::unique_ptr<storage::Recording>> opened = storage::Recording::open(path);
  if (!opened) {
    log("recording: " + opened.error().text());
    return;
  }
  recording = std::move(opened.value());
  recordingPath = path;
}

} // namespace q7::gui
