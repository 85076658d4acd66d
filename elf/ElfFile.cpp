/*
 * Reads an ELF file into memory and answers questions about its sections, segments and symbols.
 * loadElf fetches the bytes and parseElf checks the headers, fills the tables, resolves the
 * section names and last of all inflates the debug sections. The lookups after it do not check
 * section ranges again, so they need an ElfFile that parseElf accepted. The views they return
 * point into that ElfFile's own buffers and are valid only as long as those are.
 */
#include "elf/ElfFile.h"

#include <cerrno>
#include <cstdio>

#include <unistd.h>

#include "elf/ElfCompression.h"
#include "platform/RegularFile.h"

namespace q7::elf {
namespace {

// a + b <= limit, without overflow.
bool fits(std::uint64_t a, std::uint64_t b, std::uint64_t limit) { return a <= limit && b <= limit - a; }

// An offset past the table gives an empty name, and a name without its closing NUL ends where the
// table does, so a damaged string table cannot lead to a read beyond it.
std::string nameAt(ByteView table, std::uint64_t offset) {
  if (offset >= table.size) return {};
  const char* start = reinterpret_cast<const char*>(table.data + offset);
  const std::uint64_t room = table.size - offset;
  std::uint64_t length = 0;
  while (length < room && start[length] != '\0') ++length;
  return std::string(start, length);
}

} // namespace

// The first section wins when several share the name. The pointer goes into `sections` and dangles
// once that vector reallocates.
const ElfSection* ElfFile::section(std::string_view name) const {
  for (const ElfSection& candidate : sections)
    if (candidate.name == name) return &candidate;
  return nullptr;
}

// The bytes 12 34 (hex) give 0x3412 in little-endian order and 0x1234 in big-endian order.
std::uint64_t readInt(bool littleEndian, const std::uint8_t* bytes, std::size_t n) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (littleEndian) {
      // The modulo keeps the shift below 64, and so defined, even for n above 8.
      value |= static_cast<std::uint64_t>(bytes[i]) << ((8 * i) % 64);
    } else {
      value = (value << 8) | bytes[i];
    }
  }
  return value;
}

std::uint64_t readInt(const ElfFile& elf, const std::uint8_t* bytes, std::size_t n) {
  return readInt(elf.littleEndian, bytes, n);
}

Result<ElfFile> loadElf(const std::filesystem::path& path) {
  const std::string label = path.string();
  auto file = platform::openRegularFile(path);
  if (!file) {
    // An error that carries an osError is reported as notFound with the path; one without it is
    // passed on as it is.
    if (file.error().osError != 0) return Error{ErrorCode::notFound, "cannot open " + label, 0, -1};
    return file.error();
  }
  // Read at the size the file has, so the buffer is allocated once.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.value().size()));
  std::size_t used = 0;
  // read may deliver less than asked for or be interrupted by a signal, so it is repeated until
  // the buffer is full.
  while (used < bytes.size()) {
    const ssize_t got = ::read(file.value().descriptor(), bytes.data() + used, bytes.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Error{ErrorCode::ioError, "cannot read " + label, 0, -1};
    // The file ended before the size it was opened with; the resize below drops the unread tail.
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  bytes.resize(used);
  return parseElf(std::move(bytes), label);
}

namespace {

// The program headers are read for where the image lies in memory only: a
// table that does not fit leaves the file without segments rather than
// unreadable.
void readSegments(ElfFile& elf, const std::uint8_t* b, std::uint64_t fileSize) {
  const bool le = elf.littleEndian;
  const std::uint64_t phoff = elf.is64 ? readInt(le, b + 32, 8) : readInt(le, b + 28, 4);
  const std::uint64_t phentsize = readInt(le, b + (elf.is64 ? 54 : 42), 2);
  const std::uint64_t phnum = readInt(le, b + (elf.is64 ? 56 : 44), 2);
  // Both factors come from 16-bit fields, so their product cannot overflow. An entry size above
  // the minimum is accepted, because the loop steps by phentsize and not by a fixed size.
  if (phoff == 0 || phnum == 0 || phentsize < (elf.is64 ? 56u : 32u) || !fits(phoff, phnum * phentsize, fileSize))
    return;
  elf.segments.reserve(phnum);
  for (std::uint64_t i = 0; i < phnum; ++i) {
    const std::uint8_t* h = b + phoff + i * phentsize;
    ElfSegment segment;
    segment.type = static_cast<std::uint32_t>(readInt(le, h, 4));
    // The flags directly follow the type in a 64-bit entry but come after the sizes in a 32-bit
    // one, so the two layouts are read apart.
    if (elf.is64) {
      segment.flags = static_cast<std::uint32_t>(readInt(le, h + 4, 4));
      segment.address = readInt(le, h + 16, 8);
      segment.memorySize = readInt(le, h + 40, 8);
    } else {
      segment.address = readInt(le, h + 8, 4);
      segment.memorySize = readInt(le, h + 20, 4);
      segment.flags = static_cast<std::uint32_t>(readInt(le, h + 24, 4));
    }
    elf.segments.push_back(segment);
  }
}

} // namespace

Result<ElfFile> parseElf(std::vector<std::uint8_t> bytes, std::string_view label) {
  const std::string path(label);
  static constexpr std::uint8_t kMagic[4] = {0x7F, 'E', 'L', 'F'};
  // 52 bytes is the whole 32-bit header; the 64 bytes of the other class are checked once the
  // class is known.
  if (bytes.size() < 52 || !std::equal(kMagic, kMagic + 4, bytes.begin()))
    return invalidArgument(path + " is not an ELF file");
  // Byte 4 is the class (1 for 32-bit, 2 for 64-bit) and byte 5 the byte order (1 for
  // little-endian, 2 for big-endian). Every later read depends on both.
  if ((bytes[4] != 1 && bytes[4] != 2) || (bytes[5] != 1 && bytes[5] != 2))
    return invalidArgument(path + ": unsupported ELF class or byte order");

  ElfFile elf;
  elf.label = path;
  elf.is64 = bytes[4] == 2;
  elf.littleEndian = bytes[5] == 1;
  if (elf.is64 && bytes.size() < 64) return invalidArgument(path + ": truncated ELF header");
  const bool le = elf.littleEndian;
  const std::uint8_t* b = bytes.data();
  elf.fileType = static_cast<std::uint16_t>(readInt(le, b + 16, 2));
  elf.machine = static_cast<std::uint16_t>(readInt(le, b + 18, 2));
  // A core file's sections are the memory of a process, not a program's.
  if (elf.fileType == kEtCore)
    return invalidArgument(path + " is a core file, not a program: open the ELF file the program was built as");
  const std::uint64_t shoff = elf.is64 ? readInt(le, b + 40, 8) : readInt(le, b + 32, 4);
  const std::uint64_t shentsize = readInt(le, b + (elf.is64 ? 58 : 46), 2);
  const std::uint64_t shnum = readInt(le, b + (elf.is64 ? 60 : 48), 2);
  const std::uint64_t shstrndx = readInt(le, b + (elf.is64 ? 62 : 50), 2);

  const std::uint64_t fileSize = bytes.size();
  // Unlike the program headers, the section table is required: without it the load fails.
  if (shoff == 0 || shnum == 0 || shentsize < (elf.is64 ? 64u : 40u) || !fits(shoff, shnum * shentsize, fileSize))
    return invalidArgument(path + ": no section headers");
  elf.sectionHeaderOffset = shoff;
  elf.sectionHeaderSize = static_cast<std::uint16_t>(shentsize);

  // Names have to wait: the string table that holds them is itself a section and may come later in
  // the table.
  std::vector<std::uint32_t> nameOffsets;
  elf.sections.reserve(shnum);
  for (std::uint64_t i = 0; i < shnum; ++i) {
    const std::uint8_t* h = b + shoff + i * shentsize;
    ElfSection section;
    nameOffsets.push_back(static_cast<std::uint32_t>(readInt(le, h, 4)));
    section.type = static_cast<std::uint32_t>(readInt(le, h + 4, 4));
    if (elf.is64) {
      section.flags = readInt(le, h + 8, 8);
      section.address = readInt(le, h + 16, 8);
      section.offset = readInt(le, h + 24, 8);
      section.size = readInt(le, h + 32, 8);
    } else {
      section.flags = readInt(le, h + 8, 4);
      section.address = readInt(le, h + 12, 4);
      section.offset = readInt(le, h + 16, 4);
      section.size = readInt(le, h + 20, 4);
    }
    // This check lets sectionData and inflateDebugSections form pointers from offset and size
    // without testing them. A NOBITS section such as .bss takes no room in the file, so its size
    // may exceed it.
    if (section.type != kShtNobits && !fits(section.offset, section.size, fileSize))
      return invalidArgument(path + ": section outside the file");
    elf.sections.push_back(std::move(section));
  }
  readSegments(elf, b, fileSize);
  // Has to precede the name lookup, since sectionData reads from elf.bytes.
  elf.bytes = std::move(bytes);
  // With an index out of range the sections stay nameless, and lookups by name find nothing.
  if (shstrndx < elf.sections.size()) {
    const ByteView names = sectionData(elf, elf.sections[shstrndx]);
    for (std::size_t i = 0; i < elf.sections.size(); ++i) elf.sections[i].name = nameAt(names, nameOffsets[i]);
  }
  // Comes last because it picks the sections by name.
  if (auto inflatedOk = inflateDebugSections(elf, path); !inflatedOk) return inflatedOk.error();
  return elf;
}

// Prefers the inflated copy to the bytes in the file. A NOBITS or empty section gives an empty
// view.
ByteView sectionData(const ElfFile& elf, const ElfSection& section) {
  if (section.type == kShtNobits) return {};
  if (section.inflated >= 0) {
    const std::vector<std::uint8_t>& contents = elf.inflated[static_cast<std::size_t>(section.inflated)];
    return contents.empty() ? ByteView{} : ByteView{contents.data(), contents.size()};
  }
  if (section.size == 0) return {};
  return {elf.bytes.data() + section.offset, section.size};
}

ByteView findSection(const ElfFile& elf, std::string_view name) {
  if (const ElfSection* found = elf.section(name)) return sectionData(elf, *found);
  if (name.starts_with(".debug_")) {
    // A section keeps its old name after inflation, so a request for ".debug_info" falls back to
    // ".zdebug_info".
    const std::string old = ".z" + std::string(name.substr(1));
    if (const ElfSection* found = elf.section(old)) return sectionData(elf, *found);
  }
  return {};
}

std::vector<ElfSymbol> readSymbols(const ElfFile& elf) {
  const bool le = elf.littleEndian;
  // The full symbol table is preferred; the dynamic one is consulted only when no .symtab with a
  // valid string table link exists.
  for (std::uint32_t wanted : {kShtSymtab, kShtDynsym}) {
    for (std::size_t index = 0; index < elf.sections.size(); ++index) {
      const ElfSection& table = elf.sections[index];
      if (table.type != wanted) continue;
      // ElfSection does not keep the link to the string table, so it is read again from the raw
      // section header.
      const std::uint8_t* header = elf.bytes.data() + elf.sectionHeaderOffset + index * elf.sectionHeaderSize;
      const std::uint64_t link = readInt(le, header + (elf.is64 ? 40 : 24), 4);
      if (link >= elf.sections.size()) continue;
      const ByteView strings = sectionData(elf, elf.sections[link]);
      const ByteView entries = sectionData(elf, table);
      const std::uint64_t entrySize = elf.is64 ? 24 : 16;
      std::vector<ElfSymbol> symbols;
      // A partial entry at the end is ignored. Entry 0 is the reserved null symbol and is skipped:
      // 72 bytes of 64-bit entries make 3, of which 2 are returned.
      const std::uint64_t count = entries.size / entrySize;
      if (count < 2) return symbols;
      symbols.reserve(count - 1);
      for (std::uint64_t i = 1; i < count; ++i) {
        const std::uint8_t* e = entries.data + i * entrySize;
        ElfSymbol symbol;
        symbol.name = nameAt(strings, readInt(le, e, 4));
        std::uint8_t info = 0;
        if (elf.is64) {
          info = e[4];
          symbol.sectionIndex = static_cast<std::uint16_t>(readInt(le, e + 6, 2));
          symbol.value = readInt(le, e + 8, 8);
          symbol.size = readInt(le, e + 16, 8);
        } else {
          symbol.value = readInt(le, e + 4, 4);
          symbol.size = readInt(le, e + 8, 4);
          info = e[12];
          symbol.sectionIndex = static_cast<std::uint16_t>(readInt(le, e + 14, 2));
        }
        // The info byte packs two fields: 0x12 is type 2 (function) with binding 1 (global).
        symbol.type = info & 0x0F;
        symbol.binding = info >> 4;
        symbols.push_back(std::move(symbol));
      }
      return symbols;
    }
  }
  return {};
}

std::string machineName(const ElfFile& elf) {
  switch (elf.machine) {
  case 3: return "x86";
  case 40: return "ARM";
  case 62: return "x86-64";
  case 94: return "Xtensa";
  case 183: return "AArch64";
  case 243: return "RISC-V";
  default: return "machine " + std::to_string(elf.machine);
  }
}

} // namespace q7::elf
