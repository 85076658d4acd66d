// When a passive bus counts as silent, and which silences a measurement
// keeps: those longer than the limit, from the start or the last frame to
// the next frame or the stop.
#include "session/SilentBus.h"

#include <gtest/gtest.h>

#include <vector>

namespace q7::session {
namespace {

constexpr std::int64_t kOneMs = 1'000'000;

TEST(SilentBus, TheLimitIsThreeOfTheSlowestCyclesAndNeverUnderASecond) {
  const auto withCycles = [](std::vector<std::optional<std::uint32_t>> cycles) {
    dbc::Database database;
    for (const std::optional<std::uint32_t>& cycle : cycles) {
      dbc::Message message;
      message.cycleTimeMs = cycle;
      database.messages.push_back(message);
    }
    return busSilenceLimitNs(database);
  };
  EXPECT_EQ(withCycles({}), 1000 * kOneMs);
  EXPECT_EQ(withCycles({std::nullopt, 100}), 1000 * kOneMs);
  EXPECT_EQ(withCycles({20, 500, std::nullopt}), 1500 * kOneMs);
}

TEST(SilentBus, OnlySilencesPastTheLimitAreKept) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> frames; // ms after the start at 10 s
    std::int64_t stopMs;
    std::vector<std::pair<std::int64_t, std::int64_t>> silences; // ms after the start
  };
  const std::vector<Case> cases = {
      {"frames all along", {100, 900, 1800, 2700}, 3000, {}},
      {"silent from the start", {1500, 1600}, 2000, {{0, 1500}}},
      {"a pause between frames", {100, 1200, 1300}, 2000, {{100, 1200}}},
      {"exactly the limit is no silence", {1000, 2000}, 2500, {}},
      {"silent up to the stop", {100}, 1500, {{100, 1500}}},
      {"no frame at all", {}, 5000, {{0, 5000}}},
      {"a time stamp from before moves nothing back", {800, 300, 1700}, 2000, {}},
  };
  constexpr std::int64_t startNs = 10'000 * kOneMs;
  for (const Case& c : cases) {
    SilentBusWatch watch(1000 * kOneMs);
    watch.start(startNs);
    std::vector<std::pair<std::int64_t, std::int64_t>> kept;
    auto keep = [&](const std::optional<BusSilence>& silence) {
      if (silence) kept.emplace_back((silence->startNs - startNs) / kOneMs, (silence->endNs - startNs) / kOneMs);
    };
    for (std::int64_t frame : c.frames) keep(watch.onFrame(startNs + frame * kOneMs));
    keep(watch.stop(startNs + c.stopMs * kOneMs));
    EXPECT_EQ(kept, c.silences) << c.name;
  }
}

} // namespace
} // namespace q7::session
