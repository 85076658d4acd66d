// Prints what the ELF and DWARF reader finds in a file, one record a line,
// so tests can hold it against readelf, nm and llvm-dwarfdump:
//   q7-elf-dump sections|symbols|variables|leaves FILE
// Errors go to standard error and end with exit status 1.

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "elf/DebugInfo.h"
#include "elf/ElfFile.h"
#include "elf/ScalarVariable.h"

using namespace q7;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: q7-elf-dump sections|symbols|variables|leaves FILE\n");
    return 2;
  }
  const std::string what = argv[1];
  auto elf = elf::loadElf(argv[2]);
  if (!elf) {
    std::fprintf(stderr, "error: %s\n", elf.error().text().c_str());
    return 1;
  }
  const elf::ElfFile& file = elf.value();
  if (what == "sections") {
    for (const elf::ElfSection& s : file.sections)
      std::printf("%s %u 0x%" PRIx64 " 0x%" PRIx64 " 0x%" PRIx64 "\n", s.name.empty() ? "-" : s.name.c_str(), s.type,
                  s.address, s.offset, s.size);
    return 0;
  }
  if (what == "symbols") {
    for (const elf::ElfSymbol& s : elf::readSymbols(file))
      std::printf("%s 0x%" PRIx64 " %" PRIu64 " %u %u %u\n", s.name.empty() ? "-" : s.name.c_str(), s.value, s.size,
                  s.type, s.binding, s.sectionIndex);
    return 0;
  }
  auto info = elf::readDwarf(file);
  if (!info) {
    std::fprintf(stderr, "error: %s\n", info.error().text().c_str());
    return 1;
  }
  const elf::DebugInfo& debug = info.value();
  for (const std::string& warning : debug.warnings) std::fprintf(stderr, "warning: %s\n", warning.c_str());
  if (what == "variables") {
    for (const elf::GlobalVariable& v : debug.variables)
      std::printf("%s 0x%" PRIx64 " %s %s\n", v.name.c_str(), v.address, elf::typeName(debug, v.type).c_str(),
                  v.external ? "external" : "static");
    return 0;
  }
  if (what == "leaves") {
    std::vector<std::string> warnings;
    for (const elf::GlobalVariable& v : debug.variables) {
      for (const elf::ScalarVariable& leaf : elf::flattenVariables(debug, v, 65536, &warnings))
        std::printf("%s 0x%" PRIx64 " %" PRIu64 " 0x%" PRIx64 "\n", leaf.name.c_str(), leaf.address, leaf.size, leaf.bitMask);
    }
    for (const std::string& warning : warnings) std::fprintf(stderr, "warning: %s\n", warning.c_str());
    return 0;
  }
  std::fprintf(stderr, "error: unknown listing %s\n", what.c_str());
  return 2;
}
