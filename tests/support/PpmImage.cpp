/*
 * Loads a P6 file into memory and counts its pixels by colour. readPpm accepts a file only if its
 * pixel bytes end exactly where the file does, so rgb holds width * height * 3 bytes, and the
 * pixel lookups rely on that size.
 */
#include "tests/support/PpmImage.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace q7::test {
namespace {

bool close(std::uint8_t a, std::uint8_t b, int tolerance) { return std::abs(int{a} - int{b}) <= tolerance; }

} // namespace

PpmImage::Rgb PpmImage::at(int x, int y) const {
  // x and y are not checked here; count clips its rectangle before it calls. In an image 10 wide,
  // pixel (2, 1) starts at byte (1 * 10 + 2) * 3 = 36.
  const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
  return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

std::size_t PpmImage::count(Rgb colour, int tolerance, int x0, int y0, int x1, int y1) const {
  // A negative end stands for the image's edge, so this must come before the clipping. An empty or
  // reversed rectangle counts 0.
  if (x1 < 0) x1 = width;
  if (y1 < 0) y1 = height;
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, width);
  y1 = std::min(y1, height);
  std::size_t n = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const Rgb p = at(x, y);
      if (close(p.r, colour.r, tolerance) && close(p.g, colour.g, tolerance) && close(p.b, colour.b, tolerance)) ++n;
    }
  }
  return n;
}

std::size_t PpmImage::countOther(Rgb colour, int tolerance) const {
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) - count(colour, tolerance);
}

std::optional<PpmImage> readPpm(const std::filesystem::path& path, std::string* error) {
  auto fail = [error](const std::string& why) -> std::optional<PpmImage> {
    if (error != nullptr) *error = why;
    return std::nullopt;
  };
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot open " + path.string());
  std::string magic;
  int maxval = 0;
  PpmImage image;
  in >> magic >> image.width >> image.height >> maxval;
  if (!in || magic != "P6" || maxval != 255 || image.width <= 0 || image.height <= 0)
    return fail("not a P6 image with maxval 255");
  // Skipping with std::ws instead would also eat first pixel bytes that happen to equal white
  // space, such as 32.
  in.get(); // the one white-space byte before the pixels
  image.rgb.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3);
  in.read(reinterpret_cast<char*>(image.rgb.data()), static_cast<std::streamsize>(image.rgb.size()));
  if (in.gcount() != static_cast<std::streamsize>(image.rgb.size())) return fail("pixel data cut short");
  if (in.peek() != std::char_traits<char>::eof()) return fail("bytes after the pixel data");
  return image;
}

} // namespace q7::test
