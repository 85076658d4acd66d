#include "workbench/plot/Decimation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "workbench/plot/MinMaxScan.h"

namespace q7::plot {
namespace {

// A column with at most this many points is drawn as it is.
constexpr std::size_t kRawPerColumn = 4;
constexpr std::size_t kOrderSamples = 64;

// The extremes of stretches of a series (the pairs low[i], high[i]): from
// its pyramid where it has one, else by a pass over the values. Both give
// the same answers; the pyramid in logarithmic time.
struct Reducer {
  const double* low;
  const double* high;
  const MinMaxPyramid* pyramid;

  bool bad(std::size_t i) const { return isBad(low[i]) || isBad(high[i]); }
  MinMax summary(std::size_t begin, std::size_t end) const {
    if (pyramid) {
      const MinMaxPyramid::Summary s = pyramid->query(begin, end);
      return {s.min, s.max, s.bad};
    }
    return scanMinMax(low + begin, high + begin, end - begin);
  }
  // The first bad element in [begin, end), or end.
  std::size_t nextBad(std::size_t begin, std::size_t end) const {
    if (pyramid)
      return pyramid->findBad(begin, end);
    while (begin < end && !bad(begin))
      ++begin;
    return begin;
  }
  // Columns of long series lie far apart in memory, and each waits on what
  // is read around its bounds: ask for that ahead of time.
  void prefetch(std::size_t index, std::size_t span) const {
    if (pyramid)
      pyramid->prefetch(index, span);
  }
  std::size_t nextGood(std::size_t begin, std::size_t end) const {
    if (pyramid)
      return pyramid->findGood(begin, end);
    while (begin < end && bad(begin))
      ++begin;
    return begin;
  }
  // Each finite stretch [s, t) of [begin, end) in order, with a gap (a run
  // ended) before each stretch that follows bad elements.
  template <typename Runs, typename Stretch>
  void forEachStretch(std::size_t begin, std::size_t end, Runs& out, Stretch stretch) const {
    std::size_t s = begin;
    while (s < end) {
      if (bad(s)) {
        out.endRun();
        s = nextGood(s, end);
        continue;
      }
      const std::size_t t = nextBad(s, end);
      stretch(s, t);
      s = t;
    }
  }
};

// The first index in (from, end] whose x is at least `bound`, given that
// xs[from] is below it: exponential, then binary search, so a column of k
// points costs about 2 log k reads.
std::size_t gallop(const double* xs, std::size_t from, std::size_t end, double bound) {
  std::size_t lo = from;
  std::size_t step = 1;
  std::size_t hi = from + 1;
  while (hi < end && xs[hi] < bound) {
    lo = hi;
    step *= 2;
    hi = std::min(end, from + step);
  }
  return std::size_t(std::lower_bound(xs + lo + 1, xs + hi, bound) - xs);
}

// As gallop, starting from a guess: evenly sampled series have columns of
// nearly equal length, so the length of the column before usually lands on
// the answer or next to it, in two or three reads.
std::size_t columnEnd(const double* xs, std::size_t from, std::size_t end, double bound, std::size_t guess) {
  const std::size_t at = std::min(end, from + std::max<std::size_t>(guess, 1));
  if (at < end && xs[at] < bound)
    return gallop(xs, at, end, bound);
  // The answer lies in (from, at]: walk back from the guess.
  std::size_t hi = at;
  std::size_t lo = at - 1;
  std::size_t step = 1;
  while (lo > from && !(xs[lo] < bound)) {
    hi = lo;
    step *= 2;
    lo = at - from > step ? at - step : from;
  }
  return std::size_t(std::lower_bound(xs + lo + 1, xs + hi, bound) - xs);
}

// The values (low and high) of the points of begin..end whose x lies inside
// the range: all but at most one at each end, the series being ascending
// and free of gaps there.
void addInside(const double* xs, const double* low, const double* high, std::size_t begin, std::size_t end,
               const Range& xr, Extents& visible) {
  while (begin < end && xs[begin] < xr.min)
    ++begin;
  while (end > begin && xs[end - 1] > xr.max)
    --end;
  if (begin < end) {
    const MinMax mm = scanMinMax(low + begin, high + begin, end - begin);
    visible.add(mm.min);
    visible.add(mm.max);
  }
}

// Walks the drawn part of a series column by column and hands each point or
// crowded column to the sink.
template <class Sink>
void walk(const double* xs, std::size_t count, const AxisTransform& xAxis, Sink& sink) {
  if (count == 0)
    return;
  const Range xr = xAxis.range();
  auto inside = [&](double x) { return x >= xr.min && x <= xr.max; };
  if (!looksAscending(xs, count)) {
    for (std::size_t i = 0; i < count; ++i)
      sink.point(i, inside(xs[i]));
    sink.end();
    return;
  }
  std::size_t begin = std::size_t(std::lower_bound(xs, xs + count, xr.min) - xs);
  std::size_t end = std::size_t(std::upper_bound(xs, xs + count, xr.max) - xs);
  begin = begin > 0 ? begin - 1 : begin;
  end = end < count ? end + 1 : end;
  const double columns = std::fabs(double(xAxis.pixelAtMax()) - xAxis.pixelAtMin());
  if (double(end - begin) <= 2.0 * columns + 2.0) {
    sink.range(begin, end, xr);
    sink.end();
    return;
  }
  const double width = xr.size() / std::max(1.0, columns);
  std::size_t guess = std::size_t(double(end - begin) / std::max(1.0, columns));
  std::size_t i = begin;
  while (i < end) {
    const double x = xs[i];
    if (!inside(x)) {
      sink.point(i, false);
      ++i;
      continue;
    }
    const double column = std::floor((x - xr.min) / width);
    double bound = xr.min + (column + 1.0) * width;
    if (!(bound > x))
      bound = std::nextafter(x, HUGE_VAL);
    const std::size_t j = columnEnd(xs, i, end, bound, guess);
    if (j - i <= kRawPerColumn) {
      for (std::size_t m = i; m < j; ++m)
        sink.point(m, true);
    } else {
      guess = j - i;
      if (j + 2 * guess < end) {
        __builtin_prefetch(xs + j + 2 * guess);
        sink.reducer.prefetch(j + 2 * guess, guess);
      }
      sink.column(i, j, xAxis.toPixel(xr.min + (column + 0.5) * width));
    }
    i = j;
  }
  sink.end();
}

struct LineSink {
  const double* xs;
  const double* ys;
  const AxisTransform& xAxis;
  const AxisTransform& yAxis;
  PixelRuns& out;
  Extents* visible;
  Reducer reducer;

  void point(std::size_t i, bool inside) {
    const double x = xs[i];
    const double y = ys[i];
    if (isBad(x) || isBad(y)) {
      out.endRun();
      return;
    }
    out.points.push_back({xAxis.toPixel(x), yAxis.toPixel(y)});
    if (inside && visible)
      visible->add(y);
  }

  // Points begin..end as they are, in loops the compiler vectorises; point
  // by point only when a gap lies among them.
  void range(std::size_t begin, std::size_t end, const Range& xr) {
    const std::size_t n = end - begin;
    if (scanMinMax(xs + begin, n).bad || scanMinMax(ys + begin, n).bad) {
      for (std::size_t i = begin; i < end; ++i)
        point(i, xs[i] >= xr.min && xs[i] <= xr.max);
      return;
    }
    const std::size_t old = out.points.size();
    out.points.resize(old + n);
    Vec2* dst = out.points.data() + old;
    const AxisTransform tx = xAxis;
    const AxisTransform ty = yAxis;
    for (std::size_t k = 0; k < n; ++k)
      dst[k] = Vec2{tx.toPixel(xs[begin + k]), ty.toPixel(ys[begin + k])};
    if (visible)
      addInside(xs, ys, ys, begin, end, xr, *visible);
  }

  void column(std::size_t i, std::size_t j, float centre) {
    const MinMax mm = reducer.summary(i, j);
    if (!mm.bad) {
      summary(i, j, centre, mm);
      return;
    }
    // Rare: a gap inside one column. Summarise each finite stretch on its own.
    reducer.forEachStretch(i, j, out, [&](std::size_t s, std::size_t t) {
      if (t - s <= kRawPerColumn) {
        for (std::size_t m = s; m < t; ++m)
          point(m, true);
      } else {
        summary(s, t, centre, reducer.summary(s, t));
      }
    });
  }

  void summary(std::size_t i, std::size_t j, float centre, const MinMax& mm) {
    out.points.push_back({xAxis.toPixel(xs[i]), yAxis.toPixel(ys[i])});
    out.points.push_back({centre, yAxis.toPixel(mm.min)});
    out.points.push_back({centre, yAxis.toPixel(mm.max)});
    out.points.push_back({xAxis.toPixel(xs[j - 1]), yAxis.toPixel(ys[j - 1])});
    if (visible) {
      visible->add(mm.min);
      visible->add(mm.max);
    }
  }

  void end() { out.endRun(); }
};

struct BandSink {
  const double* xs;
  const double* ys1;
  const double* ys2;
  const AxisTransform& xAxis;
  const AxisTransform& yAxis;
  BandRuns& out;
  Extents* visible;
  Reducer reducer;

  void push(float x, double a, double b) {
    out.x.push_back(x);
    out.low.push_back(yAxis.toPixel(a));
    out.high.push_back(yAxis.toPixel(b));
    if (visible) {
      visible->add(a);
      visible->add(b);
    }
  }

  void point(std::size_t i, bool inside) {
    if (isBad(xs[i]) || isBad(ys1[i]) || isBad(ys2[i])) {
      out.endRun();
      return;
    }
    out.x.push_back(xAxis.toPixel(xs[i]));
    out.low.push_back(yAxis.toPixel(ys1[i]));
    out.high.push_back(yAxis.toPixel(ys2[i]));
    if (inside && visible) {
      visible->add(ys1[i]);
      visible->add(ys2[i]);
    }
  }

  void range(std::size_t begin, std::size_t end, const Range& xr) {
    const std::size_t n = end - begin;
    if (scanMinMax(xs + begin, n).bad || scanMinMax(ys1 + begin, ys2 + begin, n).bad) {
      for (std::size_t i = begin; i < end; ++i)
        point(i, xs[i] >= xr.min && xs[i] <= xr.max);
      return;
    }
    const std::size_t old = out.x.size();
    out.x.resize(old + n);
    out.low.resize(old + n);
    out.high.resize(old + n);
    float* px = out.x.data() + old;
    float* pl = out.low.data() + old;
    float* ph = out.high.data() + old;
    const AxisTransform tx = xAxis;
    const AxisTransform ty = yAxis;
    for (std::size_t k = 0; k < n; ++k)
      px[k] = tx.toPixel(xs[begin + k]);
    for (std::size_t k = 0; k < n; ++k) {
      pl[k] = ty.toPixel(ys1[begin + k]);
      ph[k] = ty.toPixel(ys2[begin + k]);
    }
    if (visible)
      addInside(xs, ys1, ys2, begin, end, xr, *visible);
  }

  void column(std::size_t i, std::size_t j, float centre) {
    const MinMax mm = reducer.summary(i, j);
    if (!mm.bad) {
      push(centre, mm.min, mm.max);
      return;
    }
    reducer.forEachStretch(i, j, out, [&](std::size_t s, std::size_t t) {
      const MinMax c = reducer.summary(s, t);
      push(centre, c.min, c.max);
    });
  }

  void end() { out.endRun(); }
};

} // namespace

bool looksAscending(const double* xs, std::size_t count) {
  if (count == 0)
    return true;
  double previous = xs[0];
  if (isBad(previous))
    return false;
  const std::size_t samples = std::min(count, kOrderSamples);
  for (std::size_t s = 1; s < samples; ++s) {
    const double x = xs[(count - 1) * s / (samples - 1)];
    if (isBad(x) || x < previous)
      return false;
    previous = x;
  }
  return true;
}

void buildLine(const double* xs, const double* ys, std::size_t count, const AxisTransform& xAxis,
               const AxisTransform& yAxis, PixelRuns& out, Extents* visibleY, const MinMaxPyramid* pyramid) {
  LineSink sink{xs, ys, xAxis, yAxis, out, visibleY, Reducer{ys, ys, pyramid}};
  walk(xs, count, xAxis, sink);
}

void buildBand(const double* xs, const double* ys1, const double* ys2, std::size_t count,
               const AxisTransform& xAxis, const AxisTransform& yAxis, BandRuns& out, Extents* visibleY,
               const MinMaxPyramid* pyramid) {
  BandSink sink{xs, ys1, ys2, xAxis, yAxis, out, visibleY, Reducer{ys1, ys2, pyramid}};
  walk(xs, count, xAxis, sink);
}

} // namespace q7::plot
