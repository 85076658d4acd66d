/*
 * Unpacks the embedded icon table and gives it to GLFW: each entry is inflated and checked for
 * size, and those that fail are skipped.
 */
#include "workbench/gui/WindowIcon.h"

#include <GLFW/glfw3.h>
#include <zlib.h>

namespace q7::gui {

std::optional<std::vector<std::uint8_t>> inflateIcon(const WindowIconEntry& entry) {
  const std::size_t expected = static_cast<std::size_t>(entry.edge) * static_cast<std::size_t>(entry.edge) * 4;
  // One byte more than expected, so a stream that is too long shows itself.
  std::vector<std::uint8_t> pixels(expected + 1);
  // In: the buffer's capacity, 1025 for a 16-pixel icon; out: the bytes written, which must be
  // 1024.
  uLongf length = static_cast<uLongf>(pixels.size());
  const int status = uncompress(pixels.data(), &length, entry.data, static_cast<uLong>(entry.size));
  if (status != Z_OK || length != expected) return std::nullopt;
  pixels.resize(expected);
  return pixels;
}

void setWindowIcon(GLFWwindow* window) {
  // Owns the bytes that images points into, so it must live until GLFW has copied them.
  std::vector<std::vector<std::uint8_t>> pixels;
  std::vector<GLFWimage> images;
  pixels.reserve(kWindowIcons.size());
  for (const WindowIconEntry& entry : kWindowIcons) {
    std::optional<std::vector<std::uint8_t>> inflated = inflateIcon(entry);
    if (!inflated) continue;
    pixels.push_back(std::move(*inflated));
    images.push_back(GLFWimage{entry.edge, entry.edge, pixels.back().data()});
  }
  if (!images.empty()) glfwSetWindowIcon(window, static_cast<int>(images.size()), images.data());
}

} // namespace q7::gui
