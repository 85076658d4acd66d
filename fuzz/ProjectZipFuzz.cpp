// The import of an exported project zip: any bytes are refused or unpacked
// into one new folder of the destination, never elsewhere and never as a
// link; a refused import leaves the destination as it was.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "fuzz/FuzzFolder.h"
#include "workbench/project/ProjectImport.h"

using namespace q7;
namespace fs = std::filesystem;

namespace {

// Small, so that an input that claims much only costs its own bytes.
constexpr std::uint64_t kSizeLimit = 1 << 20;

bool inside(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_normal().lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& root = fuzz::FuzzFolder::path();
  const fs::path input = fuzz::FuzzFolder::write("input.zip", data, size);
  const fs::path destination = root / "imported";
  std::error_code error;
  fs::create_directory(destination, error);
  auto imported = gui::importProjectZip(input, destination, kSizeLimit);
  // Only the input and the destination stand in the root.
  for (const auto& entry : fs::directory_iterator(root))
    if (entry.path() != input && entry.path() != destination) std::abort();
  std::size_t entries = 0;
  for (const auto& entry : fs::recursive_directory_iterator(destination)) {
    ++entries;
    if (entry.is_symlink()) std::abort();
  }
  if (!imported.ok()) {
    if (entries != 0) std::abort();
  } else if (!inside(imported.value(), destination) || !fs::is_regular_file(imported.value())) {
    std::abort();
  }
  fs::remove_all(destination, error);
  return 0;
}
