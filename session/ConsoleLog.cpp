/*
 * Splits received bytes into numbered, timed lines and mixes in sent lines and notices. New lines
 * go through push, which numbers them and trims the oldest; appendText also grows the newest line
 * while lineOpen is set. Each public change raises the change counter under the same mutex that
 * guards the lines, so a reader can compare counts before copying.
 */
#include "session/ConsoleLog.h"

#include <algorithm>
#include <cstdio>

#include "platform/ProcessServices.h"
#include "platform/SteadyClock.h"

namespace q7::session {

namespace {

// Bytes from 0x80 up pass, so multi-byte UTF-8 text comes through whole.
bool keptByte(unsigned char byte) { return byte == 0x09 || (byte >= 0x20 && byte != 0x7F); }

} // namespace

ConsoleLog::ConsoleLog(std::size_t capacity) : capacity(capacity) {}

void ConsoleLog::push(ConsoleLineKind kind, std::string text) {
  // The size must be added before the text is moved into the line.
  textBytes += text.size();
  lines.push_back(ConsoleLine{nextNumber++, platform::utcNs(), kind, std::move(text)});
  trim();
}

void ConsoleLog::trim() {
  // Either bound removes from the front, and textBytes follows each removal. The text bound alone
  // leaves the last line in place.
  while (lines.size() > capacity || (textBytes > kMaxTextBytes && lines.size() > 1)) {
    textBytes -= lines.front().text.size();
    lines.pop_front();
  }
}

void ConsoleLog::appendText(std::string_view bytes) {
  std::lock_guard lock(mutex);
  for (std::size_t i = 0; i < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == 0x0A) {
      // A line feed with no open line makes an empty line: "ab", two line feeds, then "c" gives
      // "ab", an empty line and an open "c".
      if (!lineOpen) push(ConsoleLineKind::received, {});
      lineOpen = false;
      ++i;
      continue;
    }
    if (!keptByte(byte)) {
      ++i;
      continue;
    }
    // A run of kept bytes goes into the open line in one piece, up to its cap.
    std::size_t end = i + 1;
    while (end < bytes.size() && keptByte(static_cast<unsigned char>(bytes[end]))) ++end;
    while (i < end) {
      if (lineOpen && lines.back().text.size() >= kMaxLineBytes) {
        // Closed at the cap, and without the room its growth left.
        lines.back().text.shrink_to_fit();
        lineOpen = false;
      }
      if (!lineOpen) {
        push(ConsoleLineKind::received, {});
        lineOpen = !lines.empty(); // a capacity of 0 keeps nothing
        if (!lineOpen) {
          i = end;
          break;
        }
      }
      std::string& text = lines.back().text;
      // The check above guarantees room in the line, so at least one byte is taken and the loop
      // advances.
      const std::size_t take = std::min(end - i, kMaxLineBytes - text.size());
      text.append(bytes.data() + i, take);
      textBytes += take;
      i += take;
    }
  }
  // push trims only when a line begins; text added to an open line since then may have passed the
  // text bound.
  trim();
  ++changes;
}

void ConsoleLog::appendLine(ConsoleLineKind kind, std::string text) {
  std::lock_guard lock(mutex);
  push(kind, std::move(text));
  ++changes;
  lineOpen = false;
}

void ConsoleLog::clear() {
  std::lock_guard lock(mutex);
  // nextNumber is not reset, so lines after a clear still have higher numbers than any a reader
  // has seen.
  lines.clear();
  textBytes = 0;
  ++changes;
  lineOpen = false;
}

std::uint64_t ConsoleLog::changeCount() const {
  std::lock_guard lock(mutex);
  return changes;
}

std::vector<ConsoleLine> ConsoleLog::linesFrom(std::uint64_t first, bool* open) const {
  std::lock_guard lock(mutex);
  if (open) *open = lineOpen;
  if (lines.empty() || lines.back().number < first) return {};
  const std::uint64_t oldest = lines.front().number;
  // Kept numbers have no gaps, so the difference is the index: with 40 the oldest, a request from
  // 43 skips 3 lines.
  const std::size_t start = first > oldest ? static_cast<std::size_t>(first - oldest) : 0;
  return std::vector<ConsoleLine>(lines.begin() + static_cast<std::ptrdiff_t>(start), lines.end());
}

std::string ConsoleLog::text(bool withTimes) const {
  std::lock_guard lock(mutex);
  std::string out;
  for (const ConsoleLine& line : lines) {
    if (withTimes) {
      out += formatTime(line.time);
      out += "  ";
    }
    if (line.kind == ConsoleLineKind::sent) out += "> ";
    else if (line.kind == ConsoleLineKind::notice) out += "-- ";
    out += line.text;
    out += '\n';
  }
  return out;
}

std::string ConsoleLog::formatTime(std::int64_t timeNs) {
  const std::int64_t seconds = timeNs / 1000000000;
  // For 1234567890 ns this is 1234 ms less 1 s, so 234.
  const std::int64_t millis = timeNs / 1000000 - seconds * 1000;
  const std::tm local = platform::localTime(seconds);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(millis));
  return buffer;
}

} // namespace q7::session
