#pragma once

// A complete A2L description of an ECU measured and calibrated over XCP,
// built from the ELF file's debug information and a JSON configuration that
// selects the variables and gives their conversions and the XCP settings.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "elf/A2lNames.h"
#include "elf/DebugInfo.h"
#include "elf/ElfFile.h"
#include "platform/Result.h"

namespace q7::elf2a2l {

struct GeneratedA2l {
  std::string text;
  std::size_t measurements = 0;
  std::size_t characteristics = 0;
  std::vector<std::string> warnings; // in the order they arose
};

// Every failure is one invalidArgument error "variable list: <reason>"; no
// partial text is returned. `defaultModule` names the module when the
// configuration does not.
Result<GeneratedA2l> generateA2l(const elf::ElfFile& elf, const elf::DebugInfo& debugInfo, std::string_view configJson,
                                 std::string_view defaultModule);


} // namespace q7::elf2a2l
