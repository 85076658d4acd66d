/*
 * Cuts the bytes appended to each file into blocks, sums them and appends one entry per block to
 * the group's sum file. A BlockSummer carries its partial block from one feed to the next and
 * hands finished sums to BlockSumWriter::add, which tags them with the record last set by
 * atRecord; that call must therefore precede the appends of the record. Failures stay inside the
 * sum file and are logged at create, flush or close, not in add.
 */
#include "storage/BlockSumWriter.h"

#include "platform/ErrnoText.h"
#include "platform/Logger.h"
#include "platform/ProcessServices.h"
#include "storage/BlockSumFormat.h"
#include "storage/Crc32c.h"

#include <algorithm>

namespace q7::storage {

void BlockSummer::feed(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    // With 4000 bytes already in the block, 5000 more are taken as pieces of 96, 4096 and 808.
    const std::size_t piece = std::min<std::size_t>(size, kSumBlockBytes - filled_);
    crc_ = crc32c(data, piece, crc_);
    filled_ += static_cast<std::uint32_t>(piece);
    data += piece;
    size -= piece;
    if (filled_ == kSumBlockBytes) {
      out_.add(file_, block_++, filled_, crc_);
      filled_ = 0;
      crc_ = 0;
    }
  }
}

void BlockSummer::finish() {
  if (filled_ == 0) return;
  out_.add(file_, block_, filled_, crc_);
  filled_ = 0;
  crc_ = 0;
}

bool BlockSumWriter::create(const std::filesystem::path& path, std::uint64_t identity) {
  path_ = path;
  const FileHeader header = sumFileHeader(identity);
  // The flush sends the header out now, so that a full disk shows here and not at a later flush.
  if (file_.create(path) && file_.append(header.data(), header.size()) && file_.flush()) return true;
  // Keeps a later flush or close from logging the same failure again.
  told_ = true;
  const std::string call = file_.failedCall() == "open" ? "" : std::string(file_.failedCall()) + ": ";
  logger()->error("recording: cannot create {}: {}{}: the group is written without block sums",
                  platform::pathToUtf8(path), call, platform::errnoText(file_.failureErrno()));
  (void)file_.close(0, 1);
  return false;
}

void BlockSumWriter::tellFailure() {
  if (told_ || !file_.failed()) return;
  told_ = true;
  const std::string call = file_.failedCall() == "write" ? "" : std::string(file_.failedCall()) + ": ";
  logger()->error("recording: write error in {}: {}{}: the blocks after it have no sums", platform::pathToUtf8(path_),
                  call, platform::errnoText(file_.failureErrno()));
}

void BlockSumWriter::add(std::uint16_t file, std::uint32_t block, std::uint32_t length, std::uint32_t crc) {
  // Once creating or writing has failed, further sums are dropped without a word.
  if (!file_.isOpen() || file_.failed()) return;
  std::uint8_t entry[kSumEntrySize];
  storeSumEntry(entry, SumEntry{record_, block, file, static_cast<std::uint16_t>(length), crc});
  (void)file_.append(entry, sizeof entry);
}

void BlockSumWriter::flush() {
  if (file_.isOpen()) (void)file_.flush();
  tellFailure();
}

void BlockSumWriter::close() {
  (void)file_.close(kFileHeaderSize, kSumEntrySize);
  tellFailure();
}

} // namespace q7::storage
