#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace q7::storage {

// Adds [from, to) to runs of first -> end, joining the runs it touches or
// overlaps.
void joinRun(std::map<std::uint64_t, std::uint64_t>& runs, std::uint64_t from, std::uint64_t to);

// Where the records of a group lie in its record file, and which of them the
// reader leaves out. Records are counted in slots, the writer's numbering,
// in which the time index and the pyramid count as well. Slot s lies at
// base + s * entrySize, with base 32 (the header) unless a stretch of bytes
// was put into the file or taken out of it before the slot: the slots after
// it then form a run with a base of its own. A layout is a snapshot: the
// checker makes a new one when it learns more, and queries keep theirs.
struct RecordLayout {
  struct Run {
    std::uint64_t first = 0; // its first slot; it ends where the next run begins
    std::int64_t base = 32;
  };

  std::uint32_t entrySize = 0;
  std::uint64_t slots = 0; // [0, slots) may be read; the last one is kept
  std::vector<Run> runs{Run{}};
  std::map<std::uint64_t, std::uint64_t> lost; // first slot -> end: left out, never read
  std::uint64_t lostSlots = 0;                 // within [0, slots)
  // The time index: its first `indexEntries` entries may be used, except
  // the ones in `badIndexEntries`, which disagree with their neighbours,
  // and the stretches in `failedIndex` (first -> end), whose pages fail
  // their block sums.
  std::uint64_t indexEntries = 0;
  std::set<std::uint64_t> badIndexEntries;
  std::map<std::uint64_t, std::uint64_t> failedIndex;

  std::int64_t baseOf(std::uint64_t slot) const;
  std::uint64_t offsetOf(std::uint64_t slot) const {
    return static_cast<std::uint64_t>(baseOf(slot)) + slot * entrySize;
  }
  bool isLost(std::uint64_t slot) const;
  bool isBadIndex(std::uint64_t entry) const;
  std::uint64_t lostIn(std::uint64_t from, std::uint64_t to) const;
  // The first kept slot at or after `slot`; `slots` when there is none.
  std::uint64_t keptFrom(std::uint64_t slot) const;
  // The last kept slot before `slot`.
  std::optional<std::uint64_t> keptBefore(std::uint64_t slot) const;
  // Time-index blocks whose 16 slots all lie in the records.
  std::uint64_t indexBlocks() const;

  // Marks [from, to) lost, merged with the lost slots around it.
  void lose(std::uint64_t from, std::uint64_t to);
  // Places [from, to) at `base` (to UINT64_MAX: every slot from `from` on);
  // runs of one base are merged.
  void setBase(std::uint64_t from, std::uint64_t to, std::int64_t base);
  // Ends the slots at `end`, and before the lost slots that would end them.
  void endAt(std::uint64_t end);
};

} // namespace q7::storage
