/*
 * Converts between the header and entries of a sum file and their little-endian bytes, and
 * computes from a block number which record completes that block. storeSumEntry and loadSumEntry
 * mirror each other field by field, so a change of offset in one needs the same in the other.
 */
#include "storage/BlockSumFormat.h"

#include "storage/Crc32c.h"

namespace q7::storage {

namespace {
__extension__ typedef unsigned __int128 WideCount;
} // namespace

FileHeader sumFileHeader(std::uint64_t identity) {
  FileHeader header{};
  std::memcpy(header.data(), kSumMagic, 8);
  storeLe32(header.data() + 8, kFileFormatVersion);
  storeLe32(header.data() + 12, kSumBlockBytes);
  storeLe32(header.data() + 16, kSumEntrySize);
  storeLe64(header.data() + 24, identity);
  return header;
}

void storeSumEntry(std::uint8_t* out, const SumEntry& entry) {
  storeLe64(out, entry.record);
  storeLe32(out + 8, entry.block);
  out[12] = static_cast<std::uint8_t>(entry.file);
  out[13] = static_cast<std::uint8_t>(entry.file >> 8);
  out[14] = static_cast<std::uint8_t>(entry.length);
  out[15] = static_cast<std::uint8_t>(entry.length >> 8);
  storeLe32(out + 16, entry.crc);
  // Summed last, as it covers the 20 bytes stored above.
  storeLe32(out + 20, crc32c(out, 20));
}

std::optional<SumEntry> loadSumEntry(const std::uint8_t* in) {
  if (loadLe32(in + 20) != crc32c(in, 20)) return std::nullopt;
  SumEntry entry;
  entry.record = loadLe64(in);
  entry.block = loadLe32(in + 8);
  entry.file = static_cast<std::uint16_t>(in[12] | in[13] << 8);
  entry.length = static_cast<std::uint16_t>(in[14] | in[15] << 8);
  entry.crc = loadLe32(in + 16);
  return entry;
}

std::uint64_t recordCompletingBlock(std::uint64_t block, std::uint64_t entrySize, std::uint64_t recordsPerEntry) {
  if (entrySize == 0 || recordsPerEntry == 0) return UINT64_MAX;
  // 128 bits hold these products for any 64-bit arguments.
  const WideCount end = (static_cast<WideCount>(block) + 1) * kSumBlockBytes;
  // The entries whose bytes reach the block's end, the last of them completing it.
  const WideCount entries = (end - kFileHeaderSize + entrySize - 1) / entrySize;
  // Records count from 0, hence the minus one. With a header of 32 bytes, 24-byte entries and 16
  // records each, block 0 needs 4064 / 24 rounded up, 170 entries, so record 2719 completes it.
  const WideCount record = entries * recordsPerEntry - 1;
  return record >= UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(record);
}

} // namespace q7::storage
