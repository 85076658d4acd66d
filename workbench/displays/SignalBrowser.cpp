// The "Signals" window: search, filters and the table of sources, DBC
// messages and signals, with selection, drag and double click.
#include <cstdio>
#include <string>

#include <imgui.h>

#include "workbench/displays/Displays.h"
#include "workbench/dock/Dock.h"
#include "workbench/ui/DeviceStates.h"
#include "workbench/ui/WindowStyle.h"

namespace q7::gui {
namespace {

const ImVec4 kPlainSourceColour{0.9f, 0.9f, 0.9f, 1.0f};
const ImVec4 kMessageColour{0.85f, 0.75f, 0.5f, 1.0f};
const ImVec4 kParameterColour{0.55f, 0.8f, 1.0f, 1.0f};
constexpr float kIndent = 12.0f;

// Ends each name with a newline, so a and b become two lines, the last one ended too. The drags
// pass the text's size without a terminating zero, so a receiver must go by the payload's size.
std::string joinLines(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += name + "\n";
  return text;
}

} // namespace

// Draws the filters first, then rebuilds the rows if one of them changed, then draws the table, so
// that a new filter shows in the same frame. Opening or closing a source or message while the rows
// are drawn only sets browserDirty; the list is left as it is under the loop and rebuilt on the
// next pass.
void Displays::drawSignalBrowser() {
  dock::Dock& dock = dockLayer();
  if (!dock.begin("Signals", nullptr, 0, dock::WindowKind::Panel)) {
    dock.end();
    return;
  }
  ImGui::SetNextItemWidth(-1);
  if (inputString("##search", searchText, 0, "search: name, display name, description, unit; * ?")) browserDirty = true;
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("Terms separated by blanks must all match (in any field).\n'*' and '?' are wildcards.");

  // The filter is dropped when no shown source bears its name, and also when at most one source is
  // left: the combo that could reset it is then not drawn, and the filter would be stuck.
  if (!ecuFilter.empty()) {
    bool named = false;
    for (const CatalogSource& source : shownSources()) named = named || source.ecuEntry.name == ecuFilter;
    if (shownSources().size() <= 1 || !named) {
      ecuFilter.clear();
      browserDirty = true;
    }
  }
  if (shownSources().size() >= 2) {
    ImGui::SetNextItemWidth(140);
    if (ImGui::BeginCombo("##ecu", ecuFilter.empty() ? "all ECUs" : ecuFilter.c_str())) {
      if (ImGui::Selectable("all ECUs", ecuFilter.empty())) {
        ecuFilter.clear();
        browserDirty = true;
      }
      for (const CatalogSource& source : shownSources())
        if (ImGui::Selectable(source.ecuEntry.name.c_str(), source.ecuEntry.name == ecuFilter)) {
          ecuFilter = source.ecuEntry.name;
          browserDirty = true;
        }
      ImGui::EndCombo();
    }
    ImGui::SameLine();
  }
  if (ImGui::Checkbox("Meas.", &showMeasurements)) browserDirty = true;
  ImGui::SameLine();
  if (ImGui::Checkbox("Param.", &showParameters)) browserDirty = true;
  ImGui::SameLine();
  if (ImGui::Checkbox("Display names", &projectRecord().nameDisplay)) browserDirty = true;
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Show the A2L DISPLAY_IDENTIFIER instead of the full name (Ctrl+D)");

  if (browserDirty) rebuildBrowserRows();
  if (shownSources().empty()) ImGui::TextDisabled("no ECU: Devices > Add ECU...");

  const ImGuiTableFlags flags =
      ImGuiTableFlags_ScrollY | ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_RowBg | ImGuiTableFlags_Resizable;
  if (ImGui::BeginTable("signals", 3, flags, ImVec2(0, 0))) {
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn(projectRecord().nameDisplay ? "Display name" : "Name", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Unit", ImGuiTableColumnFlags_WidthFixed, 60);
    ImGui::TableSetupColumn("Ev", ImGuiTableColumnFlags_WidthFixed, 32);
    ImGui::TableHeadersRow();
    ImGuiListClipper clipper;
    // Only the rows scrolled into view are drawn, so a long catalogue costs little per frame. The
    // clipper reckons with rows of equal height.
    clipper.Begin(static_cast<int>(browserRows.size()));
    while (clipper.Step())
      for (int r = clipper.DisplayStart; r < clipper.DisplayEnd && r < static_cast<int>(browserRows.size()); ++r) {
        const BrowserRow& row = browserRows[static_cast<std::size_t>(r)];
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        // Equal labels in different sources would share an ImGui id without the row number. Each
        // of the three row functions pops this id itself, after its menu or drag source; a new
        // kind of row must do the same.
        ImGui::PushID(r);
        if (row.entry >= 0)
          drawBrowserEntryRow(row, r);
        else if (row.message.empty())
          drawBrowserSourceRow(row);
        else
          drawBrowserMessageRow(row);
      }
    ImGui::EndTable();
  }
  dock.end();
}

void Displays::drawBrowserSourceRow(const BrowserRow& row) {
  const CatalogSource& source = shownSources()[row.source];
  const std::string& name = source.ecuEntry.name;
  // row.source indexes both lists, which works only while the live sources stand first in
  // shownSources, in the same order. A source beyond them gets the plain colour, no tooltip and no
  // menu.
  const bool live = row.source < liveSources().size();
  const DeviceStates& ecuStates = deviceStates();
  auto state = ecuStates.find(name);
  const bool hasState = live && state != ecuStates.end();
  const bool open = collapsedSources.count(name) == 0;
  const std::string label = name + "  (" + std::to_string(matchCounts[row.source]) + ")";
  ImGui::PushStyleColor(ImGuiCol_Text, hasState ? stateColor(state->second) : kPlainSourceColour);
  // The open state lives in collapsedSources, not in ImGui: it is forced on the node in every
  // frame, and a click shows as a result that differs from it. The set holds the closed sources,
  // so a new one starts open.
  ImGui::SetNextItemOpen(open, ImGuiCond_Always);
  const bool nowOpen = ImGui::TreeNodeEx(label.c_str(), ImGuiTreeNodeFlags_SpanFullWidth | ImGuiTreeNodeFlags_NoTreePushOnOpen);
  ImGui::PopStyleColor();
  if (nowOpen != open) {
    if (nowOpen)
      collapsedSources.erase(name);
    else
      collapsedSources.insert(name);
    browserDirty = true;
  }
  if (live) {
    if (ImGui::IsItemHovered()) {
      // A live source may have no state yet; the iterator is then the end and must not be read.
      const bool known = state != ecuStates.end();
      if (source.isBus)
        ImGui::SetTooltip("CAN bus with DBC %s on %s (passive)\n%s", source.modelName.c_str(), source.link.c_str(),
                          known && isActive(state->second) ? "listening" : "not connected");
      else
        ImGui::SetTooltip("%s, %s on %s\n%s", source.modelName.c_str(),
                          source.ecuEntry.config.a2l.filename().string().c_str(), source.link.c_str(),
                          known ? session::stateName(state->second) : "");
    }
    drawBrowserSourceMenu(liveSources()[row.source]);
  }
  ImGui::PopID();
}

void Displays::drawBrowserMessageRow(const BrowserRow& row) {
  const CatalogSource& source = shownSources()[row.source];
  // The source's name is part of the key, so messages of equal name in two sources open and close
  // separately.
  const std::string key = source.ecuEntry.name + "/" + row.message;
  // During a search each message is shown open and clicks do not change expandedMessages, so the
  // former state returns once the search text is cleared. Unlike sources, messages start closed,
  // since the set holds the open ones.
  const bool open = searchText.empty() ? expandedMessages.count(key) != 0 : true;
  ImGui::Indent(kIndent);
  ImGui::SetNextItemOpen(open, ImGuiCond_Always);
  ImGui::PushStyleColor(ImGuiCol_Text, kMessageColour);
  const std::string label = row.message + "  (" + std::to_string(row.count) + ")";
  const bool nowOpen = ImGui::TreeNodeEx(label.c_str(), ImGuiTreeNodeFlags_SpanFullWidth | ImGuiTreeNodeFlags_NoTreePushOnOpen);
  ImGui::PopStyleColor();
  ImGui::Unindent(kIndent);
  if (nowOpen != open && searchText.empty()) {
    if (nowOpen)
      expandedMessages.insert(key);
    else
      expandedMessages.erase(key);
    browserDirty = true;
  }
  // The tooltip and the drag stand for the whole message, filters aside.
  std::vector<std::string> signals;
  // The last matching entry decides the cycle; if it has none, neither the tooltip nor the column
  // shows one.
  std::optional<std::uint32_t> cycle;
  for (const CatalogEntry& entry : source.entries)
    if (entry.message == row.message) {
      signals.push_back(entry.qualifiedName);
      cycle = entry.cycleMs;
    }
  if (ImGui::IsItemHovered() && !ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
    const std::string cycleText = cycle ? ", cycle " + std::to_string(*cycle) + " ms" : "";
    ImGui::SetTooltip("Message %s of %s: %zu signals%s\nDrag into a display: all its signals", row.message.c_str(),
                      source.ecuEntry.name.c_str(), signals.size(), cycleText.c_str());
  }
  if (ImGui::BeginDragDropSource()) {
    const std::string payload = joinLines(signals);
    ImGui::SetDragDropPayload("Q7_SIGNALS", payload.data(), payload.size());
    ImGui::Text("%s: %zu signals", row.message.c_str(), signals.size());
    ImGui::EndDragDropSource();
  }
  ImGui::PopID();
  ImGui::TableSetColumnIndex(2);
  if (cycle) ImGui::TextDisabled("%u", *cycle);
}

void Displays::drawBrowserEntryRow(const BrowserRow& row, std::int32_t index) {
  const CatalogSource& source = shownSources()[row.source];
  const CatalogEntry& entry = source.entries[static_cast<std::size_t>(row.entry)];
  // An entry without a display name falls back to its name, so no row is blank.
  const std::string& label = projectRecord().nameDisplay && !entry.displayName.empty() ? entry.displayName : entry.name;
  ImGui::Indent(kIndent);
  if (entry.isParameter) ImGui::PushStyleColor(ImGuiCol_Text, kParameterColour);
  if (ImGui::Selectable(label.c_str(), selectedSignals.count(entry.qualifiedName) != 0,
                        ImGuiSelectableFlags_SpanAllColumns)) {
    const ImGuiIO& io = ImGui::GetIO();
    clickBrowserEntry(index, io.KeyCtrl, io.KeyShift);
  }
  if (entry.isParameter) ImGui::PopStyleColor();
  ImGui::Unindent(kIndent);
  if (ImGui::IsItemHovered() && !ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
    const bool showDisplayName = !entry.displayName.empty() && entry.message.empty();
    // The three middle strings are a caption, the display name and a line break, or all empty. A
    // blank line therefore stands before the description in both cases. The display name of a
    // message's signal is left out.
    ImGui::SetTooltip("%s\n%s%s%s\n%s%s", entry.qualifiedName.c_str(), showDisplayName ? "Display name: " : "",
                      showDisplayName ? entry.displayName.c_str() : "", showDisplayName ? "\n" : "",
                      entry.description.c_str(),
                      entry.isParameter        ? "\n(parameter)"
                      : !entry.message.empty() ? "\n(DBC signal)"
                                               : "");
  }
  if (ImGui::BeginDragDropSource()) {
    std::vector<std::string> names;
    // Dragging a selected row carries the whole selection; dragging a row outside it carries that
    // row alone and leaves the selection as it is.
    if (selectedSignals.count(entry.qualifiedName) != 0 && selectedSignals.size() > 1)
      for (const auto& [s, i] : selectedCataloguePositions()) names.push_back(shownSources()[s].entries[i].qualifiedName);
    // Counted again, since fewer positions may come back than names are selected; with one or
    // none, the dragged row goes as a single signal.
    if (names.size() > 1) {
      const std::string payload = joinLines(names);
      ImGui::SetDragDropPayload("Q7_SIGNALS", payload.data(), payload.size());
      ImGui::Text("%zu signals", names.size());
    } else {
      // The size includes the terminating zero, 6 bytes for a name of 5 characters. This differs
      // from the list payload, which has none; the scope's drop target stops at the zero or at the
      // payload's size.
      ImGui::SetDragDropPayload("Q7_SIGNAL", entry.qualifiedName.c_str(), entry.qualifiedName.size() + 1);
      ImGui::TextUnformatted(signalLabel(entry.qualifiedName).c_str());
    }
    ImGui::EndDragDropSource();
  }
  if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
    newDisplay(entry.isParameter ? DisplayKind::Numeric : DisplayKind::Scope, entry.qualifiedName);
  // Drawn before PopID, so that what the menu creates has ids of this row.
  drawBrowserEntryMenu(row, index);
  ImGui::PopID();
  ImGui::TableSetColumnIndex(1);
  ImGui::TextUnformatted(entry.unit.c_str());
  ImGui::TableSetColumnIndex(2);
  // The column holds two kinds of number: dimmed, the cycle in milliseconds of a message's signal;
  // in plain text, the event of a measurement from a live source. It stays empty for parameters
  // outside messages and for measurements of sources that are not live.
  if (!entry.message.empty()) {
    if (entry.cycleMs) ImGui::TextDisabled("%u", *entry.cycleMs);
  } else if (!entry.isParameter && row.source < liveSources().size()) {
    ImGui::Text("%u", static_cast<unsigned>(eventOfSignal(entry.qualifiedName)));
  }
}

} // namespace q7::gui
