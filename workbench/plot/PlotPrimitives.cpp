#include "workbench/plot/PlotPrimitives.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include <imgui_internal.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace q7::plot {
namespace {

// How far a sharp corner's vertices may reach, in half widths.
constexpr float kMiterLimit = 2.0f;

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

// The indices of `segments` quads of a strip whose vertex pairs start at
// `base`: quad s joins pair s with pair s + 1 as two triangles, the corners
// in the order `corners` (offsets 0..3 from pair s's first vertex).
void stripIndices(ImDrawIdx* idx, ImDrawIdx base, std::size_t segments, const int (&corners)[6]) {
  std::size_t s = 0;
#if defined(__SSE2__)
  if constexpr (sizeof(ImDrawIdx) == 2) {
    // Four quads (24 indices) in three 16-byte stores; 16-bit lanes wrap as
    // the indices do.
    alignas(16) std::int16_t pattern[24];
    for (int q = 0; q < 4; ++q)
      for (int c = 0; c < 6; ++c)
        pattern[6 * q + c] = std::int16_t(2 * q + corners[c]);
    const __m128i p0 = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern));
    const __m128i p1 = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern + 8));
    const __m128i p2 = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern + 16));
    for (; s + 4 <= segments; s += 4) {
      const __m128i k = _mm_set1_epi16(std::int16_t(ImDrawIdx(base + 2 * s)));
      __m128i* out = reinterpret_cast<__m128i*>(idx + 6 * s);
      _mm_storeu_si128(out, _mm_add_epi16(k, p0));
      _mm_storeu_si128(out + 1, _mm_add_epi16(k, p1));
      _mm_storeu_si128(out + 2, _mm_add_epi16(k, p2));
    }
  }
#endif
  for (; s < segments; ++s)
    for (int c = 0; c < 6; ++c)
      idx[6 * s + std::size_t(c)] = ImDrawIdx(base + 2 * s + std::size_t(corners[c]));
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

  // A strip: two vertices per point, offset across the bisector of the
  // directions of its two segments, by as much more as keeps both segments
  // their width (a miter), up to kMiterLimit: a spike's tip gets a little
  // thinner instead of a long point. The directions are unit vectors, so a
  // long segment beside a short one (a flat stretch into a column's vertical
  // stroke) bends the corner as much as two short ones. Where the line turns
  // straight back on itself the bisector vanishes and the point keeps the
  // offset of the point before; the ends take their segment's normal.
  auto normalAt = [points, count](std::size_t i, Vec2 fallback) {
    auto unit = [](Vec2 from, Vec2 to, Vec2* out) {
      const float dx = to.x - from.x;
      const float dy = to.y - from.y;
      const float length2 = dx * dx + dy * dy;
      if (!(length2 > 1e-6f))
        return false;
      const float inv = ImRsqrt(length2);
      *out = Vec2{dx * inv, dy * inv};
      return true;
    };
    Vec2 u{};
    Vec2 v{};
    const bool hasBefore = i > 0 && unit(points[i - 1], points[i], &u);
    const bool hasAfter = i + 1 < count && unit(points[i], points[i + 1], &v);
    if (!hasBefore && !hasAfter)
      return fallback;
    if (!hasBefore || !hasAfter) {
      const Vec2 d = hasBefore ? u : v;
      return Vec2{-d.y, d.x};
    }
    const float mx = u.x + v.x;
    const float my = u.y + v.y;
    const float m2 = mx * mx + my * my;
    if (!(m2 > 1e-6f))
      return fallback;
    const float inv = ImRsqrt(m2);
    // The cosine of half the turn: the bisector's share of either direction.
    const float scale = 1.0f / std::max((mx * u.x + my * u.y) * inv, 1.0f / kMiterLimit);
    return Vec2{-my * inv * scale, mx * inv * scale};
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
    auto emit = [&](std::size_t p, Vec2 normal) {
      const Vec2 at = points[start + p];
      v[2 * p] = {ImVec2(at.x + normal.x * half, at.y + normal.y * half), uv0, color};
      v[2 * p + 1] = {ImVec2(at.x - normal.x * half, at.y - normal.y * half), uv1, color};
    };
    std::size_t p = 0;
#if defined(__SSE2__)
    if (start == 0) { // the first point has no neighbour before it
      n = normalAt(0, n);
      emit(0, n);
      p = 1;
    }
    // Four offsets at a time where all four have both neighbours; a group
    // with a vanishing segment or turn goes point by point.
    for (; p + 4 <= chunk; p += 4) {
      const std::size_t i = start + p;
      if (i + 4 >= count)
        break;
      const __m128 a01 = _mm_loadu_ps(&points[i - 1].x);
      const __m128 a23 = _mm_loadu_ps(&points[i + 1].x);
      const __m128 b23 = _mm_loadu_ps(&points[i + 3].x);
      const __m128 at01 = _mm_loadu_ps(&points[i].x);
      const __m128 at23 = _mm_loadu_ps(&points[i + 2].x);
      // The points before, at and after each of the four, x and y apart.
      const __m128 ax = _mm_shuffle_ps(a01, a23, _MM_SHUFFLE(2, 0, 2, 0));
      const __m128 ay = _mm_shuffle_ps(a01, a23, _MM_SHUFFLE(3, 1, 3, 1));
      const __m128 atX = _mm_shuffle_ps(at01, at23, _MM_SHUFFLE(2, 0, 2, 0));
      const __m128 atY = _mm_shuffle_ps(at01, at23, _MM_SHUFFLE(3, 1, 3, 1));
      const __m128 bx = _mm_shuffle_ps(a23, b23, _MM_SHUFFLE(2, 0, 2, 0));
      const __m128 by = _mm_shuffle_ps(a23, b23, _MM_SHUFFLE(3, 1, 3, 1));
      const __m128 ux0 = _mm_sub_ps(atX, ax);
      const __m128 uy0 = _mm_sub_ps(atY, ay);
      const __m128 vx0 = _mm_sub_ps(bx, atX);
      const __m128 vy0 = _mm_sub_ps(by, atY);
      const __m128 lu = _mm_add_ps(_mm_mul_ps(ux0, ux0), _mm_mul_ps(uy0, uy0));
      const __m128 lv = _mm_add_ps(_mm_mul_ps(vx0, vx0), _mm_mul_ps(vy0, vy0));
      const __m128 eps = _mm_set1_ps(1e-6f);
      auto scalarGroup = [&] {
        for (std::size_t k = 0; k < 4; ++k) {
          n = normalAt(i + k, n);
          emit(p + k, n);
        }
      };
      if (_mm_movemask_ps(_mm_and_ps(_mm_cmpgt_ps(lu, eps), _mm_cmpgt_ps(lv, eps))) != 0xf) {
        scalarGroup();
        continue;
      }
      const __m128 iu = _mm_rsqrt_ps(lu);
      const __m128 iv = _mm_rsqrt_ps(lv);
      const __m128 ux = _mm_mul_ps(ux0, iu);
      const __m128 uy = _mm_mul_ps(uy0, iu);
      const __m128 mx = _mm_add_ps(ux, _mm_mul_ps(vx0, iv));
      const __m128 my = _mm_add_ps(uy, _mm_mul_ps(vy0, iv));
      const __m128 lm = _mm_add_ps(_mm_mul_ps(mx, mx), _mm_mul_ps(my, my));
      if (_mm_movemask_ps(_mm_cmpgt_ps(lm, eps)) != 0xf) {
        scalarGroup();
        continue;
      }
      const __m128 im = _mm_rsqrt_ps(lm);
      const __m128 cosHalf = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(mx, ux), _mm_mul_ps(my, uy)), im);
      const __m128 scale = _mm_div_ps(_mm_set1_ps(1.0f), _mm_max_ps(cosHalf, _mm_set1_ps(1.0f / kMiterLimit)));
      const __m128 ims = _mm_mul_ps(im, scale);
      const __m128 nx = _mm_sub_ps(_mm_setzero_ps(), _mm_mul_ps(my, ims));
      const __m128 ny = _mm_mul_ps(mx, ims);
      // The two sides of the strip.
      const __m128 h = _mm_set1_ps(half);
      const __m128 offX = _mm_mul_ps(nx, h);
      const __m128 offY = _mm_mul_ps(ny, h);
      const __m128 plusX = _mm_add_ps(atX, offX);
      const __m128 plusY = _mm_add_ps(atY, offY);
      const __m128 minusX = _mm_sub_ps(atX, offX);
      const __m128 minusY = _mm_sub_ps(atY, offY);
      const __m128 uvPlus = _mm_setr_ps(uv0.x, uv0.y, uv0.x, uv0.y);
      const __m128 uvMinus = _mm_setr_ps(uv1.x, uv1.y, uv1.x, uv1.y);
      const __m128 plus01 = _mm_unpacklo_ps(plusX, plusY);
      const __m128 plus23 = _mm_unpackhi_ps(plusX, plusY);
      const __m128 minus01 = _mm_unpacklo_ps(minusX, minusY);
      const __m128 minus23 = _mm_unpackhi_ps(minusX, minusY);
      // A vertex is its position and uv (16 bytes) and its colour.
      static_assert(offsetof(ImDrawVert, pos) == 0 && offsetof(ImDrawVert, uv) == 8, "ImDrawVert layout");
      ImDrawVert* out = v + 2 * p;
      auto put = [color](ImDrawVert* vertex, __m128 posUv) {
        _mm_storeu_ps(&vertex->pos.x, posUv);
        vertex->col = color;
      };
      put(out + 0, _mm_movelh_ps(plus01, uvPlus));
      put(out + 1, _mm_movelh_ps(minus01, uvMinus));
      put(out + 2, _mm_movehl_ps(uvPlus, plus01));
      put(out + 3, _mm_movehl_ps(uvMinus, minus01));
      put(out + 4, _mm_movelh_ps(plus23, uvPlus));
      put(out + 5, _mm_movelh_ps(minus23, uvMinus));
      put(out + 6, _mm_movehl_ps(uvPlus, plus23));
      put(out + 7, _mm_movehl_ps(uvMinus, minus23));
      n = Vec2{_mm_cvtss_f32(_mm_shuffle_ps(nx, nx, _MM_SHUFFLE(3, 3, 3, 3))),
               _mm_cvtss_f32(_mm_shuffle_ps(ny, ny, _MM_SHUFFLE(3, 3, 3, 3)))};
    }
#endif
    for (; p < chunk; ++p) {
      n = normalAt(start + p, n);
      emit(p, n);
    }
    stripIndices(idx, base, chunk - 1, {0, 2, 3, 0, 3, 1});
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
    stripIndices(idx, base, segments, {0, 1, 3, 0, 3, 2});
    dl->_VtxWritePtr = v + points * 2;
    dl->_IdxWritePtr = idx + segments * 6;
    dl->_VtxCurrentIdx += unsigned(points * 2);
    i += segments;
  }
}

} // namespace q7::plot
