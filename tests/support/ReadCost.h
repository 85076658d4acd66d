#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace q7::test {

// The bytes this process has read through read calls so far (rchar of
// /proc/self/io), or nothing where the system keeps no such count.
std::optional<std::uint64_t> bytesReadByCalls();

// The bytes of a file that this process's mappings of it have brought into
// their page tables: the pages its reads of the mappings touched (and the
// ones the system mapped around them).
std::uint64_t mappedBytesPresent(const std::filesystem::path& file);

// The bytes of a file in the page cache, whoever brought them in (the
// kernel's read-ahead around a read included).
std::uint64_t pageCacheBytes(const std::filesystem::path& file);

// Writes a file's pages to the disk and drops them from the page cache, as
// far as the system lets it (a file system held in memory keeps them): the
// next read of the file comes from the disk.
void dropFromPageCache(const std::filesystem::path& file);

} // namespace q7::test
