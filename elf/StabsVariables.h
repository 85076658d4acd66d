#pragma once

// The units and their global and static variables that STABS debug
// information (the .stab and .stabstr sections of older compilers, Debian's
// avr-gcc -g among them) describes. The reader takes DWARF only; these tell
// it which units of a program were described in the other format.

#include <string>
#include <vector>

#include "elf/ElfFile.h"

namespace q7::elf {

struct StabsUnit {
  std::string name; // its source file, as the compiler named it
  std::vector<std::string> variables;
};

std::vector<StabsUnit> stabsUnits(const ElfFile& elf);

} // namespace q7::elf
