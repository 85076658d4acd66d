/*
 * Estimates what each overrun lost from the gap it leaves in a message's cycle. onOverrun marks
 * every message and opens a stretch; onFrame then settles the marks one message at a time and
 * returns the stretch once a frame shows the loss. start must come before a measurement, as it
 * clears the per-message state, and stop hands over a stretch still open.
 */
#include "session/BusOverruns.h"

#include <algorithm>
#include <cmath>

namespace q7::session {

BusOverrunWatch::BusOverrunWatch(const dbc::Database& database)
    : lastArrival_(database.messages.size(), 0), lastRecord_(database.messages.size(), 0),
      acrossOverrun_(database.messages.size(), false) {
  cycleNs_.reserve(database.messages.size());
  for (const dbc::Message& message : database.messages) {
    cycleNs_.push_back(message.cycleTimeMs ? static_cast<std::int64_t>(*message.cycleTimeMs) * 1'000'000 : 0);
    anyCyclic_ = anyCyclic_ || cycleNs_.back() > 0;
  }
}

void BusOverrunWatch::start(std::int64_t nowNs) {
  std::fill(lastArrival_.begin(), lastArrival_.end(), 0);
  std::fill(lastRecord_.begin(), lastRecord_.end(), 0);
  std::fill(acrossOverrun_.begin(), acrossOverrun_.end(), false);
  openFromNs_.reset();
  // An overrun before the first frame thus opens its stretch at the start of the measurement.
  lastRecordNs_ = nowNs;
  overruns_ = 0;
  lostFrames_ = 0;
  uncounted_ = false;
  pending_ = false;
}

void BusOverrunWatch::onOverrun() {
  overruns_.fetch_add(1, std::memory_order_relaxed);
  std::fill(acrossOverrun_.begin(), acrossOverrun_.end(), true);
  pending_ = true;
  // A further overrun while a stretch is open keeps the earlier beginning, so both end as one
  // stretch.
  if (!openFromNs_) openFromNs_ = lastRecordNs_;
}

std::optional<BusSilence> BusOverrunWatch::onFrame(std::size_t message, std::int64_t arrivalNs,
                                                   std::int64_t recordNs) {
  // Whether this frame is the first after the frames the overrun lost.
  bool afterLoss = false;
  std::int64_t fromNs = 0;
  if (message < acrossOverrun_.size() && acrossOverrun_[message]) {
    // The adapter stamps each frame as it comes: the cycles between its
    // last frame before the overrun and this one are its frames lost.
    const std::int64_t cycle = cycleNs_[message];
    if (cycle > 0 && lastArrival_[message] != 0) {
      // With a 10 ms cycle, a gap of 40 ms is 4 cycles and 3 lost frames. A gap of 14 ms rounds to
      // 1: nothing is counted and the mark stays for the next frame.
      const auto cycles = std::llround(static_cast<double>(arrivalNs - lastArrival_[message]) / static_cast<double>(cycle));
      if (cycles > 1) {
        lostFrames_.fetch_add(static_cast<std::uint64_t>(cycles - 1), std::memory_order_relaxed);
        acrossOverrun_[message] = false;
        afterLoss = true;
        fromNs = lastRecord_[message];
      }
    } else {
      acrossOverrun_[message] = false;
      uncounted_ = true;
      // Without a cycle to tell by, the first frame read ends the stretch.
      afterLoss = !anyCyclic_;
    }
    pending_ = std::find(acrossOverrun_.begin(), acrossOverrun_.end(), true) != acrossOverrun_.end();
  }
  // An index beyond the database's messages has no state to keep, but its record time still counts
  // below.
  if (message < lastArrival_.size()) {
    lastArrival_[message] = arrivalNs;
    lastRecord_[message] = recordNs;
  }
  lastRecordNs_ = std::max(lastRecordNs_, recordNs);
  if (!openFromNs_ || !afterLoss) return std::nullopt;
  // Frames queued before the loss can move the beginning forward: opened at 100, with the
  // message's last record at 120 and this one at 160, the stretch is 120 to 160.
  const BusSilence stretch{fromNs != 0 ? std::max(fromNs, *openFromNs_) : *openFromNs_, recordNs};
  openFromNs_.reset();
  return stretch;
}

std::optional<BusSilence> BusOverrunWatch::stop(std::int64_t nowNs) {
  if (!openFromNs_) return std::nullopt;
  const BusSilence stretch{*openFromNs_, nowNs};
  openFromNs_.reset();
  return stretch;
}

bool BusOverrunWatch::lostFramesAtLeast() const { return uncounted_.load() || pending_.load(); }

} // namespace q7::session
