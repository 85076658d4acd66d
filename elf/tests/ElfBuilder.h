#pragma once

// Builds small ELF files and DWARF section contents in memory, so each layer
// of the reader can be tested on input made for the case.

#include <cstdint>
#include <string>
#include <vector>

namespace q7::elf::test {

// Bytes in a chosen byte order, with the LEB128 forms of DWARF.
class Bytes {
public:
  explicit Bytes(bool littleEndian = true) : le_(littleEndian) {}
  Bytes& u8(std::uint64_t v) { return put(v, 1); }
  Bytes& u16(std::uint64_t v) { return put(v, 2); }
  Bytes& u32(std::uint64_t v) { return put(v, 4); }
  Bytes& u64(std::uint64_t v) { return put(v, 8); }
  Bytes& put(std::uint64_t v, int n);
  Bytes& uleb(std::uint64_t v);
  Bytes& sleb(std::int64_t v);
  Bytes& str(const std::string& text); // with its zero byte
  Bytes& raw(const std::vector<std::uint8_t>& more);
  std::size_t size() const { return data.size(); }
  void patch(std::size_t at, std::uint64_t v, int n); // overwrite n bytes

  std::vector<std::uint8_t> data;

private:
  bool le_;
};

struct SectionSpec {
  std::string name;
  std::uint32_t type = 1; // SHT_PROGBITS
  std::vector<std::uint8_t> contents;
  std::uint64_t address = 0;
  std::uint32_t link = 0;
  std::uint64_t flags = 0;
  std::uint64_t nobitsSize = 0; // size of an SHT_NOBITS section
};

// An ELF file with a null section, the given sections and a ".shstrtab"
// last (its index is e_shstrndx).
std::vector<std::uint8_t> buildElf(bool is64, bool littleEndian, const std::vector<SectionSpec>& sections,
                                   std::uint16_t machine = 62, std::uint16_t fileType = 2);

// A one-unit .debug_info / .debug_abbrev pair, as sections of an ELF file.
std::vector<std::uint8_t> dwarfElf(const std::vector<std::uint8_t>& info, const std::vector<std::uint8_t>& abbrev,
                                   bool littleEndian = true, std::vector<SectionSpec> more = {});

} // namespace q7::elf::test
