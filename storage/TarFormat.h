#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Result.h"

namespace q7::storage {

// The POSIX ustar layout of a packed recording: 512-byte blocks, a header per
// member, contents padded to whole blocks, two zero blocks at the end. A
// member of 2^33 bytes or more, which the 11 octal digits of the size field
// cannot hold, is preceded by a pax extended header with one "size" record.
constexpr std::size_t kTarBlock = 512;
constexpr std::uint64_t kTarLargestOctalSize = 8589934591ull; // 11 octal sevens

// Fills one header block: name (at most 100 bytes, cut, no NUL when full),
// prefix (at most 155 bytes), mode 0644, uid and gid 0, the size (written as 0
// from 2^33 on), the mtime, the typeflag, "ustar" "00", and the checksum last.
void writeTarHeader(std::span<std::uint8_t, kTarBlock> block, std::string_view prefix, const char* name,
                    std::size_t nameLength, std::uint64_t size, char typeflag, std::int64_t mtime);

// The pax record "LEN size=SIZE\n", LEN counting the whole record.
std::string paxSizeRecord(std::uint64_t size);

// Where a member's contents lie in the archive.
struct PackedEntry {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// The regular members of an archive keyed by the last component of their
// names (a later member of the same key wins), and where the archive is
// damaged.
struct TarMembers {
  std::map<std::string, PackedEntry> entries;
  // In the order met: "P: the packed recording is damaged after member M:
  // WHAT at offset N; read on from the next tar header at offset N2" (or
  // "...; no tar header follows: the members from there on are missing"),
  // and "P: the packed recording is incomplete: member M ...", a member cut
  // by the end of the file, which is in entries with the bytes it holds.
  // Empty for a whole archive.
  std::vector<std::string> damage;
};

// Where the walk looks for the next header past damage, block by block:
// told before and after each stretch it reads, so that the caller can have
// a mapping read ahead there and give the pages back after.
struct TarScan {
  std::function<void(std::uint64_t from, std::uint64_t to)> reading;
  std::function<void(std::uint64_t from, std::uint64_t to)> read;
};

// Walks the headers of a mapped archive. Sizes come from a preceding pax
// "size" record when there is one; names from a pax "path" record or a GNU
// long-name member when there is one, else from the name field. A zero
// block ends the archive unless a valid header follows it, however far on;
// else it, a block without "ustar" and a header whose checksum fails are
// damage, and the walk goes on at the next valid header, as
// `tar --ignore-zeros` does. pathText names the archive in messages. Fails
// only when the first block is no tar header: "P is not a packed recording
// (no tar archive)".
Result<TarMembers> readTarMembers(const std::uint8_t* data, std::uint64_t size, const std::string& pathText,
                                  const TarScan& scan = {});

} // namespace q7::storage
