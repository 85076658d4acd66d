#pragma once
// The log both GUI programs keep in memory: each line starts with the local
// time it was written, and the oldest lines go once there are too many.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

namespace q7::gui {

// The text behind "%H:%M:%S  " of the local time now.
std::string withTimeStamp(const std::string& text);

// Appends the line and drops the oldest while more than `maxLines` are held;
// returns how many it dropped.
template <typename Line> std::uint64_t appendBounded(std::deque<Line>& lines, Line line, std::size_t maxLines) {
  lines.push_back(std::move(line));
  std::uint64_t dropped = 0;
  while (lines.size() > maxLines) {
    lines.pop_front();
    ++dropped;
  }
  return dropped;
}

} // namespace q7::gui
