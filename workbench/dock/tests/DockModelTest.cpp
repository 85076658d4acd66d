// The dock model without ImGui: trees, class rules, requests and the saved text.
#include <gtest/gtest.h>

#include <cmath>

#include "workbench/dock/DockModel.h"

namespace q7::dock {
namespace {

constexpr Id kMain = 0x1000;
constexpr Id kPage0 = 0x2000;
constexpr Id kPage1 = 0x3000;

// The workbench's default: "Signals" left 0.24, "Log" bottom 0.22, pages in the centre,
// and a page with its scopes left and other displays right at 0.3.
struct DefaultLayout {
  DockModel model;
  Id left = 0, bottom = 0, centre = 0, pageLeft = 0, pageRight = 0;

  DefaultLayout() {
    model.setWindowKinds({{"###page", WindowKind::Page}, {"###display", WindowKind::Display}});
    model.addNode(kMain, true);
    model.setNodeSize(kMain, 1600, 930);
    Id rest = 0;
    left = model.splitNode(kMain, Direction::Left, 0.24f, &rest);
    bottom = model.splitNode(rest, Direction::Down, 0.22f, &centre);
    model.dockWindow("Signals", left);
    model.dockWindow("Log", bottom);
    model.dockWindow("Page 1###page0", centre);
    model.dockWindow("Page 2###page1", centre);
    model.finish(kMain);
    model.addNode(kPage0, false);
    pageRight = model.splitNode(kPage0, Direction::Right, 0.3f, &pageLeft);
    model.dockWindow("Scope 1###display0", pageLeft);
    model.dockWindow("Values 1###display1", pageRight);
    model.dockWindow("Values 2###display2", pageRight);
    model.addNode(kPage1, false);
  }

  // One frame in which every window is begun, as the workbench's frame does.
  void frame(int number) {
    model.layout(kMain, {0, 20, 1600, 930}, 20, "host", DockModel::kMainViewport, number);
    for (const char* name : {"Signals", "Log", "Page 1###page0", "Page 2###page1"})
      model.begin(name, model.kindOf(identityOf(name)), false, number);
    model.layout(kPage0, model.node(centre)->content, 20, "Page 1###page0", DockModel::kMainViewport, number);
    for (const char* name : {"Scope 1###display0", "Values 1###display1", "Values 2###display2"})
      model.begin(name, WindowKind::Display, true, number);
  }
};

TEST(DockModel, DefaultLayoutTreeAndFractions) {
  DefaultLayout d;
  d.frame(1);
  const DockModel& m = d.model;
  const Node* root = m.node(kMain);
  ASSERT_TRUE(root && root->split);
  EXPECT_FALSE(root->vertical);
  EXPECT_FLOAT_EQ(root->ratio, 0.24f);
  EXPECT_EQ(root->first, d.left);
  const Node* rest = m.node(root->second);
  ASSERT_TRUE(rest && rest->split && rest->vertical);
  EXPECT_FLOAT_EQ(rest->ratio, 0.78f); // the bottom part is 0.22
  EXPECT_EQ(rest->first, d.centre);
  EXPECT_EQ(rest->second, d.bottom);
  EXPECT_EQ(m.centralNode(kMain), d.centre);
  EXPECT_FLOAT_EQ(m.node(d.left)->rect.w, std::floor(1600 * 0.24f));
  EXPECT_NEAR(m.node(d.bottom)->rect.h, 930 * 0.22f, 1.0f);
  EXPECT_EQ(m.node(d.centre)->tabs, (std::vector<std::string>{"###page0", "###page1"}));
  EXPECT_EQ(m.node(d.centre)->selected, "###page0");

  // Scopes left, the values displays right as tabs of one leaf.
  EXPECT_EQ(m.dockNode("Scope 1###display0"), d.pageLeft);
  EXPECT_EQ(m.dockNode("Values 1###display1"), d.pageRight);
  EXPECT_EQ(m.node(d.pageRight)->tabs.size(), 2u);
  EXPECT_NEAR(m.node(d.pageRight)->rect.w, m.node(d.pageLeft)->rect.w * 0.3f / 0.7f, 1.0f);
  EXPECT_LT(m.node(d.pageLeft)->rect.x, m.node(d.pageRight)->rect.x);
  EXPECT_EQ(m.rootNode("Values 1###display1"), kPage0);
  EXPECT_EQ(m.hostWindow(d.pageRight), "Page 1###page0");
  EXPECT_EQ(m.hostWindow(0x12345), "");
  // Displays in a page docked in the main window share the main viewport.
  EXPECT_EQ(m.viewport("Scope 1###display0"), DockModel::kMainViewport);
  EXPECT_EQ(m.otherViewports(1), 0);
}

TEST(DockModel, ClassRulesKeepDisplaysInPagesAndPagesInTheCentre) {
  DefaultLayout d;
  DockModel& m = d.model;
  EXPECT_FALSE(m.dockWindow("Scope 9###display9", d.centre));
  EXPECT_FALSE(m.dockWindow("Scope 9###display9", d.left));
  EXPECT_FALSE(m.dockWindow("Page 3###page3", d.pageLeft));
  EXPECT_FALSE(m.dockWindow("Page 3###page3", d.left)); // pages only into the central leaf
  EXPECT_FALSE(m.dockWindow("Signals", d.pageLeft));
  EXPECT_TRUE(m.dockWindow("Scope 9###display9", d.pageLeft));
  EXPECT_TRUE(m.dockWindow("Page 3###page3", d.centre));
  // A dock request that the rules refuse leaves the window where it is.
  m.setNextDock("Values 1###display1", d.centre, true);
  d.frame(1);
  EXPECT_EQ(m.dockNode("Values 1###display1"), d.pageRight);
}

TEST(DockModel, SerializeParseSerializeIsIdentical) {
  DefaultLayout d;
  d.frame(1);
  d.model.undock("Values 2###display2");
  d.model.floatingMoved("Values 2###display2", {300, 200, 640, 480});
  const std::string text = d.model.serialize();
  DockModel read;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t end = text.find('\n', from);
    read.parseLine(std::string_view(text).substr(from, end - from));
    from = end + 1;
  }
  EXPECT_TRUE(read.consistent());
  EXPECT_EQ(read.serialize(), text);
  EXPECT_NE(text.find("Float x=300 y=200 w=640 h=480 name=###display2"), std::string::npos) << text;
  // A cut text is not taken for a layout.
  DockModel cut;
  cut.parseLine(text.substr(0, text.find('\n')));
  cut.parseLine("Split id=0x00001000 parent=0x00000000 space=0x00001000 vertical=0 ratio=0.2400 first=0x1 second=0x2");
  EXPECT_FALSE(cut.consistent());
}

TEST(DockModel, UndockThenCloseRequestRedocksAPage) {
  DefaultLayout d;
  DockModel& m = d.model;
  d.frame(1);
  m.undock("Page 2###page1");
  EXPECT_FALSE(m.docked("Page 2###page1"));
  Placement p = m.begin("Page 2###page1", WindowKind::Page, true, 2);
  EXPECT_TRUE(p.floating);
  EXPECT_NE(m.viewport("Page 2###page1"), DockModel::kMainViewport);
  EXPECT_EQ(m.otherViewports(2), 1);
  // Its own window's close button (bound to `open`) closes it ...
  m.requestClose("Page 2###page1");
  p = m.begin("Page 2###page1", WindowKind::Page, true, 3);
  EXPECT_TRUE(p.closeNow);
  // ... and the workbench answers with a redock into the centre.
  m.setNextDock("Page 2###page1", kMain, true);
  p = m.begin("Page 2###page1", WindowKind::Page, false, 4);
  EXPECT_TRUE(p.docked);
  EXPECT_EQ(m.dockNode("Page 2###page1"), d.centre);
  EXPECT_EQ(m.rootNode("Page 2###page1"), kMain);
  EXPECT_EQ(m.viewport("Page 2###page1"), DockModel::kMainViewport);
  // A close request for a docked window does nothing.
  m.requestClose("Page 2###page1");
  EXPECT_FALSE(m.begin("Page 2###page1", WindowKind::Page, true, 5).closeNow);
}

TEST(DockModel, ForgetAndRemoveNodeLeaveNoTrace) {
  DefaultLayout d;
  DockModel& m = d.model;
  d.frame(1);
  m.forgetWindow("Page 1###page0");
  m.removeNode(kPage0);
  const std::string text = m.serialize();
  EXPECT_EQ(text.find("###page0"), std::string::npos) << text;
  char id[16];
  std::snprintf(id, sizeof id, "0x%08X", kPage0);
  EXPECT_EQ(text.find(id), std::string::npos) << text;
  EXPECT_FALSE(m.exists("Page 1###page0"));
  EXPECT_FALSE(m.docked("Scope 1###display0"));
  EXPECT_TRUE(m.consistent());
}

TEST(DockModel, AnEmptiedLeafGivesItsPlaceToItsSibling) {
  DefaultLayout d;
  DockModel& m = d.model;
  d.frame(1);
  m.undock("Values 1###display1");
  m.undock("Values 2###display2");
  // The page space is one leaf again; the central leaf stays even when emptied.
  const Node* root = m.node(kPage0);
  ASSERT_TRUE(root);
  EXPECT_FALSE(root->split);
  EXPECT_TRUE(root->central);
  EXPECT_EQ(m.dockNode("Scope 1###display0"), kPage0);
  // Dropped onto the right edge it splits the leaf again.
  EXPECT_TRUE(m.dockInto("Values 1###display1", kPage0, Direction::Right));
  ASSERT_TRUE(m.node(kPage0)->split);
  EXPECT_EQ(m.rootNode("Values 1###display1"), kPage0);
  EXPECT_EQ(m.node(m.node(kPage0)->second)->tabs, std::vector<std::string>{"###display1"});
  EXPECT_TRUE(m.consistent());
}

TEST(DockModel, FocusSelectsTheTabAndItsPage) {
  DefaultLayout d;
  DockModel& m = d.model;
  d.frame(1);
  m.focus("Page 2###page1");
  EXPECT_EQ(m.node(d.centre)->selected, "###page1");
  m.focus("Values 2###display2");
  EXPECT_EQ(m.node(d.pageRight)->selected, "###display2");
  EXPECT_EQ(m.node(d.centre)->selected, "###page0");
  // Hidden tabs are not shown.
  d.frame(2);
  EXPECT_FALSE(m.begin("Values 1###display1", WindowKind::Display, true, 2).visible);
  EXPECT_TRUE(m.begin("Values 2###display2", WindowKind::Display, true, 2).visible);
}

// The model as a layout text leaves it, read line by line.
DockModel readText(const std::string& text) {
  DockModel read;
  read.setWindowKinds({{"###page", WindowKind::Page}, {"###display", WindowKind::Display}});
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t end = text.find('\n', from);
    read.parseLine(std::string_view(text).substr(from, end - from));
    from = end + 1;
  }
  return read;
}

TEST(DockModel, APlaceFromTheLayoutTextWinsOverARequestForTheFirstUse) {
  DefaultLayout d;
  d.frame(1);
  d.model.focus("Page 1###page0"); // the first page shown when it was saved
  d.model.undock("Values 2###display2");
  d.model.floatingMoved("Values 2###display2", {746, 322, 847, 683});
  DockModel read = readText(d.model.serialize());
  ASSERT_TRUE(read.consistent());
  EXPECT_TRUE(read.window("Values 2###display2")->fromText);
  // The workbench asks every page into the centre on its first use, each frame;
  // the tab that was shown stays shown.
  for (const char* page : {"Page 1###page0", "Page 2###page1"}) {
    read.setNextDock(page, d.centre, false);
    read.begin(page, WindowKind::Page, false, 1);
  }
  EXPECT_EQ(read.node(d.centre)->selected, "###page0");
  // A window the text does not know docks on its first use, as before.
  ASSERT_NE(read.node(kPage1), nullptr);
  read.setNextDock("Values 3###display3", kPage1, false);
  EXPECT_TRUE(read.begin("Values 3###display3", WindowKind::Display, true, 1).docked);
  // A floating window read keeps its rect; a cleared model forgets where it came from.
  const Placement floating = read.begin("Values 2###display2", WindowKind::Display, true, 1);
  EXPECT_TRUE(floating.floating);
  EXPECT_EQ(floating.rect, (Rect{746, 322, 847, 683}));
  read.clear();
  EXPECT_FALSE(read.window("Values 2###display2")->fromText);
}

TEST(DockModel, ClampIntoMovesAndCutsARectIntoTheArea) {
  const Rect area{0, 20, 1000, 680};
  struct Case {
    Rect rect, expected;
  };
  const Case cases[] = {
      {{746, 322, 200, 300}, {746, 322, 200, 300}}, // inside: unchanged
      {{746, 322, 847, 683}, {153, 20, 847, 680}},  // too far right and too tall
      {{-50, 5, 300, 200}, {0, 20, 300, 200}},      // above and left of it
      {{2000, 900, 1200, 100}, {0, 600, 1000, 100}},
  };
  for (const Case& c : cases) EXPECT_EQ(clampInto(c.rect, area), c.expected) << c.rect.x << "," << c.rect.y;
}

TEST(DockModel, IdentityIsTheNameFromThreeHashes) {
  EXPECT_EQ(identityOf("Renamed###page4"), "###page4");
  EXPECT_EQ(identityOf("Signals"), "Signals");
  DefaultLayout d;
  EXPECT_EQ(d.model.kindOf("###display3"), WindowKind::Display);
  EXPECT_EQ(d.model.kindOf("###page3"), WindowKind::Page);
  EXPECT_EQ(d.model.kindOf("Log"), WindowKind::Panel);
  EXPECT_EQ(DockModel().kindOf("###page3"), WindowKind::Panel); // until the program says so
  d.frame(1);
  EXPECT_EQ(d.model.dockNode("Renamed###page1"), d.centre);
}

} // namespace
} // namespace q7::dock
