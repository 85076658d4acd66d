#include "storage/RecordPrefix.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "storage/EntryReader.h"
#include "storage/GroupFileFormat.h"
#include "storage/Recording.h"

namespace q7::storage {

namespace {

// Bytes of records read at a time: they stay in the processor's caches
// while their times and the index entries of their blocks are compared.
constexpr std::uint64_t kPassBytes = std::uint64_t{256} << 10;

} // namespace

// Records [first, first + count) of the group, read in one pass.
struct RecordPrefix::Pass {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  std::uint32_t entrySize = 0;
  std::vector<std::uint8_t> bytes;

  bool holds(std::uint64_t i) const { return i >= first && i - first < count; }
  std::int64_t timeOf(std::uint64_t i) const { return loadLeI64(bytes.data() + (i - first) * entrySize); }
};

void RecordPrefix::takeRecords(const Pass& pass) {
  // The time field alone, record after record: a loop the processor streams.
  const std::uint8_t* entry = pass.bytes.data() + (records - pass.first) * pass.entrySize;
  std::int64_t last = records == 0 ? std::numeric_limits<std::int64_t>::min() : lastTime;
  std::uint64_t i = records;
  const std::uint64_t end = pass.first + pass.count;
  for (; i < end; ++i, entry += pass.entrySize) {
    const std::int64_t t = loadLeI64(entry);
    if (t < last) {
      cut = true;
      break;
    }
    last = t;
  }
  if (i > records) lastTime = last;
  records = i;
}

void RecordPrefix::takeIndexEntries(const GroupView& recordView, const GroupView& index, EntryReader& indexReader,
                                    const Pass* pass) {
  const std::uint64_t entries = index.mapping ? index.count : 0;
  const std::uint64_t end = std::min(entries, records / kRecordsPerIndexEntry);
  if (indexDisagrees || indexBlocks >= end) return;
  // Most blocks lie in the pass; one that began before it, or whose entry
  // came after its records were read, is read from the mapping.
  const auto timeOf = [&](std::uint64_t i) {
    return pass != nullptr && pass->holds(i) ? pass->timeOf(i) : loadLeI64(recordView.entry(i));
  };
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min<std::uint64_t>(end - indexBlocks, 4096)) *
                                  kIndexEntrySize);
  while (indexBlocks < end) {
    const std::uint64_t first = indexBlocks;
    const std::uint64_t count = std::min<std::uint64_t>(end - first, bytes.size() / kIndexEntrySize);
    indexReader.read(first, count, bytes.data());
    // Within the prefix times never go back, so an entry that holds its
    // block's first and last time is also in order with its neighbours.
    for (std::uint64_t k = first; k < first + count; ++k) {
      const std::uint8_t* entry = bytes.data() + (k - first) * kIndexEntrySize;
      const std::uint64_t start = k * kRecordsPerIndexEntry;
      if (loadLeI64(entry) != timeOf(start) || loadLeI64(entry + 8) != timeOf(start + kRecordsPerIndexEntry - 1)) {
        indexDisagrees = true;
        return;
      }
      ++indexBlocks;
    }
  }
}

void RecordPrefix::extend(const GroupView& recordView, const GroupView& index) {
  if (recordView.count < records) *this = RecordPrefix{};
  EntryReader indexReader(index);
  takeIndexEntries(recordView, index, indexReader, nullptr); // entries that came after their records
  if (cut || records >= recordView.count) return;
  EntryReader reader(recordView);
  Pass pass;
  pass.entrySize = recordView.entrySize;
  // Passes end on block edges, so that the blocks of a pass lie in it whole.
  const std::uint64_t passRecords =
      std::max<std::uint64_t>(kPassBytes / std::max<std::uint32_t>(pass.entrySize, 1) / kRecordsPerIndexEntry, 1) *
      kRecordsPerIndexEntry;
  pass.bytes.resize(static_cast<std::size_t>(std::min(passRecords, recordView.count - records) * pass.entrySize));
  while (!cut && records < recordView.count) {
    pass.first = records;
    const std::uint64_t blockEnd = (records / kRecordsPerIndexEntry) * kRecordsPerIndexEntry + passRecords;
    pass.count = std::min(recordView.count, blockEnd) - records;
    reader.read(pass.first, pass.count, pass.bytes.data());
    takeRecords(pass);
    takeIndexEntries(recordView, index, indexReader, &pass);
  }
}

} // namespace q7::storage
