#pragma once

#include <cstddef>
#include <cstdint>

namespace q7::storage {

// CRC-32C (Castagnoli, reflected, as iSCSI and ext4 use it). `crc` is the
// value of the bytes before, so that a block may be summed in pieces:
// crc32c(b, nb, crc32c(a, na)) == crc32c(a then b).
std::uint32_t crc32c(const void* data, std::size_t size, std::uint32_t crc = 0);

} // namespace q7::storage
