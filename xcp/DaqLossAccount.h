#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "xcp/Transport.h"

namespace q7::xcp {

// How far a count of lost records can be believed.
enum class LossCount : std::uint8_t {
  exact,   // a counter of the link says so
  about,   // inferred from the list's time stamps
  upTo,    // the time stamps lack that many; whether they were sent, nothing tells
  unknown, // the list has no time stamps with a cycle to tell by
};

// A stretch of a list in which records were lost, or may have been: from
// the list's record before (its time) to its first one after (its time), on
// the clock of the record times.
struct LossStretch {
  enum class Cause : std::uint8_t {
    packetsLost, // the link counted packets it lost (UDP counter steps, serial frames that failed their check)
    overrun,     // a CAN adapter's receive queue overran: frames lost that nobody counted
    overload,    // the ECU could not send them, as the overload bit of the DTO after them says
  };
  std::size_t list = 0; // index into the plan's lists
  std::int64_t fromNs = 0;
  std::int64_t toNs = 0;
  Cause cause = Cause::packetsLost;
  std::uint64_t records = 0; // 0 with LossCount::unknown
  LossCount count = LossCount::unknown;
  bool operator==(const LossStretch&) const = default;
};

// What a decoder knows of the records a list lacks, each counted once as
// one kind of thing: lost on the link, missing across a loss nobody
// counted, not sent in an overload, or a cycle the ECU missed. The decoder
// tells it of every packet, each record's start and end and the records
// its list's time stamps show missing; it keeps the stretches they fall in.
//
// Receive thread, but for statistics() and stretches().
class DaqLossAccount {
public:
  struct List {
    std::uint64_t odts = 1;
    // Its cycle, where its time stamps count the records between two: 0
    // where they cannot (no time stamp, no cycle, a stamp that wraps too
    // soon).
    std::uint64_t cycleNs = 0;
  };
  struct Stats {
    std::uint64_t missedCycles = 0;
    std::uint64_t lostOdtsOnLink = 0;
    std::uint64_t lostUncounted = 0;
    std::uint64_t recordsLostInOverload = 0;
    std::uint64_t missingAcrossOverruns = 0;
  };
  // The result of records found missing.
  enum class Missing : std::uint8_t { counted, clockJumped };

  explicit DaqLossAccount(std::vector<List> lists);

  // Every DTO, before anything else.
  void onPacket(const PacketTime& time);
  // The first ODT of a list's record.
  void onRecordStart(std::size_t list, const PacketTime& time);
  // ODTs missing from a record; returns those the link's losses explain.
  std::uint64_t onLostOdts(std::uint64_t lost);
  // Whether the link lost anything since the list's last record in order.
  bool lostSinceInOrder(std::size_t list) const;
  // The record just started follows the list's last one in order: losses
  // are counted from it on.
  void markInOrder(std::size_t list);
  // `missing` records of the list never came before the current one, which
  // arrived at hostNs, after `dropped` that came but were dropped;
  // overloaded: the current record's DTO carried the overload bit. More
  // records than the host's clock has had cycles for since the list's first
  // are a clock that jumped, and count as nothing.
  Missing onMissing(std::size_t list, std::uint64_t missing, std::uint64_t dropped, bool overloaded,
                    std::int64_t hostNs);
  // The list's time stamps stepped back or jumped ahead since its last
  // record: they cannot tell how many records a loss of the link took.
  void onStampsUnreliable(std::size_t list) { lists_[list].stampsUnreliable = true; }
  // The record was handed out at timeNs (record time), hostNs its arrival.
  void onRecord(std::size_t list, std::int64_t timeNs, std::int64_t hostNs);
  // Forgets what the link told; counts and stretches stay.
  void reset();

  Stats statistics() const;
  // The first `most` stretches, in the order found, and how many there are.
  std::vector<LossStretch> stretches(std::size_t most = SIZE_MAX) const;
  std::size_t stretchCount() const;

private:
  struct ListState {
    List traits;
    // PacketTime::linkLosses and linkBreaks of the current record's first
    // ODT, and of the last record in order; uncounted_ then.
    std::uint64_t linkLosses = 0;
    std::uint64_t linkBreaks = 0;
    std::uint64_t previousLinkLosses = 0;
    std::uint64_t previousLinkBreaks = 0;
    std::uint64_t previousUncounted = 0;
    bool hasPrevious = false;
    // The link's counts at the last record handed out, and its time.
    bool hasRecord = false;
    std::int64_t lastRecordNs = 0;
    std::uint64_t lossesAtRecord = 0;
    std::uint64_t breaksAtRecord = 0;
    // Of the current record: what the list lacks before it, by kind.
    std::uint64_t lostOnLink = 0;
    bool lostOnLinkExact = false;
    std::uint64_t acrossOverrun = 0;
    std::uint64_t lostInOverload = 0;
    bool stampsUnreliable = false;
    // The cycles the list accounted for since its first record (records,
    // dropped and missing), against the host time since then.
    std::int64_t firstHostNs = 0;
    std::uint64_t cyclesAccounted = 0;
  };
  std::uint64_t unclaimed() const { return linkLossesSeen_ + uncounted_ - lossesClaimed_; }
  void addUncounted(std::uint64_t packets);
  void keep(const ListState& list, std::size_t index, std::int64_t toNs, LossStretch::Cause cause,
            std::uint64_t records, LossCount count);
  // Packets counted lost came after all: the latest stretches of packets
  // lost give back as many records.
  void takeBackLate(std::uint64_t packets);

  std::vector<ListState> lists_;
  // The packets every list sends per ns by their cycles; 0 where a list has
  // no cycle to count by.
  double packetsPerNs_ = 0;
  // The link's losses as the DTOs told them: the latest count, the count
  // before the first DTO and what lists took since, the range it counts
  // modulo, and the losses beyond its count that time stamps found.
  bool linkSeen_ = false;
  std::uint64_t linkLossesSeen_ = 0;
  std::uint64_t lossesClaimed_ = 0;
  std::uint64_t lossCountRange_ = 0;
  std::uint64_t uncounted_ = 0;
  std::uint64_t linkLateSeen_ = 0; // PacketTime::linkLate, the latest

  std::atomic<std::uint64_t> missedCycles_{0};
  std::atomic<std::uint64_t> lostOdtsOnLink_{0};
  std::atomic<std::uint64_t> lostUncounted_{0};
  std::atomic<std::uint64_t> recordsLostInOverload_{0};
  std::atomic<std::uint64_t> missingAcrossOverruns_{0};
  mutable std::mutex stretchesMutex_;
  std::vector<LossStretch> stretches_;
};

} // namespace q7::xcp
