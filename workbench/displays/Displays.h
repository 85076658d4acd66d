#pragma once
// The displays' part of the App: the open displays with the time cursor they
// share, the drop being carried out and the signal browser's state, and the
// code that draws them. What they need of the rest of the App they read and
// post through DisplayHost, which the App implements, so that nothing here
// depends on the App itself.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "workbench/displays/DisplayHost.h"
#include "workbench/displays/DisplayState.h"
#include "workbench/displays/SeriesFetcher.h"

#include <imgui.h>

namespace q7::storage {
struct Sample;
struct SignalRef;
} // namespace q7::storage

namespace q7::gui {

// Which Y axes a scope's signals use, built each frame (ScopeMath.h).
struct AxisTable;

// A position the drawing code records for the test step; (-1, -1) when none.
struct TestPoint {
  float x = -1;
  float y = -1;
};

class Displays : public DisplayHost {
public:
  // A drop recorded while the displays are drawn, applied after all of them.
  struct PendingDrop {
    std::optional<std::uint32_t> sourceDisplay;
    std::uint32_t targetDisplay = 0;
    std::vector<std::string> names;
    std::string beforeName; // empty: append
    bool copy = false;
  };

  // One row of the signal browser: a source, a DBC message or an entry.
  struct BrowserRow {
    std::uint64_t source = 0;
    std::int64_t entry = -1;
    std::string message;
    std::uint64_t count = 0;
  };

  // A row's value and its text. A live value (DAQ or polled) of an ECU or
  // bus that is not connected is stale: it is what was last received or
  // read, at readNs (steady clock; 0 when not known).
  struct ValueRowText {
    // A stale value's text, and its bar, are drawn at this share of their colour's alpha.
    static constexpr float kStaleAlpha = 0.5f;
    std::string text;
    std::optional<double> value; // the number a bar shows; none with an error or without a value
    bool stale = false;
    std::int64_t readNs = 0;
  };

  // Displays.
  void newDisplay(DisplayKind kind, const std::string& firstSignal);
  // Brings the open console display of the ECU to the front, or makes one.
  void openConsoleDisplay(const std::string& ecu);
  void drawDisplay(std::size_t index);
  // Each kind's drawer, inside the display's window.
  void drawScopeDisplay(DisplayState& display);
  void drawValuesDisplay(DisplayState& display);
  void drawBarDisplay(DisplayState& display);
  void drawConsole(DisplayState& display);
  void drawAxesDialog(DisplayState& display);
  void drawLimitsDialog(DisplayState& display);
  // Signal drag and drop: targets call these while drawing; the frame applies the drop after all displays.
  void addSignalToDisplay(DisplayState& display, const std::string& name);
  bool acceptSignalDrop(DisplayState& display);
  void queueDrop(const ImGuiPayload& payload, std::uint32_t targetDisplay, const std::string& beforeName, bool single);
  void applyPendingDrop();
  // --test-move: the first values display's first three rows go before the second's first row.
  void queueTestMove();

  // The value of a row of the values and bars displays alike, by the
  // precedence cursor, DAQ, polled, last recorded.
  ValueRowText valueRowText(const std::string& name, const PolledTexts& polled);
  // One row; true when its "x" removed it.
  bool drawValueRow(DisplayState& display, std::int64_t index, const std::string& name, const PolledTexts& polled,
                    bool& removeSelection);
  void drawValueCell(DisplayState& display, const std::string& name, const ValueRowText& row,
                     const CatalogEntry* entry, bool ecuSignal);
  void drawRowMenu(DisplayState& display, std::int64_t index, const std::string& name, bool& removeSelection);
  // The bars display: one row; "Remove" in its menu names the signal to remove after the table.
  void drawBarRow(DisplayState& display, std::size_t index, const PolledTexts& polled,
                  std::optional<std::string>& removeName);
  // The console display: saving its text, sending the input line, drawing the copied lines.
  void saveConsoleText(const std::filesystem::path& path, const std::string& text);
  void sendConsoleLine(DisplayState& display);
  void drawConsoleLines(const DisplayState& display);

  // The "Signals" window.
  void drawSignalBrowser();
  // The signal browser's rows, selection and menus.
  void rebuildBrowserRows();
  // A click on the entry of row `row` with the modifier keys as they were.
  void clickBrowserEntry(std::int32_t row, bool ctrl, bool shift);
  // Source and entry index of every selected entry of the shown catalogue,
  // in catalogue order, each qualified name once.
  std::vector<CataloguePosition> selectedCataloguePositions() const;
  // True when every one of the names is sampled through the event channel.
  bool allOnEvent(const std::vector<std::string>& names, std::uint16_t channel) const;
  void setEventChoice(const std::vector<std::string>& names, std::optional<std::uint16_t> channel);
  void drawBrowserSourceRow(const BrowserRow& row);
  void drawBrowserMessageRow(const BrowserRow& row);
  void drawBrowserEntryRow(const BrowserRow& row, std::int32_t index);
  void drawBrowserEntryMenu(const BrowserRow& row, std::int32_t index);
  void drawBrowserSourceMenu(const CatalogSource& source);

  // Signal names, units and values as every display shows them, and the time cursor.
  std::string signalLabel(const std::string& name) const;
  std::string signalUnit(const std::string& name) const; // "-" counts as none
  // The time of the active cursor of an opened recording; none while measuring.
  std::optional<double> cursorTime() const;
  // The value at time t; its text is written only when there is one.
  std::optional<double> valueAtCursor(const std::string& name, double t, std::string& text) const;
  // The recorded sample current at time t: the last one at or before it,
  // unless it is older than its hold or a stretch without data of its group
  // lies between them. None without a recording.
  std::optional<storage::Sample> currentSample(const storage::SignalRef& ref, double t) const;
  // A polled number as the displays show it, with its unit.
  std::string polledNumberText(const std::string& name, double value) const;
  // The value shown for a signal now; the text stays as it was when there is none.
  std::optional<double> valueText(const std::string& name, std::string& text);
  // Whether the live values of an ECU or bus are current: it is connected
  // (a bus: and not silent). Else the displays show them stale, with this note.
  bool sourceIsCurrent(const std::string& source) const;
  std::string staleNote(const std::string& source, std::int64_t readNs) const;
  // Seconds from the viewed recording's start; 0 without one.
  double secondsSinceStart(std::int64_t hostNs) const;
  // The scope: its lines above the plot, the plot with its series and drop targets, the cursor.
  void drawScopeSignalLine(DisplayState& display);
  void drawScopeControls(DisplayState& display);
  void handleScopeKeys(DisplayState& display);
  void drawScopePlot(DisplayState& display, double tNow);
  void setupScopeLimits(DisplayState& display, const AxisTable& table, double tNow);
  void fetchScopeSeries(DisplayState& display);
  void drawScopeSeries(DisplayState& display);
  void acceptScopeDrop(DisplayState& display, int axis); // axis -1: the plot area
  void updateScopeCursor(DisplayState& display, double tNow);
  void stepCursor(DisplayState& display);
  void setCursor(DisplayState& display); // makes its cursor the synchronised one
  // Of the scope's signals in the recording, the one whose group has the
  // shortest cycle (the first among equals); none when the recording has none.
  std::optional<storage::SignalRef> fastestSignal(const DisplayState& display) const;
  // The time on the cursor's tag, with the digits the fastest signal's
  // spacing needs (cursorTimeText).
  std::string cursorTimeLabel(const DisplayState& display) const;
  void updateSyncCursor();
  void drawCursorLine(DisplayState& display);
  // --test-sync-cursor: the report line of every scope.
  void testSyncCursor(const char* label);

  std::vector<DisplayState> displays;
  std::optional<double> syncCursorTime;
  std::optional<std::uint32_t> syncCursorOwner;
  std::optional<PendingDrop> pendingDrop;
  // The "Signals" window.
  std::string searchText;
  std::string ecuFilter;
  bool showMeasurements = true;
  bool showParameters = true;
  std::set<std::string> collapsedSources;
  std::set<std::string> expandedMessages;
  std::set<std::string> selectedSignals;
  std::int32_t browserAnchor = -1;
  std::vector<BrowserRow> browserRows;
  std::vector<std::uint64_t> matchCounts;
  bool browserDirty = true;
  // Test options of the displays, copied from AppOptions, and where the
  // drawing met what the test step then clicks.
  bool testDisplayMenu = false;
  bool testRowMenu = false;
  bool testDragLimit = false;
  std::string testConsoleInput;
  TestPoint limitHandlePos;
  // The scopes' reads of the viewed recording. With awaitSeries a frame
  // waits for the reads it posts (test runs, whose pictures and checks are
  // those of the data a frame asked for); else it draws what has come.
  SeriesFetcher seriesFetcher;
  bool awaitSeries = false;

protected:
  Displays() = default;
  ~Displays() = default;
  Displays(const Displays&) = delete;
  Displays& operator=(const Displays&) = delete;
};

} // namespace q7::gui
