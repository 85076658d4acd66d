#pragma once
// The run-time state of one display and the plot data of its signals: plain
// values that the App holds and that the window-free code of the displays
// (scope math, value rows, console view) works on without the whole App.
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "session/ConsoleLog.h"
#include "workbench/project/DisplayConfig.h"

namespace q7::gui {

// Plot data of one signal for the fetched range of a scope.
struct PlotSeries {
  std::vector<double> times;
  std::vector<double> minima;
  std::vector<double> maxima;
};

// One value at a scope's cursor.
struct CursorValue {
  bool valid = false;
  double time = 0;
  double value = 0;
  std::string text;
};

// A display: its saved part, then run-time state that is never saved.
struct DisplayState : DisplayConfig {
  bool open = true;
  bool follow = true;
  std::map<std::string, PlotSeries> series;
  double seriesFrom = 0;
  double seriesTo = 0;
  std::uint32_t seriesWidth = 0;
  std::int64_t seriesFetchNs = 0;
  bool fitRequest = true;
  bool restoreLimits = true;
  // The scope has drawn data: only then are its axis ranges worth saving
  // (before, they are the plot's default 0..1, which would hide a
  // recording opened later).
  bool drewData = false;
  std::string renameText;
  bool axesDialogOpen = false;
  bool limitsDialogOpen = false;
  bool dockRequest = false;
  std::map<std::string, std::array<std::string, 4>> limitTexts;
  std::map<std::string, std::pair<double, double>> seenRanges;
  std::set<std::string> selection;
  std::int64_t selectionAnchor = -1;
  double cursorTime = std::numeric_limits<double>::quiet_NaN();
  double cursorFraction = 0.75;
  std::int32_t stepRequest = 0;
  double lastSyncTime = std::numeric_limits<double>::quiet_NaN();
  double pendingFrom = 0;
  double pendingTo = 0;
  bool pendingRangeSet = false;
  std::vector<CursorValue> cursorValues;
  std::map<std::string, std::string> editTexts;
  std::vector<session::ConsoleLine> consoleLines;
  std::uint64_t consoleSeen = 0;
  const session::ConsoleLog* consoleSource = nullptr; // identity only, never followed
  std::string inputText;
  std::vector<std::string> history;
  std::int32_t historyIndex = -1;
  bool scrollToEnd = true;
};

} // namespace q7::gui
