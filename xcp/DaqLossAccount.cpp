#include "xcp/DaqLossAccount.h"

#include <algorithm>
#include <cmath>

#include "xcp/TimestampUnwrapper.h"

namespace q7::xcp {

namespace {
// Host time a list's first record may have waited in a held receiver
// beyond a transmission delay: its records' count is checked against the
// host time since, and a receiver held longer makes that time short.
constexpr std::int64_t kFirstRecordHeldNs = 10'000'000'000;
} // namespace

DaqLossAccount::DaqLossAccount(std::vector<List> lists) {
  lists_.reserve(lists.size());
  for (const List& list : lists) {
    ListState state;
    state.traits = list;
    lists_.push_back(state);
  }
  // Every list's packets per ns, where every list has a cycle to tell it by.
  for (const ListState& state : lists_) {
    if (state.traits.cycleNs == 0) {
      packetsPerNs_ = 0;
      break;
    }
    packetsPerNs_ += static_cast<double>(state.traits.odts) / static_cast<double>(state.traits.cycleNs);
  }
}

void DaqLossAccount::onPacket(const PacketTime& time) {
  // What the link lost before the first DTO is no list's.
  if (!linkSeen_) {
    linkLossesSeen_ = time.linkLosses;
    lossesClaimed_ = time.linkLosses + uncounted_;
    linkLateSeen_ = time.linkLate;
    linkSeen_ = true;
  }
  // A packet held back on the way is lost only until it comes.
  if (time.linkLate > linkLateSeen_) {
    takeBackLate(time.linkLate - linkLateSeen_);
    linkLateSeen_ = time.linkLate;
  }
  linkLossesSeen_ = std::max(linkLossesSeen_, time.linkLosses);
  lossCountRange_ = time.lossCountRange;
}

void DaqLossAccount::onRecordStart(std::size_t index, const PacketTime& time) {
  ListState& list = lists_[index];
  list.linkLosses = time.linkLosses;
  list.linkBreaks = time.linkBreaks;
}

std::uint64_t DaqLossAccount::onLostOdts(std::uint64_t lost) {
  // ODTs of a record are lost on the link when it lost packets just now.
  const std::uint64_t onLink = std::min(lost, unclaimed());
  lossesClaimed_ += onLink;
  lostOdtsOnLink_.fetch_add(onLink, std::memory_order_relaxed);
  return onLink;
}

bool DaqLossAccount::lostSinceInOrder(std::size_t index) const {
  const ListState& list = lists_[index];
  return list.hasPrevious &&
         (list.linkLosses != list.previousLinkLosses || list.linkBreaks != list.previousLinkBreaks);
}

void DaqLossAccount::markInOrder(std::size_t index) {
  ListState& list = lists_[index];
  list.previousLinkLosses = list.linkLosses;
  list.previousLinkBreaks = list.linkBreaks;
  list.previousUncounted = uncounted_;
  list.hasPrevious = true;
}

void DaqLossAccount::addUncounted(std::uint64_t packets) {
  uncounted_ += packets;
  lostUncounted_.store(uncounted_, std::memory_order_relaxed);
}

// A record that never came was lost on the link, or the ECU did not sample
// its cycle. The link's losses in the list's interval that no other list
// took are its records, as many as they cover whole; where the losses are
// counted modulo a range, whole ranges more were lost when the time stamps
// show that many records more missing. Across a loss the link could not
// count, the records missing may have been lost or never sent: they are
// neither lost packets nor missed cycles. The overload bit of the DTO after
// them says the ECU sampled them and could not send them. The rest are the
// ECU's missed cycles.
DaqLossAccount::Missing DaqLossAccount::onMissing(std::size_t index, std::uint64_t missing, std::uint64_t dropped,
                                                  bool overloaded, std::int64_t hostNs) {
  ListState& list = lists_[index];
  const std::uint64_t cycleNs = list.traits.cycleNs;
  if (cycleNs != 0 && list.cyclesAccounted > 0) {
    // No list has more cycles than the host's clock had since its first
    // record: time stamps that say so are a clock that jumped, whatever
    // the link lost.
    const double elapsedNs = static_cast<double>(std::max<std::int64_t>(hostNs - list.firstHostNs, 0)) +
                             static_cast<double>(kMaxTransmissionDelayNs + kFirstRecordHeldNs);
    const double cycles = elapsedNs / static_cast<double>(cycleNs) * (1 + 10 * kClockDrift) + 2;
    if (static_cast<double>(list.cyclesAccounted) + static_cast<double>(dropped + missing) > cycles)
      return Missing::clockJumped;
  }
  list.cyclesAccounted += dropped + missing;
  if (missing == 0) return Missing::counted;

  const std::uint64_t odts = std::max<std::uint64_t>(list.traits.odts, 1);
  const std::uint64_t counted = list.linkLosses - list.previousLinkLosses;
  std::uint64_t inInterval = counted + (uncounted_ - list.previousUncounted);
  bool rangesFound = false;
  if (counted > 0 && lossCountRange_ > 0) {
    // The packets of every list that the stretch of this list's missing
    // records held, against those counted and found before: whole ranges
    // more went unseen (to the nearest: the other lists may lack a record
    // or two of it).
    const double packets =
        static_cast<double>(missing) *
        (packetsPerNs_ > 0 ? static_cast<double>(cycleNs) * packetsPerNs_ : static_cast<double>(odts));
    const double beyond = (packets - static_cast<double>(inInterval)) / static_cast<double>(lossCountRange_);
    if (beyond >= 0.5) {
      const auto ranges = static_cast<std::uint64_t>(std::llround(beyond));
      addUncounted(ranges * lossCountRange_);
      inInterval += ranges * lossCountRange_;
      rangesFound = true;
    }
  }
  const std::uint64_t records = std::min(missing, std::min(inInterval, unclaimed()) / odts);
  lossesClaimed_ += records * odts;
  if (records > 0) {
    // Exact where the link's count and the time stamps agree to the packet.
    list.lostOnLinkExact = list.lostOnLink == 0 && !rangesFound && records == missing && inInterval == records * odts;
    list.lostOnLink += records;
  }
  missing -= records;
  if (missing > 0 && list.linkBreaks != list.previousLinkBreaks) {
    missingAcrossOverruns_.fetch_add(missing, std::memory_order_relaxed);
    list.acrossOverrun += missing;
    missing = 0;
  }
  if (missing > 0 && overloaded) {
    recordsLostInOverload_.fetch_add(missing, std::memory_order_relaxed);
    list.lostInOverload += missing;
    missing = 0;
  }
  if (missing > 0) missedCycles_.fetch_add(missing, std::memory_order_relaxed);
  return Missing::counted;
}

void DaqLossAccount::keep(const ListState& list, std::size_t index, std::int64_t toNs, LossStretch::Cause cause,
                          std::uint64_t records, LossCount count) {
  std::lock_guard lock(stretchesMutex_);
  stretches_.push_back({index, list.lastRecordNs, toNs, cause, count == LossCount::unknown ? 0 : records, count});
}

void DaqLossAccount::takeBackLate(std::uint64_t packets) {
  std::lock_guard lock(stretchesMutex_);
  for (auto stretch = stretches_.rbegin(); stretch != stretches_.rend() && packets > 0;) {
    if (stretch->cause != LossStretch::Cause::packetsLost || stretch->count == LossCount::unknown) {
      ++stretch;
      continue;
    }
    const std::uint64_t odts = std::max<std::uint64_t>(lists_[stretch->list].traits.odts, 1);
    const std::uint64_t records = std::min(stretch->records, (packets + odts - 1) / odts);
    stretch->records -= records;
    packets -= std::min(packets, records * odts);
    if (stretch->records == 0) {
      stretch = std::make_reverse_iterator(stretches_.erase(std::next(stretch).base()));
    } else {
      stretch->count = LossCount::about;
      ++stretch;
    }
  }
}

void DaqLossAccount::onRecord(std::size_t index, std::int64_t timeNs, std::int64_t hostNs) {
  ListState& list = lists_[index];
  if (list.cyclesAccounted == 0) list.firstHostNs = hostNs;
  list.cyclesAccounted += 1;
  if (list.hasRecord) {
    // Without time stamps to count by, a loss of the link may have taken
    // records of this list, none can tell how many; with them, a list that
    // lacks no record across it lost nothing there.
    const bool byTime = list.traits.cycleNs != 0;
    if (list.linkBreaks != list.breaksAtRecord && (!byTime || list.acrossOverrun > 0))
      keep(list, index, timeNs, LossStretch::Cause::overrun, list.acrossOverrun,
           byTime ? LossCount::upTo : LossCount::unknown);
    // Time stamps that stepped or jumped cannot tell what the link's loss
    // took of the list either.
    const bool told = byTime && list.lostOnLink > 0;
    if (list.linkLosses != list.lossesAtRecord && (!byTime || told || list.stampsUnreliable))
      keep(list, index, timeNs, LossStretch::Cause::packetsLost, list.lostOnLink,
           !told ? LossCount::unknown : list.lostOnLinkExact ? LossCount::exact : LossCount::about);
    if (list.lostInOverload > 0)
      keep(list, index, timeNs, LossStretch::Cause::overload, list.lostInOverload, LossCount::about);
  }
  list.lostOnLink = 0;
  list.lostOnLinkExact = false;
  list.acrossOverrun = 0;
  list.lostInOverload = 0;
  list.stampsUnreliable = false;
  list.hasRecord = true;
  list.lastRecordNs = timeNs;
  list.lossesAtRecord = list.linkLosses;
  list.breaksAtRecord = list.linkBreaks;
}

void DaqLossAccount::reset() {
  for (ListState& list : lists_) {
    const List traits = list.traits;
    list = ListState{};
    list.traits = traits;
  }
  linkSeen_ = false;
}

DaqLossAccount::Stats DaqLossAccount::statistics() const {
  return {missedCycles_.load(), lostOdtsOnLink_.load(), lostUncounted_.load(), recordsLostInOverload_.load(),
          missingAcrossOverruns_.load()};
}

std::vector<LossStretch> DaqLossAccount::stretches(std::size_t most) const {
  std::lock_guard lock(stretchesMutex_);
  return {stretches_.begin(), stretches_.begin() + static_cast<std::ptrdiff_t>(std::min(most, stretches_.size()))};
}

std::size_t DaqLossAccount::stretchCount() const {
  std::lock_guard lock(stretchesMutex_);
  return stretches_.size();
}

} // namespace q7::xcp
