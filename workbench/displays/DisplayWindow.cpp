// The window around a display: docking into its page, following the page it
// is dragged into, its colour, the display menu, and the hand-over to the
// drawer of its kind.

#include <imgui.h>

#include "workbench/displays/Displays.h"
#include "workbench/dock/Dock.h"
#include "workbench/ui/ColorMenu.h"
#include "workbench/ui/WindowStyle.h"

namespace q7::gui {

void Displays::drawDisplay(std::size_t index) {
  DisplayState& d = displays[index];
  dock::Dock& dock = dockLayer();
  const std::vector<PageView> pages = pageViews();
  auto findPage = [&pages](PageId id) -> const PageView* {
    for (const PageView& page : pages)
      if (page.id == id) return &page;
    return nullptr;
  };
  const std::string name = displayWindowName(d);
  // A display taken out of its page belongs to it still: hidden with it.
  if (const PageView* page = findPage(d.page); page != nullptr && !page->shown && !d.dockRequest &&
                                                dock.model.exists(name) && !dock.model.docked(name))
    return;
  if (d.dockRequest) {
    if (!findPage(d.page)) d.page = currentPageId();
    dock.setNextWindowDock(pageDockspaceId(d.page), true);
    d.dockRequest = false;
  }
  // Closing a page's own window closes only that window (the layer asks no
  // other window to close), so the displays docked in it stay open.
  const int pushed = pushColorStyle(d.color);
  const bool visible = dock.begin(name.c_str(), &d.open, 0, dock::WindowKind::Display);
  ImGui::PopStyleColor(pushed);

  // Dragged into another page's space: the display is on that page now.
  if (dock.model.docked(name)) {
    const dock::Id root = dock.model.rootNode(name);
    for (const PageView& page : pages)
      if (pageDockspaceId(page.id) == root) d.page = page.id;
  }

  if (visible) {
    if (testDisplayMenu && index == 0) {
      if (framesDrawn() == 30) ImGui::OpenPopup("display menu");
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
        for (const PageView& page : pages) {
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
        if (std::optional<std::string> colour = drawPaletteSwatches(0.75f)) d.color = *colour;
        if (std::optional<std::string> colour = drawCustomColor(d.color)) d.color = *colour;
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
