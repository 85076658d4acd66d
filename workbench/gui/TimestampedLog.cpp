/*
 * Prefixes text with the current local time, using localtime_r because it fills a caller's buffer,
 * not shared storage.
 */
#include "workbench/gui/TimestampedLog.h"

#include <ctime>

namespace q7::gui {

std::string withTimeStamp(const std::string& text) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S  ", &local);
  return stamp + text;
}

} // namespace q7::gui
