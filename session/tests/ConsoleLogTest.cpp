// The console log: splitting received text, line kinds, capacity, numbering,
// the change counter and the text form.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "platform/SteadyClock.h"
#include "session/ConsoleLog.h"

using namespace q7::session;

namespace {

// Follows received text and finished lines through a bounded, numbered log. Text gathers in an
// open last line until a line end, a finished line or the length cap closes it, and linesFrom
// gives a snapshot from a line number on, the open line included. Numbers start at 1 and run on
// through eviction and clearing, so a reader can ask for what follows the last line it saw. The
// tests push the log past its bounds on line count, line length and total bytes, where the oldest
// lines go first.
std::vector<std::string> texts(const ConsoleLog& log) {
  std::vector<std::string> out;
  for (const auto& line : log.linesFrom(0)) out.push_back(line.text);
  return out;
}

} // namespace

TEST(ConsoleLog, SplitsReceivedTextIntoLines) {
  ConsoleLog log(100);
  log.appendText("ab");
  bool open = false;
  const auto first = log.linesFrom(0, &open);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(open);
  // Gives the second chunk a later clock time. Without the pause, equal stamps could hide a log
  // that stamps a line when it ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  log.appendText("c\r\n");
  const auto lines = log.linesFrom(0, &open);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_FALSE(open);
  EXPECT_EQ(lines[0].text, "abc");
  EXPECT_EQ(lines[0].kind, ConsoleLineKind::received);
  EXPECT_EQ(lines[0].time, first[0].time); // the time of the first byte
  const std::int64_t now = q7::platform::utcNs();
  EXPECT_LE(lines[0].time, now);
  // One minute in nanoseconds: wide enough for a slow machine, yet it shows that the stamp is
  // current UTC time.
  EXPECT_GT(lines[0].time, now - std::int64_t{60} * 1000000000);

  ConsoleLog blanks(100);
  blanks.appendText("\n\n");
  blanks.appendText("x\n\n");
  // Each \n ends exactly one line, and nothing is listed for the empty rest after the last one.
  EXPECT_EQ(texts(blanks), (std::vector<std::string>{"", "", "x", ""}));

  ConsoleLog control(100);
  // The explicit length is needed because the text contains a NUL. The literal is split after \x07
  // since the following c is a hex digit and would be read as part of the escape. Control bytes
  // are dropped, 0x7F and the inner \r included, while the tab and bytes from 0x80 up stay.
  control.appendText(std::string("a\0b\x07" "c\x1b\x7f\td\x80\xff\rz\n", 13));
  EXPECT_EQ(texts(control), (std::vector<std::string>{"abc\td\x80\xffz"}));
}

TEST(ConsoleLog, ChangeCounterAndCompleteLines) {
  ConsoleLog log(100);
  EXPECT_EQ(log.changeCount(), 0u);
  log.appendText("");
  // The counter follows append calls, not lines: even empty text counts, and the four calls up to
  // the next check make 4 although they give three lines.
  EXPECT_EQ(log.changeCount(), 1u);
  log.appendText("abc");
  log.appendLine(ConsoleLineKind::notice, "link up\x01");
  log.appendText("def\n");
  EXPECT_EQ(log.changeCount(), 4u);
  const auto lines = log.linesFrom(0);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "abc");
  EXPECT_EQ(lines[1].kind, ConsoleLineKind::notice);
  EXPECT_EQ(lines[1].text, "link up\x01"); // complete lines are kept unchanged
  EXPECT_EQ(lines[2].text, "def");
  EXPECT_EQ(lines[2].kind, ConsoleLineKind::received);
  EXPECT_EQ(lines[2].number, 3u);
}

TEST(ConsoleLog, CapacityNumbersAndClear) {
  ConsoleLog log(20000);
  // One line more than the capacity: number 1 drops out and 2 to 20001 remain.
  for (int i = 0; i < 20001; ++i) log.appendLine(ConsoleLineKind::sent, std::to_string(i));
  auto lines = log.linesFrom(1);
  ASSERT_EQ(lines.size(), 20000u);
  EXPECT_EQ(lines.front().number, 2u);
  log.appendLine(ConsoleLineKind::sent, "next");
  EXPECT_EQ(log.linesFrom(20002).at(0).number, 20002u);
  EXPECT_EQ(log.linesFrom(20002).at(0).text, "next");
  EXPECT_TRUE(log.linesFrom(20003).empty());
  // Both ends count: 19990 to 20002 are 13 lines.
  EXPECT_EQ(log.linesFrom(19990).size(), 13u);

  ConsoleLog small(10);
  for (int i = 0; i < 5; ++i) small.appendText("l\n");
  small.clear();
  EXPECT_TRUE(small.linesFrom(0).empty());
  small.appendText("after\n");
  const auto after = small.linesFrom(0);
  ASSERT_EQ(after.size(), 1u);
  // Five lines were numbered before the clear, so the next one is 6, not 1.
  EXPECT_EQ(after[0].number, 6u);
}

TEST(ConsoleLog, LineWithoutEndIsCapped) {
  ConsoleLog log(100);
  const std::string chunk(1000, 'a');
  // 70000 bytes without a line end. At 64 KiB a line, 65536 stay in the first and 4464 go on in
  // the second, so the cut falls inside a chunk.
  for (int i = 0; i < 70; ++i) log.appendText(chunk);
  const auto lines = log.linesFrom(0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text.size(), ConsoleLog::kMaxLineBytes);
  EXPECT_EQ(lines[1].text.size(), 70000u - ConsoleLog::kMaxLineBytes); // nothing lost
}

// A device that prints without line ends fills lines of 64 KiB one after the
// other; the log keeps the newest of them within its byte bound, numbered on.
TEST(ConsoleLog, EndlessTextKeepsTheLogWithinItsBytes) {
  ConsoleLog log(20000);
  const std::string chunk(4096, 'x');
  // Eight full lines more than the log may hold, so old lines have to go.
  const std::size_t total = ConsoleLog::kMaxTextBytes + 8 * ConsoleLog::kMaxLineBytes;
  for (std::size_t sent = 0; sent < total; sent += chunk.size()) log.appendText(chunk);
  bool open = false;
  const auto lines = log.linesFrom(0, &open);
  // The text ends exactly where a line is full, yet that line is still open: a full line is closed
  // only when more bytes arrive.
  EXPECT_TRUE(open);
  std::size_t kept = 0;
  for (const ConsoleLine& line : lines) kept += line.text.size();
  EXPECT_LE(kept, ConsoleLog::kMaxTextBytes);
  // Eviction stops as soon as the bound is met, so less than one full line of room is left unused.
  EXPECT_GT(kept, ConsoleLog::kMaxTextBytes - ConsoleLog::kMaxLineBytes);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().number, total / ConsoleLog::kMaxLineBytes);
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].text.size(), ConsoleLog::kMaxLineBytes);
  // Short lines are bound by their count, as before.
  log.clear();
  for (int i = 0; i < 30000; ++i) log.appendText("line\n");
  EXPECT_EQ(log.linesFrom(0).size(), 20000u);
}

TEST(ConsoleLog, TextAndTimes) {
  ConsoleLog log(100);
  EXPECT_EQ(log.text(false), "");
  log.appendLine(ConsoleLineKind::sent, "x");
  log.appendLine(ConsoleLineKind::notice, "y");
  log.appendText("open");
  // The open line gets a line end here too. Received lines carry no prefix, unlike sent ones and
  // notices.
  EXPECT_EQ(log.text(false), "> x\n-- y\nopen\n");
  const std::string timed = log.text(true);
  const auto lines = log.linesFrom(0);
  EXPECT_EQ(timed, ConsoleLog::formatTime(lines[0].time) + "  > x\n" + ConsoleLog::formatTime(lines[1].time) +
                       "  -- y\n" + ConsoleLog::formatTime(lines[2].time) + "  open\n");

  std::tm local{};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 5;
  local.tm_mday = 3;
  local.tm_hour = 12;
  local.tm_min = 34;
  local.tm_sec = 56;
  // Lets mktime work out daylight saving itself. Starting from local calendar time keeps the
  // expected text the same in any time zone.
  local.tm_isdst = -1;
  const std::int64_t seconds = std::mktime(&local);
  // 789.9 ms is cut to .789, not rounded to .790.
  EXPECT_EQ(ConsoleLog::formatTime(seconds * 1000000000 + 789900000), "12:34:56.789");
}
