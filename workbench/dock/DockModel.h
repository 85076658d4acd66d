#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The dock layer's model: dock spaces as trees of split and leaf nodes, the
// windows docked into them or floating, the class rules, the requests of the
// builder and the test hooks, and the saved text. No ImGui here, so all of
// it is reachable from plain tests; Dock.h draws it.
namespace q7::dock {

using Id = std::uint32_t;

// What may dock where: panels ("Signals", "Log") and pages only into the
// main space (pages only into its central leaf), displays only into page spaces.
enum class WindowKind : std::uint8_t { Panel, Page, Display };
enum class Direction : std::uint8_t { Left, Right, Up, Down };

struct Rect {
  float x = 0, y = 0, w = 0, h = 0;
  bool contains(float px, float py) const { return px >= x && py >= y && px < x + w && py < y + h; }
  bool operator==(const Rect&) const = default;
};

// The rectangle moved and, where it is larger, cut so that it lies within `area`.
Rect clampInto(Rect rect, const Rect& area);

// A window's identity: its name from "###" on, or the whole name, so a new
// title keeps its place.
std::string_view identityOf(std::string_view name);
// The windows of one kind: those whose identity begins with `prefix`.
struct KindPrefix {
  std::string prefix;
  WindowKind kind = WindowKind::Panel;
};
// 32-bit FNV-1a, for the ids the layer makes itself (child nodes, viewports).
Id hashText(std::string_view text, Id seed = 2166136261u);

struct Node {
  Id id = 0;
  Id parent = 0; // 0 for a space's root
  Id space = 0;
  bool split = false;
  bool vertical = false; // a split: children above and below (else left and right)
  float ratio = 0.5f;    // a split: the first child's share
  Id first = 0, second = 0;
  bool central = false;
  std::vector<std::string> tabs; // leaf: window identities in tab order
  std::string selected;          // leaf: the identity of the shown tab
  // Computed by layout(): the node's area; for a leaf its tab bar and content.
  Rect rect, tabBar, content;
};

struct Space {
  Id id = 0;
  bool main = false;        // the main window's space, else a page's
  std::string host;         // name of the window that submitted it last
  Id hostViewport = 0;      // viewport of that window, for the queries
  float width = 0, height = 0; // as the builder sized it
  int lastFrame = -1;       // submitted in this frame (drawn, or kept alive)
};

struct Window {
  std::string identity;
  std::string name; // last full name begun
  WindowKind kind = WindowKind::Panel;
  Id node = 0;          // 0: not docked
  bool floating = false; // taken out: a window of its own
  Rect floatRect;
  bool placed = false;  // floatRect holds a real place
  bool fromText = false; // the layout text read last gave its place
  // Requests.
  Id dockTarget = 0;
  bool dockAlways = false;
  bool closeRequest = false;
  bool tabCloseClicked = false;
  bool contextRequest = false;
  // This run only.
  bool used = false;    // begun at least once (the window exists)
  int lastFrame = -1;   // frame of the last begin (active in that frame)
  bool hasCloseButton = false;
  Rect rect;            // last rect it was given
};

// What begin() tells the drawing of one window in one frame.
struct Placement {
  bool docked = false;
  bool floating = false;
  bool visible = true;  // docked on a hidden tab or in a hidden space: false
  bool closeNow = false; // the window's close was asked for (tab button, close request)
  Rect rect;
};

class DockModel {
public:
  static constexpr Id kMainViewport = 0x11111111u; // ImGui's id of the main viewport

  // The program names its windows: it tells which names are pages and which
  // displays, for windows the layout knows before they are first drawn. Any
  // other window is a panel.
  void setWindowKinds(std::vector<KindPrefix> prefixes) { kindPrefixes_ = std::move(prefixes); }
  WindowKind kindOf(std::string_view identity) const;

  // ---- builder (mirrors what the layout code of the workbench calls) ----
  void removeNode(Id id);
  // A space's root: a leaf marked central.
  void addNode(Id id, bool mainSpace);
  void setNodeSize(Id id, float width, float height);
  // Splits a leaf; the part towards `dir` gets `ratio` of it. Returns the
  // new leaf at `dir` and writes the remaining one (which keeps the tabs and
  // the central mark) to *remaining.
  Id splitNode(Id id, Direction dir, float ratio, Id* remaining);
  // Docks now (builder use); false when the class rules refuse.
  bool dockWindow(std::string_view name, Id nodeId);
  void finish(Id id) { (void)id; }

  // ---- requests ----
  // Dock when the window is next begun: always, or only when it was never
  // used and the layout text gave it no place.
  void setNextDock(std::string_view name, Id nodeId, bool always);
  // The window becomes a window of its own, where it was.
  void undock(std::string_view name);
  // As if its own window's close button were pressed; only floating windows.
  void requestClose(std::string_view name);
  // Selects its tab, and the tab of the page that holds it.
  void focus(std::string_view name);
  // Drops every trace of a window (its tab, its requests, its saved place).
  void forgetWindow(std::string_view name);
  // A tab dropped onto a leaf (dir empty) or onto one of its edges (a split).
  bool dockInto(std::string_view name, Id leaf, std::optional<Direction> dir);

  // ---- frame ----
  // Computes node rects of a space over its area; tab bars `tabHeight` high,
  // `gap` pixels between the two parts of a split for its splitter.
  void layout(Id spaceId, Rect area, float tabHeight, std::string_view hostName, Id hostViewport, int frame,
              float gap = 0);
  // Applies the window's pending requests and says where it goes.
  Placement begin(std::string_view name, WindowKind kind, bool hasClose, int frame);
  // What the user did on a window of its own (moved, resized).
  void floatingMoved(std::string_view name, Rect rect);

  // ---- queries ----
  const Node* node(Id id) const;
  Node* node(Id id);
  const Space* space(Id id) const;
  const Window* window(std::string_view name) const;
  Window* window(std::string_view name);
  Id rootOf(Id nodeId) const;
  // The leaf a page may dock into: the main space's central leaf.
  Id centralNode(Id spaceId) const;
  bool exists(std::string_view name) const;
  bool docked(std::string_view name) const;
  Id dockNode(std::string_view name) const;
  Id rootNode(std::string_view name) const;
  std::string hostWindow(Id nodeId) const; // empty: no node or no host
  Id viewport(std::string_view name) const; // 0 when the window does not exist
  // Viewports of windows of their own that are alive in `frame`, other than the main one.
  int otherViewports(int frame) const;
  std::optional<Rect> tabRect(std::string_view name) const;
  bool tabVisible(std::string_view name) const; // its tab is the shown one and its space is shown
  std::vector<Id> leaves(Id spaceId) const;
  std::vector<Id> splits(Id spaceId) const;
  bool accepts(Id nodeId, WindowKind kind) const;
  bool empty() const { return nodes_.empty(); }
  const std::map<Id, Space>& spaces() const { return spaces_; }
  const std::map<std::string, Window, std::less<>>& windows() const { return windows_; }
  // Every split has both children, every node its space: a read text may be cut or edited.
  bool consistent() const;
  void clear();

  // ---- saved text: lines of our section, without its header ----
  std::string serialize() const;
  void parseLine(std::string_view line);

  // Set by the drawing: per leaf, the x-range of each tab in its bar.
  std::map<std::string, Rect> tabRects;

private:
  void detach(Window& window);
  void collapseEmpty(Id leafId);
  void removeSubtree(Id id);
  void dockAt(Window& window, Node& leaf, bool select);
  Window& ensureWindow(std::string_view name);
  void layoutNode(Id id, Rect area, float tabHeight, float gap);

  std::map<Id, Node> nodes_;
  std::map<Id, Space> spaces_;
  std::map<std::string, Window, std::less<>> windows_;
  std::vector<KindPrefix> kindPrefixes_;
};

} // namespace q7::dock
