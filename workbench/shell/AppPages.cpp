// Pages and the main layout: page windows with their spaces and menus, the
// "Delete page" dialog, the default layout, the stored layout and its watch,
// the monitor check, names and colours.
#include <algorithm>
#include <cstdio>

#include <imgui.h>
#include <imgui_internal.h>

#include "workbench/shell/App.h"
#include "workbench/ui/ColorMenu.h"

namespace q7::gui {
namespace {

// Draws each page as a window with its own dock space and keeps the dock model in step with the
// page list. Most changes are only noted where they arise: a deleted page is queued and a closed
// one flagged until the next drawPageMenu, and a moved display carries a dock request. A stored
// layout is loaded once by applyPendingLayout, which asks for the default layout when the text has
// no section of the dock layer. The watch compares filtered settings text with a baseline taken
// some frames after a restart.
bool containsRect(const dock::Rect& area, const dock::Rect& r) {
  return r.x >= area.x && r.y >= area.y && r.x + r.w <= area.x + area.w && r.y + r.h <= area.y + area.h;
}

} // namespace

// The title is part of the name, so a rename changes the string; the id at its end keeps pages of
// equal title apart.
std::string pageWindowName(const App::PageState& page) { return page.title + kPageIdentity + std::to_string(page.id); }

std::vector<dock::KindPrefix> windowKinds() {
  return {{kPageIdentity, dock::WindowKind::Page}, {kDisplayIdentity, dock::WindowKind::Display}};
}

// Copies only the sections that describe this workbench's windows and docking, so that other
// windows' settings never count as a layout change. Each header line switches `keep` for the lines
// below it, and text before the first header is dropped.
std::string filteredLayoutText() {
  std::size_t size = 0;
  const char* data = ImGui::SaveIniSettingsToMemory(&size);
  const std::string_view text(data, size);
  std::string out;
  bool keep = false;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    // The last line may lack a newline; `from` then lands one past the size and the loop ends.
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(from, end - from);
    from = end + 1;
    if (line.starts_with("[")) {
      keep = line == "[Window][Signals]" || line == "[Window][Log]" || line == "[Docking][Data]" ||
             line == "[Q7Dock][Data]" || line.starts_with("[Window][display") || line.starts_with("[Window][page") ||
             line.starts_with("[Window][###display") || line.starts_with("[Window][###page");
    }
    if (!keep || line.starts_with("LastUsed=")) continue;
    out.append(line);
    out += '\n';
  }
  return out;
}

void App::drawPageMenu() {
  dock::Id target = dock.model.centralNode(mainDockspace);
  // Without a central node, pages dock into the main space itself.
  if (target == 0) target = mainDockspace;
  // Deleted pages: their windows and spaces are forgotten.
  for (const ForgottenPageWindow& forgotten : forgottenPageWindows) {
    dock.forgetWindow(forgotten.windowName);
    dock.model.removeNode(pageDockspaceId(forgotten.page));
  }
  forgottenPageWindows.clear();

  // Acted on after the loop: newPage appends to `pages`, which may reallocate and leave `page`
  // dangling.
  bool addPage = false;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    PageState& page = pages[i];
    const std::string name = pageWindowName(page);
    // Runs from frame 4 on; keepPageOnMonitors clears the flag itself once the dock model knows
    // the window.
    if (page.checkPlacement && frameCount > 3) keepPageOnMonitors(page);
    dock.setNextWindowDock(target, page.redock);
    page.redock = false;
    const bool docked = isInMainWindow(name);
    const int pushed = pushColorStyle(page.color);
    // The page's space fills the window to its edges; docked, its displays
    // cover it, so it draws no background of its own (software GL fills cost).
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    // A docked page gets no close button, so `page.open` can turn false only for a floating one.
    const bool visible = dock.begin(name.c_str(), docked ? nullptr : &page.open,
                                    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoScrollbar |
                                        ImGuiWindowFlags_NoScrollWithMouse |
                                        (docked ? ImGuiWindowFlags_NoBackground : 0),
                                    dock::WindowKind::Page);
    // Popped right after begin, so that the page's menu and contents don't inherit the padding or
    // colour.
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(pushed);
    page.shown = visible;
    if (visible) {
      ImGui::PushID(page.id);
      if (dock.beginTabContextMenu("page menu")) {
        if (ImGui::IsWindowAppearing()) {
          page.renameText = page.title;
          ImGui::SetKeyboardFocusHere();
        }
        ImGui::TextDisabled("Rename (Enter)");
        ImGui::SetNextItemWidth(220);
        if (inputString("##title", page.renameText,
                        ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll)) {
          // An empty text keeps the old title, yet Enter still closes the menu.
          if (!page.renameText.empty()) page.title = page.renameText;
          ImGui::CloseCurrentPopup();
        }
        ImGui::Separator();
        if (ImGui::BeginMenu("Color")) {
          if (std::optional<std::string> colour = drawPaletteSwatches(0.75f)) page.color = *colour;
          if (ImGui::MenuItem("None", nullptr, page.color.empty())) page.color.clear();
          ImGui::EndMenu();
        }
        if (ImGui::MenuItem("New page")) addPage = true;
        if (ImGui::MenuItem("Delete page...", nullptr, false, pages.size() > 1)) {
          // Only a flag: the popup must be opened under the same ID stack as its BeginPopupModal,
          // which is not the one in this menu.
          deletePageOpen = true;
          pageToDelete = page.id;
          // Preselects the first page that stays: of A, B and C, deleting A offers B, and deleting
          // C offers A.
          deleteTarget = pages.size() > 1 && i == 0 ? pages[1].id : pages.front().id;
        }
        ImGui::EndPopup();
      }
      ImGui::PopID();
      // A floating page never becomes current here; if several docked pages are visible, the last
      // one drawn wins.
      if (docked) currentPage = page.id;
      dock.dockSpace(pageDockspaceId(page.id), false);
    } else {
      dock.dockSpace(pageDockspaceId(page.id), true);
    }
    dock.end();
    // Closing a floating page doesn't delete it: it is reopened at once and docked into the main
    // window in the next frame.
    if (!page.open) {
      page.open = true;
      page.redock = true;
      log("page \"" + page.title + "\" is a tab of the main window again");
    }
  }
  if (addPage) newPage("");
}

void App::requestDeletePage(PageId pageId, PageId targetId) {
  deletePageOpen = true;
  pageToDelete = pageId;
  deleteTarget = targetId;
}

void App::drawDeletePageDialog() {
  if (deletePageOpen) {
    ImGui::OpenPopup("Delete page");
    deletePageOpen = false;
  }
  if (!ImGui::BeginPopupModal("Delete page", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  const PageId toDelete = pageToDelete;
  // A reference to the member, so the choice in the combo lasts from frame to frame.
  PageId& target = deleteTarget;
  const PageState* page = findPage(toDelete);
  // The page may have gone while the dialog was open.
  if (!page) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  std::size_t count = 0;
  for (const DisplayState& display : displays)
    if (display.open && display.page == toDelete) ++count;
  ImGui::Text("Delete the page \"%s\" with %zu display(s)?", page->title.c_str(), count);
  ImGui::Spacing();
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Move the displays to");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(220);
  const PageState* chosen = findPage(target);
  if (ImGui::BeginCombo("##target", chosen ? chosen->title.c_str() : "")) {
    for (const PageState& other : pages) {
      if (other.id == toDelete) continue;
      ImGui::PushID(other.id);
      if (ImGui::Selectable(other.title.c_str(), other.id == target)) target = other.id;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  if (ImGui::Button("Move and delete")) {
    // Erases from `pages`, so `page` and `chosen` must not be used after this call.
    deletePage(toDelete, target, true);
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ImGui::Button("Delete with displays")) {
    deletePage(toDelete, target, false);
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ImGui::Button("Cancel") || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false))
    ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// An unknown page id changes nothing. Displays that were already closed are moved too; without the
// move, displays stay in the list, marked as closed.
void App::deletePage(PageId pageId, PageId targetId, bool moveDisplays) {
  auto it = std::find_if(pages.begin(), pages.end(), [&](const PageState& p) { return p.id == pageId; });
  if (it == pages.end()) return;
  for (DisplayState& display : displays) {
    if (display.page != pageId) continue;
    if (moveDisplays) {
      display.page = targetId;
      display.dockRequest = true;
    } else {
      display.open = false;
      dock.forgetWindow(displayWindowName(display));
    }
  }
  // Must come before the erase, as the window name is built from the page. drawPageMenu forgets
  // the window and its space later.
  forgottenPageWindows.push_back({pageWindowName(*it), pageId});
  pages.erase(it);
  if (currentPage == pageId && !pages.empty()) currentPage = pages.front().id;
}

// Builds everything from emptied nodes. By the ratios, a work area of 1000 by 800 gives Signals a
// width of 240 and Log a height of 176, which leaves 760 by 624 for the pages. The second split
// divides what the first left in `rest`, so their order matters.
void App::buildDefaultLayout(ImGuiID mainId) {
  dock::DockModel& m = dock.model;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  m.removeNode(mainId);
  m.addNode(mainId, true);
  m.setNodeSize(mainId, vp->WorkSize.x, vp->WorkSize.y);
  dock::Id rest = 0, centre = 0;
  const dock::Id left = m.splitNode(mainId, dock::Direction::Left, 0.24f, &rest);
  const dock::Id bottom = m.splitNode(rest, dock::Direction::Down, 0.22f, &centre);
  m.dockWindow("Signals", left);
  m.dockWindow("Log", bottom);
  for (const PageState& page : pages) m.dockWindow(pageWindowName(page), centre);
  m.finish(mainId);
  for (const PageState& page : pages) {
    const ImGuiID id = pageDockspaceId(page.id);
    m.removeNode(id);
    m.addNode(id, false);
    m.setNodeSize(id, vp->WorkSize.x * 0.75f, vp->WorkSize.y * 0.75f);
    dock::Id scopes = 0;
    const dock::Id others = m.splitNode(id, dock::Direction::Right, 0.3f, &scopes);
    for (DisplayState& display : displays) {
      if (display.page != page.id || !display.open) continue;
      m.dockWindow(displayWindowName(display), display.kind == DisplayKind::Scope ? scopes : others);
      // The display has its place now; a request left standing would ask for docking again.
      display.dockRequest = false;
    }
    m.finish(id);
  }
}

void App::applyPendingLayout() {
  if (!layoutPending) return;
  layoutPending = false;
  // Reset first, so that a true value after the load can only come from this text.
  dock.sectionRead = false;
  ImGui::LoadIniSettingsFromMemory(project.imguiIni.c_str(), project.imguiIni.size());
  if (!dock.sectionRead) {
    log("layout: the project's window layout is not one of this workbench - default layout", LogLevel::warning);
    rebuildLayout = true;
  }
}

void App::watchLayout() {
  // With a countdown of 5, the fifth call takes the baseline; layout changes made until then
  // become part of it and don't count as unsaved.
  if (layoutBaselineCountdown > 0) {
    if (--layoutBaselineCountdown == 0) layoutBaseline = filteredLayoutText();
    return;
  }
  // Serialising the settings in every frame would be costly, so the answer can lag by up to 14
  // frames. It also turns false again when the old layout is restored.
  if (frameCount % 15 == 0) layoutChanged = filteredLayoutText() != layoutBaseline;
}

void App::restartLayoutWatch() {
  layoutBaselineCountdown = 5;
  layoutChanged = false;
}

void App::keepPageOnMonitors(PageState& page) {
  const std::string name = pageWindowName(page);
  // Leaves checkPlacement set, so the check is tried again in the next frame.
  if (!dock.model.exists(name)) return;
  page.checkPlacement = false;
  if (isInMainWindow(name)) return;
  const dock::Window* w = dock.model.window(name);
  const dock::Rect r = w->floatRect;
  const std::vector<dock::Rect> areas = dock.workAreas();
  // The page must fit wholly into one work area; one that straddles two monitors is moved as well.
  for (const dock::Rect& area : areas)
    if (containsRect(area, r)) return;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const float cx = vp->Pos.x + vp->Size.x * 0.5f, cy = vp->Pos.y + vp->Size.y * 0.5f;
  dock::Rect work{vp->WorkPos.x, vp->WorkPos.y, vp->WorkSize.x, vp->WorkSize.y};
  // Prefers the monitor under the main window's centre; the main viewport's work area is the
  // fallback.
  for (const dock::Rect& area : areas)
    if (area.contains(cx, cy)) work = area;
  // On a work area of 1920 by 1040 at the origin, a page of 2500 by 600 lands at 40, 40 with 1840
  // by 600.
  dock.setFloatingRect(name, {work.x + 40, work.y + 40, std::min(work.w - 80, r.w), std::min(work.h - 80, r.h)});
  log("page \"" + page.title + "\" was outside the monitors: moved into the visible area", LogLevel::warning);
}

bool App::isInMainWindow(const std::string& name) const {
  // Being docked isn't enough: a page can be docked in a floating group, whose root is another
  // node.
  return dock.model.docked(name) && dock.model.rootNode(name) == mainDockspace;
}

App::DisplayState* App::findDisplay(const std::string& title) {
  // Closed displays stay in the list, so they are skipped; of equal titles the first wins.
  for (DisplayState& display : displays)
    if (display.open && display.title == title) return &display;
  return nullptr;
}

std::optional<PageId> App::findPageId(const std::string& title) const {
  for (const PageState& page : pages)
    if (page.title == title) return page.id;
  return std::nullopt;
}

App::PageState* App::findPage(PageId id) {
  for (PageState& page : pages)
    if (page.id == id) return &page;
  return nullptr;
}

std::optional<PageId> App::moveDisplayToPage(const std::string& displayTitle, const std::string& pageTitle) {
  DisplayState* display = findDisplay(displayTitle);
  const std::optional<PageId> id = findPageId(pageTitle);
  // Both names are resolved before anything changes, so a failed lookup leaves the display where
  // it was.
  if (!display || !id) return std::nullopt;
  display->page = *id;
  display->dockRequest = true;
  return id;
}

} // namespace q7::gui
