/*
 * Mirrors an ECU's log into the display and puts lines sent before back into the input. A change
 * count spares the copying in frames without news; otherwise the line numbers decide whether the
 * tail is replaced or the whole log is read again. The history position lives in the display, with
 * -1 for not browsing.
 */
#include "workbench/displays/ConsoleView.h"

#include <imgui.h>

#include "platform/Utf8Text.h"

namespace q7::gui {

namespace {

// ImGui takes a byte that is no UTF-8 for the start of a sequence and eats
// the bytes after it: the copies hold one U+FFFD for each such byte.
void makeShowable(std::vector<session::ConsoleLine>& lines, std::size_t from) {
  for (std::size_t i = from; i < lines.size(); ++i) lines[i].text = platform::replaceNonUtf8(lines[i].text);
}

} // namespace

void takeOverConsoleLog(DisplayState& display, const session::ConsoleLog& log) {
  if (display.consoleSource != &log) {
    display.consoleSource = &log;
    display.consoleLines.clear();
    display.consoleSeen = 0;
    display.scrollToEnd = true;
  }
  // The count is read before the lines, so a change that comes between the two is read again next
  // time instead of being missed.
  const std::uint64_t changes = log.changeCount();
  if (changes == display.consoleSeen) return;
  display.consoleSeen = changes;
  std::vector<session::ConsoleLine>& lines = display.consoleLines;
  std::size_t copied = 0; // the lines before it were made showable before
  if (lines.empty()) {
    lines = log.linesFrom(0);
  } else {
    const std::uint64_t last = lines.back().number;
    std::vector<session::ConsoleLine> fresh = log.linesFrom(last);
    if (!fresh.empty() && fresh.front().number == last) {
      lines.pop_back(); // an open line comes again, perhaps longer
      copied = lines.size();
      lines.insert(lines.end(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
    } else {
      lines = log.linesFrom(0);
    }
  }
  makeShowable(lines, copied);
  if (lines.size() > kMaxConsoleLines)
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(lines.size() - kMaxConsoleLines));
  if (display.follow) display.scrollToEnd = true;
}

void stepHistory(std::size_t historySize, std::int32_t& index, bool up) {
  if (historySize == 0) return;
  const auto newest = static_cast<std::int32_t>(historySize - 1);
  // With three entries, Up from -1 gives 2, 1, 0, 0 and Down from 0 gives 1, 2, -1.
  if (up) {
    index = index < 0 ? newest : std::max(index - 1, 0);
  } else if (index >= 0) {
    index = index + 1 > newest ? -1 : index + 1;
  }
}

int consoleHistoryCallback(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag != ImGuiInputTextFlags_CallbackHistory) return 0;
  auto& display = *static_cast<DisplayState*>(data->UserData);
  if (display.history.empty()) return 0;
  stepHistory(display.history.size(), display.historyIndex, data->EventKey == ImGuiKey_UpArrow);
  // The edit has to go through these calls, which keep ImGui's cursor and text length right. Past
  // the newest entry the input stays empty.
  data->DeleteChars(0, data->BufTextLen);
  if (display.historyIndex >= 0)
    data->InsertChars(0, display.history[static_cast<std::size_t>(display.historyIndex)].c_str());
  return 0;
}

std::string consolePortText(const std::string& link) {
  std::string port = link.starts_with("serial:") ? link.substr(7) : link;
  // A link without a separator, such as COM3, is returned whole.
  const std::size_t slash = port.find_last_of("/\\");
  return slash == std::string::npos ? port : port.substr(slash + 1);
}

} // namespace q7::gui
