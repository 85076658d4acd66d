/*
 * Maps a non-empty regular file read-only and hands the view to a move-only owner that unmaps it
 * when it goes. mapFile opens, checks, maps and then guards the range; the guard's slot travels
 * with the view through moves until reset gives both up. The other functions tell the kernel how
 * pages or file ranges will be used, or reopen the mapped file by its path for plain reads at an
 * offset.
 */
#include "platform/MappedFile.h"

#include "platform/CutFileGuard.h"
#include "platform/FileCalls.h"
#include "platform/ProcessServices.h"
#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace q7::platform {

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data(other.data), size(other.size), identity(other.identity), guardSlot_(other.guardSlot_) {
  // The source gives up its view, otherwise both destructors would unmap the same pages.
  other.data = nullptr;
  other.size = 0;
  other.guardSlot_ = -1;
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    reset();
    data = other.data;
    size = other.size;
    identity = other.identity;
    guardSlot_ = other.guardSlot_;
    other.data = nullptr;
    other.size = 0;
    other.guardSlot_ = -1;
  }
  return *this;
}

MappedFile::~MappedFile() { reset(); }

// Unmaps whatever data points to, also a view handed to the public constructor, so that must be a
// mapping of exactly this size. A second call does nothing more to the view; identity is kept.
void MappedFile::reset() {
  // Unguarded first: the pages go with the view.
  unguardMappedRange(guardSlot_);
  guardSlot_ = -1;
  if (data != nullptr) ::munmap(const_cast<std::uint8_t*>(data), size);
  data = nullptr;
  size = 0;
}

bool MappedFile::cutShort() const { return mappedRangeCut(guardSlot_); }

void releaseMappedPages(const std::uint8_t* data, std::uint64_t size) {
  static const auto pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // Rounded inwards, as the edge pages also hold bytes outside the range. With 4096-byte pages,
  // begin 5000 and size 10000 give 8192 to 12288, one page; a range holding no whole page gives
  // nothing.
  const std::uintptr_t first = (begin + pageSize - 1) / pageSize * pageSize;
  const std::uintptr_t last = (begin + size) / pageSize * pageSize;
  // Only advice: pages that stay cost memory, not correctness.
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

void adviseMappedAccess(const std::uint8_t* data, std::uint64_t size, MappedAccess access) {
  static const auto pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  if (data == nullptr || size == 0) return;
  // The pages the range touches; the kernel rounds the length up.
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // Rounded down because madvise refuses a start that is not on a page boundary.
  const std::uintptr_t first = begin / pageSize * pageSize;
  const int advice = access == MappedAccess::scattered ? MADV_RANDOM : MADV_NORMAL;
  (void)::madvise(reinterpret_cast<void*>(first), begin + size - first, advice);
}

Result<MappedFile> mapFile(const std::filesystem::path& path) {
  const std::string name = pathToUtf8(path);
  auto opened = openRegularFile(path);
  if (!opened) {
    const Error& error = opened.error();
    if (error.osError == ENOENT) return Error{ErrorCode::notFound, "cannot open " + name};
    // A directory is refused like a file that cannot be opened; a FIFO or a
    // device keeps its "not a file". Another reason (no permission) is named.
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) return Error{ErrorCode::ioError, "cannot open " + name};
    if (error.osError != 0) return errnoError(errorCodeFromErrno(error.osError), error.osError, "cannot open " + name);
    return error;
  }
  // Refused here because mmap fails for a length of zero.
  if (opened.value().size() == 0) return Error{ErrorCode::invalidArgument, name + " is empty"};
  const std::uint64_t size = opened.value().size();
  // The mapping keeps the file open after the descriptor is closed.
  void* view = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, opened.value().descriptor(), 0);
  if (view == MAP_FAILED) return Error{ErrorCode::ioError, "cannot map " + name};
  MappedFile mapped(static_cast<const std::uint8_t*>(view), size, opened.value().identity());
  mapped.guardSlot_ = guardMappedRange(view, size);
  return mapped;
}

RegularFile reopenMappedFile(const std::filesystem::path& path, const MappedFile& mapped) {
  if (mapped.data == nullptr) return {};
  auto opened = openRegularFile(path);
  // The path may have been given to another file since the mapping; comparing identities keeps its
  // bytes from being mixed with the view's.
  if (!opened || opened.value().identity() != mapped.identity) return {};
  return std::move(opened).value();
}

void adviseExactReads(const RegularFile& file) {
  if (file.descriptor() >= 0) (void)::posix_fadvise(file.descriptor(), 0, 0, POSIX_FADV_RANDOM);
}

void adviseReadSoon(const RegularFile& file, std::uint64_t offset, std::uint64_t size) {
  // A length of zero would mean everything up to the end of the file.
  if (file.descriptor() >= 0 && size > 0)
    (void)::posix_fadvise(file.descriptor(), static_cast<off_t>(offset), static_cast<off_t>(size), POSIX_FADV_WILLNEED);
}

// One pread may deliver less than asked: if 10 bytes at offset 100 bring 6, the next round asks
// for 4 at 106. End of file or an error gives false, with out perhaps partly filled.
bool readFileAt(const RegularFile& file, std::uint64_t offset, std::uint8_t* out, std::uint64_t size) {
  while (size > 0) {
    const ssize_t got = fileCalls().pread(file.descriptor(), out, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    const auto read = static_cast<std::uint64_t>(got);
    out += read;
    offset += read;
    size -= read;
  }
  return true;
}

} // namespace q7::platform
