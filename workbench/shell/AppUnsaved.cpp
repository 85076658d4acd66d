// Asking before the open project is thrown away, the window title with its
// unsaved mark, and the exit request.
#include "workbench/shell/App.h"

namespace q7::gui {

// Runs an action at once when nothing is unsaved, else stores it with its reason until
// drawConfirmDialog gets an answer. Opening, creating and exiting all pass through this gate. A
// save continues with the action only if it succeeded, Discard runs it without saving, and Cancel
// leaves it unrun. Exiting has a second stage, which waits for a running measurement and for
// recordings still to be packed. The settings window works on a copy that only OK applies.
void App::confirmUnsaved(const std::string& reason, std::function<void()> action) {
  if (!hasUnsavedChanges()) {
    if (action) action();
    return;
  }
  confirmReason = reason;
  pendingAction = std::move(action);
  confirmRequested = true;
}

void App::requestExit() {
  confirmUnsaved("closing", [this] { exitWhenStopped(); });
}

void App::exitWhenStopped() {
  // A repeated request must not post a second stop.
  if (exitPending || exitRequested) return;
  // Nothing new starts on the way out.
  connectAtStart = false;
  measureAtStart = false;
  // As the worker left it now, not as the last frame saw it: a start posted
  // in that frame may run, or have run, already.
  bool stopping = false;
  bool recordingToOpen = false;
  {
    std::lock_guard lock(shared.mutex);
    // A start that was posted but not finished counts as running: with 3 posted and 2 finished,
    // the exit waits even though `measuring` is still false.
    stopping = shared.measuring || startsPosted != shared.startsFinished;
    recordingToOpen = shared.recordingToOpen.has_value();
  }
  // Exits at once only if there is also no recording to open, no live one and no pack job;
  // otherwise exitPending marks the exit as under way.
  if (!stopping && !recordingToOpen && !liveRecording && packJobs.empty()) {
    exitRequested = true;
    return;
  }
  exitPending = true;
  if (stopping) {
    log(packRecordings ? "exit: the measurement is stopped and its recording packed first"
                       : "exit: the measurement is stopped first");
    postStopMeasurement();
  } else {
    log("exit: the recording is packed first");
  }
}

void App::requestOpenProject() {
  confirmUnsaved("opening another project", [this] { showOpenProjectDialog(); });
}

void App::requestNewProject() {
  confirmUnsaved("creating a new project", [this] { newProject(); });
}

// Takes the unsaved state anew at each call, which includes building the project's fingerprint
// unless the device or layout flag already answers.
std::string App::windowTitle() const {
  std::string title = "Orvane - ";
  title += project.path.empty() ? std::string("new project") : project.path.filename().string();
  if (hasUnsavedChanges()) title += " *";
  return title;
}

std::string App::unsavedChangesLine() const {
  if (project.path.empty()) return "The new project has unsaved changes.";
  return "The project " + project.path.filename().string() + " has unsaved changes.";
}

void App::drawConfirmDialog() {
  // The popup is opened here rather than in confirmUnsaved, so its ID doesn't depend on which menu
  // or window asked.
  if (confirmRequested) {
    ImGui::OpenPopup("Unsaved changes");
    confirmRequested = false;
  }
  if (!ImGui::BeginPopupModal("Unsaved changes", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  ImGui::TextUnformatted(unsavedChangesLine().c_str());
  ImGui::Text("Save them before %s?", confirmReason.c_str());
  ImGui::Spacing();
  if (ImGui::Button("Save", ImVec2(100, 0))) {
    ImGui::CloseCurrentPopup();
    if (!project.path.empty()) {
      // After a failed save the action is dropped and the project stays open; saveProject has
      // logged the error.
      if (saveProject(project.path) && pendingAction) pendingAction();
    } else {
      // The dialog keeps its own copy: a later question may replace the pending action.
      fileDialog.open("Save project as", FileDialog::Mode::Save, "project.q7p", {".q7p"},
                      [this, action = pendingAction](const std::filesystem::path& path) {
                        if (saveProject(path) && action) action();
                      });
    }
  }
  ImGui::SameLine();
  if (ImGui::Button("Discard", ImVec2(100, 0))) {
    ImGui::CloseCurrentPopup();
    if (pendingAction) pendingAction();
  }
  ImGui::SameLine();
  // The stored action stays behind without being run; the next question overwrites it.
  if (ImGui::Button("Cancel", ImVec2(100, 0)) || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), true))
    ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void App::openSettingsDialog() {
  // Starts from the values in force, so edits dropped by an earlier Cancel don't reappear.
  settingsEdit = currentSettings();
  settingsOpen = true;
}

void App::drawSettingsDialog() {
  if (!settingsOpen) return;
  ImGui::SetNextWindowSize(ImVec2(560, 0), ImGuiCond_Appearing);
  if (!ImGui::Begin("Settings", &settingsOpen, ImGuiWindowFlags_NoCollapse)) {
    // ImGui wants End after each Begin, even when Begin returns false for a collapsed or clipped
    // window.
    ImGui::End();
    return;
  }
  const ImVec4 dim = ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled);
  ImGui::TextUnformatted("Start");
  ImGui::Separator();
  ImGui::Checkbox("Reopen the last project at start", &settingsEdit.reopenLastProject);
  ImGui::Indent();
  const std::string last =
      recentProjects.empty() || recentProjects.front().empty() ? std::string("-") : recentProjects.front().string();
  ImGui::TextColored(dim, "Last project: %s", last.c_str());
  ImGui::TextColored(dim, "Not when a project, configuration or recording is given on the command line.");
  ImGui::Unindent();
  ImGui::TextUnformatted("Recordings");
  ImGui::Separator();
  ImGui::Checkbox("Pack each recording into one file after the measurement (.q7rec)", &settingsEdit.packRecordings);
  ImGui::Indent();
  ImGui::PushStyleColor(ImGuiCol_Text, dim);
  ImGui::TextWrapped("The recording directory is packed into an uncompressed tar file and removed; the file is read "
                     "directly (no unpacking) and can be opened with File > Open recording. Without packing, "
                     "q7-rec DIR --pack packs a directory later.");
  ImGui::PopStyleColor();
  ImGui::Unindent();
  ImGui::Separator();
  ImGui::TextColored(dim, "%s", settingsPath.string().c_str());
  if (ImGui::Button("OK")) {
    // The recent list may have changed while the window was open.
    settingsEdit.recentProjects = recentProjects;
    // The members must be set before the save, because currentSettings reads them and not the
    // edited copy. If writing fails, the new values still hold for this run.
    packRecordings = settingsEdit.packRecordings;
    reopenLastProject = settingsEdit.reopenLastProject;
    if (Result<void> saved = saveSettings(settingsPath, currentSettings()); !saved)
      log("settings: " + saved.error().text(), LogLevel::error);
    settingsOpen = false;
  }
  ImGui::SameLine();
  // Escape counts only while this window or a child has the focus, so pressing it elsewhere
  // doesn't close the settings.
  if (ImGui::Button("Cancel") ||
      (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
       ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)))
    settingsOpen = false;
  ImGui::End();
}

void App::showOpenProjectDialog() {
  // Doesn't ask about unsaved changes itself; requestOpenProject does that before it calls this.
  fileDialog.open("Open project", FileDialog::Mode::Open, project.path, {".q7p", ".json"},
                  [this](const std::filesystem::path& path) { openProject(path); });
}

void App::showImportProjectDialog() {
  // The project's folder, not its file: a .q7p name in the name field would
  // stand under a filter for zips.
  fileDialog.open("Import project (unpacked next to the zip)", FileDialog::Mode::Open, project.path.parent_path(),
                  {".zip"},
                  [this](const std::filesystem::path& path) { importProject(path); });
}

void App::showSaveAsDialog() {
  const std::filesystem::path start = project.path.empty() ? std::filesystem::path("project.q7p") : project.path;
  fileDialog.open("Save project as", FileDialog::Mode::Save, start, {".q7p"},
                  [this](const std::filesystem::path& path) { saveProject(path); });
}

void App::showExportProjectDialog() {
  std::filesystem::path start = project.path.empty() ? std::filesystem::path("project.zip") : project.path;
  // Suggests the project's own name beside it: demo.q7p becomes demo.zip in the same folder.
  start.replace_extension(".zip");
  fileDialog.open("Export project (with A2L and DBC files)", FileDialog::Mode::Save, start, {".zip"},
                  [this](const std::filesystem::path& path) { exportProject(path); });
}

} // namespace q7::gui
