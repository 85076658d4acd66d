/*
 * Finds lists that fall silent while others deliver, and counts the cycles they miss. The
 * receiving side only stores times in each list's atomics; check() compares them later, marks a
 * list silent, and on a later call settles the silence once a new record has come. The queries
 * combine the settled silences with those still open. A list can therefore be back but not yet
 * settled, which they recognise by lastNs differing from lastAtSilenceNs.
 */
#include "session/SilentLists.h"

#include <algorithm>
#include <cstdio>

namespace q7::session {

namespace {

// A list is silent after ten of its cycles without a record, and never
// after less than a second: a busy host delays that much.
constexpr std::uint64_t kSilentCycles = 10;
constexpr std::int64_t kSilentAtLeastNs = 1'000'000'000;

// A period of 10 ms gives 100 ms, raised to 1 s; one of 200 ms gives 2 s.
std::int64_t silentAfter(std::uint64_t periodNs) {
  return std::max(static_cast<std::int64_t>(kSilentCycles * periodNs), kSilentAtLeastNs);
}

// Cycles of a list due in (fromNs, toNs].
std::uint64_t cyclesDue(std::int64_t fromNs, std::int64_t toNs, std::uint64_t periodNs) {
  // The division drops a cycle that has begun but is not yet full; a toNs at or before fromNs
  // gives 0 instead of wrapping around as unsigned. The period must not be 0.
  return toNs > fromNs ? static_cast<std::uint64_t>(toNs - fromNs) / periodNs : 0;
}

} // namespace

SilentListWatch::SilentListWatch(std::vector<List> lists, std::int64_t startedNs)
    : lists_(std::make_unique<Watched[]>(lists.size())), count_(lists.size()), startedNs_(startedNs) {
  // Each list is moved into an element that already exists, because the atomics make Watched
  // neither copyable nor movable.
  for (std::size_t i = 0; i < count_; ++i) lists_[i].list = std::move(lists[i]);
}

void SilentListWatch::onRecord(std::size_t list, std::int64_t hostNs, std::int64_t recordNs) {
  if (list >= count_) return;
  Watched& watched = lists_[list];
  watched.lastRecordNs.store(recordNs, std::memory_order_relaxed);
  watched.lastNs.store(hostNs, std::memory_order_relaxed);
  // Only the first record after a silence is noted: resumedNs stays set until check() settles the
  // silence and clears it.
  if (watched.silent.load(std::memory_order_relaxed) && watched.resumedNs.load(std::memory_order_relaxed) == 0) {
    watched.resumedRecordNs.store(recordNs, std::memory_order_relaxed);
    watched.resumedNs.store(hostNs, std::memory_order_relaxed);
  }
}

void SilentListWatch::onDroppedRecord(std::size_t list, std::int64_t hostNs) {
  if (list >= count_) return;
  Watched& watched = lists_[list];
  // Record times are left alone, as a dropped record brings none; resumedAt() then falls back on
  // lastRecordNs.
  watched.lastNs.store(hostNs, std::memory_order_relaxed);
  if (watched.silent.load(std::memory_order_relaxed) && watched.resumedNs.load(std::memory_order_relaxed) == 0)
    watched.resumedNs.store(hostNs, std::memory_order_relaxed);
}

std::int64_t SilentListWatch::resumedAt(const Watched& watched) {
  const std::int64_t resumed = watched.resumedRecordNs.load(std::memory_order_relaxed);
  // The lower bound keeps a stretch from ending before it began, for instance when only dropped
  // records have come since.
  return std::max(resumed != 0 ? resumed : watched.lastRecordNs.load(std::memory_order_relaxed),
                  watched.silentAfterRecordNs);
}

std::vector<std::string> SilentListWatch::check(std::int64_t nowNs) {
  std::vector<std::string> told;
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < count_; ++i) {
    Watched& watched = lists_[i];
    const std::uint64_t periodNs = watched.list.periodNs;
    if (periodNs == 0) continue;
    const std::int64_t last = watched.lastNs.load(std::memory_order_relaxed);
    if (watched.silent.load(std::memory_order_relaxed)) {
      // No newer record, so the silence goes on and is not told a second time.
      if (last == watched.lastAtSilenceNs) continue;
      // It came back: the cycles up to its first record again were missed.
      const std::int64_t resumed = watched.resumedNs.load(std::memory_order_relaxed);
      // resumedNs is still 0 when the record came after check() had read lastNs but before it set
      // silent; the latest record's time then stands in.
      const std::int64_t back = resumed != 0 ? resumed : last;
      const std::uint64_t due = cyclesDue(watched.silentAfterNs, back, periodNs);
      // The last cycle due is the one whose record came. With a period of 100 ms, a last record at
      // 2 s and the next at 5 s, 30 cycles were due and 29 were missed.
      if (!watched.list.decoderCountsGaps && due > 1) settledCycles_ += due - 1;
      ended_.push_back({i, watched.silentAfterRecordNs, resumedAt(watched)});
      watched.silent.store(false, std::memory_order_relaxed);
      watched.resumedNs.store(0, std::memory_order_relaxed);
      watched.resumedRecordNs.store(0, std::memory_order_relaxed);
      continue;
    }
    // A list that has had no record yet is measured from the start.
    const std::int64_t since = last != 0 ? last : startedNs_;
    if (nowNs - since < silentAfter(periodNs)) continue;
    bool othersGoOn = false;
    // Another list must have delivered later than a whole limit after this one stopped. With a 10
    // ms list last heard at 2.25 s, that means a record after 3.25 s; an earlier one could come
    // from a link that failed for all lists.
    for (std::size_t j = 0; j < count_ && !othersGoOn; ++j)
      othersGoOn = j != i && lists_[j].lastNs.load(std::memory_order_relaxed) > since + silentAfter(periodNs);
    if (!othersGoOn) continue; // all silent: the supervisor's own check tells that
    watched.silentAfterNs = since;
    // Kept as read, even when 0, because later calls compare lastNs with it to see whether a
    // record has come.
    watched.lastAtSilenceNs = last;
    watched.silentAfterRecordNs = last != 0 ? watched.lastRecordNs.load(std::memory_order_relaxed) : startedNs_;
    watched.resumedRecordNs.store(0, std::memory_order_relaxed);
    watched.resumedNs.store(0, std::memory_order_relaxed);
    watched.silent.store(true, std::memory_order_relaxed);
    silences_.push_back({i, since - startedNs_});
    char text[160];
    std::snprintf(text, sizeof text, "list %zu \"%s\" silent since %.2f s", i, watched.list.name.c_str(),
                  static_cast<double>(since - startedNs_) / 1e9);
    told.emplace_back(text);
  }
  return told;
}

std::uint64_t SilentListWatch::missedCycles(std::int64_t nowNs) const {
  std::lock_guard lock(mutex_);
  std::uint64_t cycles = settledCycles_;
  for (std::size_t i = 0; i < count_; ++i) {
    const Watched& watched = lists_[i];
    if (!watched.silent.load(std::memory_order_relaxed)) continue;
    if (watched.lastNs.load(std::memory_order_relaxed) != watched.lastAtSilenceNs) continue; // back, not settled yet
    // While the silence lasts every cycle due counts, also for a list whose gaps the decoder
    // counts, since the decoder needs a next record to do so.
    cycles += cyclesDue(watched.silentAfterNs, nowNs, watched.list.periodNs);
  }
  return cycles;
}

// Takes no lock: it reads only atomics and members that stay unchanged after construction.
std::size_t SilentListWatch::listsWithoutRecord(std::int64_t nowNs) const {
  std::size_t without = 0;
  bool anyRecord = false;
  for (std::size_t i = 0; i < count_; ++i) {
    const Watched& watched = lists_[i];
    if (watched.lastNs.load(std::memory_order_relaxed) != 0) {
      anyRecord = true;
      continue;
    }
    // A list on an event without a cycle may have had nothing to send; one
    // with a cycle lacks its records once it would count as silent.
    const std::uint64_t periodNs = watched.list.periodNs;
    if (periodNs != 0 && nowNs - startedNs_ > silentAfter(periodNs)) ++without;
  }
  // No list with a record: the link is what failed, and the supervisor says so.
  return anyRecord ? without : 0;
}

std::vector<ListSilence> SilentListWatch::silences() const {
  std::lock_guard lock(mutex_);
  return silences_;
}

std::vector<SilentStretch> SilentListWatch::stretches(std::int64_t endNs) const {
  std::lock_guard lock(mutex_);
  std::vector<SilentStretch> all = ended_;
  for (std::size_t i = 0; i < count_; ++i) {
    const Watched& watched = lists_[i];
    if (!watched.silent.load(std::memory_order_relaxed)) continue;
    const bool back = watched.lastNs.load(std::memory_order_relaxed) != watched.lastAtSilenceNs;
    // A list that is back but not settled ends at its resumption; one still silent ends at endNs,
    // or at its own start if endNs lies before that.
    all.push_back({i, watched.silentAfterRecordNs, back ? resumedAt(watched) : std::max(endNs, watched.silentAfterRecordNs)});
  }
  return all;
}

} // namespace q7::session
