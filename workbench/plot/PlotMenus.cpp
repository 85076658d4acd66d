// The context menus of the plot, its axes and its legend. They toggle the
// flags a saved view holds, nothing else, so what the user sets here is what
// reads back and is saved.
#include <cstdio>

#include "workbench/plot/PlotContext.h"

namespace q7::plot {
namespace {

// Opening and drawing must use the same names under the same ID scope, or ImGui takes them for
// different popups.
constexpr const char* kPlotMenu = "##PlotMenu";
constexpr const char* kAxisMenu = "##AxisMenu";
constexpr const char* kLegendMenu = "##LegendMenu";

// A menu item bound to one flag; `shownWhenClear` for the "No..." flags.
void flagItem(const char* label, int& flags, int flag, bool shownWhenClear = false) {
  // The tick may show the opposite of the bit, but a click flips the bit either way. With
  // PlotFlags_NoLegend clear, "Legend" is ticked, and choosing it sets the flag.
  const bool set = (flags & flag) != 0;
  if (ImGui::MenuItem(label, nullptr, shownWhenClear ? !set : set))
    flags ^= flag;
}

// Y axes count from 1, so Axis_Y1 reads "Y-Axis 1". snprintf cuts a name that does not fit the
// buffer.
void axisName(Axis axis, char* buffer, std::size_t size) {
  if (axis == Axis_X1)
    std::snprintf(buffer, size, "X-Axis");
  else
    std::snprintf(buffer, size, "Y-Axis %d", int(axis - Axis_Y1) + 1);
}

// Shared by the axis popup and the submenus of the plot popup. It edits the view's flags in place.
void axisMenu(AxisView& axis) {
  flagItem("Auto-Fit", axis.flags, AxisFlags_AutoFit);
  flagItem("Invert", axis.flags, AxisFlags_Invert);
  flagItem("Opposite", axis.flags, AxisFlags_Opposite);
  ImGui::Separator();
  flagItem("Label", axis.flags, AxisFlags_NoLabel, true);
  flagItem("Grid Lines", axis.flags, AxisFlags_NoGridLines, true);
  flagItem("Tick Marks", axis.flags, AxisFlags_NoTickMarks, true);
  flagItem("Tick Labels", axis.flags, AxisFlags_NoTickLabels, true);
  ImGui::Separator();
  flagItem("Lock Min", axis.flags, AxisFlags_LockMin);
  flagItem("Lock Max", axis.flags, AxisFlags_LockMax);
}

void legendMenu(PlotView& view) {
  flagItem("Outside", view.legendFlags, LegendFlags_Outside);
  flagItem("Horizontal", view.legendFlags, LegendFlags_Horizontal);
  ImGui::Separator();
  static const struct {
    const char* label;
    Location location;
  } places[] = {{"North", Location_North},         {"South", Location_South},
                {"West", Location_West},           {"East", Location_East},
                {"North West", Location_NorthWest}, {"North East", Location_NorthEast},
                {"South West", Location_SouthWest}, {"South East", Location_SouthEast},
                {"Center", Location_Center}};
  // Works as a radio group: choosing a place replaces the location, and the tick follows from
  // comparing whole values.
  for (const auto& p : places)
    if (ImGui::MenuItem(p.label, nullptr, view.legendLocation == p.location))
      view.legendLocation = p.location;
}

} // namespace

// ImGui derives a popup's id from the ID stack. Pushing the plot's own id gives the scope
// drawContextMenus runs in, wherever this is called from.
void openContextMenu(PlotState& plot, Region region, Axis axis) {
  ImGui::PushOverrideID(plot.id);
  switch (region) {
  case Region::Plot: ImGui::OpenPopup(kPlotMenu); break;
  case Region::Axis:
    // Stored because the popup stays open over later frames, when the mouse may be over another
    // axis.
    plot.menuAxis = axis;
    ImGui::OpenPopup(kAxisMenu);
    break;
  case Region::Legend: ImGui::OpenPopup(kLegendMenu); break;
  case Region::None: break;
  }
  ImGui::PopID();
}

// Called inside the plot's ID scope.
void drawContextMenus(PlotState& plot) {
  PlotView& view = plot.view;
  if (ImGui::BeginPopup(kPlotMenu)) {
    char name[32];
    for (int a = 0; a < Axis_COUNT; ++a) {
      if (!view.axes[a].enabled)
        continue;
      axisName(Axis(a), name, sizeof name);
      // The items repeat their labels for each axis; the submenu's name keeps their ids apart.
      // EndMenu belongs only to a BeginMenu that returned true, and EndPopup likewise to
      // BeginPopup.
      if (ImGui::BeginMenu(name)) {
        axisMenu(view.axes[a]);
        ImGui::EndMenu();
      }
    }
    ImGui::Separator();
    flagItem("Legend", view.flags, PlotFlags_NoLegend, true);
    flagItem("Crosshairs", view.flags, PlotFlags_Crosshairs);
    flagItem("Mouse Position", view.flags, PlotFlags_NoMouseText, true);
    flagItem("Box Select", view.flags, PlotFlags_NoBoxSelect, true);
    flagItem("Equal", view.flags, PlotFlags_Equal);
    ImGui::EndPopup();
  }
  if (ImGui::BeginPopup(kAxisMenu)) {
    // The axis openContextMenu stored, not the one under the mouse now.
    axisMenu(view.axes[plot.menuAxis]);
    ImGui::EndPopup();
  }
  if (ImGui::BeginPopup(kLegendMenu)) {
    legendMenu(view);
    ImGui::EndPopup();
  }
}

} // namespace q7::plot
