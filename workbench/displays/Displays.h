#pragma once
// The displays' part of the App: the open displays with the time cursor they
// share and the drop being carried out, and the code that draws them. What
// they need of the rest of the App they read and post through DisplayHost,
// which the App implements, so that nothing here depends on the App itself.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "workbench/displays/DisplayHost.h"
#include "workbench/displays/DisplayState.h"

#include <imgui.h>

namespace q7::gui {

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

  // Displays.
  void newDisplay(DisplayKind kind, const std::string& firstSignal);
  // Brings the open console display of the ECU to the front, or makes one.
  void openConsoleDisplay(const std::string& ecu);
  void drawAxesDialog(DisplayState& display);
  void drawLimitsDialog(DisplayState& display);
  // Signal drag and drop: targets call these while drawing; the frame applies the drop after all displays.
  void addSignalToDisplay(DisplayState& display, const std::string& name);
  bool acceptSignalDrop(DisplayState& display);
  void queueDrop(const ImGuiPayload& payload, std::uint32_t targetDisplay, const std::string& beforeName, bool single);
  void applyPendingDrop();
  // --test-move: the first values display's first three rows go before the second's first row.
  void queueTestMove();

  // Signal names, units and values as every display shows them, and the time cursor.
  std::string signalLabel(const std::string& name) const;
  std::string signalUnit(const std::string& name) const; // "-" counts as none
  // The time of the active cursor of an opened recording; none while measuring.
  std::optional<double> cursorTime() const;
  // The value at time t; its text is written only when there is one.
  std::optional<double> valueAtCursor(const std::string& name, double t, std::string& text) const;
  // A polled number as the displays show it, with its unit.
  std::string polledNumberText(const std::string& name, double value) const;
  // The value shown for a signal now; the text stays as it was when there is none.
  std::optional<double> valueText(const std::string& name, std::string& text);
  // Seconds from the viewed recording's start; 0 without one.
  double secondsSinceStart(std::int64_t hostNs) const;
  void updateScopeCursor(DisplayState& display, double tNow);
  void stepCursor(DisplayState& display);
  void setCursor(DisplayState& display); // makes its cursor the synchronised one
  void updateSyncCursor();
  void drawCursorLine(DisplayState& display);
  // --test-sync-cursor: the report line of every scope.
  void testSyncCursor(const char* label);

  std::vector<DisplayState> displays;
  std::optional<double> syncCursorTime;
  std::optional<std::uint32_t> syncCursorOwner;
  std::optional<PendingDrop> pendingDrop;

protected:
  Displays() = default;
  ~Displays() = default;
  Displays(const Displays&) = delete;
  Displays& operator=(const Displays&) = delete;
};

} // namespace q7::gui
