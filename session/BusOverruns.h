#pragma once
// The frames a passive bus lost to overruns of its CAN adapter's receive
// queue: how many, as the cycles of its messages tell, and the stretch of
// each overrun as its recording keeps it.
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "dbc/Database.h"
#include "session/SilentBus.h"

namespace q7::session {

// One measurement at a time, on one thread at a time (the receive thread
// while frames and bus events come, the owner before and after); the counts
// may be read from any thread.
class BusOverrunWatch {
public:
  explicit BusOverrunWatch(const dbc::Database& database);
  void start(std::int64_t nowNs);
  // The adapter reported frames lost before the next one it hands over.
  void onOverrun();
  // A frame of the database's message `message`, by the adapter's arrival
  // time and the record time it gets: the stretch of an overrun that it
  // ends, from the message's frame before the frames it lacks to it. Frames
  // the queue held from before the loss are read after the overrun is
  // told: a message's frames that follow its last one by a cycle are those,
  // and the first that follows by more tells what it lost.
  std::optional<BusSilence> onFrame(std::size_t message, std::int64_t arrivalNs, std::int64_t recordNs);
  // The stop at nowNs: the stretch of an overrun no frame ended.
  std::optional<BusSilence> stop(std::int64_t nowNs);

  std::uint64_t overruns() const { return overruns_.load(std::memory_order_relaxed); }
  // The frames of cyclic messages missing across overruns, as each
  // message's next frame tells.
  std::uint64_t lostFrames() const { return lostFrames_.load(std::memory_order_relaxed); }
  // Whether more may have been lost: a message without a cycle, or one
  // that did not come again.
  bool lostFramesAtLeast() const;

private:
  std::vector<std::int64_t> cycleNs_;      // per message; 0: none
  std::vector<std::int64_t> lastArrival_;  // per message; 0: none yet
  std::vector<std::int64_t> lastRecord_;   // per message: the record time of its last frame
  bool anyCyclic_ = false;
  std::vector<bool> acrossOverrun_;        // per message: its next frame follows an overrun
  std::optional<std::int64_t> openFromNs_; // the stretch of an overrun no frame ended yet
  std::int64_t lastRecordNs_ = 0;
  std::atomic<std::uint64_t> overruns_{0};
  std::atomic<std::uint64_t> lostFrames_{0};
  std::atomic<bool> uncounted_{false}; // an overrun lost frames of a message without a cycle
  std::atomic<bool> pending_{false};   // messages whose next frame has not come since an overrun
};

} // namespace q7::session
