// The window around a display: docking into its page, following the page it
// is dragged into, its colour, the display menu, and the hand-over to the
// drawer of its kind.
#include <cstdio>

#include <imgui.h>

#include "workbench/shell/App.h"

namespace q7::gui {

void App::drawDisplay(std::size_t index) {
  DisplayState& d = displays[index];
  if (d.dockRequest) {
    if (!findPage(d.page)) d.page = currentPage;
    dock.setNextWindowDock(pageDockspaceId(d.page), true);
    d.dockRequest = false;
  }
  // Closing a page's own window closes only that window (the layer asks no
  // other window to close), so the displays docked in it stay open.
  const std::string name = displayWindowName(d);
  const int pushed = pushColorStyle(d.color);
  const bool visible = dock.begin(name.c_str(), &d.open, 0, dock::WindowKind::Display);
  ImGui::PopStyleColor(pushed);

  // Dragged into another page's space: the display is on that page now.
  if (dock.model.docked(name)) {
    const dock::Id root = dock.model.rootNode(name);
    for (const PageState& page : pages)
      if (pageDockspaceId(page.id) == root) d.page = page.id;
  }

  if (visible) {
    if (testDisplayMenu && index == 0) {
      if (frameCount == 30) ImGui::OpenPopup("display menu");
      // Below the tab (docked) or the title bar (floating), where a right click opens it.
      const std::optional<dock::Rect> tab = dock.model.tabRect(name);
      const ImVec2 corner = dock.model.docked(name) && tab ? ImVec2(tab->x, tab->y + tab->h)
                                                            : ImVec2(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y);
      ImGui::SetNextWindowPos(corner, ImGuiCond_Appearing, ImVec2(0, 0));
    }
    if (dock.beginTabContextMenu("display menu")) {
      if (ImGui::IsWindowAppearing()) {
        d.renameText = d.title;
        ImGui::SetKeyboardFocusHere();
      }
      ImGui::TextDisabled("Rename (Enter)");
      ImGui::SetNextItemWidth(220);
      if (inputString("##title", d.renameText, ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll)) {
        if (!d.renameText.empty()) d.title = d.renameText;
        ImGui::CloseCurrentPopup();
      }
      if (pages.size() > 1 && ImGui::BeginMenu("Move to page")) {
        for (const PageState& page : pages) {
          ImGui::PushID(page.id);
          const bool own = d.page == page.id;
          if (ImGui::MenuItem(page.title.c_str(), nullptr, own, !own)) {
            d.page = page.id;
            d.dockRequest = true;
          }
          ImGui::PopID();
        }
        ImGui::EndMenu();
      }
      ImGui::Separator();
      if (ImGui::BeginMenu("Color")) {
        for (int i = 0; i < 8; ++i) {
          const ImVec4 rgb = *parseColor(kPalette[i]);
          ImGui::PushID(i);
          if (i > 0) ImGui::SameLine();
          if (ImGui::ColorButton("##color", ImVec4(rgb.x * 0.75f, rgb.y * 0.75f, rgb.z * 0.75f, 1.0f),
                                 ImGuiColorEditFlags_NoTooltip, ImVec2(22, 22)))
            d.color = kPalette[i];
          ImGui::PopID();
        }
        const std::optional<ImVec4> current = parseColor(d.color);
        float rgb[3] = {0.5f, 0.5f, 0.5f};
        if (current) {
          rgb[0] = current->x;
          rgb[1] = current->y;
          rgb[2] = current->z;
        }
        if (ImGui::ColorEdit3("custom", rgb, ImGuiColorEditFlags_NoInputs)) {
          char text[8];
          std::snprintf(text, sizeof text, "#%02X%02X%02X", static_cast<unsigned>(rgb[0] * 255 + 0.5f),
                        static_cast<unsigned>(rgb[1] * 255 + 0.5f), static_cast<unsigned>(rgb[2] * 255 + 0.5f));
          d.color = text;
        }
        if (ImGui::MenuItem("None", nullptr, d.color.empty())) d.color.clear();
        ImGui::EndMenu();
      }
      if (ImGui::MenuItem("Close")) d.open = false;
      ImGui::EndPopup();
    }
    switch (d.kind) {
    case DisplayKind::Scope: drawScopeDisplay(d); break;
    case DisplayKind::Bars: drawBarDisplay(d); break;
    case DisplayKind::Console: drawConsole(d); break;
    default: drawValuesDisplay(d); break;
    }
  }
  dock.end();
  if (visible) {
    if (d.axesDialogOpen) drawAxesDialog(d);
    if (d.limitsDialogOpen) drawLimitsDialog(d);
  }
}

} // namespace q7::gui
