/*
 * Moves what a display keeps under one signal name to another, or drops it when the new name is
 * listed already, so that these maps keep no entry for a name that left the list.
 */
#include "workbench/displays/DisplaySignals.h"

#include <algorithm>

namespace q7::gui {

namespace {

template <typename Value>
void moveKey(std::map<std::string, Value>& map, const std::string& from, const std::string& to, bool keep) {
  // Extracting the node moves the value without a copy. If `to` has an entry after all, the insert
  // leaves that one and `from`'s is lost.
  auto node = map.extract(from);
  if (node.empty() || !keep) return;
  node.key() = to;
  map.insert(std::move(node));
}

void moveKey(std::set<std::string>& set, const std::string& from, const std::string& to, bool keep) {
  if (set.erase(from) != 0 && keep) set.insert(to);
}

} // namespace

void renameSignal(DisplayState& display, const std::string& from, const std::string& to) {
  std::vector<std::string>& signals = display.signals;
  const auto at = std::find(signals.begin(), signals.end(), from);
  if (at == signals.end() || from == to) return;
  // Asked before the list changes: afterwards `to` would be found in any case.
  const bool listed = std::find(signals.begin(), signals.end(), to) != signals.end();
  if (listed) signals.erase(at);
  else *at = to;
  // What `to` kept already stays; `from`'s goes only where `to` has nothing.
  moveKey(display.axes, from, to, !listed);
  moveKey(display.colors, from, to, !listed);
  moveKey(display.limits, from, to, !listed);
  moveKey(display.writable, from, to, !listed);
  moveKey(display.limitTexts, from, to, !listed);
  moveKey(display.seenRanges, from, to, !listed);
  moveKey(display.selection, from, to, !listed);
  moveKey(display.editTexts, from, to, !listed);
  display.series.erase(from);
  display.seriesWidth = 0;
}

} // namespace q7::gui
