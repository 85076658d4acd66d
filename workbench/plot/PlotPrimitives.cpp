#include "workbench/plot/PlotPrimitives.h"

#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

namespace q7::plot {
namespace {

// Vertices per draw call chunk: below 2^16 with room for what the list holds.
constexpr std::size_t kChunkVertices = 60000;

// Room for `vertices` more vertices in the list. With 16-bit indices and a
// renderer without vertex offsets a list cannot pass 65535 vertices; the rest
// is then left out rather than drawn with wrapped indices.
bool room(ImDrawList* dl, std::size_t vertices) {
  if (sizeof(ImDrawIdx) > 2 || (dl->Flags & ImDrawListFlags_AllowVtxOffset))
    return true;
  return dl->_VtxCurrentIdx + vertices < (1u << 16);
}

} // namespace

void drawPolyline(ImDrawList* dl, const Vec2* points, std::size_t count, ImU32 color, float thickness) {
  if (count < 2 || (color & IM_COL32_A_MASK) == 0)
    return;
  const ImVec4 clip = dl->_CmdHeader.ClipRect;
  const int whole = int(thickness);
  const bool textured = (dl->Flags & ImDrawListFlags_AntiAliasedLinesUseTex) && float(whole) == thickness &&
                        whole >= 1 && whole <= IM_DRAWLIST_TEX_LINES_WIDTH_MAX && dl->_Data->Font &&
                        dl->_Data->Font->ContainerAtlas &&
                        !(dl->_Data->Font->ContainerAtlas->Flags & ImFontAtlasFlags_NoBakedLines);
  ImVec2 uv0 = dl->_Data->TexUvWhitePixel;
  ImVec2 uv1 = uv0;
  float half = 0.5f * std::max(thickness, 1.0f);
  if (textured) {
    const ImVec4 uvs = dl->_Data->TexUvLines[whole];
    uv0 = ImVec2(uvs.x, uvs.y);
    uv1 = ImVec2(uvs.z, uvs.w);
    half = 0.5f * thickness + 1.0f; // the texture holds the fringe
  }
  const float margin = half + 1.0f;

  std::size_t i = 0;
  const std::size_t segments = count - 1;
  while (i < segments) {
    const std::size_t chunk = std::min(segments - i, kChunkVertices / 4);
    if (!room(dl, chunk * 4))
      return;
    dl->PrimReserve(int(chunk * 6), int(chunk * 4));
    ImDrawVert* v = dl->_VtxWritePtr;
    ImDrawIdx* idx = dl->_IdxWritePtr;
    ImDrawIdx base = ImDrawIdx(dl->_VtxCurrentIdx);
    std::size_t written = 0;
    for (std::size_t end = i + chunk; i < end; ++i) {
      const Vec2 a = points[i];
      const Vec2 b = points[i + 1];
      // Segments wholly outside the clip rectangle cost nothing.
      if ((a.x < clip.x - margin && b.x < clip.x - margin) || (a.x > clip.z + margin && b.x > clip.z + margin) ||
          (a.y < clip.y - margin && b.y < clip.y - margin) || (a.y > clip.w + margin && b.y > clip.w + margin))
        continue;
      float dx = b.x - a.x;
      float dy = b.y - a.y;
      const float length2 = dx * dx + dy * dy;
      if (length2 > 0.0f) {
        const float inv = half / std::sqrt(length2);
        dx *= inv;
        dy *= inv;
      } else {
        dx = half; // a dot: a square of the line's width
        dy = 0.0f;
      }
      // Normal (-dy, dx) scaled to half the drawn width; ends extended by
      // half a pixel along the segment so consecutive segments meet.
      const float ex = dx * 0.5f / half;
      const float ey = dy * 0.5f / half;
      v[0] = {ImVec2(a.x - ex - dy, a.y - ey + dx), uv0, color};
      v[1] = {ImVec2(b.x + ex - dy, b.y + ey + dx), uv0, color};
      v[2] = {ImVec2(b.x + ex + dy, b.y + ey - dx), uv1, color};
      v[3] = {ImVec2(a.x - ex + dy, a.y - ey - dx), uv1, color};
      idx[0] = base;
      idx[1] = ImDrawIdx(base + 1);
      idx[2] = ImDrawIdx(base + 2);
      idx[3] = base;
      idx[4] = ImDrawIdx(base + 2);
      idx[5] = ImDrawIdx(base + 3);
      v += 4;
      idx += 6;
      base = ImDrawIdx(base + 4);
      ++written;
    }
    dl->_VtxWritePtr = v;
    dl->_IdxWritePtr = idx;
    dl->_VtxCurrentIdx += unsigned(written * 4);
    dl->PrimUnreserve(int((chunk - written) * 6), int((chunk - written) * 4));
  }
}

void drawBand(ImDrawList* dl, const float* x, const float* low, const float* high, std::size_t count, ImU32 color) {
  if (count < 2 || (color & IM_COL32_A_MASK) == 0)
    return;
  const ImVec2 uv = dl->_Data->TexUvWhitePixel;
  // Points share their two vertices with both neighbouring segments; a chunk
  // repeats its last point as the first of the next.
  std::size_t i = 0;
  while (i + 1 < count) {
    const std::size_t points = std::min(count - i, kChunkVertices / 2);
    if (!room(dl, points * 2))
      return;
    const std::size_t segments = points - 1;
    dl->PrimReserve(int(segments * 6), int(points * 2));
    ImDrawVert* v = dl->_VtxWritePtr;
    ImDrawIdx* idx = dl->_IdxWritePtr;
    const ImDrawIdx base = ImDrawIdx(dl->_VtxCurrentIdx);
    for (std::size_t p = 0; p < points; ++p) {
      v[2 * p] = {ImVec2(x[i + p], low[i + p]), uv, color};
      v[2 * p + 1] = {ImVec2(x[i + p], high[i + p]), uv, color};
    }
    for (std::size_t s = 0; s < segments; ++s) {
      const ImDrawIdx k = ImDrawIdx(base + 2 * s);
      idx[6 * s + 0] = k;
      idx[6 * s + 1] = ImDrawIdx(k + 1);
      idx[6 * s + 2] = ImDrawIdx(k + 3);
      idx[6 * s + 3] = k;
      idx[6 * s + 4] = ImDrawIdx(k + 3);
      idx[6 * s + 5] = ImDrawIdx(k + 2);
    }
    dl->_VtxWritePtr = v + points * 2;
    dl->_IdxWritePtr = idx + segments * 6;
    dl->_VtxCurrentIdx += unsigned(points * 2);
    i += segments;
  }
}

} // namespace q7::plot
