#pragma once

// The document's table of the ELF's scalar leaves: every global flattened,
// in the order of the leaves' names.

#include <cstdint>
#include <string>
#include <vector>

#include "elf/DebugInfo.h"
#include "studio/StudioDocument.h"

namespace q7::studio {

// The leaves of every global of `info`, with at most `maxElements` elements
// of each array, sorted by name (compareNames), leaves of one name in the
// order of the debug information; `texts` keeps their names and shapes. What
// flattening warns of is appended to `warnings` in the order of the globals.
// With `warningVariables`, the global each warning is about is appended to
// it, for each warning of `warnings` (which it first fills up to their
// number with none).
LargeTable<ElfVariable> elfLeafTable(const elf::DebugInfo& info, std::uint64_t maxElements, VariableTexts& texts,
                                     std::vector<std::string>& warnings,
                                     std::vector<std::vector<std::string>>* warningVariables = nullptr);

} // namespace q7::studio
