#include "elf/SupplementaryFile.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace q7::elf {

namespace {

struct Link {
  std::string name;                 // as the section gives it
  std::vector<std::uint8_t> buildId; // of the multifile; empty when not given
  const char* section = "";
};

// .gnu_debugaltlink: the name, a zero byte, the build id. .debug_sup: a
// version (2 bytes), a flag byte, the name and a zero byte, then a checksum.
std::optional<Link> linkOf(const ElfFile& elf) {
  for (const char* section : {".gnu_debugaltlink", ".debug_sup"}) {
    const ElfSection* found = elf.section(section);
    if (!found) continue;
    const ByteView data = sectionData(elf, *found);
    const std::string_view bytes(reinterpret_cast<const char*>(data.data), data.size);
    const std::size_t from = std::string_view(section) == ".debug_sup" ? 3 : 0;
    const std::size_t end = bytes.find('\0', from);
    if (from >= bytes.size() || end == std::string_view::npos || end == from) continue;
    Link link;
    link.name = std::string(bytes.substr(from, end - from));
    link.section = section;
    if (from == 0) link.buildId.assign(data.data + end + 1, data.data + data.size);
    return link;
  }
  return std::nullopt;
}

} // namespace

std::string supplementaryFileMessage(const ElfFile& elf) {
  const std::string notRead = "DWARF: part of the types and names lie in ";
  const std::optional<Link> link = linkOf(elf);
  if (!link)
    return notRead + "a supplementary file that the ELF does not name (no .gnu_debugaltlink or .debug_sup), which is "
                     "not read - use the ELF as it was before dwz -m";
  // Where a debugger looks: the name, beside the ELF when it is relative,
  // and under the system's debug folder by the build id.
  std::vector<std::filesystem::path> places;
  const std::filesystem::path name(link->name);
  places.push_back(name.is_absolute() ? name : std::filesystem::path(elf.label).parent_path() / name);
  if (link->buildId.size() >= 2) {
    std::string id;
    for (const std::uint8_t byte : link->buildId) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", byte);
      id += hex;
    }
    places.push_back(std::filesystem::path("/usr/lib/debug/.build-id") / id.substr(0, 2) / (id.substr(2) + ".debug"));
  }
  std::string message = notRead + "the file " + link->name + " that " + link->section + " names, which is not read (";
  std::error_code error;
  const auto found = std::find_if(places.begin(), places.end(),
                                  [&](const std::filesystem::path& place) { return std::filesystem::exists(place, error); });
  if (found != places.end()) {
    message += "it is at " + found->lexically_normal().string();
  } else {
    message += "looked for at";
    for (std::size_t k = 0; k < places.size(); ++k) message += (k == 0 ? " " : " and ") + places[k].lexically_normal().string();
  }
  return message + ") - use the ELF as it was before dwz -m";
}

} // namespace q7::elf
