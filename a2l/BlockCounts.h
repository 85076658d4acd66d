#pragma once

// How many object blocks a text may hold, counted without reading it, so the
// readers size their tables once instead of moving every record at each
// growth. Each "/begin" followed by white space and an object keyword counts,
// also one inside a comment or a string, and one whose keyword runs on
// ("MEASUREMENTS"); a "/begin" with a comment before its keyword does not.
// The counts are only a guess for reserving: a miss costs that growth.

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/HugePageAllocator.h"

namespace q7::a2l {

struct ObjectBlockCounts {
  std::size_t measurements = 0;
  std::size_t characteristics = 0;
  std::size_t axisPts = 0;

  std::size_t total() const { return measurements + characteristics + axisPts; }
};

ObjectBlockCounts countObjectBlocks(std::string_view text);

// Room for `count` records, in huge pages where the table is large: the
// first touch of a table of a million records costs more than filling it
// when it takes one page fault for each 4 KiB.
template <class Record>
void reserveTable(std::vector<Record>& table, std::size_t count) {
  table.reserve(count);
  platform::adviseHugePages(table.data(), table.capacity() * sizeof(Record));
}

} // namespace q7::a2l
