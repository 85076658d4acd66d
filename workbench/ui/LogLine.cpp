/*
 * Sends log text to two places, the process logger and a bounded deque of time-stamped lines,
 * whose caller keeps the running count of dropped lines.
 */
#include "workbench/ui/LogLine.h"

#include "platform/Logger.h"
#include "workbench/gui/TimestampedLog.h"

namespace q7::gui {

void writeToProcessLog(LogLevel level, const std::string& text) {
  const spdlog::level::level_enum shellLevel = level == LogLevel::error     ? spdlog::level::err
                                               : level == LogLevel::warning ? spdlog::level::warn
                                                                            : spdlog::level::info;
  // The text is an argument, not the format string, so braces in it are printed as they are.
  q7::logger()->log(shellLevel, "{}", text);
}

void appendLogLine(std::deque<LogLine>& lines, std::uint64_t& dropped, LogLevel level, const std::string& text) {
  dropped += appendBounded(lines, LogLine{level, withTimeStamp(text)}, kMaxLogLines);
}

} // namespace q7::gui
