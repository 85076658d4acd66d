#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace q7::gui {

// ImGui payload types of dragged signals.
inline constexpr const char* kSignalPayload = "Q7_SIGNAL";   // one name and a zero byte
inline constexpr const char* kSignalsPayload = "Q7_SIGNALS"; // each name followed by '\n'
inline constexpr const char* kRowsPayload = "Q7_ROWS";       // source display id, then '\n' and a name per row

// The rows of a "Q7_ROWS" payload.
struct DroppedRows {
  std::uint32_t sourceDisplay = 0;
  std::vector<std::string> names;
};

// The text's lines without the empty ones; nothing else is trimmed.
std::vector<std::string> splitLines(const char* text, std::int32_t size);
// The first line is the source display's id, the others its rows.
DroppedRows parseDroppedRows(const char* text, std::int32_t size);

// The payload texts the drag sources hand over (without a terminating zero).
std::string signalsPayloadText(const std::vector<std::string>& names);
std::string rowsPayloadText(std::uint32_t sourceDisplay, const std::vector<std::string>& names);

} // namespace q7::gui
