#pragma once
// What one frame's draw data ask of a renderer that shades every pixel on
// the CPU (Mesa's llvmpipe): the vertices and triangles it sets up and the
// pixels it fills, each as often as a triangle covers it. The ImGui backend
// blends every triangle, so a pixel under three windows is shaded and
// blended three times.
#include <map>
#include <string>

#include <imgui.h>

namespace q7::bench {

struct DrawLoad {
  long long vertices = 0;
  long long triangles = 0;
  long long pixels = 0;                         // filled, with repeats
  std::map<std::string, long long> pixelsByList; // by the window that owns the draw list
};

// Counts each triangle's pixel centres inside its clip rectangle and the
// display, as a rasterizer does (up to the pixels on shared edges).
DrawLoad measureDrawLoad(const ImDrawData& data);

} // namespace q7::bench
