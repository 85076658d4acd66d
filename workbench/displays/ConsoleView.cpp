#include "workbench/displays/ConsoleView.h"

#include <imgui.h>

namespace q7::gui {

void takeOverConsoleLog(DisplayState& display, const session::ConsoleLog& log) {
  if (display.consoleSource != &log) {
    display.consoleSource = &log;
    display.consoleLines.clear();
    display.consoleSeen = 0;
    display.scrollToEnd = true;
  }
  const std::uint64_t changes = log.changeCount();
  if (changes == display.consoleSeen) return;
  display.consoleSeen = changes;
  std::vector<session::ConsoleLine>& lines = display.consoleLines;
  if (lines.empty()) {
    lines = log.linesFrom(0);
  } else {
    const std::uint64_t last = lines.back().number;
    std::vector<session::ConsoleLine> fresh = log.linesFrom(last);
    if (!fresh.empty() && fresh.front().number == last) {
      lines.pop_back(); // an open line comes again, perhaps longer
      lines.insert(lines.end(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
    } else {
      lines = log.linesFrom(0);
    }
  }
  if (lines.size() > kMaxConsoleLines)
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(lines.size() - kMaxConsoleLines));
  if (display.follow) display.scrollToEnd = true;
}

void stepHistory(std::size_t historySize, std::int32_t& index, bool up) {
  if (historySize == 0) return;
  const auto newest = static_cast<std::int32_t>(historySize - 1);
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
  data->DeleteChars(0, data->BufTextLen);
  if (display.historyIndex >= 0)
    data->InsertChars(0, display.history[static_cast<std::size_t>(display.historyIndex)].c_str());
  return 0;
}

std::string consolePortText(const std::string& link) {
  std::string port = link.starts_with("serial:") ? link.substr(7) : link;
  const std::size_t slash = port.find_last_of("/\\");
  return slash == std::string::npos ? port : port.substr(slash + 1);
}

} // namespace q7::gui
