#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "storage/RecordLayout.h"

namespace q7::storage {

struct GroupView;
class BlockSums;

// What the reader found wrong in a group's files, and what it left out.
struct Finding {
  std::string text;     // "FILE: what was left out and why"
  bool records = false; // records are missing from the answers
};

// Decides which records of one group's record file the queries may believe,
// at the cost of what a query reads. Where the group has block sums, a
// record or index entry in a block whose sum fails is left out, and a block
// of records whose sums all hold is believed as it is; bytes without a sum
// (the newest, or a recording without sums) are judged by their times. The time index gives the first and the
// last time of every block of 16 records; a block is believed where its
// records hold those times, in rising order. What does not is left out:
// records whose time goes back, stretches of bytes put into the file or
// taken out of it (the records behind them are found again where the index
// says they are), and a tail whose times never rise again. Blocks are
// checked as the queries read them; the index, the last block and the
// records the index does not describe (the newest few, or all of a group
// without an index) when the files are surveyed. The index is walked whole
// at the survey only where it has no block sums: a page of it that has one
// is checked against it when a query first uses one of its entries, and
// left out where it fails; the pages after the last one summed (a writer's
// newest, or one killed) are walked. One mutex guards it all.
class RecordChecker {
public:
  struct Names {
    std::string recordFile; // UTF-8, for the findings
    std::string indexFile;
    std::int64_t startHostNs = 0; // findings give times since the recording's start
    // The records the writer said it dropped (after a failed write, the
    // time index may describe that many more than the file holds).
    std::uint64_t droppedRecords = 0;
  };
  RecordChecker(Names names, std::uint32_t entrySize);

  // Brings the layout up to the files as the views show them; cheap when
  // neither grew. `growing`: a writer still appends, so an end that looks
  // cut may be one not yet written.
  // `indexSums`: the sums of the time index, whose pages are checked
  // against them as they are used (see vetIndex).
  std::shared_ptr<const RecordLayout> survey(const GroupView& records, const GroupView& index, const GroupView& sums,
                                             const GroupView& indexSums, bool growing);
  // Checks the blocks of slots [from, to) that were not checked yet.
  std::shared_ptr<const RecordLayout> check(const GroupView& records, const GroupView& index, const GroupView& sums,
                                            std::uint64_t from, std::uint64_t to);
  // Checks every block not checked yet, reading the file in passes that
  // keep no pages; stops early when goOn returns false.
  std::shared_ptr<const RecordLayout> checkAll(const GroupView& records, const GroupView& index,
                                               const GroupView& sums, const std::function<bool()>& goOn);
  // Makes index entry `entry` one that may be believed or is left out: its
  // page is checked against its block sum when an entry of it is first
  // used. Cheap once it was.
  std::shared_ptr<const RecordLayout> vetIndex(const GroupView& records, const GroupView& index, const GroupView& sums,
                                               std::uint64_t entry);
  std::shared_ptr<const RecordLayout> layout() const;
  // Counts the layouts published that leave out records the one before
  // kept (growth alone does not count).
  std::uint64_t revision() const { return revision_.load(std::memory_order_acquire); }

  // The findings since the last call, and all of them.
  std::vector<Finding> takeNewFindings();
  std::vector<Finding> findings() const;

private:
  class TimeReader;
  struct Work;

  void reset();
  void validateIndex(Work& work);
  // The page of the entry against its sum, once; a page that fails is left
  // out with the failing pages around it, and told as one stretch.
  void vetIndexPage(Work& work, std::uint64_t entry);
  bool vetted(std::uint64_t entry) const;
  // "INDEX: entries A to B (bytes ...) fail their block sums, ..." with the
  // times of the entries around them where both are known.
  void tellFailedIndex(std::uint64_t first, std::uint64_t last, std::optional<std::int64_t> before,
                       std::optional<std::int64_t> after);
  void placeTail(Work& work, bool growing);
  void walkTail(Work& work);
  void checkBlock(Work& work, std::uint64_t block);
  void checkStretch(Work& work, std::uint64_t block);
  void leaveOutStraddler(Work& work, std::uint64_t first, std::int64_t oldBase, std::int64_t newBase);
  bool blockAt(Work& work, std::uint64_t block, std::int64_t base);
  std::optional<std::int64_t> findBase(Work& work, std::uint64_t block, std::int64_t base);
  void locateShift(Work& work, std::int64_t oldBase, std::uint64_t newBlock, std::int64_t newBase);
  void leaveOutSectorNeighbours(Work& work);
  // Leaves out the slots of [from, to) in blocks whose sum fails; true when
  // every slot there is summed (kept or left out so).
  bool leaveOutFailedSums(Work& work, std::uint64_t from, std::uint64_t to, TimeReader* reader = nullptr);
  // " (bytes A to B, between T1 and T2)" of slots [from, to) left out for
  // their sums: the times of the kept records around them.
  std::string failedStretchText(Work& work, std::uint64_t from, std::uint64_t to);
  void finish(Work& work);
  bool decided(std::uint64_t block) const;
  void decide(std::uint64_t block);
  void tell(std::string text, bool records);
  // Seconds after the recording's start, "12.3 s" with `digits` decimals.
  std::string secondsText(std::int64_t timeNs, int digits) const;

  const Names names_;
  const std::uint32_t entrySize_;
  mutable std::mutex mutex_;
  std::shared_ptr<const RecordLayout> layout_;
  std::atomic<std::uint64_t> revision_{0};
  std::uint64_t seenSize_ = 0;
  std::uint64_t seenIndex_ = 0;
  bool surveyed_ = false;
  // The sums of the time index, and the entries [0, summedIndex_) that they
  // vouch for page by page, with the pages checked so far.
  std::shared_ptr<const BlockSums> indexSums_;
  std::uint64_t summedIndex_ = 0;
  std::vector<bool> vettedPages_;
  // The index entries looked at, and the last time of the last one kept.
  std::uint64_t indexLooked_ = 0;
  std::int64_t indexLast_ = INT64_MIN;
  // The walk over the records the index does not describe: where it goes
  // on, the time of the last record it kept, and whether it ended at a
  // tail that does not rise again.
  std::uint64_t tailFrom_ = 0;
  std::int64_t tailLast_ = INT64_MIN;
  bool tailCut_ = false;
  std::uint64_t cutTold_ = UINT64_MAX;      // the slot where a told cut begins
  bool indexBeyondTold_ = false;            // the index reaches beyond the records: told
  std::uint64_t indexCutTold_ = UINT64_MAX; // the entry where a told cut of the index begins
  std::map<std::uint64_t, std::uint64_t> decided_; // blocks checked: first -> end
  std::vector<Finding> findings_;
  std::size_t findingsTaken_ = 0;
};

} // namespace q7::storage
