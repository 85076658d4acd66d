// What a list lacks, counted once as what it is, and the stretches it lies
// in: one case per kind of loss, each as a decoder tells the account of it.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "xcp/DaqLossAccount.h"

namespace q7::xcp {
namespace {

// Signed, as the host times of the stretches are computed from `ms`, which starts below zero.
constexpr std::int64_t kMs = 1'000'000;
constexpr std::uint64_t kCycleNs = 1'000'000;

// Drives one list of one ODT on a 1 ms cycle (0: no time stamps to count
// by) as the decoder does, a record a call.
struct OneList {
  DaqLossAccount account;
  // The link's counters are running totals: a case raises one once, later packets carry the same
  // value, and only the step between two packets means a new loss.
  PacketTime link;
  std::int64_t ms = -1; // host time of the last record, in cycles
  explicit OneList(std::uint64_t cycleNs = kCycleNs) : account({{1, cycleNs}}) {}

  // A record `missing` cycles after the one before, with the DTO's
  // overload bit; false when the account took it as a clock that jumped.
  bool record(std::uint64_t missing = 0, bool overloaded = false, std::int64_t hostMs = -1) {
    // Without `hostMs` the host clock moves on with the slave: after the record at 9, five missing
    // put the next at 9 + 5 + 1 = 15. With it, many records can share one host time, as after a
    // hold.
    ms = hostMs >= 0 ? hostMs : ms + static_cast<std::int64_t>(missing) + 1;
    link.hostNs = static_cast<std::uint64_t>(ms * kMs);
    // The packet goes first, so that the account knows of a new link loss before onMissing() asks
    // what the missing cycles were.
    account.onPacket(link);
    account.onRecordStart(0, link);
    // The very first record has no predecessor to count from, so nothing can be missing before it.
    const bool first = ms == 0 && missing == 0;
    if (!first) {
      if (account.onMissing(0, missing, 0, overloaded, ms * kMs) == DaqLossAccount::Missing::clockJumped) {
        // The list is marked in order even after a jump, but the record is not reported; a case
        // that wants it booked calls onRecord() itself.
        account.markInOrder(0);
        return false;
      }
    }
    account.markInOrder(0);
    account.onRecord(0, ms * kMs, ms * kMs);
    return true;
  }
};

// Everything defaults to zero and no stretches, so a case with {} demands that nothing at all was
// booked.
struct Expected {
  std::uint64_t missedCycles = 0;
  std::uint64_t lostOdtsOnLink = 0;
  std::uint64_t recordsLostInOverload = 0;
  std::uint64_t missingAcrossOverruns = 0;
  std::vector<LossStretch> stretches;
};

TEST(DaqLossAccount, EachLossIsCountedOnceAsWhatItIs) {
  using Cause = LossStretch::Cause;
  struct Case {
    const char* what;
    std::uint64_t cycleNs;
    std::function<void(OneList&)> run;
    Expected expected;
  };
  const std::vector<Case> cases = {
      {"a hold with nothing lost costs nothing",
       kCycleNs,
       [](OneList& l) {
         for (int i = 0; i < 10; ++i) l.record();
         // All 1500 records carry host time 1500 with no cycle missing: the leap from 9 to 1500 on
         // the host clock alone must not count as loss.
         for (int i = 0; i < 1500; ++i) l.record(0, false, 1500); // read together after 1.5 s
       },
       {}},
      {"five counter steps for five records missing: exact",
       kCycleNs,
       [](OneList& l) {
         for (int i = 0; i < 10; ++i) l.record();
         // The last record before the gap is at 9 and the next at 15, so the stretch runs from 9
         // to 15 ms. Five packets lost and five records missing agree, which makes the count
         // exact.
         l.link.linkLosses = 5;
         l.record(5);
         l.record();
       },
       {0, 0, 0, 0, {{0, 9 * kMs, 15 * kMs, Cause::packetsLost, 5, LossCount::exact}}}},
      {"a counter step of another list's packet is not this list's",
       kCycleNs,
       [](OneList& l) {
         for (int i = 0; i < 10; ++i) l.record();
         l.link.linkLosses = 1;
         l.record();
       },
       {}},
      {"records missing across an overrun: up to, neither lost nor missed",
       kCycleNs,
       [](OneList& l) {
         for (int i = 0; i < 1000; ++i) l.record();
         // A break tells that packets went, but not how many. The 800 missing cycles are therefore
         // only an upper bound, and they stay out of missedCycles.
         l.link.linkBreaks = 1;
         l.record(800);
       },
       {0, 0, 0, 800, {{0, 999 * kMs, 1800 * kMs, Cause::overrun, 800, LossCount::upTo}}}},
      {"an overrun while nothing is missing loses nothing",
       kCycleNs,
       [](OneList& l) {
         for (int i = 0; i < 100; ++i) l.record();
         l.link.linkBreaks = 1;
         l.record();
       },
       {}},
      {"cycles missing without a loss told are the ECU's",
       kCycleNs,
       [](OneList& l) {
         for (int i = 0; i < 10; ++i) l.record();
         // No link counter moved, so the three cycles are booked as missed and leave no stretch.
         l.record(3);
       },
       {3, 0, 0, 0, {}}},
      {"records missing before an overload bit: the ECU could not send them",
       kCycleNs,
       [](OneList& l) {
         for (int i = 0; i < 100; ++i) l.record();
         l.record(5, true);
       },
       {0, 0, 5, 0, {{0, 99 * kMs, 105 * kMs, Cause::overload, 5, LossCount::about}}}},
      {"time stamps 2^40 cycles ahead in 5 s are a clock that jumped",
       kCycleNs,
       [](OneList& l) {
         for (int i = 0; i < 5000; ++i) l.record();
         // 2^40 cycles of 1 ms are some 34 years, while the host clock went from 4999 to 5000 ms.
         // The gap is refused instead of being booked as missed cycles.
         EXPECT_FALSE(l.record(std::uint64_t{1} << 40, false, 5000));
         l.record(0, false, 5001);
       },
       {}},
      {"a counted loss across time stamps that jumped: an unknown number",
       kCycleNs,
       [](OneList& l) {
         for (int i = 0; i < 5000; ++i) l.record();
         // The step of 10414 may not turn up as the count: with the time stamps broken, nothing
         // tells how many of those packets were this list's.
         l.link.linkLosses = 10414;
         EXPECT_FALSE(l.record(std::uint64_t{1} << 40, false, 5000));
         // record() returned before onRecord(), so the two calls below finish the job: the stamps
         // are declared unusable, then the record closes the stretch at 5000 ms.
         l.account.onStampsUnreliable(0);
         l.account.onRecord(0, 5000 * kMs, 5000 * kMs);
       },
       {0, 0, 0, 0, {{0, 4999 * kMs, 5000 * kMs, Cause::packetsLost, 0, LossCount::unknown}}}},
      {"a packet that came late is lost only until it comes",
       kCycleNs,
       [](OneList& l) {
         for (int i = 0; i < 10; ++i) l.record();
         l.link.linkLosses = 1;
         l.record(1); // 11 missing when 12 comes
         // Checked in the middle because the stretch is gone at the end: the late packet takes it
         // back, and the case expects none.
         EXPECT_EQ(l.account.stretches().size(), 1u);
         l.link.linkLate = 1; // 11 after all
         l.account.onPacket(l.link);
         l.record();
       },
       {0, 0, 0, 0, {}}},
      {"a list without time stamps across a counted loss: an unknown number",
       0,
       [](OneList& l) {
         for (int i = 0; i < 10; ++i) l.record();
         l.link.linkLosses = 2;
         // With a cycle of 0 no gap can be measured, so `missing` stays 0 and only the counter
         // step shows that something went between 9 and 10 ms.
         l.record();
       },
       {0, 0, 0, 0, {{0, 9 * kMs, 10 * kMs, Cause::packetsLost, 0, LossCount::unknown}}}},
      {"ODTs the link lost just now are its own",
       kCycleNs,
       [](OneList& l) {
         for (int i = 0; i < 10; ++i) l.record();
         l.link.linkLosses = 2;
         l.account.onPacket(l.link);
         // Three ODTs are missing but the link lost only two packets, so two are put down to the
         // link and the third is not.
         EXPECT_EQ(l.account.onLostOdts(3), 2u);
       },
       {0, 2, 0, 0, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OneList list(c.cycleNs);
    c.run(list);
    const DaqLossAccount::Stats stats = list.account.statistics();
    EXPECT_EQ(stats.missedCycles, c.expected.missedCycles);
    EXPECT_EQ(stats.lostOdtsOnLink, c.expected.lostOdtsOnLink);
    EXPECT_EQ(stats.recordsLostInOverload, c.expected.recordsLostInOverload);
    EXPECT_EQ(stats.missingAcrossOverruns, c.expected.missingAcrossOverruns);
    EXPECT_EQ(stats.lostUncounted, 0u);
    EXPECT_EQ(list.account.stretches(), c.expected.stretches);
  }
}

// Two lists whose time stamps share one counted loss of three packets: each
// takes what it lacks, and the split is only about right.
TEST(DaqLossAccount, ACountedLossSharedByTwoListsIsAboutRightForEach) {
  DaqLossAccount account({{1, kCycleNs}, {1, 10 * kCycleNs}});
  PacketTime link;
  const auto record = [&](std::size_t list, std::int64_t ms, std::uint64_t missing) {
    link.hostNs = static_cast<std::uint64_t>(ms * kMs);
    account.onPacket(link);
    account.onRecordStart(list, link);
    // The first record of each list falls on 0 ms and has no predecessor; the verdict is dropped,
    // as no clock jumps here.
    if (ms > 0) (void)account.onMissing(list, missing, 0, false, ms * kMs);
    account.markInOrder(list);
    account.onRecord(list, ms * kMs, ms * kMs);
  };
  for (std::int64_t ms = 0; ms <= 20; ++ms) {
    record(0, ms, 0);
    if (ms % 10 == 0) record(1, ms, 0);
  }
  link.linkLosses = 3; // list 0's records of 21 and 22, list 1's of 30
  record(0, 23, 2);
  for (std::int64_t ms = 24; ms <= 40; ++ms) {
    // The counter stays at 3 from here on. List 1 notices its gap only at 40 ms, long after list 0
    // took two of the three, and must still be given the remaining one instead of a missed cycle.
    record(0, ms, 0);
    if (ms == 40) record(1, ms, 1);
  }
  const std::vector<LossStretch> expected{
      {0, 20 * kMs, 23 * kMs, LossStretch::Cause::packetsLost, 2, LossCount::about},
      {1, 20 * kMs, 40 * kMs, LossStretch::Cause::packetsLost, 1, LossCount::about}};
  EXPECT_EQ(account.stretches(), expected);
  EXPECT_EQ(account.statistics().missedCycles, 0u);
}

} // namespace
} // namespace q7::xcp
