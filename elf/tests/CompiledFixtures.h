#pragma once

// Fixture ELF files compiled at test time from tests/fixtures/*.c, and the
// outside tools (readelf, nm, llvm-dwarfdump) the reader is held against.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "elf/ElfFile.h"
#include "tests/support/ChildProcess.h"

namespace q7::elf::test {

// Runs a shell command; the exit code, with standard output and error.
struct Shell {
  int exitCode = -1;
  std::string out;
  std::string err;
};
Shell shell(const std::string& command);
// A path as one word of a shell command, whatever it holds (a clone's path
// may hold spaces).
std::string quoted(const std::filesystem::path& path);

std::filesystem::path fixtureSource(const std::string& name); // in elf/tests/fixtures
std::filesystem::path dumpProgram();                         // q7-elf-dump

// `q7-elf-dump generate` on the program, with `json` written to `config` as
// the generator's configuration.
q7::test::RunResult dumpGenerate(const std::filesystem::path& program, const std::filesystem::path& config,
                                 const std::string& json);

// Lines of text, sorted.
std::vector<std::string> sortedLines(const std::string& text);

// "name 0xADDRESS SIZE 0xMASK" for every leaf of every variable, as the
// oracle program prints them.
std::vector<std::string> readerLeaves(const ElfFile& elf);

// Address of every data symbol nm lists, by name.
std::map<std::string, std::uint64_t> nmDataSymbols(const std::filesystem::path& file);
// The symbol of a variable the reader names: its own name, or for a static
// of a function ("touch::count") clang's "touch.count" or gcc's "count.N".
std::map<std::string, std::uint64_t>::const_iterator nmSymbolOf(const std::map<std::string, std::uint64_t>& symbols,
                                                                const std::string& variable);

// Top-level variables with a DW_OP_addr location, as llvm-dwarfdump shows them.
std::map<std::string, std::uint64_t> dwarfdumpVariables(const std::filesystem::path& file);

struct ReadelfSection {
  std::string name;
  std::string type;
  std::uint64_t address = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};
// Sections 1 and up of `readelf -SW`, by index.
std::map<std::size_t, ReadelfSection> readelfSections(const std::filesystem::path& file);
struct ReadelfSegment {
  std::uint64_t address = 0;
  std::uint64_t memorySize = 0;
  bool writable = false;
  bool operator==(const ReadelfSegment&) const = default;
};
// The LOAD lines of `readelf -lW`, in its order.
std::vector<ReadelfSegment> readelfLoadSegments(const std::filesystem::path& file);
// readelf's name of a section type, or "" when the tests do not know it.
std::string sectionTypeName(std::uint32_t type);

} // namespace q7::elf::test
