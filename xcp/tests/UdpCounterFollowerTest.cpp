// The CTR of a slave's packets on UDP, followed: copies, losses, and slaves
// whose CTR counts nothing.
#include "xcp/UdpCounterFollower.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace q7::xcp;

namespace {

using Kind = UdpCounterFollower::Kind;

// One packet as the follower gets it. In the braces of the tables below, fields left out take the
// defaults: {3} is an intact DTO with CTR 3 in a datagram of its own, with no kernel drops.
struct Step {
  std::uint16_t counter;
  Kind kind = Kind::dto;
  std::uint8_t content = 0;     // the packet's bytes: its kind's PID, then this
  // Datagrams dropped just before this one, not a running total.
  std::uint64_t kernelDrops = 0;
  bool restartExpected = false; // a CONNECT goes out before it
  bool damaged = false;         // cut short, its CTR read
  bool sameDatagram = false;    // in the datagram of the step before
};

struct Followed {
  std::uint64_t lost = 0;
  std::uint64_t dropped = 0; // copies
  bool commandsIgnored = false;
  bool dtosIgnored = false;
  std::uint64_t lostInKernelDrops = 0;
  UdpCounterFollower::Certainty certainty = UdpCounterFollower::Certainty::exact;
};

// Plays the steps into a fresh follower in the order the calls need: the restart is announced,
// then the datagram begins, then its packets follow. The copies reported packet by packet have to
// match the follower's own count.
Followed follow(const std::vector<Step>& steps) {
  UdpCounterFollower follower;
  std::uint64_t dropped = 0;
  for (const Step& step : steps) {
    // Without this, an answer with CTR 0 after 60001 would read as 5534 packets lost; a CONNECT
    // makes it a new start.
    if (step.restartExpected) follower.expectRestart();
    if (!step.sameDatagram) follower.beginDatagram(step.kernelDrops);
    if (step.damaged) {
      follower.followDamaged(step.counter);
      continue;
    }
    // The bytes matter as well as the CTR: a packet with a CTR seen before is a copy when its
    // bytes are the same too, so steps differ in content where they are meant as different
    // packets.
    const std::vector<std::uint8_t> packet{step.kind == Kind::dto ? std::uint8_t{0} : std::uint8_t{0xFF},
                                           step.content};
    if (follower.follow(step.counter, step.kind, packet).copy) ++dropped;
  }
  EXPECT_EQ(dropped, follower.copies());
  return {follower.lost(),           dropped, follower.ignores(Kind::command), follower.ignores(Kind::dto),
          follower.lostInKernelDrops(), follower.certainty()};
}

std::vector<Step> dtos(std::uint16_t from, std::uint16_t to) {
  std::vector<Step> steps;
  // The loop counts in 32 bits: a 16-bit counter could not get past `to` when that is 65535, and
  // the loop would not end.
  for (std::uint32_t c = from; c <= to; ++c) steps.push_back({static_cast<std::uint16_t>(c), Kind::dto, 1});
  return steps;
}

// Datagrams of DTOs with CTRs from `from` on, `sizes[i]` DTOs in the i-th;
// the kernel dropped `drops` datagrams before the first.
std::vector<Step> datagrams(std::uint32_t from, const std::vector<std::uint32_t>& sizes, std::uint64_t drops = 0) {
  std::vector<Step> steps;
  for (const std::uint32_t size : sizes)
    for (std::uint32_t i = 0; i < size; ++i, ++from) {
      // `from` runs on in 32 bits and is cut to the CTR's 16 here, so callers can write a gap
      // wider than the range: 290 + 86043 = 86333 goes out as CTR 20797.
      Step step{static_cast<std::uint16_t>(from), Kind::dto, 1};
      step.sameDatagram = i > 0;
      step.kernelDrops = steps.empty() ? drops : 0;
      steps.push_back(step);
    }
  return steps;
}

std::vector<Step> joined(std::vector<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

} // namespace

TEST(UdpCounterFollower, CountsLossesAndCopiesOnceAndTellsACounterThatCountsNothing) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::uint64_t lost, dropped;
    bool commandsIgnored = false, dtosIgnored = false;
  };
  // A gap counts at once and is taken back when the packet turns up: in 10, 12, 11, 13 the 12
  // makes one loss and the 11 undoes it, even when it comes cut short. From 0 to 40001 is more
  // than half the range and could be a step back of 25535; 40002 after it settles it as 40000
  // lost. An answer from before the first one seen is dropped, while one whose CTR came before
  // with other bytes is taken. The last two cases have CTRs that count nothing, found out for
  // answers and DTOs separately.
  const std::vector<Case> cases = {
      {"in line, across the wrap", dtos(65530, 65535), 0, 0},
      {"DTOs skipped", {{0}, {3}, {4}}, 2, 0},
      {"a copy at once", {{5, Kind::dto, 7}, {5, Kind::dto, 7}, {6}}, 0, 1},
      {"a copy 50 packets late", joined({dtos(0, 99), {{50, Kind::dto, 1}}, dtos(100, 101)}), 0, 1},
      {"the CTR before with other bytes", {{5, Kind::dto, 7}, {5, Kind::dto, 8}, {6}}, 0, 0},
      {"a stale DTO", {{10}, {11}, {5, Kind::dto, 9}, {12}}, 0, 0},
      {"an answer lost", {{10, Kind::command, 1}, {12, Kind::command, 2}, {13}}, 1, 0},
      {"an answer behind with other bytes is taken",
       {{8, Kind::command, 1}, {9, Kind::command, 2}, {10, Kind::command, 3}, {9, Kind::command, 4}, {11}}, 0, 0},
      {"an answer sent before the first is dropped",
       {{10, Kind::command, 1}, {11, Kind::command, 2}, {9, Kind::command, 3}, {12}}, 0, 1},
      {"an answer sent before CONNECT's, after a DTO",
       {{100, Kind::command, 1, 0, true}, {101}, {99, Kind::command, 2}, {102, Kind::command, 3}}, 0, 1},
      {"a DTO held back: 10, 12, 11, 13", {{10}, {12}, {11}, {13}}, 0, 0},
      {"an answer overtaken by a DTO", {{10}, {12}, {11, Kind::command, 1}, {13}}, 0, 0},
      {"an answer ahead of a DTO held back", {{10}, {12, Kind::command, 1}, {11}, {13}}, 0, 0},
      {"DTOs held back a long way", joined({dtos(0, 99), dtos(103, 1300), dtos(100, 102), dtos(1301, 1302)}), 0, 0},
      {"a held-back DTO, then its copy", {{10}, {12}, {11}, {11}, {13}}, 0, 1},
      {"a datagram of three, copied 100 packets later",
       joined({datagrams(0, {3}), dtos(3, 102), datagrams(0, {3}), dtos(103, 104)}), 0, 3},
      {"a copy 1150 packets late", joined({dtos(0, 1199), {{50, Kind::dto, 1}}, dtos(1200, 1201)}), 0, 1},
      {"a DTO cut short comes late", {{10}, {12}, {11, Kind::dto, 0, 0, false, true}, {13}}, 0, 0},
      {"40000 lost, read as a step back", {{0}, {40001}, {40002}}, 40000, 0},
      {"a packet cut short", {{0}, {1, Kind::dto, 0, 0, false, true}, {2}}, 0, 0},
      {"a restart answers CONNECT anew",
       {{60000}, {60001}, {0, Kind::command, 1, 0, true}, {1, Kind::command, 2}, {2}}, 0, 0},
      {"random on answers, counting DTOs",
       {{100}, {40000, Kind::command, 1}, {101}, {20000, Kind::command, 2}, {102}, {30000, Kind::command, 3}, {103},
        {55555, Kind::command, 4}, {104}},
       0, 0, true, false},
      {"always 0",
       {{0, Kind::command, 1}, {0, Kind::command, 2}, {0, Kind::command, 3}, {0, Kind::command, 4}, {0, Kind::dto, 5},
        {0, Kind::dto, 6}, {0, Kind::dto, 7}, {0, Kind::dto, 8}, {0, Kind::dto, 9}},
       0, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Followed outcome = follow(c.steps);
    EXPECT_EQ(outcome.lost, c.lost);
    EXPECT_EQ(outcome.dropped, c.dropped);
    EXPECT_EQ(outcome.commandsIgnored, c.commandsIgnored);
    EXPECT_EQ(outcome.dtosIgnored, c.dtosIgnored);
  }
}

// The kernel counts the datagrams it dropped, the CTR the packets modulo
// its range: the datagrams that came tell how many packets one holds.
TEST(UdpCounterFollower, PacketsInDatagramsTheKernelDroppedAreCountedWithTheCertaintyTheyHave) {
  using Certainty = UdpCounterFollower::Certainty;
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::uint64_t lost, lostInKernelDrops;
    Certainty certainty;
  };
  // Parentheses, not braces: ten datagrams of 29 packets each.
  const std::vector<std::uint32_t> ten29(10, 29);
  // The CTR gives the loss modulo 65536 and the drops tell how many whole ranges to add. From 0 to
  // CTR 18928 are 18927 lost, and 149999 datagrams of one packet make that 18927 + 2 * 65536 =
  // 149999. With 29 a datagram, 2967 drops are 86043 packets, which fits the CTR's 20507 plus one
  // range. Sizes of 28 to 30 leave only a mean, hence about. With no DTO datagram to go by, 5000
  // drops hold at least 5000 packets: the CTR's 4464 is too few, and 70000 is the next number that
  // fits.
  const std::vector<Case> cases = {
      {"one packet a datagram, past the range",
       {{0}, {static_cast<std::uint16_t>(150000 % 65536), Kind::dto, 1, 149999}}, 149999, 149999, Certainty::exact},
      {"29 a datagram, 2967 datagrams dropped",
       joined({datagrams(0, ten29), datagrams(290 + 86043, ten29, 2967)}), 86043, 86043, Certainty::exact},
      {"29 a datagram, 6420 datagrams dropped",
       joined({datagrams(0, ten29), datagrams(290 + 6420 * 29, ten29, 6420)}), 6420 * 29, 6420 * 29,
       Certainty::exact},
      {"28 to 30 a datagram, reckoned",
       joined({datagrams(0, {28, 30, 29, 28, 30}), datagrams(145 + 6420 * 29 + 7, ten29, 6420)}), 6420 * 29 + 7,
       6420 * 29 + 7, Certainty::about},
      {"before any datagram of DTOs came",
       joined({{{0, Kind::command, 1}}, datagrams(1 + 70000, {29}, 5000)}), 70000, 70000, Certainty::atLeast},
      {"one lost on the way besides", joined({datagrams(0, {1, 1, 1}), datagrams(3 + 4, {1, 1}, 3)}), 4, 3,
       Certainty::exact},
      {"no drops", joined({datagrams(0, ten29), datagrams(300, ten29)}), 10, 0, Certainty::exact},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Followed outcome = follow(c.steps);
    EXPECT_EQ(outcome.lost, c.lost);
    EXPECT_EQ(outcome.lostInKernelDrops, c.lostInKernelDrops);
    EXPECT_EQ(outcome.certainty, c.certainty);
  }
}

// DTOs whose CTR is random: the losses counted before the follower found
// out are taken back, and later ones are not counted.
TEST(UdpCounterFollower, LossesOfACounterThatCountsNothingAreTakenBack) {
  // From 100 to 30000 alone reads as 29899 lost, and 9500 after 9000 would add 499. A total of 0
  // shows that both the early losses and the later ones are gone. The contents differ so that no
  // step can pass for a copy.
  const Followed outcome = follow({{100}, {30000, Kind::dto, 1}, {2000, Kind::dto, 2}, {50000, Kind::dto, 3},
                                  {9000, Kind::dto, 4}, {9500, Kind::dto, 5}});
  EXPECT_TRUE(outcome.dtosIgnored);
  EXPECT_EQ(outcome.lost, 0u);
}
