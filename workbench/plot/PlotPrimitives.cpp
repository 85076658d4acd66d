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

  // A strip: two vertices per point, offset across the direction from the
  // point before to the point after it. Not mitered: a sharp corner gets a
  // little thinner instead of a spike. Where the line turns back on itself
  // (a column's vertical stroke) that direction vanishes and the point keeps
  // the normal of the point before.
  auto normalAt = [points, count](std::size_t i, Vec2 fallback) {
    const Vec2 a = points[i > 0 ? i - 1 : 0];
    const Vec2 b = points[i + 1 < count ? i + 1 : count - 1];
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    const float length2 = dx * dx + dy * dy;
    if (!(length2 > 1e-6f))
      return fallback;
    const float inv = ImRsqrt(length2);
    return Vec2{-dy * inv, dx * inv};
  };

  std::size_t start = 0;
  Vec2 n{0.0f, 1.0f};
  while (start + 1 < count) {
    const std::size_t chunk = std::min(count - start, kChunkVertices / 2);
    if (!room(dl, chunk * 2))
      return;
    dl->PrimReserve(int((chunk - 1) * 6), int(chunk * 2));
    ImDrawVert* v = dl->_VtxWritePtr;
    ImDrawIdx* idx = dl->_IdxWritePtr;
    const ImDrawIdx base = ImDrawIdx(dl->_VtxCurrentIdx);
    for (std::size_t p = 0; p < chunk; ++p) {
      const std::size_t i = start + p;
      n = normalAt(i, n);
      const Vec2 at = points[i];
      v[2 * p] = {ImVec2(at.x + n.x * half, at.y + n.y * half), uv0, color};
      v[2 * p + 1] = {ImVec2(at.x - n.x * half, at.y - n.y * half), uv1, color};
    }
    for (std::size_t s = 0; s + 1 < chunk; ++s) {
      const ImDrawIdx k = ImDrawIdx(base + 2 * s);
      idx[6 * s + 0] = k;
      idx[6 * s + 1] = ImDrawIdx(k + 2);
      idx[6 * s + 2] = ImDrawIdx(k + 3);
      idx[6 * s + 3] = k;
      idx[6 * s + 4] = ImDrawIdx(k + 3);
      idx[6 * s + 5] = ImDrawIdx(k + 1);
    }
    dl->_VtxWritePtr = v + chunk * 2;
    dl->_IdxWritePtr = idx + (chunk - 1) * 6;
    dl->_VtxCurrentIdx += unsigned(chunk * 2);
    start += chunk - 1;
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
