/*
 * Estimates the fill work of a finished ImGui frame by walking its draw lists, commands and
 * triangles on the CPU. Each triangle is moved to display coordinates, cut to its command's clip
 * rectangle and tested pixel by pixel, so the time taken grows with the area covered. Overlaps are
 * summed, not merged.
 */
#include "workbench/shell/bench/DrawLoad.h"

#include <algorithm>
#include <cmath>

namespace q7::bench {
namespace {

struct Box {
  int x0, y0, x1, y1; // pixels x0..x1-1, y0..y1-1
};

// Twice the signed area of a, b and the point: zero on the line through a and b, with opposite
// signs on its two sides.
float edge(const ImVec2& a, const ImVec2& b, float px, float py) {
  return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
}

long long pixelsOf(const ImVec2& a, const ImVec2& b, const ImVec2& c, const Box& clip) {
  const float area = edge(a, b, c.x, c.y);
  if (area == 0.0f) return 0;
  // Floor and ceil keep partly covered pixels: x from 2.3 to 5.1 scans columns 2 to 5.
  const int x0 = std::max(clip.x0, int(std::floor(std::min({a.x, b.x, c.x}))));
  const int y0 = std::max(clip.y0, int(std::floor(std::min({a.y, b.y, c.y}))));
  const int x1 = std::min(clip.x1, int(std::ceil(std::max({a.x, b.x, c.x}))));
  const int y1 = std::min(clip.y1, int(std::ceil(std::max({a.y, b.y, c.y}))));
  // Either winding: ImGui draws without culling.
  const float sign = area > 0.0f ? 1.0f : -1.0f;
  long long count = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const float px = float(x) + 0.5f;
      const float py = float(y) + 0.5f;
      // Centres on an edge count, so a 2x2 square split along its diagonal gives 3 + 3 = 6 pixels,
      // not 4.
      if (sign * edge(a, b, px, py) >= 0 && sign * edge(b, c, px, py) >= 0 && sign * edge(c, a, px, py) >= 0)
        ++count;
    }
  return count;
}

} // namespace

DrawLoad measureDrawLoad(const ImDrawData& data) {
  DrawLoad load;
  const ImVec2 origin = data.DisplayPos;
  for (int n = 0; n < data.CmdListsCount; ++n) {
    const ImDrawList& list = *data.CmdLists[n];
    load.vertices += list.VtxBuffer.Size;
    long long listPixels = 0;
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      if (cmd.UserCallback != nullptr) continue;
      const Box clip{std::max(0, int(cmd.ClipRect.x - origin.x)), std::max(0, int(cmd.ClipRect.y - origin.y)),
                     std::min(int(data.DisplaySize.x), int(cmd.ClipRect.z - origin.x)),
                     std::min(int(data.DisplaySize.y), int(cmd.ClipRect.w - origin.y))};
      if (clip.x0 >= clip.x1 || clip.y0 >= clip.y1) continue;
      // Adding to i rather than subtracting from the unsigned ElemCount keeps an empty command
      // from wrapping around.
      for (unsigned int i = 0; i + 2 < cmd.ElemCount; i += 3) {
        const ImDrawIdx* idx = list.IdxBuffer.Data + cmd.IdxOffset + i;
        const ImDrawVert* vtx = list.VtxBuffer.Data + cmd.VtxOffset;
        // Counted before the area test, so triangles that fill nothing are included.
        ++load.triangles;
        auto at = [&](ImDrawIdx k) { return ImVec2(vtx[k].pos.x - origin.x, vtx[k].pos.y - origin.y); };
        listPixels += pixelsOf(at(idx[0]), at(idx[1]), at(idx[2]), clip);
      }
    }
    load.pixels += listPixels;
    const char* owner = list._OwnerName != nullptr ? list._OwnerName : "?";
    // Lists with the same owner name add up under one key.
    load.pixelsByList[owner] += listPixels;
  }
  return load;
}

} // namespace q7::bench
