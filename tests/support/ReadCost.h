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

} // namespace q7::test
