#include "storage/RecordChecker.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <unordered_map>
#include <span>

#include "storage/BlockSums.h"
#include "storage/EntryReader.h"
#include "storage/GroupFileFormat.h"
#include "storage/Recording.h"

namespace q7::storage {

namespace {

constexpr std::uint64_t kBlock = kRecordsPerIndexEntry;
// Records (or index entries) looked at beyond one whose time goes back, for
// one that rises again from the last one kept.
constexpr std::uint64_t kLookahead = 4096;
// The bytes disks damage together (see leaveOutSectorNeighbours).
constexpr std::uint64_t kDamageSector = 512;
// Items kept last that may be found to have run ahead of the ones after
// them.
constexpr std::size_t kRunAheadItems = 16;
// How far a stretch put into the file or taken out of it may move the
// records behind it and still be found.
constexpr std::uint64_t kShiftWindow = std::uint64_t{1} << 20;
// Bytes one read of a pass takes.
constexpr std::uint64_t kChunkBytes = std::uint64_t{256} << 10;
// Beyond so much damage the rest is no longer believed.
constexpr std::size_t kMaxLostRuns = 65536;
constexpr std::size_t kMaxBadIndexEntries = 4096;
// What checkAll checks at a time: the bytes read before it takes the lock,
// and the blocks checked under it, so that queries of the group get their
// turn.
constexpr std::uint64_t kTurnBytes = std::uint64_t{4} << 20;
constexpr std::uint64_t kBlocksPerTurn = 1024;
// Records walked at a survey beyond which they are read in chunks.
constexpr std::uint64_t kLongWalkBytes = std::uint64_t{4} << 20;
// The index entries a survey reads before it takes the lock.
constexpr std::uint64_t kMaxIndexPreload = std::uint64_t{64} << 20;

// An item of a walk: a record's time (lo = hi), or an index entry's first
// and last time.
struct Span {
  std::int64_t lo = 0;
  std::int64_t hi = 0;
};

enum class Reason { goesBack, runsAhead, doesNotFit, nearDamage, failedSum };

struct Walked {
  std::uint64_t end = 0; // where the walk stopped: the end, or the first item of a tail that never rises again
  bool cut = false;
  std::int64_t last = 0; // the time of the last item kept
};

bool rises(const std::optional<Span>& item, std::int64_t after) {
  return item && item->lo <= item->hi && item->lo >= after;
}

// Walks items [from, end) whose times must rise from `last`. An item that
// goes back is left out when a later one within kLookahead rises again from
// `last` and is followed by one that rises from it; an item that runs ahead
// of the two after it, which rise from the one before it, is left out too.
// Where nothing rises again, the last few items kept may be the ones that
// ran ahead: they are left out when the items after them rise from the one
// kept before them, and rise on (a tail of one time, as zeros a crash
// leaves, is no continuation). A tail that never rises again ends the walk.
template <class Times, class Lose>
Walked walkRising(std::uint64_t from, std::uint64_t end, std::int64_t last, Times&& times, Lose&& lose) {
  // The items kept last, each with the time kept before it, newest last.
  struct Kept {
    std::uint64_t item;
    std::int64_t before;
  };
  std::array<Kept, kRunAheadItems> kept{};
  std::size_t keptCount = 0;
  const auto keep = [&](std::uint64_t item, std::int64_t hi) {
    if (keptCount == kept.size()) std::move(kept.begin() + 1, kept.end(), kept.begin());
    else ++keptCount;
    kept[keptCount - 1] = Kept{item, last};
    last = hi;
  };
  const auto risesFrom = [&](std::uint64_t i, std::int64_t after) {
    const std::optional<Span> item = times(i);
    return rises(item, after) && (i + 1 >= end || rises(times(i + 1), item->hi));
  };
  // Items from i on rise from `after` and go beyond it within a few.
  const auto goesOnFrom = [&](std::uint64_t i, std::int64_t after) {
    if (after == INT64_MIN) return false; // nothing kept before them to go on from
    const std::uint64_t stop = end - i > kRunAheadItems ? i + kRunAheadItems : end;
    std::int64_t previous = after;
    for (std::uint64_t j = i; j < stop; ++j) {
      const std::optional<Span> item = times(j);
      if (!rises(item, previous)) return false;
      if (item->hi > after) return true;
      previous = item->hi;
    }
    return false;
  };
  std::uint64_t i = from;
  while (i < end) {
    const std::optional<Span> item = times(i);
    if (rises(item, last)) {
      if (i + 2 < end) {
        const std::optional<Span> next = times(i + 1);
        if (next && next->lo < item->hi && rises(next, last) && rises(times(i + 2), next->hi)) {
          lose(i, i + 1, Reason::runsAhead);
          ++i;
          continue;
        }
      }
      keep(i, item->hi);
      ++i;
      continue;
    }
    const std::uint64_t limit = end - i > kLookahead ? i + kLookahead : end;
    std::uint64_t r = i + 1;
    while (r < limit && !risesFrom(r, last)) ++r;
    if (r < limit) {
      lose(i, r, Reason::goesBack);
      i = r;
      continue;
    }
    std::size_t ahead = 1;
    while (ahead <= keptCount && !goesOnFrom(i, kept[keptCount - ahead].before)) ++ahead;
    if (ahead > keptCount) return {i, true, last};
    lose(kept[keptCount - ahead].item, i, Reason::runsAhead);
    last = kept[keptCount - ahead].before;
    keptCount -= ahead;
  }
  return {end, false, last};
}

// The page of the time index that entry `entry` lies in (entries never
// straddle pages), and the first entry of a page.
std::uint64_t indexPageOf(std::uint64_t entry) { return (kFileHeaderSize + entry * kIndexEntrySize) / kSumBlockBytes; }
std::uint64_t firstIndexEntryOf(std::uint64_t page) {
  const std::uint64_t at = page * kSumBlockBytes;
  return at <= kFileHeaderSize ? 0 : (at - kFileHeaderSize) / kIndexEntrySize;
}

constexpr SummedFile kSummedIndex{kSumIndexFile, kIndexEntrySize, kRecordsPerIndexEntry};

// The entries of the time index whose pages its sums cover, from its start
// to the last page summed. Of a file shorter than that (cut), the whole
// pages it holds: the rest is judged by its times.
std::uint64_t summedIndexEntries(const GroupView& index, const BlockSums& sums) {
  if (!sums.present() || !index.mapping) return 0;
  const auto last = sums.lastBlock(kSumIndexFile);
  if (!last) return 0;
  std::uint64_t end = *last * std::uint64_t{kSumBlockBytes};
  if (const auto entry = sums.find(kSummedIndex, *last)) end += entry->length;
  if (end > index.mapping->size) end = index.mapping->size / kSumBlockBytes * kSumBlockBytes;
  return end <= kFileHeaderSize ? 0 : std::min(index.count, (end - kFileHeaderSize) / kIndexEntrySize);
}

std::string recordsText(std::uint64_t count) { return count == 1 ? "1 record" : std::to_string(count) + " records"; }

std::string reasonText(Reason reason, bool one) {
  switch (reason) {
  case Reason::goesBack: return one ? "its time goes back" : "their time goes back";
  case Reason::runsAhead: return one ? "its time runs ahead of the records after it" : "their time runs ahead";
  case Reason::doesNotFit: break;
  case Reason::nearDamage: return one ? "it may hold damaged bytes" : "they may hold damaged bytes";
  case Reason::failedSum: return one ? "its bytes fail their block sum" : "their bytes fail their block sums";
  }
  return one ? "it does not fit the time index" : "they do not fit the time index";
}

} // namespace

// Reads time stamps of a group file: straight from the mapping, or in
// chunks read from the file, which keep no pages of the mapping.
class RecordChecker::TimeReader {
public:
  TimeReader(const GroupView& view, bool chunked) : view_(view), reader_(view), chunked_(chunked) {}

  std::uint64_t size() const { return view_.mapping ? view_.mapping->size : 0; }

  // Bytes of the file read before, which reads within them take from there.
  void preload(std::uint64_t offset, std::vector<std::uint8_t> bytes) {
    preloadOffset_ = offset;
    preloaded_ = std::move(bytes);
  }

  // The 8 bytes at offset, when `need` bytes from there lie within the file.
  std::optional<std::int64_t> at(std::uint64_t offset, std::uint64_t need = 8) {
    if (need < 8 || offset > size() || size() - offset < need) return std::nullopt;
    if (!chunked_) return loadLeI64(view_.mapping->data + offset);
    if (offset >= preloadOffset_ && offset + 8 <= preloadOffset_ + preloaded_.size())
      return loadLeI64(preloaded_.data() + (offset - preloadOffset_));
    if (offset < chunkOffset_ || offset + 8 > chunkOffset_ + chunk_.size()) {
      // A read that goes backwards gets the chunk that ends at it.
      const std::uint64_t start =
          offset < chunkOffset_ && offset + 8 > kChunkBytes ? offset + 8 - kChunkBytes : offset;
      const std::uint64_t length = std::min<std::uint64_t>(kChunkBytes, size() - start);
      chunk_.resize(static_cast<std::size_t>(length));
      reader_.readBytes(start, length, chunk_.data());
      chunkOffset_ = start;
    }
    return loadLeI64(chunk_.data() + (offset - chunkOffset_));
  }

  // Bytes [offset, offset + length) within the file, as few as a page:
  // from the mapping, or read as bytes() reads them when chunked. Valid
  // until the next call.
  std::span<const std::uint8_t> page(std::uint64_t offset, std::uint64_t length) {
    if (offset >= size()) return {};
    length = std::min(length, size() - offset);
    if (!chunked_) return {view_.mapping->data + offset, static_cast<std::size_t>(length)};
    page_ = bytes(offset, length);
    return page_;
  }

  // Bytes [offset, offset + length) within the file, read at once.
  std::vector<std::uint8_t> bytes(std::uint64_t offset, std::uint64_t length) {
    std::vector<std::uint8_t> out;
    if (offset >= size()) return out;
    out.resize(static_cast<std::size_t>(std::min(length, size() - offset)));
    if (offset >= preloadOffset_ && offset + out.size() <= preloadOffset_ + preloaded_.size())
      std::copy_n(preloaded_.begin() + static_cast<std::ptrdiff_t>(offset - preloadOffset_), out.size(), out.begin());
    else
      reader_.readBytes(offset, out.size(), out.data());
    return out;
  }

private:
  const GroupView& view_;
  EntryReader reader_;
  bool chunked_;
  std::vector<std::uint8_t> chunk_;
  std::uint64_t chunkOffset_ = 0;
  std::vector<std::uint8_t> preloaded_;
  std::uint64_t preloadOffset_ = 0;
  std::vector<std::uint8_t> page_;
};

namespace {

// Bytes [from, to) of a group file, read in pieces without any lock of the
// checker, so that queries go on meanwhile; empty when goOn says to stop.
std::vector<std::uint8_t> readAhead(EntryReader& reader, std::uint64_t from, std::uint64_t to,
                                    const std::function<bool()>& goOn) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(to - from));
  reader.willRead(from, to - from);
  for (std::uint64_t at = from; at < to; at += kChunkBytes) {
    if (at != from && goOn && !goOn()) return {};
    const std::uint64_t piece = std::min(kChunkBytes, to - at);
    reader.readBytes(at, piece, bytes.data() + (at - from));
  }
  return bytes;
}

} // namespace

// One operation of the checker on a copy of the layout, published at its end.
struct RecordChecker::Work {
  Work(RecordChecker& checker, const GroupView& recordView, const GroupView& indexView, const GroupView& sumView,
       bool chunked, const RecordLayout& current)
      : checker(checker), recordView(recordView), records(recordView, chunked), indexView(indexView),
        index(indexView, false), indexCount(indexView.mapping ? indexView.count : 0), sums(sumView), layout(current) {}

  RecordChecker& checker;
  const GroupView& recordView;
  TimeReader records;
  const GroupView& indexView;
  TimeReader index; // entries here and there: from the mapping
  std::uint64_t indexCount;
  BlockSums sums;
  // The verdicts of record file blocks this operation looked at: shift, block.
  std::map<std::pair<std::int64_t, std::uint64_t>, SumVerdict> verdicts;
  // The index entries read before the lock was taken, for the pass over them.
  std::uint64_t indexPreloadOffset = 0;
  std::vector<std::uint8_t> indexPreload;
  RecordLayout layout;
  bool changed = false;
  bool overflow = false; // more damage than is kept track of
  // What this operation left out, with the reason of each stretch's first slot.
  std::map<std::uint64_t, std::uint64_t> lost;
  std::map<std::uint64_t, Reason> reasons;

  // An entry of the index that was not left out; its page checked first.
  std::optional<Span> indexEntry(std::uint64_t k) {
    checker.vetIndexPage(*this, k);
    return entryOf(index, k);
  }

  std::optional<Span> entryOf(TimeReader& reader, std::uint64_t k) const {
    if (k >= indexCount) return std::nullopt;
    const auto first = reader.at(kFileHeaderSize + k * kIndexEntrySize, kIndexEntrySize);
    const auto last = reader.at(kFileHeaderSize + k * kIndexEntrySize + 8);
    if (!first || !last) return std::nullopt;
    return Span{*first, *last};
  }

  std::optional<std::uint64_t> offsetAt(std::uint64_t slot, std::int64_t base) const {
    const std::int64_t offset = base + static_cast<std::int64_t>(slot * layout.entrySize);
    if (offset < static_cast<std::int64_t>(kFileHeaderSize)) return std::nullopt;
    return static_cast<std::uint64_t>(offset);
  }

  std::optional<std::int64_t> timeOf(std::uint64_t slot, std::int64_t base) {
    const auto offset = offsetAt(slot, base);
    if (!offset) return std::nullopt;
    return records.at(*offset, layout.entrySize);
  }

  // Whole slots from `base` on.
  std::uint64_t slotsAt(std::int64_t base) const {
    const auto size = static_cast<std::int64_t>(records.size());
    if (size - base < static_cast<std::int64_t>(layout.entrySize)) return 0;
    return static_cast<std::uint64_t>(size - base) / layout.entrySize;
  }

  void lose(std::uint64_t from, std::uint64_t to, Reason reason) {
    if (from >= to) return;
    if (layout.lost.size() >= kMaxLostRuns) {
      overflow = true;
      return;
    }
    layout.lose(from, to);
    changed = true;
    auto it = lost.upper_bound(from);
    if (it != lost.begin() && std::prev(it)->second >= from) {
      --it;
      from = it->first;
    } else {
      reasons[from] = reason;
    }
    std::uint64_t end = to;
    while (it != lost.end() && it->first <= end) {
      end = std::max(end, it->second);
      if (it->first != from) reasons.erase(it->first);
      it = lost.erase(it);
    }
    lost[from] = end;
  }

  bool badIndex(std::uint64_t k) {
    checker.vetIndexPage(*this, k);
    return layout.isBadIndex(k);
  }

  // The bytes of a slot at `base` against the block sums, which were made
  // of the file as written: a run's records lie base - 32 bytes from there.
  // `reader`: where the bytes come from, else `records`.
  SumVerdict slotVerdict(std::uint64_t slot, std::int64_t base, TimeReader* reader = nullptr) {
    if (!sums.present()) return SumVerdict::unsummed;
    if (reader == nullptr) reader = &records;
    const auto offset = offsetAt(slot, base);
    if (!offset) return SumVerdict::unsummed;
    const std::int64_t shift = base - static_cast<std::int64_t>(kFileHeaderSize);
    const SummedFile file{kSumRecordFile, layout.entrySize, 1};
    return verifySpan(*offset, *offset + layout.entrySize, shift, [&](std::uint64_t block, std::uint64_t at) {
      // The blocks of a few slots: a walk over many of them keeps no more.
      constexpr std::size_t kVerdictsKept = 64;
      if (verdicts.size() > kVerdictsKept && verdicts.count({shift, block}) == 0) verdicts.clear();
      const auto [it, fresh] = verdicts.try_emplace({shift, block}, SumVerdict::unsummed);
      if (fresh) {
        it->second = sums.verify(file, block, reader->page(at, kSumBlockBytes));
        // Records moved by damage must be found whole where they moved.
        if (it->second == SumVerdict::unsummed && shift != 0 && sums.find(file, block)) it->second = SumVerdict::fails;
      }
      return it->second;
    });
  }
};

RecordChecker::RecordChecker(Names names, std::uint32_t entrySize) : names_(std::move(names)), entrySize_(entrySize) {
  reset();
}

void RecordChecker::reset() {
  auto fresh = std::make_shared<RecordLayout>();
  fresh->entrySize = entrySize_;
  layout_ = std::move(fresh);
  seenSize_ = 0;
  seenIndex_ = 0;
  surveyed_ = false;
  indexLooked_ = 0;
  indexLast_ = INT64_MIN;
  indexSums_.reset();
  summedIndex_ = 0;
  vettedPages_.clear();
  tailFrom_ = 0;
  tailLast_ = INT64_MIN;
  tailCut_ = false;
  decided_.clear();
}

std::shared_ptr<const RecordLayout> RecordChecker::layout() const {
  std::lock_guard lock(mutex_);
  return layout_;
}

std::string RecordChecker::secondsText(std::int64_t timeNs, int digits) const {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f s", digits,
                (static_cast<double>(timeNs) - static_cast<double>(names_.startHostNs)) * 1e-9);
  return text;
}

void RecordChecker::tell(std::string text, bool records) { findings_.push_back(Finding{std::move(text), records}); }

std::vector<Finding> RecordChecker::takeNewFindings() {
  std::lock_guard lock(mutex_);
  std::vector<Finding> fresh(findings_.begin() + static_cast<std::ptrdiff_t>(findingsTaken_), findings_.end());
  findingsTaken_ = findings_.size();
  return fresh;
}

std::vector<Finding> RecordChecker::findings() const {
  std::lock_guard lock(mutex_);
  return findings_;
}

bool RecordChecker::decided(std::uint64_t block) const {
  auto it = decided_.upper_bound(block);
  return it != decided_.begin() && block < std::prev(it)->second;
}

void RecordChecker::decide(std::uint64_t block) { joinRun(decided_, block, block + 1); }

void RecordChecker::validateIndex(Work& work) {
  RecordLayout& layout = work.layout;
  const std::uint64_t count = work.indexCount;
  if (count < indexLooked_) {
    // Another index file in its place: look at it from its start.
    indexLooked_ = 0;
    indexLast_ = INT64_MIN;
    layout.badIndexEntries.clear();
    decided_.clear();
  }
  if (indexLooked_ == 0 && summedIndex_ > 0) {
    // The pages the sums cover are checked as they are used: the walk goes
    // on from the last entry of them that holds.
    indexLooked_ = std::min(summedIndex_, count);
    for (std::uint64_t k = indexLooked_; k-- > 0;) {
      if (!work.badIndex(k)) {
        if (const auto entry = work.indexEntry(k)) indexLast_ = entry->hi;
        break;
      }
      const auto failed = layout.failedIndex.upper_bound(k);
      if (failed != layout.failedIndex.begin() && k < std::prev(failed)->second) k = std::prev(failed)->first;
    }
  }
  std::set<std::uint64_t> bad;
  std::optional<std::uint64_t> tooMany;
  // One pass over the entries not looked at yet, read in chunks that keep no
  // pages (most of them read before the lock was taken).
  TimeReader stream(work.indexView, true);
  stream.preload(work.indexPreloadOffset, std::move(work.indexPreload));
  // Entries in blocks whose sums fail say nothing: the records are read by
  // their own times there.
  std::set<std::uint64_t> failedSums;
  if (indexSums_ && indexSums_->present() && indexLooked_ < count) {
    const std::uint64_t begin = kFileHeaderSize + indexLooked_ * kIndexEntrySize;
    const std::uint64_t end = kFileHeaderSize + count * kIndexEntrySize;
    // Many blocks: one pass over their sums, which keeps no pages, where a
    // bisection each would touch every page of them.
    constexpr std::uint64_t kBlocksLookedUp = 64;
    std::optional<std::unordered_map<std::uint64_t, SumEntry>> all;
    if ((end - begin) / kSumBlockBytes > kBlocksLookedUp) all = indexSums_->entriesOf(kSumIndexFile);
    for (std::uint64_t block = begin / kSumBlockBytes; block * kSumBlockBytes < end; ++block) {
      const std::uint64_t at = block * kSumBlockBytes;
      const auto bytes = stream.bytes(at, kSumBlockBytes);
      std::optional<SumEntry> entry;
      if (all) {
        if (const auto it = all->find(block); it != all->end()) entry = it->second;
      } else {
        entry = indexSums_->find(kSummedIndex, block);
      }
      if (BlockSums::verify(entry, bytes) != SumVerdict::fails) continue;
      const std::uint64_t firstEntry = at < kFileHeaderSize ? 0 : (at - kFileHeaderSize) / kIndexEntrySize;
      const std::uint64_t endEntry = std::min(count, (at + kSumBlockBytes - kFileHeaderSize + kIndexEntrySize - 1) / kIndexEntrySize);
      for (std::uint64_t k = std::max(firstEntry, indexLooked_); k < endEntry; ++k) failedSums.insert(k);
    }
  }
  const Walked walked = walkRising(
      indexLooked_, count, indexLast_,
      [&](std::uint64_t k) -> std::optional<Span> {
        if (failedSums.count(k) != 0) return std::nullopt;
        return work.entryOf(stream, k);
      },
      [&](std::uint64_t from, std::uint64_t to, Reason) {
        for (std::uint64_t k = from; k < to && !tooMany; ++k) {
          if (layout.badIndexEntries.size() + bad.size() >= kMaxBadIndexEntries) tooMany = k;
          else bad.insert(k);
        }
      });
  std::uint64_t usable = walked.end;
  if (tooMany) {
    usable = *tooMany;
    bad.erase(bad.lower_bound(*tooMany), bad.end());
  }
  layout.badIndexEntries.insert(bad.begin(), bad.end());
  if (layout.indexEntries != usable) work.changed = true;
  layout.indexEntries = usable;
  indexLooked_ = usable;
  indexLast_ = walked.last;
  // Entries left out say nothing of the records: the blocks are checked
  // against their neighbours instead.
  for (auto it = failedSums.begin(); it != failedSums.end();) {
    const std::uint64_t first = *it;
    std::uint64_t last = first;
    while (++it != failedSums.end() && *it == last + 1) last = *it;
    const auto around = [&](std::uint64_t k) { return k < count ? work.entryOf(stream, k) : std::nullopt; };
    const auto before = first > 0 && failedSums.count(first - 1) == 0 ? around(first - 1) : std::nullopt;
    const auto after = around(last + 1);
    tellFailedIndex(first, last, before ? std::optional(before->hi) : std::nullopt,
                    after ? std::optional(after->lo) : std::nullopt);
  }
  for (const std::uint64_t k : failedSums) bad.erase(k);
  for (auto it = bad.begin(); it != bad.end();) {
    std::uint64_t first = *it;
    std::uint64_t last = first;
    while (++it != bad.end() && *it == last + 1) last = *it;
    tell(names_.indexFile + ": " +
             (first == last ? "entry " + std::to_string(first) + " disagrees with the entries around it"
                            : "entries " + std::to_string(first) + " to " + std::to_string(last) +
                                  " disagree with the entries around them") +
             ", left out",
         false);
  }
  const bool cutForSums = failedSums.count(usable) != 0 && failedSums.size() >= count - usable &&
                          *failedSums.rbegin() == count - 1 &&
                          std::distance(failedSums.lower_bound(usable), failedSums.end()) ==
                              static_cast<std::ptrdiff_t>(count - usable);
  if ((walked.cut || tooMany) && usable < count && indexCutTold_ != usable && !cutForSums) {
    indexCutTold_ = usable;
    tell(names_.indexFile + ": " + std::to_string(count - usable) + " of " + std::to_string(count) +
             " entries left out, from entry " + std::to_string(usable) + " on, where the time goes back",
         false);
  }
}

void RecordChecker::tellFailedIndex(std::uint64_t first, std::uint64_t last, std::optional<std::int64_t> before,
                                    std::optional<std::int64_t> after) {
  std::string times;
  if (before && after) times = ", between " + secondsText(*before, 3) + " and " + secondsText(*after, 3);
  tell(names_.indexFile + ": " +
           (first == last ? "entry " + std::to_string(first) : "entries " + std::to_string(first) + " to " + std::to_string(last)) +
           " (bytes " + std::to_string(kFileHeaderSize + first * kIndexEntrySize) + " to " +
           std::to_string(kFileHeaderSize + (last + 1) * kIndexEntrySize - 1) + times +
           ") fail their block sums, left out: the records there are read by their own times",
       false);
}

bool RecordChecker::vetted(std::uint64_t entry) const {
  return entry >= summedIndex_ || vettedPages_[static_cast<std::size_t>(indexPageOf(entry))];
}

void RecordChecker::vetIndexPage(Work& work, std::uint64_t entry) {
  if (vetted(entry)) return;
  // A page whose sum is missing (its entry in the sum file damaged) is not
  // believed either.
  const auto holds = [&](std::uint64_t page) {
    vettedPages_[static_cast<std::size_t>(page)] = true;
    const auto bytes = work.index.page(page * kSumBlockBytes, kSumBlockBytes);
    return indexSums_->verify(kSummedIndex, page, bytes) == SumVerdict::holds;
  };
  const std::uint64_t page = indexPageOf(entry);
  if (holds(page)) return;
  // The failing pages around it are one stretch of damage, told once.
  std::uint64_t first = page;
  std::uint64_t end = page + 1;
  while (first > 0 && !vettedPages_[static_cast<std::size_t>(first - 1)] && !holds(first - 1)) --first;
  while (end < vettedPages_.size() && !vettedPages_[static_cast<std::size_t>(end)] && !holds(end)) ++end;
  const std::uint64_t from = firstIndexEntryOf(first);
  const std::uint64_t to = std::min(summedIndex_, firstIndexEntryOf(end));
  RecordLayout& layout = work.layout;
  joinRun(layout.failedIndex, from, to);
  work.changed = true;
  // The times around it, of entries whose pages hold (or, after the pages
  // summed, the next entry as it is).
  std::optional<std::int64_t> before;
  std::optional<std::int64_t> after;
  if (from > 0)
    if (const auto entryBefore = work.entryOf(work.index, from - 1)) before = entryBefore->hi;
  if (to < work.indexCount && !layout.isBadIndex(to))
    if (const auto entryAfter = work.entryOf(work.index, to)) after = entryAfter->lo;
  tellFailedIndex(from, to - 1, before, after);
}

std::shared_ptr<const RecordLayout> RecordChecker::vetIndex(const GroupView& records, const GroupView& index,
                                                            const GroupView& sums, std::uint64_t entry) {
  std::lock_guard lock(mutex_);
  if (vetted(entry)) return layout_;
  Work work(*this, records, index, sums, false, *layout_);
  vetIndexPage(work, entry);
  finish(work);
  return layout_;
}

bool RecordChecker::blockAt(Work& work, std::uint64_t block, std::int64_t base) {
  if (work.badIndex(block)) return false;
  const auto entry = work.indexEntry(block);
  if (!entry) return false;
  // Times that fit prove nothing where the sums fail.
  for (std::uint64_t j = 0; j < kBlock; ++j)
    if (work.slotVerdict(block * kBlock + j, base) == SumVerdict::fails) return false;
  std::int64_t previous = INT64_MIN;
  for (std::uint64_t j = 0; j < kBlock; ++j) {
    const auto t = work.timeOf(block * kBlock + j, base);
    if (!t || *t < previous) return false;
    if ((j == 0 && *t != entry->lo) || (j == kBlock - 1 && *t != entry->hi)) return false;
    previous = *t;
  }
  return true;
}

void RecordChecker::checkBlock(Work& work, std::uint64_t block) {
  RecordLayout& layout = work.layout;
  const std::uint64_t first = block * kBlock;
  // The times the block must lie within: its index entry's, or where that
  // was left out, its good neighbours'.
  std::optional<Span> entry = work.badIndex(block) ? std::nullopt : work.indexEntry(block);
  std::int64_t low = INT64_MIN;
  std::int64_t high = INT64_MAX;
  if (entry) {
    low = entry->lo;
    high = entry->hi;
  } else {
    for (std::uint64_t k = block; k-- > 0;)
      if (!work.badIndex(k)) {
        if (const auto before = work.indexEntry(k)) low = before->hi;
        break;
      }
    for (std::uint64_t k = block + 1; k < layout.indexEntries; ++k)
      if (!work.badIndex(k)) {
        if (const auto after = work.indexEntry(k)) high = after->lo;
        break;
      }
  }

  // Where the block may lie: the bases of the runs its slots are in, and of
  // the runs before and after them, in run order.
  std::vector<std::int64_t> bases;
  {
    const auto& runs = layout.runs;
    std::size_t own = 0;
    while (own + 1 < runs.size() && runs[own + 1].first <= first) ++own;
    std::size_t last = own;
    while (last + 1 < runs.size() && runs[last + 1].first < first + kBlock) ++last;
    for (std::size_t r = own > 0 ? own - 1 : 0; r < runs.size() && r <= last + 1; ++r)
      if (std::find(bases.begin(), bases.end(), runs[r].base) == bases.end()) bases.push_back(runs[r].base);
  }
  const std::int64_t ownBase = layout.baseOf(first);

  // Block sums first: a slot is kept at the first of the bases where its
  // bytes hold their sums, its own base first, and left out where they fail
  // at every one. A block whose slots are all summed needs nothing more.
  std::uint32_t verified = 0;
  if (work.sums.present()) {
    bool summed = true;
    for (std::uint64_t j = 0; j < kBlock; ++j) {
      const std::uint64_t slot = first + j;
      if (layout.isLost(slot)) continue;
      std::vector<std::int64_t> tried{layout.baseOf(slot)};
      for (const std::int64_t base : bases)
        if (base != tried.front()) tried.push_back(base);
      std::optional<std::int64_t> holdsAt;
      bool failsEverywhere = true;
      for (const std::int64_t base : tried) {
        const SumVerdict verdict = work.slotVerdict(slot, base);
        if (verdict == SumVerdict::holds) {
          holdsAt = base;
          break;
        }
        if (verdict == SumVerdict::unsummed) failsEverywhere = false;
      }
      if (holdsAt) {
        verified |= 1u << j;
        if (layout.baseOf(slot) != *holdsAt) {
          layout.setBase(slot, slot + 1, *holdsAt);
          work.changed = true;
        }
      } else if (failsEverywhere) {
        work.lose(slot, slot + 1, Reason::failedSum);
      } else {
        summed = false;
      }
    }
    if (summed) {
      decide(block);
      return;
    }
  }

  std::vector<std::array<std::optional<std::int64_t>, kBlock>> times(bases.size());
  for (std::size_t b = 0; b < bases.size(); ++b)
    for (std::uint64_t j = 0; j < kBlock; ++j) times[b][j] = work.timeOf(first + j, bases[b]);

  const auto whole = [&](std::size_t b) {
    std::int64_t previous = low;
    for (std::uint64_t j = 0; j < kBlock; ++j) {
      const auto& t = times[b][j];
      if (!t || *t < previous || *t > high) return false;
      previous = *t;
    }
    return !entry || (times[b][0] == entry->lo && times[b][kBlock - 1] == entry->hi);
  };
  // Own base first, then the others.
  std::vector<std::size_t> order;
  for (std::size_t b = 0; b < bases.size(); ++b)
    if (bases[b] == ownBase) order.insert(order.begin(), b);
    else order.push_back(b);
  for (const std::size_t b : order)
    if (whole(b)) {
      for (std::uint64_t j = 0; j < kBlock; ++j)
        if (layout.baseOf(first + j) != bases[b]) {
          layout.setBase(first, first + kBlock, bases[b]);
          work.changed = true;
          break;
        }
      decide(block);
      return;
    }

  // No base holds the whole block: keep the most slots whose times rise
  // within its bounds, the slots before a split at one base and those after
  // it at a later one (a stretch put in or taken out within the block).
  struct Choice {
    std::size_t before = 0; // base of the slots before the split
    std::size_t after = 0;  // base from the split on
    std::uint64_t split = 0;
    std::uint32_t keptMask = 0;
    int kept = -1;
  };
  const auto longestRising = [&](const Choice& choice, std::uint32_t& mask) {
    // Longest non-decreasing subsequence of the 16 times within the bounds.
    std::array<int, kBlock> length{};
    std::array<int, kBlock> from{};
    std::array<std::int64_t, kBlock> value{};
    std::array<bool, kBlock> usable{};
    int best = 0;
    int bestEnd = -1;
    for (std::uint64_t j = 0; j < kBlock; ++j) {
      const auto& t = times[j < choice.split ? choice.before : choice.after][j];
      usable[j] = t && *t >= low && *t <= high && !layout.isLost(first + j);
      if (!usable[j]) continue;
      value[j] = *t;
      length[j] = 1;
      from[j] = -1;
      for (std::uint64_t i = 0; i < j; ++i)
        if (usable[i] && value[i] <= value[j] && length[i] + 1 > length[j]) {
          length[j] = length[i] + 1;
          from[j] = static_cast<int>(i);
        }
      if (length[j] > best) {
        best = length[j];
        bestEnd = static_cast<int>(j);
      }
    }
    mask = 0;
    for (int j = bestEnd; j >= 0; j = from[static_cast<std::size_t>(j)]) mask |= 1u << j;
    return best;
  };
  Choice best;
  for (std::size_t before = 0; before < bases.size(); ++before)
    for (std::size_t after = before; after < bases.size(); ++after)
      for (std::uint64_t split = before == after ? kBlock : 1; split <= kBlock; ++split) {
        Choice choice{before, after, split, 0, 0};
        choice.kept = longestRising(choice, choice.keptMask);
        // Ties go to the block's own base alone.
        const bool ownAlone = before == after && bases[before] == ownBase;
        if (choice.kept > best.kept || (choice.kept == best.kept && ownAlone)) best = choice;
      }

  for (std::uint64_t j = 0; j < kBlock; ++j) {
    const std::int64_t base = bases[j < best.split ? best.before : best.after];
    if (((verified >> j) & 1u) == 0 && layout.baseOf(first + j) != base) {
      layout.setBase(first + j, first + j + 1, base);
      work.changed = true;
    }
  }
  std::int64_t keptTime = low;
  for (std::uint64_t j = 0; j < kBlock;) {
    if ((best.keptMask >> j) & 1u || layout.isLost(first + j) || (verified >> j) & 1u) {
      if ((best.keptMask >> j) & 1u) keptTime = *times[j < best.split ? best.before : best.after][j];
      ++j;
      continue;
    }
    std::uint64_t end = j + 1;
    while (end < kBlock && !((best.keptMask >> end) & 1u) && !layout.isLost(first + end) && !((verified >> end) & 1u))
      ++end;
    const auto& t = times[j < best.split ? best.before : best.after][j];
    work.lose(first + j, first + end, t && *t < keptTime ? Reason::goesBack : Reason::doesNotFit);
    j = end;
  }
  if (best.before != best.after)
    leaveOutStraddler(work, first + best.split, bases[best.before], bases[best.after]);
  if (best.kept == static_cast<int>(kBlock) && entry)
    tell(names_.indexFile + ": entry " + std::to_string(block) + " disagrees with its records", false);
  decide(block);
}

void RecordChecker::leaveOutStraddler(Work& work, std::uint64_t first, std::int64_t oldBase, std::int64_t newBase) {
  // Where the records move, the last one before the move may reach into the
  // bytes put in or run past the bytes taken out, with a time that fits: it
  // is kept only when it reads the same at both places (bytes repeated).
  RecordLayout& layout = work.layout;
  if (first == 0 || first > layout.slots) return;
  const std::uint64_t slot = first - 1;
  if (layout.isLost(slot) || layout.baseOf(slot) != oldBase) return;
  const auto atOld = work.offsetAt(slot, oldBase);
  const auto atNew = work.offsetAt(slot, newBase);
  if (atOld && atNew) {
    const auto oldBytes = work.records.bytes(*atOld, layout.entrySize);
    if (oldBytes.size() == layout.entrySize && oldBytes == work.records.bytes(*atNew, layout.entrySize)) return;
  }
  work.lose(slot, first, Reason::nearDamage);
}

void RecordChecker::checkStretch(Work& work, std::uint64_t block) {
  checkBlock(work, block);
  // A stretch of damage is looked at whole, so that it is told as one.
  const std::uint64_t blocks = work.layout.indexBlocks();
  for (std::uint64_t k = block; work.layout.isLost(k * kBlock) && k > 0 && !decided(k - 1);) checkBlock(work, --k);
  for (std::uint64_t k = block; work.layout.isLost((k + 1) * kBlock - 1) && k + 1 < blocks && !decided(k + 1);)
    checkBlock(work, ++k);
}

std::optional<std::int64_t> RecordChecker::findBase(Work& work, std::uint64_t block, std::int64_t base) {
  const auto entry = work.badIndex(block) ? std::nullopt : work.indexEntry(block);
  if (!entry) return std::nullopt;
  const std::int64_t expected = base + static_cast<std::int64_t>(block * kBlock * work.layout.entrySize);
  const auto window = static_cast<std::int64_t>(kShiftWindow);
  const std::int64_t begin = std::max<std::int64_t>(static_cast<std::int64_t>(kFileHeaderSize), expected - window);
  if (expected + window < begin) return std::nullopt;
  const std::vector<std::uint8_t> bytes =
      work.records.bytes(static_cast<std::uint64_t>(begin), static_cast<std::uint64_t>(expected + window - begin + 8));
  // Nearest first, in either direction.
  std::optional<std::int64_t> found;
  std::int64_t foundDistance = INT64_MAX;
  for (std::size_t p = 0; p + 8 <= bytes.size(); ++p) {
    if (loadLeI64(bytes.data() + p) != entry->lo) continue;
    const std::int64_t offset = begin + static_cast<std::int64_t>(p);
    const std::int64_t candidate = offset - (expected - base);
    const std::int64_t distance = offset > expected ? offset - expected : expected - offset;
    if (candidate == base || distance >= foundDistance) continue;
    if (blockAt(work, block, candidate)) {
      found = candidate;
      foundDistance = distance;
    }
  }
  return found;
}

void RecordChecker::locateShift(Work& work, std::int64_t oldBase, std::uint64_t newBlock, std::int64_t newBase) {
  RecordLayout& layout = work.layout;
  const std::uint64_t runFirst = [&] {
    std::uint64_t first = 0;
    for (const auto& run : layout.runs)
      if (run.first <= newBlock * kBlock) first = run.first;
    return first;
  }();
  // The last block at the old base: halved between the run's first whole
  // block, which lies there, and the block found at the new one.
  std::uint64_t lo = (runFirst + kBlock - 1) / kBlock;
  const bool loHolds = lo < newBlock && blockAt(work, lo, oldBase);
  std::uint64_t hi = newBlock;
  if (loHolds) {
    while (hi - lo > 1) {
      std::uint64_t mid = lo + (hi - lo) / 2;
      while (mid < hi && work.badIndex(mid)) ++mid;
      if (mid >= hi) break;
      if (blockAt(work, mid, oldBase)) lo = mid;
      else hi = mid;
    }
    decide(lo);
  }
  const std::uint64_t from = loHolds ? (lo + 1) * kBlock : std::min(lo, newBlock) * kBlock;
  layout.setBase(from, UINT64_MAX, newBase);
  work.changed = true;
  decide(newBlock);
  const std::int64_t moved = newBase - oldBase;
  const std::uint64_t offset = static_cast<std::uint64_t>(oldBase) + from * layout.entrySize;
  tell(names_.recordFile + ": the records from record " + std::to_string(from) + " on lie " +
           std::to_string(moved > 0 ? moved : -moved) + " bytes " + (moved > 0 ? "later" : "earlier") +
           " than the ones before them: " +
           (moved > 0 ? "the bytes put in near offset " + std::to_string(offset) + " are no records, left out"
                      : "bytes near offset " + std::to_string(offset) + " are missing"),
       true);
  // The block where they moved: which of its records are whole.
  if (loHolds && lo + 1 < newBlock && !decided(lo + 1)) checkBlock(work, lo + 1);
  if (layout.baseOf(from) == newBase) leaveOutStraddler(work, from, oldBase, newBase);
}

void RecordChecker::placeTail(Work& work, bool growing) {
  RecordLayout& layout = work.layout;
  layout.slots = work.slotsAt(layout.runs.back().base);
  const std::uint64_t entries = layout.indexEntries;
  if (entries == 0) return;
  std::uint64_t last = entries - 1;
  while (last > 0 && work.badIndex(last)) --last;
  if (work.badIndex(last)) return;
  const std::int64_t base = layout.baseOf(last * kBlock);
  if (last >= layout.slots / kBlock) {
    // The index describes records the file does not hold at this base: the
    // records lie earlier (bytes taken out), or the file was cut.
    if (growing) return;
    if (const auto earlier = findBase(work, last, base); earlier && *earlier < base) {
      locateShift(work, base, last, *earlier);
      layout.slots = work.slotsAt(layout.runs.back().base);
    }
    return;
  }
  if (decided(last)) return;
  if (blockAt(work, last, base)) {
    decide(last);
    return;
  }
  if (growing) return;
  if (const auto moved = findBase(work, last, base)) {
    locateShift(work, base, last, *moved);
    layout.slots = work.slotsAt(layout.runs.back().base);
  }
}

void RecordChecker::walkTail(Work& work) {
  RecordLayout& layout = work.layout;
  const std::uint64_t slots = layout.slots;
  const std::uint64_t indexed = layout.indexBlocks() * kBlock;
  std::uint64_t from = tailFrom_;
  std::int64_t last = tailLast_;
  if (tailFrom_ < indexed || (tailFrom_ == 0 && indexed == 0)) {
    from = indexed;
    last = INT64_MIN;
    if (indexed > 0 && !work.badIndex(indexed / kBlock - 1))
      if (const auto entry = work.indexEntry(indexed / kBlock - 1)) last = entry->hi;
  }
  if (from > slots) from = slots;
  // A long walk (all records of a group whose time index is missing) reads
  // the file in chunks that keep no pages, not through the mapping.
  std::optional<TimeReader> stream;
  if ((slots - from) * layout.entrySize > kLongWalkBytes) stream.emplace(work.recordView, true);
  leaveOutFailedSums(work, from, slots, stream ? &*stream : nullptr);
  if (layout.keptFrom(from) >= slots) {
    // Nothing left there to walk: every slot failed its sums.
    tailFrom_ = slots;
    tailCut_ = false;
    return;
  }
  const Walked walked = walkRising(
      from, slots, last,
      [&](std::uint64_t slot) -> std::optional<Span> {
        // A slot left out for its sum takes the time of a kept one beside
        // it, so that the walk goes over it.
        if (layout.isLost(slot)) {
          const std::uint64_t kept = layout.keptFrom(slot);
          if (kept < slots) slot = kept;
          else if (const auto before = layout.keptBefore(slot)) slot = *before;
          else return std::nullopt;
        }
        const auto offset = work.offsetAt(slot, layout.baseOf(slot));
        const auto t = !offset ? std::nullopt
                       : stream ? stream->at(*offset, layout.entrySize)
                                : work.records.at(*offset, layout.entrySize);
        if (!t) return std::nullopt;
        return Span{*t, *t};
      },
      [&](std::uint64_t a, std::uint64_t b, Reason reason) { work.lose(a, b, reason); });
  tailFrom_ = walked.end;
  tailLast_ = walked.last;
  tailCut_ = walked.cut;
  if (walked.cut) {
    layout.endAt(walked.end);
    work.changed = true;
    if (cutTold_ != walked.end) {
      cutTold_ = walked.end;
      tell(names_.recordFile + ": " + std::to_string(slots - walked.end) + " of " + std::to_string(slots) +
               " records left out, from record " + std::to_string(walked.end) + " on, where the time goes back",
           false); // what a crash or a sparse file leaves: no records after the last one
    }
  }
}

bool RecordChecker::leaveOutFailedSums(Work& work, std::uint64_t from, std::uint64_t to, TimeReader* reader) {
  if (!work.sums.present()) return false;
  RecordLayout& layout = work.layout;
  bool summed = true;
  // Past the last block summed nothing is (a tail the writer had not summed
  // yet, or bytes put after the end).
  const auto last = work.sums.lastBlock(kSumRecordFile);
  if (!last) return false;
  for (std::uint64_t slot = from; slot < to; ++slot) {
    if (layout.isLost(slot)) continue;
    const std::int64_t base = layout.baseOf(slot);
    const std::int64_t writtenAt = static_cast<std::int64_t>(layout.offsetOf(slot)) -
                                   (base - static_cast<std::int64_t>(kFileHeaderSize));
    if (writtenAt >= static_cast<std::int64_t>((*last + 1) * kSumBlockBytes)) return false;
    const SumVerdict verdict = work.slotVerdict(slot, base, reader);
    if (verdict == SumVerdict::fails) work.lose(slot, slot + 1, Reason::failedSum);
    else if (verdict == SumVerdict::unsummed) summed = false;
  }
  return summed;
}

std::string RecordChecker::failedStretchText(Work& work, std::uint64_t from, std::uint64_t to) {
  const RecordLayout& layout = work.layout;
  // Only a time its sums vouch for: the records around may be damaged too.
  const auto keptTime = [&](std::uint64_t slot) -> std::optional<std::int64_t> {
    if (slot >= layout.slots || layout.isLost(slot)) return std::nullopt;
    if (work.slotVerdict(slot, layout.baseOf(slot)) != SumVerdict::holds) return std::nullopt;
    return work.timeOf(slot, layout.baseOf(slot));
  };
  // Plain values and flags, not optionals, which GCC's optimizer takes for
  // unset where they are read.
  const std::optional<std::int64_t> foundBefore = from > 0 ? keptTime(from - 1) : std::nullopt;
  const std::optional<std::int64_t> foundAfter = keptTime(to);
  const bool before = foundBefore.has_value();
  const bool after = foundAfter.has_value();
  const std::int64_t beforeNs = foundBefore.value_or(0);
  const std::int64_t afterNs = foundAfter.value_or(0);
  std::string text = " (bytes " + std::to_string(layout.offsetOf(from)) + " to " +
                     std::to_string(layout.offsetOf(to - 1) + layout.entrySize - 1);
  if (before && after) text += ", between " + secondsText(beforeNs, 3) + " and " + secondsText(afterNs, 3);
  else if (before) text += ", after " + secondsText(beforeNs, 3);
  else if (after) text += ", before " + secondsText(afterNs, 3);
  return text + ")";
}

void RecordChecker::leaveOutSectorNeighbours(Work& work) {
  // Disks damage whole sectors: zeroed, or put where another belongs. Where
  // the records left out for their times fill most of a sector, the damage
  // is of that kind, and the record kept beside them may reach over the
  // edge of a sector into the damage with its time whole and its values
  // not (the value "-151.33 %" of a signal that never leaves -100..100 %):
  // it is left out too. Records of a sector or more each cannot tell that
  // from a flipped byte.
  RecordLayout& layout = work.layout;
  const std::uint64_t entry = layout.entrySize;
  if (entry == 0 || entry >= kDamageSector) return;
  const auto crossesASector = [&](std::uint64_t slot) {
    const std::uint64_t begin = layout.offsetOf(slot);
    return begin / kDamageSector != (begin + entry - 1) / kDamageSector;
  };
  const auto stretches = work.lost;
  for (const auto& [from, to] : stretches) {
    const auto reason = work.reasons.find(from);
    if (reason == work.reasons.end() || reason->second == Reason::nearDamage || reason->second == Reason::failedSum ||
        to > layout.slots)
      continue;
    if (layout.offsetOf(to - 1) + entry < layout.offsetOf(from) + kDamageSector - entry) continue;
    const Reason shown = reason->second;
    if (from > 0 && !layout.isLost(from - 1) && crossesASector(from - 1)) {
      work.lose(from - 1, from, Reason::nearDamage);
      // The stretch keeps the reason of the records that showed the damage.
      if (work.lost.count(from - 1) != 0) work.reasons[from - 1] = shown;
    }
    if (to < layout.slots && !layout.isLost(to) && crossesASector(to)) work.lose(to, to + 1, Reason::nearDamage);
  }
}

void RecordChecker::finish(Work& work) {
  RecordLayout& layout = work.layout;
  leaveOutSectorNeighbours(work);
  if (work.overflow && !layout.lost.empty()) {
    const std::uint64_t from = std::prev(layout.lost.end())->first;
    tell(names_.recordFile + ": damaged in too many places; the records from record " + std::to_string(from) +
             " on are left out",
         true);
    layout.endAt(from);
    work.changed = true;
  }
  for (const auto& [from, to] : work.lost) {
    if (from >= layout.slots) continue;
    const std::uint64_t end = std::min(to, layout.slots);
    const std::uint64_t count = end - from;
    const Reason reason = work.reasons[from];
    std::string where;
    if (reason == Reason::failedSum) where = failedStretchText(work, from, end);
    tell(names_.recordFile + ": " + recordsText(count) + " left out at record" +
             (count == 1 ? " " + std::to_string(from)
                         : "s " + std::to_string(from) + " to " + std::to_string(end - 1)) +
             where + ": " + reasonText(reason, count == 1),
         true);
  }
  if (!work.changed) return;
  // Growth alone keeps what answers held; records left out, moved or cut do not.
  const RecordLayout& before = *layout_;
  const bool runsMoved =
      layout.runs.size() != before.runs.size() ||
      !std::equal(layout.runs.begin(), layout.runs.end(), before.runs.begin(),
                  [](const RecordLayout::Run& a, const RecordLayout::Run& b) { return a.first == b.first && a.base == b.base; });
  const bool leavesOut = layout.lostSlots != before.lostSlots || layout.slots < before.slots ||
                         layout.badIndexEntries.size() != before.badIndexEntries.size() || runsMoved;
  layout_ = std::make_shared<const RecordLayout>(std::move(layout));
  if (leavesOut) revision_.fetch_add(1, std::memory_order_acq_rel);
}

std::shared_ptr<const RecordLayout> RecordChecker::survey(const GroupView& records, const GroupView& index,
                                                          const GroupView& sums, const GroupView& indexSums,
                                                          bool growing) {
  const std::uint64_t size = records.mapping ? records.mapping->size : 0;
  const std::uint64_t indexCount = index.mapping ? index.count : 0;
  auto blockSums = std::make_shared<const BlockSums>(indexSums);
  // The index entries not looked at yet are read first, without the lock.
  std::uint64_t preloadFrom = 0;
  std::uint64_t preloadTo = 0;
  std::uint64_t summed = 0;
  {
    std::lock_guard lock(mutex_);
    const bool fresh = !surveyed_ || size < seenSize_ || indexCount < seenIndex_;
    if (!fresh && size == seenSize_ && indexCount == seenIndex_) return layout_;
    if (fresh) summed = summedIndexEntries(index, *blockSums);
    if (fresh || indexCount != seenIndex_) {
      const std::uint64_t looked = fresh ? summed : indexLooked_;
      preloadFrom = kFileHeaderSize + looked * kIndexEntrySize;
      preloadTo = kFileHeaderSize + indexCount * kIndexEntrySize;
      preloadTo = std::min(preloadTo, preloadFrom + kMaxIndexPreload);
    }
  }
  std::vector<std::uint8_t> preloaded;
  if (preloadTo > preloadFrom) {
    EntryReader reader(index);
    preloaded = readAhead(reader, preloadFrom, preloadTo, {});
  }
  std::lock_guard lock(mutex_);
  if (surveyed_ && (size < seenSize_ || indexCount < seenIndex_)) reset();
  if (surveyed_ && size == seenSize_ && indexCount == seenIndex_) return layout_; // surveyed meanwhile
  if (!surveyed_) {
    // The pages of the index that its sums cover are checked as queries use them.
    if (summed == 0) summed = summedIndexEntries(index, *blockSums);
    summedIndex_ = summed;
    vettedPages_.assign(summed == 0 ? 0 : static_cast<std::size_t>(indexPageOf(summed - 1) + 1), false);
  }
  indexSums_ = std::move(blockSums);
  Work work(*this, records, index, sums, false, *layout_);
  work.indexPreloadOffset = preloadFrom;
  work.indexPreload = std::move(preloaded);
  work.changed = true;
  if (!surveyed_ || indexCount != seenIndex_) validateIndex(work);
  placeTail(work, growing);
  walkTail(work);
  RecordLayout& layout = work.layout;
  const std::uint64_t entries = layout.indexEntries;
  if (!growing && entries > 0 && entries > layout.slots / kBlock && !indexBeyondTold_ && layout.slots > 0) {
    // The index describes records that are not there.
    std::uint64_t lastEntry = entries - 1;
    while (lastEntry > 0 && work.badIndex(lastEntry)) --lastEntry;
    const auto entry = work.indexEntry(lastEntry);
    const auto lastTime = work.timeOf(layout.slots - 1, layout.baseOf(layout.slots - 1));
    if (entry && lastTime) {
      indexBeyondTold_ = true;
      // Records are missing unless the writer dropped them (a failed write
      // leaves the file ending with a whole record and the index ahead of
      // it, the records counted as dropped); cut inside a record, the file
      // lost records it held in any case.
      const auto tail = static_cast<std::int64_t>(work.records.size()) - layout.runs.back().base;
      const bool cutInRecord = tail > 0 && static_cast<std::uint64_t>(tail) % layout.entrySize != 0;
      const bool unexplained = entries * kBlock - layout.slots > names_.droppedRecords;
      std::string ends = secondsText(*lastTime, 1);
      std::string lasts = secondsText(entry->hi, 1);
      if (ends == lasts) {
        ends = secondsText(*lastTime, 3);
        lasts = secondsText(entry->hi, 3);
      }
      tell(names_.recordFile + ": record file ends " + ends + " into a group its index says lasts " + lasts,
           cutInRecord || unexplained);
    }
  }
  if (layout.indexBlocks() > 0 && !decided(0)) checkStretch(work, 0);
  seenSize_ = size;
  seenIndex_ = indexCount;
  surveyed_ = true;
  finish(work);
  return layout_;
}

std::shared_ptr<const RecordLayout> RecordChecker::check(const GroupView& records, const GroupView& index,
                                                         const GroupView& sums, std::uint64_t from, std::uint64_t to) {
  std::lock_guard lock(mutex_);
  const std::uint64_t blocks = layout_->indexBlocks();
  const std::uint64_t end = std::min(blocks, to / kBlock + (to % kBlock != 0 ? 1 : 0));
  std::optional<Work> work;
  for (std::uint64_t k = from / kBlock; k < end; ++k) {
    auto it = decided_.upper_bound(k);
    if (it != decided_.begin() && k < std::prev(it)->second) {
      k = std::prev(it)->second - 1; // skip what is decided
      continue;
    }
    if (!work) work.emplace(*this, records, index, sums, false, *layout_);
    checkStretch(*work, k);
  }
  if (work) finish(*work);
  return layout_;
}

std::shared_ptr<const RecordLayout> RecordChecker::checkAll(const GroupView& records, const GroupView& index,
                                                            const GroupView& sums, const std::function<bool()>& goOn) {
  EntryReader reader(records);
  std::uint64_t next = 0;
  for (;;) {
    // The blocks of the next turn, and the bytes they lie in as the layout
    // places them now: read without the lock, then checked under it.
    std::uint64_t end = 0;
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    {
      std::lock_guard lock(mutex_);
      const std::uint64_t blocks = layout_->indexBlocks();
      while (next < blocks && decided(next)) next = std::prev(decided_.upper_bound(next))->second;
      if (next >= blocks) return layout_;
      const std::uint64_t blockBytes = kBlock * std::uint64_t{entrySize_};
      end = next + 1;
      while (end < blocks && end - next < kBlocksPerTurn && (end + 1 - next) * blockBytes <= kTurnBytes) ++end;
      std::int64_t lowestBase = layout_->runs.front().base;
      std::int64_t highestBase = lowestBase;
      for (const RecordLayout::Run& run : layout_->runs) {
        lowestBase = std::min(lowestBase, run.base);
        highestBase = std::max(highestBase, run.base);
      }
      const std::uint64_t size = records.mapping ? records.mapping->size : 0;
      from = std::min<std::uint64_t>(size, static_cast<std::uint64_t>(std::max<std::int64_t>(
                                               0, lowestBase + static_cast<std::int64_t>(next * blockBytes))));
      to = std::min<std::uint64_t>(size, static_cast<std::uint64_t>(std::max<std::int64_t>(
                                             0, highestBase + static_cast<std::int64_t>(end * blockBytes))));
      // And the whole blocks of the sums those bytes lie in, wherever a run
      // places them.
      from = from > kSumBlockBytes ? from - kSumBlockBytes : 0;
      to = std::min<std::uint64_t>(size, to + kSumBlockBytes);
    }
    std::vector<std::uint8_t> bytes = to > from ? readAhead(reader, from, to, goOn) : std::vector<std::uint8_t>{};
    if (goOn && !goOn()) return layout();
    {
      std::lock_guard lock(mutex_);
      Work work(*this, records, index, sums, true, *layout_);
      work.records.preload(from, std::move(bytes));
      for (std::uint64_t k = next; k < end && k < layout_->indexBlocks(); ++k)
        if (!decided(k)) checkStretch(work, k);
      finish(work);
    }
    next = end;
  }
}

} // namespace q7::storage
