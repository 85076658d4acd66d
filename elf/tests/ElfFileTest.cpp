/*
 * Feeds small ELF images, most built in memory with buildElf, to the reader and to ImageAddresses,
 * and checks what comes back. Most tests follow one path: describe sections, build the bytes,
 * sometimes alter a byte at a fixed header offset, then parse and compare either the sections,
 * symbols and contents or the exact error text. Section numbers in the expectations are one higher
 * than positions in the given list, because buildElf puts a null section first and ".shstrtab"
 * last. The last test fills an ElfFile by hand instead, as address questions need only its
 * sections and segments.
 */
#include "elf/ElfFile.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "elf/ImageAddresses.h"
#include "elf/tests/ElfBuilder.h"
#include "tests/support/TestEnv.h"

using namespace q7;
using namespace q7::elf;
using q7::elf::test::buildElf;
using q7::elf::test::Bytes;
using q7::elf::test::SectionSpec;

namespace {

// Gives an empty string on success, so a case that wrongly loads shows up as a mismatch with its
// expected message.
std::string loadError(std::vector<std::uint8_t> bytes) {
  auto elf = parseElf(std::move(bytes), "f.elf");
  return elf ? "" : elf.error().message;
}

// Only the magic, class and byte order are filled in. The section header offset and count stay 0,
// so a header that passes the earlier checks ends at "no section headers".
std::vector<std::uint8_t> header(std::size_t size, std::uint8_t elfClass, std::uint8_t data) {
  std::vector<std::uint8_t> bytes(size, 0);
  bytes[0] = 0x7F;
  bytes[1] = 'E';
  bytes[2] = 'L';
  bytes[3] = 'F';
  bytes[4] = elfClass;
  bytes[5] = data;
  return bytes;
}

std::vector<SectionSpec> someSections() {
  // The second entry is SHT_NOBITS (type 8), with flags 3 for writable and allocated. It has no
  // contents, and its size of 0x100 comes from nobitsSize.
  return {{".text", 1, {1, 2, 3, 4}, 0x1000}, {".bss", 8, {}, 0x2000, 0, 3, 0x100}, {".data", 1, {9, 9}, 0x3000}};
}

} // namespace

TEST(ElfFile, HeaderChecksGiveTheirErrors) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* message;
  };
  std::vector<std::uint8_t> badEntrySize = buildElf(false, true, someSections());
  // In an ELF32 header e_shentsize is at offset 46. A section header there takes 40 bytes, so 39
  // is one too small.
  badEntrySize[46] = 39;
  std::vector<std::uint8_t> tableOutside = buildElf(false, true, someSections());
  // The section header table ends the file, so dropping one byte cuts its last entry.
  tableOutside.pop_back();
  std::vector<std::uint8_t> sectionOutside = buildElf(true, true, {{".big", 1, {1, 2}}});
  // .big is section 1; its sh_size (at header + 32) grows past the file.
  const std::size_t shoff = sectionOutside[40] | (sectionOutside[41] << 8);
  // Adds 0x10 << 16 to the little-endian sh_size, so .big claims 0x100002 bytes instead of 2.
  // Section 1 starts 64 bytes into the table, the size of one ELF64 section header.
  sectionOutside[shoff + 64 + 32 + 2] = 0x10;
  // The sizes sit on the limits: 52 bytes is a whole ELF32 header, and ELF64 needs 64. The order
  // of the checks matters too: 60 bytes of ELF64 with data 0 must report the byte order, not the
  // truncation.
  const std::vector<Case> cases = {
      {"text file", std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}, "f.elf is not an ELF file"},
      {"51 bytes with the magic", header(51, 1, 1), "f.elf is not an ELF file"},
      {"52-byte ELF32 without sections", header(52, 1, 1), "f.elf: no section headers"},
      {"60 bytes of ELF64", header(60, 2, 1), "f.elf: truncated ELF header"},
      {"class 3", header(60, 3, 1), "f.elf: unsupported ELF class or byte order"},
      {"data 0", header(60, 2, 0), "f.elf: unsupported ELF class or byte order"},
      {"e_shentsize 39", badEntrySize, "f.elf: no section headers"},
      {"table one byte past the end", tableOutside, "f.elf: no section headers"},
      {"section past the end", sectionOutside, "f.elf: section outside the file"},
  };
  for (const Case& c : cases) EXPECT_EQ(loadError(c.bytes), c.message) << c.what;
}

TEST(ElfFile, MissingFileIsNotFound) {
  auto elf = loadElf("/nonexistent/f.elf");
  ASSERT_FALSE(elf);
  EXPECT_EQ(elf.error().code, ErrorCode::notFound);
  EXPECT_EQ(elf.error().message, "cannot open /nonexistent/f.elf");
}

// A directory would read as a size of -1, /dev/zero without end.
TEST(ElfFile, OnlyRegularFilesAreRead) {
  q7::test::TempDir dir;
  // Both paths exist and can be opened, so the refusal has to come from the kind of file and not
  // from a failed open.
  for (const std::string& path : {dir.path().string(), std::string("/dev/zero")}) {
    auto elf = loadElf(path);
    ASSERT_FALSE(elf) << path;
    EXPECT_EQ(elf.error().code, ErrorCode::invalidArgument);
    EXPECT_EQ(elf.error().message, path + ": not a file");
  }
}

TEST(ElfFile, BothByteOrdersAndClassesGiveTheSameSections) {
  std::vector<ElfFile> files;
  for (bool is64 : {false, true})
    for (bool le : {true, false}) {
      // Machine 40 is ARM. The field is two bytes wide, so a reader that ignored the byte order
      // would see 0x2800 in the big-endian files.
      auto elf = parseElf(buildElf(is64, le, someSections(), 40), "f");
      ASSERT_TRUE(elf) << elf.error().message;
      EXPECT_EQ(elf.value().is64, is64);
      EXPECT_EQ(elf.value().littleEndian, le);
      EXPECT_EQ(machineName(elf.value()), "ARM");
      // The parsed files outlive the loop, so one set of expectations below runs over all four
      // combinations.
      files.push_back(std::move(elf).value());
    }
  for (const ElfFile& file : files) {
    // The null section, the three given ones and ".shstrtab" make five.
    ASSERT_EQ(file.sections.size(), 5u);
    EXPECT_EQ(file.sections[1].name, ".text");
    EXPECT_EQ(file.sections[1].address, 0x1000u);
    EXPECT_EQ(file.sections[1].size, 4u);
    EXPECT_EQ(file.sections[2].type, kShtNobits);
    EXPECT_EQ(file.sections[2].flags, 3u);
    EXPECT_EQ(file.sections[4].name, ".shstrtab");
    const ByteView text = findSection(file, ".text");
    ASSERT_EQ(text.size, 4u);
    // Section contents are plain bytes, so the last one is 4 in either byte order.
    EXPECT_EQ(text.data[3], 4);
  }
}

TEST(ElfFile, NobitsSectionPastTheEndLoadsWithoutContents) {
  std::vector<SectionSpec> sections = someSections();
  // One GiB is far more than the file holds. A section of another type with such a size is refused
  // as outside the file, but SHT_NOBITS takes no file space, so its size must not be held against
  // the file's end.
  sections[1].nobitsSize = 1u << 30;
  auto elf = parseElf(buildElf(true, true, sections), "f");
  ASSERT_TRUE(elf);
  EXPECT_TRUE(findSection(elf.value(), ".bss").empty());
  // Entry 1 of the list is section 2 of the file. The lookup by name and the one by section must
  // both give an empty view rather than point past the end.
  EXPECT_TRUE(sectionData(elf.value(), elf.value().sections[2]).empty());
}

TEST(ElfFile, NamesStayEmptyWhenTheNameTableIndexIsOutOfRange) {
  std::vector<std::uint8_t> bytes = buildElf(false, true, someSections());
  // Offset 50 holds e_shstrndx in ELF32. With five sections the valid indexes are 0 to 4, so 5 is
  // the first one outside.
  bytes[50] = 5; // e_shstrndx = e_shnum
  auto elf = parseElf(bytes, "f");
  ASSERT_TRUE(elf);
  for (const ElfSection& s : elf.value().sections) EXPECT_EQ(s.name, "");
  EXPECT_TRUE(findSection(elf.value(), ".text").empty());
  // An empty name is still a name to look up, and it finds a section here because all of them are
  // nameless.
  EXPECT_NE(elf.value().section(""), nullptr);
}

TEST(ElfFile, FirstOfTwoSectionsOfOneNameWins) {
  auto elf = parseElf(buildElf(true, true, {{".debug_info", 1, {1}}, {".debug_info", 1, {2, 2}}}), "f");
  ASSERT_TRUE(elf);
  // The two sections differ in length, so a size of 1 proves that the first was taken.
  EXPECT_EQ(findSection(elf.value(), ".debug_info").size, 1u);
}

TEST(ElfFile, ReadIntInBothByteOrders) {
  const std::uint8_t bytes[] = {1, 2, 3};
  // No bytes give 0. Three bytes show that the width need not be that of an integer type.
  EXPECT_EQ(readInt(true, bytes, 0), 0u);
  EXPECT_EQ(readInt(true, bytes, 3), 0x030201u);
  EXPECT_EQ(readInt(false, bytes, 3), 0x010203u);
}

TEST(ElfFile, MachineNames) {
  ElfFile elf;
  for (auto [machine, text] : std::vector<std::pair<int, std::string>>{
           {3, "x86"}, {62, "x86-64"}, {183, "AArch64"}, {243, "RISC-V"}, {94, "Xtensa"}, {8, "machine 8"}, {1000, "machine 1000"}}) {
    elf.machine = static_cast<std::uint16_t>(machine);
    EXPECT_EQ(machineName(elf), text);
  }
}

namespace {

// A symbol table with the null entry and the given names (ELF64 entries).
std::vector<std::uint8_t> symbolTable(bool le, const std::vector<std::pair<std::uint32_t, std::uint64_t>>& entries) {
  Bytes out(le);
  // An ELF64 symbol takes 24 bytes, and entry 0 of a table is all zeros.
  out.data.assign(24, 0);
  // The fields add up to 4 + 1 + 1 + 2 + 8 + 8 = 24 bytes. The info byte 0x11 holds binding 1
  // (global) in its high half and type 1 (object) in its low half. Every entry gets section 3 and
  // size 4.
  for (auto [name, value] : entries) out.u32(name).u8(0x11).u8(0).u16(3).u64(value).u64(4);
  return out.data;
}

} // namespace

TEST(ElfFile, SymbolsFromTheFirstUsableTable) {
  // Offset 1 gives "a" and offset 3 gives "bc", which ends with the table. Offset 50 lies outside,
  // so that symbol keeps its place with an empty name.
  const std::vector<std::uint8_t> strings = {0, 'a', 0, 'b', 'c'}; // "bc" has no zero byte
  // .symtab links to section 9 (out of range); .dynsym to .strtab.
  auto elf = parseElf(buildElf(true, true,
                               {{".symtab", kShtSymtab, symbolTable(true, {{1, 0x10}}), 0, 9},
                                {".strtab", 3, strings},
                                {".dynsym", kShtDynsym, symbolTable(true, {{1, 0x20}, {3, 0x30}, {50, 0x40}}), 0, 2}}),
                      "f");
  ASSERT_TRUE(elf);
  const std::vector<ElfSymbol> symbols = readSymbols(elf.value());
  // The null entry is left out, so the three given symbols start at index 0. The value 0x20 below
  // shows that they came from .dynsym and not from .symtab, whose symbol has 0x10.
  ASSERT_EQ(symbols.size(), 3u);
  EXPECT_EQ(symbols[0].name, "a");
  EXPECT_EQ(symbols[0].value, 0x20u);
  EXPECT_EQ(symbols[0].type, 1);
  EXPECT_EQ(symbols[0].binding, 1);
  EXPECT_EQ(symbols[0].sectionIndex, 3);
  EXPECT_EQ(symbols[0].size, 4u);
  EXPECT_EQ(symbols[1].name, "bc");
  EXPECT_EQ(symbols[2].name, "");

  // A usable .symtab with only its null entry hides the dynamic symbols.
  auto onlyNull = parseElf(buildElf(true, true,
                                    {{".symtab", kShtSymtab, symbolTable(true, {}), 0, 2},
                                     {".strtab", 3, strings},
                                     {".dynsym", kShtDynsym, symbolTable(true, {{1, 0x20}}), 0, 2}}),
                           "f");
  ASSERT_TRUE(onlyNull);
  EXPECT_TRUE(readSymbols(onlyNull.value()).empty());
}

namespace {

std::vector<std::uint8_t> deflated(const std::vector<std::uint8_t>& plain) {
  // compressBound gives the largest size the result can have, and compress2 then replaces it with
  // the size written. Without the resize the unused rest of the buffer would become part of the
  // section.
  uLongf size = compressBound(plain.size());
  std::vector<std::uint8_t> out(size);
  EXPECT_EQ(compress2(out.data(), &size, plain.data(), plain.size(), 9), Z_OK);
  out.resize(size);
  return out;
}

// An ELF64 compression header (zlib) and the deflated bytes.
std::vector<std::uint8_t> gabiCompressed(const std::vector<std::uint8_t>& plain, std::uint64_t statedSize, bool le) {
  Bytes out(le);
  // Type 1 is zlib, followed by a reserved word, the inflated size and the alignment, 24 bytes
  // together. The stated size is a parameter of its own so that a test can make it disagree with
  // the data.
  out.u32(1).u32(0).u64(statedSize).u64(1);
  out.raw(deflated(plain));
  return out.data;
}

} // namespace

TEST(ElfFile, CompressedDebugSectionsAreInflated) {
  std::vector<std::uint8_t> plain(5000);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 7);
  Bytes gnu;
  gnu.raw({'Z', 'L', 'I', 'B'});
  // The older GNU form is "ZLIB" and then an eight-byte size that is big-endian whatever the
  // file's byte order, so one buffer serves both passes of the loop.
  Bytes bigEndianSize(false);
  bigEndianSize.u64(plain.size());
  gnu.raw(bigEndianSize.data).raw(deflated(plain));
  for (bool le : {true, false}) {
    auto elf = parseElf(buildElf(true, le,
                                 {{".debug_info", 1, gabiCompressed(plain, plain.size(), le), 0, 0, kShfCompressed},
                                  {".zdebug_abbrev", 1, gnu.data}}),
                        "z.elf");
    ASSERT_TRUE(elf) << elf.error().message;
    // The second section is stored as .zdebug_abbrev but must be found under the plain
    // .debug_abbrev name.
    for (const char* name : {".debug_info", ".debug_abbrev"}) {
      const ByteView view = findSection(elf.value(), name);
      ASSERT_EQ(view.size, plain.size()) << name;
      EXPECT_TRUE(std::equal(plain.begin(), plain.end(), view.data)) << name;
    }
    // The section table still shows the file's own sizes, as readelf does.
    EXPECT_EQ(elf.value().sections[1].size, gabiCompressed(plain, plain.size(), le).size());
  }

  struct Case {
    const char* what;
    std::vector<std::uint8_t> contents;
    const char* message;
  };
  std::vector<std::uint8_t> corrupt = gabiCompressed(plain, plain.size(), true);
  // The header takes 24 bytes, so byte 30 is the seventh of the zlib stream, past its two-byte
  // header and inside the deflated data.
  corrupt[30] ^= 0xFF;
  // A stated size of 1ull << 40 is one TiB and must fail as an ordinary error, not as an attempt
  // to get that much memory. The zstd and unknown cases carry a whole 24-byte header, so it is
  // their type, 2 or 7, that is refused.
  const std::vector<Case> cases = {
      {"corrupt stream", corrupt, "z.elf: cannot inflate compressed section .debug_info"},
      {"stated size too small", gabiCompressed(plain, 100, true), "z.elf: cannot inflate compressed section .debug_info"},
      {"stated size far beyond any ratio", gabiCompressed(plain, 1ull << 40, true),
       "z.elf: cannot inflate compressed section .debug_info"},
      {"header cut short", {1, 0, 0}, "z.elf: compressed section .debug_info is truncated"},
      {"zstd", {2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},
       "z.elf: section .debug_info is compressed with zstd, which is not read (only zlib is): link with "
       "--compress-debug-sections=zlib or none"},
      {"unknown", {7, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},
       "z.elf: section .debug_info is compressed with compression type 7, which is not read (only zlib is): link "
       "with --compress-debug-sections=zlib or none"},
  };
  for (const Case& c : cases) {
    auto elf = parseElf(buildElf(true, true, {{".debug_info", 1, c.contents, 0, 0, kShfCompressed}}), "z.elf");
    ASSERT_FALSE(elf) << c.what;
    EXPECT_EQ(elf.error().message, c.message) << c.what;
  }
}

// The room a writable loaded segment keeps between its sections is the
// program's memory, and what lies just past it where that memory was; a read-only segment's is not (the first segment of a
// position-independent program begins at 0, where a segment's offsets lie).
TEST(ImageAddresses, WritableLoadedSegmentsJoinTheSections) {
  const auto allocated = [](std::uint64_t address, std::uint64_t size) {
    ElfSection section;
    section.flags = 0x2;
    section.address = address;
    section.size = size;
    return section;
  };
  ElfFile elf;
  // The sections cover 0x2000-0x200F, 0x4000-0x4013 and 0x4040-0x4063.
  elf.sections = {allocated(0x2000, 0x10), allocated(0x4000, 0x14), allocated(0x4040, 0x24)};
  // The writable segment runs from 0x3E38 up to, but not including, 0x4068, and so covers the gap
  // between the last two sections. The first segment is readable only (flags 4), and the third is
  // writable but not of the loaded type.
  elf.segments = {{kPtLoad, 4, 0, 0x2010}, {kPtLoad, 6, 0x3E38, 0x230}, {kPtLoad + 5, 6, 0x5000, 0x100}};
  const ImageAddresses image(elf);
  // 0x4020 lies in that gap: in no section, yet in the program's memory.
  EXPECT_FALSE(image.contains(0x4020));
  EXPECT_TRUE(image.inMemory(0x4020));
  EXPECT_TRUE(image.inMemory(0x4063));
  EXPECT_FALSE(image.inMemory(0x4068));
  EXPECT_FALSE(image.inMemory(0x100));
  EXPECT_FALSE(image.inMemory(0x5010)); // not a loaded segment
  // True needs the first address outside the image's memory and the second, the ELF address,
  // inside it. 0x4020 fails the first condition, and 0x90000000 fails the second.
  EXPECT_FALSE(image.otherAddressSpace(0x4020, 0x4040));
  EXPECT_TRUE(image.otherAddressSpace(0x80010000, 0x4040));
  EXPECT_FALSE(image.otherAddressSpace(0x80010000, 0x90000000));
  // Past the end of the memory that holds the ELF address, by less than its
  // size and before anything else of the image: where memory that shrank
  // held it.
  EXPECT_TRUE(image.pastTheEnd(0x4068, 0x4040));
  // The memory is 0x230 bytes long and ends at 0x4068, so the reach past it stops before 0x4068 +
  // 0x230 = 0x4298.
  EXPECT_TRUE(image.pastTheEnd(0x4297, 0x4040));
  EXPECT_FALSE(image.pastTheEnd(0x4298, 0x4040));
  EXPECT_FALSE(image.pastTheEnd(0x4060, 0x4040)); // in memory
  EXPECT_FALSE(image.pastTheEnd(0x80010000, 0x4040));
  // Here the memory is the section at 0x2000 alone, as the segment around it is read-only. It is
  // 0x10 bytes long, so the reach is 0x2010 to 0x201F.
  EXPECT_TRUE(image.pastTheEnd(0x2014, 0x2008));
  EXPECT_FALSE(image.pastTheEnd(0x2020, 0x2008));
  EXPECT_FALSE(image.pastTheEnd(0x4068, 0x100)); // the ELF address in no memory
}
