#include "workbench/plot/Simplify.h"


namespace q7::plot {
namespace {

// The slopes from an anchor that pass within the tolerance of every point
// seen since it, each bound kept as a rise over a run (run > 0, or the run 0
// of an open side) and compared by cross-multiplying: no division per point.
struct Sleeve {
  float lowRise = -1.0f;
  float lowRun = 0.0f;
  float highRise = 1.0f;
  float highRun = 0.0f;

  void narrow(float dx, float dy, float tolerance) {
    if ((dy - tolerance) * lowRun > lowRise * dx) {
      lowRise = dy - tolerance;
      lowRun = dx;
    }
    if ((dy + tolerance) * highRun < highRise * dx) {
      highRise = dy + tolerance;
      highRun = dx;
    }
  }
  bool holds(float dx, float dy) const { return dy * lowRun >= lowRise * dx && dy * highRun <= highRise * dx; }
};

// Greedy: the segment from the anchor grows while its end's slope passes
// every point in between; else the last end that did is kept and becomes the
// anchor. `fits(c, i)` narrows the sleeve by point c, the current end, and
// tells whether the segment to point i still passes every point before it;
// `keep(to, from)` moves point `from` to slot `to` and makes it the anchor;
// `reset()` empties the sleeve for a new anchor.
template <class Fits, class Keep, class Reset>
std::size_t simplify(std::size_t count, Fits fits, Keep keep, Reset reset) {
  if (count <= 2) return count;
  std::size_t kept = 1; // point 0 stays where it is
  std::size_t end = 1;
  reset();
  for (std::size_t i = 2; i < count; ++i) {
    if (fits(end, i)) {
      end = i;
      continue;
    }
    keep(kept++, end);
    end = i;
    reset();
  }
  keep(kept++, end);
  return kept;
}

} // namespace

std::size_t simplifyLine(Vec2* p, std::size_t count, float tolerance) {
  Sleeve sleeve;
  // Kept points move to the front, onto slots already read; the anchor is
  // held apart.
  Vec2 anchorAt = count > 0 ? p[0] : Vec2{};
  auto fits = [&](std::size_t c, std::size_t i) {
    const float dc = p[c].x - anchorAt.x;
    const float di = p[i].x - anchorAt.x;
    if (!(dc > 0.0f) || !(di > 0.0f)) return false;
    sleeve.narrow(dc, p[c].y - anchorAt.y, tolerance);
    return sleeve.holds(di, p[i].y - anchorAt.y);
  };
  auto keep = [&](std::size_t to, std::size_t from) {
    anchorAt = p[from];
    p[to] = p[from];
  };
  return simplify(count, fits, keep, [&] { sleeve = Sleeve{}; });
}

std::size_t simplifyBand(float* x, float* low, float* high, std::size_t count, float tolerance) {
  Sleeve lowSleeve;
  Sleeve highSleeve;
  float ax = count > 0 ? x[0] : 0.0f;
  float aLow = count > 0 ? low[0] : 0.0f;
  float aHigh = count > 0 ? high[0] : 0.0f;
  auto fits = [&](std::size_t c, std::size_t i) {
    const float dc = x[c] - ax;
    const float di = x[i] - ax;
    if (!(dc > 0.0f) || !(di > 0.0f)) return false;
    lowSleeve.narrow(dc, low[c] - aLow, tolerance);
    highSleeve.narrow(dc, high[c] - aHigh, tolerance);
    return lowSleeve.holds(di, low[i] - aLow) && highSleeve.holds(di, high[i] - aHigh);
  };
  auto keep = [&](std::size_t to, std::size_t from) {
    ax = x[from];
    aLow = low[from];
    aHigh = high[from];
    x[to] = x[from];
    low[to] = low[from];
    high[to] = high[from];
  };
  return simplify(count, fits, keep, [&] {
    lowSleeve = Sleeve{};
    highSleeve = Sleeve{};
  });
}

} // namespace q7::plot
