#pragma once

// The plot's colour map "Deep": ten muted colours, repeating.

#include <array>

namespace q7::plot {

struct Rgba {
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
  float a = 1.0f;
};

inline constexpr std::array<Rgba, 10> kDeep{{
    {0.298f, 0.447f, 0.690f, 1.0f},
    {0.867f, 0.518f, 0.322f, 1.0f},
    {0.333f, 0.659f, 0.408f, 1.0f},
    {0.769f, 0.306f, 0.322f, 1.0f},
    {0.506f, 0.447f, 0.702f, 1.0f},
    {0.576f, 0.471f, 0.376f, 1.0f},
    {0.855f, 0.545f, 0.765f, 1.0f},
    {0.549f, 0.549f, 0.549f, 1.0f},
    {0.800f, 0.725f, 0.455f, 1.0f},
    {0.392f, 0.710f, 0.804f, 1.0f},
}};

// Colour `index` of "Deep"; indices past the end (and negative ones) wrap.
inline Rgba deepColor(int index) {
  const int n = int(kDeep.size());
  return kDeep[std::size_t(((index % n) + n) % n)];
}

} // namespace q7::plot
