#pragma once

// Brings the addresses and data types of an existing A2L text up to date with
// an ELF file where that is safe, token by token in place, and reports what
// it changed, what the ELF file lacks and what it noticed but left alone. An
// address it cannot compare (an address extension, another address space, a
// name several variables carry) is reported, never patched.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "elf/DebugInfo.h"
#include "elf/ElfFile.h"
#include "platform/Result.h"

namespace q7::elf2a2l {

struct A2lCheckReport {
  std::string text;            // the A2L text with the changes applied
  std::size_t objects = 0;     // MEASUREMENT, CHARACTERISTIC and AXIS_PTS examined
  std::size_t changed = 0;     // addresses rewritten
  std::size_t unchanged = 0;   // found in the ELF file, address left as it was
  std::vector<std::string> changes; // addresses, data types and the limits a new type cuts, in object order
  std::vector<std::string> missing; // names the ELF file lacks, in text order
  std::vector<std::string> notes;   // differences reported, not changed
};

// Fails only when the A2L text cannot be read into blocks.
Result<A2lCheckReport> checkA2lAgainstElf(const elf::ElfFile& elf, const elf::DebugInfo& debugInfo, std::string_view a2lText);

} // namespace q7::elf2a2l
