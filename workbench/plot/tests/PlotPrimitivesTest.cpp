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

float cross(Vec2 a, Vec2 b) { return a.x * b.y - a.y * b.x; }
float length(Vec2 a) { return std::sqrt(a.x * a.x + a.y * a.y); }
Vec2 minus(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }

TEST(PlotPrimitives, LineStripsKeepTheirWidthOnEverySegment) {
  PlotHarness gui;
  // A zigzag of sharp turns, a stroke that turns straight back (its middle
  // point has no direction of its own), a long run of gentle bends, and a
  // long flat stretch into a steep stroke (a simplified line into a column),
  // so that every path of the strip code is taken.
  std::vector<Vec2> points;
  for (int i = 0; i < 23; ++i)
    points.push_back({100.0f + 7.0f * float(i), 200.0f + (i % 2 ? 15.0f : -15.0f)});
  points.push_back({300, 100});
  points.push_back({300, 300});
  points.push_back({300, 100});
  for (int i = 0; i < 37; ++i)
    points.push_back({310.0f + 3.0f * float(i), 100.0f + std::sin(float(i)) * 40.0f});
  for (const Vec2 p : {Vec2{500, 100}, Vec2{800, 100}, Vec2{801, 400}, Vec2{802, 100}, Vec2{803, 101},
                       Vec2{804, 102}, Vec2{805, 103}, Vec2{806, 104}})
    points.push_back(p);

  for (const float weight : {1.0f, 2.5f}) {
    SCOPED_TRACE(weight);
    const Drawn d = capture(gui, [&](ImDrawList* dl) { drawPolyline(dl, points.data(), points.size(), kColor, weight); });
    ASSERT_EQ(d.vertices.size(), 2 * points.size());
    ASSERT_EQ(d.indices.size(), 6 * (points.size() - 1));
    // Half the strip's width: what the ends, across their one segment, show.
    const Vec2 end0 = minus({d.vertices[0].pos.x, d.vertices[0].pos.y}, points[0]);
    const float half = length(end0);
    EXPECT_GE(half, 0.49f * weight);
    Vec2 previous{};
    for (std::size_t i = 0; i < points.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "point " << i);
      const ImDrawVert& plus = d.vertices[2 * i];
      const ImDrawVert& minusSide = d.vertices[2 * i + 1];
      EXPECT_EQ(plus.col, kColor);
      EXPECT_EQ(minusSide.col, kColor);
      // One side of the strip, one texture coordinate (the line texture's edge).
      EXPECT_EQ(plus.uv.x, d.vertices[0].uv.x);
      EXPECT_EQ(plus.uv.y, d.vertices[0].uv.y);
      EXPECT_EQ(minusSide.uv.x, d.vertices[1].uv.x);
      EXPECT_EQ(minusSide.uv.y, d.vertices[1].uv.y);
      // Both sides sit symmetric about the point.
      EXPECT_NEAR(0.5f * (plus.pos.x + minusSide.pos.x), points[i].x, 1e-3f);
      EXPECT_NEAR(0.5f * (plus.pos.y + minusSide.pos.y), points[i].y, 1e-3f);
      const Vec2 offset = minus({plus.pos.x, plus.pos.y}, points[i]);
      const Vec2 before = i > 0 ? minus(points[i], points[i - 1]) : Vec2{};
      const Vec2 after = i + 1 < points.size() ? minus(points[i + 1], points[i]) : Vec2{};
      const bool turnsBack = length(before) > 0 && length(after) > 0 &&
                             std::fabs(cross(before, after)) < 1e-3f * length(before) * length(after) &&
                             before.x * after.x + before.y * after.y < 0;
      if (turnsBack) {
        // No side to offset to: the point keeps the offset before it.
        EXPECT_NEAR(offset.x, previous.x, 1e-3f);
        EXPECT_NEAR(offset.y, previous.y, 1e-3f);
      } else {
        // On the same side of each of its segments, never past the limit,
        // and as far from each segment's line as half the width, unless the
        // corner is so sharp that the limit holds it back.
        const float reach = length(offset);
        EXPECT_LE(reach, 2.0f * half * 1.004f);
        for (const Vec2 segment : {before, after}) {
          if (length(segment) == 0) continue;
          const float distance = cross(segment, offset) / length(segment);
          EXPECT_GT(distance, 0.0f);
          if (reach < 1.99f * half) {
            EXPECT_NEAR(distance, half, 3e-3f * half);
          }
        }
      }
      previous = offset;
    }
    // The flat stretch into the steep stroke: the corner's vertices reach far
    // enough across the stroke for it to keep its width.
    const std::size_t corner = points.size() - 7;
    ASSERT_EQ(points[corner].x, 800.0f);
    const float across = std::fabs(d.vertices[2 * corner].pos.x - d.vertices[2 * corner + 1].pos.x);
    EXPECT_GT(across, 1.9f * half);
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
