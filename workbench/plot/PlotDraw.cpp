// Axes, legend and the labels drawn over the plot at its end.
#include <algorithm>
#include <cmath>

#include "workbench/plot/Legend.h"
#include "workbench/plot/PlotContext.h"

namespace q7::plot {
namespace {

// Black or white, whichever stands out: the weighted brightness ignores alpha. Pure green gives
// 0.587 and gets black text, pure red gives 0.299 and gets white.
ImU32 contrastText(ImU32 background) {
  const ImVec4 c = ImGui::ColorConvertU32ToFloat4(background);
  return 0.299f * c.x + 0.587f * c.y + 0.114f * c.z > 0.5f ? IM_COL32(0, 0, 0, 255) : IM_COL32(255, 255, 255, 255);
}

// Text turned a quarter to the left (read from bottom to top), centred on `centre`.
void addVerticalText(ImDrawList* dl, ImVec2 centre, ImU32 color, const std::string& text) {
  const ImVec2 size = ImGui::CalcTextSize(text.c_str());
  // Remembers where the list ended, so that the loop below turns the vertices of this text and no
  // earlier ones.
  const int first = dl->VtxBuffer.Size;
  // Glyphs are culled against the clip rectangle before they are turned.
  dl->PushClipRectFullScreen();
  dl->AddText(ImVec2(centre.x - 0.5f * size.x, centre.y - 0.5f * size.y), color, text.c_str());
  dl->PopClipRect();
  for (int i = first; i < dl->VtxBuffer.Size; ++i) {
    ImVec2& p = dl->VtxBuffer[i].pos;
    const float dx = p.x - centre.x;
    const float dy = p.y - centre.y;
    // With y pointing down this is a quarter turn to the left: a vertex 10 px right of the centre
    // (10, 0) lands 10 px above it (0, -10).
    p = ImVec2(centre.x + dy, centre.y - dx);
  }
}

// Stacks tick marks, tick labels and axis label outwards from the plot edge. `offset` is the depth
// used so far, so a part switched off by its flag leaves no gap.
void drawXAxis(PlotState& plot, ImDrawList* dl) {
  const AxisView& v = plot.view.axes[Axis_X1];
  const AxisState& axis = plot.axes[Axis_X1];
  const Rect& area = plot.layout.plotArea;
  const Rect& strip = plot.layout.axisArea[Axis_X1];
  const bool top = v.flags & AxisFlags_Opposite;
  const float edge = top ? strip.y1 : strip.y0;
  const float dir = top ? -1.0f : 1.0f;
  const float fontSize = ImGui::GetFontSize();
  const ImU32 tickColor = styleColor(Col_AxisTick);
  float offset = 0.0f;
  if (!(v.flags & AxisFlags_NoTickMarks)) {
    for (const Tick& t : axis.ticks) {
      // Half a pixel puts a one-pixel line on a pixel centre: 100.3 becomes 100.5, which keeps it
      // sharp.
      const float p = std::round(axis.transform.toPixel(t.value)) + 0.5f;
      dl->AddLine(ImVec2(p, edge), ImVec2(p, edge + dir * kTickLength), tickColor);
    }
    offset += kTickLength;
  }
  if (!(v.flags & AxisFlags_NoTickLabels)) {
    // AddText takes the top left corner, so above the plot the font height comes off as well. With
    // a 13 px font and tick marks, y is edge - 21 at the top and edge + 8 at the bottom.
    const float y = top ? edge - offset - kLabelGap - fontSize : edge + offset + kLabelGap;
    for (const Tick& t : axis.ticks) {
      const float w = ImGui::CalcTextSize(t.label.c_str()).x;
      const float p = axis.transform.toPixel(t.value);
      // Held to the frame and not to the plot area, so the first and last labels may hang past the
      // area's corners and stay centred on their ticks for longer.
      const float x = std::clamp(p - 0.5f * w, plot.frame.Min.x, plot.frame.Max.x - w);
      dl->AddText(ImVec2(x, y), axis.textColor, t.label.c_str());
    }
    offset += kLabelGap + fontSize;
  }
  if (!(v.flags & AxisFlags_NoLabel) && !axis.label.empty()) {
    const float w = ImGui::CalcTextSize(axis.label.c_str()).x;
    const float y = top ? edge - offset - kLabelGap - fontSize : edge + offset + kLabelGap;
    dl->AddText(ImVec2(0.5f * (area.x0 + area.x1 - w), y), axis.textColor, axis.label.c_str());
  }
}

// Works as drawXAxis does, turned to the side, except that the axis label is placed from the
// strip's outer edge: tick labels vary in width, so `offset` is not advanced past them.
void drawYAxis(PlotState& plot, ImDrawList* dl, Axis a) {
  const AxisView& v = plot.view.axes[a];
  const AxisState& axis = plot.axes[a];
  const Rect& area = plot.layout.plotArea;
  const Rect& strip = plot.layout.axisArea[a];
  const bool right = v.flags & AxisFlags_Opposite;
  const float edge = right ? strip.x0 : strip.x1;
  const float dir = right ? 1.0f : -1.0f;
  const float fontSize = ImGui::GetFontSize();
  const ImU32 tickColor = styleColor(Col_AxisTick);
  float offset = 0.0f;
  if (!(v.flags & AxisFlags_NoTickMarks)) {
    for (const Tick& t : axis.ticks) {
      const float p = std::round(axis.transform.toPixel(t.value)) + 0.5f;
      dl->AddLine(ImVec2(edge, p), ImVec2(edge + dir * kTickLength, p), tickColor);
    }
    offset += kTickLength;
  }
  // A vertical line along the plot edge tells the axes apart.
  dl->AddLine(ImVec2(edge, area.y0), ImVec2(edge, area.y1), tickColor);
  if (!(v.flags & AxisFlags_NoTickLabels)) {
    for (const Tick& t : axis.ticks) {
      const ImVec2 size = ImGui::CalcTextSize(t.label.c_str());
      const float p = axis.transform.toPixel(t.value);
      // Keeps the label's middle between the top and bottom of the plot area; half its height may
      // stand out at either end.
      const float y = std::clamp(p - 0.5f * size.y, area.y0 - 0.5f * size.y, area.y1 - 0.5f * size.y);
      const float x = right ? edge + offset + kLabelGap : edge - offset - kLabelGap - size.x;
      dl->AddText(ImVec2(x, y), axis.textColor, t.label.c_str());
    }
  }
  if (!(v.flags & AxisFlags_NoLabel) && !axis.label.empty()) {
    // Turned text is about one font size wide, so its centre lies half of that, plus a pixel,
    // inside the outer edge.
    const float x = right ? strip.x1 - 0.5f * fontSize - 1.0f : strip.x0 + 0.5f * fontSize + 1.0f;
    addVerticalText(dl, ImVec2(x, 0.5f * (area.y0 + area.y1)), axis.textColor, axis.label);
  }
}

} // namespace

// Needs this frame's layout, ticks and transforms. Axis_X1 is the one horizontal axis; the other
// indices are drawn as Y axes.
void drawAxes(PlotState& plot) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  for (int a = 0; a < Axis_COUNT; ++a) {
    if (!plot.view.axes[a].enabled)
      continue;
    if (a == Axis_X1)
      drawXAxis(plot, dl);
    else
      drawYAxis(plot, dl, Axis(a));
  }
}

// Uses the entries that this frame's items registered, so it has to run after them. The rectangles
// are cleared before the early returns, so a legend that is not drawn leaves none behind.
void drawLegend(PlotState& plot) {
  plot.legendRect = ImRect();
  plot.legendEntryRects.clear();
  if ((plot.view.flags & PlotFlags_NoLegend) || plot.legend.empty())
    return;
  const float fontSize = ImGui::GetFontSize();
  std::vector<float> widths;
  for (const LegendEntry& e : plot.legend) {
    const std::string_view text = labelText(e.id);
    // The end is passed along because a string_view need not end in a null character.
    widths.push_back(ImGui::CalcTextSize(text.data(), text.data() + text.size()).x);
  }
  const LegendLayout legend = layoutLegend(widths, fontSize, plot.view.legendFlags & LegendFlags_Horizontal);
  // An outside legend at the centre is drawn inside the plot area, in line with layoutPlot, which
  // reserves no room for that location.
  const bool outside = (plot.view.legendFlags & LegendFlags_Outside) && plot.view.legendLocation != Location_Center;
  const Rect& reserved = plot.layout.legendArea;
  Vec2 origin;
  if (outside) {
    if (!(reserved.width() > 0.0f))
      return; // the layout makes room for it from the next frame on
    // Centred on the room reserved by the last frame's entries.
    origin = {reserved.x0 + 0.5f * (reserved.width() - legend.size.x), reserved.y0};
    // Matters when the entries changed since the room was reserved. With 100 px reserved and 120
    // needed, West runs 20 px over on the right and East 20 px over on the left.
    if (plot.view.legendLocation & Location_West)
      origin.x = reserved.x0;
    else if (plot.view.legendLocation & Location_East)
      origin.x = reserved.x1 - legend.size.x;
  } else {
    origin = placeLegend(plot.layout.plotArea, legend.size, plot.view.legendLocation, 5.0f);
  }

  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImRect box(ImVec2(origin.x, origin.y), ImVec2(origin.x + legend.size.x, origin.y + legend.size.y));
  plot.legendRect = box;
  dl->AddRectFilled(box.Min, box.Max, styleColor(Col_LegendBg));
  dl->AddRect(box.Min, box.Max, styleColor(Col_PlotBorder));
  const ImGuiIO& io = ImGui::GetIO();
  const ImU32 textColor = styleColor(Col_LegendText);
  const ImU32 dim = ImGui::GetColorU32(ImGuiCol_TextDisabled);
  for (std::size_t i = 0; i < plot.legend.size(); ++i) {
    const LegendEntry& e = plot.legend[i];
    const Rect& r = legend.entries[i];
    const ImRect entry(ImVec2(origin.x + r.x0, origin.y + r.y0), ImVec2(origin.x + r.x1, origin.y + r.y1));
    plot.legendEntryRects.push_back(entry);
    // erase returns 0 for an id that was not hidden, which makes the click a toggle. It comes
    // before `hidden` is read, so the entry dims at once; the item was drawn earlier and follows
    // when beginItem next looks it up.
    if (plot.hovered && io.MouseClicked[0] && entry.Contains(io.MousePos)) {
      if (!plot.hidden.erase(e.id))
        plot.hidden.insert(e.id);
    }
    const bool hidden = plot.hidden.count(e.id) != 0;
    const float inset = 2.0f;
    dl->AddRectFilled(ImVec2(entry.Min.x + inset, entry.Min.y + inset),
                      ImVec2(entry.Min.x + fontSize - inset, entry.Max.y - inset), hidden ? dim : e.color);
    const std::string_view text = labelText(e.id);
    dl->AddText(ImVec2(entry.Min.x + fontSize + 4.0f, entry.Min.y), hidden ? dim : textColor, text.data(),
                text.data() + text.size());
  }
}

// Draws in the order the overlays were added, so a later box covers an earlier one.
void drawOverlays(PlotState& plot) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const Rect& area = plot.layout.plotArea;
  const Rect& xStrip = plot.layout.axisArea[Axis_X1];
  const bool xTop = plot.view.axes[Axis_X1].flags & AxisFlags_Opposite;
  for (const Overlay& o : plot.overlays) {
    const ImVec2 text = ImGui::CalcTextSize(o.text.c_str());
    // 3 px of padding left and right and 1 px above and below; the text position at the end of the
    // loop relies on the same numbers.
    const ImVec2 size(text.x + 6.0f, text.y + 2.0f);
    ImVec2 min;
    if (o.kind == Overlay::Tag) {
      if (o.pixel.x < area.x0 - 0.5f || o.pixel.x > area.x1 + 0.5f)
        continue;
      // std::clamp needs its upper bound not below its lower. The max sees to that when the box is
      // wider than the area, and the box then starts at the left edge.
      min.x = std::clamp(o.pixel.x - 0.5f * size.x, area.x0, std::max(area.x0, area.x1 - size.x));
      min.y = xTop ? xStrip.y1 - size.y : xStrip.y0;
    } else {
      const ImVec2 at(o.pixel.x + o.offset.x, o.pixel.y + o.offset.y);
      // The box grows away from the data point. An offset of (8, -8) puts its left edge 8 px to
      // the right of the point and its bottom edge 8 px above it.
      min.x = o.offset.x >= 0.0f ? at.x : at.x - size.x;
      min.y = o.offset.y <= 0.0f ? at.y - size.y : at.y;
      if (o.clamp) {
        min.x = std::clamp(min.x, area.x0, std::max(area.x0, area.x1 - size.x));
        min.y = std::clamp(min.y, area.y0, std::max(area.y0, area.y1 - size.y));
      }
    }
    const ImVec2 max(min.x + size.x, min.y + size.y);
    dl->AddRectFilled(min, max, o.color);
    dl->AddText(ImVec2(min.x + 3.0f, min.y + 1.0f), contrastText(o.color), o.text.c_str());
  }
}

} // namespace q7::plot
