#include "storage/RecordPrefix.h"

#include "storage/GroupFileFormat.h"
#include "storage/Recording.h"

namespace q7::storage {

namespace {

std::int64_t timeOf(const GroupView& records, std::uint64_t i) { return loadLeI64(records.entry(i)); }

// Whether index entry k holds the first and last time of records block k, in
// order after the time before it.
bool entryAgrees(const GroupView& records, const GroupView& index, std::uint64_t k, bool first,
                 std::int64_t before) {
  const std::int64_t from = loadLeI64(index.entry(k));
  const std::int64_t to = loadLeI64(index.entry(k) + 8);
  const std::uint64_t start = k * kRecordsPerIndexEntry;
  return from <= to && (first || from >= before) && timeOf(records, start) == from &&
         timeOf(records, start + kRecordsPerIndexEntry - 1) == to;
}

} // namespace

void RecordPrefix::extend(const GroupView& records, const GroupView& index) {
  if (records.count < this->records) *this = RecordPrefix{};
  const std::uint64_t indexEntries = index.mapping ? index.count : 0;
  // Entries of blocks already taken record by record (while the index lagged
  // behind) serve the queries too, once they agree.
  const auto catchUpIndex = [&] {
    while (!indexDisagrees && indexBlocks < indexEntries &&
           (indexBlocks + 1) * kRecordsPerIndexEntry <= this->records) {
      const std::uint64_t start = indexBlocks * kRecordsPerIndexEntry;
      if (!entryAgrees(records, index, indexBlocks, start == 0, start == 0 ? 0 : timeOf(records, start - 1))) {
        indexDisagrees = true;
        return;
      }
      ++indexBlocks;
    }
  };
  catchUpIndex();
  while (!cut && this->records < records.count) {
    const std::uint64_t i = this->records;
    const std::uint64_t k = i / kRecordsPerIndexEntry;
    if (i % kRecordsPerIndexEntry == 0) catchUpIndex();
    if (!indexDisagrees && i % kRecordsPerIndexEntry == 0 && k == indexBlocks && k < indexEntries &&
        i + kRecordsPerIndexEntry <= records.count) {
      if (entryAgrees(records, index, k, i == 0, lastTime)) {
        this->records += kRecordsPerIndexEntry;
        lastTime = loadLeI64(index.entry(k) + 8);
        ++indexBlocks;
        continue;
      }
      indexDisagrees = true;
    }
    const std::int64_t t = timeOf(records, i);
    if (i > 0 && t < lastTime) {
      cut = true;
      break;
    }
    lastTime = t;
    ++this->records;
  }
  catchUpIndex();
}

} // namespace q7::storage
