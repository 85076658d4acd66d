#include "storage/BlockSums.h"

#include "storage/Crc32c.h"
#include "storage/EntryReader.h"

#include <algorithm>
#include <vector>

namespace q7::storage {

namespace {
// Entries looked at around where a block's entry belongs: the few blocks of
// the group's files that one record completes, and the sums of the files'
// last blocks, which the writer adds as it closes them.
constexpr std::uint64_t kScan = 64;
// Damaged entries stepped over in a bisection.
constexpr std::uint64_t kSkipDamaged = 16;
// Entries times records, which 64 bits may not hold.
__extension__ typedef unsigned __int128 WideProduct;
} // namespace

std::uint64_t BlockSums::identity() const { return present() ? loadLe64(view_.mapping->data + 24) : 0; }

std::optional<SumEntry> BlockSums::entryAt(std::uint64_t i) const {
  if (i >= entries()) return std::nullopt;
  return loadSumEntry(view_.entry(i));
}

std::uint64_t BlockSums::recordFrom(std::uint64_t i) const {
  for (std::uint64_t j = i; j < entries() && j < i + kSkipDamaged; ++j)
    if (const auto entry = entryAt(j)) return entry->record;
  return UINT64_MAX;
}

std::optional<SumEntry> BlockSums::find(const SummedFile& file, std::uint64_t block) const {
  const std::uint64_t count = entries();
  if (count == 0) return std::nullopt;
  const auto matches = [&](const std::optional<SumEntry>& entry) {
    return entry && entry->file == file.code && entry->block == block;
  };
  const std::uint64_t target = recordCompletingBlock(block, file.entrySize, file.recordsPerEntry);
  if (target != UINT64_MAX) {
    // The first entry of a record at or after the one before the target.
    const std::uint64_t from = target == 0 ? 0 : target - 1;
    std::uint64_t lo = 0;
    std::uint64_t hi = count;
    // The entries come at a nearly even rate of records: the search starts
    // where that rate puts the target and gallops out from there, so that a
    // lookup touches a page or two of a long file, not every level of a
    // bisection of it.
    if (const std::uint64_t last = recordFrom(count - 1); last != UINT64_MAX && last > 0 && count > 1) {
      const auto guess = static_cast<std::uint64_t>(
          std::min<WideProduct>(count - 1, static_cast<WideProduct>(from) * (count - 1) / last));
      if (recordFrom(guess) < from) {
        lo = guess + 1;
        for (std::uint64_t step = 1; lo < hi; step *= 2) {
          const std::uint64_t probe = std::min(hi, lo + step) - 1;
          if (recordFrom(probe) >= from) {
            hi = probe;
            break;
          }
          lo = probe + 1;
        }
      } else {
        hi = guess;
        for (std::uint64_t step = 1; lo < hi; step *= 2) {
          const std::uint64_t probe = hi - lo > step ? hi - step : lo;
          if (recordFrom(probe) < from) {
            lo = probe + 1;
            break;
          }
          hi = probe;
        }
      }
    }
    while (lo < hi) {
      const std::uint64_t mid = lo + (hi - lo) / 2;
      if (recordFrom(mid) < from) lo = mid + 1;
      else hi = mid;
    }
    for (std::uint64_t i = lo; i < count && i < lo + kScan; ++i) {
      const auto entry = entryAt(i);
      if (matches(entry)) return entry;
      if (entry && entry->record > target + 1) break;
    }
  }
  for (std::uint64_t i = count > kScan ? count - kScan : 0; i < count; ++i)
    if (const auto entry = entryAt(i); matches(entry)) return entry;
  return std::nullopt;
}

std::optional<std::uint64_t> BlockSums::lastBlock(std::uint16_t file) const {
  // A file's blocks are summed in order: its newest entry has its highest block.
  constexpr std::uint64_t kNewest = 4096;
  const std::uint64_t count = entries();
  for (std::uint64_t i = count; i-- > 0 && i + kNewest >= count;)
    if (const auto entry = entryAt(i); entry && entry->file == file) return entry->block;
  return std::nullopt;
}

SumVerdict BlockSums::verify(const SummedFile& file, std::uint64_t block, std::span<const std::uint8_t> bytes) const {
  return verify(find(file, block), bytes);
}

std::unordered_map<std::uint64_t, SumEntry> BlockSums::entriesOf(std::uint16_t file) const {
  std::unordered_map<std::uint64_t, SumEntry> found;
  constexpr std::uint64_t kEntriesPerRead = 16384;
  EntryReader reader(view_);
  std::vector<std::uint8_t> chunk;
  for (std::uint64_t first = 0; first < entries(); first += kEntriesPerRead) {
    const std::uint64_t count = std::min(kEntriesPerRead, entries() - first);
    chunk.resize(static_cast<std::size_t>(count * kSumEntrySize));
    reader.read(first, count, chunk.data());
    for (std::uint64_t i = 0; i < count; ++i)
      if (const auto entry = loadSumEntry(chunk.data() + i * kSumEntrySize); entry && entry->file == file)
        found.try_emplace(entry->block, *entry);
  }
  return found;
}

SumVerdict BlockSums::verify(const std::optional<SumEntry>& entry, std::span<const std::uint8_t> bytes) {
  if (!entry || entry->length == 0 || entry->length > kSumBlockBytes || bytes.size() < entry->length)
    return SumVerdict::unsummed;
  return crc32c(bytes.data(), entry->length) == entry->crc ? SumVerdict::holds : SumVerdict::fails;
}

} // namespace q7::storage
