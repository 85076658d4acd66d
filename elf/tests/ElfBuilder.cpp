/*
 * Writes ELF images in memory for either word size and byte order. Bytes appends numbers and text,
 * and buildElf uses it to lay out a zeroed header, the section contents and then the section
 * header table. The file header is patched last, because the table's position is known only once
 * the contents are written. dwarfElf wraps this for the debug sections.
 */
#include "elf/tests/ElfBuilder.h"

namespace q7::elf::test {

// Writes the low n bytes of v, with n at most 8. For 0x1234 and n = 2 this gives 34 12 in
// little-endian order, 12 34 in big-endian.
Bytes& Bytes::put(std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) {
    const int shift = le_ ? 8 * i : 8 * (n - 1 - i);
    data.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  return *this;
}

// Overwrites in place and never grows data, so at + n must not pass its end.
void Bytes::patch(std::size_t at, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) {
    const int shift = le_ ? 8 * i : 8 * (n - 1 - i);
    data[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> shift);
  }
}

Bytes& Bytes::uleb(std::uint64_t v) {
  do {
    std::uint8_t byte = v & 0x7F;
    v >>= 7;
    if (v != 0) byte |= 0x80;
    data.push_back(byte);
  } while (v != 0);
  return *this;
}

Bytes& Bytes::sleb(std::int64_t v) {
  for (;;) {
    std::uint8_t byte = v & 0x7F;
    v >>= 7;
    // Stops only when the rest is pure sign and bit 6 of this byte agrees with it. 63 fits in 3F,
    // but 64 has bit 6 set and needs C0 00, or it would read back as -64.
    const bool done = (v == 0 && !(byte & 0x40)) || (v == -1 && (byte & 0x40));
    if (!done) byte |= 0x80;
    data.push_back(byte);
    if (done) return *this;
  }
}

Bytes& Bytes::str(const std::string& text) {
  data.insert(data.end(), text.begin(), text.end());
  data.push_back(0);
  return *this;
}

Bytes& Bytes::raw(const std::vector<std::uint8_t>& more) {
  data.insert(data.end(), more.begin(), more.end());
  return *this;
}

std::vector<std::uint8_t> buildElf(bool is64, bool littleEndian, const std::vector<SectionSpec>& sections,
                                   std::uint16_t machine, std::uint16_t fileType) {
  std::vector<SectionSpec> all;
  // Section 0 is the null section, so the caller's first section has index 1, which matters for
  // link values.
  all.push_back({"", 0, {}, 0, 0, 0, 0});
  all.insert(all.end(), sections.begin(), sections.end());
  Bytes names(littleEndian);
  names.u8(0);
  std::vector<std::uint32_t> nameOffsets;
  for (const SectionSpec& s : all) {
    if (s.name.empty()) {
      nameOffsets.push_back(0);
      continue;
    }
    nameOffsets.push_back(static_cast<std::uint32_t>(names.size()));
    names.str(s.name);
  }
  // The table must hold its own name before names.data is copied into the section below.
  nameOffsets.push_back(static_cast<std::uint32_t>(names.size()));
  names.str(".shstrtab");
  all.push_back({".shstrtab", 3, names.data, 0, 0, 0, 0});

  const int word = is64 ? 8 : 4;
  const std::size_t headerSize = is64 ? 64 : 52;
  Bytes out(littleEndian);
  out.data.assign(headerSize, 0);
  std::vector<std::uint64_t> offsets;
  for (const SectionSpec& s : all) {
    offsets.push_back(out.size());
    out.raw(s.contents);
  }
  while (out.size() % 8) out.u8(0);
  const std::uint64_t shoff = out.size();
  for (std::size_t i = 0; i < all.size(); ++i) {
    const SectionSpec& s = all[i];
    out.u32(nameOffsets[i]).u32(s.type).put(s.flags, word).put(s.address, word).put(i == 0 ? 0 : offsets[i], word);
    // A section of type 8 takes its size from nobitsSize, not from its contents.
    out.put(s.type == 8 ? s.nobitsSize : s.contents.size(), word).u32(s.link).u32(0).put(1, word).put(0, word);
  }
  const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', static_cast<std::uint8_t>(is64 ? 2 : 1),
                                static_cast<std::uint8_t>(littleEndian ? 1 : 2), 1};
  std::copy(std::begin(ident), std::end(ident), out.data.begin());
  out.patch(16, fileType, 2);
  out.patch(18, machine, 2);
  out.patch(20, 1, 4);
  if (is64) {
    out.patch(40, shoff, 8);
    out.patch(52, headerSize, 2);
    out.patch(58, 64, 2);
    // .shstrtab was added last, so its index is the count minus one.
    out.patch(60, all.size(), 2);
    out.patch(62, all.size() - 1, 2);
  } else {
    out.patch(32, shoff, 4);
    out.patch(40, headerSize, 2);
    out.patch(46, 40, 2);
    out.patch(48, all.size(), 2);
    out.patch(50, all.size() - 1, 2);
  }
  return out.data;
}

std::vector<std::uint8_t> dwarfElf(const std::vector<std::uint8_t>& info, const std::vector<std::uint8_t>& abbrev,
                                   bool littleEndian, std::vector<SectionSpec> more) {
  std::vector<SectionSpec> sections = {{".debug_info", 1, info}, {".debug_abbrev", 1, abbrev}};
  sections.insert(sections.end(), more.begin(), more.end());
  return buildElf(true, littleEndian, sections);
}

} // namespace q7::elf::test
