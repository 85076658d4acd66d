#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace q7::test {

// A binary PPM (P6, maxval 255) as the GUI programs' screenshots write it.
struct PpmImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb; // rows from the top, 3 bytes per pixel

  struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
  };
  Rgb at(int x, int y) const;
  // Pixels within `tolerance` per channel of the colour, in the rectangle
  // [x0, x1) x [y0, y1) (clipped; the whole image by default).
  std::size_t count(Rgb colour, int tolerance = 0, int x0 = 0, int y0 = 0, int x1 = -1, int y1 = -1) const;
  // Pixels that differ by more than `tolerance` in some channel from the colour.
  std::size_t countOther(Rgb colour, int tolerance = 0) const;
};

// The image, or nothing with the reason in *error for a file that is not a
// complete P6 image.
std::optional<PpmImage> readPpm(const std::filesystem::path& path, std::string* error = nullptr);

} // namespace q7::test
