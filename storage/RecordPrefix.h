#pragma once

#include <cstdint>

namespace q7::storage {

class EntryReader;
struct GroupView;

// How far the records of a group can be believed: the longest prefix of the
// whole records in the file whose times do not go back. A crash or a sparse
// file can leave zeros behind the real records, a damaged file old times in
// their midst; the queries bisect over times, so they must see only the
// prefix. Each record's time is read once, in passes over the file from
// where the last look ended; the time-index entries serve the queries as far
// as they agree with the records' times. Grown as the file grows.
struct RecordPrefix {
  std::uint64_t records = 0;     // records taken
  std::int64_t lastTime = 0;     // time of the last record taken
  std::uint64_t indexBlocks = 0; // leading time-index entries that agree with the records
  bool indexDisagrees = false;   // the entry after them did not; the index ends there
  bool cut = false;              // a record's time went back: the prefix ends before it

  // Takes what the views hold beyond the prefix; starts again from the first
  // record when the record file got shorter than the prefix.
  void extend(const GroupView& records, const GroupView& index);

private:
  struct Pass;
  void takeRecords(const Pass& pass);
  // Entries of blocks whose records are all taken; their times come from the
  // pass where it holds them.
  void takeIndexEntries(const GroupView& recordView, const GroupView& index, EntryReader& indexReader,
                        const Pass* pass);
};

} // namespace q7::storage
