#include "storage/TarFormat.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

namespace q7::storage {

namespace {

void putOctal(std::uint8_t* field, std::size_t width, std::uint64_t value) {
  // width - 1 digits with leading zeros, then a NUL.
  for (std::size_t i = width - 1; i-- > 0;) {
    field[i] = static_cast<std::uint8_t>('0' + (value & 7));
    value >>= 3;
  }
  field[width - 1] = 0;
}

std::size_t decimalDigits(std::uint64_t value) {
  std::size_t digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

std::uint64_t readSizeField(const std::uint8_t* field) {
  if (field[0] & 0x80) {
    // Base-256: the low 64 bits of the big-endian number without the flag bit.
    std::uint64_t value = field[0] & 0x7F;
    for (std::size_t i = 1; i < 12; ++i) value = (value << 8) | field[i];
    return value;
  }
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 12 && field[i] >= '0' && field[i] <= '7'; ++i) value = (value << 3) | (field[i] - '0');
  return value;
}

// The header's checksum field holds, in octal digits, the sum of its 512
// bytes with the field itself read as eight blanks; old writers summed
// signed bytes, which passes too.
bool checksumHolds(const std::uint8_t* header) {
  constexpr std::size_t kField = 148;
  constexpr std::size_t kFieldEnd = kField + 8;
  std::uint64_t unsignedSum = 0;
  std::int64_t signedSum = 0;
  for (std::size_t i = 0; i < kTarBlock; ++i) {
    const std::uint8_t byte = i >= kField && i < kFieldEnd ? ' ' : header[i];
    unsignedSum += byte;
    signedSum += static_cast<std::int8_t>(byte);
  }
  std::size_t i = kField;
  while (i < kFieldEnd && header[i] == ' ') ++i;
  if (i == kFieldEnd || header[i] < '0' || header[i] > '7') return false;
  std::uint64_t stored = 0;
  for (; i < kFieldEnd && header[i] >= '0' && header[i] <= '7'; ++i) stored = stored * 8 + (header[i] - '0');
  if (i < kFieldEnd && header[i] != '\0' && header[i] != ' ') return false;
  return stored == unsignedSum || static_cast<std::int64_t>(stored) == signedSum;
}

std::string lastComponent(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

// A decimal number that saturates instead of wrapping; empty when no digit.
std::optional<std::uint64_t> parseDecimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
  }
  return value;
}

struct PaxValues {
  bool hasSize = false;
  std::uint64_t size = 0;
  bool hasPath = false;
  std::string path;
};

// Records "LEN keyword=value\n", LEN counting the whole record. Parsing stops
// at the first record that does not have this form.
PaxValues parsePax(std::string_view data) {
  PaxValues values;
  while (!data.empty()) {
    const std::size_t space = data.find(' ');
    if (space == std::string_view::npos || space == 0) break;
    const auto length = parseDecimal(data.substr(0, space));
    if (!length || *length <= space + 1 || *length > data.size()) break;
    const std::string_view record = data.substr(0, static_cast<std::size_t>(*length));
    if (record.back() != '\n') break;
    const std::string_view field = record.substr(space + 1, record.size() - space - 2);
    const std::size_t equals = field.find('=');
    if (equals == std::string_view::npos) break;
    const std::string_view keyword = field.substr(0, equals);
    const std::string_view value = field.substr(equals + 1);
    if (keyword == "size") {
      if (auto number = parseDecimal(value)) {
        values.hasSize = true;
        values.size = *number;
      }
    } else if (keyword == "path") {
      values.hasPath = true;
      values.path = std::string(value);
    }
    data.remove_prefix(record.size());
  }
  return values;
}

} // namespace

void writeTarHeader(std::span<std::uint8_t, kTarBlock> block, std::string_view prefix, const char* name,
                    std::size_t nameLength, std::uint64_t size, char typeflag, std::int64_t mtime) {
  std::fill(block.begin(), block.end(), std::uint8_t{0});
  std::uint8_t* h = block.data();
  std::memcpy(h, name, std::min<std::size_t>(nameLength, 100));
  putOctal(h + 100, 8, 0644);
  putOctal(h + 108, 8, 0);
  putOctal(h + 116, 8, 0);
  putOctal(h + 124, 12, size > kTarLargestOctalSize ? 0 : size);
  const std::uint64_t seconds =
      mtime < 0 ? 0 : std::min<std::uint64_t>(static_cast<std::uint64_t>(mtime), kTarLargestOctalSize);
  putOctal(h + 136, 12, seconds);
  std::memset(h + 148, ' ', 8);
  h[156] = static_cast<std::uint8_t>(typeflag);
  std::memcpy(h + 257, "ustar", 6);
  std::memcpy(h + 263, "00", 2);
  std::memcpy(h + 345, prefix.data(), std::min<std::size_t>(prefix.size(), 155));
  unsigned sum = 0;
  for (std::uint8_t byte : block) sum += byte;
  putOctal(h + 148, 7, sum);
  h[155] = ' ';
}

std::string paxSizeRecord(std::uint64_t size) {
  const std::string rest = " size=" + std::to_string(size) + "\n";
  std::size_t length = rest.size() + 1;
  while (length != rest.size() + decimalDigits(length)) ++length;
  return std::to_string(length) + rest;
}

namespace {

// The member's name as a header, and the pax or GNU name before it, give it.
std::string memberName(const std::uint8_t* header, const PaxValues& pending, bool withPrefix) {
  if (pending.hasPath) return pending.path;
  const auto* field = reinterpret_cast<const char*>(header);
  std::string name(field, strnlen(field, 100));
  if (const std::size_t prefix = strnlen(field + 345, 155); withPrefix && prefix > 0)
    name = std::string(field + 345, prefix) + "/" + name;
  return name;
}

} // namespace

namespace {

// Bytes looked at at once for the next header past damage.
constexpr std::uint64_t kScanStretch = std::uint64_t{4} << 20;

bool zeroBlock(const std::uint8_t* block) {
  static const std::uint8_t kZeroBlock[kTarBlock] = {};
  return std::memcmp(block, kZeroBlock, kTarBlock) == 0;
}

bool looksLikeHeader(const std::uint8_t* block) { return std::memcmp(block + 257, "ustar", 5) == 0 && checksumHolds(block); }

// The first valid header from `from` on, at any byte: bytes put in or taken
// out before it move it off the 512-byte grid.
std::optional<std::uint64_t> nextHeader(const std::uint8_t* data, std::uint64_t size, std::uint64_t from,
                                        const TarScan& scan) {
  constexpr std::uint64_t kMagicAt = 257;
  for (std::uint64_t stretch = from; size >= kTarBlock && stretch <= size - kTarBlock; stretch += kScanStretch) {
    // The magic of every header that begins in the stretch.
    const std::uint64_t end = std::min(size, stretch + kScanStretch + kMagicAt + 5);
    if (scan.reading) scan.reading(stretch, end);
    const std::string_view bytes(reinterpret_cast<const char*>(data + stretch), static_cast<std::size_t>(end - stretch));
    std::optional<std::uint64_t> found;
    for (std::size_t hit = bytes.find("ustar", kMagicAt); hit != std::string_view::npos && !found;
         hit = bytes.find("ustar", hit + 1)) {
      const std::uint64_t at = stretch + hit - kMagicAt;
      if (at + kTarBlock <= size && looksLikeHeader(data + at)) found = at;
    }
    if (scan.read) scan.read(stretch, end);
    if (found) return found;
  }
  return std::nullopt;
}

} // namespace

Result<TarMembers> readTarMembers(const std::uint8_t* data, std::uint64_t size, const std::string& pathText,
                                  const TarScan& scan) {
  TarMembers members;
  // What a pax header or a GNU long-name member says of the next member.
  PaxValues pending;
  std::string previous; // the last member read whole, for the messages
  std::uint64_t header = 0;
  // The damage at `header`, and where the walk goes on (the next valid
  // header, when the caller looked for it already): false when nothing follows.
  const auto damagedAt = [&](const std::string& what, std::optional<std::uint64_t> next = std::nullopt) {
    std::string text = pathText + ": the packed recording is damaged " +
                       (previous.empty() ? std::string("at its start") : "after member " + previous) + ": " + what +
                       " at offset " + std::to_string(header);
    if (!next) next = nextHeader(data, size, header + 1, scan);
    text += next ? "; read on from the next tar header at offset " + std::to_string(*next)
                 : "; no tar header follows: the members from there on are missing";
    members.damage.push_back(std::move(text));
    pending = PaxValues{};
    if (next) header = *next;
    return next.has_value();
  };
  while (size - header >= kTarBlock) {
    const std::uint8_t* h = data + header;
    if (zeroBlock(h)) {
      // Zero blocks end the archive, however many a tar writer pads it
      // with (its blocking factor) or were appended later; they are damage
      // only where a valid header follows them.
      const auto next = nextHeader(data, size, header + kTarBlock, scan);
      if (!next) break;
      damagedAt("zeros where a tar header should be", next);
      continue;
    }
    if (std::memcmp(h + 257, "ustar", 5) != 0) {
      if (header == 0)
        return Error{ErrorCode::invalidArgument, pathText + " is not a packed recording (no tar archive)"};
      if (!damagedAt("no tar header")) break;
      continue;
    }
    if (!checksumHolds(h)) {
      if (!damagedAt("the tar header of member \"" + memberName(h, pending, true) + "\" has a bad checksum")) break;
      continue;
    }
    const std::uint64_t memberSize = pending.hasSize ? pending.size : readSizeField(h + 124);
    const std::uint64_t dataOffset = header + kTarBlock;
    const char type = static_cast<char>(h[156]);
    const bool regular = type == '0' || type == '\0';
    if (memberSize > size - dataOffset) {
      // Cut by the end of the file: what it holds is read, as a recording
      // directory's file is read as far as it goes.
      const std::string name = memberName(h, pending, false);
      members.damage.push_back(pathText + ": the packed recording is incomplete: member " + name + " at offset " +
                               std::to_string(dataOffset) + " holds " + std::to_string(size - dataOffset) +
                               " of its " + std::to_string(memberSize) + " bytes");
      if (regular) members.entries[lastComponent(name)] = PackedEntry{dataOffset, size - dataOffset};
      break;
    }
    const std::string_view contents(reinterpret_cast<const char*>(data + dataOffset),
                                    static_cast<std::size_t>(memberSize));
    if (type == 'x') {
      pending = parsePax(contents);
    } else if (type == 'L') {
      // GNU long name: the contents, up to the first NUL, name the next member.
      pending = PaxValues{};
      pending.hasPath = true;
      pending.path = std::string(contents.substr(0, contents.find('\0')));
    } else {
      if (regular) {
        const std::string name = memberName(h, pending, false);
        members.entries[lastComponent(name)] = PackedEntry{dataOffset, memberSize};
        previous = name;
      }
      pending = PaxValues{};
    }
    const std::uint64_t padded = memberSize + (kTarBlock - memberSize % kTarBlock) % kTarBlock;
    if (padded > size - dataOffset) break;
    header = dataOffset + padded;
  }
  return members;
}

} // namespace q7::storage
