#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "session/EcuEntry.h"
#include "workbench/project/DisplayConfig.h"

namespace q7::gui {

// One ECU of a project: its name and connection configuration.
using EcuEntry = q7::session::EcuEntry;

// A passive CAN bus decoded with a DBC file.
struct BusEntry {
  std::string name;
  std::filesystem::path dbc;
  std::string interface; // CAN interface name, e.g. PCAN_USBBUS1
  std::optional<std::uint32_t> bitrate; // bit/s
  bool fd = false;
  std::optional<std::uint32_t> dataBitrate; // bit/s of the FD data phase

  bool operator==(const BusEntry&) const = default;
};

struct PageConfig {
  PageId id = 0; // the number by which displays name their page
  std::string title;
  std::string color; // "#rrggbb", empty for none

  bool operator==(const PageConfig&) const = default;
};

// The open project of the workbench; on disk a ".q7p" JSON file.
struct Project {
  std::filesystem::path path; // empty for a project never saved
  std::vector<EcuEntry> ecus;
  std::vector<BusEntry> buses;
  bool nameDisplay = false; // signals shown by display identifier instead of name
  bool syncCursors = false; // the cursors of all scopes move together
  std::filesystem::path recordingsDir = "recordings"; // as entered; relative to the project's folder
  std::map<std::string, std::uint16_t> events;        // DAQ event chosen per qualified signal name
  std::vector<PageConfig> pages;
  std::vector<DisplayConfig> displays;
  std::string imguiIni; // the window layout text, opaque here
  // Set by readProject for a file with a layout but no pages: the layout
  // must be rebuilt. Never written.
  bool layoutFromBeforePages = false;
};

} // namespace q7::gui
