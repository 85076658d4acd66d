#pragma once
#include <filesystem>
#include <string>

#include "workbench/ui/DeviceStates.h"

namespace q7::gui {

// Which entries of the main menu and which buttons are enabled, from the
// device states, the measuring flag, the catalogue and the recent list.
struct MenuEnabled {
  bool newProject = false;
  bool openProject = false;
  bool recentProjects = false;
  bool importProject = false;
  bool openRecording = false;
  bool addEcu = false;
  bool addBus = false;
  bool connectAll = false;
  bool disconnectAll = false;
  bool start = false;
  bool stop = false;
  bool connectButton = false;
  bool startButton = false;
  bool disconnectButton = false;
  bool projectShortcuts = false; // Ctrl+N and Ctrl+O
  bool operator==(const MenuEnabled&) const = default;
};

// A device without an entry in the map counts neither as active nor as
// disconnected. Stop also ends a start still in progress (`starting`),
// which a slave may hold with EV_CMD_PENDING.
MenuEnabled menuEnabled(const DeviceStates& states, bool measuring, bool catalogueEmpty,
                        bool recentEmpty, bool starting = false);

// The folder shown beside a recent project: HOME written as "~", then cut to
// "..." and its last 37 bytes when longer than 40 bytes.
std::string recentFolderText(const std::filesystem::path& project, const std::string& home);

} // namespace q7::gui
