// Prints what the ELF and DWARF reader finds in a file, one record a line,
// so tests can hold it against readelf, nm and llvm-dwarfdump:
//   q7-elf-dump sections|symbols|variables|leaves FILE
// and runs the A2L generator and check for tests that need whole programs:
//   q7-elf-dump generate FILE CONFIG.json   the A2L text on standard output
//   q7-elf-dump check FILE IN.a2l           the corrected text on standard output
// Warnings and the check's report go to standard error. Errors go to
// standard error and end with exit status 1.

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "elf/A2lCheck.h"
#include "elf/A2lGenerator.h"
#include "elf/DebugInfo.h"
#include "elf/ElfFile.h"
#include "elf/ScalarVariable.h"

using namespace q7;

namespace {

// Reads the whole file in binary mode, so line ends stay as they are. An empty file gives empty
// text and true: the failed insertion marks the string stream, while the result depends on the
// input stream alone.
bool readText(const char* path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  text = std::move(all).str();
  return !in.bad();
}

} // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  // Only generate and check take a second file. An unknown word is counted like a listing and is
  // refused at the end of main.
  const int wanted = what == "generate" || what == "check" ? 4 : 3;
  if (argc != wanted) {
    std::fprintf(stderr, "usage: q7-elf-dump sections|symbols|variables|leaves FILE\n"
                         "       q7-elf-dump generate FILE CONFIG.json\n"
                         "       q7-elf-dump check FILE IN.a2l\n");
    // Status 2 means a wrong command line, while 1 means that a file could not be read or
    // processed.
    return 2;
  }
  auto elf = elf::loadElf(argv[2]);
  if (!elf) {
    std::fprintf(stderr, "error: %s\n", elf.error().text().c_str());
    return 1;
  }
  // A reference into elf, which has to live as long as the listings below use it.
  const elf::ElfFile& file = elf.value();
  // Sections and symbols are printed before the DWARF is read, so both work on a file whose debug
  // information is missing or broken.
  if (what == "sections") {
    // A nameless section prints as "-", which keeps the number of columns the same for a test that
    // splits at spaces.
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
    // One list gathers the warnings of all variables, and they are printed after the last leaf.
    std::vector<std::string> warnings;
    for (const elf::GlobalVariable& v : debug.variables) {
      // At most 65536 elements of each array are listed; a longer one is cut and leaves a warning.
      for (const elf::ScalarVariable& leaf : elf::flattenVariables(debug, v, 65536, &warnings))
        std::printf("%s 0x%" PRIx64 " %" PRIu64 " 0x%" PRIx64 "\n", leaf.name.c_str(), leaf.address, leaf.size, leaf.bitMask);
    }
    for (const std::string& warning : warnings) std::fprintf(stderr, "warning: %s\n", warning.c_str());
    return 0;
  }
  if (what == "generate" || what == "check") {
    std::string input;
    if (!readText(argv[3], input)) {
      std::fprintf(stderr, "error: cannot read %s\n", argv[3]);
      return 1;
    }
    if (what == "generate") {
      auto a2l = elf2a2l::generateA2l(file, debug, input, "ECU");
      if (!a2l) {
        std::fprintf(stderr, "error: %s\n", a2l.error().text().c_str());
        return 1;
      }
      // Written by length and not as a format string, so percent signs and zero bytes in the text
      // come out unchanged.
      std::fwrite(a2l.value().text.data(), 1, a2l.value().text.size(), stdout);
      for (const std::string& warning : a2l.value().warnings) std::fprintf(stderr, "warning: %s\n", warning.c_str());
      // The counts go to standard error, which leaves nothing but the A2L text on standard output.
      std::fprintf(stderr, "%zu measurement(s), %zu characteristic(s)\n", a2l.value().measurements,
                   a2l.value().characteristics);
      return 0;
    }
    auto report = elf2a2l::checkA2lAgainstElf(file, debug, input);
    if (!report) {
      std::fprintf(stderr, "error: %s\n", report.error().text().c_str());
      return 1;
    }
    const elf2a2l::A2lCheckReport& r = report.value();
    // The text comes out first and whole, whether or not anything was changed.
    std::fwrite(r.text.data(), 1, r.text.size(), stdout);
    for (const std::string& line : r.changes) std::fprintf(stderr, "change: %s\n", line.c_str());
    for (const std::string& line : r.missing) std::fprintf(stderr, "missing: %s\n", line.c_str());
    for (const std::string& line : r.notes) std::fprintf(stderr, "note: %s\n", line.c_str());
    std::fprintf(stderr, "%zu object(s), %zu changed, %zu unchanged\n", r.objects, r.changed, r.unchanged);
    // Changed or missing objects are findings and not failures, so the status is 0 and a caller
    // has to read the report to see them.
    return 0;
  }
  // Reached only after the file was loaded and its DWARF read, so an unreadable file is reported
  // with status 1 before an unknown word is.
  std::fprintf(stderr, "error: unknown listing %s\n", what.c_str());
  return 2;
}
