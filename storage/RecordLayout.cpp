/*
 * Answers where a slot lies in the record file and whether it is left out, and makes the edits
 * from which a layout is built. Lookups bisect: upper_bound finds the first run or stretch that
 * begins after the slot, and the one before it decides. That works because joinRun keeps the lost
 * stretches disjoint and setBase keeps the runs rising; lostSlots follows them through lose and
 * endAt.
 */
#include "storage/RecordLayout.h"

#include <algorithm>

#include "storage/GroupFileFormat.h"

namespace q7::storage {

std::int64_t RecordLayout::baseOf(std::uint64_t slot) const {
  // With runs beginning at 0 and 100, slot 99 finds the run at 100 and steps back to the one at 0;
  // slot 100 finds the end and takes the run at 100.
  auto it = std::upper_bound(runs.begin(), runs.end(), slot,
                             [](std::uint64_t s, const Run& run) { return s < run.first; });
  return it == runs.begin() ? runs.front().base : std::prev(it)->base;
}

bool RecordLayout::isLost(std::uint64_t slot) const {
  auto it = lost.upper_bound(slot);
  return it != lost.begin() && slot < std::prev(it)->second;
}

bool RecordLayout::isBadIndex(std::uint64_t entry) const {
  if (badIndexEntries.count(entry) != 0) return true;
  auto it = failedIndex.upper_bound(entry);
  return it != failedIndex.begin() && entry < std::prev(it)->second;
}

std::uint64_t RecordLayout::lostIn(std::uint64_t from, std::uint64_t to) const {
  if (from >= to || lost.empty()) return 0;
  std::uint64_t count = 0;
  auto it = lost.upper_bound(from);
  if (it != lost.begin()) --it;
  for (; it != lost.end() && it->first < to; ++it) {
    const std::uint64_t a = std::max(from, it->first);
    const std::uint64_t b = std::min(to, it->second);
    if (a < b) count += b - a;
  }
  return count;
}

std::uint64_t RecordLayout::keptFrom(std::uint64_t slot) const {
  auto it = lost.upper_bound(slot);
  if (it != lost.begin() && slot < std::prev(it)->second) slot = std::prev(it)->second;
  return std::min(slot, slots);
}

std::optional<std::uint64_t> RecordLayout::keptBefore(std::uint64_t slot) const {
  slot = std::min(slot, slots);
  while (slot > 0) {
    const std::uint64_t candidate = slot - 1;
    auto it = lost.upper_bound(candidate);
    if (it == lost.begin() || candidate >= std::prev(it)->second) return candidate;
    // Jumps over the stretch as a whole: with 4 -> 8 lost, slot 8 tries 7, goes on from 4 and
    // returns 3.
    slot = std::prev(it)->first;
  }
  return std::nullopt;
}

std::uint64_t RecordLayout::indexBlocks() const { return std::min(indexEntries, slots / kRecordsPerIndexEntry); }

void RecordLayout::lose(std::uint64_t from, std::uint64_t to) {
  to = std::min(to, slots);
  if (from >= to) return;
  // Counted before the join, after which slots lost already could not be told from new ones.
  lostSlots += (to - from) - lostIn(from, to);
  joinRun(lost, from, to);
}

void joinRun(std::map<std::uint64_t, std::uint64_t>& runs, std::uint64_t from, std::uint64_t to) {
  auto it = runs.upper_bound(from);
  if (it != runs.begin() && std::prev(it)->second >= from) --it;
  while (it != runs.end() && it->first <= to) {
    from = std::min(from, it->first);
    to = std::max(to, it->second);
    it = runs.erase(it);
  }
  runs.emplace(from, to);
}

void RecordLayout::setBase(std::uint64_t from, std::uint64_t to, std::int64_t base) {
  if (from >= to) return;
  // Read before the runs change, so that the slots from `to` on stay where they were.
  const std::int64_t after = baseOf(to);
  std::vector<Run> placed;
  for (const Run& run : runs)
    if (run.first < from) placed.push_back(run);
  placed.push_back(Run{from, base});
  // UINT64_MAX: from `from` on, whatever lay there.
  if (to != UINT64_MAX) {
    placed.push_back(Run{to, after});
    for (const Run& run : runs)
      if (run.first > to) placed.push_back(run);
  }
  // Firsts are distinct and rising; a run of the base before it is no run.
  runs.clear();
  for (const Run& run : placed)
    if (runs.empty() || run.base != runs.back().base) runs.push_back(run);
}

void RecordLayout::endAt(std::uint64_t end) {
  slots = std::min(slots, end);
  // A lost stretch at the end is no longer part of the records.
  while (!lost.empty()) {
    auto last = std::prev(lost.end());
    if (last->second < slots) break;
    if (last->first >= slots) {
      lost.erase(last);
      continue;
    }
    // The stretch reaches the end: the slots stop where it begins, and the next round looks at the
    // stretch before it.
    slots = last->first;
    lost.erase(last);
  }
  lostSlots = lostIn(0, slots);
}

} // namespace q7::storage
