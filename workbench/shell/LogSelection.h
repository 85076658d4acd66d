#pragma once
#include <cstdint>
#include <deque>
#include <set>
#include <string>

#include "workbench/ui/LogLine.h"

namespace q7::gui {

// A click on the log line with absolute number n: Shift extends from the
// anchor (when something is selected), Ctrl toggles, else the line alone.
void applyLogClick(std::set<std::uint64_t>& selection, std::uint64_t& anchor, std::uint64_t n, bool shift,
                   bool ctrl);
// The selected lines of a snapshot in log order, each ended by "\n"; `dropped`
// is the absolute number of the snapshot's first line.
std::string selectedLogText(const std::deque<LogLine>& lines, std::uint64_t dropped,
                            const std::set<std::uint64_t>& selection);

} // namespace q7::gui
