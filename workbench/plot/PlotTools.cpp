// The drag line, tags, annotations and drop targets.
#include <cstdarg>
#include <cstdio>

#include "workbench/plot/PlotContext.h"

namespace q7::plot {
namespace {

// Text past 511 characters is cut off, as vsnprintf reserves the last byte for the terminator.
std::string formatText(const char* fmt, va_list args) {
  char buffer[512];
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  return buffer;
}

// Seeded with the plot's id, so equal indices in two plots give different hashes. The kind
// separates the users within one plot: 1 for drag lines, 2 for the plot area, 3 for axes. ImGui
// reads id 0 as "no item", hence the fallback to 1.
ImGuiID subId(const PlotState& plot, int kind, int index) {
  const int key[2] = {kind, index};
  const ImGuiID id = ImHashData(key, sizeof key, plot.id);
  return id != 0 ? id : 1;
}

} // namespace

// Returns true only in a frame where the drag wrote a new value to *x. The line is drawn even when
// inputs are off or the item is clipped.
bool DragLineX(int id, double* x, const ImVec4& color, float thickness, DragToolFlags flags) {
  ensureSetup();
  PlotState& plot = currentPlot();
  AxisState& axis = plot.axes[plot.currentX];
  const Rect& area = plot.layout.plotArea;
  if (!(flags & DragToolFlags_NoFit) && plot.fitting(plot.currentX))
    axis.fit.add(*x);

  // A thin line keeps a usable target: thickness 1 still gives 4 pixels on either side.
  const float grab = std::max(thickness, 4.0f);
  float pixel = axis.transform.toPixel(*x);
  bool hovered = false;
  bool held = false;
  bool moved = false;
  const ImGuiID itemId = subId(plot, 1, id);
  const ImRect rect(pixel - grab, area.y0, pixel + grab, area.y1);
  if (!(flags & DragToolFlags_NoInputs) && ImGui::ItemAdd(rect, itemId)) {
    // The mouse runs ahead of the line it drags; keep the grab alive off its rectangle.
    if (GImGui->ActiveId == itemId)
      ImGui::KeepAliveID(itemId);
    ImGui::ButtonBehavior(rect, itemId, &hovered, &held, ImGuiButtonFlags_PressedOnClick);
    if (hovered || held)
      ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    const ImGuiIO& io = ImGui::GetIO();
    // While the mouse rests, *x keeps its exact value instead of one converted back from a pixel.
    if (held && io.MouseDelta.x != 0.0f) {
      // Keep the point where the line was grabbed under the mouse.
      const float grabbed = io.MousePos.x - GImGui->ActiveIdClickOffset.x + grab;
      // The click offset counts from the rectangle's left edge, so adding grab gives the line's
      // centre. With the line at 200 and grab 4, a click at 203 stores offset 7; moving to 213
      // gives 213 - 7 + 4 = 210.
      const double value = axis.transform.toData(grabbed);
      if (std::isfinite(value) && value != *x) {
        *x = value;
        moved = true;
        // Without this the line would be drawn one frame behind the value.
        pixel = axis.transform.toPixel(*x);
      }
    }
  }
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PushClipRect(ImVec2(area.x0, area.y0), ImVec2(area.x1, area.y1), true);
  const float width = hovered || held ? thickness + 1.0f : thickness;
  dl->AddLine(ImVec2(pixel, area.y0), ImVec2(pixel, area.y1), toU32(color), width);
  dl->PopClipRect();
  return moved;
}

void TagX(double x, const ImVec4& color, const char* fmt, ...) {
  ensureSetup();
  PlotState& plot = currentPlot();
  va_list args;
  va_start(args, fmt);
  Overlay tag;
  tag.kind = Overlay::Tag;
  tag.pixel = ImVec2(plot.axes[plot.currentX].transform.toPixel(x), 0.0f);
  tag.color = toU32(color);
  // The text is formatted now because the arguments are gone once the function returns.
  tag.text = formatText(fmt, args);
  va_end(args);
  plot.overlays.push_back(std::move(tag));
}

void Annotation(double x, double y, const ImVec4& color, const ImVec2& pixelOffset, bool clamp, const char* fmt, ...) {
  ensureSetup();
  PlotState& plot = currentPlot();
  va_list args;
  va_start(args, fmt);
  Overlay note;
  note.kind = Overlay::Note;
  // Fixed in pixels with the transforms of this moment; the offset is stored apart.
  note.pixel = ImVec2(plot.axes[plot.currentX].transform.toPixel(x), plot.axes[plot.currentY].transform.toPixel(y));
  note.offset = pixelOffset;
  note.clamp = clamp;
  note.color = toU32(color);
  note.text = formatText(fmt, args);
  va_end(args);
  plot.overlays.push_back(std::move(note));
}

bool BeginDragDropTargetPlot() {
  ensureSetup();
  PlotState& plot = currentPlot();
  return ImGui::BeginDragDropTargetCustom(toImRect(plot.layout.plotArea), subId(plot, 2, 0));
}

bool BeginDragDropTargetAxis(Axis axis) {
  ensureSetup();
  PlotState& plot = currentPlot();
  // The bounds come first because axis is used as an index. Axis_Auto (-1) is refused, not
  // resolved to the current axis.
  if (axis < 0 || axis >= Axis_COUNT || !plot.view.axes[axis].enabled)
    return false;
  return ImGui::BeginDragDropTargetCustom(toImRect(plot.layout.axisArea[axis]), subId(plot, 3, axis));
}

// Call only after one of the Begin functions returned true, as ImGui requires.
void EndDragDropTarget() { ImGui::EndDragDropTarget(); }

} // namespace q7::plot
