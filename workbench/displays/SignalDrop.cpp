// Signals dragged into displays: the payload readers, adding a signal, and
// drops of rows that are recorded while the displays are drawn and carried
// out once all of them are, since a move changes two displays at once.
#include "workbench/displays/SignalDrop.h"

#include <algorithm>
#include <cstring>

#include <imgui.h>

#include "workbench/displays/Displays.h"

namespace q7::gui {

// The size alone bounds the text, so it needs no terminating zero; null or a size of zero or less
// gives no lines.
std::vector<std::string> splitLines(const char* text, std::int32_t size) {
  std::vector<std::string> lines;
  if (!text || size <= 0) return lines;
  const std::string all(text, static_cast<std::size_t>(size));
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    // Adjacent line breaks give end == start and are skipped: "a\n\nb" yields "a" and "b". A last
    // line without a break still counts, as its end is the text's length.
    if (end > start) lines.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The text "42\nA\nB" gives the id 42 (4, then 4 * 10 + 2) and the names A and B. Without leading
// digits the id stays 0.
DroppedRows parseDroppedRows(const char* text, std::int32_t size) {
  DroppedRows rows;
  std::vector<std::string> lines = splitLines(text, size);
  if (lines.empty()) return rows;
  // Every source writes a decimal id; the leading digits count, wrapping to 32 bits.
  for (char c : lines.front()) {
    if (c < '0' || c > '9') break;
    rows.sourceDisplay = rows.sourceDisplay * 10u + static_cast<std::uint32_t>(c - '0');
  }
  rows.names.assign(std::make_move_iterator(lines.begin() + 1), std::make_move_iterator(lines.end()));
  return rows;
}

// The closing line break of one name separates it from the next, so splitLines gives the same list
// back, less any empty names.
std::string signalsPayloadText(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += name + '\n';
  return text;
}

// Display 7 with the rows A and B gives "7\nA\nB", the form parseDroppedRows reads.
std::string rowsPayloadText(std::uint32_t sourceDisplay, const std::vector<std::string>& names) {
  std::string text = std::to_string(sourceDisplay);
  for (const std::string& name : names) text += '\n' + name;
  return text;
}

void Displays::addSignalToDisplay(DisplayState& display, const std::string& name) {
  // A display holds a name at most once; a repeated one changes nothing and logs nothing.
  if (std::find(display.signals.begin(), display.signals.end(), name) != display.signals.end()) return;
  display.signals.push_back(name);
  display.seriesWidth = 0; // a scope fetches its data again
  if (recordingIsLive()) log(name + " added - restart the measurement to include it");
}

// Call this right after drawing the item that is to take the drop. Names are added at once, while
// rows are queued. The result tells that a drag is over the item, not that anything was dropped.
bool Displays::acceptSignalDrop(DisplayState& display) {
  if (!ImGui::BeginDragDropTarget()) return false;
  if (const ImGuiPayload* payload = ImGui::AcceptDragDropPayload(kSignalPayload)) {
    const char* data = static_cast<const char*>(payload->Data);
    // The name ends at its zero byte or at the end of the payload, whichever comes first.
    const std::string name(data, strnlen(data, static_cast<std::size_t>(std::max(payload->DataSize, 0))));
    if (!name.empty()) addSignalToDisplay(display, name);
  }
  if (const ImGuiPayload* payload = ImGui::AcceptDragDropPayload(kRowsPayload)) queueDrop(*payload, display.id, "", false);
  if (const ImGuiPayload* payload = ImGui::AcceptDragDropPayload(kSignalsPayload))
    for (const std::string& name : splitLines(static_cast<const char*>(payload->Data), payload->DataSize))
      addSignalToDisplay(display, name);
  ImGui::EndDragDropTarget();
  return true;
}

// There is room for one pending drop, so a later one replaces it. With `single` the payload is one
// bare name and no source display is set, so nothing gets removed elsewhere.
void Displays::queueDrop(const ImGuiPayload& payload, std::uint32_t targetDisplay, const std::string& beforeName,
                    bool single) {
  PendingDrop drop;
  drop.targetDisplay = targetDisplay;
  drop.beforeName = beforeName;
  // Ctrl is read at the moment of the drop, because the key may be up again when applyPendingDrop
  // runs.
  drop.copy = ImGui::GetIO().KeyCtrl;
  const char* data = static_cast<const char*>(payload.Data);
  const std::int32_t size = std::max(payload.DataSize, 0);
  if (single) {
    // Read no further than the payload goes, should its zero byte be missing.
    const std::string name(data ? data : "", data ? strnlen(data, static_cast<std::size_t>(size)) : 0);
    if (name.empty()) return;
    drop.names.push_back(name);
  } else {
    DroppedRows rows = parseDroppedRows(data, size);
    drop.sourceDisplay = rows.sourceDisplay;
    drop.names = std::move(rows.names);
  }
  pendingDrop = std::move(drop);
}

// Displays are looked up by id here, as either may have gone since the drop. Rows leave the source
// before the insert position is sought, so that position fits the shortened list.
void Displays::applyPendingDrop() {
  if (!pendingDrop) return;
  const PendingDrop drop = std::move(*pendingDrop);
  // Moving from the optional leaves it engaged. Resetting it before the early returns keeps a drop
  // from being carried out twice.
  pendingDrop.reset();
  auto byId = [this](std::uint32_t id) -> DisplayState* {
    for (DisplayState& display : displays)
      if (display.id == id) return &display;
    return nullptr;
  };
  DisplayState* target = byId(drop.targetDisplay);
  if (!target) return;
  // If the source display is gone, the names are added to the target like new signals.
  DisplayState* source = drop.sourceDisplay ? byId(*drop.sourceDisplay) : nullptr;
  auto dropped = [&drop](const std::string& name) {
    return std::find(drop.names.begin(), drop.names.end(), name) != drop.names.end();
  };

  // Colours are copied before the source loses them, so they travel with the rows.
  std::map<std::string, std::string> colours;
  if (source) {
    // Rows dropped onto one of themselves stay where they are.
    if (source == target && dropped(drop.beforeName)) return;
    for (const std::string& name : drop.names) {
      auto colour = source->colors.find(name);
      if (colour != source->colors.end()) colours[name] = colour->second;
    }
    if (!drop.copy) {
      // A move within one display also takes the rows out first and puts them back below; their
      // colours can stay in place.
      std::erase_if(source->signals, dropped);
      if (source != target)
        for (const std::string& name : drop.names) source->colors.erase(name);
      source->selection.clear();
    }
  }

  std::vector<std::string>& signals = target->signals;
  auto at = drop.beforeName.empty() ? signals.end() : std::find(signals.begin(), signals.end(), drop.beforeName);
  // An index is kept because inserting can invalidate iterators. Moving D before B in A B C D
  // leaves A B C with p = 1 and ends as A D B C. An empty or vanished beforeName appends.
  std::size_t p = static_cast<std::size_t>(at - signals.begin());
  std::vector<std::string> inserted;
  for (const std::string& name : drop.names) {
    // A name the target already has keeps its place and colour, so a Ctrl drop within one display
    // inserts nothing.
    if (std::find(signals.begin(), signals.end(), name) != signals.end()) continue;
    signals.insert(signals.begin() + static_cast<std::ptrdiff_t>(p), name);
    ++p;
    inserted.push_back(name);
    auto colour = colours.find(name);
    if (colour != colours.end()) target->colors[name] = colour->second;
  }
  // The selection takes in the dropped names that were already there, not just the inserted ones.
  target->selection = std::set<std::string>(drop.names.begin(), drop.names.end());
  target->selectionAnchor = -1;
  if (!inserted.empty()) target->seriesWidth = 0;
  if (!source && recordingIsLive() && !inserted.empty())
    log(inserted.front() + " added - restart the measurement to include it");
}

// Queues the first three signals of the first numeric display for the second one, ahead of its
// first row, so that applyPendingDrop handles them like a drop by hand.
void Displays::queueTestMove() {
  std::vector<const DisplayState*> values;
  for (const DisplayState& display : displays)
    if (display.kind == DisplayKind::Numeric) values.push_back(&display);
  if (values.size() < 2 || values[0]->signals.size() < 3) return;
  PendingDrop drop;
  drop.sourceDisplay = values[0]->id;
  drop.targetDisplay = values[1]->id;
  drop.names.assign(values[0]->signals.begin(), values[0]->signals.begin() + 3);
  if (!values[1]->signals.empty()) drop.beforeName = values[1]->signals.front();
  pendingDrop = std::move(drop);
}

} // namespace q7::gui
