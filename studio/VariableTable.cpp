// The variable table with its bar, and the Details tab.
#include "studio/VariableTable.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <initializer_list>

#include <imgui.h>

#include "studio/FlowLayout.h"
#include "studio/StudioColours.h"

namespace q7::studio {

namespace {

// The combo in drawTable stores the index picked here in statusFilter, and filterShows switches on
// it, so the order of these texts fixes the case numbers: "same" is 1 and "with rule" is 7.
// drawTable also tests for 6, "to add", by number.
constexpr const char* kFilterItems[] = {"all", "same", "changed", "check", "A2L only", "ELF only", "to add", "with rule"};
// Index 0 is a measurement and 1 a parameter; the kind cell in drawTable converts both ways by
// these positions.
constexpr const char* kKindItems[] = {"measurement", "parameter"};

// Index 0, "all", has no case of its own and falls to the default, which lets every row through.
bool filterShows(int filter, const VariableRow& row) {
  switch (filter) {
  case 1: return row.status == RowStatus::Same;
  case 2: return row.status == RowStatus::Changed;
  case 3: return row.status == RowStatus::Check;
  case 4: return row.status == RowStatus::A2lOnly;
  case 5: return row.status == RowStatus::ElfOnly;
  case 6: return row.add;
  case 7: return row.ruleIndex >= 0;
  default: return true;
  }
}

// Appends without clearing, so a caller can build one text from several. The cast to unsigned char
// is needed because tolower is undefined for negative values, which a plain char above 0x7F may
// have.
void lowerInto(std::string& out, std::string_view text) {
  for (const char c : text) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
}

// Pads to at least eight hex digits and grows for wider values: 0x1F00 gives "0x00001F00". The
// longest result, 16 digits with the prefix and the closing NUL, takes 19 of the 32 bytes.
std::string address(std::uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
  return text;
}

// The names A and B with the separator " > " give "A > B"; no names give an empty text.
std::string joined(const std::vector<std::string>& names, const char* separator) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += separator;
    text += name;
  }
  return text;
}

const char* objectKeyword(a2l::A2lObjectKind kind) {
  switch (kind) {
  case a2l::A2lObjectKind::Measurement: return "MEASUREMENT";
  case a2l::A2lObjectKind::AxisPts: return "AXIS_PTS";
  default: return "CHARACTERISTIC";
  }
}

// The text goes through "%s" so that a percent sign in it is not read as a format.
void greyed(const std::string& text) { ImGui::TextDisabled("%s", text.c_str()); }

} // namespace

// Rebuilds the list of shown rows as indices into rows, in ascending order. changeSelected
// searches that list by halves and hiddenSelectionCount walks it once, so both depend on the
// order.
void StudioApp::refreshVisibleRows() {
  visibleRows.clear();
  visibleRows.reserve(rows.size());
  visibleRowsDirty = false;
  std::string needle;
  lowerInto(needle, searchText);
  std::string haystack;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const VariableRow& row = rows[i];
    if (!filterShows(statusFilter, row)) continue;
    if (!needle.empty()) {
      // The one string is cleared and refilled for each row, so its memory is reused across the
      // whole table.
      haystack.clear();
      lowerInto(haystack, row.name);
      if (row.variableIndex >= 0)
        for (const std::string& name : variables[static_cast<std::size_t>(row.variableIndex)].typedefs()) {
          // The blank keeps a match from running over the end of one name into the next: "rpm"
          // with the typedef "T_Speed" becomes "rpm t_speed", which "t_sp" finds and "mt_" does
          // not.
          haystack.push_back(' ');
          lowerInto(haystack, name);
        }
      if (haystack.find(needle) == std::string::npos) continue;
    }
    visibleRows.push_back(static_cast<std::uint32_t>(i));
  }
  // The count of hidden selected rows depends on the list just rebuilt, even when the selection is
  // the same.
  hiddenSelectedStale = true;
}

// Returns the kept count unless the flag is set or the selection's size has changed. A change that
// leaves the size alone, such as swapping one name for another, is noticed only through the flag,
// so whoever makes it has to set it.
std::size_t StudioApp::hiddenSelectionCount() {
  if (!hiddenSelectedStale && hiddenSelectedOf == selection.size()) return hiddenSelected;
  hiddenSelectedStale = false;
  hiddenSelectedOf = selection.size();
  // Both in name order (the rows are sorted by name, the shown ones keep
  // their order): one walk through the two.
  std::size_t shown = 0;
  // With a, c and d selected and the rows b and c shown, a finds no match at b, c matches, and d
  // runs off the end: one is shown and two are hidden.
  std::size_t at = 0;
  for (const std::string& name : selection) {
    while (at < visibleRows.size() && rows[visibleRows[at]].name < name) ++at;
    if (at < visibleRows.size() && rows[visibleRows[at]].name == name) ++shown;
  }
  // A selected name that no longer has a row counts as hidden too.
  hiddenSelected = selection.size() - shown;
  return hiddenSelected;
}

// Goes through all rows and not just the shown ones, so selected rows hidden by the search or
// filter change as well; the log line says how many. `apply` gets an index into rows and returns
// whether it changed that row.
void StudioApp::changeSelected(const char* action, const std::function<bool(std::size_t)>& apply) {
  std::size_t changed = 0;
  std::size_t changedHidden = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The selection is tested first, so `apply` runs on selected rows only.
    if (selection.count(std::string(rows[i].name)) == 0 || !apply(i)) continue;
    ++changed;
    if (!std::binary_search(visibleRows.begin(), visibleRows.end(), static_cast<std::uint32_t>(i))) ++changedHidden;
  }
  // The rebuild is left to the next pass through drawTable's bar. The checkbox in a table cell
  // also ends up here, while the clipper is still walking visibleRows, and clearing the list at
  // that point would break the walk.
  visibleRowsDirty = true;
  std::string line = std::string(action) + ": " + std::to_string(changed) + " of " + std::to_string(selection.size()) +
                     " selected row(s) changed";
  if (changedHidden > 0) line += ", " + std::to_string(changedHidden) + " of them not shown";
  log(line);
}

void clickRow(StudioApp& app, int position, bool ctrl, bool shift) {
  const std::size_t count = app.visibleRows.size();
  // A position outside the shown rows leaves selection, anchor and details as they were.
  if (position < 0 || static_cast<std::size_t>(position) >= count) return;
  const std::string name(app.rows[app.visibleRows[static_cast<std::size_t>(position)]].name);
  // An anchor of -1 means none is set, and the click is then treated as if Shift were not held. A
  // Shift click does not move the anchor: with the anchor at 4, a Shift click at 7 selects 4 to 7,
  // and a following one at 2 selects 2 to 4.
  if (shift && app.selectionAnchor != -1) {
    if (!ctrl) app.selection.clear();
    const int from = std::min(app.selectionAnchor, position);
    const int to = std::max(app.selectionAnchor, position);
    // The anchor may date from a longer list, so the walk also stops at the end of the present
    // one.
    for (int p = from; p <= to && static_cast<std::size_t>(p) < count; ++p)
      app.selection.emplace(app.rows[app.visibleRows[static_cast<std::size_t>(p)]].name);
  } else if (ctrl) {
    // erase returns 0 when the name was not selected, and only then is it inserted.
    if (!app.selection.erase(name)) app.selection.insert(name);
    app.selectionAnchor = position;
  } else {
    app.selection = {name};
    app.selectionAnchor = position;
  }
  // Also set when Ctrl has just taken the name out of the selection.
  app.selectedName = name;
  // A plain click can replace one selected name with another, which the size check in
  // hiddenSelectionCount would miss.
  app.hiddenSelectedStale = true;
}

// Draws the bar first and the table after it, because the bar's search and filter decide which
// rows the table shows. Choices made in the bar act on rows directly, so the cells below read the
// new state in the same frame.
void StudioApp::drawTable() {
  // The bar: one row that wraps where the table is narrower than it.
  ImGui::SetNextItemWidth(260);
  if (inputText("##search", searchText, "search name or typedef")) visibleRowsDirty = true;
  placeControl("search");
  sameLineIfFits(150);
  ImGui::SetNextItemWidth(150);
  if (ImGui::Combo("##status", &statusFilter, kFilterItems, IM_ARRAYSIZE(kFilterItems))) visibleRowsDirty = true;
  placeControl("status");
  // Has to come before "Select all", the hidden count and the clipper, which all read visibleRows.
  // Search and filter only set the flag, so a frame rebuilds the list here at most once.
  if (visibleRowsDirty) refreshVisibleRows();
  sameLineIfFits(buttonWidth("Select all"));
  // The rows shown, in place of what was selected before: a selection
  // made under another search would otherwise go on, unseen.
  if (ImGui::Button("Select all")) {
    selection.clear();
    for (const std::size_t i : visibleRows) selection.emplace(rows[i].name);
    hiddenSelectedStale = true;
  }
  placeControl("Select all");
  sameLineIfFits(buttonWidth("None"));
  if (ImGui::Button("None")) {
    selection.clear();
    hiddenSelectedStale = true;
  }
  placeControl("None");
  // Taken after the two buttons, so the label already reflects a click on them in this frame.
  const std::size_t hidden = hiddenSelectionCount();
  // Two numbers of up to 20 digits and 22 characters of text need 63 bytes with the closing NUL.
  char count[96];
  if (hidden > 0)
    std::snprintf(count, sizeof count, "%zu selected, %zu not shown:", selection.size(), hidden);
  else
    std::snprintf(count, sizeof count, "%zu selected:", selection.size());
  sameLineIfFits(textWidth(count));
  if (hidden > 0) ImGui::TextColored(kHighlightColour, "%s", count);
  else ImGui::TextUnformatted(count);
  placeControl("selected");
  if (hidden > 0 && ImGui::IsItemHovered())
    ImGui::SetTooltip("The search or the filter hides selected rows; the buttons change them too");
  // With nothing selected the four buttons would have no row to work on.
  ImGui::BeginDisabled(selection.empty());
  sameLineIfFits(buttonWidth("Add"));
  if (ImGui::Button("Add")) changeSelected("Add", [this](std::size_t i) { return setAdd(i, true); });
  placeControl("Add");
  // The flag lets the tooltip appear while the button is greyed, when nothing is selected yet.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("Add the selected variables of the ELF that are not in the A2L");
  sameLineIfFits(buttonWidth("Don't add"));
  if (ImGui::Button("Don't add")) changeSelected("Don't add", [this](std::size_t i) { return setAdd(i, false); });
  placeControl("Don't add");
  sameLineIfFits(buttonWidth("Measurement"));
  if (ImGui::Button("Measurement"))
    changeSelected("Measurement", [this](std::size_t i) { return setKind(i, ObjectKind::Measurement); });
  placeControl("Measurement");
  sameLineIfFits(buttonWidth("Parameter"));
  if (ImGui::Button("Parameter"))
    changeSelected("Parameter", [this](std::size_t i) { return setKind(i, ObjectKind::Parameter); });
  placeControl("Parameter");
  ImGui::EndDisabled();

  constexpr ImGuiTableFlags kFlags = ImGuiTableFlags_Resizable | ImGuiTableFlags_Reorderable |
                                     ImGuiTableFlags_Hideable | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV |
                                     ImGuiTableFlags_ScrollX | ImGuiTableFlags_ScrollY;
  // EndTable may be called only when BeginTable returned true, hence the return here.
  if (!ImGui::BeginTable("vars", 10, kFlags)) return;
  // Keeps the Add and Name columns and the header row in view while the rest scrolls.
  ImGui::TableSetupScrollFreeze(2, 1);
  // Status and Kind as wide as their longest texts, the kind's combo with its
  // arrow, so that none is cut at the default width.
  const auto widest = [](std::initializer_list<const char*> texts) {
    float width = 0;
    for (const char* text : texts) width = std::max(width, ImGui::CalcTextSize(text).x);
    return width + 2 * ImGui::GetStyle().CellPadding.x;
  };
  const float statusWidth =
      widest({"same (segment-relative)", "changed (layout)", "check", "A2L only", "ELF only"});
  const float kindWidth = widest({"measurement", "parameter", "axis", "VALUE", "CURVE", "MAP", "CUBOID", "CUBE_4",
                                  "CUBE_5", "VAL_BLK", "ASCII"}) +
                          ImGui::GetFrameHeight() + 2 * ImGui::GetStyle().FramePadding.x;
  // The position in this list is the index that TableSetColumnIndex uses for the cells below, and
  // its length must match the 10 given to BeginTable. Columns the user drags elsewhere keep their
  // index.
  const struct {
    const char* name;
    float width;
  } columns[] = {{"Add", 32},          {"Name", 300},         {"Status", statusWidth},    {"Kind", kindWidth},
                 {"ELF address", 90},  {"A2L address", 90},   {"Type", 220},     {"Typedefs", 200},
                 {"Conversion now", 200}, {"Rule", 240}};
  for (const auto& column : columns) ImGui::TableSetupColumn(column.name, ImGuiTableColumnFlags_WidthFixed, column.width);
  ImGui::TableHeadersRow();

  // Submits just the rows in view, which keeps a frame's cost independent of the table's length.
  // It works out the scroll range from one row height, so the rows need to be equally high.
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(visibleRows.size()));
  while (clipper.Step()) {
    for (int position = clipper.DisplayStart; position < clipper.DisplayEnd; ++position) {
      // `position` counts shown rows and is what clickRow takes; `index` points into rows and is
      // what setAdd and setKind take.
      const std::size_t index = visibleRows[static_cast<std::size_t>(position)];
      // Rows are read afresh each frame: a choice made above shows at once.
      const VariableRow& row = rows[index];
      // Gives Selectable a text that ends in NUL and the selection a string to look up.
      const std::string name(row.name);
      // A negative index means the ELF has no such variable; the null pointer then leaves the
      // cells that need one empty. The A2L object below is treated the same way.
      const ElfVariable* variable =
          row.variableIndex >= 0 ? &variables[static_cast<std::size_t>(row.variableIndex)] : nullptr;
      const a2l::A2lObjectEntry* object =
          row.objectIndex >= 0 ? &a2lIndex.objects[static_cast<std::size_t>(row.objectIndex)] : nullptr;
      // Each row repeats labels such as "##add" and "##kind", so the row's index is what keeps
      // their ids apart. Unlike the position, it does not change when the filter does.
      ImGui::PushID(static_cast<int>(index));
      ImGui::TableNextRow();

      ImGui::TableSetColumnIndex(0);
      if (row.editable && row.status == RowStatus::ElfOnly) {
        bool add = row.add;
        if (ImGui::Checkbox("##add", &add)) {
          // Ticking the box of one row among several selected gives all of them the new state,
          // hidden ones included. A row outside the selection, or selected alone, changes by
          // itself.
          if (selection.count(name) != 0 && selection.size() > 1) {
            changeSelected(add ? "Add" : "Don't add", [this, add](std::size_t i) { return setAdd(i, add); });
          } else {
            setAdd(index, add);
            // Under the "to add" filter a row just unticked has to leave the list. changeSelected
            // sets the flag itself.
            if (statusFilter == 6) visibleRowsDirty = true;
          }
        }
      }

      ImGui::TableSetColumnIndex(1);
      // The name's selectable covers the whole row so that a click in any cell selects it, and the
      // overlap flag leaves the checkbox and the kind combo clickable on top of it.
      if (ImGui::Selectable(name.c_str(), selection.count(name) != 0,
                            ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap)) {
        const ImGuiIO& io = ImGui::GetIO();
        clickRow(*this, position, io.KeyCtrl, io.KeyShift);
      }

      ImGui::TableSetColumnIndex(2);
      ImGui::TextColored(statusColour(row.status), "%s", rowStatusText(row).c_str());
      if (!row.note.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", row.note.c_str());

      ImGui::TableSetColumnIndex(3);
      if (row.editable) {
        int kind = row.kindChosen == ObjectKind::Parameter ? 1 : 0;
        // Highlights a choice that departs from the kind the A2L object has now; a row without an
        // object has nothing to depart from.
        const bool differs = object != nullptr && row.kindChosen != row.kindNow;
        if (differs) ImGui::PushStyleColor(ImGuiCol_Text, kHighlightColour);
        ImGui::SetNextItemWidth(-1);
        const bool picked = ImGui::Combo("##kind", &kind, kKindItems, IM_ARRAYSIZE(kKindItems));
        if (differs) ImGui::PopStyleColor();
        // Changes this row alone, even when others are selected.
        if (picked) setKind(index, kind == 1 ? ObjectKind::Parameter : ObjectKind::Measurement);
      } else if (object != nullptr) {
        // An object that is neither an axis nor has a characteristic type is shown as a
        // measurement.
        if (object->kind == a2l::A2lObjectKind::AxisPts)
          greyed("axis");
        else
          greyed(object->characteristicType(a2lText).empty() ? std::string("measurement")
                                                            : std::string(object->characteristicType(a2lText)));
      }

      ImGui::TableSetColumnIndex(4);
      if (variable != nullptr) ImGui::TextUnformatted(address(variable->address).c_str());

      ImGui::TableSetColumnIndex(5);
      if (object != nullptr) {
        const std::string text = address(object->address);
        // An address that differs from the ELF's takes the colour of the row's status.
        if (variable != nullptr && variable->address != object->address)
          ImGui::TextColored(statusColour(row.status), "%s", text.c_str());
        else
          ImGui::TextUnformatted(text.c_str());
      }

      ImGui::TableSetColumnIndex(6);
      // The ELF's type comes first; the data type written in the A2L is used, greyed, where the
      // ELF gives none.
      if (variable != nullptr && variable->a2lType())
        ImGui::TextUnformatted(variable->a2lType()->keyword);
      else if (object != nullptr)
        greyed(std::string(object->dataType(a2lText)));
      // A bit mask the update changes shows both masks, in the row's colour.
      if (const std::optional<std::uint64_t> mask =
              variable != nullptr && object != nullptr && row.editable ? bitMaskChange(*object, *variable) : std::nullopt) {
        ImGui::SameLine();
        ImGui::TextColored(statusColour(row.status), "mask %s -> %s", bitMaskText(object->bitMask).c_str(),
                           bitMaskText(*mask).c_str());
      } else if (variable != nullptr && variable->isBitField()) {
        ImGui::SameLine();
        ImGui::TextUnformatted(("mask " + bitMaskText(variable->bitMask())).c_str());
      }

      ImGui::TableSetColumnIndex(7);
      if (variable != nullptr) ImGui::TextUnformatted(joined(variable->typedefs(), " > ").c_str());

      ImGui::TableSetColumnIndex(8);
      ImGui::TextUnformatted(conversionText(*this, row).c_str());

      ImGui::TableSetColumnIndex(9);
      if (row.ruleIndex >= 0) {
        const std::string text = ruleText(*this, row);
        // The arrow and colour mark a rule that takes effect; one that matches without being
        // applied is greyed.
        if (row.ruleApplies)
          ImGui::TextColored(kRuleColour, "-> %s", text.c_str());
        else
          greyed(text);
      }
      ImGui::PopID();
    }
  }
  ImGui::EndTable();
}

// Looks the row up by name in each frame, so the tab does not depend on an index staying valid
// when the rows change. If no row has the name, the hint is shown in place of the details.
void StudioApp::drawDetails() {
  const auto found =
      std::find_if(rows.begin(), rows.end(), [this](const VariableRow& row) { return row.name == selectedName; });
  if (selectedName.empty() || found == rows.end()) {
    ImGui::TextDisabled("Click a variable in the table.");
    return;
  }
  const VariableRow& row = *found;
  // Passes both ends of the name, so it need not end in NUL.
  ImGui::TextUnformatted(row.name.data(), row.name.data() + row.name.size());
  ImGui::TextColored(statusColour(row.status), "%s", rowStatusText(row).c_str());
  if (!row.note.empty()) ImGui::TextWrapped("%s", row.note.c_str());

  if (row.variableIndex >= 0) {
    const ElfVariable& variable = variables[static_cast<std::size_t>(row.variableIndex)];
    ImGui::Separator();
    ImGui::TextUnformatted("ELF");
    ImGui::Text("address %s, %llu byte(s)", address(variable.address).c_str(),
                static_cast<unsigned long long>(variable.size()));
    ImGui::Text("type %.*s -> %s", static_cast<int>(variable.typeText().size()), variable.typeText().data(),
                variable.a2lType() ? variable.a2lType()->keyword : "(no A2L type)");
    if (variable.isBitField()) ImGui::Text("bit mask 0x%llX", static_cast<unsigned long long>(variable.bitMask()));
    for (const std::string& name : variable.typedefs()) ImGui::BulletText("typedef %s", name.c_str());
  }
  if (row.objectIndex >= 0) {
    const a2l::A2lObjectEntry& object = a2lIndex.objects[static_cast<std::size_t>(row.objectIndex)];
    ImGui::Separator();
    ImGui::TextUnformatted("A2L");
    const std::string_view characteristicType = object.characteristicType(a2lText);
    const std::string_view longIdentifier = object.longIdentifier(a2lText);
    const std::string_view dataType = object.dataType(a2lText);
    ImGui::Text("%s%s%.*s", objectKeyword(object.kind), characteristicType.empty() ? "" : " ",
                static_cast<int>(characteristicType.size()), characteristicType.data());
    ImGui::TextWrapped("\"%.*s\"", static_cast<int>(longIdentifier.size()), longIdentifier.data());
    ImGui::Text("address %s, %.*s", address(object.address).c_str(), static_cast<int>(dataType.size()), dataType.data());
    // A mask of 0 stands for no mask and is not shown.
    if (object.bitMask != 0) ImGui::Text("bit mask 0x%llX", static_cast<unsigned long long>(object.bitMask));
    ImGui::TextWrapped("conversion %s", conversionText(*this, row).c_str());
  }
  if (row.ruleIndex >= 0) {
    ImGui::Separator();
    ImGui::TextUnformatted("Rule");
    // The order of the tests matters: a row without an A2L object is reported as waiting to be
    // added before its status is looked at, and the last text is left for objects that exist and
    // need no check.
    const char* tail = row.ruleApplies                   ? ""
                       : row.objectIndex < 0              ? "\n(applied when added)"
                       : row.status == RowStatus::Check   ? "\n(not applied: the object needs a check)"
                                                          : "\n(not applied: the object has a conversion; see the option)";
    ImGui::TextWrapped("%s%s", ruleText(*this, row).c_str(), tail);
  }
}

} // namespace q7::studio
