/*
 * Runs compilers' companion tools through the shell and turns their printed text into maps and
 * vectors that tests can compare with what the ELF and DWARF reader finds. The parsers of tool
 * output go line by line and skip lines that do not have the expected shape. They use standard
 * output alone, so a tool that prints nothing there yields an empty result, not an error. The
 * reader's own leaves are brought into the same sorted text form as a fixture program's output.
 */
#include "elf/tests/CompiledFixtures.h"

#include <algorithm>
#include <cinttypes>
#include <sstream>

#include "elf/DebugInfo.h"
#include "elf/ScalarVariable.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestEnv.h"

namespace q7::elf::test {

// The command goes through sh, so redirections and && work, and paths with special characters must
// pass through quoted() first.
Shell shell(const std::string& command) {
  const q7::test::RunResult run = q7::test::runProgram("/bin/sh", {"-c", command}, {}, std::chrono::seconds(120));
  return {run.exitCode, run.out, run.err};
}

// Inside single quotes the shell takes everything literally except the quote itself, which is
// written by closing the word, adding an escaped quote and reopening: it's becomes 'it'\''s'.
std::string quoted(const std::filesystem::path& path) {
  std::string word = "'";
  for (const char c : path.string()) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

std::filesystem::path fixtureSource(const std::string& name) { return q7::test::sourceDir() / "elf/tests/fixtures" / name; }

std::filesystem::path dumpProgram() { return q7::test::binDir().parent_path() / "tests" / "q7-elf-dump"; }

// The configuration must be on disk before the program starts. No shell is involved here, so the
// paths are passed unquoted.
q7::test::RunResult dumpGenerate(const std::filesystem::path& program, const std::filesystem::path& config,
                                 const std::string& json) {
  q7::test::writeFile(config, json);
  return q7::test::runProgram(dumpProgram().string(), {"generate", program.string(), config.string()});
}

std::vector<std::string> sortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A DWARF error becomes the single line returned, so a failed comparison shows the reader's
// message.
std::vector<std::string> readerLeaves(const ElfFile& elf) {
  auto info = readDwarf(elf);
  if (!info) return {"error: " + info.error().message};
  std::vector<std::string> lines;
  for (const GlobalVariable& variable : info.value().variables) {
    for (const ScalarVariable& leaf : flattenVariables(info.value(), variable, 65536, nullptr)) {
      // The longest text is 59 characters (two 16-digit hex numbers with " 0x", a blank and 20
      // decimal digits), which fits with its terminator.
      char text[64];
      std::snprintf(text, sizeof text, " 0x%" PRIx64 " %" PRIu64 " 0x%" PRIx64, leaf.address, leaf.size, leaf.bitMask);
      lines.push_back(leaf.name + text);
    }
  }
  // Same ordering as sortedLines, so the two vectors can be compared directly.
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::map<std::string, std::uint64_t> nmDataSymbols(const std::filesystem::path& file) {
  std::map<std::string, std::uint64_t> symbols;
  std::istringstream in(shell("nm " + quoted(file)).out);
  std::string address, type, name;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    // Undefined symbols have no address, so their lines hold two fields instead of three and drop
    // out here.
    if (!(fields >> address >> type >> name)) continue;
    // nm's letters for initialised, zero-filled, read-only and small data, in lower case for local
    // and upper case for global symbols.
    if (std::string("dDbBrRgGsS").find(type[0]) == std::string::npos) continue;
    symbols[name] = std::stoull(address, nullptr, 16);
  }
  return symbols;
}

// The iterator returned points into `symbols`, which must outlive it. For "touch::count" the
// lookup tries "touch.count", then the first name starting with "count.".
std::map<std::string, std::uint64_t>::const_iterator nmSymbolOf(const std::map<std::string, std::uint64_t>& symbols,
                                                                const std::string& variable) {
  const std::size_t colons = variable.find("::");
  if (colons == std::string::npos) return symbols.find(variable);
  const std::string own = variable.substr(colons + 2);
  if (const auto clang = symbols.find(variable.substr(0, colons) + "." + own); clang != symbols.end()) return clang;
  const auto gcc = symbols.lower_bound(own + ".");
  // lower_bound gives the first name not less than "count.", which may be an unrelated one such as
  // "counter", hence the prefix check.
  return gcc != symbols.end() && gcc->first.starts_with(own + ".") ? gcc : symbols.end();
}

namespace {

// The text between `open` and the next `close` after it, or "".
std::string between(const std::string& line, const std::string& open, char close) {
  const std::size_t at = line.find(open);
  if (at == std::string::npos) return {};
  const std::size_t from = at + open.size();
  const std::size_t to = line.find(close, from);
  return to == std::string::npos ? std::string() : line.substr(from, to - from);
}

} // namespace

// Each line starting with an offset opens a new DIE, and the attribute lines after it belong to
// that DIE. A variable is stored when its location line arrives, so its name must have been seen
// by then.
std::map<std::string, std::uint64_t> dwarfdumpVariables(const std::filesystem::path& file) {
  std::map<std::string, std::uint64_t> variables;
  std::istringstream in(shell("llvm-dwarfdump --debug-info " + quoted(file)).out);
  std::string current;
  bool inVariable = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("0x", 0) == 0 && line.find(':') != std::string::npos) {
      // A DIE at the top of its unit is indented by three blanks after "0x...:".
      const std::string rest = line.substr(line.find(':') + 1);
      // Exactly three blanks: deeper DIEs, such as the locals of a function, are indented further
      // and do not match.
      inVariable = rest == "   DW_TAG_variable";
      // Without this, a DIE lacking a name would inherit the previous one's.
      current.clear();
      continue;
    }
    if (!inVariable) continue;
    if (line.find("DW_AT_name") != std::string::npos) current = between(line, "(\"", '"');
    // A concrete DIE of an LTO build shows the name of its abstract one.
    if (line.find("DW_AT_abstract_origin") != std::string::npos && current.empty()) current = between(line, " \"", '"');
    // The blank after DW_OP_addr keeps DW_OP_addrx, whose operand is an index, from matching.
    const std::string address = between(line, "(DW_OP_addr 0x", ')');
    if (line.find("DW_AT_location") != std::string::npos && !address.empty() && !current.empty())
      variables[current] = std::stoull(address, nullptr, 16);
  }
  return variables;
}

std::map<std::size_t, ReadelfSection> readelfSections(const std::filesystem::path& file) {
  std::map<std::size_t, ReadelfSection> sections;
  std::istringstream in(shell("readelf -SW " + quoted(file)).out);
  for (std::string line; std::getline(in, line);) {
    const std::size_t open = line.find('[');
    const std::size_t close = line.find(']');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    const std::string number = line.substr(open + 1, close - open - 1);
    // Rejects the "[Nr]" heading but accepts "[ 1]" with its padding. Requiring a digit keeps
    // std::stoul from throwing on blanks.
    if (number.find_first_not_of(" 0123456789") != std::string::npos || number.find_first_of("0123456789") == std::string::npos) continue;
    const std::size_t index = std::stoul(number);
    // Section 0 has an empty name, which would shift the fields read below by one. Callers
    // therefore add one when comparing counts.
    if (index == 0) continue;
    std::istringstream fields(line.substr(close + 1));
    ReadelfSection section;
    std::string address, offset, size;
    if (!(fields >> section.name >> section.type >> address >> offset >> size)) continue;
    // readelf prints these columns in hex without a prefix: an offset of 000040 is 64.
    section.address = std::stoull(address, nullptr, 16);
    section.offset = std::stoull(offset, nullptr, 16);
    section.size = std::stoull(size, nullptr, 16);
    sections[index] = section;
  }
  return sections;
}

std::vector<ReadelfSegment> readelfLoadSegments(const std::filesystem::path& file) {
  std::vector<ReadelfSegment> segments;
  std::istringstream in(shell("readelf -lW " + quoted(file)).out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string type, offset, address, physical, fileSize, memorySize;
    // The physical address and file size are read just to reach the memory size. The column
    // heading also has six words, so the type check is what drops it.
    if (!(fields >> type >> offset >> address >> physical >> fileSize >> memorySize) || type != "LOAD") continue;
    // The flags ("RW ", "R E") and the alignment.
    std::string rest;
    // Flags can contain blanks, as in "R E", so the rest of the line is taken whole. The alignment
    // after them is a number and cannot add a W.
    std::getline(fields, rest);
    segments.push_back({std::stoull(address, nullptr, 16), std::stoull(memorySize, nullptr, 16),
                        rest.find('W') != std::string::npos});
  }
  return segments;
}

// The names are spelled as readelf prints them, without SHT_, because they are compared with its
// type column. An empty result lets a caller skip that comparison.
std::string sectionTypeName(std::uint32_t type) {
  switch (type) {
  case 1: return "PROGBITS";
  case 2: return "SYMTAB";
  case 3: return "STRTAB";
  case 4: return "RELA";
  case 6: return "DYNAMIC";
  case 7: return "NOTE";
  case 8: return "NOBITS";
  case 9: return "REL";
  case 11: return "DYNSYM";
  case 14: return "INIT_ARRAY";
  case 15: return "FINI_ARRAY";
  case 0x6ffffff6: return "GNU_HASH";
  case 0x6ffffffe: return "VERNEED";
  case 0x6fffffff: return "VERSYM";
  default: return "";
  }
}

} // namespace q7::elf::test
