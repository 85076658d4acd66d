// The page scenario of --test-page-ops and its layout report: pages and
// displays made, moved, taken out, renamed, deleted, saved and opened again,
// each step checked.
#include <cstdio>

#include "workbench/shell/App.h"

namespace q7::gui {

// Checks that each open display is docked in the dockspace of the page it names, then reports all
// pages with their display counts. Failures add to testFailures and the scenario goes on. A report
// reads "test start: 2 displays, pages Page 1(2), 0 other OS windows, unmodified".
void App::testCheckLayout(const std::string& step) {
  std::vector<std::string> failures;
  int openDisplays = 0;
  for (const DisplayState& display : displays) {
    if (!display.open) continue;
    ++openDisplays;
    const PageState* page = nullptr;
    for (const PageState& candidate : pages)
      if (candidate.id == display.page) page = &candidate;
    const std::string name = displayWindowName(display);
    const bool docked = dock.model.exists(name) && dock.model.docked(name);
    // The checks build on each other, so a display adds one failure at most: the dockspace is
    // compared only once the page exists and the window is docked.
    if (!page) {
      failures.push_back(display.title + ": page " + std::to_string(display.page) + " does not exist");
    } else if (!docked) {
      failures.push_back(display.title + ": not docked");
    } else if (dock.model.rootNode(name) != pageDockspaceId(page->id)) {
      failures.push_back(display.title + ": docked elsewhere than page " + page->title);
    }
  }
  std::string report = "test " + step + ": " + std::to_string(openDisplays) + " displays, pages";
  for (const PageState& page : pages) {
    int count = 0;
    for (const DisplayState& display : displays)
      if (display.open && display.page == page.id) ++count;
    report += " " + page.title + "(" + std::to_string(count) + ")";
    const std::string name = pageWindowName(page);
    // A page counts as part of the main window only when its root is mainDockspace; docked into
    // another page's window, it is reported as an own one.
    const bool inMain = dock.model.exists(name) && dock.model.docked(name) && dock.model.rootNode(name) == mainDockspace;
    if (!inMain) report += "[own window]";
  }
  report += ", " + std::to_string(dock.model.otherViewports(frameCount)) + " other OS windows, ";
  report += hasUnsavedChanges() ? "modified" : "unmodified";
  for (const std::string& failure : failures) report += "\n    FAIL " + failure;
  testFailures += static_cast<std::int32_t>(failures.size());
  log(report, failures.empty() ? LogLevel::info : LogLevel::error);
  std::fprintf(stderr, "%s\n", report.c_str());
}

// Runs one step at each listed frame number and nothing in between. A step first checks what the
// one before it did, then makes the next change; the frames between give the docking time to
// settle. The steps build on each other, so their order and the titles they use must stay in line.
void App::runPageOpsScenario() {
  // False also when the display or the page is missing, as a page id never equals an empty
  // optional.
  auto onPage = [this](const char* display, const char* page) {
    const DisplayState* found = findDisplay(display);
    return found && found->page == findPageId(page);
  };
  // Looked up anew in each step: pages are added and deleted in between, so a pointer kept from an
  // earlier frame could dangle.
  auto pageNamed = [this](const char* title) {
    const std::optional<PageId> id = findPageId(title);
    return id ? findPage(*id) : nullptr;
  };
  auto undockPage = [this](const PageState* page) {
    if (!page) return;
    const std::string name = pageWindowName(*page);
    if (dock.model.exists(name)) dock.undock(name);
  };
  const std::filesystem::path file = testPageOps;

  switch (frameCount) {
  case 10:
    testCheckLayout("start");
    newPage("P2");
    newPage("P3");
    break;
  case 30: {
    testCheckLayout("two new pages");
    const PageState* shown = findPage(currentPage);
    testReport(shown && shown->title == "P3", "the newest page is the shown tab");
    newDisplay(DisplayKind::Scope, "");
    break;
  }
  case 60:
    testCheckLayout("new scope");
    testReport(onPage("Scope 2", "P3"), "new scope on the shown page P3");
    moveDisplayToPage("Values 1", "P2");
    break;
  case 90:
    testCheckLayout("Values 1 moved to P2");
    testReport(onPage("Values 1", "P2"), "Values 1 on P2");
    undockPage(pageNamed("P2"));
    break;
  case 95:
    // Five frames after the undocking the page has a floating window that can be placed. If the
    // model does not know it, an empty rectangle is the starting point.
    if (const PageState* page = pageNamed("P2")) {
      const std::string name = pageWindowName(*page);
      const dock::Window* window = dock.model.window(name);
      dock.setFloatingRect(name, rectOnOtherMonitor(window ? window->floatRect : dock::Rect{}, 1000, 650));
    }
    break;
  case 130: {
    testCheckLayout("P2 taken out");
    const PageState* page = pageNamed("P2");
    testReport(page && !isInMainWindow(pageWindowName(*page)), "P2 is an own window");
    moveDisplayToPage("Scope 1", "P2");
    break;
  }
  case 160: {
    testCheckLayout("Scope 1 moved into P2 (own window)");
    testReport(onPage("Scope 1", "P2"), "Scope 1 on P2");
    const std::optional<PageId> p3 = findPageId("P3");
    const std::optional<PageId> p2 = findPageId("P2");
    // With true the displays move to the second page, which the next step checks for Scope 2; with
    // false, as for Zwei later, they are closed.
    if (p3 && p2) deletePage(*p3, *p2, true);
    break;
  }
  case 190: {
    testCheckLayout("P3 deleted, displays moved to P2");
    testReport(!findPageId("P3") && onPage("Scope 2", "P2"), "Scope 2 on P2");
    const DisplayState* scope = findDisplay("Scope 2");
    // Being on the right page is not enough: the display's window must also be drawn in a viewport
    // other than the main one, and 0 does not pass either.
    testReport(scope && dock.model.viewport(displayWindowName(*scope)) != dock::DockModel::kMainViewport &&
                   dock.model.viewport(displayWindowName(*scope)) != 0,
               "Scope 2 shown in the window of P2");
    // Only the title changes. The next step checks that the page is found under the new name and
    // has kept its own window.
    if (PageState* page = pageNamed("P2")) page->title = "Zwei";
    break;
  }
  case 220: {
    testCheckLayout("P2 renamed to Zwei");
    const PageState* page = pageNamed("Zwei");
    testReport(page && !isInMainWindow(pageWindowName(*page)), "Zwei is still an own window");
    const std::optional<PageId> zwei = findPageId("Zwei");
    const std::optional<PageId> first = findPageId("Page 1");
    if (zwei && first) deletePage(*zwei, *first, false);
    break;
  }
  case 250:
    testCheckLayout("Zwei (own window) deleted with its displays");
    // All three had come to this page: Values 1 at frame 60, Scope 1 at 130 and Scope 2 when P3
    // was deleted at 160.
    testReport(!findDisplay("Scope 1") && !findDisplay("Values 1") && !findDisplay("Scope 2"),
               "its 3 displays are closed");
    newPage("");
    break;
  case 280:
    testCheckLayout("new page after deleting a page taken out");
    // P3 and Zwei are gone, so Page 1 and the new page are left, the new one last.
    testReport(pages.size() == 2 && isInMainWindow(pageWindowName(pages.back())),
               "the new page is a tab of the main window");
    newDisplay(DisplayKind::Bars, "");
    newDisplay(DisplayKind::Numeric, "");
    break;
  case 310: {
    testCheckLayout("bars and values on the new page");
    const DisplayState* bars = findDisplay("Bars 1");
    testReport(bars && !pages.empty() && bars->page == pages.back().id,
               "Bars 1 on the new page");
    if (!pages.empty()) undockPage(&pages.back());
    break;
  }
  case 340:
    testCheckLayout("new page taken out");
    // Saved with the second page taken out, so that opening the file can show whether its own
    // window comes back.
    testReport(saveProject(file), "saved");
    break;
  case 360:
    testCheckLayout("after saving");
    testReport(!hasUnsavedChanges(), "not modified after saving");
    openProject(file);
    break;
  case 420:
    testCheckLayout("opened again");
    // Opening replaces the pages, so what is checked here comes from the file.
    testReport(pages.size() == 2 && !isInMainWindow(pageWindowName(pages.back())),
               "the second page is an own window again");
    testReport(!hasUnsavedChanges(), "not modified after opening");
    moveDisplayToPage("Bars 1", "Page 1");
    break;
  case 450:
    testCheckLayout("Bars 1 moved to Page 1");
    testReport(hasUnsavedChanges(), "modified after moving a display");
    // Closing a page's own window does not delete it: the next step expects it back as a tab.
    if (!pages.empty()) pages.back().open = false;
    break;
  case 480:
    testCheckLayout("own window closed");
    testReport(!pages.empty() && isInMainWindow(pageWindowName(pages.back())), "a tab again");
    break;
  case 485:
    if (!pages.empty()) requestDeletePage(pages.back().id, pages.front().id);
    break;
  case 490:
    // The sum over all steps, from the layout checks and the single reports alike.
    log("test result: " + std::to_string(testFailures) + " failure(s)");
    std::fprintf(stderr, "test result: %d failure(s)\n", testFailures);
    break;
  default: break;
  }
}

} // namespace q7::gui
