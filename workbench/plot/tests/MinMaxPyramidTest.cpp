// The min/max pyramid against brute force, the decimation with and without
// it, and the cache that keeps pyramids across frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "workbench/plot/Decimation.h"
#include "workbench/plot/MinMaxPyramid.h"
#include "workbench/plot/SeriesCache.h"

namespace q7::plot {
namespace {

// A sample that is no number: a gap in the series.
constexpr double kGap = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Random walk values with gaps: single NaNs, long NaN stretches, the odd
// infinity, at a rate of `gapRate` gaps per point.
std::vector<double> withGaps(std::size_t n, double gapRate, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> v(n);
  double y = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    y += u(rng) - 0.5;
    v[i] = y;
  }
  // Gaps are laid over the finished walk, so the values after a gap carry on from where the walk
  // would have been. Gaps may overlap, and a later one overwrites an earlier one.
  for (std::size_t i = 0; i < n; ++i) {
    if (u(rng) >= gapRate)
      continue;
    const double kind = u(rng);
    // Six gaps in ten are a single sample, three are 1 to 40 samples long and one is 1 to 3000.
    // Infinities come from kind < 0.05, so they are always single.
    const std::size_t length = kind < 0.6 ? 1 : kind < 0.9 ? 1 + std::size_t(u(rng) * 40) : 1 + std::size_t(u(rng) * 3000);
    for (std::size_t k = i; k < std::min(n, i + length); ++k)
      v[k] = kind < 0.05 ? kInf : kGap;
  }
  return v;
}

// Infinities count as gaps just like NaN.
bool bad(double v) { return !std::isfinite(v); }

// The starting values are those of an empty range, min above max, and stay so when no finite value
// turns up.
struct Brute {
  double min = kInf;
  double max = -kInf;
  bool bad = false;
};

// Both arrays feed both the minimum and the maximum, so passing one array twice describes a line
// and two arrays a band. One bad value in either array marks the range [b, e) as bad.
Brute brute(const std::vector<double>& lo, const std::vector<double>& hi, std::size_t b, std::size_t e) {
  Brute r;
  for (std::size_t i = b; i < e; ++i)
    for (const double v : {lo[i], hi[i]}) {
      r.bad |= bad(v);
      if (!bad(v)) {
        r.min = std::min(r.min, v);
        r.max = std::max(r.max, v);
      }
    }
  return r;
}

std::size_t bruteFind(const std::vector<double>& lo, const std::vector<double>& hi, std::size_t b, std::size_t e,
                      bool wantBad) {
  // A sample is bad when either of its two values is, and good only when both are finite. When
  // nothing matches the answer is `e`, the same convention that findBad and findGood are held to.
  for (std::size_t i = b; i < e; ++i)
    if ((bad(lo[i]) || bad(hi[i])) == wantBad)
      return i;
  return e;
}

// Every answer of the pyramid over (lo, hi) on random ranges, short and long.
void checkAgainstBruteForce(const MinMaxPyramid& p, const std::vector<double>& lo, const std::vector<double>& hi,
                            std::mt19937& rng) {
  const std::size_t n = lo.size();
  // A failing ASSERT leaves only this helper, so the calling test goes on with its next case.
  ASSERT_EQ(p.size(), n);
  // The bounds are inclusive, so a range can end at n and take in the last sample.
  std::uniform_int_distribution<std::size_t> pick(0, n);
  for (int q = 0; q < 400; ++q) {
    std::size_t b = pick(rng);
    // One query in four is 1 to 40 samples long, cut off at n, to hit ranges that lie within a
    // block or just cross into the next. The others span random distances.
    std::size_t e = q % 4 == 0 ? std::min(n, b + 1 + pick(rng) % 40) : pick(rng);
    if (b > e)
      std::swap(b, e);
    if (b == e)
      continue;
    const Brute want = brute(lo, hi, b, e);
    const MinMaxPyramid::Summary got = p.query(b, e);
    ASSERT_EQ(got.bad, want.bad) << "[" << b << ", " << e << ") of " << n;
    // For a range with a gap only the flag is compared; its min and max are not part of what is
    // checked.
    if (!want.bad) {
      ASSERT_EQ(got.min, want.min) << "[" << b << ", " << e << ") of " << n;
      ASSERT_EQ(got.max, want.max) << "[" << b << ", " << e << ") of " << n;
    }
    ASSERT_EQ(p.findBad(b, e), bruteFind(lo, hi, b, e, true)) << "[" << b << ", " << e << ") of " << n;
    ASSERT_EQ(p.findGood(b, e), bruteFind(lo, hi, b, e, false)) << "[" << b << ", " << e << ") of " << n;
  }
  // The extents, unlike a query, are compared even when the series has gaps: they have to cover
  // the finite values alone.
  const Brute all = brute(lo, hi, 0, n);
  EXPECT_EQ(p.extents().min, all.min);
  EXPECT_EQ(p.extents().max, all.max);
}

TEST(MinMaxPyramid, MatchesBruteForceOnSeriesWithGaps) {
  std::mt19937 rng(7);
  // Sizes around block and level edges, gap rates from none to dense.
  for (const std::size_t n : {1u, 15u, 16u, 17u, 129u, 1000u, 8193u, 60000u})
    for (const double gapRate : {0.0, 0.0005, 0.02, 0.3}) {
      SCOPED_TRACE("n " + std::to_string(n) + " gaps " + std::to_string(gapRate));
      const std::vector<double> ys = withGaps(n, gapRate, rng);
      MinMaxPyramid line;
      line.build(ys.data(), ys.data(), n);
      // The same array as low and high makes a line; the band below takes two with independent
      // gaps.
      checkAgainstBruteForce(line, ys, ys, rng);

      const std::vector<double> other = withGaps(n, gapRate, rng);
      MinMaxPyramid band;
      band.build(ys.data(), other.data(), n);
      checkAgainstBruteForce(band, ys, other, rng);
    }
}

TEST(MinMaxPyramid, MatchesBruteForceWhereverTheDataStartsInACacheLine) {
  // The blocks follow the data's cache lines: every start within a line.
  std::mt19937 rng(13);
  // Eight spare values let each offset from 0 to 7 still have 3000 samples after it. Eight doubles
  // fill a 64-byte cache line.
  const std::vector<double> storage = withGaps(3000 + 8, 0.01, rng);
  for (std::size_t offset = 0; offset < 8; ++offset) {
    SCOPED_TRACE("offset " + std::to_string(offset));
    // A copy for the brute force only. The pyramid is built on `storage` itself, because the
    // address of its data is what varies here.
    const std::vector<double> ys(storage.begin() + long(offset), storage.begin() + long(offset) + 3000);
    MinMaxPyramid line;
    line.build(storage.data() + offset, storage.data() + offset, 3000);
    checkAgainstBruteForce(line, ys, ys, rng);
    const std::vector<double> other(storage.rbegin(), storage.rbegin() + 3000);
    MinMaxPyramid band;
    band.build(storage.data() + offset, other.data(), 3000);
    checkAgainstBruteForce(band, ys, other, rng);
    MinMaxPyramid grown;
    grown.build(storage.data() + offset, storage.data() + offset, 5);
    for (const std::size_t n : {9u, 16u, 17u, 100u, 3000u}) {
      // extend takes the new total, not the number of samples added: from 5 to 9 here is four
      // more.
      grown.extend(n);
      const std::vector<double> prefix(ys.begin(), ys.begin() + long(n));
      checkAgainstBruteForce(grown, prefix, prefix, rng);
    }
  }
}

TEST(MinMaxPyramid, AllGapsAndGrowingInPlace) {
  std::mt19937 rng(11);
  const std::vector<double> gaps(5000, kGap);
  MinMaxPyramid empty;
  empty.build(gaps.data(), gaps.data(), gaps.size());
  EXPECT_TRUE(empty.query(0, 5000).bad);
  // With nothing good to find, the search returns its end; the bad search stops at once, at its
  // start.
  EXPECT_EQ(empty.findGood(0, 5000), 5000u);
  EXPECT_EQ(empty.findBad(17, 5000), 17u);
  EXPECT_TRUE(empty.extents().empty());

  // A live series appending to one buffer: extended step by step, including
  // steps inside one block and steps across many levels.
  const std::vector<double> ys = withGaps(70000, 0.001, rng);
  MinMaxPyramid grown;
  grown.build(ys.data(), ys.data(), 3);
  for (const std::size_t n : {5u, 16u, 33u, 1000u, 1001u, 40000u, 70000u}) {
    grown.extend(n);
    // Only the first n samples may count, although the buffer already holds the later ones.
    const std::vector<double> prefix(ys.begin(), ys.begin() + long(n));
    checkAgainstBruteForce(grown, prefix, prefix, rng);
  }
}

// An X range shown on so many pixels.
struct View {
  Range x;
  float pixels;
};

TEST(MinMaxPyramid, DecimationIsTheSameWithAndWithoutIt) {
  std::mt19937 rng(3);
  const std::size_t n = 200000;
  // Each seventh point is shifted by 0.004, so the steps around it are 0.014 and 0.006 instead of
  // 0.01. The values still rise throughout.
  std::vector<double> xs(n);
  for (std::size_t i = 0; i < n; ++i)
    xs[i] = double(i) * 0.01 + (i % 7 == 0 ? 0.004 : 0.0); // uneven steps
  const AxisTransform y = AxisTransform::vertical({-300, 300}, 0, 500, false);
  // From about 2000 samples per pixel (97 pixels) down to about one (1500 to 1510), with views
  // that reach past either end of the data.
  const View views[] = {{{0, 2000}, 1800}, {{0, 2000}, 97}, {{-50, 3000}, 640}, {{123.4, 567.8}, 1000},
                         {{1500, 1510}, 1000}, {{1999, 2500}, 300}};
  for (const double gapRate : {0.0, 0.0002, 0.01, 0.2}) {
    const std::vector<double> a = withGaps(n, gapRate, rng);
    const std::vector<double> b = withGaps(n, gapRate, rng);
    MinMaxPyramid line;
    line.build(a.data(), a.data(), n);
    MinMaxPyramid band;
    band.build(a.data(), b.data(), n);
    for (const View& v : views) {
      SCOPED_TRACE("gaps " + std::to_string(gapRate) + " view " + std::to_string(v.x.min));
      const AxisTransform x = AxisTransform::horizontal(v.x, 10, 10 + v.pixels, false);
      PixelRuns plain, fast;
      Extents plainY, fastY;
      buildLine(xs.data(), a.data(), n, x, y, plain, &plainY);
      buildLine(xs.data(), a.data(), n, x, y, fast, &fastY, &line);
      // Compared exactly, without a tolerance: the pyramid may only make the decimation faster,
      // never change a point of it.
      ASSERT_EQ(fast.runEnds, plain.runEnds);
      ASSERT_EQ(fast.points.size(), plain.points.size());
      for (std::size_t i = 0; i < plain.points.size(); ++i) {
        ASSERT_EQ(fast.points[i].x, plain.points[i].x) << i;
        ASSERT_EQ(fast.points[i].y, plain.points[i].y) << i;
      }
      EXPECT_EQ(fastY.min, plainY.min);
      EXPECT_EQ(fastY.max, plainY.max);
      // A crowded view really was reduced.
      if (v.x.size() / v.pixels > 0.5) {
        // The bound grows with the pixels and the runs, not with the samples. A single run over
        // 1800 pixels may keep 6 * 1800 + 4 * 3 = 10812 points out of 200000.
        EXPECT_LE(plain.points.size(), 6 * std::size_t(v.pixels) + 4 * (plain.runEnds.size() + 2));
      }

      BandRuns plainBand, fastBand;
      buildBand(xs.data(), a.data(), b.data(), n, x, y, plainBand, nullptr);
      buildBand(xs.data(), a.data(), b.data(), n, x, y, fastBand, nullptr, &band);
      ASSERT_EQ(fastBand.runEnds, plainBand.runEnds);
      ASSERT_EQ(fastBand.x, plainBand.x);
      ASSERT_EQ(fastBand.low, plainBand.low);
      ASSERT_EQ(fastBand.high, plainBand.high);
    }
  }
}

TEST(SeriesCache, KeepsExtendsRebuildsAndDrops) {
  std::mt19937 rng(5);
  std::vector<double> ys = withGaps(70000, 0.001, rng);
  // Room for the 5000 values appended below. Without it push_back could move the data, and the
  // cache would be handed a new pointer instead of a grown series.
  ys.reserve(80000);
  SeriesCache cache;
  EXPECT_EQ(cache.find("short", ys.data(), ys.data(), SeriesCache::kMinPoints - 1, 1), nullptr);

  const MinMaxPyramid* p = cache.find("a", ys.data(), ys.data(), ys.size(), 1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(cache.builds(), 1u);
  // Same label, data and size in the next frame: the very same pyramid comes back and nothing is
  // built.
  EXPECT_EQ(cache.find("a", ys.data(), ys.data(), ys.size(), 2), p);
  EXPECT_EQ(cache.builds(), 1u);

  // One label, other data (a band and its edge line): a pyramid each.
  const std::vector<double> other = withGaps(70000, 0.0, rng);
  const MinMaxPyramid* band = cache.find("a", ys.data(), other.data(), ys.size(), 2);
  EXPECT_NE(band, p);
  EXPECT_EQ(cache.size(), 2u);

  // Appended in place: extended, not rebuilt.
  const double* data = ys.data();
  for (int i = 0; i < 5000; ++i)
    ys.push_back(double(i));
  ASSERT_EQ(ys.data(), data);
  p = cache.find("a", ys.data(), ys.data(), ys.size(), 3);
  // Still 2, one for the line and one for the band, so the longer series did not cost a build. The
  // appended values run from 0 to 4999, which the query over the new part has to show.
  EXPECT_EQ(cache.builds(), 2u);
  ASSERT_EQ(p->size(), ys.size());
  EXPECT_EQ(p->query(70000, 75000).max, 4999.0);

  // Rewritten in place (new values everywhere): noticed and rebuilt.
  for (double& v : ys)
    v = -v;
  p = cache.find("a", ys.data(), ys.data(), ys.size(), 4);
  // Pointer and size are unchanged here, so only the values themselves can give the rewrite away.
  EXPECT_EQ(cache.builds(), 3u);
  EXPECT_EQ(p->query(70000, 75000).min, -4999.0);
  // Shorter than before: rebuilt.
  p = cache.find("a", ys.data(), ys.data(), 66000, 5);
  EXPECT_EQ(cache.builds(), 4u);
  EXPECT_EQ(p->size(), 66000u);

  // Not drawn for a while: dropped; the one still drawn stays.
  for (int frame = 6; frame < 6 + SeriesCache::kKeepFrames + 2; ++frame)
    cache.find("a", ys.data(), ys.data(), 66000, frame);
  // The band was last asked for in frame 2 and is gone; the line was asked for in each frame of
  // the loop.
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_GT(cache.bytes(), 0u);
  // Under two bytes a sample, less than a quarter of the doubles it summarizes.
  EXPECT_LT(cache.bytes(), 66000u * 2);
}

TEST(SeriesCache, PointersMovingEveryFrameStayWithinTheBudget) {
  // The newest part of a ring buffer, handed over from a new start each frame.
  std::vector<double> ring(300000);
  for (std::size_t i = 0; i < ring.size(); ++i)
    ring[i] = std::sin(double(i) * 0.01);
  const std::size_t budget = std::size_t(1) << 20;
  SeriesCache cache(budget);
  std::size_t largest = 0;
  for (int frame = 1; frame <= 100; ++frame) {
    // The start moves by 997 samples a frame, so the cache sees a new pointer each time. The last
    // window ends at 99700 + 70000 = 169700, inside the buffer.
    const std::size_t start = std::size_t(frame) * 997;
    const MinMaxPyramid* p = cache.find("ring", ring.data() + start, ring.data() + start, 70000, frame);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->query(0, 70000).max, brute(ring, ring, start, start + 70000).max);
    largest = std::max(largest, cache.bytes());
  }
  // The peak may pass the budget of 1048576 bytes, but by no more than 200000.
  EXPECT_LE(largest, budget + 200000u);
  // The budget must not be kept by throwing out all but the newest pyramid.
  EXPECT_GE(cache.size(), 2u);
}

} // namespace
} // namespace q7::plot
