#include "sim/DbcSchedule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dbc/DbcReader.h"

namespace q7::sim {
namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;

dbc::Database scheduledDatabase(const std::string& text) {
  auto database = dbc::parse(text);
  EXPECT_TRUE(database) << database.error().message;
  return database ? std::move(database).value() : dbc::Database{};
}

// Runs the schedule on a 1 ms grid of passes, each pass at its grid time
// plus the delay `lateMs(pass)` gives; returns the pass times (ms) at which
// each message went out, checking the counters run on by one.
template <typename Late>
std::vector<std::vector<std::int64_t>> runPasses(DbcSchedule& schedule, std::size_t messages, std::int64_t passes,
                                                 Late lateMs) {
  std::vector<std::vector<std::int64_t>> sent(messages);
  std::int64_t previous = 0;
  for (std::int64_t pass = 1; pass <= passes; ++pass) {
    // A late pass delays the ones after it until the grid is reached again.
    const std::int64_t now = std::max(previous, pass + lateMs(pass));
    previous = now;
    for (const DbcSchedule::Due& due : schedule.takeDue(now * kNsPerMs)) {
      EXPECT_EQ(due.counter, sent.at(due.message).size()) << "message " << due.message << " at " << now;
      sent[due.message].push_back(now);
    }
  }
  return sent;
}

const char* kTwoCycles = "BO_ 1 Fast: 8 X\nBO_ 2 Default: 8 X\nBA_ \"GenMsgCycleTime\" BO_ 1 20;\n";

TEST(DbcSchedule, EachMessageOnItsOwnCycle) {
  DbcSchedule schedule(scheduledDatabase(kTwoCycles), 50, 0);
  const auto sent = runPasses(schedule, 2, 200, [](std::int64_t) { return 0; });
  const std::vector<std::int64_t> fast = {20, 40, 60, 80, 100, 120, 140, 160, 180, 200};
  const std::vector<std::int64_t> slow = {50, 100, 150, 200};
  // Both went out at the first pass too, then exactly on their cycles.
  ASSERT_EQ(sent[0].size(), fast.size() + 1);
  EXPECT_EQ(sent[0].front(), 1);
  EXPECT_EQ(std::vector<std::int64_t>(sent[0].begin() + 1, sent[0].end()), fast);
  ASSERT_EQ(sent[1].size(), slow.size() + 1);
  EXPECT_EQ(std::vector<std::int64_t>(sent[1].begin() + 1, sent[1].end()), slow);
}

TEST(DbcSchedule, ALateFrameKeepsTheGridAndAMissedCycleIsNotMadeUp) {
  DbcSchedule schedule(scheduledDatabase(kTwoCycles), 1000, 0);
  // The pass at 40 ms comes 7 ms late: the next frame stays at 60 ms. The
  // one at 100 ms comes 55 ms late: the frames due at 100, 120 and 140 ms
  // are one frame at 155 ms, and the cycle goes on from there.
  const auto sent = runPasses(schedule, 2, 240, [](std::int64_t pass) {
    if (pass == 40) return 7;
    if (pass == 100) return 55;
    return 0;
  });
  const std::vector<std::int64_t> expected = {1, 20, 47, 60, 80, 155, 175, 195, 215, 235};
  EXPECT_EQ(sent[0], expected);
  // However late the passes, never two frames closer than one cycle on the
  // due times: no more frames than the cycle allows in any span.
  for (std::size_t i = 2; i < sent[0].size(); ++i) EXPECT_GE(sent[0][i] - sent[0][i - 2], 20) << i;
}

TEST(DbcSchedule, RandomDelaysNeverSendMoreOftenThanTheCycle) {
  DbcSchedule schedule(scheduledDatabase(kTwoCycles), 0, 0);
  std::uint32_t seed = 12345;
  const auto sent = runPasses(schedule, 2, 5000, [&seed](std::int64_t) {
    seed = seed * 1103515245u + 12345u;
    const std::uint32_t draw = (seed >> 16) % 100;
    return draw < 90 ? 0 : static_cast<std::int64_t>(draw - 90) * 5; // a tenth of the passes 0-45 ms late
  });
  // The 20 ms message: one frame a pass at most, any three frames span more
  // than a cycle, and a window of 100 ms holds at most the five frames due in
  // it and one sent late into it.
  for (std::size_t i = 1; i < sent[0].size(); ++i) EXPECT_GE(sent[0][i] - sent[0][i - 1], 1) << i;
  for (std::size_t i = 2; i < sent[0].size(); ++i) EXPECT_GT(sent[0][i] - sent[0][i - 2], 20) << i;
  for (std::size_t i = 0; i < sent[0].size(); ++i) {
    std::size_t inWindow = 0;
    for (std::size_t j = i; j < sent[0].size() && sent[0][j] < sent[0][i] + 100; ++j) ++inWindow;
    EXPECT_LE(inWindow, 6u) << "from " << sent[0][i];
  }
  EXPECT_LE(sent[0].size(), 5000u / 20 + 1);
  EXPECT_GE(sent[0].size(), 5000u / 20 / 2);
  // The message of cycle 0 goes out on every pass.
  EXPECT_EQ(sent[1].size(), 5000u);
}

TEST(DbcSchedule, AHugeCycleSendsOnceAndNeverWraps) {
  DbcSchedule schedule(scheduledDatabase("BO_ 1 M: 8 X\n"), UINT64_MAX, 0);
  EXPECT_EQ(schedule.takeDue(0).size(), 1u);
  EXPECT_TRUE(schedule.takeDue(INT64_MAX / 8).empty());
  EXPECT_EQ(schedule.takeDue(INT64_MAX / 2).size(), 1u);
}

} // namespace
} // namespace q7::sim
