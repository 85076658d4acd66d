#include "elf/StabsVariables.h"

#include <cstring>

namespace q7::elf {

namespace {

// One entry of .stab: string offset, type, other, description, value.
constexpr std::uint64_t kEntrySize = 12;
// A unit's header entry: its value is the size of the unit's strings, which
// the offsets of the entries after it are relative to.
constexpr std::uint8_t kUnitHeader = 0x00;
constexpr std::uint8_t kGlobalSymbol = 0x20; // N_GSYM
constexpr std::uint8_t kStaticSymbol = 0x26; // N_STSYM, initialised
constexpr std::uint8_t kLocalSymbol = 0x28;  // N_LCSYM, in .bss
constexpr std::uint8_t kSourceFile = 0x64;   // N_SO: a directory, then the file

} // namespace

std::vector<StabsUnit> stabsUnits(const ElfFile& elf) {
  std::vector<StabsUnit> units;
  const ByteView stab = findSection(elf, ".stab");
  const ByteView strings = findSection(elf, ".stabstr");
  std::uint64_t unitStrings = 0;
  std::uint64_t nextUnitStrings = 0;
  for (std::uint64_t at = 0; at + kEntrySize <= stab.size; at += kEntrySize) {
    const std::uint8_t* entry = stab.data + at;
    const std::uint64_t offset = readInt(elf, entry, 4);
    const std::uint8_t type = entry[4];
    if (type == kUnitHeader) {
      unitStrings = nextUnitStrings;
      nextUnitStrings += readInt(elf, entry + 8, 4);
      units.emplace_back();
      continue;
    }
    if (type != kGlobalSymbol && type != kStaticSymbol && type != kLocalSymbol && type != kSourceFile) continue;
    const std::uint64_t from = unitStrings + offset;
    if (from >= strings.size) continue;
    // "name:G(0,1)=...": the name ends at the colon.
    const char* text = reinterpret_cast<const char*>(strings.data + from);
    const std::size_t room = static_cast<std::size_t>(strings.size - from);
    const void* nul = std::memchr(text, 0, room);
    const std::string_view stabString(text, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : room);
    if (units.empty()) units.emplace_back(); // entries before any header
    if (type == kSourceFile) {
      // The directory ends in a slash; the file named after it is the unit's.
      if (!stabString.empty() && stabString.back() != '/') units.back().name = std::string(stabString);
      continue;
    }
    const std::string_view name = stabString.substr(0, stabString.find(':'));
    if (!name.empty()) units.back().variables.emplace_back(name);
  }
  std::erase_if(units, [](const StabsUnit& unit) { return unit.variables.empty(); });
  return units;
}

} // namespace q7::elf
