#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace q7::session {

enum class ConsoleLineKind : std::uint8_t { received = 0, sent = 1, notice = 2 };

struct ConsoleLine {
  std::uint64_t number = 0; // 1 for the log's first line, then one more each
  std::int64_t time = 0;    // wall clock, ns since 1970, when the line was started
  ConsoleLineKind kind = ConsoleLineKind::received;
  std::string text;         // without the line end
};

// The text console of one ECU: received text split into lines, lines sent to
// the ECU and the link's notices. Bounded in lines; a change counter lets
// readers poll cheaply. Every member is safe to call from any thread.
class ConsoleLog {
public:
  // A received line that grows to this many bytes without a line feed is
  // ended there and the text goes on in a new line, so a device that never
  // sends a line end cannot grow one line without bound.
  static constexpr std::size_t kMaxLineBytes = 65536;
  // The text kept in all, besides the line count: far above the capacity's
  // worth of lines of usual length, so it bounds only a device that prints
  // long lines without end (which the line cap would otherwise keep by the
  // capacity's count of 64 KiB each).
  static constexpr std::size_t kMaxTextBytes = std::size_t{8} << 20;

  explicit ConsoleLog(std::size_t capacity);

  // Received bytes: line feeds end lines, control characters other than tab
  // (carriage returns among them) are dropped.
  void appendText(std::string_view bytes);
  // One complete line, taken as it is; an open received line is closed.
  void appendLine(ConsoleLineKind kind, std::string text);
  void clear();
  std::uint64_t changeCount() const;
  // Copies of the lines numbered `first` and later (all kept lines when
  // `first` is at or below the oldest); *lineOpen tells whether the newest
  // line may still grow.
  std::vector<ConsoleLine> linesFrom(std::uint64_t first, bool* lineOpen = nullptr) const;
  // Every line with its prefix ("> " sent, "-- " notice) and a line feed,
  // each preceded by its time and two blanks when withTimes is set.
  std::string text(bool withTimes) const;
  // Local time of day "HH:MM:SS.mmm" of a wall-clock time in ns.
  static std::string formatTime(std::int64_t timeNs);

private:
  void push(ConsoleLineKind kind, std::string text); // mutex held
  // Drops the oldest lines, but never the newest, while more is kept than
  // the bounds allow; mutex held.
  void trim();

  mutable std::mutex mutex;
  std::deque<ConsoleLine> lines;
  std::size_t capacity;
  std::size_t textBytes = 0; // of every kept line
  std::uint64_t nextNumber = 1;
  std::uint64_t changes = 0;
  bool lineOpen = false;
};

} // namespace q7::session
