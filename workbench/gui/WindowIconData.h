#pragma once
#include <array>
#include <cstddef>

namespace q7::gui {

// One window icon: a zlib stream that inflates to edge * edge * 4 bytes of
// RGBA, rows from the top.
struct WindowIconEntry {
  int edge;
  const unsigned char* data;
  std::size_t size;
};

// 16, 32, 48, 64, 128 and 256 pixels, the same picture at every size.
extern const std::array<WindowIconEntry, 6> kWindowIcons;

} // namespace q7::gui
