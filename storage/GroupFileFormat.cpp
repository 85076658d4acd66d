/*
 * Builds the headers of the record, index and pyramid files: headerWithMagic zeroes the array and
 * fills the first 12 bytes, then each function stores its own fields from offset 12 on, so bytes
 * it does not set stay zero.
 */
#include "storage/GroupFileFormat.h"

namespace q7::storage {

namespace {
FileHeader headerWithMagic(const char (&magic)[8]) {
  FileHeader header{};
  std::memcpy(header.data(), magic, 8);
  storeLe32(header.data() + 8, kFileFormatVersion);
  return header;
}
} // namespace

FileHeader recordFileHeader(std::uint32_t recordSize, std::uint16_t group, std::uint64_t fingerprint) {
  FileHeader header = headerWithMagic(kRecordMagic);
  storeLe32(header.data() + 12, recordSize);
  // The 8 extra bytes are the timestamp before each record: a 100-byte record makes a 108-byte
  // entry.
  storeLe32(header.data() + 16, recordSize + 8);
  storeLe32(header.data() + 20, group);
  storeLe64(header.data() + 24, fingerprint);
  return header;
}

FileHeader indexFileHeader() {
  FileHeader header = headerWithMagic(kIndexMagic);
  storeLe32(header.data() + 12, kIndexEntrySize);
  storeLe32(header.data() + 16, kRecordsPerIndexEntry);
  return header;
}

FileHeader pyramidFileHeader(std::uint32_t level, std::uint32_t signalCount) {
  FileHeader header = headerWithMagic(kPyramidMagic);
  storeLe32(header.data() + 12, level);
  storeLe32(header.data() + 16, signalCount * 8);
  storeLe32(header.data() + 20, signalCount);
  return header;
}

} // namespace q7::storage
