/*
 * Makes inflated copies of the compressed debug sections named in kReadSections, in one walk over
 * the section table. For each of them it strips the header that announces the compression, takes
 * the stated output size from it and leaves the zlib work to inflateInto. The copy is appended to
 * elf.inflated and the section keeps its index, which is how sectionData later finds it.
 */
#include "elf/ElfCompression.h"

#include <algorithm>
#include <array>

#include <zlib.h>

namespace q7::elf {
namespace {

constexpr std::array<std::string_view, 7> kReadSections = {
    ".debug_info", ".debug_abbrev", ".debug_str", ".debug_line_str", ".debug_str_offsets", ".debug_addr", ".debug_types"};
constexpr std::uint32_t kCompressZlib = 1;
constexpr std::uint32_t kCompressZstd = 2;
// Deflate never packs more than 1032 output bytes into one input byte, so a
// stated size above that bound is a lie and is refused before any memory is
// set aside for it.
constexpr std::uint64_t kMaxRatio = 1032;

// Succeeds only when the stream ends and has produced exactly `expected` bytes, so a wrong size in
// the header fails the section. Input left over after the end of the stream is tolerated.
bool inflateInto(const std::uint8_t* data, std::uint64_t size, std::uint64_t expected, std::vector<std::uint8_t>& out) {
  // The 64 spare bytes give very small streams some slack: 10 bytes of input may claim up to 10384
  // bytes of output.
  if (expected > size * kMaxRatio + 64) return false;
  out.assign(expected, 0);
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  std::uint64_t inPos = 0, outPos = 0;
  int status = Z_OK;
  while (status == Z_OK) {
    // zlib counts a call's input and output in uInt, so each call gets at most 1 GiB of either and
    // the loop carries on from inPos and outPos.
    const std::uint64_t inChunk = std::min<std::uint64_t>(size - inPos, 1u << 30);
    const std::uint64_t outChunk = std::min<std::uint64_t>(expected - outPos, 1u << 30);
    stream.next_in = const_cast<Bytef*>(data + inPos);
    stream.avail_in = static_cast<uInt>(inChunk);
    stream.next_out = out.data() + outPos;
    stream.avail_out = static_cast<uInt>(outChunk);
    status = ::inflate(&stream, Z_NO_FLUSH);
    inPos += inChunk - stream.avail_in;
    outPos += outChunk - stream.avail_out;
    if (status == Z_OK && inChunk == stream.avail_in && outChunk == stream.avail_out) break; // no progress
    if (status == Z_BUF_ERROR) break;
  }
  inflateEnd(&stream);
  return status == Z_STREAM_END && outPos == expected;
}

} // namespace

Result<void> inflateDebugSections(ElfFile& elf, std::string_view label) {
  for (ElfSection& section : elf.sections) {
    if (section.type == kShtNobits) continue;
    const bool gnuStyle = section.name.starts_with(".zdebug_");
    // ".zdebug_info" becomes ".debug_info", so one list serves both spellings.
    const std::string plainName = gnuStyle ? "." + section.name.substr(2) : section.name;
    if (std::find(kReadSections.begin(), kReadSections.end(), plainName) == kReadSections.end()) continue;
    // parseElf has already checked that the section lies inside the file.
    const std::uint8_t* data = elf.bytes.data() + section.offset;
    std::uint64_t size = section.size;
    std::uint64_t expected = 0;
    if (section.flags & kShfCompressed) {
      // The 64-bit header has a reserved word after the type, the 32-bit one does not: hence the
      // inflated size at offset 8 or 4 below.
      const std::uint64_t headerSize = elf.is64 ? 24 : 12;
      if (size < headerSize) return Error{ErrorCode::invalidArgument, std::string(label) + ": compressed section " + section.name + " is truncated", 0, -1};
      if (const std::uint64_t type = readInt(elf, data, 4); type != kCompressZlib) {
        // zstd (ELFCOMPRESS_ZSTD) is what newer linkers offer besides zlib.
        const std::string kind = type == kCompressZstd ? "zstd" : "compression type " + std::to_string(type);
        return Error{ErrorCode::invalidArgument,
                     std::string(label) + ": section " + section.name + " is compressed with " + kind +
                         ", which is not read (only zlib is): link with --compress-debug-sections=zlib or none",
                     0, -1};
      }
      expected = elf.is64 ? readInt(elf, data + 8, 8) : readInt(elf, data + 4, 4);
      data += headerSize;
      size -= headerSize;
    } else if (gnuStyle) {
      // "ZLIB" and the inflated size as 8 big-endian bytes.
      if (size < 12 || !std::equal(data, data + 4, "ZLIB"))
        return Error{ErrorCode::invalidArgument, std::string(label) + ": compressed section " + section.name + " has no ZLIB header", 0, -1};
      expected = readInt(false, data + 4, 8);
      data += 12;
      size -= 12;
    } else {
      continue;
    }
    std::vector<std::uint8_t> contents;
    if (!inflateInto(data, size, expected, contents))
      return Error{ErrorCode::invalidArgument, std::string(label) + ": cannot inflate compressed section " + section.name, 0, -1};
    // Taken before the push_back, the count is the index the new copy gets.
    section.inflated = static_cast<std::int32_t>(elf.inflated.size());
    elf.inflated.push_back(std::move(contents));
  }
  return {};
}

} // namespace q7::elf
