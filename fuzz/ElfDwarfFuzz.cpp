// The ELF and DWARF reader on any bytes: the header and section checks,
// compressed sections, symbols, units, DIEs and types, and the flattening of
// every variable it finds. The input must never crash or hang the reader.

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <vector>

#include "elf/A2lNames.h"
#include "elf/DebugInfo.h"
#include "elf/ElfFile.h"
#include "elf/ScalarVariable.h"

using namespace q7;

namespace {

constexpr std::uint64_t kMaxElements = 64;
constexpr std::uint64_t kMaxLeaves = 20000;

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t saturatingMul(std::uint64_t a, std::uint64_t b) {
  return (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) ? std::numeric_limits<std::uint64_t>::max() : a * b;
}

// How many leaves flattening would make, so that a crafted file whose arrays
// of arrays multiply into billions of leaves is not flattened here: that is
// slow by design, not a fault.
std::uint64_t leafCount(const elf::DebugInfo& info, std::int32_t type, int depth,
                        std::map<std::pair<std::int32_t, int>, std::uint64_t>& memo) {
  if (type < 0 || depth > 16 || static_cast<std::size_t>(type) >= info.types.size()) return 0;
  if (auto known = memo.find({type, depth}); known != memo.end()) return known->second;
  const std::int32_t resolved = info.resolveType(type);
  if (resolved < 0) return 0;
  const elf::TypeInfo& entry = info.types[static_cast<std::size_t>(resolved)];
  std::uint64_t count = 0;
  switch (entry.kind) {
  case elf::TypeKind::base:
  case elf::TypeKind::enumeration:
  case elf::TypeKind::pointer: count = 1; break;
  case elf::TypeKind::structure:
  case elf::TypeKind::unionType:
    for (const elf::TypeMember& member : entry.members)
      count = saturatingAdd(count, member.bitSize ? 1 : leafCount(info, member.type, depth + 1, memo));
    break;
  case elf::TypeKind::array: {
    std::uint64_t n = 1;
    for (std::uint64_t d : entry.dimensions) n = saturatingMul(n, d);
    count = saturatingMul(std::min(n, kMaxElements), leafCount(info, entry.refType, depth + 1, memo));
    break;
  }
  default: break;
  }
  memo[{type, depth}] = count;
  return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto elf = elf::parseElf(std::vector<std::uint8_t>(data, data + size), "fuzz");
  if (!elf) return 0;
  (void)elf::readSymbols(elf.value());
  (void)elf::machineName(elf.value());
  auto info = elf::readDwarf(elf.value());
  if (!info) return 0;
  const elf::DebugInfo& debug = info.value();
  std::map<std::pair<std::int32_t, int>, std::uint64_t> memo;
  std::vector<std::string> warnings;
  std::uint64_t budget = kMaxLeaves;
  for (const elf::GlobalVariable& variable : debug.variables) {
    if (variable.type >= static_cast<std::int32_t>(debug.types.size())) std::abort();
    (void)elf::typeName(debug, variable.type);
    (void)debug.typedefChain(variable.type);
    const std::uint64_t expected = leafCount(debug, variable.type, 0, memo);
    if (expected > budget) continue;
    budget -= expected;
    for (const elf::ScalarVariable& leaf : elf::flattenVariables(debug, variable, kMaxElements, &warnings)) {
      if (leaf.type >= static_cast<std::int32_t>(debug.types.size())) std::abort();
      if (leaf.type >= 0) (void)elf2a2l::a2lTypeOf(debug.types[static_cast<std::size_t>(leaf.type)], leaf.size);
      (void)elf2a2l::sanitizeIdentifier(elf2a2l::a2lIdentifier(leaf.name));
    }
  }
  return 0;
}
