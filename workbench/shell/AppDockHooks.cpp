// The test hooks on pages and docking: undocking, a page scenario with a
// scope, a page moved to another monitor and the report of where displays
// and pages are docked.
#include <cstdio>

#include <imgui.h>
#include <imgui_internal.h>

#include "workbench/shell/App.h"

namespace q7::gui {
namespace {

const char* openText(bool open) { return open ? "open" : "CLOSED"; }

} // namespace

// Every step compares frameCount with a fixed number, so it fires only if this runs during exactly
// that frame. The frame numbers also set the order: a page is created at 10, undocked at 40 and
// placed at 45.
void App::runDockTestHooks() {
  auto pageTitle = [this](PageId id) {
    const PageState* page = findPage(id);
    // A display whose page id matches no page is still logged, with "?" as the title.
    return page ? page->title : std::string("?");
  };
  auto undockLastPage = [this] {
    if (pages.empty()) return;
    const std::string name = pageWindowName(pages.back());
    if (dock.model.exists(name)) dock.undock(name);
  };

  if (testUndock && frameCount == 40 && !displays.empty()) {
    const std::string name = displayWindowName(displays.front());
    if (dock.model.exists(name)) dock.undock(name);
  }

  if (testPageScope) {
    if (frameCount == 10) newPage("");
    if (frameCount == 20) newDisplay(DisplayKind::Scope, "");
    if (frameCount == 40) undockLastPage();
    if (frameCount == 45 && !pages.empty()) dock.setFloatingRect(pageWindowName(pages.back()), {300, 200, 900, 600});
    // Only the flag is cleared here. Later steps look up pages.back() afresh, so if this page has
    // left the list by frame 330, the focus goes to the page that is then last.
    if (frameCount == 250 && !pages.empty()) pages.back().open = false;
    if (frameCount == 330 && !pages.empty()) dock.focus(pageWindowName(pages.back()));
    // The report at frame 200 shows the state before the close at 250, the one at 300 the state
    // after it.
    if (frameCount % 100 == 0) {
      std::string line = "test frame " + std::to_string(frameCount) + ":";
      for (const DisplayState& display : displays)
        line += " " + display.title + "=" + openText(display.open) + "@" + pageTitle(display.page);
      log(line);
    }
  }

  if (testPages) {
    if (frameCount == 10) {
      newPage("Monitor 2");
      if (!displays.empty()) {
        // Relies on newPage having appended its page, so that back() is "Monitor 2".
        displays.front().page = pages.back().id;
        displays.front().dockRequest = true;
      }
    }
    if (frameCount == 40) undockLastPage();
    if (frameCount == 45 && !pages.empty()) {
      const std::string name = pageWindowName(pages.back());
      if (const dock::Window* w = dock.model.window(name))
        dock.setFloatingRect(name, rectOnOtherMonitor(w->floatRect, 1200, 700));
    }
    // testStep requests the close at frame 200, so this reports where the displays are 120 frames
    // later.
    if (frameCount == 320)
      for (const DisplayState& display : displays)
        log("test: display \"" + display.title + "\" " + openText(display.open) + " on page " + pageTitle(display.page));
  }

  // Frame 290 is the picture before testStep's close request at 300; 320 and 400 follow it.
  if (testClosePage && (frameCount == 290 || frameCount == 320 || frameCount == 400)) printClosePageReport();
}

// Takes the first work area whose horizontal span doesn't contain the centre of the main viewport.
// With the main viewport at x 0 and 1920 wide, the centre is 960: an area from 0 to 1920 is
// skipped, and one starting at 1920 puts the rect at x 2020. If no area qualifies, the position
// stays and only the size changes.
dock::Rect App::rectOnOtherMonitor(dock::Rect rect, float w, float h) const {
  const ImGuiViewport* main = ImGui::GetMainViewport();
  const float centre = main->Pos.x + main->Size.x * 0.5f;
  for (const dock::Rect& area : dock.workAreas()) {
    if (centre >= area.x && centre < area.x + area.w) continue;
    rect.x = area.x + 100;
    rect.y = area.y + 150;
    break;
  }
  rect.w = w;
  rect.h = h;
  return rect;
}

void App::printClosePageReport() {
  for (const DisplayState& display : displays) {
    const std::string name = displayWindowName(display);
    const ImGuiWindow* window = dock.imguiWindow(name);
    std::fprintf(stderr,
                 "test %d: display \"%s\" %s page %d, window %s active %d node 0x%08X root 0x%08X viewport 0x%08X\n",
                 frameCount, display.title.c_str(), openText(display.open), display.page, window ? "yes" : "no",
                 window && window->Active ? 1 : 0, window ? dock.model.dockNode(name) : 0u,
                 window ? dock.model.rootNode(name) : 0u, window ? dock.model.viewport(name) : 0u);
  }
  for (const PageState& page : pages) {
    const ImGuiID id = pageDockspaceId(page.id);
    const bool node = dock.model.node(id) != nullptr;
    // The host is asked for only when the dockspace node exists; a missing or empty name prints as
    // "-".
    const std::string host = node ? dock.model.hostWindow(id) : std::string();
    std::fprintf(stderr, "test %d: page \"%s\" dock 0x%08X node %s host %s, window viewport 0x%08X\n", frameCount,
                 page.title.c_str(), id, node ? "yes" : "no", host.empty() ? "-" : host.c_str(),
                 dock.model.viewport(pageWindowName(page)));
  }
}

// Before the ImGui frame: what a user would do with the mouse on the windows
// of their own (frame numbers are those of the last App frame).
void App::testStep() {
  // Comes before the check for pages, so input is injected even when there are none.
  injectTestInput();
  if (pages.empty()) return;
  const std::string last = pageWindowName(pages.back());
  if ((testPages && frameCount == 200) || (testClosePage && frameCount == 300)) dock.requestClose(last);
}

} // namespace q7::gui
