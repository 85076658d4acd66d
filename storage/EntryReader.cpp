/*
 * Copies ranges of a group file by reading the reopened file, or from the mapping where that is
 * not possible. Offsets given by callers count from the view's start, and fileOffset_ turns them
 * into offsets in the whole file.
 */
#include "storage/EntryReader.h"

#include <cstring>

#include "platform/MappedFile.h"
#include "storage/GroupFileFormat.h"
#include "storage/Recording.h"

namespace q7::storage {

void EntryReader::open() {
  // Set before the outcome is known, so that a failed open is not tried again at every read.
  opened_ = true;
  const RecordingMapping* whole = view_.mapping->file();
  if (whole == nullptr) return;
  file_ = platform::reopenMappedFile(whole->path, whole->view);
  fileOffset_ = static_cast<std::uint64_t>(view_.mapping->data - whole->data);
  if (whole != view_.mapping.get()) platform::adviseExactReads(file_);
}

void EntryReader::willRead(std::uint64_t offset, std::uint64_t bytes) {
  if (!opened_) open();
  platform::adviseReadSoon(file_, fileOffset_ + offset, bytes);
}

void EntryReader::read(std::uint64_t first, std::uint64_t count, std::uint8_t* out) {
  readBytes(kFileHeaderSize + first * view_.entrySize, count * view_.entrySize, out);
}

void EntryReader::readBytes(std::uint64_t offset, std::uint64_t bytes, std::uint8_t* out) {
  // An empty range does not even open the file.
  if (bytes == 0) return;
  if (!opened_) open();
  // A failed read leaves the mapping, as every query reads it.
  if (file_.descriptor() >= 0 && platform::readFileAt(file_, fileOffset_ + offset, out, bytes)) return;
  std::memcpy(out, view_.mapping->data + offset, bytes);
  view_.mapping->release(offset, offset + bytes);
}

} // namespace q7::storage
