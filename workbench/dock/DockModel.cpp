/*
 * Keeps a docking layout as plain data: trees of splits and leaves grouped into spaces, and
 * windows that sit as tabs in a leaf or float on their own. Nodes, spaces and windows refer to one
 * another by id or identity, so a change to a tree has to mend the links on both sides. In a
 * frame, layout gives a space's nodes their rects and stamps the frame number; begin then tells a
 * window whether it is docked, shown and where. Dock and close requests wait in the window until
 * its next begin. serialize writes the layout as lines, and parseLine reads them back one at a
 * time.
 */
#include "workbench/dock/DockModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace q7::dock {
namespace {

// The 0x prefix and eight digits read back through idField, since strtoul in base 16 accepts the
// prefix.
std::string hex(Id id) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", id);
  return text;
}

// "key=value" fields of a saved line; the name comes last and may hold blanks.
std::string_view field(std::string_view line, std::string_view key) {
  // The leading blank ties the key to the start of a field, so "id=" is not found inside a longer
  // key that ends in "id". The searched text must therefore have a blank before its first field
  // too, which parseLine adds.
  const std::string tag = " " + std::string(key) + "=";
  const std::size_t at = line.find(tag);
  if (at == std::string_view::npos) return {};
  const std::size_t from = at + tag.size();
  if (key == "name") return line.substr(from);
  const std::size_t to = line.find(' ', from);
  return line.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from);
}

// A missing or unreadable field gives 0, which the callers treat as "no node".
Id idField(std::string_view line, std::string_view key) {
  std::string text(field(line, key));
  return static_cast<Id>(std::strtoul(text.c_str(), nullptr, 16));
}

// The fallback serves both a missing field and one that does not start with a number; strtof
// leaves end at the start in the second case.
float floatField(std::string_view line, std::string_view key, float fallback) {
  std::string text(field(line, key));
  if (text.empty()) return fallback;
  char* end = nullptr;
  const float value = std::strtof(text.c_str(), &end);
  return end == text.c_str() ? fallback : value;
}

} // namespace

// Shrinks before it moves: a rect wider than the area would give std::clamp an upper bound below
// its lower one, which it does not allow. With an area of x 0, w 800, a rect of x 700, w 300 ends
// at x 500.
Rect clampInto(Rect rect, const Rect& area) {
  rect.w = std::min(rect.w, area.w);
  rect.h = std::min(rect.h, area.h);
  rect.x = std::clamp(rect.x, area.x, area.x + area.w - rect.w);
  rect.y = std::clamp(rect.y, area.y, area.y + area.h - rect.h);
  return rect;
}

// "Title###log" and "Other###log" both give "###log", so a window keeps its entry while its
// visible title changes. The result is a view into the argument and lives no longer than that
// text.
std::string_view identityOf(std::string_view name) {
  const std::size_t at = name.find("###");
  return at == std::string_view::npos ? name : name.substr(at);
}

// FNV-1a with the seed as its starting state. The cast to unsigned char keeps bytes above 127 from
// being sign-extended into the upper bits.
Id hashText(std::string_view text, Id seed) {
  Id hash = seed;
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

WindowKind DockModel::kindOf(std::string_view identity) const {
  // The first matching prefix wins, so a longer prefix has to stand before a shorter one that it
  // begins with.
  for (const KindPrefix& entry : kindPrefixes_)
    if (identity.starts_with(entry.prefix)) return entry.kind;
  return WindowKind::Panel;
}

// ---- builder ----

void DockModel::removeNode(Id id) {
  Node* found = node(id);
  if (!found) return;
  // Read now, because removeSubtree erases the node that found points to.
  const Id parent = found->parent;
  removeSubtree(id);
  spaces_.erase(id);
  if (parent != 0) {
    // Only a space's root is removed by the builder; an inner node goes with its split.
    if (Node* p = node(parent); p && p->split) {
      if (p->first == id) p->first = 0;
      if (p->second == id) p->second = 0;
    }
  }
}

void DockModel::removeSubtree(Id id) {
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return;
  // A copy, since the erase ends the life of the node while its tabs and children are still
  // needed. The windows keep their entries with node 0, and their next begin turns them into
  // floating ones unless a dock request places them.
  Node removed = it->second;
  nodes_.erase(it);
  for (const std::string& identity : removed.tabs) {
    auto w = windows_.find(identity);
    if (w != windows_.end()) w->second.node = 0;
  }
  if (removed.split) {
    removeSubtree(removed.first);
    removeSubtree(removed.second);
  }
}

void DockModel::addNode(Id id, bool mainSpace) {
  // Any earlier space under this id goes first, which frees the windows docked in it. The new root
  // shares its id with the space and starts as the central leaf.
  removeNode(id);
  Node root;
  root.id = id;
  root.space = id;
  root.central = true;
  nodes_[id] = root;
  Space& space = spaces_[id];
  space.id = id;
  space.main = mainSpace;
}

void DockModel::setNodeSize(Id id, float width, float height) {
  if (auto it = spaces_.find(id); it != spaces_.end()) {
    it->second.width = width;
    it->second.height = height;
  }
}

Id DockModel::splitNode(Id id, Direction dir, float ratio, Id* remaining) {
  Node* parent = node(id);
  if (!parent || parent->split) return 0;
  // The split node keeps its own id and its children get ids hashed from it, so the same sequence
  // of splits gives the same ids in every run.
  const Id a = hashText("first", id);
  const Id b = hashText("second", id);
  const bool towardsFirst = dir == Direction::Left || dir == Direction::Up;
  Node at, rest;
  at.id = towardsFirst ? a : b;
  rest.id = towardsFirst ? b : a;
  for (Node* child : {&at, &rest}) {
    child->parent = id;
    child->space = parent->space;
  }
  // The side that remains inherits the tabs, the selection and the central mark; the new leaf
  // starts empty.
  rest.tabs = std::move(parent->tabs);
  rest.selected = std::move(parent->selected);
  rest.central = parent->central;
  parent->tabs.clear();
  parent->selected.clear();
  parent->central = false;
  parent->split = true;
  parent->vertical = dir == Direction::Up || dir == Direction::Down;
  // The stored ratio is the share of the first child, whichever side is new. Splitting to the
  // Right with 0.25 makes the new leaf the second child and stores 0.75. The clamp leaves both
  // sides at least a twentieth.
  parent->ratio = std::clamp(towardsFirst ? ratio : 1.0f - ratio, 0.05f, 0.95f);
  parent->first = a;
  parent->second = b;
  // The moved windows still name the old leaf, which is now a split and holds no tabs.
  for (const std::string& identity : rest.tabs)
    if (auto w = windows_.find(identity); w != windows_.end()) w->second.node = rest.id;
  const Id atId = at.id;
  if (remaining) *remaining = rest.id;
  nodes_[at.id] = std::move(at);
  nodes_[rest.id] = std::move(rest);
  return atId;
}

bool DockModel::dockWindow(std::string_view name, Id nodeId) {
  // The window gets an entry even when docking is refused, with its kind taken from the name
  // prefix until begin states the real one. In a leaf that already has tabs, the new one stays in
  // the back.
  Window& w = ensureWindow(name);
  Node* leaf = node(nodeId);
  if (!leaf || leaf->split || !accepts(nodeId, w.kind)) return false;
  dockAt(w, *leaf, leaf->tabs.empty());
  return true;
}

// ---- requests ----

void DockModel::setNextDock(std::string_view name, Id nodeId, bool always) {
  // Only stored here. The next begin uses the request or drops it, and a second call before then
  // replaces the first.
  Window& w = ensureWindow(name);
  w.dockTarget = nodeId;
  w.dockAlways = always;
}

void DockModel::undock(std::string_view name) {
  Window* w = window(name);
  if (!w || w->floating) return;
  // The place where the window was last shown becomes its floating rect, so it comes loose where
  // the user saw it. A window that was not shown yet has no size here and keeps its old floating
  // rect.
  const Rect where = w->rect;
  detach(*w);
  w->floating = true;
  if (where.w > 0 && where.h > 0) {
    w->floatRect = where;
    w->placed = true;
  }
}

void DockModel::requestClose(std::string_view name) {
  // Docked windows ignore the request. begin reports it once as closeNow, and only for a window
  // with a close button.
  if (Window* w = window(name); w && w->floating) w->closeRequest = true;
}

void DockModel::focus(std::string_view name) {
  Window* w = window(name);
  if (!w || w->node == 0) return;
  Node* leaf = node(w->node);
  if (!leaf) return;
  // Selecting the tab is not enough if the leaf lies in a page that is itself a hidden tab, so the
  // page hosting the space is focused in turn, up to the main space or a floating page.
  leaf->selected = w->identity;
  const Space* s = space(leaf->space);
  if (s && !s->main && !s->host.empty()) focus(s->host);
}

void DockModel::forgetWindow(std::string_view name) {
  auto it = windows_.find(identityOf(name));
  if (it == windows_.end()) return;
  // Has to come before the erase: it takes the tab out of its leaf, which may then collapse.
  detach(it->second);
  windows_.erase(it);
}

bool DockModel::dockInto(std::string_view name, Id leafId, std::optional<Direction> dir) {
  Window* w = window(name);
  Node* leaf = node(leafId);
  if (!w || !leaf || leaf->split || !accepts(leafId, w->kind)) return false;
  if (dir && w->kind == WindowKind::Page) return false; // pages only as tabs of the central leaf
  if (w->node == leafId && !dir) return true;
  detach(*w);
  w->floating = false;
  // detach may have collapsed the leaf the window came from. That erases its sibling's id as well,
  // since the sibling moves into the parent's id, so the target has to be looked up again and may
  // be gone.
  leaf = node(leafId);
  if (!leaf) return false;
  Id target = leafId;
  if (dir) {
    const bool wasCentral = leaf->central;
    // The new half holds the dragged window, and the tabs that were there stay in the other half.
    target = splitNode(leafId, *dir, 0.5f, nullptr);
    (void)wasCentral;
  }
  dockAt(*w, *node(target), true);
  return true;
}

// ---- frame ----

void DockModel::layout(Id spaceId, Rect area, float tabHeight, std::string_view hostName, Id hostViewport,
                       int frame, float gap) {
  auto it = spaces_.find(spaceId);
  if (it == spaces_.end()) return;
  it->second.host = std::string(hostName);
  it->second.hostViewport = hostViewport;
  // begin shows a docked window only if this stamp equals its own frame number, so a space must be
  // laid out before the windows in it begin.
  it->second.lastFrame = frame;
  layoutNode(spaceId, area, tabHeight, gap);
}

void DockModel::layoutNode(Id id, Rect area, float tabHeight, float gap) {
  Node* n = node(id);
  if (!n) return;
  n->rect = area;
  if (!n->split) {
    // A central leaf with nothing in it still shows its (empty) bar.
    n->tabBar = {area.x, area.y, area.w, std::min(tabHeight, area.h)};
    // The bar takes at most the whole area, so a leaf lower than a tab bar gets content of height
    // 0 and not a negative one.
    n->content = {area.x, area.y + n->tabBar.h, area.w, std::max(0.0f, area.h - n->tabBar.h)};
    return;
  }
  const Id first = n->first, second = n->second;
  Rect a = area, b = area;
  // The gap is centred on the cut, half taken from each side. For a width of 1000, ratio 0.25 and
  // gap 4, the cut is 250: the first child is 248 wide, the second starts at 252 and is 748 wide.
  // The floor puts the cut at a whole distance from the edge, and the max calls keep a very small
  // area from giving negative sizes.
  const float half = gap / 2;
  if (n->vertical) {
    const float cut = std::floor(area.h * n->ratio);
    a.h = std::max(0.0f, cut - half);
    b.y = area.y + cut + half;
    b.h = std::max(0.0f, area.h - cut - half);
  } else {
    const float cut = std::floor(area.w * n->ratio);
    a.w = std::max(0.0f, cut - half);
    b.x = area.x + cut + half;
    b.w = std::max(0.0f, area.w - cut - half);
  }
  layoutNode(first, a, tabHeight, gap);
  layoutNode(second, b, tabHeight, gap);
}

Placement DockModel::begin(std::string_view name, WindowKind kind, bool hasClose, int frame) {
  Window& w = ensureWindow(name);
  // The title may differ from the last frame under the same identity. The caller's kind replaces
  // the one guessed from the prefix before accepts is asked.
  w.name = std::string(name);
  w.kind = kind;
  w.hasCloseButton = hasClose;
  // A place the layout text gave is the window's own, as a saved one is: a
  // request for a first use passes it by (and so leaves its tab bar's choice).
  if (w.dockTarget != 0 && (w.dockAlways || (!w.used && !w.fromText))) {
    Id target = w.dockTarget;
    Node* n = node(target);
    // A request for a space's root that is split docks into its central leaf.
    if (n && n->split) target = centralNode(n->space);
    if (Node* leaf = node(target); leaf && !leaf->split && accepts(target, kind)) {
      if (w.node != target) {
        detach(w);
        dockAt(w, *node(target), true);
      } else {
        // Already in the right leaf, so the request just brings the tab to the front. With
        // dockAlways this happens at each begin that follows such a request.
        leaf->selected = w.identity;
      }
      w.floating = false;
    }
  }
  // Cleared whether or not the request was met. Since used is set too, a request for the first use
  // gets a single chance.
  w.dockTarget = 0;
  w.dockAlways = false;
  w.used = true;
  w.lastFrame = frame;

  Placement placement;
  // Both flags are reset below even if the window has no close button, so an old click cannot
  // close it once it gains one.
  placement.closeNow = (w.closeRequest || w.tabCloseClicked) && hasClose;
  w.closeRequest = false;
  w.tabCloseClicked = false;
  if (w.node != 0 && node(w.node)) {
    const Node& leaf = *node(w.node);
    const Space* s = space(leaf.space);
    placement.docked = true;
    // Being the selected tab is not enough: in a page that was not laid out this frame, even the
    // front tab is hidden.
    placement.visible = leaf.selected == w.identity && s && s->lastFrame == frame;
    placement.rect = leaf.content;
  } else {
    // A window whose node was removed, or that was never docked, becomes a floating one here.
    if (w.node != 0) w.node = 0;
    w.floating = true;
    placement.floating = true;
    placement.rect = w.floatRect;
  }
  // Remembers the last place shown; undock starts from it.
  if (placement.visible) w.rect = placement.rect;
  return placement;
}

void DockModel::floatingMoved(std::string_view name, Rect rect) {
  // Reports for docked windows are ignored. Setting placed is what makes serialize write the
  // window's rect.
  if (Window* w = window(name); w && w->floating) {
    w->floatRect = rect;
    w->rect = rect;
    w->placed = true;
  }
}

// ---- queries ----

const Node* DockModel::node(Id id) const {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : &it->second;
}
Node* DockModel::node(Id id) {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : &it->second;
}
const Space* DockModel::space(Id id) const {
  auto it = spaces_.find(id);
  return it == spaces_.end() ? nullptr : &it->second;
}
const Window* DockModel::window(std::string_view name) const {
  auto it = windows_.find(identityOf(name));
  return it == windows_.end() ? nullptr : &it->second;
}
Window* DockModel::window(std::string_view name) {
  auto it = windows_.find(identityOf(name));
  return it == windows_.end() ? nullptr : &it->second;
}

Id DockModel::rootOf(Id nodeId) const {
  const Node* n = node(nodeId);
  while (n && n->parent != 0) n = node(n->parent);
  return n ? n->id : 0;
}

Id DockModel::centralNode(Id spaceId) const {
  // The fallback below serves a tree in which no leaf is marked central, as a read text can give:
  // an unsplit root stands in, and a split one gives 0.
  for (const auto& [id, n] : nodes_)
    if (n.space == spaceId && n.central && !n.split) return id;
  const Node* root = node(spaceId);
  return root && !root->split ? spaceId : 0;
}

bool DockModel::exists(std::string_view name) const {
  const Window* w = window(name);
  // An entry alone does not count, since a layout text or a dock request creates one before the
  // window first begins. docked, dockNode and rootNode build on this and answer the same way for
  // such a window.
  return w && w->used;
}
bool DockModel::docked(std::string_view name) const { return exists(name) && window(name)->node != 0; }
Id DockModel::dockNode(std::string_view name) const { return exists(name) ? window(name)->node : 0; }
Id DockModel::rootNode(std::string_view name) const { return rootOf(dockNode(name)); }

std::string DockModel::hostWindow(Id nodeId) const {
  const Space* s = space(rootOf(nodeId));
  return s ? s->host : std::string();
}

Id DockModel::viewport(std::string_view name) const {
  const Window* w = window(name);
  if (!w || !w->used) return 0;
  // Hashing the identity gives a floating window the same viewport id in each frame and under any
  // title.
  if (w->node == 0) return hashText(w->identity, 0x5a17u);
  const Space* s = space(rootOf(w->node));
  if (!s) return 0;
  if (s->main) return kMainViewport;
  // A page's space goes where its page window is; a guard against a cycle of hosts.
  const Window* host = window(s->host);
  if (!host || host == w) return s->hostViewport;
  return viewport(s->host);
}

// Windows of the previous frame still count, because those later in the frame's order have not
// begun yet when this is asked midway.
int DockModel::otherViewports(int frame) const {
  int count = 0;
  for (const auto& [identity, w] : windows_)
    if (w.used && w.node == 0 && w.lastFrame >= frame - 1) ++count;
  return count;
}

std::optional<Rect> DockModel::tabRect(std::string_view name) const {
  auto it = tabRects.find(std::string(identityOf(name)));
  if (it == tabRects.end()) return std::nullopt;
  return it->second;
}

// Says that the tab is the selected one of its leaf, not that its space is shown this frame;
// begin's visible covers both.
bool DockModel::tabVisible(std::string_view name) const {
  const Window* w = window(name);
  if (!w || w->node == 0) return false;
  const Node* leaf = node(w->node);
  return leaf && leaf->selected == w->identity;
}

std::vector<Id> DockModel::leaves(Id spaceId) const {
  std::vector<Id> out;
  std::vector<Id> stack{spaceId};
  while (!stack.empty()) {
    const Node* n = node(stack.back());
    stack.pop_back();
    if (!n) continue;
    if (!n->split) {
      out.push_back(n->id);
    } else {
      // The second child goes on the stack first so that the first one comes off first. The leaves
      // come out from left to right and top to bottom.
      stack.push_back(n->second);
      stack.push_back(n->first);
    }
  }
  return out;
}

std::vector<Id> DockModel::splits(Id spaceId) const {
  std::vector<Id> out;
  for (const auto& [id, n] : nodes_)
    if (n.space == spaceId && n.split) out.push_back(id);
  return out;
}

bool DockModel::accepts(Id nodeId, WindowKind kind) const {
  const Node* n = node(nodeId);
  if (!n) return false;
  const Space* s = space(n->space);
  if (!s) return false;
  switch (kind) {
  case WindowKind::Display: return !s->main;
  case WindowKind::Panel: return s->main;
  // splitNode passes the central mark to the remaining leaf, so pages follow it there and not to
  // the split node.
  case WindowKind::Page: return s->main && n->central;
  }
  return false;
}

void DockModel::clear() {
  nodes_.clear();
  spaces_.clear();
  // What this run knows of the windows (used, requests) stays; their places go.
  for (auto& [identity, w] : windows_) {
    w.node = 0;
    w.floating = false;
    w.placed = false;
    // Lets a window that has not begun yet follow a first-use dock request again.
    w.fromText = false;
  }
  tabRects.clear();
}

// Checks the links in both directions: a child's parent must be a split that names it, and a
// split's two children must exist, differ and name it back. A node without a parent must be the
// root of its space. Tabs and windows are not looked at.
bool DockModel::consistent() const {
  for (const auto& [id, n] : nodes_) {
    if (!space(n.space)) return false;
    if (n.parent == 0 && id != n.space) return false;
    if (n.parent != 0) {
      const Node* p = node(n.parent);
      if (!p || !p->split || (p->first != id && p->second != id)) return false;
    }
    if (n.split) {
      const Node* a = node(n.first);
      const Node* b = node(n.second);
      if (!a || !b || a->parent != id || b->parent != id || n.first == n.second) return false;
    }
  }
  for (const auto& [id, s] : spaces_)
    if (!node(id)) return false;
  return true;
}

// ---- private ----

Window& DockModel::ensureWindow(std::string_view name) {
  // The kind taken from the prefix serves requests that arrive before the window's first begin.
  const std::string_view identity = identityOf(name);
  auto it = windows_.find(identity);
  if (it == windows_.end()) {
    Window w;
    w.identity = std::string(identity);
    w.kind = kindOf(identity);
    it = windows_.emplace(w.identity, std::move(w)).first;
  }
  return it->second;
}

void DockModel::dockAt(Window& w, Node& leaf, bool select) {
  // Docking twice into one leaf adds no second tab, and the first tab of a leaf is selected even
  // without select. The window is not taken out of an earlier leaf here; begin and dockInto call
  // detach for that.
  if (std::find(leaf.tabs.begin(), leaf.tabs.end(), w.identity) == leaf.tabs.end()) leaf.tabs.push_back(w.identity);
  if (select || leaf.selected.empty()) leaf.selected = w.identity;
  w.node = leaf.id;
  w.floating = false;
}

void DockModel::detach(Window& w) {
  const Id leafId = w.node;
  w.node = 0;
  Node* leaf = node(leafId);
  if (!leaf) return;
  auto tab = std::find(leaf->tabs.begin(), leaf->tabs.end(), w.identity);
  if (tab == leaf->tabs.end()) return;
  // The neighbour that slides into the freed position is selected next. Of tabs A, B, C, removing
  // a selected B selects C; removing a selected C gives min(2, 1) = 1, which is B.
  const std::size_t index = static_cast<std::size_t>(tab - leaf->tabs.begin());
  leaf->tabs.erase(tab);
  if (leaf->selected == w.identity)
    leaf->selected = leaf->tabs.empty() ? std::string() : leaf->tabs[std::min(index, leaf->tabs.size() - 1)];
  collapseEmpty(leafId);
}

// An emptied leaf that is neither central nor a root gives its place to its sibling.
void DockModel::collapseEmpty(Id leafId) {
  Node* leaf = node(leafId);
  if (!leaf || !leaf->tabs.empty() || leaf->central || leaf->parent == 0) return;
  Node* parent = node(leaf->parent);
  if (!parent || !parent->split) return;
  const Id siblingId = parent->first == leafId ? parent->second : parent->first;
  Node* sibling = node(siblingId);
  if (!sibling) return;
  // The sibling takes over the parent's id, so the grandparent's link, or the space's root id,
  // stays valid. The copy is needed because both children are erased first. If the root is split
  // into an empty leaf and leaf B, the root itself becomes a leaf with B's tabs, and B's old id is
  // gone.
  Node moved = *sibling;
  const Id parentId = parent->id;
  nodes_.erase(leafId);
  nodes_.erase(siblingId);
  Node& into = nodes_[parentId];
  const Id grand = into.parent;
  moved.id = parentId;
  moved.parent = grand;
  into = moved;
  // What hung below the sibling still names its old id: child nodes of a split, windows of a leaf.
  if (into.split) {
    for (Id child : {into.first, into.second})
      if (Node* c = node(child)) c->parent = parentId;
  } else {
    for (const std::string& identity : into.tabs)
      if (auto w = windows_.find(identity); w != windows_.end()) w->second.node = parentId;
  }
}

// ---- saved text ----

std::string DockModel::serialize() const {
  std::string out;
  for (const auto& [id, s] : spaces_) out += "Space id=" + hex(id) + (s.main ? " main=1\n" : " main=0\n");
  for (const auto& [id, n] : nodes_) {
    if (n.split) {
      char ratio[32];
      std::snprintf(ratio, sizeof ratio, "%.4f", n.ratio);
      out += "Split id=" + hex(id) + " parent=" + hex(n.parent) + " space=" + hex(n.space) +
             " vertical=" + (n.vertical ? "1" : "0") + " ratio=" + ratio + " first=" + hex(n.first) +
             " second=" + hex(n.second) + "\n";
    } else {
      out += "Leaf id=" + hex(id) + " parent=" + hex(n.parent) + " space=" + hex(n.space) +
             " central=" + (n.central ? "1" : "0") + "\n";
      // Tabs directly follow their leaf, since parseLine drops a Tab line whose leaf it does not
      // know yet. The name written is the identity, so a changed title still finds its place.
      for (const std::string& tab : n.tabs)
        out += "Tab node=" + hex(id) + " selected=" + (tab == n.selected ? "1" : "0") + " name=" + tab + "\n";
    }
  }
  for (const auto& [identity, w] : windows_) {
    // A floating window whose place is not known yet is left out, so no meaningless rect is saved.
    if (!w.floating || !w.placed) continue;
    char rect[96];
    std::snprintf(rect, sizeof rect, " x=%.0f y=%.0f w=%.0f h=%.0f", w.floatRect.x, w.floatRect.y, w.floatRect.w,
                  w.floatRect.h);
    out += std::string("Float") + rect + " name=" + identity + "\n";
  }
  return out;
}

void DockModel::parseLine(std::string_view line) {
  const std::string_view padded = line;
  const std::string text = " " + std::string(padded.substr(padded.find(' ') == std::string_view::npos
                                                                ? padded.size()
                                                                : padded.find(' ')));
  // The first word tells what the line describes; a word not handled below is ignored.
  const std::string_view kind = padded.substr(0, padded.find(' '));
  if (kind == "Space") {
    const Id id = idField(text, "id");
    if (id == 0) return;
    Space& s = spaces_[id];
    s.id = id;
    s.main = field(text, "main") == "1";
  } else if (kind == "Split" || kind == "Leaf") {
    const Id id = idField(text, "id");
    if (id == 0) return;
    // Links are stored as read, since a parent or child may come on a later line. consistent can
    // judge them once the whole text is in.
    Node& n = nodes_[id];
    n.id = id;
    n.parent = idField(text, "parent");
    n.space = idField(text, "space");
    n.split = kind == "Split";
    if (n.split) {
      n.vertical = field(text, "vertical") == "1";
      // The same limits as in splitNode, so an edited text cannot squeeze a side to nothing; a
      // missing ratio gives an even split.
      n.ratio = std::clamp(floatField(text, "ratio", 0.5f), 0.05f, 0.95f);
      n.first = idField(text, "first");
      n.second = idField(text, "second");
    } else {
      n.central = field(text, "central") == "1";
    }
  } else if (kind == "Tab") {
    const std::string name(field(text, "name"));
    Node* leaf = node(idField(text, "node"));
    if (!leaf || leaf->split || name.empty()) return;
    Window& w = ensureWindow(name);
    if (w.node != 0 && w.node != leaf->id) return; // a window has one place
    w.floating = false;
    // Makes begin pass over a first-use dock request, so the saved place wins over the program's
    // default.
    w.fromText = true;
    dockAt(w, *leaf, field(text, "selected") == "1");
  } else if (kind == "Float") {
    const std::string name(field(text, "name"));
    if (name.empty()) return;
    Window& w = ensureWindow(name);
    // A window already docked by a Tab line stays docked; a Tab line that comes after its Float
    // line wins as well.
    if (w.node != 0) return;
    w.floating = true;
    w.placed = true;
    w.fromText = true;
    w.floatRect = {floatField(text, "x", 0), floatField(text, "y", 0), floatField(text, "w", 400),
                   floatField(text, "h", 300)};
  }
}

} // namespace q7::dock
