// The watch over lists that stop delivering while the others go on, on
// times it is given.
#include <gtest/gtest.h>

#include "session/SilentLists.h"

namespace q7::session {
namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kStart = 1'000 * kMs; // steady clock at the start of DAQ
// The records' time stamps lie this far before their reception.
constexpr std::int64_t kTransit = 3 * kMs;

void deliverOne(SilentListWatch& watch, std::size_t list, std::int64_t t) {
  watch.onRecord(list, kStart + t, kStart + t - kTransit);
}

// A 1 ms list (0) and a 10 ms list (1) that both deliver every cycle up to
// `until` (after the start), list 1 only up to `silentFrom`.
void deliver(SilentListWatch& watch, std::int64_t from, std::int64_t until, std::int64_t silentFrom) {
  for (std::int64_t t = from; t <= until; t += kMs) {
    deliverOne(watch, 0, t);
    if (t % (10 * kMs) == 0 && t < silentFrom) deliverOne(watch, 1, t);
  }
}

void expectStretch(const std::vector<SilentStretch>& stretches, std::size_t list, std::int64_t fromNs,
                   std::int64_t toNs) {
  ASSERT_EQ(stretches.size(), 1u);
  EXPECT_EQ(stretches[0].list, list);
  EXPECT_EQ(stretches[0].fromNs, fromNs);
  EXPECT_EQ(stretches[0].toNs, toNs);
}

SilentListWatch twoLists(bool decoderCountsGaps) {
  return SilentListWatch({{"1ms", 1'000'000, decoderCountsGaps}, {"10ms", 10'000'000, decoderCountsGaps}}, kStart);
}

// A list that never delivers is silent from the start, told once, one
// stretch to the end, and without any record; it no longer went in and out
// of its silence at every check.
TEST(SilentLists, AListThatNeverDeliversIsSilentFromTheStart) {
  SilentListWatch watch = twoLists(false);
  EXPECT_EQ(watch.listsWithoutRecord(kStart + 2'000 * kMs), 0u) << "nothing came from either list yet";
  deliver(watch, 1 * kMs, 2'000 * kMs, 0);
  EXPECT_EQ(watch.listsWithoutRecord(kStart + 2'000 * kMs), 1u);
  const std::vector<std::string> told = watch.check(kStart + 2'000 * kMs);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], "list 1 \"10ms\" silent since 0.00 s");
  deliver(watch, 2'001 * kMs, 3'000 * kMs, 0);
  EXPECT_TRUE(watch.check(kStart + 3'000 * kMs).empty()) << "told once";
  EXPECT_EQ(watch.missedCycles(kStart + 3'000 * kMs), 300u);
  expectStretch(watch.stretches(kStart + 3'000 * kMs), 1, kStart, kStart + 3'000 * kMs);
}

// Without a record, a list on an event without a cycle may have had nothing
// to send, and a 10 ms list lacks its records only once it would count as
// silent: neither is a list without its records yet.
TEST(SilentLists, AListWithoutARecordLacksThemOnlyWhereItsCycleWasDue) {
  SilentListWatch watch({{"1ms", 1'000'000, false}, {"10ms", 10'000'000, false}, {"key", 0, false}}, kStart);
  for (std::int64_t t = 1 * kMs; t <= 900 * kMs; t += kMs) deliverOne(watch, 0, t);
  EXPECT_EQ(watch.listsWithoutRecord(kStart + 900 * kMs), 0u);
  for (std::int64_t t = 901 * kMs; t <= 5'000 * kMs; t += kMs) deliverOne(watch, 0, t);
  EXPECT_EQ(watch.listsWithoutRecord(kStart + 5'000 * kMs), 1u) << "the 10 ms list alone";
}

TEST(SilentLists, AListSilentWhileAnotherGoesOnIsToldOnceAndItsCyclesMissed) {
  SilentListWatch watch = twoLists(false);
  deliver(watch, 10 * kMs, 500 * kMs, 200 * kMs);
  // 300 ms without list 1: ten cycles, but not yet a second.
  EXPECT_TRUE(watch.check(kStart + 500 * kMs).empty());
  deliver(watch, 501 * kMs, 2'000 * kMs, 200 * kMs);
  const std::vector<std::string> told = watch.check(kStart + 2'000 * kMs);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], "list 1 \"10ms\" silent since 0.19 s");
  EXPECT_TRUE(watch.check(kStart + 2'100 * kMs).empty()) << "told once";
  // Due after its last record at 190 ms: 200 .. 2000 ms.
  EXPECT_EQ(watch.missedCycles(kStart + 2'000 * kMs), 181u);
  ASSERT_EQ(watch.silences().size(), 1u);
  EXPECT_EQ(watch.silences()[0].list, 1u);
  EXPECT_EQ(watch.silences()[0].sinceNs, 190 * kMs);
  // The recording's stretch runs on the records' time stamps, to the end
  // while the list is silent.
  expectStretch(watch.stretches(kStart + 2'000 * kMs), 1, kStart + 190 * kMs - kTransit, kStart + 2'000 * kMs);

  // It comes back at 2.5 s: the cycles between were missed, and no more.
  deliver(watch, 2'500 * kMs, 3'000 * kMs, 10'000 * kMs);
  EXPECT_TRUE(watch.check(kStart + 3'000 * kMs).empty());
  EXPECT_EQ(watch.missedCycles(kStart + 3'000 * kMs), 230u); // 200 .. 2490 ms
  EXPECT_EQ(watch.missedCycles(kStart + 9'000 * kMs), 230u);
  expectStretch(watch.stretches(kStart + 9'000 * kMs), 1, kStart + 190 * kMs - kTransit,
                kStart + 2'500 * kMs - kTransit);
}

// A list whose DTOs keep coming but whose records are all dropped (short
// DTOs, counted as such) is not silent, has its records, and misses no
// cycle.
TEST(SilentLists, AListWhoseRecordsAreDroppedIsNotSilent) {
  SilentListWatch watch = twoLists(false);
  for (std::int64_t t = 1 * kMs; t <= 3'000 * kMs; t += kMs) {
    deliverOne(watch, 0, t);
    if (t % (10 * kMs) == 0) watch.onDroppedRecord(1, kStart + t);
  }
  EXPECT_TRUE(watch.check(kStart + 3'000 * kMs).empty());
  EXPECT_EQ(watch.missedCycles(kStart + 3'000 * kMs), 0u);
  EXPECT_EQ(watch.listsWithoutRecord(kStart + 3'000 * kMs), 0u);
  EXPECT_TRUE(watch.stretches(kStart + 3'000 * kMs).empty());
}

TEST(SilentLists, NothingIsToldWhenAllAreSilentOrNoneIs) {
  {
    SilentListWatch watch = twoLists(false);
    deliver(watch, 10 * kMs, 500 * kMs, 10'000 * kMs);
    // All silent from 500 ms on: the supervisor's own check tells that.
    EXPECT_TRUE(watch.check(kStart + 5'000 * kMs).empty());
    EXPECT_EQ(watch.missedCycles(kStart + 5'000 * kMs), 0u);
    EXPECT_TRUE(watch.stretches(kStart + 5'000 * kMs).empty());
  }
  {
    SilentListWatch watch = twoLists(false);
    deliver(watch, 10 * kMs, 5'000 * kMs, 10'000 * kMs);
    EXPECT_TRUE(watch.check(kStart + 5'000 * kMs).empty());
  }
  {
    // A list without a cycle is not watched.
    SilentListWatch watch({{"1ms", 1'000'000, false}, {"on change", 0, false}}, kStart);
    for (std::int64_t t = 0; t <= 5'000 * kMs; t += kMs) deliverOne(watch, 0, t);
    EXPECT_TRUE(watch.check(kStart + 5'000 * kMs).empty());
  }
}

// With time stamps the decoder counts the gap once the list sends again;
// the watch counts only while the list is silent.
TEST(SilentLists, AGapTheDecoderCountsIsNotCountedTwice) {
  SilentListWatch watch = twoLists(true);
  deliver(watch, 10 * kMs, 2'000 * kMs, 200 * kMs);
  ASSERT_EQ(watch.check(kStart + 2'000 * kMs).size(), 1u);
  EXPECT_EQ(watch.missedCycles(kStart + 2'000 * kMs), 181u);
  deliverOne(watch, 1, 2'500 * kMs);
  EXPECT_TRUE(watch.check(kStart + 2'600 * kMs).empty());
  EXPECT_EQ(watch.missedCycles(kStart + 3'000 * kMs), 0u);
}

} // namespace
} // namespace q7::session
