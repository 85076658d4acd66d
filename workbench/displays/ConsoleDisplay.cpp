// The console display: the text an ECU sends over its serial line, the lines
// sent to it and the link's notices; connect and disconnect, a line input
// with its history, and copy, save and clear of the text.
#include <cfloat>
#include <cstring>

#include <imgui.h>

#include "platform/FileReplacement.h"
#include "platform/ProcessServices.h"
#include "session/Session.h"
#include "workbench/displays/ConsoleView.h"
#include "workbench/displays/Displays.h"
#include "workbench/ui/DeviceStates.h"
#include "workbench/ui/WindowStyle.h"

namespace q7::gui {

// Written beside the file and renamed over it: a save that fails, or a crash
// meanwhile, leaves the text saved before whole.
void Displays::saveConsoleText(const std::filesystem::path& path, const std::string& text) {
  if (auto saved = platform::replaceFile(path, text); !saved) log(saved.error().text(), LogLevel::error);
  else log("console text saved to " + platform::pathToUtf8(path));
}

// An empty line is posted to the ECU too, but does not enter the history. A line equal to the
// newest entry is not stored again: sending a, a, b, a leaves a, b, a.
void Displays::sendConsoleLine(DisplayState& display) {
  postSendText(display.ecu, display.inputText);
  if (!display.inputText.empty() && (display.history.empty() || display.history.back() != display.inputText))
    display.history.push_back(display.inputText);
  // Browsing ends here, so the next Up starts at the newest entry again.
  display.historyIndex = -1;
  display.inputText.clear();
  // Sending resumes following even if the user had scrolled up, so the answer comes into view.
  display.follow = true;
  display.scrollToEnd = true;
}

void Displays::drawConsole(DisplayState& display) {
  const CatalogSource* source = nullptr;
  for (const CatalogSource& s : liveSources())
    if (s.ecuEntry.name == display.ecu) source = &s;
  if (!source) {
    ImGui::TextDisabled("The ECU %s is not in the project.", display.ecu.c_str());
    return;
  }
  if (!source->console) {
    ImGui::TextDisabled("%s has no serial line: no text console.", display.ecu.c_str());
    return;
  }
  // Held for the frame: a catalogue take-over may replace the source meanwhile.
  const std::shared_ptr<session::ConsoleLog> console = source->console;
  // Must run before the text is drawn: drawConsoleLines shows the display's copies, not the log
  // itself.
  takeOverConsoleLog(display, *console);

  const session::SessionState state = deviceStateOf(display.ecu);
  // The tooltip names the whole port, the status line only its last component: serial:/dev/ttyUSB0
  // gives /dev/ttyUSB0 here and ttyUSB0 there. The 7 is the length of the prefix.
  const std::string port = source->link.starts_with("serial:") ? source->link.substr(7) : source->link;
  ImGui::TextColored(stateColor(state), "%s", consolePortText(source->link).c_str());
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s on %s: %s\nDisconnect releases the port (e.g. for flashing the firmware).",
                      display.ecu.c_str(), port.c_str(), session::stateName(state));
  // A failed session is connected anew, or its port released.
  if (needsConnection(state)) {
    ImGui::SameLine();
    if (ImGui::SmallButton("Connect")) postConnect(display.ecu);
  }
  if (isActive(state)) {
    ImGui::SameLine();
    // While a measurement runs the button is greyed out, so its session cannot be ended from here.
    ImGui::BeginDisabled(isMeasuring());
    if (ImGui::SmallButton("Disconnect")) postDisconnect(display.ecu);
    ImGui::EndDisabled();
  }
  ImGui::SameLine();
  ImGui::Checkbox("Time", &display.timestamps);
  ImGui::SameLine();
  ImGui::Checkbox("Follow", &display.follow);
  ImGui::SameLine();
  // This empties the log, not the copies: they were taken over above, so the old lines are drawn
  // once more and go with the next take-over.
  if (ImGui::SmallButton("Clear")) console->clear();
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Copy and save: right click on the text");

  const ImGuiStyle& style = ImGui::GetStyle();
  const float textHeight = ImGui::GetContentRegionAvail().y - ImGui::GetFrameHeightWithSpacing() - style.ItemSpacing.y;
  ImGui::BeginChild("##text", ImVec2(0, textHeight), true, ImGuiWindowFlags_HorizontalScrollbar);
  drawConsoleLines(display);
  // Has to come after the lines: the call scrolls to the current layout position, which is the end
  // of the text only now. The flag is dropped at once, or the user could not scroll away.
  if (display.scrollToEnd) {
    ImGui::SetScrollHereY(1.0f);
    display.scrollToEnd = false;
  }
  const float wheel = ImGui::GetIO().MouseWheel;
  // The wheel is positive upwards, so a turn up over the text switches following off. The one
  // pixel of tolerance lets a fractional scroll position still count as the end.
  if (ImGui::IsWindowHovered() && wheel != 0) {
    // Only scrolling down at the end sticks to the newest line again.
    display.follow = wheel < 0 && ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1;
  }
  if (ImGui::BeginPopupContextWindow("console menu")) {
    if (ImGui::MenuItem("Copy all")) ImGui::SetClipboardText(console->text(display.timestamps).c_str());
    if (ImGui::MenuItem("Save...")) {
      // The text is taken when the menu item is clicked and moved into the callback, so lines
      // arriving while the file dialog is open are not in the file.
      std::string text = console->text(display.timestamps);
      fileDialogs().open("Save console text", FileDialog::Mode::Save, display.ecu + "_console.txt", {".txt", ".log"},
                      [this, text = std::move(text)](const std::filesystem::path& path) { saveConsoleText(path, text); });
    }
    if (ImGui::MenuItem("Clear")) console->clear();
    ImGui::EndPopup();
  }
  ImGui::EndChild();

  char buffer[512];
  const std::size_t size = std::min(display.inputText.size(), sizeof buffer - 1);
  std::memcpy(buffer, display.inputText.data(), size);
  buffer[size] = '\0';
  ImGui::SetNextItemWidth(-FLT_MIN);
  ImGui::BeginDisabled(!isActive(state));
  const bool enter = ImGui::InputTextWithHint(
      "##input", isActive(state) ? "text to the ECU (Enter sends it)" : "connect to send text", buffer, sizeof buffer,
      ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackHistory, consoleHistoryCallback, &display);
  ImGui::EndDisabled();
  display.inputText = buffer;
  const bool testLine = !testConsoleInput.empty() && isActive(state) && framesDrawn() >= 150;
  if (testLine) {
    display.inputText = testConsoleInput;
    testConsoleInput.clear(); // sent once
  }
  if (enter || testLine) {
    sendConsoleLine(display);
    // Enter takes the focus from the input; -1 gives it back to the widget just drawn, so the next
    // line can be typed straight away.
    ImGui::SetKeyboardFocusHere(-1);
  }
}

void Displays::drawConsoleLines(const DisplayState& display) {
  // Only the rows in view are submitted, which keeps a log of 20000 lines cheap to draw. The
  // clipper reckons with one height for all rows, so each line must stay one row high.
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(display.consoleLines.size()));
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const session::ConsoleLine& line = display.consoleLines[static_cast<std::size_t>(i)];
      if (display.timestamps) {
        ImGui::TextDisabled("%s", session::ConsoleLog::formatTime(line.time).c_str());
        ImGui::SameLine();
      }
      switch (line.kind) {
      case session::ConsoleLineKind::sent:
        ImGui::TextColored(ImVec4(0.55f, 0.8f, 1.0f, 1.0f), "%s %s", ">", line.text.c_str());
        break;
      case session::ConsoleLineKind::notice:
        ImGui::TextColored(ImVec4(0.6f, 0.6f, 0.6f, 1.0f), "%s %s", "--", line.text.c_str());
        break;
      // Text from the ECU is not used as a format string, so a % in it shows as it is.
      default: ImGui::TextUnformatted(line.text.c_str()); break;
      }
    }
  }
}

} // namespace q7::gui
