#pragma once

#include <cstdint>
#include <optional>

#include "storage/GroupFileFormat.h"

namespace q7::storage {

// The block sums of a group, "g%04u.sum" beside its other files, which
// keep their layout: a CRC-32C of every 4096 bytes of the record file, the
// time index and each pyramid level, counted from the start of the file
// (header included), so that a reader believes a page only where its sum
// holds. Header: magic "Q7SUM" and three NULs, u32 version 2, u32 block size
// 4096 at 12, u32 entry size 24 at 16, zero at 20 and the identity of the
// recording (recordingIdentity) as u64 at 24. The entries follow in the
// order the blocks were completed, 24 bytes each:
//
//   0  u64 the group's record (counted from 0) whose writing completed it
//   8  u32 the block's number in its file
//  12  u16 the file: 0 record file, 1 time index, L + 1 pyramid level L
//  14  u16 the bytes summed: 4096, less only for the last block of a file
//          that was closed (the writer sums that too)
//  16  u32 CRC-32C of those bytes
//  20  u32 CRC-32C of bytes 0 to 19 of the entry itself
//
// The first field never decreases, so a reader finds the entry of a block
// by bisection (recordCompletingBlock tells where to look).
//
// The time index's sums lie apart, in "g%04u.tsum" of the same format: a
// reader checks each page of the index as it first uses it, and finds its
// sum among the index's sums alone, not the record file's and pyramid's
// sums between them.
inline constexpr char kSumMagic[8] = {'Q', '7', 'S', 'U', 'M', 0, 0, 0};
constexpr std::uint32_t kSumBlockBytes = 4096;
constexpr std::uint32_t kSumEntrySize = 24;
constexpr std::uint16_t kSumRecordFile = 0;
constexpr std::uint16_t kSumIndexFile = 1;
constexpr std::uint16_t sumPyramidFile(std::uint32_t level) { return static_cast<std::uint16_t>(level + 1); }

FileHeader sumFileHeader(std::uint64_t identity);

struct SumEntry {
  std::uint64_t record = 0;
  std::uint32_t block = 0;
  std::uint16_t file = 0;
  std::uint16_t length = 0;
  std::uint32_t crc = 0;
};

void storeSumEntry(std::uint8_t* out, const SumEntry& entry);
// Empty where the entry's own sum fails.
std::optional<SumEntry> loadSumEntry(const std::uint8_t* in);

// The record whose writing completes block `block` of a file whose entries
// of `entrySize` bytes follow its header, each written with the last of the
// `recordsPerEntry` records it covers (1 for the record file, 16 for the
// time index, 16^L for pyramid level L). UINT64_MAX beyond what counts.
std::uint64_t recordCompletingBlock(std::uint64_t block, std::uint64_t entrySize, std::uint64_t recordsPerEntry);

} // namespace q7::storage
