#include "storage/RecordingPaths.h"

#include <cstdio>
#include <string>

namespace q7::storage {

namespace {
// The longest name, "g65535_L4294967295.pyr", has 22 characters.
constexpr std::size_t kNameBuffer = 32;

bool allDigits(const std::string& text, std::size_t begin, std::size_t end) {
  if (begin >= end) return false;
  for (std::size_t i = begin; i < end; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}
} // namespace

bool holdsRecording(const std::filesystem::path& dir) {
  std::error_code error;
  return std::filesystem::is_regular_file(dir / "meta.json", error);
}

std::filesystem::path recordFilePath(const std::filesystem::path& dir, std::uint16_t group) {
  char name[kNameBuffer];
  std::snprintf(name, sizeof name, "g%04u.rec", static_cast<unsigned>(group));
  return dir / name;
}

std::filesystem::path indexFilePath(const std::filesystem::path& dir, std::uint16_t group) {
  char name[kNameBuffer];
  std::snprintf(name, sizeof name, "g%04u.tix", static_cast<unsigned>(group));
  return dir / name;
}

std::filesystem::path sumFilePath(const std::filesystem::path& dir, std::uint16_t group) {
  char name[kNameBuffer];
  std::snprintf(name, sizeof name, "g%04u.sum", static_cast<unsigned>(group));
  return dir / name;
}

std::filesystem::path indexSumFilePath(const std::filesystem::path& dir, std::uint16_t group) {
  char name[kNameBuffer];
  std::snprintf(name, sizeof name, "g%04u.tsum", static_cast<unsigned>(group));
  return dir / name;
}

std::filesystem::path pyramidFilePath(const std::filesystem::path& dir, std::uint16_t group,
                                      std::uint32_t level) {
  char name[kNameBuffer];
  std::snprintf(name, sizeof name, "g%04u_L%u.pyr", static_cast<unsigned>(group),
                static_cast<unsigned>(level));
  return dir / name;
}

bool isGroupFileName(const std::string& name) {
  if (name.size() < 9 || name[0] != 'g') return false;
  std::size_t digitsEnd = 1;
  while (digitsEnd < name.size() && name[digitsEnd] >= '0' && name[digitsEnd] <= '9') ++digitsEnd;
  if (digitsEnd - 1 < 4 || digitsEnd - 1 > 5) return false;
  const std::string rest = name.substr(digitsEnd);
  if (rest == ".rec" || rest == ".tix" || rest == ".sum" || rest == ".tsum") return true;
  if (rest.size() < 7 || rest.compare(0, 2, "_L") != 0 || rest.compare(rest.size() - 4, 4, ".pyr") != 0)
    return false;
  return allDigits(rest, 2, rest.size() - 4);
}

} // namespace q7::storage
