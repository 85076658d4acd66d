#include "storage/RecordPrefix.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "storage/GroupFileFormat.h"
#include "storage/Recording.h"

namespace q7::storage {
namespace {

// A group file in memory: its 32-byte header (not read here) and entries.
struct MemoryFile {
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kFileHeaderSize, 0);
  std::uint32_t entrySize = 0;

  GroupView view() const {
    GroupView view;
    auto mapping = std::make_shared<RecordingMapping>();
    mapping->data = bytes.data();
    mapping->size = bytes.size();
    view.mapping = mapping;
    view.entrySize = entrySize;
    view.count = (bytes.size() - kFileHeaderSize) / entrySize;
    return view;
  }
};

// Records of a time stamp and no values.
MemoryFile recordsAt(const std::vector<std::int64_t>& times) {
  MemoryFile file;
  file.entrySize = 8;
  for (const std::int64_t t : times) {
    std::uint8_t entry[8];
    storeLe64(entry, static_cast<std::uint64_t>(t));
    file.bytes.insert(file.bytes.end(), entry, entry + 8);
  }
  return file;
}

// The time index the writer makes of the first `blocks` blocks of these times.
MemoryFile indexOf(const std::vector<std::int64_t>& times, std::size_t blocks) {
  MemoryFile file;
  file.entrySize = kIndexEntrySize;
  for (std::size_t k = 0; k < blocks; ++k) {
    std::uint8_t entry[16];
    storeLe64(entry, static_cast<std::uint64_t>(times[k * 16]));
    storeLe64(entry + 8, static_cast<std::uint64_t>(times[k * 16 + 15]));
    file.bytes.insert(file.bytes.end(), entry, entry + 16);
  }
  return file;
}

std::vector<std::int64_t> rising(std::size_t count) {
  std::vector<std::int64_t> times;
  for (std::size_t i = 0; i < count; ++i) times.push_back(1000 + 10 * static_cast<std::int64_t>(i));
  return times;
}

TEST(RecordPrefix, TakesRecordsUpToTheFirstThatGoesBack) {
  struct Case {
    const char* what;
    std::vector<std::int64_t> records;
    std::optional<std::vector<std::int64_t>> indexedTimes; // what the index was made from; none: no index file
    std::size_t indexBlocks;
    std::uint64_t prefix;
    std::uint64_t trustedBlocks;
    bool cut;
  };
  std::vector<std::int64_t> zerosBehind = rising(100);
  zerosBehind.resize(5000, 0);
  std::vector<std::int64_t> oneNanosecond = rising(300);
  for (std::size_t i = 100; i < 200; ++i) oneNanosecond[i] = 1;
  std::vector<std::int64_t> equalTimes(40, 7);
  std::vector<std::int64_t> backInBlock = rising(64);
  backInBlock[37] = 5;
  const std::vector<Case> cases = {
      {"whole, with its index", rising(100), rising(100), 6, 100, 6, false},
      {"whole, without index", rising(100), std::nullopt, 0, 100, 0, false},
      {"zeros behind the records", zerosBehind, rising(100), 6, 100, 6, true},
      {"zeros behind, without index", zerosBehind, std::nullopt, 0, 100, 0, true},
      // Overwritten after the index was made: the index no longer agrees
      // with block 6, whose records are then read one by one.
      {"times of 1 ns in the middle", oneNanosecond, rising(300), 18, 100, 6, true},
      {"equal times never go back", equalTimes, equalTimes, 2, 40, 2, false},
      {"one record back in a block, no index", backInBlock, std::nullopt, 0, 37, 0, true},
      // An index that agrees with a block's first and last time vouches for
      // nothing between them.
      {"one record back inside an indexed block", backInBlock, backInBlock, 4, 37, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MemoryFile records = recordsAt(c.records);
    const MemoryFile index = c.indexedTimes ? indexOf(*c.indexedTimes, c.indexBlocks) : MemoryFile{};
    RecordPrefix prefix;
    prefix.extend(records.view(), c.indexedTimes ? index.view() : GroupView{});
    EXPECT_EQ(prefix.records, c.prefix);
    EXPECT_EQ(prefix.indexBlocks, c.trustedBlocks);
    EXPECT_EQ(prefix.cut, c.cut);
  }
}

// A file that grows is taken further on each look; the index, lagging
// behind the records, is taken as it catches up; a cut stays.
TEST(RecordPrefix, GrowsWithTheFileAndStartsAgainWhenItShrinks) {
  const std::vector<std::int64_t> times = rising(70);
  RecordPrefix prefix;
  prefix.extend(recordsAt({times.begin(), times.begin() + 40}).view(), indexOf(times, 1).view());
  EXPECT_EQ(prefix.records, 40u);
  EXPECT_EQ(prefix.indexBlocks, 1u);
  prefix.extend(recordsAt(times).view(), indexOf(times, 4).view());
  EXPECT_EQ(prefix.records, 70u);
  EXPECT_EQ(prefix.indexBlocks, 4u);

  std::vector<std::int64_t> more = times;
  more.push_back(3); // goes back
  more.push_back(2000);
  prefix.extend(recordsAt(more).view(), indexOf(more, 4).view());
  EXPECT_EQ(prefix.records, 70u);
  EXPECT_TRUE(prefix.cut);
  more.push_back(3000);
  prefix.extend(recordsAt(more).view(), indexOf(more, 4).view());
  EXPECT_EQ(prefix.records, 70u);

  // A file cut shorter than the prefix (replaced) is read from its start.
  prefix.extend(recordsAt({times.begin(), times.begin() + 20}).view(), GroupView{});
  EXPECT_EQ(prefix.records, 20u);
  EXPECT_FALSE(prefix.cut);
  EXPECT_EQ(prefix.indexBlocks, 0u);
}

} // namespace
} // namespace q7::storage
