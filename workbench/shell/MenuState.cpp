/*
 * Derives from the device states and a few flags which menu entries and buttons are enabled, and
 * shortens a project's folder for display.
 */
#include "workbench/shell/MenuState.h"

#include <algorithm>

namespace q7::gui {

MenuEnabled menuEnabled(const DeviceStates& states, bool measuring, bool catalogueEmpty, bool recentEmpty,
                        bool starting) {
  // With no devices this is false for every test, so connecting, disconnecting and starting stay
  // disabled.
  auto any = [&states](bool (*test)(session::SessionState)) {
    return std::any_of(states.begin(), states.end(), [test](const auto& entry) { return test(entry.second); });
  };
  const bool active = any(isActive);
  const bool anyDisconnected = any(needsConnection);
  const bool anyConnected = any(isConnected);
  MenuEnabled enabled;
  enabled.newProject = !measuring;
  enabled.openProject = !measuring;
  enabled.recentProjects = !recentEmpty;
  enabled.importProject = !measuring;
  enabled.openRecording = !measuring;
  enabled.addEcu = !measuring;
  enabled.addBus = !measuring;
  enabled.connectAll = anyDisconnected;
  enabled.disconnectAll = active;
  enabled.start = anyConnected && !measuring;
  // A start still under way can be stopped too.
  enabled.stop = measuring || starting;
  enabled.connectButton = !measuring && !catalogueEmpty && anyDisconnected;
  enabled.startButton = !measuring && anyConnected;
  enabled.disconnectButton = !measuring && active;
  enabled.projectShortcuts = !measuring;
  return enabled;
}

std::string recentFolderText(const std::filesystem::path& project, const std::string& home) {
  std::string text = project.parent_path().string();
  // An empty home would match every path and put "~" in front of it.
  if (!home.empty() && text.starts_with(home)) text = "~" + text.substr(home.size());
  // Keeps the end of the path: 50 bytes become "..." and the last 37, 40 in all.
  if (text.size() > 40) text = "..." + text.substr(text.size() - 37);
  return text;
}

} // namespace q7::gui
