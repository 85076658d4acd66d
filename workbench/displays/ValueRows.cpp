/*
 * Keeps the selection of a values display in step with its rows and words the note for values that
 * are no longer current. clickRow sets the selection and its anchor in the DisplayState, and
 * removeSelectedRows and draggedRows work from them. The note's time of reading passes through
 * localClockText, which turns a steady-clock time into local time.
 */
#include "workbench/displays/ValueRows.h"

#include <algorithm>
#include <ctime>

#include "platform/SteadyClock.h"

namespace q7::gui {

void clickRow(DisplayState& display, std::int64_t index, bool ctrl, bool shift) {
  const std::vector<std::string>& signals = display.signals;
  if (index < 0 || static_cast<std::size_t>(index) >= signals.size()) return;
  const std::string& name = signals[static_cast<std::size_t>(index)];
  if (shift && display.selectionAnchor >= 0) {
    const std::int64_t lo = std::min(index, display.selectionAnchor);
    const std::int64_t hi = std::max(index, display.selectionAnchor);
    if (!ctrl) display.selection.clear();
    // Rows may have gone since the anchor was set: only those still there count.
    for (std::int64_t i = lo; i <= hi && static_cast<std::size_t>(i) < signals.size(); ++i)
      display.selection.insert(signals[static_cast<std::size_t>(i)]);
    // The anchor stays, so the next Shift click extends from the same row: with the anchor at 2,
    // clicks on 5 and then 3 select 2 to 5, then 2 to 3.
    return;
  }
  if (ctrl) {
    // erase returns 0 for a row that was not selected, and only then is it added.
    if (!display.selection.erase(name)) display.selection.insert(name);
  } else {
    display.selection = {name};
  }
  display.selectionAnchor = index;
}

void removeSelectedRows(DisplayState& display) {
  std::erase_if(display.signals, [&](const std::string& name) { return display.selection.contains(name); });
  for (const std::string& name : display.selection) display.colors.erase(name);
  display.selection.clear();
  display.selectionAnchor = -1;
}

std::vector<std::string> draggedRows(const DisplayState& display, const std::string& name) {
  if (!display.selection.contains(name)) return {name};
  std::vector<std::string> rows;
  for (const std::string& signal : display.signals)
    if (display.selection.contains(signal)) rows.push_back(signal);
  return rows;
}

std::string localClockText(std::int64_t steadyNs) {
  // The reading's age on the steady clock is taken off the present UTC time, so a reading 5 s old
  // gives now minus 5 s.
  const std::int64_t utcNs = platform::utcNs() - (platform::steadyNs() - steadyNs);
  const auto seconds = static_cast<std::time_t>(utcNs / 1'000'000'000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

std::string staleValueNote(const std::string& source, session::SessionState state, std::int64_t readNs) {
  return staleValueNote(source, std::string(session::stateName(state)), readNs);
}

std::string staleValueNote(const std::string& source, const std::string& condition, std::int64_t readNs) {
  std::string note = "not current: " + source + " " + condition;
  if (readNs != 0) note += ", last read at " + localClockText(readNs);
  return note;
}

} // namespace q7::gui
