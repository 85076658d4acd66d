#include "workbench/shell/App.h"

#include <cstdio>
#include <cstdlib>

#include <imgui.h>

#include "platform/SteadyClock.h"
#include "session/Workspace.h"
#include "storage/Recording.h"
#include "workbench/displays/DisplaySignals.h"
#include "workbench/plot/Plot.h"
#include "workbench/shell/FullPath.h"

namespace q7::gui {

App::App(const AppOptions& options)
    : worker([this](const std::string& text) { log(text, LogLevel::error); }) {
  if (!plot::GetCurrentContext()) ownPlotContext = plot::CreateContext();
  dock.model.setWindowKinds(windowKinds());
  connectAtStart = options.connect || options.measure;
  measureAtStart = options.measure;
  testFramesWait = options.measure;
  searchText = options.search;
  thenOpen = fullPath(options.thenOpen);
  dialog = options.dialog;
  removeEcu = options.removeEcu;
  testExit = options.testExit;
  testDisplayMenu = options.testDisplayMenu;
  testUndock = options.testUndock;
  testRowMenu = options.testRowMenu;
  testMove = options.testMove;
  testAxesDialog = options.testAxesDialog;
  testDragLimit = options.testDragLimit;
  testPages = options.testPages;
  testTabMenu = options.testTabMenu;
  testPageMenu = options.testPageMenu;
  testPageScope = options.testPageScope;
  testPageOps = options.testPageOps;
  testSyncCursorScenario = options.testSyncCursor;
  stopAfter = options.stopAfter;
  testRecentMenu = options.testRecentMenu;
  testConsoleInput = options.testConsoleInput;
  testClosePage = options.testClosePage;
  demoWrites = options.demoWrites;
  testKeys = options.testKeys;

  settingsPath = options.settingsFile.empty() ? defaultSettingsPath() : fullPath(options.settingsFile);
  Result<Settings> settings = loadSettings(settingsPath);
  if (settings) {
    packRecordings = settings.value().packRecordings;
    reopenLastProject = settings.value().reopenLastProject;
    recentProjects = settings.value().recentProjects;
    importSizeLimit = settings.value().importSizeLimit;
  } else {
    log("settings: " + settings.error().text() + " - defaults used", LogLevel::warning);
  }

  // The first job: every later one finds the workspace.
  worker.post([this] { doCreateWorkspace(); });

  const bool hasProject = !options.project.empty();
  const bool hasImport = !options.importZip.empty();
  const bool hasDevicesOrRecording = !options.configs.empty() || !options.recording.empty();
  // Files named on the command line are named in full in every message.
  if (hasProject && hasImport) {
    newProject();
    importProject(fullPath(options.importZip));
  } else if (hasProject) {
    openProject(fullPath(options.project));
  } else if (hasDevicesOrRecording || hasImport) {
    newProject();
    if (hasImport) importProject(fullPath(options.importZip));
  } else if (reopenLastProject && !recentProjects.empty()) {
    const std::filesystem::path& last = recentProjects.front();
    std::error_code error;
    if (std::filesystem::exists(last, error)) {
      openProject(last);
    } else {
      log("last project " + last.string() + " not found - new project", LogLevel::warning);
      newProject();
    }
  } else {
    newProject();
  }
  // A project that failed to open leaves the App as it was: without a page.
  if (pages.empty()) newProject();

  for (const std::string& file : options.configs) {
    Result<session::SessionConfig> config = session::loadConnectionConfigFile(fullPath(file));
    if (!config) {
      log("configuration: " + config.error().text(), LogLevel::error);
      continue;
    }
    std::string name = config.value().name;
    postAddEcu(EcuEntry{std::move(name), std::move(config.value())}, {}, 0);
  }

  if (!options.recording.empty()) startOpeningRecording(fullPath(options.recording));
}

App::~App() {
  // Its reads end after the slice in hand; the recording's warnings they
  // give reach the App's log.
  seriesFetcher.stop();
  if (recordingOpening) recordingOpening->thread.join();
  stopRecordingCheck();
  for (const std::unique_ptr<PackJob>& job : packJobs) job->cancel.store(true);
  for (const std::unique_ptr<PackJob>& job : packJobs)
    if (job->thread.joinable()) job->thread.join();
  stopRequest->raise();
  worker.post([this] { doShutdown(); });
  worker.waitIdle();
  if (ownPlotContext) plot::DestroyContext(ownPlotContext);
}

void App::frame() {
  watchLayout();
  ++frameCount;
  runTestHooks();
  runDemoWrites();
  if (frameCount == 70 && testExit) requestExit();
  if (frameCount == 5 && !dialog.empty()) openTestDialog();
  // Taken before update() reads what the worker left: an idle worker then
  // has nothing left to report.
  const bool workerWasIdle = workerIdle();
  update();
  countTestFrame(workerWasIdle);

  if (connectAtStartReady() && workerIdle()) {
    connectAtStart = false;
    postConnect("");
    // The start of --measure follows the connection in the worker's queue
    // instead of waiting for a frame after it: a window's first frames can
    // take a second (a software renderer compiles its shaders).
    if (measureAtStart) postStartMeasurementAfterConnect();
  } else if (measureAtStartReady() && workerIdle()) {
    measureAtStart = false;
    postStartMeasurement();
  }

  pollIfDue();

  // The main space's id is fixed, so the default layout is built before the
  // host lays it out and this frame already shows it.
  mainDockspace = dock.mainSpaceId();
  if (rebuildLayout) {
    buildDefaultLayout(mainDockspace);
    rebuildLayout = false;
  }
  dock.dockSpaceOverViewport();

  drawMenu();
  drawSignalBrowser();
  drawLog();
  drawPageMenu();
  drawDeletePageDialog();
  updateSyncCursor();
  for (std::size_t i = 0; i < displays.size(); ++i) {
    if (!displays[i].open) continue;
    drawDisplay(i);
    // Closed by its tab, its menu or a page deleted with it: its tab goes
    // with it, from the dock and from the layout the project saves.
    if (!displays[i].open) dock.forgetWindow(displayWindowName(displays[i]));
  }
  applyPendingDrop();
  drawEcuDialog();
  drawActionNeededDialog();
  drawConfirmDialog();
  drawSettingsDialog();
  fileDialog.draw();
  if (showDemo) {
    ImGui::ShowDemoWindow(&showDemo);
    plot::ShowDemoWindow();
  }
  closeMenusOnEscape();
  dock.endFrame();
}

bool App::pollIfDue() {
  const std::int64_t now = platform::steadyNs();
  if (now - lastPollTime <= 500'000'000 || pollPending.load() || !workerIdle()) return false;
  lastPollTime = now;
  postPoll();
  return true;
}

void App::update() {
  // Before the take-over: a job that finished after this test has its
  // results taken over by the next frame, which hasNews asks for.
  workerBusyAtUpdate = worker.busyBesidesPolls();
  std::optional<std::filesystem::path> opened;
  {
    std::lock_guard lock(shared.mutex);
    if (shared.catalogueRevision != catalogueRevisionSeen) takeOverCatalogue();
    if (shared.measuredRevision != measuredRevisionSeen) {
      measuredSignals = shared.measuredSignals;
      measuredRevisionSeen = shared.measuredRevision;
    }
    ecuStates = shared.ecuStates;
    silentBuses = shared.silentBuses;
    measuring = shared.measuring;
    startInProgress = startsPosted != shared.startsFinished;
    logLinesSeen = shared.droppedLines + shared.logLines.size();
    valuesRevisionSeen = shared.valuesRevision;
    if (shared.measureAtStartReturned) {
      shared.measureAtStartReturned = false;
      measureAtStart = true;
    }
    opened = shared.recordingToOpen;
    takeDeviceSetLocked();
  }
  // The new recording is opened once its description is on disk; the file
  // test stays outside the lock.
  if (opened) {
    std::error_code error;
    const bool described = std::filesystem::exists(*opened / "meta.json", error);
    std::lock_guard lock(shared.mutex);
    if (shared.recordingToOpen != opened || (!described && shared.measuring)) opened.reset();
    else shared.recordingToOpen.reset();
  }
  if (opened) {
    // A measurement's recording reported while the last one still waits to
    // be packed: that one has ended, its stop ran before this start.
    if (recordingToPack && *recordingToPack != *opened) packStoppedRecording();
    openRecording(*opened, true);
    recordingCatalogue.clear();
    mergeRecordingCatalog();
    liveRecording = true;
    recordingToPack = *opened;
    for (DisplayState& display : displays) display.follow = true;
  }
  // The stop job has run (the worker is idle): the recording is whole.
  if (recordingToPack && !measuring && workerIdle()) {
    liveRecording = false;
    packStoppedRecording();
  }
  packingFinished();
  finishOpeningRecording();
  watchGrowingRecording();
  refetchWhereTheCheckLeftOut();
  if (exitPending && !measuring && !startInProgress && !liveRecording && packJobs.empty() && workerIdle())
    exitRequested = true;
}

// Under the App mutex: the newest catalogue becomes the live one, and names
// that carry no source part get the first live source's.
void App::takeOverCatalogue() {
  liveCatalogue = shared.catalogue;
  catalogueRevisionSeen = shared.catalogueRevision;
  mergeRecordingCatalog();
  if (liveCatalogue.empty()) return;
  const std::string& first = liveCatalogue.front().ecuEntry.name;
  auto unqualified = [](const std::string& name) { return name.empty() || name.find(':') == std::string::npos; };
  for (DisplayState& display : displays) {
    const std::vector<std::string> names = display.signals;
    for (const std::string& name : names)
      if (unqualified(name)) renameSignal(display, name, session::qualifiedName(first, name));
  }
  std::map<std::string, std::uint16_t> events;
  for (const auto& [name, event] : project.events)
    events[unqualified(name) ? session::qualifiedName(first, name) : name] = event;
  project.events = std::move(events);
}

void App::countTestFrame(bool workerWasIdle) {
  if (testFramesWait) {
    const bool somethingConnected = anyActive(ecuStates);
    // Still to come: the connect, the start it leads to, or their results.
    const bool startPending = connectAtStart || !workerWasIdle || (measureAtStart && somethingConnected);
    testFramesWait = !measuring && startPending;
  }
  if (!testFramesWait) ++testFrames;
}

void App::runTestHooks() {
  if (frameCount == 5 && !thenOpen.empty()) openProject(thenOpen);
  if (!removeEcu.empty()) {
    if (frameCount == 40) {
      for (const CatalogSource& source : liveCatalogue) {
        if (source.ecuEntry.name == removeEcu) continue;
        ecuFilter = source.ecuEntry.name;
        browserDirty = true;
      }
    }
    if (frameCount == 60) postRemoveEcu(removeEcu);
  }
  if (frameCount == 30 && testMove) queueTestMove();
  if (frameCount == 10 && testAxesDialog) openTestAxesDialogs();
  runDockTestHooks();
  if (!testPageOps.empty()) runPageOpsScenario();
  if (stopAfter > 0 && stopAfter == testFrames && measuring) postStopMeasurement();
  if (testSyncCursorScenario) runSyncCursorScenario();
}

void App::runDemoWrites() {
  for (std::size_t i = 0; i < demoWrites.size();) {
    std::optional<DemoWrite> write = parseDemoWrite(demoWrites[i]);
    if (write && frameCount < write->frame) {
      ++i;
      continue;
    }
    if (write) postWrite(write->name, write->value, true);
    demoWrites.erase(demoWrites.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

// The file dialogs of the hook are there to be looked at (screenshots): a
// choice made in them does nothing.
void App::openTestDialog() {
  if (dialog == "save") {
    fileDialog.open("Save project as", FileDialog::Mode::Save, "project.q7p", {".q7p"}, {});
  } else if (dialog == "recording") {
    openRecordingDialog({});
  } else if (dialog == "ecus") {
    showEcuDialog = true;
  } else if (dialog == "bus") {
    openBusEditor(nullptr);
  } else if (dialog == "settings") {
    openSettingsDialog();
  } else if (dialog == "ecu-close") {
    openEcuEditor(nullptr);
    ecuForm.nameText = "NEW";
  } else {
    fileDialog.open("Open project", FileDialog::Mode::Open, {}, {".q7p"}, {});
  }
}

std::optional<DemoWrite> parseDemoWrite(const std::string& text) {
  const std::size_t equals = text.find('=');
  const std::size_t at = text.rfind('@');
  if (text.empty() || equals == std::string::npos || at == std::string::npos || at < equals) return std::nullopt;
  return DemoWrite{text.substr(0, equals), text.substr(equals + 1, at - equals - 1),
                   std::atoi(text.c_str() + at + 1)};
}

void App::testReport(bool ok, const std::string& text) {
  std::string line = (ok ? "    ok   " : "    FAIL ") + text;
  if (!ok) ++testFailures;
  log(line, ok ? LogLevel::info : LogLevel::error);
  std::fprintf(stderr, "%s\n", line.c_str());
}

} // namespace q7::gui
