/*
 * Puts the layout kept in a DockModel on the screen with plain ImGui windows and turns mouse
 * actions into changes of that model. In a frame, dockSpaceOverViewport comes first: it settles a
 * finished drag, lays out the main space and draws its tab bars and splitters. Windows are then
 * drawn between begin and end, pages may host a space of their own through dockSpace, and endFrame
 * corrects the stacking order. Requests such as a new rectangle, raising or a started move wait in
 * lists of window identities until begin takes them. A settings handler stores the layout in
 * ImGui's settings.
 */
#include "workbench/dock/Dock.h"

#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

namespace q7::dock {
namespace {

// The id of the main space is a hash seeded with this name, so changing the name changes the id
// that windows are docked into.
constexpr const char* kHostName = "WindowOverViewport_11111111";
constexpr float kSplitterThickness = 4.0f; // the gap between the parts of a split
// A tab held and moved by less than this stays in its bar, so a slightly shaky click does not tear
// it out.
constexpr float kDragOutPixels = 10.0f;
constexpr float kEdgeZone = 0.2f; // share of a leaf near each edge that splits it

ImVec2 minOf(const Rect& r) { return {r.x, r.y}; }
ImVec2 maxOf(const Rect& r) { return {r.x + r.w, r.y + r.h}; }
ImVec2 sizeOf(const Rect& r) { return {r.w, r.h}; }

// The visible part of a window name: the title before "##".
std::string labelOf(const std::string& name) {
  // "Scope##3" gives "Scope", and a name without "##" is shown whole.
  const std::size_t at = name.find("##");
  return at == std::string::npos ? name : name.substr(0, at);
}

// The main window's work area as this frame's menu bar leaves it. The one
// ImGui keeps is the previous frame's: in the first frame, before any bar
// was drawn, it is the whole window.
Rect workAreaBelowBars() {
  const auto* viewport = static_cast<const ImGuiViewportP*>(ImGui::GetMainViewport());
  ImRect area = viewport->GetBuildWorkRect();
  // The build rectangle shrinks as this frame's bars are submitted, and the kept one reflects the
  // frame before. Their overlap leaves room for a bar known to either, and ClipWithFull keeps the
  // result from turning inside out.
  area.ClipWithFull(viewport->GetWorkRect());
  return {area.Min.x, area.Min.y, area.GetWidth(), area.GetHeight()};
}

Dock* dockOf(ImGuiSettingsHandler* handler) { return static_cast<Dock*>(handler->UserData); }

// ImGui calls this before it reads any settings, so the flag stays false when the text has no
// section of this type.
void readInit(ImGuiContext*, ImGuiSettingsHandler* handler) { dockOf(handler)->sectionRead = false; }

void* readOpen(ImGuiContext*, ImGuiSettingsHandler* handler, const char* name) {
  // For a null result ImGui skips the lines of the section, so an entry of another name leaves the
  // model alone. The accepted entry replaces the layout as a whole, which is why the model is
  // cleared before its lines arrive.
  if (std::string_view(name) != "Data") return nullptr;
  Dock* dock = dockOf(handler);
  dock->model.clear();
  dock->sectionRead = true;
  return dock;
}

void readLine(ImGuiContext*, ImGuiSettingsHandler* handler, void*, const char* line) {
  dockOf(handler)->model.parseLine(line);
}

// A cut or edited section is no layout: the workbench then builds its default one.
void applyAll(ImGuiContext*, ImGuiSettingsHandler* handler) {
  // Runs after the last line was read. Lines are parsed one by one without a check, so this is the
  // place where the layout is judged as a whole, before any window is placed by it.
  Dock* dock = dockOf(handler);
  if (dock->sectionRead && !dock->model.consistent()) {
    dock->model.clear();
    dock->sectionRead = false;
  }
  if (dock->sectionRead) dock->placeWindowsRead();
}

void writeAll(ImGuiContext*, ImGuiSettingsHandler* handler, ImGuiTextBuffer* out) {
  const std::string text = dockOf(handler)->model.serialize();
  // The first name must equal the handler's TypeName and the second the name readOpen accepts, or
  // a saved layout is not read back.
  out->append("[Q7Dock][Data]\n");
  out->append(text.c_str(), text.c_str() + text.size());
  out->append("\n");
}

} // namespace

Dock::Dock() {
  // The context is remembered so that the destructor takes the handler out of the same one, even
  // if another is current by then. Without a context the layout is simply not saved or loaded.
  context_ = ImGui::GetCurrentContext();
  if (!context_) return;
  ImGuiSettingsHandler handler;
  handler.TypeName = "Q7Dock";
  handler.TypeHash = ImHashStr("Q7Dock");
  handler.ReadInitFn = readInit;
  handler.ReadOpenFn = readOpen;
  handler.ReadLineFn = readLine;
  handler.ApplyAllFn = applyAll;
  handler.WriteAllFn = writeAll;
  // The handler keeps this object's address, so the Dock must stay at one place in memory while it
  // is registered.
  handler.UserData = this;
  context_->SettingsHandlers.push_back(handler);
}

// A context found at construction must still exist here, because its handler list is edited.
// Removing the entry keeps ImGui from calling back into a destroyed Dock.
Dock::~Dock() {
  if (!context_) return;
  ImVector<ImGuiSettingsHandler>& handlers = context_->SettingsHandlers;
  for (int i = 0; i < handlers.Size; ++i)
    if (handlers[i].UserData == this) {
      handlers.erase(handlers.Data + i);
      break;
    }
}

std::vector<Rect> Dock::workAreas() const {
  if (!monitors.empty()) return monitors;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  return {Rect{vp->WorkPos.x, vp->WorkPos.y, vp->WorkSize.x, vp->WorkSize.y}};
}

// 1.86 has one viewport without an id; this is the id docking builds give it.
Id Dock::mainViewportId() const { return DockModel::kMainViewport; }

// Repeats what GetID("DockSpace") yields inside the host window: the window's id is the hash of
// its name and seeds the hash of the label. The id is thus known before that window was ever
// begun, and dockSpaceOverViewport asserts that both ways agree.
ImGuiID Dock::mainSpaceId() { return ImHashStr("DockSpace", 0, ImHashStr(kHostName)); }

ImGuiID Dock::dockSpaceOverViewport() {
  // Drops are settled before the layout, so a window let go over a leaf already has its docked
  // place in this frame.
  handleDrop();
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->WorkPos, ImGuiCond_Always);
  ImGui::SetNextWindowSize(vp->WorkSize, ImGuiCond_Always);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                 ImGuiWindowFlags_NoNavFocus | ImGuiWindowFlags_NoScrollWithMouse |
                                 ImGuiWindowFlags_NoBackground; // the windows on it draw theirs
  ImGui::Begin(kHostName, nullptr, flags);
  // Begin has taken the three values by now. They are popped before the tab bars are drawn, and
  // the count must match the pushes above.
  ImGui::PopStyleVar(3);
  hostName_ = kHostName;
  mainSpace_ = ImGui::GetID("DockSpace");
  IM_ASSERT(mainSpace_ == mainSpaceId());
  if (!model.space(mainSpace_)) model.addNode(mainSpace_, true);
  drawSpace(mainSpace_, {vp->WorkPos.x, vp->WorkPos.y, vp->WorkSize.x, vp->WorkSize.y}, kHostName, mainViewportId());
  ImGui::End();
  return mainSpace_;
}

// Must be called inside the window that is to hold the space, since the area is what is left from
// the cursor on. With keepAliveOnly the space is just made to exist in the model, without being
// laid out or drawn.
void Dock::dockSpace(ImGuiID id, bool keepAliveOnly) {
  if (!model.space(id)) model.addNode(id, false);
  if (keepAliveOnly) return;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 size = ImGui::GetContentRegionAvail();
  drawSpace(id, {at.x, at.y, std::max(size.x, 1.0f), std::max(size.y, 1.0f)}, window->Name,
            model.viewport(window->Name));
}

void Dock::drawSpace(Id id, Rect area, const std::string& hostName, Id hostViewport) {
  // The layout comes first because the tab bars and splitters are drawn from the rectangles it
  // computes. A tab bar is as high as a framed ImGui item.
  model.layout(id, area, ImGui::GetFrameHeight(), hostName, hostViewport, ImGui::GetFrameCount(), kSplitterThickness);
  for (Id leafId : model.leaves(id))
    if (Node* leaf = model.node(leafId)) drawTabBar(*leaf);
  drawSplitters(id);
}

void Dock::drawSplitters(Id spaceId) {
  for (Id splitId : model.splits(spaceId)) {
    Node* split = model.node(splitId);
    const Node* first = split ? model.node(split->first) : nullptr;
    if (!first) continue;
    Rect bar;
    // The gap starts where the first part ends. A vertical split has its parts one above the
    // other, so its bar runs across the full width; otherwise it runs down the full height.
    if (split->vertical)
      bar = {split->rect.x, first->rect.y + first->rect.h, split->rect.w, kSplitterThickness};
    else
      bar = {first->rect.x + first->rect.w, split->rect.y, kSplitterThickness, split->rect.h};
    // A window squeezed to nothing leaves no splitter to grab (and ImGui
    // refuses an item of no size).
    if (bar.w <= 0 || bar.h <= 0) continue;
    ImGui::SetCursorScreenPos(minOf(bar));
    // The buttons share one label, so the split's id is what keeps a drag on one splitter from
    // acting on another.
    ImGui::PushID(static_cast<int>(splitId));
    ImGui::InvisibleButton("##splitter", sizeOf(bar));
    ImGui::PopID();
    const bool hovered = ImGui::IsItemHovered();
    const bool active = ImGui::IsItemActive();
    if (hovered || active) ImGui::SetMouseCursor(split->vertical ? ImGuiMouseCursor_ResizeNS : ImGuiMouseCursor_ResizeEW);
    if (active) {
      const ImVec2 delta = ImGui::GetIO().MouseDelta;
      const float length = split->vertical ? split->rect.h : split->rect.w;
      // In a split 800 pixels wide, 40 pixels to the right add 0.05 to the ratio, so 0.5 becomes
      // 0.55. The limits keep a share of at least 0.05 for either part, and the new ratio takes
      // effect at the next layout.
      if (length > 0) split->ratio = std::clamp(split->ratio + (split->vertical ? delta.y : delta.x) / length, 0.05f, 0.95f);
    }
    ImGui::GetWindowDrawList()->AddRectFilled(
        minOf(bar), maxOf(bar),
        ImGui::GetColorU32(active ? ImGuiCol_SeparatorActive : hovered ? ImGuiCol_SeparatorHovered : ImGuiCol_Separator));
  }
}

void Dock::drawTabBar(Node& leaf) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImGuiStyle& style = ImGui::GetStyle();
  const Rect bar = leaf.tabBar;
  if (bar.w <= 0 || bar.h <= 0) return; // no room for a tab
  draw->AddRectFilled(minOf(bar), maxOf(bar), ImGui::GetColorU32(ImGuiCol_TitleBg));
  float x = bar.x + 1;
  ImGui::PushID(static_cast<int>(leaf.id));
  const std::vector<std::string> tabs = leaf.tabs; // a click may change the list
  const ImGuiWindow* focused = GImGui->NavWindow;
  for (const std::string& identity : tabs) {
    Window* w = model.window(identity);
    if (!w) continue;
    const std::string label = labelOf(w->name.empty() ? identity : w->name);
    const float textWidth = ImGui::CalcTextSize(label.c_str()).x;
    const float closeWidth = w->hasCloseButton ? bar.h * 0.7f : 0.0f;
    const Rect tab{x, bar.y, textWidth + style.FramePadding.x * 2 + closeWidth, bar.h};
    // Kept for dropTarget, which uses these rectangles to find the page tab that a display is
    // dropped on.
    model.tabRects[identity] = tab;
    ImGui::PushID(identity.c_str());
    ImGui::SetCursorScreenPos(minOf(tab));
    // The button ends where the close button begins, so a click on the cross does not also select
    // the tab or start a drag.
    ImGui::InvisibleButton("##tab", ImVec2(tab.w - closeWidth, tab.h),
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    const bool hovered = ImGui::IsItemHovered();
    const bool active = ImGui::IsItemActive();
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) focus(identity);
    if (hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) {
      leaf.selected = identity;
      // The menu has to be opened from inside the window's own code, so the request waits there
      // until beginTabContextMenu takes it.
      w->contextRequest = true;
    }
    bool closeClicked = false;
    if (w->hasCloseButton) {
      ImGui::SetCursorScreenPos(ImVec2(tab.x + tab.w - closeWidth, tab.y));
      closeClicked = ImGui::InvisibleButton("##close", ImVec2(closeWidth, tab.h));
    }
    ImGui::PopID();

    const bool selected = leaf.selected == identity;
    // The colours were captured by the window's latest begin call. The bar of the main space is
    // drawn before its windows are begun, so a changed tint shows there one frame later.
    auto found = styles_.find(identity);
    const TabStyle* tint = found != styles_.end() && found->second.tinted ? &found->second : nullptr;
    // The root window is compared, so a tab also counts as focused while a child area inside its
    // window has the focus.
    const bool focusedTab = focused && identityOf(focused->RootWindow->Name) == identity;
    // The numbers index the array below and the colours stored by begin, so both lists must keep
    // the same order: 5 is the active tab, 7 the active tab without focus, 4 a hovered one and 3 a
    // plain one.
    const int colour = selected ? (focusedTab ? 5 : 7) : hovered ? 4 : 3; // into Title..TabUnfocusedActive
    const ImGuiCol styleColours[8] = {ImGuiCol_TitleBg, ImGuiCol_TitleBgActive, ImGuiCol_TitleBgCollapsed,
                                      ImGuiCol_Tab,     ImGuiCol_TabHovered,    ImGuiCol_TabActive,
                                      ImGuiCol_TabUnfocused, ImGuiCol_TabUnfocusedActive};
    const ImU32 fill = tint ? ImGui::GetColorU32(tint->colours[colour]) : ImGui::GetColorU32(styleColours[colour]);
    draw->AddRectFilled(minOf(tab), ImVec2(tab.x + tab.w, tab.y + tab.h), fill, style.TabRounding,
                        ImDrawFlags_RoundCornersTop);
    if (selected && tint) {
      ImVec4 line = tint->overline;
      if (!focusedTab) line = ImVec4(line.x * 0.8f, line.y * 0.8f, line.z * 0.8f, 1.0f);
      draw->AddRectFilled(minOf(tab), ImVec2(tab.x + tab.w, tab.y + 2), ImGui::GetColorU32(line));
    }
    draw->AddText(ImVec2(tab.x + style.FramePadding.x, tab.y + style.FramePadding.y), ImGui::GetColorU32(ImGuiCol_Text),
                  label.c_str());
    if (w->hasCloseButton) {
      const ImVec2 c(tab.x + tab.w - closeWidth * 0.5f - 2, tab.y + tab.h * 0.5f);
      const float r = closeWidth * 0.22f;
      draw->AddLine(ImVec2(c.x - r, c.y - r), ImVec2(c.x + r, c.y + r), ImGui::GetColorU32(ImGuiCol_Text));
      draw->AddLine(ImVec2(c.x - r, c.y + r), ImVec2(c.x + r, c.y - r), ImGui::GetColorU32(ImGuiCol_Text));
    }
    // The caller's open flag is at hand only in begin, so the click is just noted on the window
    // here.
    if (closeClicked) w->tabCloseClicked = true;

    // A tab pulled out of its bar becomes a window of its own under the mouse.
    if (active && ImGui::IsMouseDragging(ImGuiMouseButton_Left, kDragOutPixels)) {
      const ImVec2 mouse = ImGui::GetIO().MousePos;
      // The size is copied before undocking changes the window's state. A window that never had a
      // size gets 500 by 400.
      const Rect was = w->rect;
      model.undock(identity);
      // The window's corner goes 40 pixels left of the mouse and 10 above it, the same offset
      // begin gives the move, so the window does not jump when ImGui takes over the drag.
      setFloatingRect(identity, clampInto({mouse.x - 40, mouse.y - 10, was.w > 0 ? was.w : 500, was.h > 0 ? was.h : 400},
                                          workAreaBelowBars()));
      startMove_.push_back(identity);
    }
    x += tab.w + 1;
  }
  ImGui::PopID();
}

void Dock::undock(const std::string& name) {
  model.undock(name);
  Window* w = model.window(name);
  // The model decides whether the window really came loose, and an unknown name gives null.
  // Rectangle and raising are only queued here and applied at the window's next begin.
  if (w && w->floating) {
    // Taken out, it stays within the main window.
    if (w->placed) w->floatRect = clampInto(w->floatRect, workAreaBelowBars());
    applyRect_.emplace_back(w->identity);
    raise_.emplace_back(w->identity);
  }
}

void Dock::focus(const std::string& name) {
  model.focus(name);
  const Window* w = model.window(name);
  // For a docked window the model's change is enough, as it has no stacking order of its own to
  // win. A floating one must also be raised over the others.
  if (w && w->floating) raise_.emplace_back(w->identity);
}

void Dock::placeWindowsRead() {
  // The list is built anew, so requests left from an earlier load are dropped. It is separate from
  // applyRect_ because begin fits these rectangles into the present main window, which may be
  // smaller than the one they were saved in.
  readRect_.clear();
  for (const auto& [identity, w] : model.windows())
    if (w.floating && w.placed && w.fromText) readRect_.push_back(identity);
}

void Dock::setFloatingRect(const std::string& name, Rect rect) {
  Window* w = model.window(name);
  // An unknown name is ignored. For a docked window the rectangle is remembered, but begin
  // discards the queued request to apply it.
  if (!w) return;
  w->floatRect = rect;
  w->placed = true;
  applyRect_.emplace_back(w->identity);
  raise_.emplace_back(w->identity);
}

// Holds for the next begin call, whichever window that is, and is used up by it.
void Dock::setNextWindowDock(ImGuiID node, bool always) { nextDock_ = std::make_pair(node, always); }


namespace {
bool take(std::vector<std::string>& list, std::string_view identity) {
  auto it = std::find(list.begin(), list.end(), identity);
  if (it == list.end()) return false;
  // The same window may be queued more than once before its next begin, for example by undock and
  // then setFloatingRect, so all its entries go at once.
  list.erase(std::remove(list.begin(), list.end(), identity), list.end());
  return true;
}
} // namespace

// Each call needs one matching end, also when it returns false. The model decides first whether
// the window is docked, hidden behind another tab or floating, and the two branches below carry
// that out in ImGui.
bool Dock::begin(const char* name, bool* open, ImGuiWindowFlags flags, WindowKind kind) {
  const std::string identity(identityOf(name));
  if (nextDock_) {
    model.setNextDock(name, nextDock_->first, nextDock_->second);
    nextDock_.reset();
  }
  // Done for hidden windows too, since their tabs are still drawn with these colours.
  TabStyle& tabStyle = styles_[identity];
  const ImGuiCol styleColours[8] = {ImGuiCol_TitleBg, ImGuiCol_TitleBgActive, ImGuiCol_TitleBgCollapsed,
                                    ImGuiCol_Tab,     ImGuiCol_TabHovered,    ImGuiCol_TabActive,
                                    ImGuiCol_TabUnfocused, ImGuiCol_TabUnfocusedActive};
  for (int i = 0; i < 8; ++i) tabStyle.colours[i] = ImGui::GetStyleColorVec4(styleColours[i]);
  // A window tinted by its caller pushed its own active tab colour, at 0.75
  // of the colour whose full strength draws the selected tab's overline.
  tabStyle.tinted = false;
  for (const ImGuiColorMod& mod : GImGui->ColorStack)
    if (mod.Col == ImGuiCol_TabActive) tabStyle.tinted = true;
  if (tabStyle.tinted) {
    const ImVec4 c = tabStyle.colours[5];
    // Dividing by 0.75 brings back the full strength: 0.6 becomes 0.8, while 0.9 would give 1.2
    // and is held at 1.
    tabStyle.overline = ImVec4(std::min(1.0f, c.x / 0.75f), std::min(1.0f, c.y / 0.75f), std::min(1.0f, c.z / 0.75f), 1.0f);
  }

  const Window* before = model.window(name);
  // Read before the model's begin, which updates the window's state. A window that is new or was
  // docked until now counts as not floating, and is brought to the front further down.
  const bool wasFloating = before && before->floating && before->used;
  const Placement placement = model.begin(name, kind, open != nullptr, ImGui::GetFrameCount());
  if (placement.closeNow && open) *open = false;
  if (placement.docked) {
    // Requests for a floating rectangle mean nothing while the window is docked. Left in the
    // lists, they would act on it much later, when it is taken out.
    take(applyRect_, identity);
    take(readRect_, identity);
    if (!placement.visible) {
      // No ImGui window is begun for a tab that is not showing, and the false tells end to leave
      // out ImGui::End.
      begun_.push_back(false);
      return false;
    }
    ImGui::SetNextWindowPos(minOf(placement.rect), ImGuiCond_Always);
    ImGui::SetNextWindowSize(sizeOf(placement.rect), ImGuiCond_Always);
    flags |= ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
             ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
    // The frame was cleared with this background (clearColour); a window
    // that pushed a background of its own draws it.
    const bool ownBackground = std::any_of(GImGui->ColorStack.begin(), GImGui->ColorStack.end(),
                                           [](const ImGuiColorMod& mod) { return mod.Col == ImGuiCol_WindowBg; });
    if (!ownBackground && onClearedFrame(*model.window(name))) flags |= ImGuiWindowFlags_NoBackground;
    const bool shown = ImGui::Begin(name, nullptr, flags);
    begun_.push_back(true);
    return shown;
  }

  Window* w = model.window(name);
  // Taken in a statement of its own, because the condition below stops at the first true part and
  // would leave the entry in the list for a later frame.
  const bool read = take(readRect_, identity);
  if (take(applyRect_, identity) || read || !w->placed) {
    Rect r = w->floatRect;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    if (!w->placed || r.w < 50 || r.h < 50) {
      // The default is half the work area in both directions: in one of 1600 by 950 at the origin
      // the window gets 800 by 475 at (400, 190). It also replaces a rectangle under 50 pixels
      // wide or high, which would be hard to grab.
      r = {vp->WorkPos.x + vp->WorkSize.x * 0.25f, vp->WorkPos.y + vp->WorkSize.y * 0.2f, vp->WorkSize.x * 0.5f,
           vp->WorkSize.y * 0.5f};
    } else if (read) {
      // Saved in a larger window, it still shows whole in this one, and a
      // project opened before the first frame leaves the menu bar uncovered.
      r = clampInto(r, workAreaBelowBars());
    }
    ImGui::SetNextWindowPos(minOf(r), ImGuiCond_Always);
    ImGui::SetNextWindowSize(sizeOf(r), ImGuiCond_Always);
  }
  const bool shown = ImGui::Begin(name, open, flags | ImGuiWindowFlags_NoSavedSettings);
  begun_.push_back(true);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // Read back after Begin, so the model follows a window that the user moved or resized.
  model.floatingMoved(name, {window->Pos.x, window->Pos.y, window->Size.x, window->Size.y});
  if (take(raise_, identity) || !wasFloating) {
    ImGui::FocusWindow(window);
    ImGui::BringWindowToDisplayFront(window);
  }
  if (take(startMove_, identity)) {
    ImGui::StartMouseMovingWindow(window);
    // StartMouseMovingWindow works out an offset from where the button went down, which was on the
    // tab. It is replaced afterwards, so the order of the two lines matters.
    GImGui->ActiveIdClickOffset = ImVec2(40, 10);
  }
  return shown;
}

// Docked into the main space, or into the space of a page docked there: a
// page taken out draws its background over what lies under it.
bool Dock::onClearedFrame(const Window& w) const {
  const Space* space = w.node != 0 ? model.space(model.rootOf(w.node)) : nullptr;
  if (!space) return false;
  if (space->main) return true;
  const Window* host = model.window(space->host);
  // Follows the host pages upwards until the main space is reached. A floating page ends the
  // search with false, and the identity check keeps a window that hosts its own space from
  // recursing for ever.
  return host && host->node != 0 && host->identity != w.identity && onClearedFrame(*host);
}

ImVec4 Dock::clearColour(const ImVec4& under) const {
  // In 8-bit steps, as the vertex colour, the framebuffer and the blend
  // hold them, so the cleared frame shows what the drawn background showed.
  auto byte = [](float c) { return std::round(std::clamp(c, 0.0f, 1.0f) * 255.0f); };
  const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  const float alpha = byte(bg.w) / 255.0f;
  auto mix = [&](float top, float below) {
    // With a background of 0.2 at alpha 0.5 over 1.0, the steps are 51, 128 and 255: 51 * 128/255
    // + 255 * 127/255 = 152.6, rounded to 153, which is 0.6. At alpha 1 the colour below has no
    // effect.
    return std::round(byte(top) * alpha + byte(below) * (1.0f - alpha)) / 255.0f;
  };
  return ImVec4(mix(bg.x, under.x), mix(bg.y, under.y), mix(bg.z, under.z), 1.0f);
}

void Dock::end() {
  if (begun_.empty()) return;
  const bool begun = begun_.back();
  begun_.pop_back();
  // ImGui::End may follow only where ImGui::Begin was called. The stack lets nested windows, such
  // as a page and the displays drawn inside it, each find their own answer.
  if (begun) ImGui::End();
}

bool Dock::beginTabContextMenu(const char* popupId) {
  ImGuiWindow* current = ImGui::GetCurrentWindow();
  if (Window* w = model.window(current->Name); w && w->contextRequest) {
    // Cleared at once so that the popup is opened a single time. As with ImGui's own popups, the
    // caller ends the popup only when this returns true.
    w->contextRequest = false;
    ImGui::OpenPopup(popupId);
  }
  return ImGui::BeginPopupContextItem(popupId);
}

ImGuiWindow* Dock::imguiWindow(const std::string& name) const {
  if (!model.exists(name)) return nullptr;
  return ImGui::FindWindowByName(name.c_str());
}

bool Dock::active(const std::string& name) const {
  const Window* w = model.window(name);
  return w && w->used && w->lastFrame == ImGui::GetFrameCount();
}

// A floating window released over a tab bar docks there, over the edge of a
// leaf splits it; a display released over a page's tab goes into that page.
void Dock::handleDrop() {
  ImGuiContext& g = *GImGui;
  std::string now;
  if (g.MovingWindow) {
    const Window* w = model.window(g.MovingWindow->RootWindow->Name);
    if (w && w->floating) now = w->identity;
  }
  // ImGui forgets the moving window when the button is released, so a drop shows as a window
  // remembered from the last frame with none moving now.
  if (!moving_.empty() && now.empty() && ImGui::IsMouseReleased(ImGuiMouseButton_Left)) {
    const Window* dragged = model.window(moving_);
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    if (dragged) {
      if (auto target = dropTarget(*dragged, mouse.x, mouse.y)) {
        model.dockInto(moving_, target->first, target->second);
      } else if (const Rect inside = clampInto(dragged->floatRect, workAreaBelowBars()); !(inside == dragged->floatRect)) {
        // Let go partly outside the main window: moved back into it.
        setFloatingRect(moving_, inside);
      }
    }
  }
  moving_ = now;
  if (!moving_.empty()) {
    const Window* dragged = model.window(moving_);
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    if (auto target = dragged ? dropTarget(*dragged, mouse.x, mouse.y) : std::nullopt) {
      const Node* leaf = model.node(target->first);
      // Shows where the window would go: the tab bar for a new tab, or half of the content for a
      // split. The half is only a preview and is larger than the edge zone that triggers it.
      Rect zone = target->second ? leaf->content : leaf->tabBar;
      if (target->second == Direction::Left) zone.w *= 0.5f;
      if (target->second == Direction::Right) zone = {zone.x + zone.w * 0.5f, zone.y, zone.w * 0.5f, zone.h};
      if (target->second == Direction::Up) zone.h *= 0.5f;
      if (target->second == Direction::Down) zone = {zone.x, zone.y + zone.h * 0.5f, zone.w, zone.h * 0.5f};
      ImGui::GetForegroundDrawList()->AddRectFilled(minOf(zone), maxOf(zone),
                                                      ImGui::GetColorU32(ImGuiCol_DragDropTarget, 0.35f));
    }
  }
}

std::optional<std::pair<Id, std::optional<Direction>>> Dock::dropTarget(const Window& dragged, float mx,
                                                                        float my) const {
  const int frame = ImGui::GetFrameCount();
  // The frame before is accepted because handleDrop runs ahead of this frame's layout. Spaces
  // hosted by the dragged window are left out, so a page cannot be docked into itself.
  auto shown = [&](const Space& s) { return s.lastFrame >= frame - 1 && identityOf(s.host) != dragged.identity; };
  // A display over the tab of a page: into that page's space, whose host is the page window.
  if (dragged.kind == WindowKind::Display) {
    for (const auto& [identity, tab] : model.tabRects) {
      const Window* page = model.window(identity);
      // Only a docked page has a tab to drop on, so a floating one, with node 0, is passed over
      // even if a rectangle is still stored for it.
      if (!page || page->kind != WindowKind::Page || page->node == 0 || !tab.contains(mx, my)) continue;
      for (const auto& [id, s] : model.spaces())
        if (!s.main && identityOf(s.host) == identity)
          if (Id central = model.centralNode(id)) return std::make_pair(central, std::nullopt);
    }
  }
  std::optional<std::pair<Id, std::optional<Direction>>> found;
  auto tryLeaf = [&](Id leafId) {
    const Node* leaf = model.node(leafId);
    if (found || !leaf || !model.accepts(leafId, dragged.kind)) return;
    if (leaf->tabBar.contains(mx, my)) {
      found = std::make_pair(leafId, std::nullopt);
      return;
    }
    // A page can join a leaf only through its tab bar and never splits one. The size check also
    // keeps the divisions below from dividing by zero.
    if (dragged.kind == WindowKind::Page || !leaf->content.contains(mx, my) || leaf->content.w <= 0 ||
        leaf->content.h <= 0)
      return;
    const Rect c = leaf->content;
    // In content of 500 by 400 at (100, 50), the mouse at (150, 250) gives fx = 0.1, which is
    // under 0.2 and splits to the left. In a corner the sides win over top and bottom, as they are
    // tested first. In the middle no direction is found, and the window stays floating.
    const float fx = (mx - c.x) / c.w, fy = (my - c.y) / c.h;
    std::optional<Direction> dir;
    if (fx < kEdgeZone) dir = Direction::Left;
    else if (fx > 1 - kEdgeZone) dir = Direction::Right;
    else if (fy < kEdgeZone) dir = Direction::Up;
    else if (fy > 1 - kEdgeZone) dir = Direction::Down;
    if (dir) found = std::make_pair(leafId, dir);
  };
  // Page spaces first: they lie over the main one.
  for (bool mainSpace : {false, true})
    for (const auto& [id, s] : model.spaces())
      if (s.main == mainSpace && shown(s))
        for (Id leafId : model.leaves(id)) tryLeaf(leafId);
  return found;
}

// Docked windows stay below floating ones (they never come to the front by
// themselves), and the windows docked in a page stay above the page window.
void Dock::endFrame() {
  ImGuiContext& g = *GImGui;
  const int frame = ImGui::GetFrameCount();
  // ImGui lists windows from back to front, so index 0 is the backmost, where the host of the main
  // space belongs.
  if (ImGuiWindow* host = ImGui::FindWindowByName(kHostName); host && ImGui::FindWindowDisplayIndex(host) != 0)
    ImGui::BringWindowToDisplayBack(host);
  // Windows not begun in this frame give null, so one that ImGui still keeps from earlier does not
  // affect the order.
  auto imgui = [](const Window& w) { return w.lastFrame == ImGui::GetFrameCount() ? ImGui::FindWindowByName(w.name.c_str()) : nullptr; };
  ImGuiWindow* lowestFloating = nullptr;
  for (const auto& [identity, w] : model.windows()) {
    if (w.node != 0) continue;
    ImGuiWindow* win = imgui(w);
    if (win && (!lowestFloating || ImGui::FindWindowDisplayIndex(win) < ImGui::FindWindowDisplayIndex(lowestFloating)))
      lowestFloating = win;
  }
  for (const auto& [identity, w] : model.windows()) {
    ImGuiWindow* win = w.node != 0 ? imgui(w) : nullptr;
    if (!win) continue;
    const Space* s = model.space(model.rootOf(w.node));
    if (!s) continue;
    if (s->main) {
      // It is enough to compare with the lowest floating window: once a docked window is behind
      // that one, it is behind the others too.
      if (lowestFloating && ImGui::FindWindowDisplayIndex(win) > ImGui::FindWindowDisplayIndex(lowestFloating))
        ImGui::BringWindowToDisplayBehind(win, lowestFloating);
      continue;
    }
    ImGuiWindow* host = ImGui::FindWindowByName(s->host.c_str());
    if (!host) continue;
    const int hostIndex = ImGui::FindWindowDisplayIndex(host);
    if (ImGui::FindWindowDisplayIndex(win) > hostIndex) continue;
    // Behind the window that follows the host means directly above the host, so the docked window
    // covers its page but not what lies over the page. When the host is the frontmost window there
    // is nothing to go behind, and the front is the right place.
    if (hostIndex + 1 < g.Windows.Size)
      ImGui::BringWindowToDisplayBehind(win, g.Windows[hostIndex + 1]);
    else
      ImGui::BringWindowToDisplayFront(win);
  }
  (void)frame;
}

} // namespace q7::dock
