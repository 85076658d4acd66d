#pragma once

// The addresses an ELF image occupies in the target's memory: the ranges of
// its allocated sections, and the room its writable loaded segments keep
// between them. An A2L address outside that memory, where the ELF's own
// address lies in a section, is one of two kinds. Near the memory (between
// its lowest and its highest address, or less than kNearby beyond them) it is
// where a variable lay before a rebuild moved it or moved its memory (RAM
// linked at another address). Far from it, it is written in some other
// address space (relative to a calibration segment's base, say) and cannot
// be compared with the ELF's address.

#include <cstdint>
#include <utility>
#include <vector>

#include "elf/ElfFile.h"

namespace q7::elf {

class ImageAddresses {
public:
  ImageAddresses() = default;
  explicit ImageAddresses(const ElfFile& elf);

  // In one of the allocated sections.
  bool contains(std::uint64_t address) const;
  // The image has allocated sections (a file whose section headers were
  // stripped has none, and tells nothing of where its variables lie).
  bool hasSections() const { return !sections_.empty(); }
  // In a section or in a writable loaded segment: the program's memory.
  bool inMemory(std::uint64_t address) const;
  static constexpr std::uint64_t kNearby = 16u << 20;
  // Only the ELF address of an object lies in the image: the A2L's is an old
  // one (nearby) or of another address space.
  bool otherAddressSpace(std::uint64_t a2lAddress, std::uint64_t elfAddress) const {
    return contains(elfAddress) && !inMemory(a2lAddress);
  }
  // Between the lowest and the highest address of the memory, or less than
  // kNearby beyond them.
  bool nearby(std::uint64_t address) const;
  // The A2L address lies just past the end of the memory that holds the ELF
  // address: before anything else of the image, and less than that memory's
  // size past it. There a variable lay before its memory shrank (a buffer
  // removed from .bss, say), where another address space lies far off.
  bool pastTheEnd(std::uint64_t a2lAddress, std::uint64_t elfAddress) const;

private:
  using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>; // [begin, end), sorted, merged
  Ranges sections_;
  Ranges memory_; // the sections and the writable loaded segments
};

} // namespace q7::elf
