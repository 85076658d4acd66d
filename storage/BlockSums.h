#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>

#include "storage/BlockSumFormat.h"
#include "storage/Recording.h"

namespace q7::storage {

enum class SumVerdict {
  holds,
  fails,
  unsummed, // no sum for it (yet): the reader judges the bytes as it did before sums
};

// A group file as its block sums number it: its code in the sum file, and
// how its entries follow the records (see recordCompletingBlock).
struct SummedFile {
  std::uint16_t code = 0;
  std::uint64_t entrySize = 0;
  std::uint64_t recordsPerEntry = 1;
};

// The block sums of one group as one query maps them (see BlockSumFormat.h):
// finds the sum of a block by bisection over the entries and checks the
// block's bytes against it. Without a sum file every block is unsummed.
class BlockSums {
public:
  BlockSums() = default;
  explicit BlockSums(GroupView view) : view_(std::move(view)) {}

  bool present() const { return view_.mapping != nullptr; }
  // The recording the sums were written for (see recordingIdentity).
  std::uint64_t identity() const;
  std::uint64_t entries() const { return present() ? view_.count : 0; }
  std::optional<SumEntry> find(const SummedFile& file, std::uint64_t block) const;
  // The highest block of the file that has a sum, among the newest entries.
  std::optional<std::uint64_t> lastBlock(std::uint16_t file) const;
  // Block `block` of the file, given the bytes the file holds from the
  // block's start (as many as there are, up to kSumBlockBytes): unsummed
  // while it has no sum, or holds fewer bytes than were summed.
  SumVerdict verify(const SummedFile& file, std::uint64_t block, std::span<const std::uint8_t> bytes) const;
  // The same against an entry found before.
  static SumVerdict verify(const std::optional<SumEntry>& entry, std::span<const std::uint8_t> bytes);
  // Every entry of one file, by block, in one pass over the sum file that
  // keeps no pages: for checking many blocks of a file at once.
  std::unordered_map<std::uint64_t, SumEntry> entriesOf(std::uint16_t file) const;

private:
  std::optional<SumEntry> entryAt(std::uint64_t i) const;
  // The record of the first readable entry at or after i; UINT64_MAX past the end.
  std::uint64_t recordFrom(std::uint64_t i) const;

  GroupView view_;
};

// The verdict of bytes [from, to) of a file, which lie `shift` bytes later
// in it than where they were written and summed: fails when one block they
// touch fails, holds when all hold. verifyBlock(block, offset) judges one
// block, which begins at that offset in the file as it is.
template <class VerifyBlock>
SumVerdict verifySpan(std::uint64_t from, std::uint64_t to, std::int64_t shift, VerifyBlock&& verifyBlock) {
  if (from >= to) return SumVerdict::unsummed;
  // Bytes placed before the start of the file as written are none of it.
  if (static_cast<std::int64_t>(from) < shift) return shift != 0 ? SumVerdict::fails : SumVerdict::unsummed;
  const auto written = [shift](std::uint64_t offset) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(offset) - shift);
  };
  SumVerdict verdict = SumVerdict::holds;
  for (std::uint64_t block = written(from) / kSumBlockBytes; block <= written(to - 1) / kSumBlockBytes; ++block) {
    const auto at = static_cast<std::uint64_t>(static_cast<std::int64_t>(block * kSumBlockBytes) + shift);
    const SumVerdict one = verifyBlock(block, at);
    if (one == SumVerdict::fails) return SumVerdict::fails;
    if (one == SumVerdict::unsummed) verdict = SumVerdict::unsummed;
  }
  return verdict;
}

} // namespace q7::storage
