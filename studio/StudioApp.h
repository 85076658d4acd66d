#pragma once

// The studio's one window object: the document plus the state of the user
// interface. The constructor opens what the command line names, so the
// typedef listing, the batch mode and the window all work on the same state.
// The actions (open, save, export, update) report in the status log; the
// drawing members are defined in the window's own files.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "studio/A2lRenderer.h"
#include "studio/StudioDocument.h"
#include "workbench/gui/FileDialog.h"
#include "workbench/gui/FrameSchedule.h"

struct ImFont;

namespace q7::studio {

struct StudioOptions {
  std::filesystem::path elf;
  std::filesystem::path a2l;
  std::filesystem::path rules;
  std::filesystem::path session;
  std::string search;
  std::string select;
  std::string tab; // "rules" brings the Rules tab to the front
};

class StudioApp : public StudioDocument {
public:
  explicit StudioApp(const StudioOptions& options);
  ~StudioApp();
  StudioApp(const StudioApp&) = delete;
  StudioApp& operator=(const StudioApp&) = delete;

  std::filesystem::path rulesPath;
  std::filesystem::path sessionPath;
  bool rulesDirty = false;
  // The document's choicesRevision when the session was last read or saved.
  std::uint64_t savedChoicesRevision = 0;
  bool quitRequested = false;
  bool confirmExitPending = false;
  // Another ELF to open once the user has said what becomes of the picks
  // for adding, which it may not have; the question opens at the next frame.
  std::filesystem::path elfToOpen;
  bool confirmElfPending = false;
  ImFont* menuFont = nullptr; // not owned; set by the program after construction
  gui::FileDialog fileDialog;
  std::deque<std::string> logLines; // oldest first, at most kMaxLogLines
  std::string searchText;
  int statusFilter = 0;
  LargeTable<std::uint32_t> visibleRows; // a position in `rows` for each row the filter shows
  bool visibleRowsDirty = true;
  std::set<std::string> selection;
  int selectionAnchor = -1;
  std::string selectedName;
  bool openRulesTab = false;
  // How many selected rows the search and the filter hide, as last counted
  // (of a selection of hiddenSelectedOf rows); counted again when the rows
  // shown or the selection changed.
  std::size_t hiddenSelected = 0;
  std::size_t hiddenSelectedOf = 0;
  bool hiddenSelectedStale = true;

  // Where the toolbar and the table's bar put each control in the last
  // frame, in screen pixels: what a test clicks, and finds in view.
  struct ControlPlace {
    std::string label;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  };
  std::vector<ControlPlace> controlPlaces;
  // Records the item just drawn under that label.
  void placeControl(const char* label);

  // The failure lines of the files opened by the constructor, in order, so the
  // listing and batch modes can refuse to go on without a file they were given.
  std::vector<std::string> startupFailures;
  // The session's choices dropped, one line each, since the studio started:
  // names no variable, or several, of the ELF has.
  std::vector<std::string> sessionWarnings;

  static constexpr std::size_t kMaxLogLines = 1000;
  static constexpr std::size_t kMaxWarningsLogged = 20;

  // One frame of the window and its pieces (the window's files).
  void draw();
  void drawMenu();
  void drawToolbar();
  void drawSidePanel();
  void drawLog();
  void drawConfirmExit();
  void drawConfirmElf();
  void drawTable();
  void drawDetails();
  void drawRules();
  void refreshVisibleRows();
  // Selected rows that are not shown.
  std::size_t hiddenSelectionCount();
  // A bulk action of the bar over every selected row, shown or not; logs
  // how many rows it changed. `apply` says whether it changed a row.
  void changeSelected(const char* action, const std::function<bool(std::size_t)>& apply);

  // Picks (add) and kinds chosen since the session was last read or saved.
  bool choicesDirty() const { return choicesRevision != savedChoicesRevision; }
  // Closing the window: asks about unsaved rules, picks and kinds first.
  void requestExit();
  // The exit question's Save: the rules, then the session, each to its file
  // or through the file dialog; the studio ends once both are written.
  void saveAllAndQuit();
  // After a frame: whether the next is needed before input arrives (the
  // studio runs no jobs of its own; only a question or a dialog a frame
  // asked for opens in the next).
  gui::FrameNeed frameNeed() const;
  // After any edit of the rules.
  void rulesChanged();
  void log(const std::string& text);

  // Whether it was read; a failure is logged and changes nothing.
  bool openElf(const std::filesystem::path& path);
  // Opening another ELF in the window: with variables picked for adding,
  // asks first what becomes of them (openAskedElf); otherwise opens it.
  void requestOpenElf(const std::filesystem::path& path);
  // The answer: the picks that the new ELF has stay (keepPicks), or all go;
  // either way the log names the picks dropped. Nothing changes when the
  // ELF cannot be read.
  void openAskedElf(bool keepPicks);
  std::size_t pickedForAdding() const;
  void openA2l(const std::filesystem::path& path);
  void openRules(const std::filesystem::path& path);
  bool saveRules(const std::filesystem::path& path);
  void openSession(const std::filesystem::path& path);
  bool saveSession(const std::filesystem::path& path);
  void exportA2l(const std::filesystem::path& path);
  void updateA2l();
  // "Close A2L (create a new one)".
  void closeA2lAction();
  void logWriteReport(const WriteReport& report, const std::string& heading);
  void logByteOrderChecks();

  bool elfLoaded() const { return debugInfo != nullptr; }
  bool a2lPathSet() const { return !a2lPath.empty(); }
  // Where "Export A2L" starts: engine.a2l proposes engine_updated.a2l, app.elf
  // without an A2L proposes app.a2l.
  std::filesystem::path defaultExportPath() const;
  std::size_t statusCount(RowStatus status) const;
  std::size_t toAddCount() const;
  std::size_t rulesApplyCount() const;

private:
  void failed(const std::string& line);
  // Moves the session's choices saved under older names onto the variables
  // of the loaded ELF, and logs those it drops.
  void attachSessionChoices();
  bool starting_ = false;
};

// "q7-a2l-studio - engine.a2l + app.elf  [base.q7rules *]"
std::string windowTitle(const StudioApp& app);

// Text fields of the rules editor and the table (the window's files).
bool inputText(const char* label, std::string& text, const char* hint);
bool inputOptionalNumber(const char* label, std::optional<double>& value);

} // namespace q7::studio
