#pragma once

// DWARF that keeps part of its types and names in another file (a dwz
// multifile, named by .gnu_debugaltlink, or a DWARF 5 supplementary file,
// named by .debug_sup), which the reader does not read: what it says of it.

#include <string>

#include "elf/ElfFile.h"

namespace q7::elf {

// The message of a read that cannot go on: the file the ELF names and the
// places it was looked for.
std::string supplementaryFileMessage(const ElfFile& elf);

} // namespace q7::elf
