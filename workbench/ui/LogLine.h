#pragma once
#include <cstdint>
#include <deque>
#include <string>

namespace q7::gui {

// How much a log line matters: the pane's colour and the "q7" logger's level.
enum class LogLevel : std::uint8_t { info, warning, error };

// One line of the log pane.
struct LogLine {
  LogLevel level = LogLevel::info;
  std::string text; // begins with its time stamp
};

// Writes the text to the "q7" logger at the level, so that a run's log can be read from a shell.
void writeToProcessLog(LogLevel level, const std::string& text);

// Appends the time-stamped line and drops the oldest while more than kMaxLogLines are held.
constexpr std::size_t kMaxLogLines = 2000;
void appendLogLine(std::deque<LogLine>& lines, std::uint64_t& dropped, LogLevel level, const std::string& text);

} // namespace q7::gui
