#pragma once

#include <cstdint>
#include <filesystem>

#include "storage/AppendFile.h"

namespace q7::storage {

// Writes the block sums of one group (see BlockSumFormat.h) while its files
// are written: each summed file feeds the bytes it appends to a Summer of
// its own (BlockSummer), which hands a sum to this writer whenever 4096 bytes of the file
// are complete. A sum file that cannot be written only costs the sums: the
// group's files are complete without it. Used by the writer thread only.
class BlockSumWriter;

// The running sum of one file's current block.
class BlockSummer {
public:
  BlockSummer(BlockSumWriter& out, std::uint16_t file) : out_(out), file_(file) {}
  void feed(const std::uint8_t* data, std::size_t size);
  // The file was closed whole: its last, partial block is summed too.
  void finish();

private:
  BlockSumWriter& out_;
  std::uint16_t file_;
  std::uint32_t block_ = 0;
  std::uint32_t filled_ = 0;
  std::uint32_t crc_ = 0;
};

class BlockSumWriter {
public:
  // False when the file cannot be created (the recording goes on without),
  // which is logged: "recording: cannot create P: REASON: the group is
  // written without block sums".
  bool create(const std::filesystem::path& path, std::uint64_t identity);
  // The record being written: every sum handed in meanwhile is tagged with it.
  void atRecord(std::uint64_t record) { record_ = record; }
  // A write that fails ends the sums, logged once: "recording: write error
  // in P: REASON: the blocks after it have no sums".
  void flush();
  void close();

private:
  friend class BlockSummer;
  void add(std::uint16_t file, std::uint32_t block, std::uint32_t length, std::uint32_t crc);

  void tellFailure();

  AppendFile file_;
  std::filesystem::path path_;
  bool told_ = false;
  std::uint64_t record_ = 0;
};

} // namespace q7::storage
