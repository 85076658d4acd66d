#pragma once

// An ELF file held whole in memory: its header checks, section table, symbols
// and integers in the file's byte order. Compressed debug sections are
// inflated once at load, so every reader sees plain contents.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Result.h"

namespace q7::elf {

// Read-only bytes inside a loaded file; an empty view (no data, size 0) means
// "no data". Valid as long as the ElfFile it points into.
struct ByteView {
  const std::uint8_t* data = nullptr;
  std::uint64_t size = 0;

  bool empty() const { return size == 0; }
};

struct ElfSection {
  std::string name;
  std::uint32_t type = 0;
  std::uint64_t flags = 0;
  std::uint64_t address = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  // Index into ElfFile::inflated when the contents were compressed in the
  // file; -1 when the file's bytes are the contents.
  std::int32_t inflated = -1;
};

// A program header: a segment of the image as the loader maps it.
struct ElfSegment {
  std::uint32_t type = 0;  // p_type: 1 loaded
  std::uint32_t flags = 0; // p_flags: 1 executable, 2 writable, 4 readable
  std::uint64_t address = 0;
  std::uint64_t memorySize = 0;
};

struct ElfSymbol {
  std::string name;
  std::uint64_t value = 0;
  std::uint64_t size = 0;
  std::uint8_t type = 0;
  std::uint8_t binding = 0;
  std::uint16_t sectionIndex = 0;
};

inline constexpr std::uint32_t kShtSymtab = 2;
inline constexpr std::uint32_t kShtNobits = 8;
inline constexpr std::uint32_t kShtDynsym = 11;
inline constexpr std::uint64_t kShfWrite = 0x1;
inline constexpr std::uint64_t kShfAlloc = 0x2;
inline constexpr std::uint64_t kShfExecInstr = 0x4;
inline constexpr std::uint64_t kShfCompressed = 0x800;
inline constexpr std::uint8_t kSttObject = 1; // a symbol of data; 0 is one of no type
inline constexpr std::uint16_t kEtRel = 1;
inline constexpr std::uint16_t kEtExec = 2;
inline constexpr std::uint16_t kEtDyn = 3;
inline constexpr std::uint16_t kEtCore = 4;
inline constexpr std::uint32_t kPtLoad = 1;
inline constexpr std::uint32_t kPfWrite = 2;

struct ElfFile {
  std::string label; // the path as given to loadElf; leads the messages about this file
  std::vector<std::uint8_t> bytes;
  bool is64 = false;
  bool littleEndian = true;
  std::uint16_t machine = 0;
  std::vector<ElfSection> sections;
  // Empty where the file has none, or a table that does not fit in it.
  std::vector<ElfSegment> segments;
  std::uint16_t fileType = 0; // e_type: 1 relocatable, 2 executable, 3 shared
  std::uint64_t sectionHeaderOffset = 0;
  std::uint16_t sectionHeaderSize = 0;
  std::vector<std::vector<std::uint8_t>> inflated; // contents of compressed sections

  const ElfSection* section(std::string_view name) const;
};

Result<ElfFile> loadElf(const std::filesystem::path& path);
// The checks of loadElf on bytes already in memory; `label` (the path) leads
// every message.
Result<ElfFile> parseElf(std::vector<std::uint8_t> bytes, std::string_view label);

ByteView sectionData(const ElfFile& elf, const ElfSection& section);
// The first section of that name; a ".debug_*" name also finds the section
// under its old compressed ".zdebug_*" name.
ByteView findSection(const ElfFile& elf, std::string_view name);
std::uint64_t readInt(const ElfFile& elf, const std::uint8_t* bytes, std::size_t n);
std::uint64_t readInt(bool littleEndian, const std::uint8_t* bytes, std::size_t n);
std::vector<ElfSymbol> readSymbols(const ElfFile& elf);
std::string machineName(const ElfFile& elf);

} // namespace q7::elf
