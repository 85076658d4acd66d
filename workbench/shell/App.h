#pragma once
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "a2l/SignalSpec.h"
#include "platform/Result.h"
#include "session/ConsoleLog.h"
#include "session/DbcSource.h"
#include "session/MeasurementPlan.h"
#include "session/Session.h"
#include "session/SessionConfig.h"
#include "session/StopRequest.h"
#include "storage/RecordingWriter.h"
#include "workbench/catalogue/Catalogue.h"
#include "workbench/displays/Displays.h"
#include "workbench/dock/Dock.h"
#include "workbench/gui/FileDialog.h"
#include "workbench/shell/AppOptions.h"
#include "workbench/shell/FrameSchedule.h"
#include "workbench/shell/LatestValues.h"
#include "workbench/shell/MeasurementLosses.h"
#include "workbench/shell/MenuState.h"
#include "workbench/shell/ProjectTypes.h"
#include "workbench/shell/Worker.h"
#include "workbench/ui/BusSilence.h"
#include "workbench/ui/LogLine.h"
#include "workbench/ui/WindowStyle.h"

#include <imgui.h>

namespace q7::session {
class Workspace;
class DbcSource;
} // namespace q7::session
namespace q7::storage {
class Recording;
}
namespace q7::plot {
struct Context;
}

namespace q7::gui {

// A command the user has to run himself, found in a connection error.
struct ActionNeeded {
  std::string command;
  std::string explanation; // "NAME: sentence before the command"
};

// The workbench's one central object: the open project with its pages and
// displays, the signal catalogue, the dialogs, the block through which the
// worker and the sessions report to the GUI thread, the worker and the
// workspace. Members are declared in construction order; the destructor lets
// the worker stop the devices before any member goes, and the worker is
// joined after every member declared behind it is gone.
class App final : public Displays {
public:
  // Reports one session's state changes to the App, on the thread that changes it.
  class EcuListener : public session::ISessionListener {
  public:
    EcuListener(App* app, std::string ecu) : app(app), ecu(std::move(ecu)) {}
    void onStateChanged(session::SessionState state, const std::string& message) override;
    void onWarning(const std::string& message) override;

    App* app;
    std::string ecu;
  };

  // One signal of the running measurement.
  struct MeasuredSignal {
    std::string name; // ECU ":" signal
    session::SignalSpec spec;
    std::uint16_t daqList = 0; // unique across the ECUs of the measurement
    std::uint16_t offset = 0;  // of the value within such a record
  };

  // The statistics a stopped measurement leaves for the menu's status part.
  using RecordingCounters = storage::WriterStats;

  // The ECUs and buses as a device job left them: those the workspace holds,
  // under the names it gave them, then those it could not load.
  struct DeviceSet {
    std::uint64_t job = 0; // the device job that published it
    std::vector<EcuEntry> ecus;
    std::vector<BusEntry> buses;
  };

  // Everything other threads hand to the GUI thread. `mutex` guards every
  // other member; it is a leaf lock: nothing that can block runs under it.
  struct SharedState {
    std::mutex mutex;
    std::deque<LogLine> logLines;
    std::uint64_t droppedLines = 0;
    std::vector<CatalogSource> catalogue;
    std::uint64_t catalogueRevision = 0;
    DeviceStates ecuStates;
    std::map<std::string, session::SessionStats> ecuStatistics;
    std::map<std::string, session::DbcSourceStats> busStatistics;
    RecordingCounters busRecordingStatistics;
    std::map<std::string, std::string> valueTexts;
    // When each value text was read (steady clock): what a display tells of a
    // value that is no longer current.
    std::map<std::string, std::int64_t> valueReadNs;
    std::map<std::string, double> polledValues;
    // The bars' numbers whose last read failed, with "ERR " and its error:
    // such a bar shows the error as the values display shows it.
    std::map<std::string, std::string> polledErrors;
    std::vector<MeasuredSignal> measuredSignals;
    std::uint64_t measuredRevision = 0;
    // Counts the polls and writes that changed a value text, a polled value
    // or a counter the status line shows.
    std::uint64_t valuesRevision = 0;
    std::optional<std::filesystem::path> recordingToOpen;
    bool measuring = false;
    std::optional<ActionNeeded> actionNeeded;
    std::map<std::uint64_t, std::string> requestResults; // empty text: success
    DeviceSet devices;
    // The start of --measure that followed the connection found nothing
    // connected: the GUI thread waits for a connection again.
    bool measureAtStartReturned = false;
    // Start jobs that have run to their end, however they ended.
    std::uint64_t startsFinished = 0;
    // The failures of the running measurement's ECUs, as their sessions
    // tell them, for the stop lines.
    MeasurementLosses losses;
    // The measured buses that delivered no frame for a while.
    std::set<std::string> silentBuses;
  };

  // What a measurement is started with.
  struct MeasurementStart {
    std::vector<std::string> signals; // "ECU:NAME@EVENT", each once
    std::filesystem::path dir;        // the recording folder, before a suffix makes it free
  };

  // The display records of DisplayState.h, under the names the App's code uses.
  using PlotSeries = gui::PlotSeries;
  using CursorValue = gui::CursorValue;
  using DisplayState = gui::DisplayState;

  struct NamedPort {
    std::string name;
    std::string description;
  };

  // The ECU editor's input.
  struct EcuForm {
    bool open = false;
    std::string editedName; // empty when adding
    session::SessionConfig config;
    std::string nameText;
    std::string a2lText;
    std::string interfaceText;
    std::string cmdIdText;
    std::string resIdText;
    std::string bitrateText;
    std::int32_t transport = 0; // 0 CAN, 1 UDP/IP, 2 serial
    std::string hostText;
    std::string portText;
    std::string serialPortText;
    std::string baudText;
    std::string resetDelayText;
    std::vector<NamedPort> serialPorts;
    // What the chosen A2L file offers that the editor cannot take; empty when nothing.
    std::string a2lNote;
    std::uint64_t requestId = 0;
    std::string errorText;
    std::string fingerprint;
    bool discardPopup = false;
  };

  // The bus editor's input.
  struct BusForm {
    bool open = false;
    std::string editedName;
    std::string nameText;
    std::string dbcText;
    std::string interfaceText;
    std::string bitrateText;
    std::string dataBitrateText;
    bool fd = false;
    std::uint64_t requestId = 0;
    std::string errorText;
    std::string fingerprint;
    bool discardPopup = false;
  };

  struct PageState {
    PageId id = 0;
    std::string title;
    std::string color;
    bool open = true;
    bool redock = false;
    bool checkPlacement = true;
    // Drawn in this frame: its tab is the shown one, or it is a window of its
    // own. A display taken out of it is shown only with it.
    bool shown = false;
    std::string renameText;
  };

  // A recording opened on a thread of its own (File > Open recording, -r),
  // so that the window draws and takes input meanwhile. Only its thread
  // writes `opened`, before `finished`.
  struct RecordingOpening {
    std::filesystem::path path;
    std::thread thread;
    std::atomic<bool> finished{false};
    std::optional<Result<std::unique_ptr<storage::Recording>>> opened;
  };

  // The look at the records of the viewed recording that no query has read
  // yet, on a thread of its own; what it finds goes to the log.
  struct RecordingCheck {
    std::thread thread;
    std::atomic<bool> stop{false};
    const storage::Recording* checked = nullptr; // read by the thread until it has stopped
  };

  // A recording being packed on a thread of its own.
  // Only its thread writes it, through the atomics and `error` before `finished`.
  struct PackJob {
    std::filesystem::path directory;
    std::filesystem::path packedPath;
    std::thread thread;
    std::atomic<bool> cancel{false};
    std::atomic<bool> finished{false};
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> total{0};
    std::string error;              // empty on success
    std::vector<std::string> notes; // what the pack left out, told once it ends
  };

  // A CAN channel the interface chooser of the editors offers.
  struct CanChannelChoice {
    std::string name;
    std::string description;
    std::uint64_t value = 0;
  };

  // The window of a deleted page, whose settings and dock space are still to be removed.
  struct ForgottenPageWindow {
    std::string windowName;
    PageId page = 0;
  };

  // Mouse and key input the test step injects into ImGui.
  struct TestInputEvent {
    std::int32_t frame = 0;
    float x = -1;
    float y = -1;
    std::int32_t button = -1; // -1: a move only
    bool down = false;
  };

  explicit App(const AppOptions& options);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // GUI thread, between ImGui::NewFrame and ImGui::Render.
  void frame();
  void update();
  // After a frame: how soon the next one is needed when no input arrives.
  FrameNeed frameNeed();
  // Between frames: what another thread reported that the next frame shows
  // (log lines, a finished job, a state change, new polled values).
  News hasNews();
  // Posts the poll when it is due, from the frame and between frames, so
  // that values are polled while no frame is drawn; true when it posted.
  bool pollIfDue();
  // Before the backends' frame starts.
  void applyPendingLayout();
  void testStep();

  // Project operations main calls.
  // The close button and File > Exit: asks about unsaved changes, then exits
  // as exitWhenStopped does.
  void requestExit();
  // Exits once nothing is left to finish: a running or starting measurement
  // is stopped as F6 stops it, and every recording is packed first (the log
  // says so). At once when nothing runs. The frame limit and the stop
  // signals call it without the unsaved-changes question.
  void exitWhenStopped();
  // "Orvane - <file>", " *" appended while anything is unsaved.
  std::string windowTitle() const;
  // The first line of the "Unsaved changes" question.
  std::string unsavedChangesLine() const;
  bool saveProject(const std::filesystem::path& path);
  // True when the zip was written, also when files it refers to were missing (each is logged).
  bool exportProject(const std::filesystem::path& zip);
  void newProject();
  void openProject(const std::filesystem::path& path);
  void importProject(const std::filesystem::path& zip);
  // Copies the pages, the open displays and the layout text into the project record.
  void capturePages();
  void newPage(const std::string& title);
  // The device set as posted to the worker, kept in the project record.
  void recordEcu(EcuEntry entry, const std::string& replaces);
  void recordBus(BusEntry entry, const std::string& replaces);
  void forgetDevice(const std::string& name);
  // Unsaved changes: the fingerprint covers what the user edits in the
  // windows (not the devices, not the layout: those have their flags).
  std::string projectFingerprint() const;
  void markSaved();
  bool isModified() const; // the fingerprint alone
  bool hasUnsavedChanges() const; // fingerprint, device set or layout
  // Puts the project file first in the recent list and stores the settings when that changed it.
  void persistSettings(const std::filesystem::path& path);
  Settings currentSettings() const;
  // Runs the action now when nothing is unsaved, else parks it behind "Unsaved changes".
  void confirmUnsaved(const std::string& reason, std::function<void()> action);
  void requestOpenProject();
  void requestNewProject();
  void drawConfirmDialog();
  void openSettingsDialog();
  void drawSettingsDialog();
  void showOpenProjectDialog();
  void showImportProjectDialog();
  void showSaveAsDialog();
  void showExportProjectDialog();
  // Saves to the project's file, or asks for one when it has none.
  void saveToOwnPath();

  // The main menu bar and the project shortcuts.
  void drawMenu();
  // Escape closes the open menus and context menus, with their submenus, as
  // 1.86 does only with keyboard navigation on. Called after the frame's
  // windows, so that a window under a menu does not take the same Escape.
  void closeMenusOnEscape();
  void runProjectShortcuts(bool measuringNow);
  void drawFileMenu(const MenuEnabled& enabled, bool measuringNow);
  void drawRecentProjectsMenu(bool measuringNow, bool enabled);
  void drawDevicesMenu(const MenuEnabled& enabled);
  void drawMeasurementMenu(const MenuEnabled& enabled);
  void drawViewMenu();
  // The status line's counts over every ECU and bus, as the client's summary
  // line gives them for one ECU; empty when nothing measured yet.
  // The ECUs that failed in the measurement add no time without data.
  std::string statusCountsText(const std::map<std::string, session::SessionStats>& ecuStats,
                               const std::map<std::string, session::DbcSourceStats>& busStats,
                               std::uint64_t dropped, const std::set<std::string>& failedEcus = {}) const;
  void drawStatusLine(const std::map<std::string, session::SessionStats>& ecuStats,
                      const std::map<std::string, session::DbcSourceStats>& busStats, std::uint64_t dropped,
                      const std::set<std::string>& failedEcus);

  // What the displays read of the App and post to it (DisplayHost).
  Project& projectRecord() override { return project; }
  const Project& projectRecord() const override { return project; }
  storage::Recording* viewedRecording() const override { return recording.get(); }
  std::shared_ptr<storage::Recording> sharedRecording() const override { return recording; }
  bool recordingIsLive() const override { return liveRecording; }
  const std::vector<CatalogSource>& shownSources() const override { return shownCatalogue; }
  const CatalogEntry* findCatalogEntry(const std::string& name) const override;
  const CatalogSource* findSource(const std::string& name) const override;
  std::uint16_t eventOfSignal(const std::string& name) const override;
  std::optional<MeasuredValue> measuredValue(const std::string& name) override;
  std::optional<double> polledValue(const std::string& name) override;
  bool isMeasuring() const override { return measuring; }
  PolledTexts copyPolled() override;
  const DeviceStates& deviceStates() const override { return ecuStates; }
  session::SessionState deviceStateOf(const std::string& source) const override { return deviceState(ecuStates, source); }
  bool busIsSilent(const std::string& bus) const override { return silentBuses.contains(bus); }
  const std::vector<CatalogSource>& liveSources() const override { return liveCatalogue; }
  PageId currentPageId() const override { return currentPage; }
  std::vector<PageView> pageViews() const override;
  FileDialog& fileDialogs() override { return fileDialog; }
  std::int32_t framesDrawn() const override { return frameCount; }
  dock::Dock& dockLayer() override { return dock; }
  // Any thread that does not hold the App mutex.
  void log(const std::string& text, LogLevel level = LogLevel::info) override;
  // Every line, each followed by a line break, as the clipboard's text.
  void copyLinesToClipboard(const std::vector<std::string>& lines);
  void onEcuState(const std::string& ecu, session::SessionState state, const std::string& message);
  void reportConnectError(const std::string& name, const Error& error);

  // Device operations: each posts one job and returns at once.
  void postSetEcus(std::vector<EcuEntry> ecus, std::vector<BusEntry> buses);
  void postAddEcu(EcuEntry entry, std::string replaces, std::uint64_t requestId);
  void postAddBus(BusEntry entry, std::string replaces, std::uint64_t requestId);
  void postRemoveEcu(const std::string& name) override;
  void postConnect(const std::string& name) override;
  void postDisconnect(const std::string& name) override;
  void postSendText(const std::string& ecu, const std::string& line) override;
  void postStartMeasurement();
  // --measure: the start posted right behind the connection.
  void postStartMeasurementAfterConnect();
  // The start postStartMeasurement posts; none when there is nothing to measure.
  std::optional<MeasurementStart> measurementStart() const;
  // Stops the measurement; a start still in progress ends first, its waits
  // on a slave that keeps answering EV_CMD_PENDING cut short.
  void postStopMeasurement();
  void postWrite(const std::string& name, const std::string& value, bool allowMeasurement) override;
  void postPoll();

  // Worker thread only.
  void doCreateWorkspace();
  void doShutdown();
  void doSetEcus(const std::vector<EcuEntry>& ecus, const std::vector<BusEntry>& buses);
  // Add or replace; the error text for the editor, empty on success.
  std::string doAddEcu(const EcuEntry& entry, const std::string& replaces);
  std::string doAddBus(const BusEntry& entry, const std::string& replaces);
  // Replacing an ECU or bus ends its connection: the log says so.
  void logReplacedDisconnected(const std::string& name);
  void doRemoveEcu(const std::string& name);
  void doConnect(const std::string& name);
  void doDisconnect(const std::string& name);
  void doSendText(const std::string& ecu, const std::string& line);
  void doStartMeasurement(const std::vector<std::string>& signals, const std::filesystem::path& dir);
  void doStartMeasurementIfConnected(const MeasurementStart& start);
  void doStopMeasurement();
  void doPoll(const std::vector<std::string>& texts, const std::vector<std::string>& numbers);
  // What one poll met: the ECUs it read, with their states, and per ECU its
  // failed reads: how many, and the log line of the first.
  struct PollRound {
    struct Failure {
      std::size_t count = 0;
      std::string line;
    };
    std::map<std::string, session::SessionState> polled;
    std::map<std::string, Failure> failures;
  };
  // Logs an ECU's failed reads unless they were logged while it had the same state.
  void reportPollFailures(const PollRound& round);
  // Logs the buses of the running measurement that fall silent or speak again.
  void watchBusSilence();
  void doWrite(const std::string& name, const std::string& value, bool allowMeasurement);
  // Worker: the values written to each ECU, as read back after the write,
  // and their check once its connection is back (a restarted ECU holds its
  // start values: the log says which to write again).
  void noteWrittenValue(const std::string& ecu, const std::string& signal, const std::string& readBack);
  void postWrittenValuesCheck(const std::string& ecu);
  void checkWrittenValues(const std::string& ecu);
  std::map<std::string, std::map<std::string, std::string>> writtenValues;
  Result<std::string> addEcuToWorkspace(const EcuEntry& entry);
  Result<std::string> addBusToWorkspace(const BusEntry& entry);
  // Removes the ECU with its listener; an ECU that is not there is no error.
  Result<void> removeEcuFromWorkspace(const std::string& name);
  void storeRequestResult(std::uint64_t requestId, const std::string& errorText);
  // The end of every job that changes the device set: its answer for the project.
  void publishDevices(std::uint64_t job);
  // With the App mutex held: the measuring flag, the measured signals (none
  // once nothing measures) and the state of every ECU and bus. Every job that
  // changes the workspace ends with it.
  void publishStateLocked();
  // Worker: the state of every ECU and bus of the workspace now.
  DeviceStates workspaceStates() const;
  void rebuildCatalog();
  // GUI thread, with the App mutex held: the project's ECUs and buses become
  // the worker's answer to the last device job posted, once it is there.
  void takeDeviceSetLocked();
  // GUI thread: waits until the worker has done every job posted so far and
  // takes its answer, so that a save right after names the devices as the
  // workspace holds them.
  void finishDeviceJobs();

  // Catalogue, GUI thread.
  void mergeRecordingCatalog();
  // The viewed recording's signals in the browser, under its name.
  void showRecordingSignals();
  const CatalogSource* findEcuSource(const std::string& name) const;
  // Opens a recording directory or packed file for viewing; what its reader
  // leaves out of damaged record files is said in the log. `live`: the
  // recording the running measurement writes.
  void openRecording(const std::filesystem::path& path, bool live = false);
  // The same on a thread of its own: the view says it is opening, and a
  // later frame shows it (finishOpeningRecording). One opening at a time.
  // A folder this App is packing opens from its pack once that is written;
  // one packed away since it was offered opens from its pack at once.
  void startOpeningRecording(const std::filesystem::path& path);
  void finishOpeningRecording();
  // The opened recording replaces the viewed one.
  void showRecording(const std::filesystem::path& path, std::unique_ptr<storage::Recording> opened, bool live);
  void startRecordingCheck();
  void stopRecordingCheck();
  void refetchWhereTheCheckLeftOut();
  // A viewed recording that another program still writes: whether it still
  // grows, and where it ends now (looked at every 50 ms).
  void watchGrowingRecording();
  // The view moves with the newest data: a measurement's recording, or one
  // another program still writes.
  bool recordingGrows() const override { return liveRecording || recordingGrowing; }
  // The newest time of a growing recording, in seconds since its start.
  double newestRecordingSeconds() const override;
  // The recording's warnings go to the log, where the user looks.
  void logRecordingWarnings(storage::Recording& opened);
  // File > "Open recording...": the file dialog, whose choice is opened for viewing.
  void requestOpenRecording();
  void openRecordingDialog(FileDialog::Callback chosen);
  // The project's recordings folder, relative to the project file's folder.
  std::filesystem::path recordingsPath() const;

  // Windows, GUI thread.
  void drawLog();
  void drawActionNeededDialog();
  // "ECUs and buses", the bus editor and the ECU editor.
  void drawEcuDialog();
  void drawBusEditor();
  void drawEcuEditor();
  void openEcuEditor(const CatalogSource* source) override;
  void openBusEditor(const CatalogSource* source) override;
  void loadEcuFormFromFile(const std::filesystem::path& path);
  // The ECU editor's A2L file, as the file dialog chose it; the editor then
  // takes the transport the file offers.
  void chooseEcuA2l(const std::filesystem::path& path);
  void takeTransportOfEcuA2l();
  // "Add" or "Apply" of the ECU editor.
  void submitEcuForm();
  std::string ecuFormFingerprint() const;
  std::string busFormFingerprint() const;
  void drawDiscardPopup(bool& windowOpen, bool& popupRequested, bool inputChanged, const char* what);
  void drawCanInterfaceChooser(std::string& interfaceText, std::vector<CanChannelChoice>& channels);
  // The result of the posted request, once the worker has answered: open stays set on failure.
  void takeRequestResult(std::uint64_t& requestId, std::string& error, bool& open);
  // The injected keys and mouse of the test options, before the ImGui frame.
  void injectTestInput();
  // The page scenario of --test-page-ops, one step on each of its frames.
  void runPageOpsScenario();
  // One report line on where the open displays and pages are docked; each misplaced display is a failure.
  void testCheckLayout(const std::string& step);
  // `rect` moved onto a monitor other than the main window's (where it is with one monitor), sized w x h:
  // the test scenarios show a page window on a second monitor.
  dock::Rect rectOnOtherMonitor(dock::Rect rect, float w, float h) const;
  // Pages and the layout.
  void drawPageMenu();
  void drawDeletePageDialog();
  void requestDeletePage(PageId pageId, PageId targetId);
  void deletePage(PageId pageId, PageId targetId, bool moveDisplays);
  void buildDefaultLayout(ImGuiID mainId);
  void watchLayout();
  // After a new, open or save: the layout is taken as unchanged once it settled.
  void restartLayoutWatch();
  void keepPageOnMonitors(PageState& page);
  bool isInMainWindow(const std::string& windowName) const;
  DisplayState* findDisplay(const std::string& title);
  // The id of the first page with that title.
  std::optional<PageId> findPageId(const std::string& title) const;
  PageState* findPage(PageId id);
  // The first open display of that title goes to the first page of that
  // title; none, and nothing moves, when either is missing.
  std::optional<PageId> moveDisplayToPage(const std::string& displayTitle, const std::string& pageTitle);
  void runDockTestHooks();
  void printClosePageReport();
  // The measurement's recording of recordingToPack, packed when the settings ask for it.
  void packStoppedRecording();
  void startPacking(const std::filesystem::path& dir);
  void packingFinished();
  // The unfinished or untaken packing of that folder, if any.
  const PackJob* packJobOf(const std::filesystem::path& dir) const;
  void testReport(bool ok, const std::string& text);

  // --test-axes-dialog: the first scope's axes dialog and the first bars display's limits dialog.
  void openTestAxesDialogs();
  // --test-sync-cursor: the scenario's steps.
  void runSyncCursorScenario();

  // True when the worker runs nothing and has nothing queued.
  bool workerIdle() { return worker.isIdle(); }

  // Steps of frame().
  void takeOverCatalogue();
  void runTestHooks();
  void countTestFrame(bool workerWasIdle);
  // The starts of --connect and --measure that a frame posts once the worker
  // is idle: the connect once the catalogue is there, the measurement once
  // something is connected.
  bool connectAtStartReady() const { return connectAtStart && !liveCatalogue.empty(); }
  bool measureAtStartReady() const { return measureAtStart && !connectAtStart && anyActive(ecuStates); }
  void runDemoWrites();
  void openTestDialog();

  // ---- members, in construction order ----
  Project project;
  // Raised by the GUI thread when the user stops (Stop, New, Exit), so that a
  // job waiting on a slave that answers only EV_CMD_PENDING gives up; the job
  // that carries out the stop lowers it.
  std::shared_ptr<session::StopRequest> stopRequest = std::make_shared<session::StopRequest>();
  Worker worker;
  std::unique_ptr<session::Workspace> workspace; // worker thread only
  std::map<std::string, std::unique_ptr<EcuListener>> listeners; // worker thread only
  // Worker thread only: the project's entries the workspace could not load,
  // the ECUs whose failed reads were logged, with the state each had then (a
  // poll failure is logged once per ECU and state), the recording of the
  // running measurement and whether its first dropped records were told.
  std::vector<EcuEntry> unloadedEcus;
  std::vector<BusEntry> unloadedBuses;
  std::map<std::string, session::SessionState> pollFailures;
  BusSilenceWatch busSilence;
  std::filesystem::path measurementRecording;
  bool recordingDropsTold = false;
  LatestValues latestValues;
  SharedState shared;
  std::vector<CatalogSource> liveCatalogue;
  std::uint64_t catalogueRevisionSeen = 0;
  std::vector<CatalogSource> recordingCatalogue;
  std::vector<CatalogSource> shownCatalogue;
  CatalogueIndex catalogueIndex;
  std::vector<MeasuredSignal> measuredSignals;
  std::uint64_t measuredRevisionSeen = 0;
  DeviceStates ecuStates;
  std::set<std::string> silentBuses;
  bool measuring = false;
  // A start job posted has not finished, as the last update saw it.
  bool startInProgress = false;
  // Start jobs posted; while one has not finished (SharedState::startsFinished),
  // starting posts nothing more (a held F5 repeats).
  std::uint64_t startsPosted = 0;
  // Shared with the scopes' reads in flight (SeriesFetcher).
  std::shared_ptr<storage::Recording> recording;
  std::filesystem::path recordingPath;
  std::unique_ptr<RecordingOpening> recordingOpening;
  std::unique_ptr<RecordingCheck> recordingCheck;
  // The viewed recording is written by another program (its writer holds
  // the folder), up to recordingEndSeconds as last looked at.
  bool recordingGrowing = false;
  // Warnings the viewed recording's reader gave (what it left out, damaged
  // files), from any thread; shown beside the recording.
  std::atomic<std::uint32_t> recordingWarnings{0};
  double recordingEndSeconds = 0.0;
  std::int64_t recordingGrowthLookNs = 0;
  // What the reader knew of the viewed recording's records when the scopes
  // last fetched (Recording::checkRevision): they fetch again when it
  // learns more, as the check reaches stretches it leaves out.
  std::uint64_t recordingCheckRevision = 0;
  ImFont* menuFont = nullptr;
  bool packRecordings = true;
  bool reopenLastProject = false;
  std::vector<std::filesystem::path> recentProjects;
  std::uint64_t importSizeLimit = kDefaultImportSizeLimit;
  std::filesystem::path settingsPath;
  // The "Settings" dialog: open, and the copies it edits.
  bool settingsOpen = false;
  Settings settingsEdit;
  std::vector<std::unique_ptr<PackJob>> packJobs;
  // A folder chosen for viewing while it was being packed: opened once its
  // packing ends, from the pack (or the folder, which stays when it failed),
  // unless another recording is opened meanwhile.
  std::optional<std::filesystem::path> openWhenPacked;
  bool liveRecording = false;
  // The folder the running measurement records into, from the frame that
  // opened it until its packing is decided after the stop, whatever
  // recording the view shows meanwhile.
  std::optional<std::filesystem::path> recordingToPack;
  std::atomic<bool> pollPending{false};
  std::int64_t lastPollTime = 0;
  bool showEcuDialog = false;
  EcuForm ecuForm;
  BusForm busForm;
  FileDialog fileDialog;
  std::vector<CanChannelChoice> canChannels;
  std::uint64_t nextRequestId = 1; // both editors' requests; never 0
  // The "Log" window.
  std::set<std::uint64_t> logSelection; // absolute line numbers
  std::uint64_t logSelectionAnchor = 0;
  std::vector<PageState> pages;
  PageId currentPage = 0;
  PageId nextPageId = 0;
  std::vector<ForgottenPageWindow> forgottenPageWindows;
  std::uint32_t mainDockspace = 0;
  // The dock layer: the main layout, the pages' spaces, docked and floating windows.
  dock::Dock dock;
  // The "Delete page" dialog: the page it asks about and where its displays would go.
  bool deletePageOpen = false;
  PageId pageToDelete = 0;
  PageId deleteTarget = 0;
  bool showDemo = false;
  bool rebuildLayout = true;
  bool layoutPending = false;
  bool exitRequested = false;
  // exitWhenStopped waits for the measurement to stop and its recording to
  // be packed; update() then sets exitRequested.
  bool exitPending = false;
  std::string savedFingerprint;
  bool deviceSetChanged = false;
  // Device jobs posted, and the last whose answer the project took.
  std::uint64_t deviceJobsPosted = 0;
  std::uint64_t deviceJobTaken = 0;
  std::string layoutBaseline;
  std::int32_t layoutBaselineCountdown = 0;
  bool layoutChanged = false;
  // The "Unsaved changes" dialog.
  bool confirmRequested = false;
  std::string confirmReason;
  std::string confirmText;
  std::function<void()> pendingAction;
  bool confirmSaving = false;
  bool connectAtStart = false;
  bool measureAtStart = false;
  // Test options, copied from AppOptions.
  std::filesystem::path thenOpen;
  std::string dialog;
  std::string removeEcu;
  bool testExit = false;
  bool testUndock = false;
  bool testMove = false;
  bool testAxesDialog = false;
  bool testPages = false;
  bool testTabMenu = false;
  bool testPageMenu = false;
  bool testPageScope = false;
  std::string testPageOps;
  bool testSyncCursorScenario = false;
  std::int32_t stopAfter = 0;
  bool testRecentMenu = false;
  bool testClosePage = false;
  std::vector<std::string> demoWrites;
  std::string testKeys;
  // The "Action needed" dialog: the request it shows.
  std::optional<ActionNeeded> actionDialog;
  // Test-step state.
  TestPoint testMouse;
  std::vector<TestInputEvent> testEvents;
  std::int32_t testFailures = 0;
  TestPoint recentMenuItemPos;
  std::vector<TestPoint> recentEntryPositions;
  TestPoint tabClickPos;
  std::int32_t maxIdConflicts = 0;
  std::int32_t testKeyFrame = 60;
  std::int32_t frameCount = 0;
  // The frames that --frames and --stop-after count. With --measure they
  // start with the frame in which the measurement first runs, so that a
  // test meets a running measurement however long connecting took; a connect
  // or start that failed starts them too.
  bool testFramesWait = false;
  std::int32_t testFrames = 0;
  // --test-sync-cursor: the step the scenario is at, the frame it got there,
  // and the time the cursor is put at.
  std::int32_t syncScenarioStep = 0;
  std::int32_t syncScenarioFrame = 0;
  double syncScenarioTime = 0;
  // What the last update() took over, for hasNews: all lines ever logged,
  // and whether a job was queued or running then.
  std::uint64_t logLinesSeen = 0;
  std::uint64_t valuesRevisionSeen = 0;
  bool workerBusyAtUpdate = false; // with a job other than the poll
  // The scopes' plot context, when the App had to make it (it comes after ImGui's).
  plot::Context* ownPlotContext = nullptr;
};

// One entry of --demo-write: "ECU:NAME=VALUE@FRAME".
struct DemoWrite {
  std::string name;
  std::string value;
  int frame = 0;
};
// Empty for an entry without '=' or '@', or whose last '@' comes before its first '='.
std::optional<DemoWrite> parseDemoWrite(const std::string& text);

// Window names: the part from "###" on identifies the window, so a new title keeps its place.
std::string pageWindowName(const App::PageState& page);
// Which of those names the dock layer takes for pages and which for displays.
std::vector<dock::KindPrefix> windowKinds();
// The layout text as saved, without what changes with no action of the user.
std::string filteredLayoutText();
// How many ids of the list repeat one before them.
std::int32_t countRepeatedIds(std::vector<ImGuiID> ids);

// The request a connection error's text holds: the text before the first
// back-quote (trailing ':' and blanks removed) behind "NAME: ", and the
// command between the first two back-quotes.
std::optional<ActionNeeded> findActionNeeded(const std::string& name, const std::string& text);

} // namespace q7::gui
