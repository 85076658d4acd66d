// The main menu bar: the File, Devices, Measurement and View menus, the
// connect and measure buttons, the status line and the project shortcuts.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>

#include <GLFW/glfw3.h>
#include <imgui_internal.h> // GetItemID: an own count of repeated item ids

#include "platform/ProcessServices.h"
#include "storage/Recording.h"
#include "workbench/displays/RecordingCatalogue.h"
#include "workbench/shell/App.h"
#include "workbench/shell/MenuState.h"
#include "workbench/shell/StatusLine.h"
#include "session/StatisticsText.h"

namespace q7::gui {
namespace {

// 1.86 has no key chords: the modifiers are compared exactly, so Ctrl+Shift+S
// is never also taken for Ctrl+S.
bool chordPressed(int key, bool ctrl, bool shift) {
  // Key repeat is off, so a held Ctrl+S saves once. Alt must be up, which also keeps AltGr,
  // reported as Ctrl+Alt on some systems, from counting as Ctrl.
  const ImGuiIO& io = ImGui::GetIO();
  return io.KeyCtrl == ctrl && io.KeyShift == shift && !io.KeyAlt && ImGui::IsKeyPressed(key, false);
}

// A status line tooltip, wrapped to the window: one whose text is wider
// than the window would be cut at its edge.
void statusTooltip(const std::string& text) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float widest = ImGui::GetIO().DisplaySize.x - 2 * style.WindowPadding.x - 2 * style.DisplaySafeAreaPadding.x;
  ImGui::BeginTooltip();
  // The floor of eight font sizes, 104 pixels for a 13 pixel font, keeps the wrap position
  // positive in a tiny window: ImGui takes zero as the window's edge and a negative value as no
  // wrapping.
  ImGui::PushTextWrapPos(std::max(widest, 8 * ImGui::GetFontSize()));
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

// A dialog or a menu is open: the keys are its own, and no shortcut of the
// main window acts behind it.
bool popupOpen() { return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel); }

// %llu wants unsigned long long, while std::uint64_t is unsigned long on some platforms.
unsigned long long asULL(std::uint64_t value) { return static_cast<unsigned long long>(value); }

} // namespace

// Finds the level just above the topmost modal dialog and closes what lies from there on. With a
// menu, a modal and a combo list open, level ends at 2 and only the combo list closes; with the
// modal on top, level equals the stack's size and nothing does.
void App::closeMenusOnEscape() {
  ImGuiContext& context = *GImGui;
  if (context.OpenPopupStack.empty() || !ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) return;
  // A modal dialog closes on its own Cancel; what was opened over it closes here.
  int level = 0;
  for (int i = 0; i < context.OpenPopupStack.Size; ++i) {
    const ImGuiWindow* popup = context.OpenPopupStack[i].Window;
    // A popup without a window has not been drawn yet, so its flags cannot be read; it is kept
    // like a modal one.
    if (popup == nullptr || (popup->Flags & ImGuiWindowFlags_Modal) != 0) level = i + 1;
  }
  // The true hands the focus back to the window below the closed popups.
  if (level < context.OpenPopupStack.Size) ImGui::ClosePopupToLevel(level, true);
}

// A project that was never saved has no path, so the first save asks for one.
void App::saveToOwnPath() {
  if (project.path.empty()) showSaveAsDialog();
  else saveProject(project.path);
}

// Saving also works while measuring; opening and starting a new project replace what is measured
// and are left out then. The else chain lets one shortcut at most act in a frame.
void App::runProjectShortcuts(bool measuringNow) {
  if (popupOpen()) return;
  // Typing in a text field keeps its keys.
  if (ImGui::GetIO().WantTextInput) return;
  // ImGui 1.86 takes the key numbers of its backend, here GLFW's, so the GLFW constants go in
  // directly.
  if (chordPressed(GLFW_KEY_S, true, true)) {
    showSaveAsDialog();
  } else if (chordPressed(GLFW_KEY_S, true, false)) {
    saveToOwnPath();
  } else if (!measuringNow && chordPressed(GLFW_KEY_O, true, false)) {
    requestOpenProject();
  } else if (!measuringNow && chordPressed(GLFW_KEY_N, true, false)) {
    requestNewProject();
  }
}

// Draws the list and only remembers a click: the project is opened after EndMenu, when the loop
// over recentProjects and the ImGui stacks are done with.
void App::drawRecentProjectsMenu(bool measuringNow, bool enabled) {
  const bool open = ImGui::BeginMenu("Recent projects", enabled);
  if (testRecentMenu) {
    // The rectangle belongs to the submenu's own entry only until the next item is drawn, so it is
    // read first, and also when the submenu is closed.
    const ImVec2 min = ImGui::GetItemRectMin();
    recentMenuItemPos = TestPoint{min.x + 30, (min.y + ImGui::GetItemRectMax().y) / 2};
  }
  if (!open) return;
  const char* homeValue = std::getenv("HOME");
  const std::string home = homeValue != nullptr ? homeValue : "";
  // A copy, not a pointer into recentProjects, so it holds whatever happens to the list
  // afterwards.
  std::optional<std::filesystem::path> chosen;
  std::vector<ImGuiID> ids;
  for (std::size_t i = 0; i < recentProjects.size(); ++i) {
    const std::filesystem::path& path = recentProjects[i];
    // Projects in different folders may share a file name and thus a label; the index keeps their
    // ImGui ids apart.
    ImGui::PushID(static_cast<int>(i));
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    // An entry whose file is gone or cannot be queried stays in the list but is disabled. This
    // asks the file system for each entry in each frame the submenu is open.
    const bool exists = !error && status.type() != std::filesystem::file_type::none &&
                        status.type() != std::filesystem::file_type::not_found;
    const std::string folder = recentFolderText(path, home);
    const std::string label = path.filename().string();
    if (ImGui::MenuItem(label.c_str(), folder.c_str(), path == project.path, exists && !measuringNow)) chosen = path;
    ids.push_back(ImGui::GetItemID());
    // Each position is taken once: in later frames the vector already holds this index and the
    // first values stay.
    if (testRecentMenu && i >= recentEntryPositions.size()) {
      const ImVec2 min = ImGui::GetItemRectMin();
      recentEntryPositions.push_back(TestPoint{min.x + 20, (min.y + ImGui::GetItemRectMax().y) / 2});
    }
    // Disabled entries count as hovered too, otherwise the "(not found)" hint would not show for
    // the very entries it is meant for.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s%s", path.string().c_str(), exists ? "" : "\n(not found)");
    ImGui::PopID();
  }
  ImGui::Separator();
  if (ImGui::MenuItem("Clear list")) {
    // Cleared after the loop, as path refers into this vector. The empty list is saved at once; a
    // failed save is logged and the list stays empty for this run.
    recentProjects.clear();
    if (Result<void> saved = saveSettings(settingsPath, currentSettings()); !saved)
      log("settings: " + saved.error().text(), LogLevel::error);
  }
  ImGui::EndMenu();
  // The largest count seen is kept, so one frame with repeated ids is enough to show up. Moving
  // ids is fine, nothing reads them afterwards.
  if (frameCount >= 40) maxIdConflicts = std::max(maxIdConflicts, countRepeatedIds(std::move(ids)));
  // The path is captured by value, so the action does not depend on this function's variables when
  // it runs.
  if (chosen) confirmUnsaved("opening another project", [this, path = *chosen] { openProject(path); });
}

// The flags in enabled come from drawMenu and are the same for all menus of a frame. Saving and
// exporting have none and can be chosen while measuring too.
void App::drawFileMenu(const MenuEnabled& enabled, bool measuringNow) {
  if (!ImGui::BeginMenu("File")) return;
  if (ImGui::MenuItem("New project", "Ctrl+N", false, enabled.newProject)) requestNewProject();
  if (ImGui::MenuItem("Open project...", "Ctrl+O", false, enabled.openProject)) requestOpenProject();
  drawRecentProjectsMenu(measuringNow, enabled.recentProjects);
  if (ImGui::MenuItem("Save project", "Ctrl+S")) saveToOwnPath();
  if (ImGui::MenuItem("Save project as...", "Ctrl+Shift+S")) showSaveAsDialog();
  ImGui::Separator();
  if (ImGui::MenuItem("Export project...")) showExportProjectDialog();
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("One zip with the project and all A2L and DBC files it uses (paths adapted):\n"
                      "unpacked anywhere, it opens as it is");
  if (ImGui::MenuItem("Import project...", nullptr, false, enabled.importProject))
    confirmUnsaved("importing a project", [this] { showImportProjectDialog(); });
  ImGui::Separator();
  if (ImGui::MenuItem("Open recording...", nullptr, false, enabled.openRecording)) requestOpenRecording();
  ImGui::Separator();
  if (ImGui::MenuItem("Settings...")) openSettingsDialog();
  ImGui::Separator();
  if (ImGui::MenuItem("Exit")) requestExit();
  ImGui::EndMenu();
}

void App::drawDevicesMenu(const MenuEnabled& enabled) {
  if (!ImGui::BeginMenu("Devices")) return;
  if (ImGui::MenuItem("ECUs and buses...")) showEcuDialog = true;
  if (ImGui::MenuItem("Add ECU...", nullptr, false, enabled.addEcu)) openEcuEditor(nullptr);
  if (ImGui::MenuItem("Add CAN bus (DBC)...", nullptr, false, enabled.addBus)) openBusEditor(nullptr);
  ImGui::Separator();
  // The empty name stands for all devices, here and for disconnecting.
  if (ImGui::MenuItem("Connect all", nullptr, false, enabled.connectAll)) postConnect("");
  if (ImGui::MenuItem("Disconnect all", nullptr, false, enabled.disconnectAll)) postDisconnect("");
  ImGui::EndMenu();
}

// F5 and F6 are only shown as text here, since ImGui's MenuItem binds no keys; drawMenu handles
// them.
void App::drawMeasurementMenu(const MenuEnabled& enabled) {
  if (!ImGui::BeginMenu("Measurement")) return;
  if (ImGui::MenuItem("Start", "F5", false, enabled.start)) postStartMeasurement();
  if (ImGui::MenuItem("Stop", "F6", false, enabled.stop)) postStopMeasurement();
  ImGui::EndMenu();
}

void App::drawViewMenu() {
  if (!ImGui::BeginMenu("View")) return;
  if (ImGui::MenuItem("New scope")) newDisplay(DisplayKind::Scope, "");
  if (ImGui::MenuItem("New value display")) newDisplay(DisplayKind::Numeric, "");
  if (ImGui::MenuItem("New bar display")) newDisplay(DisplayKind::Bars, "");
  // Known before the submenu is drawn, because an entry without any console behind it is shown
  // disabled.
  bool anyConsole = false;
  for (const CatalogSource& source : liveCatalogue) anyConsole = anyConsole || source.console != nullptr;
  if (ImGui::BeginMenu("Console", anyConsole)) {
    for (std::size_t i = 0; i < liveCatalogue.size(); ++i) {
      if (liveCatalogue[i].console == nullptr) continue;
      // The catalogue index serves as id, so equal names would not clash.
      ImGui::PushID(static_cast<int>(i));
      const std::string& name = liveCatalogue[i].ecuEntry.name;
      if (ImGui::MenuItem(name.c_str())) openConsoleDisplay(name);
      ImGui::PopID();
    }
    ImGui::EndMenu();
  }
  // Must follow the submenu directly: when it is disabled its body is skipped, and the last item
  // is still its entry.
  if (!anyConsole && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("for ECUs with XCP on a serial line");
  ImGui::Separator();
  if (ImGui::MenuItem("New page")) newPage("");
  ImGui::Separator();
  // MenuItem flips the flag before it returns true, so the block runs only when the option was
  // just switched on. The first open scope with a placed cursor then gives its time to
  // syncCursorOwner and syncCursorTime; a cursor at NaN has no time to give. If there is none,
  // both stay as they were.
  if (ImGui::MenuItem("Synchronize scope cursors", nullptr, &project.syncCursors) && project.syncCursors) {
    for (const DisplayState& display : displays) {
      if (!display.open || display.kind != DisplayKind::Scope || !display.cursor || std::isnan(display.cursorTime))
        continue;
      syncCursorOwner = display.id;
      syncCursorTime = display.cursorTime;
      break;
    }
  }
  // The browser must be rebuilt for the names to change; Ctrl+D in drawMenu sets the same flag.
  if (ImGui::MenuItem("Show DISPLAY_IDENTIFIER", "Ctrl+D", &project.nameDisplay)) browserDirty = true;
  if (ImGui::MenuItem("Reset layout")) rebuildLayout = true;
  ImGui::MenuItem("ImGui/ImPlot demo", nullptr, &showDemo);
  ImGui::EndMenu();
}

// Sums the counts of the sources in the live catalogue; statistics under a name that is no longer
// there are left out. The result is empty when there is nothing to tell.
std::string App::statusCountsText(const std::map<std::string, session::SessionStats>& ecuStats,
                                  const std::map<std::string, session::DbcSourceStats>& busStats,
                                  std::uint64_t dropped, const std::set<std::string>& failedEcus) const {
  session::SessionStats total;
  std::set<std::string> channelsCounted; // ECUs on one CAN channel report its counts alike
  for (const CatalogSource& source : liveCatalogue) {
    const std::string& name = source.ecuEntry.name;
    // A bus adds its records to those of the ECUs, so the line shows one number for both.
    if (source.isBus) {
      if (auto found = busStats.find(name); found != busStats.end()) total.daq.records += found->second.records;
      continue;
    }
    auto found = ecuStats.find(name);
    if (found == ecuStats.end()) continue;
    session::SessionStats counted = found->second;
    // The time without data goes with the reconnects; a failed ECU's dead
    // time is no reconnect's, and its stop line tells it on its own.
    if (failedEcus.contains(name)) counted.timeWithoutDataNs = 0;
    session::addEcuCounts(total, counted);
    // insert tells whether the link is new. With two ECUs on one link that both report its 5 error
    // frames, the second insert fails and the 5 are added once.
    if (channelsCounted.insert(source.link).second) {
      total.can.rxOverruns += found->second.can.rxOverruns;
      total.can.errorFrames += found->second.can.errorFrames;
    }
  }
  // After a measurement the counts stay visible as long as any record was counted.
  if (!measuring && total.daq.records == 0) return {};
  return "| " + session::countsText(total) + ", recording dropped " + std::to_string(dropped);
}

// Collects the pieces first, lets fitStatusPieces choose a form for each, then draws them. A
// piece's forms run from the longest to the shortest, and an empty last form lets it vanish.
void App::drawStatusLine(const std::map<std::string, session::SessionStats>& ecuStats,
                         const std::map<std::string, session::DbcSourceStats>& busStats, std::uint64_t dropped,
                         const std::set<std::string>& failedEcus) {
  // Every piece in the width left of the window, each as long as all fit:
  // the sources' names, the counts, packing, opening and the recording.
  std::vector<StatusPiece> pieces;
  std::vector<std::optional<ImVec4>> colours;
  std::vector<std::string> tooltips; // shown on hover; empty: the piece's longest form when shortened
  // Fills the three vectors together, so one index finds a piece, its colour and its tooltip.
  const auto add = [&](StatusPiece piece, std::optional<ImVec4> colour = std::nullopt, std::string tooltip = {}) {
    pieces.push_back(std::move(piece));
    colours.push_back(colour);
    tooltips.push_back(std::move(tooltip));
  };
  if (liveCatalogue.empty()) add({{"no ECU"}, kStatusNameKeep}, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
  for (const CatalogSource& source : liveCatalogue) {
    const std::string& name = source.ecuEntry.name;
    const session::SessionState value = deviceState(ecuStates, name);
    // A bus is connected or disconnected in the state map; its measuring colour comes from the measuring flag.
    // A silent bus takes the colour of a lost ECU.
    const bool silent = source.isBus && silentBuses.contains(name);
    // Silence is checked first and wins over measuring. A bus that is active while measuring gets
    // the measuring colour; an ECU shows its own state.
    const session::SessionState shown = silent ? session::SessionState::reconnecting
                                        : source.isBus && isActive(value) && measuring ? session::SessionState::measuring
                                                                                         : value;
    // snprintf cuts longer text at the buffer's end and still terminates it.
    char text[512];
    std::string tooltip;
    if (source.isBus) {
      session::DbcSourceStats stats;
      if (auto found = busStats.find(name); found != busStats.end()) stats = found->second;
      std::snprintf(text, sizeof text, "DBC %s on %s: %s\nframes %llu, records %llu, frames shorter than their signals %llu",
                    source.modelName.c_str(), source.link.c_str(),
                    silent ? "silent: no frames" : isActive(value) ? "listening" : "not connected",
                    asULL(stats.frames), asULL(stats.records), asULL(stats.shortFrames));
      tooltip = text;
    } else {
      session::SessionStats stats;
      if (auto found = ecuStats.find(name); found != ecuStats.end()) stats = found->second;
      std::snprintf(text, sizeof text, "%s on %s: %s\n", source.modelName.c_str(), source.link.c_str(),
                    session::stateName(value));
      // The counts are appended to the string, so the buffer's size does not limit them.
      tooltip = text + session::countsText(stats);
    }
    add({statusNameForms(name), kStatusNameKeep}, stateColor(shown), std::move(tooltip));
  }
  const ImVec4 progress(0.9f, 0.8f, 0.3f, 1.0f);
  // Four forms: all counts, those that are not zero, the first one alone, nothing. If there is no
  // comma, find gives npos and the third form is the whole text.
  if (const std::string counts = statusCountsText(ecuStats, busStats, dropped, failedEcus); !counts.empty())
    add({{counts, nonZeroCounts(counts), counts.substr(0, counts.find(", ")), ""}, 4});
  for (const std::unique_ptr<PackJob>& job : packJobs) {
    const std::uint64_t total = job->total.load();
    // Multiplying before dividing keeps the integer percentage: 1 of 3 gives 100 / 3 = 33. A job
    // whose total is still 0 shows 0 instead of dividing by it.
    const std::string percent = std::to_string(total == 0 ? 0 : job->done.load() * 100 / total) + " %";
    add({{"| packing " + job->directory.filename().string() + " " + percent, "| packing " + percent}, 3}, progress);
  }
  if (recordingOpening)
    add({{"| opening " + platform::pathToUtf8(recordingOpening->path.filename()) + "...", "| opening..."}, 2},
        progress);
  if (recording) {
    const std::string state = liveRecording ? "live" : recordingGrowing ? "still being written" : "";
    const std::string lead = state.empty() ? "| " : "| " + state + ": ";
    // A finished recording ends in an empty form and may vanish; one that is live or still growing
    // keeps at least its state.
    add({{lead + recording->info.source, lead + recordingName(recordingPath), state.empty() ? "" : "| " + state}, 0});
    // Read once, so the number and its plural agree even if the count rises meanwhile.
    if (const std::uint32_t warnings = recordingWarnings.load(); warnings > 0)
      add({{"damaged: " + std::to_string(warnings) + " warning" + (warnings == 1 ? "" : "s") + " in the log",
            "damaged"},
           1},
          ImVec4(0.95f, 0.6f, 0.2f, 1.0f));
  }
  // From the cursor to the inner right edge: a window at 0, 1000 wide with a padding of 8, and the
  // cursor at 600 leave 392 pixels.
  const float left = ImGui::GetWindowPos().x + ImGui::GetWindowWidth() - ImGui::GetStyle().WindowPadding.x -
                     ImGui::GetCursorScreenPos().x;
  const std::vector<std::size_t> chosen =
      fitStatusPieces(pieces, left, ImGui::GetStyle().ItemSpacing.x,
                      [](const std::string& text) { return ImGui::CalcTextSize(text.c_str()).x; });
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string& text = pieces[i].forms[chosen[i]];
    if (text.empty()) continue;
    // Drawn through "%s", because the text may hold a percent sign, as the packing piece does.
    if (colours[i]) ImGui::TextColored(*colours[i], "%s", text.c_str());
    else ImGui::TextUnformatted(text.c_str());
    if (!ImGui::IsItemHovered()) continue;
    // What a shortened piece leaves out leads its tooltip (a name's holds its counts).
    std::string tooltip = tooltips[i];
    if (chosen[i] != 0) tooltip = pieces[i].forms.front() + (tooltip.empty() ? "" : "\n" + tooltip);
    if (!tooltip.empty()) statusTooltip(tooltip);
  }
}

// Copies the shared statistics, then draws the whole bar from the copies. The lock may not last
// longer: menu actions can end in log, which takes the same mutex.
void App::drawMenu() {
  std::map<std::string, session::SessionStats> ecuStats;
  std::map<std::string, session::DbcSourceStats> busStats;
  std::uint64_t dropped = 0;
  std::set<std::string> failedEcus;
  {
    std::lock_guard lock(shared.mutex);
    ecuStats = shared.ecuStatistics;
    busStats = shared.busStatistics;
    dropped = shared.busRecordingStatistics.recordsDropped;
    for (const auto& [name, stats] : ecuStats)
      if (shared.losses.failed(name)) failedEcus.insert(name);
  }
  // Worked out once before shortcuts and menus, so all of them judge by the same state even if one
  // of them changes it.
  const MenuEnabled enabled =
      menuEnabled(ecuStates, measuring, liveCatalogue.empty(), recentProjects.empty(), startInProgress);
  runProjectShortcuts(measuring);
  if (menuFont != nullptr) ImGui::PushFont(menuFont);
  if (ImGui::BeginMainMenuBar()) {
    drawFileMenu(enabled, measuring);
    drawDevicesMenu(enabled);
    drawMeasurementMenu(enabled);
    drawViewMenu();
    // Asked after the menus are drawn, so a menu opened in this very frame already keeps the keys.
    const bool shortcutsOn = !popupOpen();
    if (shortcutsOn && chordPressed(GLFW_KEY_D, true, false)) {
      project.nameDisplay = !project.nameDisplay;
      browserDirty = true;
    }
    ImGui::Separator();
    if (!measuring) {
      // BeginDisabled is called with either value, so each EndDisabled has its partner.
      ImGui::BeginDisabled(!enabled.connectButton);
      if (ImGui::SmallButton("Connect")) postConnect("");
      ImGui::EndDisabled();
      ImGui::SameLine(0, -1);
      ImGui::BeginDisabled(!enabled.startButton);
      if (ImGui::SmallButton("Start measurement")) postStartMeasurement();
      ImGui::EndDisabled();
      ImGui::SameLine(0, -1);
      ImGui::BeginDisabled(!enabled.disconnectButton);
      if (ImGui::SmallButton("Disconnect")) postDisconnect("");
      ImGui::EndDisabled();
    } else if (ImGui::SmallButton("Stop measurement")) {
      postStopMeasurement();
    }
    // Checks the same flag as the menu entry, so the key cannot start what the menu has disabled.
    if (shortcutsOn && ImGui::IsKeyPressed(GLFW_KEY_F5, true) && enabled.start) postStartMeasurement();
    if (shortcutsOn && ImGui::IsKeyPressed(GLFW_KEY_F6, true) && enabled.stop) postStopMeasurement();
    ImGui::Separator();
    drawStatusLine(ecuStats, busStats, dropped, failedEcus);
    ImGui::EndMainMenuBar();
  }
  if (menuFont != nullptr) ImGui::PopFont();
}

// Sorting brings equal ids together, and each one equal to its predecessor counts: 5, 3, 5, 5
// becomes 3, 5, 5, 5 and gives 2. An empty list gives 0. The list is taken by value, so the
// caller's order survives a copy.
std::int32_t countRepeatedIds(std::vector<ImGuiID> ids) {
  std::sort(ids.begin(), ids.end());
  std::int32_t repeats = 0;
  for (std::size_t i = 1; i < ids.size(); ++i)
    if (ids[i] == ids[i - 1]) ++repeats;
  return repeats;
}

} // namespace q7::gui
