/*
 * Checks the dimensions against the buffer, then streams a header and the rows in reverse order
 * into a replacement file, whose commit gives the final result.
 */
#include "workbench/gui/PpmFile.h"

#include <string>

#include "platform/FileReplacement.h"
#include "platform/ProcessServices.h"

namespace q7::gui {

Result<void> writePpm(const std::filesystem::path& path, int width, int height,
                      std::span<const std::uint8_t> bottomUpRgb) {
  const std::size_t row = static_cast<std::size_t>(width) * 3;
  // A negative width makes `row` huge, but the sign tests come first and reject it; a buffer
  // larger than needed is accepted.
  if (width <= 0 || height <= 0 || bottomUpRgb.size() < row * static_cast<std::size_t>(height))
    return Error{ErrorCode::invalidArgument, "cannot write " + platform::pathToUtf8(path) + ": no image of " +
                                                 std::to_string(width) + " x " + std::to_string(height) + " pixels"};
  auto file = platform::FileReplacement::create(path);
  if (!file) return file.error();
  // A failed write makes every later one, and the commit, fail.
  (void)file.value().write("P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n");
  // For height 3, rows 2, 1 and 0 are written.
  for (int y = height - 1; y >= 0; --y)
    (void)file.value().write(bottomUpRgb.data() + row * static_cast<std::size_t>(y), row);
  return file.value().commit();
}

} // namespace q7::gui
