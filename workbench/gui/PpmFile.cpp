#include "workbench/gui/PpmFile.h"

#include <fstream>

namespace q7::gui {

bool writePpm(const std::filesystem::path& path, int width, int height, std::span<const std::uint8_t> bottomUpRgb) {
  const std::size_t row = static_cast<std::size_t>(width) * 3;
  if (width <= 0 || height <= 0 || bottomUpRgb.size() < row * static_cast<std::size_t>(height)) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "P6\n" << width << " " << height << "\n255\n";
  for (int y = height - 1; y >= 0 && out; --y)
    out.write(reinterpret_cast<const char*>(bottomUpRgb.data() + row * static_cast<std::size_t>(y)),
              static_cast<std::streamsize>(row));
  out.close();
  return !out.fail();
}

} // namespace q7::gui
