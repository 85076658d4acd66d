#pragma once

#include <cstdint>

#include "platform/RegularFile.h"

namespace q7::storage {

struct GroupView;

// Copies entries of a group file into memory of the caller's, for one pass
// over many of them. It reads the file itself where its path still names the
// file mapped: a pass through the mapping would map every page of it, which
// costs far more than the read and keeps the pages in the process's memory.
// Else it copies from the mapping and gives the pages back after. The file
// is opened at the first read; a member of a packed recording reads what
// it asks for, never the disk's read-ahead into the members after it.
class EntryReader {
public:
  explicit EntryReader(const GroupView& view) : view_(view) {}

  // Entries [first, first + count) of the view, count * entrySize bytes.
  void read(std::uint64_t first, std::uint64_t count, std::uint8_t* out);
  // Bytes [offset, offset + size) of the mapped file or member, which must
  // lie within it.
  void readBytes(std::uint64_t offset, std::uint64_t size, std::uint8_t* out);
  // Those bytes will be read next: the disk may bring them in meanwhile.
  void willRead(std::uint64_t offset, std::uint64_t size);

private:
  void open();

  const GroupView& view_;
  bool opened_ = false;
  platform::RegularFile file_;   // the file mapped, open again; none: the mapping is read
  std::uint64_t fileOffset_ = 0; // where the view's data lie in that file
};

} // namespace q7::storage
