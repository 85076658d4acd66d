#pragma once

// The global and static variables that STABS debug information (the .stab
// and .stabstr sections of older compilers, Debian's avr-gcc -g among them)
// describes. The reader takes DWARF only; these names tell it that a
// program's variables were described in the other format.

#include <string>
#include <vector>

#include "elf/ElfFile.h"

namespace q7::elf {

std::vector<std::string> stabsVariables(const ElfFile& elf);

} // namespace q7::elf
