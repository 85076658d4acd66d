/*
 * Builds the names of a recording's per-group files and recognises such names again. The path
 * functions share one formatter and differ only in the suffix they hand it, while the recogniser
 * spells out the same pattern separately, so a new suffix or number width must be changed in both.
 */
#include "storage/RecordingPaths.h"

#include <cstdio>
#include <string>

namespace q7::storage {

namespace {
// Room for the longest, "g65535", and its NUL.
constexpr std::size_t kNameBuffer = 8;

bool allDigits(const std::string& text, std::size_t begin, std::size_t end) {
  // An empty range is no number, so it fails instead of passing vacuously.
  if (begin >= end) return false;
  for (std::size_t i = begin; i < end; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// The group's number in four digits at least, then the suffix: "g0002.rec".
std::filesystem::path groupFilePath(const std::filesystem::path& dir, std::uint16_t group, const std::string& suffix) {
  char name[kNameBuffer];
  std::snprintf(name, sizeof name, "g%04u", static_cast<unsigned>(group));
  return dir / (name + suffix);
}
} // namespace

bool holdsRecording(const std::filesystem::path& dir) {
  std::error_code error;
  // With the error code overload a missing or unreadable directory gives false instead of an
  // exception.
  return std::filesystem::is_regular_file(dir / "meta.json", error);
}

std::filesystem::path recordFilePath(const std::filesystem::path& dir, std::uint16_t group) {
  return groupFilePath(dir, group, ".rec");
}

std::filesystem::path indexFilePath(const std::filesystem::path& dir, std::uint16_t group) {
  return groupFilePath(dir, group, ".tix");
}

std::filesystem::path sumFilePath(const std::filesystem::path& dir, std::uint16_t group) {
  return groupFilePath(dir, group, ".sum");
}

std::filesystem::path indexSumFilePath(const std::filesystem::path& dir, std::uint16_t group) {
  return groupFilePath(dir, group, ".tsum");
}

std::filesystem::path pyramidFilePath(const std::filesystem::path& dir, std::uint16_t group,
                                      std::uint32_t level) {
  // The level is not padded: group 3, level 12 gives "g0003_L12.pyr".
  return groupFilePath(dir, group, "_L" + std::to_string(level) + ".pyr");
}

bool isGroupFileName(const std::string& name) {
  // Nine characters is the shortest name, as in "g0002.rec".
  if (name.size() < 9 || name[0] != 'g') return false;
  std::size_t digitsEnd = 1;
  while (digitsEnd < name.size() && name[digitsEnd] >= '0' && name[digitsEnd] <= '9') ++digitsEnd;
  // Four digits is the padded minimum; a 16-bit group number needs at most five.
  if (digitsEnd - 1 < 4 || digitsEnd - 1 > 5) return false;
  const std::string rest = name.substr(digitsEnd);
  if (rest == ".rec" || rest == ".tix" || rest == ".sum" || rest == ".tsum") return true;
  // Seven is "_L0.pyr", which keeps prefix and suffix from overlapping.
  if (rest.size() < 7 || rest.compare(0, 2, "_L") != 0 || rest.compare(rest.size() - 4, 4, ".pyr") != 0)
    return false;
  return allDigits(rest, 2, rest.size() - 4);
}

} // namespace q7::storage
