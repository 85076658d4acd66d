#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "workbench/project/DisplaySettings.h"

namespace q7::gui {

// The number that names a page; the project file writes it as the unsigned
// number of the same 32 bits.
using PageId = std::int32_t;

// The part of a display that the project keeps; the App adds run-time state.
struct DisplayConfig {
  DisplayKind kind = DisplayKind::Scope;
  std::string title;
  std::vector<std::string> signals;  // qualified names ("ECU:signal") in display order
  double seconds = 10.0;             // scope: span shown while following
  bool cursor = false;               // scope: measurement cursor shown
  std::map<std::string, int> axes;   // scope: Y axis per signal, 0 for Y1 .. 9 for Y10
  std::uint32_t id = 0;              // unique in the project
  PageId page = 0;                   // id of the page it is on
  AxesSettings view;                 // scope: plot settings
  std::string color;                 // "#rrggbb", empty for the default style
  std::map<std::string, std::string> colors; // colour per signal
  LimitsMap limits;                  // bars: scale and limits per signal
  std::set<std::string> writable;    // values: rows the user allowed to write
  std::string ecu;                   // console: whose text console
  bool timestamps = true;            // console: time of each line shown

  bool operator==(const DisplayConfig&) const = default;
};

} // namespace q7::gui
