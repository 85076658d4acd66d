#pragma once

// The addresses an ELF image occupies in the target's memory: the ranges of
// its allocated sections. An A2L address outside them, where the ELF's own
// address lies inside, is written in some other address space (a segment or
// an extension-coded address) and cannot be compared with the ELF.

#include <cstdint>
#include <utility>
#include <vector>

#include "elf/ElfFile.h"

namespace q7::elf {

class ImageAddresses {
public:
  ImageAddresses() = default;
  explicit ImageAddresses(const ElfFile& elf);

  bool contains(std::uint64_t address) const;
  // An A2L address and the ELF address of the same object cannot be compared
  // when only the ELF's lies in the image.
  bool otherAddressSpace(std::uint64_t a2lAddress, std::uint64_t elfAddress) const {
    return contains(elfAddress) && !contains(a2lAddress);
  }

private:
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges_; // [begin, end), sorted, merged
};

} // namespace q7::elf
