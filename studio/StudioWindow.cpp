// One frame of the studio window: the menu, the toolbar, the layout of table,
// side panel and log, and the question about unsaved changes on exit.
#include <algorithm>
#include <cstdio>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include "studio/StudioApp.h"
#include "platform/ProcessServices.h"
#include "studio/FlowLayout.h"
#include "studio/StudioColours.h"

namespace q7::studio {

namespace {

using Mode = gui::FileDialog::Mode;
using platform::pathToUtf8;

// Speaks of the item submitted last, so it has to follow its control before another item is drawn.
// The tip also shows on a greyed-out button, and the text goes through "%s" so that a percent sign
// in it is not read as a format.
void hoverTooltip(const char* text) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

// Shared by the File menu and the toolbar. The callback keeps a reference to app after this
// function returns, which holds because the dialog is itself a member of app.
void openExportDialog(StudioApp& app) {
  app.fileDialog.open("Export A2L", Mode::Save, app.defaultExportPath(), {".a2l"},
                      [&app](const std::filesystem::path& path) { app.exportA2l(path); });
}

void openSaveRulesDialog(StudioApp& app, const std::filesystem::path& start) {
  app.fileDialog.open("Save rules", Mode::Save, start, {".q7rules"},
                      [&app](const std::filesystem::path& path) { app.saveRules(path); });
}

// Asks for Ctrl and no other modifier, so that Ctrl+Shift+U or Ctrl+Alt+U does not start an
// update.
bool ctrlOnly(const ImGuiIO& io) { return io.KeyCtrl && !io.KeyShift && !io.KeyAlt && !io.KeySuper; }

} // namespace

void StudioApp::draw() {
  // placeControl appends to this list as the controls are drawn; without the clearing it would
  // grow with each frame and keep outdated positions.
  controlPlaces.clear();
  drawMenu();
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // The work area leaves out the main menu bar, so the main window fills the rest of the viewport
  // without lying under the menu.
  ImGui::SetNextWindowPos(viewport->WorkPos);
  ImGui::SetNextWindowSize(viewport->WorkSize);
  constexpr ImGuiWindowFlags kMainFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                          ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                          ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                          ImGuiWindowFlags_NoBringToFrontOnFocus;
  // ImGui wants End and EndChild called whatever Begin and BeginChild returned, so they stand
  // outside the conditions; only the contents are skipped when nothing would be visible.
  if (ImGui::Begin("##main", nullptr, kMainFlags)) {
    drawToolbar();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImGuiStyle& style = ImGui::GetStyle();
    // The side panel takes 32% of the width but at least 380 pixels: 1700 available give 544,
    // while 1000 would give 320 and are raised to 380. The table gets what remains after the
    // spacing.
    const float sideWidth = std::max(0.32f * avail.x, 380.0f);
    // Keeps 130 pixels below the panes for the log, and the spacing between them. With 900
    // available and a spacing of 4 the panes are 766 high; the log's size of 0, 0 then means all
    // that is left.
    const float paneHeight = avail.y - 130.0f - style.ItemSpacing.y;
    if (ImGui::BeginChild("table", ImVec2(avail.x - sideWidth - style.ItemSpacing.x, paneHeight), false)) drawTable();
    ImGui::EndChild();
    ImGui::SameLine();
    if (ImGui::BeginChild("side", ImVec2(0, paneHeight), true)) drawSidePanel();
    ImGui::EndChild();
    if (ImGui::BeginChild("log", ImVec2(0, 0), true, ImGuiWindowFlags_HorizontalScrollbar)) drawLog();
    ImGui::EndChild();
  }
  ImGui::End();
  fileDialog.draw();
  drawConfirmExit();
  drawConfirmElf();
}

void StudioApp::drawMenu() {
  // A null menuFont leaves the current font in place. The pop below tests the same pointer, so
  // push and pop stay paired.
  if (menuFont != nullptr) ImGui::PushFont(menuFont);
  if (ImGui::BeginMainMenuBar()) {
    if (ImGui::BeginMenu("File")) {
      if (ImGui::MenuItem("Open ELF..."))
        fileDialog.open("Open ELF file", Mode::Open, elfPath, {".elf", ".out", ".axf", ""},
                        [this](const std::filesystem::path& path) { requestOpenElf(path); });
      if (ImGui::MenuItem("Open A2L..."))
        fileDialog.open("Open A2L file", Mode::Open, a2lPath, {".a2l"},
                        [this](const std::filesystem::path& path) { openA2l(path); });
      if (ImGui::MenuItem("Close A2L (create a new one)", nullptr, false, a2lPathSet())) closeA2lAction();
      ImGui::Separator();
      // The "Ctrl+U" given here is only displayed. The key itself is tested at the end of this
      // method, under the same condition as this item, and without key repeat, so holding it down
      // writes the file once.
      if (ImGui::MenuItem("Update A2L", "Ctrl+U", false, a2lPathSet() && elfLoaded())) updateA2l();
      if (ImGui::MenuItem("Export A2L as...", nullptr, false, elfLoaded())) openExportDialog(*this);
      ImGui::Separator();
      if (ImGui::MenuItem("Open rules..."))
        fileDialog.open("Open rules", Mode::Open, rulesPath, {".q7rules", ".json"},
                        [this](const std::filesystem::path& path) { openRules(path); });
      if (ImGui::MenuItem("Save rules", nullptr, false, !rulesPath.empty())) saveRules(rulesPath);
      if (ImGui::MenuItem("Save rules as..."))
        openSaveRulesDialog(*this, rulesPath.empty() ? std::filesystem::path("rules.q7rules") : rulesPath);
      ImGui::Separator();
      if (ImGui::MenuItem("Open session..."))
        fileDialog.open("Open session", Mode::Open, sessionPath, {".q7studio"},
                        [this](const std::filesystem::path& path) { openSession(path); });
      if (ImGui::MenuItem("Save session as..."))
        fileDialog.open("Save session", Mode::Save,
                        sessionPath.empty() ? std::filesystem::path("work.q7studio") : sessionPath, {".q7studio"},
                        [this](const std::filesystem::path& path) { saveSession(path); });
      ImGui::Separator();
      if (ImGui::MenuItem("Exit")) requestExit();
      ImGui::EndMenu();
    }
    ImGui::EndMainMenuBar();
  }
  if (menuFont != nullptr) ImGui::PopFont();
  // GLFW_KEY_U, as io.KeysDown indexes keys.
  if (ctrlOnly(ImGui::GetIO()) && ImGui::IsKeyPressed(GLFW_KEY_U, false) && a2lPathSet() && elfLoaded()) updateA2l();
}

// Records the screen rectangle of the item submitted last, so it must come directly after the
// control it names. EndDisabled and the tooltip do not submit an item in the row.
void StudioApp::placeControl(const char* label) {
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  controlPlaces.push_back({label, min.x, min.y, max.x, max.y});
}

// One row that wraps where the window is narrower than its controls.
void StudioApp::drawToolbar() {
  ImGui::BeginDisabled(!(a2lPathSet() && elfLoaded()));
  if (ImGui::Button("Update A2L")) updateA2l();
  ImGui::EndDisabled();
  placeControl("Update A2L");
  hoverTooltip("Write the changes into the loaded A2L (the previous file is kept as .bak) - Ctrl+U");
  // The width asked about is that of the control about to be drawn, so the decision to stay on the
  // row or wrap is made before the control is submitted.
  sameLineIfFits(buttonWidth("Export..."));
  ImGui::BeginDisabled(!elfLoaded());
  if (ImGui::Button("Export...")) openExportDialog(*this);
  ImGui::EndDisabled();
  placeControl("Export...");
  sameLineIfFits(textWidth("|"));
  ImGui::TextDisabled("|");
  const char* overwrite = "Rules overwrite existing conversions";
  sameLineIfFits(checkboxWidth(overwrite));
  bool optionChanged = ImGui::Checkbox(overwrite, &overwriteConversions);
  placeControl(overwrite);
  const char* types = "Update data types";
  sameLineIfFits(checkboxWidth(types));
  // The checkbox is called on the right of |= and so is drawn in every frame. A short-circuiting
  // || would leave it out of the frame in which the first box was clicked.
  optionChanged |= ImGui::Checkbox(types, &updateTypes);
  placeControl(types);
  // Both options feed one new plan, made only in a frame where a box was toggled; the flag then
  // marks the list of visible rows as outdated.
  if (optionChanged) {
    plan();
    visibleRowsDirty = true;
  }
  sameLineIfFits(textWidth("|"));
  ImGui::TextDisabled("|");
  char text[96];
  for (int s = 0; s < kRowStatusCount; ++s) {
    const auto status = static_cast<RowStatus>(s);
    // The text is formatted before it is measured, because the count changes its width and the
    // wrap must be decided on what is really drawn.
    std::snprintf(text, sizeof text, "%s %zu", rowStatusName(status), statusCount(status));
    sameLineIfFits(textWidth(text));
    ImGui::TextColored(statusColour(status), "%s", text);
    placeControl(rowStatusName(status));
  }
  std::snprintf(text, sizeof text, "| to add %zu, rules apply %zu", toAddCount(), rulesApplyCount());
  sameLineIfFits(textWidth(text));
  ImGui::TextUnformatted(text);
  // Recorded under a fixed label, since the displayed text changes with its two counts.
  placeControl("to add");
  if (!elfLoaded()) ImGui::TextColored(kHighlightColour, "Open an ELF file (File > Open ELF), optionally an A2L file.");
}

void StudioApp::drawSidePanel() {
  // Unlike EndChild, EndTabBar and EndTabItem may be called only when their Begin returned true,
  // hence the early return.
  if (!ImGui::BeginTabBar("side")) return;
  if (ImGui::BeginTabItem("Details")) {
    drawDetails();
    ImGui::EndTabItem();
  }
  // The request to bring this tab forward stays set until the tab is really shown, as the
  // selection may take effect only in a later frame. It is then cleared, or the user could not
  // switch back to Details.
  if (ImGui::BeginTabItem("Rules", nullptr, openRulesTab ? ImGuiTabItemFlags_SetSelected : 0)) {
    openRulesTab = false;
    drawRules();
    ImGui::EndTabItem();
  }
  ImGui::EndTabBar();
}

void StudioApp::drawLog() {
  for (const std::string& line : logLines) ImGui::TextUnformatted(line.c_str(), line.c_str() + line.size());
  // Follow new lines only while the view is at its end, so a user reading
  // older lines is not pulled away.
  if (ImGui::GetScrollY() >= ImGui::GetScrollMaxY()) ImGui::SetScrollHereY(1.0f);
}

// Saves the rules, then the session, and asks to quit only when both steps are passed. Where a
// path is missing it opens the dialog and returns; the callback starts again from the top after a
// successful save. With both files unnamed that makes three passes: name the rules, name the
// session, quit. This counts on a successful save leaving its part no longer dirty.
void StudioApp::saveAllAndQuit() {
  if (rulesDirty) {
    if (rulesPath.empty()) {
      fileDialog.open("Save rules", Mode::Save, "rules.q7rules", {".q7rules"}, [this](const std::filesystem::path& path) {
        if (saveRules(path)) saveAllAndQuit();
      });
      return;
    }
    // A failed write returns before quitRequested is set, so the program stays open with the
    // changes in memory.
    if (!saveRules(rulesPath)) return;
  }
  if (choicesDirty()) {
    if (sessionPath.empty()) {
      fileDialog.open("Save session", Mode::Save, "work.q7studio", {".q7studio"},
                      [this](const std::filesystem::path& path) {
                        if (saveSession(path)) saveAllAndQuit();
                      });
      return;
    }
    if (!saveSession(sessionPath)) return;
  }
  quitRequested = true;
}

void StudioApp::drawConfirmElf() {
  // The flag is taken once, so the popup is opened in one frame and then lives in ImGui's own
  // state until it is closed.
  if (confirmElfPending) {
    ImGui::OpenPopup("Picks for adding");
    confirmElfPending = false;
  }
  if (!ImGui::BeginPopupModal("Picks for adding", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  ImGui::Text("%zu variable(s) are picked for adding; %s may not have them all.", pickedForAdding(),
              pathToUtf8(elfToOpen.filename()).c_str());
  if (ImGui::Button("Keep those it has")) {
    // Closing takes effect for the popup being drawn, so it is called inside it, and EndPopup must
    // still be reached afterwards.
    ImGui::CloseCurrentPopup();
    openAskedElf(true);
  }
  ImGui::SameLine();
  if (ImGui::Button("Discard the picks")) {
    ImGui::CloseCurrentPopup();
    openAskedElf(false);
  }
  ImGui::SameLine();
  if (ImGui::Button("Cancel")) {
    // Forgets the file that was waiting for an answer; neither the picks nor the loaded ELF are
    // touched here.
    elfToOpen.clear();
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void StudioApp::drawConfirmExit() {
  // OpenPopup stands beside BeginPopupModal because ImGui identifies a popup by the ID stack at
  // the call. Opened from within the File menu, the same title would name a different popup and
  // this one would not appear.
  if (confirmExitPending) {
    ImGui::OpenPopup("Unsaved changes");
    confirmExitPending = false;
  }
  if (!ImGui::BeginPopupModal("Unsaved changes", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  if (rulesDirty) ImGui::TextUnformatted("The rules have unsaved changes.");
  if (choicesDirty())
    ImGui::Text("The variables picked for adding and the kinds chosen are not saved in %s.",
                sessionPath.empty() ? "a session" : pathToUtf8(sessionPath.filename()).c_str());
  if (ImGui::Button("Save")) {
    // A file still to be named is asked for by the file dialog, over which
    // this question must not stay; a failed write keeps the question open.
    saveAllAndQuit();
    if (quitRequested || fileDialog.isRequestedOrOpen()) ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  // The popup need not be closed here, since the window loop ends once quitRequested is set.
  if (ImGui::Button("Discard")) quitRequested = true;
  ImGui::SameLine();
  if (ImGui::Button("Cancel")) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

} // namespace q7::studio
