#pragma once

// Flattening a variable into the scalar leaves an A2L file can describe:
// every base, enumeration and pointer value and every bit-field inside it.

#include <cstdint>
#include <string>
#include <vector>

#include "elf/DebugInfo.h"

namespace q7::elf {

struct ScalarVariable {
  std::string name; // "s.a[1][2]"
  std::uint64_t address = 0;
  std::int32_t type = -1; // past typedefs and qualifiers
  std::uint64_t size = 0;
  std::uint64_t bitMask = 0; // of a bit-field within `size` bytes at `address`
  bool isBitField = false;
  std::vector<std::string> typedefs; // as declared at this point of the path
};

// The leaves of one variable, depth first. Each array yields at most
// maxElements elements; one cut short appends a warning when a list is given.
std::vector<ScalarVariable> flattenVariables(const DebugInfo& debugInfo, const GlobalVariable& variable,
                                             std::uint64_t maxElements, std::vector<std::string>* warnings);
// How many leaves flattenVariables gives, without making them: a table of
// every leaf can then be allocated once, at its size.
std::uint64_t countLeaves(const DebugInfo& debugInfo, const GlobalVariable& variable, std::uint64_t maxElements);

} // namespace q7::elf
