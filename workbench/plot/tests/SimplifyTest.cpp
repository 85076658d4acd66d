// Polylines and bands with fewer points for the same pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "workbench/plot/Simplify.h"

namespace q7::plot {
namespace {

constexpr float kTolerance = 0.2f;

// The kept polyline's height at x, between the kept points around it.
float heightAt(const std::vector<Vec2>& kept, float x) {
  for (std::size_t k = 1; k < kept.size(); ++k)
    if (x <= kept[k].x) {
      const Vec2 a = kept[k - 1];
      const Vec2 b = kept[k];
      return b.x == a.x ? b.y : a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x);
    }
  return kept.back().y;
}

// Simplifies a copy and checks what every user of it relies on: ends kept,
// kept points in their order, every dropped point within the tolerance.
std::vector<Vec2> simplified(const std::vector<Vec2>& points) {
  std::vector<Vec2> kept = points;
  kept.resize(simplifyLine(kept.data(), kept.size(), kTolerance));
  if (points.empty()) return kept;
  EXPECT_EQ(kept.front().x, points.front().x);
  EXPECT_EQ(kept.front().y, points.front().y);
  EXPECT_EQ(kept.back().x, points.back().x);
  EXPECT_EQ(kept.back().y, points.back().y);
  std::size_t next = 0;
  for (const Vec2& p : points) {
    if (next < kept.size() && kept[next].x == p.x && kept[next].y == p.y) {
      ++next;
      continue;
    }
    EXPECT_LE(std::fabs(heightAt(kept, p.x) - p.y), kTolerance + 1e-4f) << "dropped point " << p.x << ", " << p.y;
  }
  EXPECT_EQ(next, kept.size()) << "kept points out of order";
  return kept;
}

std::vector<Vec2> columns(int count, float (*y)(float)) {
  std::vector<Vec2> points;
  for (int i = 0; i < count; ++i) points.push_back({100.0f + float(i), y(float(i))});
  return points;
}

TEST(PlotSimplify, StraightStretchesBecomeOneSegmentEach) {
  const struct {
    const char* what;
    std::vector<Vec2> points;
    std::size_t kept;
  } cases[] = {
      {"flat", columns(800, [](float) { return 300.5f; }), 2},
      {"ramp", columns(800, [](float x) { return 500.0f - 0.37f * x; }), 2},
      {"a ripple within the tolerance",
       columns(800, [](float x) { return 300.0f + (int(x) % 2 ? 0.08f : -0.08f); }), 2},
      {"a corner", columns(801, [](float x) { return std::fabs(x - 400.0f); }), 3},
      {"a step", columns(800, [](float x) { return x < 400.0f ? 10.0f : 200.0f; }), 4},
      {"two points", columns(2, [](float x) { return x * 50.0f; }), 2},
      {"one point", columns(1, [](float) { return 1.0f; }), 1},
      {"none", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(simplified(c.points).size(), c.kept);
  }
}

TEST(PlotSimplify, CurvesAndNoiseKeepTheirShape) {
  // A sine of a few periods over the width bends everywhere a little: far
  // fewer points, each dropped one within the tolerance.
  const std::vector<Vec2> sine = columns(800, [](float x) { return 300.0f + 200.0f * std::sin(x / 40.0f); });
  const std::size_t kept = simplified(sine).size();
  EXPECT_LT(kept, sine.size() / 3);
  EXPECT_GT(kept, 20u);

  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-50.0f, 50.0f);
  std::vector<Vec2> noisy;
  for (int i = 0; i < 800; ++i) noisy.push_back({float(i), 300.0f + noise(random)});
  EXPECT_GT(simplified(noisy).size(), 700u);
}

TEST(PlotSimplify, PointsOfOneColumnStay) {
  // A crowded column: its first, lowest, highest and last value at (nearly)
  // one x, between flat stretches.
  std::vector<Vec2> points = columns(100, [](float) { return 50.0f; });
  for (const float y : {50.0f, 10.0f, 90.0f, 50.0f}) points.push_back({199.5f, y});
  for (int i = 0; i < 100; ++i) points.push_back({200.0f + float(i), 50.0f});
  const std::vector<Vec2> kept = simplified(points);
  int inColumn = 0;
  for (const Vec2& p : kept) inColumn += p.x == 199.5f ? 1 : 0;
  EXPECT_GE(inColumn, 3); // the stroke down and up: the first may join the flat line before it
  EXPECT_LE(kept.size(), 7u);
}

TEST(PlotSimplify, ABandKeepsWhatEitherEdgeNeeds) {
  std::vector<float> x;
  std::vector<float> low;
  std::vector<float> high;
  for (int i = 0; i < 600; ++i) {
    x.push_back(float(i));
    low.push_back(400.0f);                                         // flat
    high.push_back(i < 300 ? 300.0f : 300.0f - float(i - 300));    // bends at 300
  }
  std::vector<float> bx = x;
  std::vector<float> bl = low;
  std::vector<float> bh = high;
  const std::size_t kept = simplifyBand(bx.data(), bl.data(), bh.data(), bx.size(), kTolerance);
  ASSERT_EQ(kept, 3u);
  EXPECT_EQ(bx[1], 300.0f);
  EXPECT_EQ(bh[1], 300.0f);
  EXPECT_EQ(bl[1], 400.0f);
  EXPECT_EQ(bx[2], 599.0f);
  EXPECT_EQ(bh[2], 1.0f);

  // Equal edges that bend together, and a band that widens.
  for (int i = 0; i < 600; ++i) low[std::size_t(i)] = high[std::size_t(i)] + (i < 450 ? 0.0f : float(i - 450));
  bx = x;
  bl = low;
  bh = high;
  EXPECT_EQ(simplifyBand(bx.data(), bl.data(), bh.data(), bx.size(), kTolerance), 4u);
}

} // namespace
} // namespace q7::plot
