/*
 * Measures what reading a file costs, from the kernel's own accounts: bytes passed through read
 * calls, pages mapped into this process, and pages cached for the whole system. The two page
 * measures count whole pages, so they can exceed the file's size, and they give 0 when they cannot
 * measure. Dropping the file from the cache beforehand makes a cold start for them.
 */
#include "tests/support/ReadCost.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace q7::test {

std::optional<std::uint64_t> bytesReadByCalls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return std::nullopt;
}

std::uint64_t mappedBytesPresent(const std::filesystem::path& file) {
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  std::error_code error;
  // maps shows resolved absolute paths, so a relative path or a link would match nothing.
  const std::filesystem::path wanted = std::filesystem::weakly_canonical(file, error);
  const int pagemap = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (pagemap < 0) return 0;
  std::uint64_t present = 0;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    // start-end perms offset dev inode path
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode, path;
    fields >> range >> perms >> offset >> device >> inode;
    // Takes the rest of the line, so a path with spaces stays whole; an anonymous mapping leaves
    // it empty.
    std::getline(fields >> std::ws, path);
    if (path.empty() || std::filesystem::path(path) != wanted) continue;
    const std::size_t dash = range.find('-');
    const std::uint64_t start = std::stoull(range.substr(0, dash), nullptr, 16);
    const std::uint64_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
    // pagemap has one 8-byte entry for each virtual page, with bit 63 set when the page is
    // present. With 4096-byte pages, the hex range 10000-13000 is 3 entries from offset 16 * 8 =
    // 128.
    std::vector<std::uint64_t> entries((end - start) / page);
    const ssize_t got = ::pread(pagemap, entries.data(), entries.size() * 8, static_cast<off_t>(start / page * 8));
    // After a failed or short pread, just the entries it filled are counted.
    for (std::size_t i = 0; got > 0 && i < static_cast<std::size_t>(got) / 8; ++i)
      if (entries[i] >> 63 & 1u) present += page;
  }
  ::close(pagemap);
  return present;
}

std::uint64_t pageCacheBytes(const std::filesystem::path& file) {
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  std::error_code error;
  const auto size = static_cast<std::size_t>(std::filesystem::file_size(file, error));
  if (error || size == 0) return 0;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  // Mapping a file and asking mincore about it bring nothing in.
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return 0;
  // Rounded up for a partial last page: 5000 bytes at 4096 a page need 2 entries.
  std::vector<unsigned char> resident((size + page - 1) / page);
  std::uint64_t cached = 0;
  if (::mincore(map, size, resident.data()) == 0)
    for (const unsigned char r : resident) cached += (r & 1u) ? page : 0;
  ::munmap(map, size);
  return cached;
}

// The fsync comes first because POSIX_FADV_DONTNEED leaves dirty pages in the cache; length 0
// means up to the end of the file.
void dropFromPageCache(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

} // namespace q7::test
