#include "workbench/shell/MenuState.h"

namespace q7::gui {

MenuEnabled menuEnabled(const std::map<std::string, std::uint8_t>& states, bool measuring, bool catalogueEmpty,
                        bool recentEmpty) {
  bool anyActive = false;
  bool anyDisconnected = false;
  for (const auto& [name, state] : states) {
    anyActive = anyActive || state != 0;
    anyDisconnected = anyDisconnected || state == 0;
  }
  MenuEnabled enabled;
  enabled.newProject = !measuring;
  enabled.openProject = !measuring;
  enabled.recentProjects = !recentEmpty;
  enabled.importProject = !measuring;
  enabled.openRecording = !measuring;
  enabled.addEcu = !measuring;
  enabled.addBus = !measuring;
  enabled.connectAll = anyDisconnected;
  enabled.disconnectAll = anyActive;
  enabled.start = anyActive && !measuring;
  enabled.stop = measuring;
  enabled.connectButton = !measuring && !catalogueEmpty && anyDisconnected;
  enabled.startButton = !measuring && anyActive;
  enabled.projectShortcuts = !measuring;
  return enabled;
}

std::string recentFolderText(const std::filesystem::path& project, const std::string& home) {
  std::string text = project.parent_path().string();
  if (!home.empty() && text.starts_with(home)) text = "~" + text.substr(home.size());
  if (text.size() > 40) text = "..." + text.substr(text.size() - 37);
  return text;
}

} // namespace q7::gui
