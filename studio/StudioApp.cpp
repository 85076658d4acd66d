// The StudioApp's state, its actions and their log lines; drawing lives in
// the window's files.
#include "studio/StudioApp.h"

#include <algorithm>
#include <set>
#include <utility>

#include "platform/ProcessServices.h"
#include "studio/A2lExport.h"
#include "studio/RulesFile.h"
#include "studio/SessionChoiceNames.h"
#include "studio/SessionFile.h"
#include "workbench/gui/TimestampedLog.h"

namespace q7::studio {

using platform::pathToUtf8;

// The session is opened first and the single files after it, so a file named on the command line
// takes the place of the session's. Rules come before the ELF and the A2L.
StudioApp::StudioApp(const StudioOptions& options)
    : searchText(options.search), selectedName(options.select), openRulesTab(options.tab == "rules") {
  if (!options.select.empty()) selection.insert(options.select);
  // While this is set, failed() also collects its lines in startupFailures, and openSession leaves
  // the matching of old choice names to the end of the constructor.
  starting_ = true;
  if (!options.session.empty()) openSession(options.session);
  if (!options.rules.empty()) openRules(options.rules);
  if (!options.elf.empty()) openElf(options.elf);
  if (!options.a2l.empty()) openA2l(options.a2l);
  starting_ = false;
  // The session's choices name the variables of the ELF opened last.
  if (!sessionPath.empty()) attachSessionChoices();
  // What the command line opened is what the user starts from.
  savedChoicesRevision = choicesRevision;
}

StudioApp::~StudioApp() = default;

void StudioApp::log(const std::string& text) { gui::appendBounded(logLines, gui::withTimeStamp(text), kMaxLogLines); }

void StudioApp::failed(const std::string& line) {
  log(line);
  if (starting_) startupFailures.push_back(line);
}

// Sets a flag and returns; the question or the end of the program follows from it. Unsaved rules
// and unsaved choices each suffice to ask.
void StudioApp::requestExit() {
  if (rulesDirty || choicesDirty())
    confirmExitPending = true;
  else
    quitRequested = true;
}

gui::FrameNeed StudioApp::frameNeed() const {
  if (confirmExitPending || confirmElfPending || fileDialog.openRequested) return gui::FrameNeed::everyFrame();
  return gui::FrameNeed::onInput();
}

// The visible rows are positions in `rows`, so they are marked stale whenever a new plan may have
// changed what the filter shows.
void StudioApp::rulesChanged() {
  rulesDirty = true;
  plan();
  visibleRowsDirty = true;
}

// The result matters to openAskedElf, which must leave the picks alone when the new file could not
// be read.
bool StudioApp::openElf(const std::filesystem::path& path) {
  if (auto loaded = loadElf(path); !loaded) {
    failed("ELF: " + loaded.error().text());
    return false;
  }
  std::string line = "ELF " + pathToUtf8(path) + ": " + std::to_string(variables.size()) + " scalar variables";
  if (!warnings.empty()) line += ", " + std::to_string(warnings.size()) + " warning(s)";
  log(line);
  // The line above gives the full number of warnings; their texts stop at kMaxWarningsLogged, so
  // 35 warnings log 20 texts.
  for (std::size_t i = 0; i < warnings.size() && i < kMaxWarningsLogged; ++i) log("  " + warnings[i]);
  logByteOrderChecks();
  visibleRowsDirty = true;
  return true;
}

// Counts the user's choices, not the planned rows. An unset `add` and an explicit "do not add"
// both count as not picked.
std::size_t StudioApp::pickedForAdding() const {
  return static_cast<std::size_t>(std::count_if(choices.begin(), choices.end(), [](const auto& entry) {
    return entry.second.add.value_or(false);
  }));
}

// With picks at stake the path is parked in elfToOpen and nothing is loaded yet; openAskedElf
// continues once the user has answered.
void StudioApp::requestOpenElf(const std::filesystem::path& path) {
  if (!elfLoaded() || pickedForAdding() == 0) {
    openElf(path);
    return;
  }
  elfToOpen = path;
  confirmElfPending = true;
}

// Loads the parked ELF first and then prunes the picks against the rows planned for it. If no pick
// is dropped, the plan made by loading stands and the choices keep their revision.
void StudioApp::openAskedElf(bool keepPicks) {
  // Takes the path and empties the member in one step, so no parked path remains even when loading
  // fails.
  const std::filesystem::path path = std::exchange(elfToOpen, {});
  if (!openElf(path)) return;
  // The picks the plan applied are those of rows the new ELF has.
  std::set<std::string_view> applied;
  // Views of the row names, so they have to be used up before plan() runs again below.
  for (const VariableRow& row : rows)
    if (row.add) applied.insert(row.name);
  std::vector<std::string> dropped;
  for (auto it = choices.begin(); it != choices.end();) {
    VariableChoice& choice = it->second;
    // With picks a and b and a new ELF that has only a, keepPicks drops b; without keepPicks both
    // go. Explicit "do not add" choices are not touched.
    if (choice.add.value_or(false) && (!keepPicks || applied.count(it->first) == 0)) {
      dropped.push_back(it->first);
      choice.add.reset();
    }
    // Dropping a pick clears `add` alone: a kind chosen for the same variable survives, and the
    // entry goes once neither is set.
    it = !choice.add && !choice.kind ? choices.erase(it) : std::next(it);
  }
  if (dropped.empty()) return;
  // Makes choicesDirty() true, since the choices now differ from those last read or saved.
  ++choicesRevision;
  plan();
  visibleRowsDirty = true;
  std::string line = std::to_string(dropped.size()) + " pick(s) for adding " +
                     (keepPicks ? "dropped, not in " + pathToUtf8(path.filename()) + ":" : "discarded:");
  for (std::size_t k = 0; k < dropped.size() && k < kMaxWarningsLogged; ++k) line += " " + dropped[k];
  // With 25 dropped picks the line names 20 and ends in "and 5 more".
  if (dropped.size() > kMaxWarningsLogged) line += " and " + std::to_string(dropped.size() - kMaxWarningsLogged) + " more";
  log(line);
}

// A MODULE whose byte order is not the ELF's and that the update cannot
// follow has no row to show it.
void StudioApp::logByteOrderChecks() {
  for (const ByteOrderChange& change : byteOrderChanges)
    if (change.position == a2l::TextSpan::npos) log("  check: " + change.note);
}

// A failed load returns before the success lines and before the visible rows are marked stale.
void StudioApp::openA2l(const std::filesystem::path& path) {
  if (auto loaded = loadA2l(path); !loaded) return failed("A2L: " + loaded.error().text());
  std::string line = "A2L " + pathToUtf8(path) + ": " + std::to_string(a2lIndex.objects.size()) + " objects";
  const std::vector<std::string>& read = a2l->warnings;
  if (!read.empty()) line += ", " + std::to_string(read.size()) + " warning(s)";
  log(line);
  for (std::size_t i = 0; i < read.size() && i < kMaxWarningsLogged; ++i) log("  " + read[i]);
  logByteOrderChecks();
  visibleRowsDirty = true;
}

// The current rules, their path and the unsaved mark are replaced only after a successful read, so
// a bad file does not cost the user unsaved edits.
void StudioApp::openRules(const std::filesystem::path& path) {
  auto read = readRules(path);
  if (!read) return failed("rules: " + read.error().text());
  rules = std::move(read.value());
  rulesPath = path;
  rulesDirty = false;
  plan();
  visibleRowsDirty = true;
  log("rules " + pathToUtf8(path) + ": " + std::to_string(rules.conversions.size()) + " conversion rule(s), " +
      std::to_string(rules.kinds.size()) + " kind rule(s)");
}

// A failed write keeps rulesDirty as it was, so closing the window still asks about unsaved rules.
bool StudioApp::saveRules(const std::filesystem::path& path) {
  if (auto written = writeRules(path, rules); !written) {
    log("rules: " + written.error().text());
    return false;
  }
  rulesPath = path;
  rulesDirty = false;
  log("rules saved to " + pathToUtf8(path));
  return true;
}

// The options are set before the files are opened, and the choices are applied after them. A file
// that cannot be opened is logged and the rest goes on; an empty path in the session leaves the
// file open now in place.
void StudioApp::openSession(const std::filesystem::path& path) {
  auto read = readSession(path);
  if (!read) return failed("session: " + read.error().text());
  const SessionFile& session = read.value();
  sessionPath = path;
  overwriteConversions = session.overwriteConversions;
  updateTypes = session.updateTypes;
  if (!session.rules.empty()) openRules(session.rules);
  if (!session.elf.empty()) openElf(session.elf);
  if (!session.a2l.empty()) openA2l(session.a2l);
  applyChoices(session.added, session.kinds);
  visibleRowsDirty = true;
  log("session " + pathToUtf8(path));
  // At startup another ELF may still follow from the command line, and matching against the
  // session's own could drop choices that the later one has.
  if (!starting_) attachSessionChoices();
  // Taken last, so that applying and renaming the session's choices does not count as an unsaved
  // change.
  savedChoicesRevision = choicesRevision;
}

// The rows were planned before the choices got their new names, hence the second plan; it is
// skipped when nothing was moved or dropped.
void StudioApp::attachSessionChoices() {
  const SessionChoiceNames names = attachSessionChoiceNames(*this);
  if (!names.changed()) return;
  plan();
  visibleRowsDirty = true;
  if (names.attached > 0)
    log("session: " + std::to_string(names.attached) +
        " choice(s) saved under a name without its scope attached to the one variable of that name");
  for (const std::string& line : names.dropped) {
    log(line);
    sessionWarnings.push_back(line);
  }
}

// Stores the path of the rules, not their content. Unsaved rule edits do not stop the save; the
// log line mentions them and rulesDirty stays set.
bool StudioApp::saveSession(const std::filesystem::path& path) {
  SessionFile session;
  session.elf = elfPath;
  session.a2l = a2lPath;
  session.rules = rulesPath;
  session.overwriteConversions = overwriteConversions;
  session.updateTypes = updateTypes;
  session.added = addedChoices();
  session.kinds = kindChoices();
  if (auto written = writeSession(path, session); !written) {
    log("session: " + written.error().text());
    return false;
  }
  sessionPath = path;
  savedChoicesRevision = choicesRevision;
  log("session saved to " + pathToUtf8(path) + (rulesDirty ? " (the rules are not saved yet)" : ""));
  return true;
}

void StudioApp::exportA2l(const std::filesystem::path& path) {
  // The qualifier is needed: inside the class the plain name finds this member function, not the
  // free function that does the export.
  auto report = studio::exportA2l(*this, path);
  if (!report) return log("export: " + report.error().text());
  logWriteReport(report.value(), "A2L written to " + pathToUtf8(path));
}

// The check on disk has three outcomes: an error ends the action, a described change leads to a
// fresh read without writing, and no change lets the update run.
void StudioApp::updateA2l() {
  // Edited elsewhere since it was read: the file is read again and its rows
  // show what changed; the next update writes over what the user has seen.
  auto changed = a2lChangeOnDisk(*this);
  if (!changed) return log("update: " + changed.error().text());
  if (changed.value()) {
    // A copy, because openA2l takes a reference and loading may assign a2lPath while that
    // reference is in use.
    const std::filesystem::path path = a2lPath;
    log("update: " + pathToUtf8(path) + " changed on disk since it was read (" + *changed.value() +
        "): nothing written; read again, the table shows the file as it is now - Update A2L writes it");
    openA2l(path);
    return;
  }
  auto report = studio::updateA2l(*this);
  if (!report) return log("update: " + report.error().text());
  const std::string name = pathToUtf8(a2lPath.filename());
  if (report.value().unchanged)
    logWriteReport(report.value(), "A2L unchanged (" + name + ", nothing to write, " + name + ".bak left as it was)");
  else
    logWriteReport(report.value(), "A2L updated (" + name + ", previous version in .bak)");
  visibleRowsDirty = true;
}

void StudioApp::closeA2lAction() {
  closeA2l();
  visibleRowsDirty = true;
  log("A2L closed: Export writes a new A2L from the ELF");
}

// Shared by export and update. The check, not examined and limit lists are each cut at
// kMaxWarningsLogged lines, while the warnings are logged in full.
void StudioApp::logWriteReport(const WriteReport& report, const std::string& heading) {
  log(heading + ": " + countsText(report));
  for (std::size_t i = 0; i < report.needsCheck.size() && i < kMaxWarningsLogged; ++i)
    log("  check: " + report.needsCheck[i]);
  for (std::size_t i = 0; i < report.notExamined.size() && i < kMaxWarningsLogged; ++i)
    log("  not examined: " + report.notExamined[i]);
  for (std::size_t i = 0; i < report.limits.size() && i < kMaxWarningsLogged; ++i) log("  limit: " + report.limits[i]);
  for (const std::string& warning : report.warnings) log("  warning: " + warning);
}

std::filesystem::path StudioApp::defaultExportPath() const {
  const bool fromA2l = !a2lPath.empty();
  std::filesystem::path source = fromA2l ? a2lPath : elfPath;
  if (source.empty()) return {};
  std::filesystem::path stem = source.stem();
  // Appends to the name without a path separator. The stem loses just the last extension:
  // engine.v2.a2l gives engine.v2_updated.a2l, in the same folder.
  stem += fromA2l ? "_updated.a2l" : ".a2l";
  return source.replace_filename(stem);
}

std::size_t StudioApp::statusCount(RowStatus status) const {
  return static_cast<std::size_t>(
      std::count_if(rows.begin(), rows.end(), [status](const VariableRow& row) { return row.status == status; }));
}

// Counts what the plan will add, which can differ from pickedForAdding(): a pick without a row is
// not counted here.
std::size_t StudioApp::toAddCount() const {
  return static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), [](const VariableRow& r) { return r.add; }));
}

std::size_t StudioApp::rulesApplyCount() const {
  return static_cast<std::size_t>(
      std::count_if(rows.begin(), rows.end(), [](const VariableRow& r) { return r.ruleApplies; }));
}

// Edited rules that have no file yet show as "[rules *]". The session part appears only while
// choices are unsaved, with the session's file name or, without a session, as "[picks *]".
std::string windowTitle(const StudioApp& app) {
  std::string title = "q7-a2l-studio";
  if (!app.a2lPath.empty()) title += " - " + pathToUtf8(app.a2lPath.filename());
  if (app.elfLoaded()) title += " + " + pathToUtf8(app.elfPath.filename());
  if (!app.rulesPath.empty())
    title += "  [" + pathToUtf8(app.rulesPath.filename()) + (app.rulesDirty ? " *" : "") + "]";
  else if (app.rulesDirty)
    title += "  [rules *]";
  if (app.choicesDirty())
    title += "  [" + (app.sessionPath.empty() ? std::string("picks") : pathToUtf8(app.sessionPath.filename())) + " *]";
  return title;
}

} // namespace q7::studio
