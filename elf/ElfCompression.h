#pragma once

#include <string_view>

#include "elf/ElfFile.h"
#include "platform/Result.h"

namespace q7::elf {

// Inflates, with zlib, the debug sections the DWARF reader uses when the file
// stores them compressed (SHF_COMPRESSED, or the older ".zdebug_*" form).
// Their inflated contents go to ElfFile::inflated.
Result<void> inflateDebugSections(ElfFile& elf, std::string_view label);

} // namespace q7::elf
