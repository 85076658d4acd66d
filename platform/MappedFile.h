#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/RegularFile.h"
#include "platform/Result.h"

namespace q7::platform {

// A read-only view of a whole file. The view stays valid while the object
// lives, also when the file grows or is renamed; map again to see growth.
class MappedFile {
public:
  MappedFile() = default;
  MappedFile(const std::uint8_t* data, std::uint64_t size, FileIdentity identity = {})
      : data(data), size(size), identity(identity) {}
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  void reset();
  // Another program cut the file short under the view, and a read found no
  // file behind a page (it read zeros there: see CutFileGuard.h).
  bool cutShort() const;

  const std::uint8_t* data = nullptr;
  std::uint64_t size = 0;
  FileIdentity identity; // of the file mapped

private:
  friend Result<MappedFile> mapFile(const std::filesystem::path& path);
  int guardSlot_ = -1; // of a view mapFile made
};

// The file a mapping shows, opened again by its path for reads that need not
// go through the mapping (one pass over a large file reads faster and keeps
// no pages); empty when the path names another file by now, or none.
RegularFile reopenMappedFile(const std::filesystem::path& path, const MappedFile& mapped);

// Reads size bytes at offset of an open file; false when the file could not
// give them all.
bool readFileAt(const RegularFile& file, std::uint64_t offset, std::uint8_t* out, std::uint64_t size);

// How reads of an open file will go (only advice: they read the same either
// way). `exact`: a read brings in what it asks, none of the disk's
// read-ahead after it (a part of a larger file, whose neighbours nobody
// asked for); `soon`: bytes [offset, offset + size) will be read next, and
// may be brought in meanwhile.
void adviseExactReads(const RegularFile& file);
void adviseReadSoon(const RegularFile& file, std::uint64_t offset, std::uint64_t size);

// Gives the whole pages within [data, data + size) of a file's read-only
// mapping back to the system: a later read maps them again from the file.
// Only for file mappings: anonymous memory would read as zeros after it.
void releaseMappedPages(const std::uint8_t* data, std::uint64_t size);

// How the pages within [data, data + size) of a file's read-only mapping will
// be read. A first touch of a page otherwise reads the disk's read-ahead
// around it (8 MiB on some disks), much more than a look at a few entries
// needs. Only advice: the pages read the same either way.
enum class MappedAccess {
  scattered, // a touch reads its own page, nothing around it
  inOrder,   // the kernel's usual read-ahead, for a walk through many pages
};
void adviseMappedAccess(const std::uint8_t* data, std::uint64_t size, MappedAccess access);

// A view is guarded against the file being cut short under it: a read past
// its new end finds zeros, where it would end the process with SIGBUS.
// "cannot open P" (notFound when missing; ioError for a directory),
// "cannot open P: REASON" (the code of the reason, permissionDenied say),
// "P is empty" (invalidArgument), "cannot map P" (ioError).
Result<MappedFile> mapFile(const std::filesystem::path& path);

} // namespace q7::platform
