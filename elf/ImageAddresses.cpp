#include "elf/ImageAddresses.h"

#include <algorithm>
#include <limits>

namespace q7::elf {

namespace {

constexpr std::uint64_t kShfAlloc = 0x2;

} // namespace

ImageAddresses::ImageAddresses(const ElfFile& elf) {
  for (const ElfSection& section : elf.sections) {
    if ((section.flags & kShfAlloc) == 0 || section.size == 0) continue;
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - section.address;
    ranges_.emplace_back(section.address, section.address + std::min(section.size, room));
  }
  std::sort(ranges_.begin(), ranges_.end());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> merged;
  for (const auto& range : ranges_) {
    if (!merged.empty() && range.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, range.second);
    else
      merged.push_back(range);
  }
  ranges_ = std::move(merged);
}

bool ImageAddresses::contains(std::uint64_t address) const {
  const auto after = std::upper_bound(ranges_.begin(), ranges_.end(), address,
                                      [](std::uint64_t a, const auto& range) { return a < range.first; });
  return after != ranges_.begin() && address < std::prev(after)->second;
}

} // namespace q7::elf
