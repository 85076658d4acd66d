// Lines, bands and scatter points.
#include <algorithm>
#include <cmath>

#include "workbench/plot/Legend.h"
#include "workbench/plot/PlotContext.h"
#include "workbench/plot/PlotPrimitives.h"
#include "workbench/plot/Simplify.h"

namespace q7::plot {
namespace {

// Scales the alpha the colour already has: 0.8 with an `alpha` of 0.3 gives 0.24.
ImU32 withAlpha(ImU32 color, float alpha) {
  ImVec4 c = ImGui::ColorConvertU32ToFloat4(color);
  c.w *= std::clamp(alpha, 0.0f, 1.0f);
  return toU32(c);
}

// What a fitting axis learns from a series: its X extent (cheap for ascending
// data) and, while X also fits, the extent of all its values.
void fitX(AxisState& axis, const double* xs, int count) {
  if (count <= 0)
    return;
  // For data taken as ascending the two ends are the whole extent, which saves a pass over a long
  // series.
  if (looksAscending(xs, std::size_t(count))) {
    axis.fit.add(xs[0]);
    axis.fit.add(xs[count - 1]);
    return;
  }
  for (int i = 0; i < count; ++i)
    axis.fit.add(xs[i]);
}

void fitAll(AxisState& axis, const double* values, int count) {
  for (int i = 0; i < count; ++i)
    axis.fit.add(values[i]);
}

// The pyramid of a long series, kept in the context across frames.
const MinMaxPyramid* pyramidOf(const char* labelId, const double* low, const double* high, int count) {
  // A line passes the same array as low and high, so one cache serves lines and bands. A null
  // label is looked up as the empty string.
  return context().seriesCache.find(labelId ? labelId : "", low, high, std::size_t(count), ImGui::GetFrameCount());
}

// The axes of one item, with the decision to fit them made once. The references point into the
// PlotState, so this is for use within a single plot call.
struct ItemAxes {
  AxisState& x;
  AxisState& y;
  bool fitX;
  bool fitY;
};

// ItemFlags_NoFit keeps an item out of the fit even on an auto-fitting axis; otherwise
// PlotState::fitting decides.
ItemAxes itemAxes(PlotState& plot, ItemFlags flags) {
  const bool fit = !(flags & ItemFlags_NoFit);
  return {plot.axes[plot.currentX], plot.axes[plot.currentY], fit && plot.fitting(plot.currentX),
          fit && plot.fitting(plot.currentY)};
}

// The fit of a line (ys2 the same array as ys1) or a band: X over the whole
// series; Y over all values while X fits too (the pyramid knows them at once),
// else over the values inside the visible X range, which the builder collected.
void fitSeries(ItemAxes& axes, const double* xs, const double* ys1, const double* ys2, int count,
               const MinMaxPyramid* pyramid, const Extents& visible) {
  if (axes.fitX)
    fitX(axes.x, xs, count);
  if (!axes.fitY)
    return;
  // Without a pyramid the values are read one by one, and the second array is skipped when it is
  // the first one again, as for a line.
  if (axes.fitX && pyramid) {
    axes.y.fit.add(pyramid->extents());
  } else if (axes.fitX) {
    fitAll(axes.y, ys1, count);
    if (ys2 != ys1)
      fitAll(axes.y, ys2, count);
  } else {
    // Filled by the builder only when Y fits and X does not, the condition under which the callers
    // pass it a pointer.
    axes.y.fit.add(visible);
  }
}

// Clips drawing to the plot area, within the clip rectangle already set, until the end of the
// scope. The destructor's pop keeps ImGui's clip stack balanced on every way out.
struct ClipToPlot {
  ImDrawList* dl;
  explicit ClipToPlot(const PlotState& plot) : dl(ImGui::GetWindowDrawList()) {
    const Rect& r = plot.layout.plotArea;
    dl->PushClipRect(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), true);
  }
  ~ClipToPlot() { dl->PopClipRect(); }
};

} // namespace

// Setup runs first, so the transforms are ready when the caller goes on to draw. A hidden item is
// still registered, as its legend entry is what the user clicks to bring it back.
bool beginItem(const char* labelId, ItemFlags flags, const ImVec4& requested, ImU32* color) {
  ensureSetup();
  PlotState& plot = currentPlot();
  std::string id(labelId ? labelId : "");
  // A negative alpha, as in AutoColor's test here, asks for an automatic colour.
  if (requested.w >= 0.0f) {
    *color = toU32(requested);
  } else {
    // The counter moves only for a new id. If "a" took colour 0 and "b" colour 1, both keep them
    // when the order of the calls changes.
    const auto [it, inserted] = plot.autoColors.try_emplace(id, plot.nextAutoColor);
    if (inserted)
      ++plot.nextAutoColor;
    *color = toU32(GetColormapColor(it->second));
  }
  const bool hidden = plot.hidden.count(id) != 0;
  if (!(flags & ItemFlags_NoLegend) && !labelText(id).empty()) {
    // The index stored is the place the entry is about to take. For a repeated id the first call's
    // entry and colour stay.
    const auto [it, inserted] = plot.legendIndex.try_emplace(id, int(plot.legend.size()));
    if (inserted)
      plot.legend.push_back({std::move(id), *color});
  }
  return !hidden;
}

// The style setters fill one shared record, which the next plot call copies and resets. Calls for
// different parts add up, while a second call for the same part replaces the first.
void SetNextLineStyle(const ImVec4& color, float weight) {
  NextItemStyle& next = context().next;
  next.lineColor = color;
  next.lineWeight = weight;
}

void SetNextFillStyle(const ImVec4& color, float alpha) {
  NextItemStyle& next = context().next;
  next.fillColor = color;
  next.fillAlpha = alpha;
}

void SetNextMarkerStyle(Marker marker, float size, const ImVec4& fill, float weight, const ImVec4& outline) {
  NextItemStyle& next = context().next;
  next.marker = marker;
  next.markerSize = size;
  next.markerFill = fill;
  next.markerWeight = weight;
  next.markerOutline = outline;
}

void PlotLine(const char* labelId, const double* xs, const double* ys, int count, ItemFlags flags) {
  Context& ctx = context();
  // Taken and reset before any return, so a hidden or empty item cannot pass its style on to the
  // next one.
  const NextItemStyle next = ctx.next;
  ctx.next = NextItemStyle{};
  ImU32 color = 0;
  // beginItem has to stay on the left of the ||, so that an empty series still gets its legend
  // entry.
  if (!beginItem(labelId, flags, next.lineColor, &color) || count <= 0)
    return;
  PlotState& plot = currentPlot();
  ItemAxes axes = itemAxes(plot, flags);
  Extents visible;
  const MinMaxPyramid* pyramid = pyramidOf(labelId, ys, ys, count);
  // One buffer serves all lines of the plot, so its contents hold only until the next PlotLine.
  plot.lineScratch.clear();
  buildLine(xs, ys, std::size_t(count), axes.x.transform, axes.y.transform, plot.lineScratch,
            axes.fitY && !axes.fitX ? &visible : nullptr, pyramid);
  fitSeries(axes, xs, ys, ys, count, pyramid, visible);
  const float weight = next.lineWeight > 0.0f ? next.lineWeight : ctx.style.LineWeight;
  ClipToPlot clip(plot);
  std::uint32_t begin = 0;
  // Each value is the index just past a run: ends 4 and 9 mean points 0 to 3 and 4 to 8. Runs are
  // drawn apart, so no stroke bridges the gap between them.
  for (const std::uint32_t end : plot.lineScratch.runEnds) {
    Vec2* run = plot.lineScratch.points.data() + begin;
    // The returned count is drawn from the start of the run, so the points simplifyLine keeps have
    // to lie at its front.
    drawPolyline(clip.dl, run, simplifyLine(run, end - begin, kSimplifyTolerance), color, weight);
    begin = end;
  }
}

void PlotShaded(const char* labelId, const double* xs, const double* ys1, const double* ys2, int count,
                ItemFlags flags) {
  Context& ctx = context();
  const NextItemStyle next = ctx.next;
  ctx.next = NextItemStyle{};
  ImU32 color = 0;
  if (!beginItem(labelId, flags, next.fillColor, &color) || count <= 0)
    return;
  PlotState& plot = currentPlot();
  ItemAxes axes = itemAxes(plot, flags);
  Extents visible;
  const MinMaxPyramid* pyramid = pyramidOf(labelId, ys1, ys2, count);
  plot.bandScratch.clear();
  buildBand(xs, ys1, ys2, std::size_t(count), axes.x.transform, axes.y.transform, plot.bandScratch,
            axes.fitY && !axes.fitX ? &visible : nullptr, pyramid);
  fitSeries(axes, xs, ys1, ys2, count, pyramid, visible);
  const float alpha = next.fillAlpha >= 0.0f ? next.fillAlpha : ctx.style.FillAlpha;
  // Only the fill is thinned out; the legend entry took the colour from beginItem before this.
  const ImU32 fill = withAlpha(color, alpha);
  ClipToPlot clip(plot);
  BandRuns& band = plot.bandScratch;
  std::uint32_t begin = 0;
  for (const std::uint32_t end : band.runEnds) {
    float* x = band.x.data() + begin;
    float* low = band.low.data() + begin;
    float* high = band.high.data() + begin;
    drawBand(clip.dl, x, low, high, simplifyBand(x, low, high, end - begin, kSimplifyTolerance), fill);
    begin = end;
  }
}

void PlotScatter(const char* labelId, const double* xs, const double* ys, int count, ItemFlags flags) {
  Context& ctx = context();
  const NextItemStyle next = ctx.next;
  ctx.next = NextItemStyle{};
  // The marker's fill wins over the line colour; if both are automatic, beginItem picks one.
  const ImVec4 requested = next.markerFill.w >= 0.0f ? next.markerFill : next.lineColor;
  ImU32 fill = 0;
  if (!beginItem(labelId, flags, requested, &fill) || count <= 0)
    return;
  PlotState& plot = currentPlot();
  ItemAxes axes = itemAxes(plot, flags);
  if (axes.fitX)
    fitAll(axes.x, xs, count);
  // While X keeps its range, only points inside it count for Y, so values out of view do not
  // stretch the axis.
  const Range xr = axes.x.transform.range();
  for (int i = 0; axes.fitY && i < count; ++i)
    if (axes.fitX || xr.contains(xs[i]))
      axes.y.fit.add(ys[i]);

  const float size = next.markerSize >= 0.0f ? next.markerSize : ctx.style.MarkerSize;
  const float weight = next.markerWeight >= 0.0f ? next.markerWeight : ctx.style.MarkerWeight;
  const ImU32 outline = next.markerOutline.w >= 0.0f ? toU32(next.markerOutline) : fill;
  ClipToPlot clip(plot);
  const Rect& area = plot.layout.plotArea;
  for (int i = 0; i < count; ++i) {
    if (!std::isfinite(xs[i]) || !std::isfinite(ys[i]))
      continue;
    const ImVec2 p(axes.x.transform.toPixel(xs[i]), axes.y.transform.toPixel(ys[i]));
    // The margin of one radius keeps markers that are partly in view: with size 4, a point 3 px
    // left of the area is still drawn and clipped.
    if (p.x < area.x0 - size || p.x > area.x1 + size || p.y < area.y0 - size || p.y > area.y1 + size)
      continue;
    // Circles are the only marker the workbench uses; Marker_None still shows the point.
    clip.dl->AddCircleFilled(p, size, fill);
    // With 0 segments ImGui chooses the number from the radius.
    if (weight > 0.0f)
      clip.dl->AddCircle(p, size, outline, 0, weight);
  }
}

} // namespace q7::plot
