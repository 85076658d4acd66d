/*
 * Drives Dear ImGui without a window or renderer, so that tests can run drawing code frame by
 * frame. The setters write straight into the ImGuiIO of the current context, and the next newFrame
 * turns those values into hover, click and key state. Gestures such as click and drag are setter
 * calls with whole frames of the caller's drawing code between them. After a frame the queries
 * read what ImGui kept from it: the hovered id, the draw data and the popup stack.
 */
#include "tests/support/gui/HeadlessImGui.h"

#include <string_view>
#include <utility>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

namespace q7::test {

HeadlessImGui::HeadlessImGui(float width, float height) : width_(width), height_(height) {
  context_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  // Without an ini file no window layout is loaded or saved, so one run cannot change the next.
  io.IniFilename = nullptr;
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  io.DisplaySize = ImVec2(width_, height_);
  io.DeltaTime = 1.0f / 60.0f;
  unsigned char* pixels = nullptr;
  int w = 0;
  int h = 0;
  // NewFrame needs a built font atlas, and asking for the pixels builds it. The pixels themselves
  // are not used.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  // Any id will do: nothing is rendered.
  io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(1));
  // The key map of the GLFW backend, so tests press GLFW key codes.
  const std::pair<ImGuiKey_, int> keys[] = {
      {ImGuiKey_Tab, GLFW_KEY_TAB},         {ImGuiKey_LeftArrow, GLFW_KEY_LEFT},
      {ImGuiKey_RightArrow, GLFW_KEY_RIGHT}, {ImGuiKey_UpArrow, GLFW_KEY_UP},
      {ImGuiKey_DownArrow, GLFW_KEY_DOWN},  {ImGuiKey_PageUp, GLFW_KEY_PAGE_UP},
      {ImGuiKey_PageDown, GLFW_KEY_PAGE_DOWN}, {ImGuiKey_Home, GLFW_KEY_HOME},
      {ImGuiKey_End, GLFW_KEY_END},         {ImGuiKey_Insert, GLFW_KEY_INSERT},
      {ImGuiKey_Delete, GLFW_KEY_DELETE},   {ImGuiKey_Backspace, GLFW_KEY_BACKSPACE},
      {ImGuiKey_Space, GLFW_KEY_SPACE},     {ImGuiKey_Enter, GLFW_KEY_ENTER},
      {ImGuiKey_Escape, GLFW_KEY_ESCAPE},   {ImGuiKey_KeyPadEnter, GLFW_KEY_KP_ENTER},
      {ImGuiKey_A, GLFW_KEY_A},             {ImGuiKey_C, GLFW_KEY_C},
      {ImGuiKey_V, GLFW_KEY_V},             {ImGuiKey_X, GLFW_KEY_X},
      {ImGuiKey_Y, GLFW_KEY_Y},             {ImGuiKey_Z, GLFW_KEY_Z},
  };
  // ImGui finds a key such as Tab by looking up its index here and then reading KeysDown at that
  // index, the array setKey writes.
  for (const auto& [imguiKey, glfwKey] : keys) io.KeyMap[imguiKey] = glfwKey;
}

HeadlessImGui::~HeadlessImGui() { ImGui::DestroyContext(context_); }

void HeadlessImGui::newFrame() {
  // Another context may have become current since the last frame.
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(width_, height_);
  // With a fixed step, times such as the double-click time depend on the number of frames and not
  // on the speed of the machine.
  io.DeltaTime = 1.0f / 60.0f;
  ImGui::NewFrame();
}

void HeadlessImGui::endFrame() { ImGui::Render(); }

void HeadlessImGui::frame(const std::function<void()>& draw) {
  newFrame();
  draw();
  endFrame();
}

void HeadlessImGui::frames(int count, const std::function<void()>& draw) {
  for (int i = 0; i < count; ++i) frame(draw);
}

void HeadlessImGui::setMouse(float x, float y) { ImGui::GetIO().MousePos = ImVec2(x, y); }
void HeadlessImGui::setMouseDown(int button, bool down) { ImGui::GetIO().MouseDown[button] = down; }
void HeadlessImGui::setKey(int key, bool down) { ImGui::GetIO().KeysDown[key] = down; }

// Notches add up until a frame uses them: two calls with 1 before one frame scroll by 2. ImGui
// zeroes the wheel when the frame ends.
void HeadlessImGui::turnWheel(float notches) { ImGui::GetIO().MouseWheel += notches; }

void HeadlessImGui::setModifiers(bool ctrl, bool shift, bool alt) {
  ImGuiIO& io = ImGui::GetIO();
  io.KeyCtrl = ctrl;
  io.KeyShift = shift;
  io.KeyAlt = alt;
}

void HeadlessImGui::click(float x, float y, const std::function<void()>& draw, int button) {
  setMouse(x, y);
  frame(draw); // hover first, as a real pointer would
  // ImGui sees a press or release as a change from one frame to the next, so down and up need a
  // frame each.
  setMouseDown(button, true);
  frame(draw);
  setMouseDown(button, false);
  frame(draw);
}

void HeadlessImGui::clickHere(int button, const std::function<void()>& draw) {
  setMouseDown(button, true);
  frame(draw);
  setMouseDown(button, false);
  frame(draw);
}

void HeadlessImGui::drag(int button, ImVec2 from, ImVec2 to, int steps, const std::function<void()>& draw) {
  setMouse(from.x, from.y);
  // Past the double-click time, so this press is never the second of a double click.
  frames(24, draw);
  // The 24 frames before this take 24/60 = 0.4 s, more than ImGui's default double-click time of
  // 0.3 s.
  setMouseDown(button, true);
  frame(draw);
  // Starts at 1 because the press frame was already drawn at `from`. From x 100 to 200 in 4 steps
  // the mouse is at 125, 150, 175 and 200. With 0 steps the button is released at `from`.
  for (int i = 1; i <= steps; ++i) {
    const float part = float(i) / float(steps);
    setMouse(from.x + (to.x - from.x) * part, from.y + (to.y - from.y) * part);
    frame(draw);
  }
  setMouseDown(button, false);
  frame(draw);
}

// Probes by drawing one frame per position, every 3 pixels down a line at 30% of the window's
// width, so a lower item can be missed. On success the mouse stays on the item, ready for
// clickHere.
bool HeadlessImGui::hoverItem(ImGuiWindow* window, ImGuiID itemId, const std::function<void()>& draw) {
  if (!window) return false;
  const ImRect r = window->Rect();
  for (float y = r.Min.y + 2.0f; y < r.Max.y; y += 3.0f) {
    setMouse(r.Min.x + 0.3f * r.GetWidth(), y);
    frame(draw);
    if (context_->HoveredId == itemId) return true;
  }
  return false;
}

// Compares the whole packed colour, alpha included, so the transparent outer vertices of
// anti-aliased edges do not count. The result is 0 when ImGui holds no draw data, as between
// newFrame and endFrame.
int HeadlessImGui::verticesOfColor(ImU32 color) const {
  const ImDrawData* data = ImGui::GetDrawData();
  int count = 0;
  for (int l = 0; data && l < data->CmdListsCount; ++l)
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) count += v.col == color ? 1 : 0;
  return count;
}

std::string HeadlessImGui::clipboard() const {
  const char* text = ImGui::GetClipboardText();
  return text != nullptr ? text : "";
}

void inTestWindow(const std::function<void()>& body) {
  // Position and size apply to the next Begin, so they must be set before it.
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("test", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
  body();
  ImGui::End();
}

bool popupOpen(const char* name) {
  const ImGuiContext* context = ImGui::GetCurrentContext();
  if (context == nullptr) return false;
  // An entry has no window until its popup is first drawn, so one that was just opened but not yet
  // begun counts as closed.
  for (const ImGuiPopupData& popup : context->OpenPopupStack)
    if (popup.Window != nullptr && std::string_view(popup.Window->Name) == name) return true;
  return false;
}

} // namespace q7::test
