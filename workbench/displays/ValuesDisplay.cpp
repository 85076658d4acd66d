// The values display: one row per signal with its name and value, editing
// of writable signals (posted to the worker), row colours, selection, the
// row menu and rows dragged to other displays or places.
#include <cfloat>
#include <cstdio>

#include <imgui.h>

#include "session/QualifiedName.h"
#include "storage/Recording.h"
#include "workbench/displays/Displays.h"
#include "workbench/displays/SignalDrop.h"
#include "workbench/displays/ValueRows.h"
#include "workbench/ui/ColorMenu.h"
#include "workbench/ui/DeviceStates.h"
#include "workbench/ui/WindowStyle.h"

namespace q7::gui {

// Being connected is not enough: a bus that has gone silent delivers nothing new either.
bool Displays::sourceIsCurrent(const std::string& source) const {
  return isConnected(deviceStateOf(source)) && !busIsSilent(source);
}

std::string Displays::staleNote(const std::string& source, std::int64_t readNs) const {
  // A silent bus is reported as silent whatever its device state is.
  if (busIsSilent(source)) return staleValueNote(source, "silent", readNs);
  return staleValueNote(source, deviceStateOf(source), readNs);
}

// Follows the same order as valueText but reads polled results from the copy the caller made for
// the whole frame. Unlike there, an ECU signal without any polled text goes on to the last
// recorded value.
Displays::ValueRowText Displays::valueRowText(const std::string& name, const PolledTexts& polled) {
  storage::Recording* recording = viewedRecording();
  ValueRowText row;
  // A cursor time implies a viewed recording, so the pointer is valid when findSignal is called.
  if (const std::optional<double> t = cursorTime(); t && recording->findSignal(name)) {
    row.value = valueAtCursor(name, *t, row.text);
    if (!row.value) row.text = "-";
    return row;
  }
  // A live value is current only while its source answers.
  const std::string source(session::splitQualifiedName(name).first);
  const bool sourceConnected = sourceIsCurrent(source);
  // A measured signal shows only its DAQ value, empty until a record came.
  if (std::optional<MeasuredValue> measured = measuredValue(name)) {
    row.value = measured->value;
    if (measured->value) row.text = std::move(measured->text);
    // An empty cell is not marked stale, as there is no old value to warn about.
    if (!row.text.empty() && !sourceConnected) {
      row.stale = true;
      row.readNs = measured->receivedNs;
    }
    // Returning even with empty text keeps a polled or recorded value from passing for the DAQ
    // value.
    return row;
  }
  if (const CatalogSource* catalogSource = findSource(name); catalogSource && !catalogSource->isBus) {
    // A values display reads the text, a bars display the number; a failed
    // read of either shows its own error.
    if (auto text = polled.texts.find(name); text != polled.texts.end()) row.text = text->second;
    // A number sets row.value in any case but gives the text only if no text was read. Its error
    // appears only when there is neither a text nor a number.
    if (auto number = polled.numbers.find(name); number != polled.numbers.end()) {
      row.value = number->second;
      if (row.text.empty()) row.text = polledNumberText(name, number->second);
    } else if (auto error = polled.numberErrors.find(name); error != polled.numberErrors.end() && row.text.empty()) {
      row.text = error->second;
    }
    // With nothing polled at all, control goes on to the recording below.
    if (!row.text.empty()) {
      if (!sourceConnected) {
        row.stale = true;
        if (auto read = polled.readNs.find(name); read != polled.readNs.end()) row.readNs = read->second;
      }
      return row;
    }
  }
  if (recording) {
    if (const std::optional<storage::SignalRef> ref = recording->findSignal(name)) {
      if (const auto range = recording->timeRange(ref->group())) {
        if (const std::optional<storage::Sample> sample = recording->sampleAt(*ref, range->second)) {
          // The suffix tells this value from a live one; the row is not marked stale for it.
          row.text = recording->formatValue(*ref, *sample) + "  (last recorded)";
          row.value = sample->value;
        }
      }
    }
  }
  return row;
}

namespace {

// Halving the channels keeps the row text readable on the colour; the alpha is fixed at 1 whatever
// the colour had.
ImVec4 halfBright(const ImVec4& colour) { return ImVec4(colour.x / 2, colour.y / 2, colour.z / 2, 1.0f); }

// A value's text colour: the style's, with a stale value's dimmed.
ImVec4 valueColour(ImGuiCol colour, bool stale) {
  ImVec4 shown = ImGui::GetStyleColorVec4(colour);
  // Only the alpha is scaled, so a stale value keeps its hue.
  if (stale) shown.w *= Displays::ValueRowText::kStaleAlpha;
  return shown;
}

} // namespace

void Displays::drawValuesDisplay(DisplayState& display) {
  // One copy serves all rows of this frame, so they show the same state of polling.
  const PolledTexts polled = copyPolled();
  if (display.signals.empty()) ImGui::TextDisabled("drag measurements or parameters here");
  if (const std::optional<double> t = cursorTime())
    ImGui::TextColored(ImVec4(1.0f, 1.0f, 1.0f, 0.9f), "values at the cursor %.3f s", *t);

  // The row menu only sets this flag. Removing rows inside the loop would shift the list it walks
  // through.
  bool removeSelection = false;
  if (ImGui::BeginTable("values", 3,
                        ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV)) {
    ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Value", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 24);
    ImGui::TableHeadersRow();
    for (std::size_t i = 0; i < display.signals.size(); ++i) {
      // This is a copy because drawValueRow may erase the entry from display.signals while still
      // using the name.
      const std::string name = display.signals[i];
      // The rows reuse the same widget labels, such as "x" and "##edit"; the index keeps their
      // ImGui ids apart.
      ImGui::PushID(static_cast<int>(i));
      const bool removed = drawValueRow(display, static_cast<std::int64_t>(i), name, polled, removeSelection);
      ImGui::PopID();
      // The rows behind a removed one are drawn from the next frame on.
      if (removed) break;
    }
    ImGui::EndTable();
  }
  if (removeSelection) removeSelectedRows(display);

  const ImVec2 free = ImGui::GetContentRegionAvail();
  // An invisible button over the remaining space serves as the drop target for acceptSignalDrop,
  // which appends. ImGui does not accept a zero size for it, hence at least 1 each way.
  ImGui::InvisibleButton("##drop", ImVec2(std::max(free.x, 1.0f), std::max(free.y, 1.0f)));
  acceptSignalDrop(display);
}

// Returns true when the row's own button removed it, after which the caller must stop using its
// indices. Removal of the whole selection is reported through removeSelection instead.
bool Displays::drawValueRow(DisplayState& display, std::int64_t index, const std::string& name, const PolledTexts& polled,
                       bool& removeSelection) {
  ImGui::TableNextRow();
  if (auto colour = display.colors.find(name); colour != display.colors.end()) {
    if (const std::optional<ImVec4> rgb = parseColor(colour->second))
      ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg1, ImGui::GetColorU32(halfBright(*rgb)));
  }
  const CatalogEntry* entry = findCatalogEntry(name);
  const CatalogSource* source = findSource(name);
  const bool ecuSignal = source && !source->isBus;

  ImGui::TableSetColumnIndex(0);
  const std::string label = signalLabel(name);
  // The selectable covers the whole row but lets later items overlap it, so the edit field and the
  // button still take clicks. The drag source, drop target, tooltip and context menu below all
  // attach to it as the last item, so no other item may come between.
  if (ImGui::Selectable(label.c_str(), display.selection.contains(name),
                        ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap)) {
    const ImGuiIO& io = ImGui::GetIO();
    clickRow(display, index, io.KeyCtrl, io.KeyShift);
  }
  const ImVec2 rowMin = ImGui::GetItemRectMin();
  const ImVec2 rowMax = ImGui::GetItemRectMax();

  if (ImGui::BeginDragDropSource()) {
    const std::vector<std::string> rows = draggedRows(display, name);
    const std::string payload = rowsPayloadText(display.id, rows);
    // ImGui copies the payload, so the local string may go. The size leaves out the terminating
    // zero, which parseDroppedRows does not need.
    ImGui::SetDragDropPayload(kRowsPayload, payload.data(), payload.size());
    if (rows.size() == 1) ImGui::TextUnformatted(signalLabel(rows.front()).c_str());
    else ImGui::Text("%zu signals", rows.size());
    ImGui::TextDisabled("move; Ctrl: copy");
    ImGui::EndDragDropSource();
  }
  // A drop on a row goes in before that row. It is only recorded here, so the list being drawn
  // does not change under the loop.
  if (ImGui::BeginDragDropTarget()) {
    if (const ImGuiPayload* payload = ImGui::AcceptDragDropPayload(kRowsPayload))
      queueDrop(*payload, display.id, name, false);
    if (const ImGuiPayload* payload = ImGui::AcceptDragDropPayload(kSignalPayload))
      queueDrop(*payload, display.id, name, true);
    // These names come without a source display, so the pending drop is built directly with an
    // empty one and nothing is taken from another display.
    if (const ImGuiPayload* payload = ImGui::AcceptDragDropPayload(kSignalsPayload))
      pendingDrop = PendingDrop{std::nullopt, display.id,
                                splitLines(static_cast<const char*>(payload->Data), payload->DataSize), name, true};
    ImGui::EndDragDropTarget();
  }

  // The tooltip is held back while the row menu is open, as it would cover it.
  if (ImGui::IsItemHovered() && entry && !ImGui::IsPopupOpen("row menu"))
    ImGui::SetTooltip("%s\n%s\n\nclick: select, Ctrl/Shift+click: several, right click: color", name.c_str(),
                      entry->description.c_str());

  if (testRowMenu && index == 1) {
    // The test opens the menu in this one frame, with up to three rows selected. The position is
    // set because there is no mouse click to place the popup.
    if (framesDrawn() == 30) {
      display.selection.clear();
      for (std::size_t k = 0; k < display.signals.size() && k < 3; ++k) display.selection.insert(display.signals[k]);
      ImGui::OpenPopup("row menu");
    }
    ImGui::SetNextWindowPos(ImVec2(rowMin.x + 40, rowMax.y), ImGuiCond_Appearing, ImVec2(0, 0));
  }
  if (ImGui::BeginPopupContextItem("row menu")) {
    drawRowMenu(display, index, name, removeSelection);
    ImGui::EndPopup();
  }

  ImGui::TableSetColumnIndex(1);
  drawValueCell(display, name, valueRowText(name, polled), entry, ecuSignal);

  ImGui::TableSetColumnIndex(2);
  if (ImGui::SmallButton("x")) {
    // Colour and selection go with the row, or a signal added again later would come back with
    // them. The write permission and edit text are left alone.
    display.colors.erase(name);
    display.selection.erase(name);
    std::erase(display.signals, name);
    return true;
  }
  return false;
}

// Draws plain text for a value that cannot be edited, a list for one with verbal texts, and an
// input field otherwise. New values are handed to postWrite, not set in the row.
void Displays::drawValueCell(DisplayState& display, const std::string& name, const ValueRowText& row,
                        const CatalogEntry* entry, bool ecuSignal) {
  const std::string& value = row.text;
  // A stale value is drawn dimmed, and its tooltip says what it is and since when.
  const std::string source(session::splitQualifiedName(name).first);
  // The note is empty for a current value, and the tooltip helper below then shows the hint alone.
  const std::string note = row.stale ? staleNote(source, row.readNs) : "";
  auto tooltip = [&note](const char* hint) {
    if (note.empty()) ImGui::SetTooltip("%s", hint);
    else if (*hint == 0) ImGui::SetTooltip("%s", note.c_str());
    else ImGui::SetTooltip("%s\n\n%s", note.c_str(), hint);
  };
  bool editable = false;
  bool allowMeasurement = false;
  // Without a catalogue entry, or on a bus, the value is read-only. A measurement that is not
  // writable can be edited only if its name was put into display.writable through the row menu,
  // and postWrite is told so by allowMeasurement.
  if (entry && ecuSignal) {
    if (entry->isWritable) {
      editable = true;
    } else if (!entry->isParameter && display.writable.contains(name)) {
      editable = true;
      allowMeasurement = true;
    }
  }
  if (!editable) {
    ImGui::TextColored(valueColour(ImGuiCol_Text, row.stale), "%s", value.c_str());
    if (row.stale && ImGui::IsItemHovered()) tooltip("");
    return;
  }
  // The entry cannot be null from here on, since editable is set only with one.
  const bool measurement = !entry->isParameter;
  // The tinted frame sets measurements apart from parameters. Both branches below must pop this
  // colour exactly once.
  if (measurement) ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0.35f, 0.25f, 0.10f, 0.60f));
  ImGui::SetNextItemWidth(-FLT_MIN);
  bool hovered = false;
  if (!entry->verbalTexts.empty()) {
    // The preview only: the list is drawn in the usual colours.
    ImGui::PushStyleColor(ImGuiCol_Text, valueColour(ImGuiCol_Text, row.stale));
    const bool open = ImGui::BeginCombo("##verbal", value.empty() ? "?" : value.c_str());
    ImGui::PopStyleColor();
    if (open) {
      for (std::size_t k = 0; k < entry->verbalTexts.size(); ++k) {
        const std::string& text = entry->verbalTexts[k];
        ImGui::PushID(static_cast<int>(k));
        // The text that equals the shown value is marked as selected. The chosen text itself is
        // posted, not a number for it.
        if (ImGui::Selectable(text.c_str(), text == value)) postWrite(name, text, allowMeasurement);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    hovered = ImGui::IsItemHovered();
    if (measurement) ImGui::PopStyleColor();
  } else {
    // The unfinished input is kept per signal in the display, since the field is drawn anew in
    // every frame. The first access creates an empty one.
    std::string& edit = display.editTexts[name];
    const float cellX = ImGui::GetCursorPosX();
    if (inputString("##edit", edit, ImGuiInputTextFlags_EnterReturnsTrue)) {
      postWrite(name, edit, allowMeasurement);
      // Clearing the input lets the current value show in the field again.
      edit.clear();
    } else if (ImGui::IsItemDeactivated()) {
      edit.clear(); // left without Enter: nothing is written
    }
    hovered = ImGui::IsItemHovered();
    const bool active = ImGui::IsItemActive();
    if (measurement) ImGui::PopStyleColor();
    // While nobody is typing, the current value is drawn over the empty field, 8 pixels in. It
    // vanishes as soon as the field is active, so it does not mix with the input.
    if (!active && edit.empty()) {
      ImGui::SameLine();
      ImGui::SetCursorPosX(cellX + 8);
      ImGui::TextColored(valueColour(ImGuiCol_TextDisabled, row.stale), "%s", value.c_str());
      // The text drawn on top is an item of its own, so the tooltip must also react to hovering
      // it.
      hovered = hovered || ImGui::IsItemHovered();
    }
  }
  if (hovered) {
    tooltip(measurement ? "measurement: type a value and press Enter to overwrite it\n(the ECU may compute a new value "
                          "at once)"
                        : "type a new value (number or text) and press Enter");
  }
}

void Displays::drawRowMenu(DisplayState& display, std::int64_t index, const std::string& name, bool& removeSelection) {
  // The menu always acts on the selection, which holds its row.
  if (ImGui::IsWindowAppearing() && !display.selection.contains(name)) {
    // A right click on an unselected row selects just that row; on a selected one it keeps the
    // others.
    display.selection = {name};
    display.selectionAnchor = index;
  }
  ImGui::TextDisabled("%zu signal(s)", display.selection.size());
  auto colourSelection = [&](const std::string& colour) {
    for (const std::string& selected : display.selection) display.colors[selected] = colour;
  };
  if (std::optional<std::string> colour = drawPaletteSwatches(0.5f)) colourSelection(*colour);
  // The row's own colour is looked up after the swatches, which may just have changed it, and is
  // what the custom colour starts from.
  auto own = display.colors.find(name);
  if (std::optional<std::string> colour = drawCustomColor(own != display.colors.end() ? own->second : ""))
    colourSelection(*colour);
  if (ImGui::MenuItem("No color"))
    for (const std::string& selected : display.selection) display.colors.erase(selected);
  ImGui::Separator();

  // Measurements without READ_WRITE of an ECU may be allowed to be written.
  std::vector<std::string> allowable;
  // Parameters, writable signals and bus signals are passed over, so a mixed selection changes the
  // permission of the remaining measurements only.
  for (const std::string& selected : display.selection) {
    const CatalogEntry* entry = findCatalogEntry(selected);
    const CatalogSource* source = findSource(selected);
    if (entry && !entry->isParameter && !entry->isWritable && source && !source->isBus) allowable.push_back(selected);
  }
  if (!allowable.empty()) {
    bool allAllowed = true;
    for (const std::string& selected : allowable) allAllowed = allAllowed && display.writable.contains(selected);
    // The tick needs every listed measurement to be allowed. With one of three allowed it is off
    // and a click allows all three; the next click withdraws all three.
    if (ImGui::MenuItem("Allow writing", nullptr, allAllowed)) {
      for (const std::string& selected : allowable) {
        if (allAllowed) display.writable.erase(selected);
        else display.writable.insert(selected);
      }
    }
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("Measurements can be overwritten like parameters; the ECU may\ncompute a new value at once "
                        "(then the written value is lost).");
  }
  // The rows are still being drawn, so drawValuesDisplay removes them once the table has ended.
  if (ImGui::MenuItem("Remove")) removeSelection = true;
}

} // namespace q7::gui
