// A window with one plot of each kind of item.
#include <cmath>
#include <vector>

#include "workbench/plot/Plot.h"

namespace q7::plot {

// Needs an ImGui frame in progress. The Setup calls come before SetupFinish and the items after
// it.
void ShowDemoWindow(bool* open) {
  struct Data {
    std::vector<double> t, sine, low, high, ramp;
    double cursor = 5.0;
  };
  // Built once, on the first call; being static, the arrays stay alive and the cursor keeps its
  // place from frame to frame.
  static Data data = [] {
    Data d;
    for (int i = 0; i <= 1000; ++i) {
      const double t = i * 0.01;
      d.t.push_back(t);
      d.sine.push_back(std::sin(t));
      d.low.push_back(std::sin(t) - 0.2);
      d.high.push_back(std::sin(t) + 0.2);
      // The sample at i = 500 (t = 5) is NAN, between 499 and 501, so the ramp has one missing
      // value halfway.
      d.ramp.push_back(i == 500 ? NAN : 100.0 * t);
    }
    return d;
  }();
  ImGui::SetNextWindowSize(ImVec2(640, 420), ImGuiCond_FirstUseEver);
  if (!ImGui::Begin("Plot demo", open)) {
    // ImGui wants End even when Begin returns false.
    ImGui::End();
    return;
  }
  if (BeginPlot("##demo", ImVec2(-1, -1), PlotFlags_NoTitle)) {
    SetupAxis(Axis_X1, "t [s]");
    SetupAxis(Axis_Y1, "sine", AxisFlags_AutoFit);
    SetupAxis(Axis_Y3, "ramp", AxisFlags_AutoFit | AxisFlags_Opposite);
    SetupAxisLimits(Axis_X1, 0, 10);
    SetupLegend(Location_North, LegendFlags_Outside | LegendFlags_Horizontal);
    SetupFinish();
    const int n = int(data.t.size());
    SetAxes(Axis_X1, Axis_Y1);
    SetNextFillStyle(GetColormapColor(0), 0.3f);
    // Band and line share the id "sine", so they make one legend entry and hide together. The band
    // comes first and lies under the line.
    PlotShaded("sine", data.t.data(), data.low.data(), data.high.data(), n);
    SetNextLineStyle(GetColormapColor(0));
    PlotLine("sine", data.t.data(), data.sine.data(), n);
    SetAxes(Axis_X1, Axis_Y3);
    SetNextLineStyle(GetColormapColor(1));
    PlotLine("ramp", data.t.data(), data.ramp.data(), n);
    // Back to the sine's axis, since the marker and the note below are placed by a sine value.
    SetAxes(Axis_X1, Axis_Y1);
    DragLineX(0, &data.cursor, ImVec4(1, 1, 1, 0.8f), 1.5f, DragToolFlags_NoFit);
    TagX(data.cursor, ImVec4(1, 1, 1, 0.8f), "%.3f s", data.cursor);
    const double value = std::sin(data.cursor);
    SetNextMarkerStyle(Marker_Circle, 4, GetColormapColor(0), 1, ImVec4(1, 1, 1, 1));
    PlotScatter("##cursor0", &data.cursor, &value, 1, ItemFlags_NoLegend | ItemFlags_NoFit);
    Annotation(data.cursor, value, GetColormapColor(0), ImVec2(8, -8), true, "%.3f", value);
    EndPlot();
  }
  ImGui::End();
}

} // namespace q7::plot
