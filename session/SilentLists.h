#pragma once
// The lists of a running measurement that stop delivering while the ECU's
// other lists go on, as when the slave's transmit queue is full for some of
// them: missed cycles are counted from the gap between two records, and a
// list that never sends again has no second one.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace q7::session {

// One silence: a list, and when its last record before it came.
struct ListSilence {
  std::size_t list = 0;     // index into the plan's lists
  std::int64_t sinceNs = 0; // after the start of DAQ
};

// One silence as the recording keeps it, on the clock of the record times:
// from the list's last record before it (the start when it had none) to its
// first record after it, or the end.
struct SilentStretch {
  std::size_t list = 0;
  std::int64_t fromNs = 0;
  std::int64_t toNs = 0;
};

class SilentListWatch {
public:
  struct List {
    std::string name;           // as its recording group is named
    std::uint64_t periodNs = 0; // 0: no cycle, not watched
    // The decoder counts the cycles of a gap from the list's time stamps
    // once a record comes again; without them the watch counts them.
    bool decoderCountsGaps = false;
  };
  SilentListWatch(std::vector<List> lists, std::int64_t startedNs);

  // Any thread that hands on records (the receive thread): when the record
  // came, and its time stamp as recorded.
  void onRecord(std::size_t list, std::int64_t hostNs, std::int64_t recordNs);
  // The same for a record whose DTOs came but that the decoder dropped for
  // what they carried: the list is not silent, and its cycle is no missed
  // one (its fault is counted as what it was).
  void onDroppedRecord(std::size_t list, std::int64_t hostNs);
  // The supervisor, every heartbeat: a list with a cycle that has delivered
  // nothing for ten of its cycles and at least a second, while another list
  // delivered after that, is told once per silence, as
  // "list 1 \"10ms\" silent since 2.25 s".
  std::vector<std::string> check(std::int64_t nowNs);
  // Missed cycles of the silences up to nowNs: up to the next record of a
  // list that came back (when the decoder does not count them), else up to
  // nowNs.
  std::uint64_t missedCycles(std::int64_t nowNs) const;
  std::vector<ListSilence> silences() const;
  // The lists with a cycle that have had no record up to nowNs, for as long
  // as would make them silent, while another list has; any thread.
  std::size_t listsWithoutRecord(std::int64_t nowNs) const;
  // Every silence told so far, those still lasting up to endNs.
  std::vector<SilentStretch> stretches(std::int64_t endNs) const;

private:
  struct Watched {
    List list;
    std::atomic<std::int64_t> lastNs{0};    // host time of its last record; 0: none yet
    std::atomic<std::int64_t> resumedNs{0}; // of the first record after a silence told
    std::atomic<std::int64_t> lastRecordNs{0};    // record time of the last record
    std::atomic<std::int64_t> resumedRecordNs{0}; // and of the first one after a silence told
    std::atomic<bool> silent{false};
    // The last record before the silence, by host and by record time
    // (supervisor, under mutex_): the start when it had none, and lastNs
    // as it was then (0 when it had none).
    std::int64_t silentAfterNs = 0;
    std::int64_t lastAtSilenceNs = 0;
    std::int64_t silentAfterRecordNs = 0;
  };
  // Where a silent list's stretch ends: its first record after the silence.
  static std::int64_t resumedAt(const Watched& watched);

  std::unique_ptr<Watched[]> lists_;
  std::size_t count_ = 0;
  std::int64_t startedNs_ = 0;
  mutable std::mutex mutex_; // silences_, ended_, settledCycles_ and each silentAfter
  std::vector<ListSilence> silences_;
  std::vector<SilentStretch> ended_; // of the lists that came back
  std::uint64_t settledCycles_ = 0;
};

} // namespace q7::session
