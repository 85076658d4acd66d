#include "workbench/shell/DefaultLayout.h"

namespace q7::gui {

DefaultLayoutRects defaultLayoutRects(float x, float y, float width, float height) {
  DefaultLayoutRects rects;
  const float signalsWidth = width * 0.24f;
  rects.signals = {x, y, signalsWidth, height};
  const float restX = x + signalsWidth;
  const float restWidth = width - signalsWidth;
  const float logHeight = height * 0.22f;
  rects.pages = {restX, y, restWidth, height - logHeight};
  rects.log = {restX, y + height - logHeight, restWidth, logHeight};
  return rects;
}

DefaultLayoutRects mainViewportLayout() {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  return defaultLayoutRects(viewport->WorkPos.x, viewport->WorkPos.y, viewport->WorkSize.x, viewport->WorkSize.y);
}

void placeNextWindow(const LayoutRect& rect) {
  ImGui::SetNextWindowPos(ImVec2(rect.x, rect.y), ImGuiCond_Always);
  ImGui::SetNextWindowSize(ImVec2(rect.width, rect.height), ImGuiCond_Always);
}

} // namespace q7::gui
