/*
 * Tells where an address lies relative to the memory of an ELF image. The constructor builds two
 * lists of half-open ranges, one of allocated sections and one that adds the writable loaded
 * segments, then sorts and merges both. The lookups depend on that order. A default-built object
 * has empty lists and answers false to every query.
 */
#include "elf/ImageAddresses.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace q7::elf {

namespace {

using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>; // [begin, end)

void addRange(Ranges& ranges, std::uint64_t begin, std::uint64_t size) {
  // Clamps the end instead of letting it wrap: begin 0xFFFFFFFFFFFFFFF0 with size 0x20 would
  // otherwise end at 0x10, below its start.
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - begin;
  ranges.emplace_back(begin, begin + std::min(size, room));
}

void sortAndMerge(Ranges& ranges) {
  std::sort(ranges.begin(), ranges.end());
  Ranges merged;
  for (const auto& range : ranges) {
    // Touching ranges join too: [0x100, 0x200) and [0x200, 0x280) become [0x100, 0x280). The
    // maximum keeps the longer end when one range lies inside another.
    if (!merged.empty() && range.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, range.second);
    else
      merged.push_back(range);
  }
  ranges = std::move(merged);
}

bool inRanges(const Ranges& ranges, std::uint64_t address) {
  // Merged ranges never overlap, so only the last one beginning at or below the address can hold
  // it.
  const auto after = std::upper_bound(ranges.begin(), ranges.end(), address,
                                      [](std::uint64_t a, const auto& range) { return a < range.first; });
  return after != ranges.begin() && address < std::prev(after)->second;
}

} // namespace

ImageAddresses::ImageAddresses(const ElfFile& elf) {
  for (const ElfSection& section : elf.sections)
    if ((section.flags & kShfAlloc) != 0 && section.size != 0) addRange(sections_, section.address, section.size);
  memory_ = sections_;
  // Only the writable ones: the first loaded segment of a position-
  // independent program begins at 0, where a segment's small offsets lie.
  for (const ElfSegment& segment : elf.segments)
    if (segment.type == kPtLoad && (segment.flags & kPfWrite) != 0 && segment.memorySize != 0)
      addRange(memory_, segment.address, segment.memorySize);
  sortAndMerge(sections_);
  sortAndMerge(memory_);
}

bool ImageAddresses::contains(std::uint64_t address) const { return inRanges(sections_, address); }

bool ImageAddresses::inMemory(std::uint64_t address) const { return inRanges(memory_, address); }

bool ImageAddresses::nearby(std::uint64_t address) const {
  if (memory_.empty()) return false;
  const std::uint64_t low = memory_.front().first;
  const std::uint64_t high = memory_.back().second;
  // Each subtraction runs only where it cannot wrap. Gaps between ranges count as nearby.
  return (address >= low || low - address < kNearby) && (address < high || address - high < kNearby);
}

bool ImageAddresses::pastTheEnd(std::uint64_t a2lAddress, std::uint64_t elfAddress) const {
  const auto after = std::upper_bound(memory_.begin(), memory_.end(), elfAddress,
                                      [](std::uint64_t a, const auto& range) { return a < range.first; });
  if (after == memory_.begin()) return false;
  const auto& [begin, end] = *std::prev(after);
  // For memory [0x1000, 0x1400), addresses 0x1400 to 0x17FF pass and 0x1800 does not.
  if (elfAddress >= end || a2lAddress < end || a2lAddress - end >= end - begin) return false;
  return after == memory_.end() || a2lAddress < after->first;
}

} // namespace q7::elf
