// The context menus of the signal browser's rows: new displays from the
// selection and the DAQ event of measurements on an entry; connect,
// disconnect, console, settings and remove on a live source. Device work is
// only posted, so no menu waits for a device.
#include <string>

#include <imgui.h>

#include "workbench/displays/Displays.h"
#include "workbench/ui/DeviceStates.h"

namespace q7::gui {

// Names are gathered afresh from the selection in each frame the menu is open, so every item acts
// on what is selected at that moment.
void Displays::drawBrowserEntryMenu(const BrowserRow& row, std::int32_t index) {
  if (!ImGui::BeginPopupContextItem("entry menu")) return;
  const CatalogSource& source = shownSources()[row.source];
  const CatalogEntry& entry = source.entries[static_cast<std::size_t>(row.entry)];
  // A right click on a row outside the selection makes that row the selection. This happens only
  // in the frame the popup appears, and a click inside a larger selection keeps it whole.
  if (ImGui::IsWindowAppearing() && selectedSignals.count(entry.qualifiedName) == 0) {
    selectedSignals = {entry.qualifiedName};
    browserAnchor = index;
  }
  std::vector<std::string> names;
  std::vector<std::string> measured;
  for (const auto& [s, i] : selectedCataloguePositions()) {
    const CatalogEntry& selected = shownSources()[s].entries[i];
    names.push_back(selected.qualifiedName);
    // An event choice applies to measurements of the clicked row's own source. Parameters and
    // signals of other sources stay in names and still go into a new display.
    if (!selected.isParameter && shownSources()[s].ecuEntry.name == source.ecuEntry.name)
      measured.push_back(selected.qualifiedName);
  }
  if (names.size() == 1)
    ImGui::TextDisabled("%s (%s%s)", entry.qualifiedName.c_str(), entry.typeText.c_str(),
                        entry.isWritable ? ", writable" : "");
  else
    ImGui::TextDisabled("%zu signals selected", names.size());

  const std::pair<const char*, DisplayKind> kinds[] = {
      {"New scope", DisplayKind::Scope}, {"New value display", DisplayKind::Numeric}, {"New bar display", DisplayKind::Bars}};
  for (const auto& [label, kind] : kinds)
    // The selection can be gone from a catalogue rebuilt under the open menu.
    if (ImGui::MenuItem(label) && !names.empty()) {
      // newDisplay starts with the first name, then the full list replaces it. This relies on the
      // new display being the last one in displays.
      newDisplay(kind, names.front());
      displays.back().signals = names;
    }

  // The row's source index must lie within liveSources() for the event menu to appear.
  const bool live = row.source < liveSources().size();
  if (!measured.empty() && live && !source.isBus && ImGui::BeginMenu("DAQ event")) {
    // With three signals selected and one of them a measurement of this source, the line reads
    // "for 1 measurement(s)", so the narrower reach of the choice is visible.
    if (measured.size() > 1 || measured.size() < names.size())
      ImGui::TextDisabled("for %zu measurement(s) of %s", measured.size(), source.ecuEntry.name.c_str());
    auto eventItem = [&](std::uint16_t channel, const std::string& label) {
      if (ImGui::MenuItem(label.c_str(), nullptr, allOnEvent(measured, channel))) setEventChoice(measured, channel);
    };
    if (!source.daqEvents.empty()) {
      for (const xcp::DaqEvent& event : source.daqEvents)
        eventItem(event.channel, std::to_string(event.channel) + "  " + event.name);
    } else {
      ImGui::TextDisabled("(event names after connect)");
      // Without an event list, channels 0 to 7 are offered by number alone.
      for (std::uint16_t channel = 0; channel < 8; ++channel) eventItem(channel, std::to_string(channel));
    }
    ImGui::Separator();
    if (ImGui::MenuItem("default (A2L / configuration)")) setEventChoice(measured, std::nullopt);
    ImGui::EndMenu();
  }
  ImGui::EndPopup();
}

void Displays::drawBrowserSourceMenu(const CatalogSource& source) {
  if (!ImGui::BeginPopupContextItem()) return;
  const std::string& name = source.ecuEntry.name;
  const session::SessionState state = deviceStateOf(name);
  if (ImGui::MenuItem("Connect", nullptr, false, needsConnection(state))) postConnect(name);
  // Disconnecting, changing settings and removing are greyed out while measuring; Connect depends
  // on the device state alone.
  if (ImGui::MenuItem("Disconnect", nullptr, false, isActive(state) && !isMeasuring())) postDisconnect(name);
  if (source.console && ImGui::MenuItem("Console")) openConsoleDisplay(name);
  if (ImGui::MenuItem("Settings...", nullptr, false, !isMeasuring())) {
    if (source.isBus)
      openBusEditor(&source);
    else
      openEcuEditor(&source);
  }
  if (ImGui::MenuItem("Remove", nullptr, false, !isMeasuring())) postRemoveEcu(name);
  ImGui::EndPopup();
}

} // namespace q7::gui
