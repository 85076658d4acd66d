/*
 * Runs ImGui and the plot layer without a window or GPU, so tests can play mouse input and look at
 * the result. The setters only record the mouse; frame() copies that state into ImGui's io, runs
 * the body between NewFrame and Render, and leaves the draw data for verticesOfColor to count.
 * Clicks, drags and the hover search are all sequences of such frames.
 */
#include "workbench/plot/tests/HeadlessImGui.h"

namespace q7::plot::test {

HeadlessImGui::HeadlessImGui(ImVec2 displaySize) {
  imgui_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(imgui_);
  plot_ = CreateContext();
  SetCurrentContext(plot_);
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = displaySize;
  io.DeltaTime = 1.0f / 60.0f;
  io.IniFilename = nullptr;
  // As the OpenGL 3 backend on a current driver: large draw lists split.
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  // Fetching the pixels builds the font atlas, which NewFrame needs and no backend does here.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  io.Fonts->SetTexID(ImTextureID(1));
}

HeadlessImGui::~HeadlessImGui() {
  DestroyContext(plot_);
  ImGui::DestroyContext(imgui_);
}

void HeadlessImGui::frame(const std::function<void()>& body) {
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = mouse_;
  for (int i = 0; i < 5; ++i)
    io.MouseDown[i] = buttons_[i];
  io.MouseWheel = wheel_;
  // A turn of the wheel lasts one frame, while position and buttons persist until set again.
  wheel_ = 0.0f;
  ImGui::NewFrame();
  body();
  ImGui::Render();
}

void HeadlessImGui::click(int button, const std::function<void()>& body) {
  setButton(button, true);
  frame(body);
  setButton(button, false);
  frame(body);
}

void HeadlessImGui::drag(int button, ImVec2 from, ImVec2 to, int steps, const std::function<void()>& body) {
  moveTo(from);
  // Past the double-click time, so this press is never the second of a double click.
  for (int i = 0; i < 24; ++i)
    frame(body);
  setButton(button, true);
  frame(body);
  for (int i = 1; i <= steps; ++i) {
    moveTo(ImVec2(from.x + (to.x - from.x) * float(i) / float(steps), from.y + (to.y - from.y) * float(i) / float(steps)));
    frame(body);
  }
  setButton(button, false);
  frame(body);
}

int HeadlessImGui::verticesOfColor(ImU32 color) const {
  const ImDrawData* data = ImGui::GetDrawData();
  int count = 0;
  for (int l = 0; data && l < data->CmdListsCount; ++l)
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
      count += v.col == color ? 1 : 0;
  return count;
}

bool HeadlessImGui::hoverItem(ImGuiWindow* window, ImGuiID itemId, const std::function<void()>& body) {
  if (!window)
    return false;
  const ImRect r = window->Rect();
  // Scans downwards in steps of 3 pixels, so a thinner item can be missed. On success the mouse
  // stays on the item, ready for a click.
  for (float y = r.Min.y + 2.0f; y < r.Max.y; y += 3.0f) {
    moveTo(ImVec2(r.Min.x + 0.3f * r.GetWidth(), y));
    frame(body);
    if (GImGui->HoveredId == itemId)
      return true;
  }
  return false;
}

void inTestWindow(const std::function<void()>& body) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
  body();
  ImGui::End();
}

} // namespace q7::plot::test
