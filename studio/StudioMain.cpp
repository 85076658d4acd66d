#include "studio/StudioMain.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <unordered_map>

#include <CLI/CLI.hpp>

#include "platform/ProcessServices.h"
#include "studio/A2lExport.h"
#include "studio/BatchAdd.h"

namespace q7::studio {

namespace {

// The batch mode does not go on without a file it was given.
bool reportStartupFailures(const StudioApp& app) {
  for (const std::string& line : app.startupFailures) std::fprintf(stderr, "%s\n", line.c_str());
  return !app.startupFailures.empty();
}

} // namespace

// Says what was not loaded and lists what was: a listing is a look, not a
// change, so it does not fail.
int listTypedefs(const StudioApp& app) {
  reportStartupFailures(app);
  // Counted by chain first: a million variables share some hundred chains.
  std::unordered_map<const std::vector<std::string>*, std::size_t> byChain;
  for (const ElfVariable& v : app.variables) ++byChain[&v.typedefs().names()];
  std::map<std::string, std::size_t> counts;
  for (const auto& [chain, variables] : byChain)
    for (const std::string& name : *chain) counts[name] += variables;
  for (const auto& [name, count] : counts) std::printf("%6zu  %s\n", count, name.c_str());
  return 0;
}

int runBatch(StudioApp& app, const std::string& exportPath, bool update, const std::vector<std::string>& patterns) {
  const bool failures = reportStartupFailures(app);
  if (!app.elfLoaded()) {
    // A refused ELF has said why already.
    const bool refused = std::any_of(app.startupFailures.begin(), app.startupFailures.end(),
                                     [](const std::string& line) { return line.starts_with("ELF: "); });
    if (!refused) std::fputs("no ELF file\n", stderr);
    return 1;
  }
  if (failures) return 1;
  // Every warning says what was left out or not verified: a run that gave
  // one did not write all it was asked to.
  std::size_t warned = 0;
  const auto warn = [&](const std::string& text) {
    std::fprintf(stderr, "warning: %s\n", text.c_str());
    ++warned;
  };
  // What the window's log shows of the loading, in full; of the variables
  // the run does not write, as a note.
  const std::vector<bool> inPlay = warningsInPlay(app, patterns);
  for (std::size_t i = 0; i < app.warnings.size(); ++i) {
    if (inPlay[i])
      warn(app.warnings[i]);
    else
      std::fprintf(stderr, "note: %s\n", app.warnings[i].c_str());
  }
  if (app.a2l)
    for (const std::string& warning : app.a2l->warnings) warn(platform::pathToUtf8(app.a2lPath) + ": " + warning);
  for (const std::string& line : app.sessionWarnings) warn(line);
  for (const std::string& warning : markForAdding(app, patterns)) warn(warning);
  std::string target;
  Result<WriteReport> report = Error{};
  if (update) {
    target = platform::pathToUtf8(app.a2lPath);
    report = studio::updateA2l(app);
  } else {
    target = exportPath;
    report = studio::exportA2l(app, exportPath);
  }
  if (!report) {
    std::fprintf(stderr, "%s\n", report.error().text().c_str());
    return 1;
  }
  const WriteReport& r = report.value();
  std::printf("%s -> %s%s\n", countsText(r).c_str(), target.c_str(),
              r.unchanged ? " (unchanged: nothing written, the .bak left as it was)" : "");
  for (const std::string& line : r.needsCheck) std::printf("check: %s\n", line.c_str());
  for (const std::string& line : r.notExamined) std::printf("not examined: %s\n", line.c_str());
  for (const std::string& line : r.newLeaves) std::printf("new: %s\n", line.c_str());
  for (const std::string& line : r.limits) std::printf("limit: %s\n", line.c_str());
  std::fflush(stdout);
  for (const std::string& warning : r.warnings) warn(warning);
  return needsALook(r) || warned > 0 ? kExitNeedsCheck : 0;
}

int studioMain(int argc, char** argv) {
  CLI::App cli{"q7-a2l-studio - A2L from and with an ELF file: addresses, data types, conversion rules"};
  StudioOptions options;
  WindowOptions window;
  std::string exportPath;
  bool update = false;
  std::vector<std::string> patterns;
  bool typedefs = false;
  cli.add_option("--elf", options.elf, "ELF file with DWARF debug information");
  cli.add_option("--a2l", options.a2l, "A2L file to update (optional)");
  cli.add_option("--rules", options.rules, "Rules (*.q7rules)");
  cli.add_option("--session", options.session, "Session (*.q7studio)");
  cli.add_option("--search", options.search, "Initial search in the table");
  cli.add_option("--select", options.select, "Select this variable (tests)");
  cli.add_option("--tab", options.tab, "Open this tab of the side panel: rules (tests)");
  CLI::Option* exportOption = cli.add_option("--export", exportPath, "Batch: write the A2L to this file and exit");
  // Both together leave open whether the loaded file may change: refused
  // before anything is read or written.
  cli.add_flag("--update", update, "Batch: update the A2L in place (previous file as .bak) and exit")
      ->excludes(exportOption);
  cli.add_option("--add", patterns, "Batch: add the ELF variables matching this pattern (* and ?), repeatable")
      ->type_name("TEXT");
  cli.add_flag("--typedefs", typedefs,
               "List the typedefs of the ELF variables with their number of variables and exit");
  cli.add_option("--frames", window.frames, "Exit after N frames (tests)");
  cli.add_option("--screenshot", window.screenshot, "Save the last frame as PPM (tests)");
  cli.add_flag("--test-frame-log", window.frameLog,
               "Write a line to standard error for each frame drawn, and \"resting\" when the window waits for "
               "input (tests)");
  cli.add_option("--width", window.width, "Window width")->capture_default_str();
  cli.add_option("--height", window.height, "Window height")->capture_default_str();
  cli.footer("Batch exit status: 0 written (an update with nothing to change writes nothing); 1 nothing written (an "
             "error); 3 written, but objects the output lists as \"check:\" or \"not examined:\" need a look by hand, "
             "a rule's limits did not fit a type (\"limit:\"), or variables were left out or objects not verified "
             "(\"warning:\" on standard error)");
  CLI11_PARSE(cli, argc, argv);

  if (typedefs) {
    StudioApp app(options);
    return listTypedefs(app);
  }
  if (!exportPath.empty() || update) {
    StudioApp app(options);
    return runBatch(app, exportPath, update, patterns);
  }
  return runWindow(options, window);
}

} // namespace q7::studio
