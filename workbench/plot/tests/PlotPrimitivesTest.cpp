// The strips that lines and bands become, against the geometry they stand for.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "workbench/plot/PlotPrimitives.h"
#include "workbench/plot/tests/PlotHarness.h"

namespace q7::plot {
namespace {

using test::PlotHarness;
using test::inTestWindow;

constexpr ImU32 kColor = IM_COL32(10, 200, 30, 255);

// The vertices and indices one call added to the window's draw list.
struct Drawn {
  std::vector<ImDrawVert> vertices;
  std::vector<ImDrawIdx> indices;
  unsigned firstIndex = 0; // the index of the first added vertex
};

template <class Draw>
Drawn capture(PlotHarness& gui, Draw draw) {
  Drawn d;
  gui.frame([&] {
    inTestWindow([&] {
      ImDrawList* dl = ImGui::GetWindowDrawList();
      const int vertices = dl->VtxBuffer.Size;
      const int indices = dl->IdxBuffer.Size;
      d.firstIndex = dl->_VtxCurrentIdx;
      draw(dl);
      d.vertices.assign(dl->VtxBuffer.Data + vertices, dl->VtxBuffer.Data + dl->VtxBuffer.Size);
      d.indices.assign(dl->IdxBuffer.Data + indices, dl->IdxBuffer.Data + dl->IdxBuffer.Size);
    });
  });
  return d;
}

TEST(PlotPrimitives, LineStripsFollowTheNormalsOfTheirPoints) {
  PlotHarness gui;
  // A zigzag, a stroke that turns straight back (its middle point has no
  // direction of its own) and a long run, so that every path of the strip
  // code is taken.
  std::vector<Vec2> points;
  for (int i = 0; i < 23; ++i)
    points.push_back({100.0f + 7.0f * float(i), 200.0f + (i % 2 ? 15.0f : -15.0f)});
  points.push_back({300, 100});
  points.push_back({300, 300});
  points.push_back({300, 100});
  for (int i = 0; i < 37; ++i)
    points.push_back({310.0f + 3.0f * float(i), 100.0f + std::sin(float(i)) * 40.0f});

  for (const float weight : {1.0f, 2.5f}) {
    SCOPED_TRACE(weight);
    const Drawn d = capture(gui, [&](ImDrawList* dl) { drawPolyline(dl, points.data(), points.size(), kColor, weight); });
    ASSERT_EQ(d.vertices.size(), 2 * points.size());
    ASSERT_EQ(d.indices.size(), 6 * (points.size() - 1));
    Vec2 normal{0.0f, 1.0f};
    float half = -1.0f;
    for (std::size_t i = 0; i < points.size(); ++i) {
      const Vec2 a = points[i > 0 ? i - 1 : 0];
      const Vec2 b = points[i + 1 < points.size() ? i + 1 : i];
      const float dx = b.x - a.x;
      const float dy = b.y - a.y;
      const float length = std::sqrt(dx * dx + dy * dy);
      if (length > 1e-3f)
        normal = {-dy / length, dx / length};
      const ImDrawVert& plus = d.vertices[2 * i];
      const ImDrawVert& minus = d.vertices[2 * i + 1];
      EXPECT_EQ(plus.col, kColor);
      EXPECT_EQ(minus.col, kColor);
      // One side of the strip, one texture coordinate (the line texture's edge).
      EXPECT_EQ(plus.uv.x, d.vertices[0].uv.x) << i;
      EXPECT_EQ(plus.uv.y, d.vertices[0].uv.y) << i;
      EXPECT_EQ(minus.uv.x, d.vertices[1].uv.x) << i;
      EXPECT_EQ(minus.uv.y, d.vertices[1].uv.y) << i;
      // Both sides sit symmetric about the point, across its normal.
      EXPECT_NEAR(0.5f * (plus.pos.x + minus.pos.x), points[i].x, 1e-3f) << i;
      EXPECT_NEAR(0.5f * (plus.pos.y + minus.pos.y), points[i].y, 1e-3f) << i;
      const float ox = 0.5f * (plus.pos.x - minus.pos.x);
      const float oy = 0.5f * (plus.pos.y - minus.pos.y);
      const float offset = std::sqrt(ox * ox + oy * oy);
      if (half < 0.0f)
        half = offset;
      EXPECT_NEAR(offset, half, 2e-3f * half) << i; // one width all along
      EXPECT_NEAR(ox / offset, normal.x, 2e-3f) << i;
      EXPECT_NEAR(oy / offset, normal.y, 2e-3f) << i;
    }
    EXPECT_GE(half, 0.49f * weight);
    // Quad s joins the vertex pairs s and s + 1.
    for (std::size_t s = 0; s + 1 < points.size(); ++s) {
      const unsigned k = d.firstIndex + 2 * unsigned(s);
      const unsigned want[6] = {k, k + 2, k + 3, k, k + 3, k + 1};
      for (int c = 0; c < 6; ++c)
        ASSERT_EQ(d.indices[6 * s + std::size_t(c)], ImDrawIdx(want[c])) << s;
    }
  }
}

TEST(PlotPrimitives, BandsSpanFromLowToHigh) {
  PlotHarness gui;
  std::vector<float> x, low, high;
  for (int i = 0; i < 30; ++i) {
    x.push_back(50.0f + float(i));
    low.push_back(100.0f + float(i % 3));
    high.push_back(150.0f - float(i % 5));
  }
  const Drawn d = capture(gui, [&](ImDrawList* dl) { drawBand(dl, x.data(), low.data(), high.data(), x.size(), kColor); });
  ASSERT_EQ(d.vertices.size(), 2 * x.size());
  ASSERT_EQ(d.indices.size(), 6 * (x.size() - 1));
  for (std::size_t i = 0; i < x.size(); ++i) {
    EXPECT_EQ(d.vertices[2 * i].pos.x, x[i]);
    EXPECT_EQ(d.vertices[2 * i].pos.y, low[i]);
    EXPECT_EQ(d.vertices[2 * i + 1].pos.y, high[i]);
  }
  for (std::size_t s = 0; s + 1 < x.size(); ++s) {
    const unsigned k = d.firstIndex + 2 * unsigned(s);
    const unsigned want[6] = {k, k + 1, k + 3, k, k + 3, k + 2};
    for (int c = 0; c < 6; ++c)
      ASSERT_EQ(d.indices[6 * s + std::size_t(c)], ImDrawIdx(want[c])) << s;
  }
}

} // namespace
} // namespace q7::plot
