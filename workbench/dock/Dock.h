#pragma once
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "workbench/dock/DockModel.h"

struct ImGuiContext;
struct ImGuiWindow;

// The dock layer drawn with Dear ImGui 1.86, which has no docking of its own.
// A host window over the main viewport draws the main space's splitters and
// tab bars; a page window draws its own space the same way. A docked window
// is an ordinary ImGui window placed each frame onto its leaf; a floating one
// is an ordinary decorated window above them, a logical viewport of its own.
namespace q7::dock {

class Dock {
public:
  // Registers the "[Q7Dock]" settings section in the current ImGui context.
  Dock();
  ~Dock();
  Dock(const Dock&) = delete;
  Dock& operator=(const Dock&) = delete;

  DockModel model;
  // Work areas of the monitors in main-window coordinates; empty: the main
  // viewport's work area is the one monitor.
  std::vector<Rect> monitors;
  std::vector<Rect> workAreas() const;

  // Main space over the main viewport; returns its id. Call once a frame
  // before the windows that dock into it.
  ImGuiID dockSpaceOverViewport();
  // Its id, the same in every frame (the host window's "DockSpace").
  static ImGuiID mainSpaceId();
  // A page's space over the current window's content region. keepAliveOnly:
  // the window is hidden; its docked windows stay docked but are not shown.
  void dockSpace(ImGuiID id, bool keepAliveOnly);
  // After every window of the frame: keeps docked windows below floating
  // ones and each space's windows above the window that hosts the space.
  void endFrame();

  // Next window only, as ImGui's SetNextWindowDockID: always, or only the
  // first time the window is used in this run.
  void setNextWindowDock(ImGuiID node, bool always);
  // ImGui::Begin for a window the layer places. False: not shown this frame
  // (hidden tab or page, or collapsed); end() must follow either way.
  bool begin(const char* name, bool* open, ImGuiWindowFlags flags, WindowKind kind);
  void end();
  // The context menu of the current window's tab (right click on the tab or
  // the title bar), in the window's own ID scope.
  bool beginTabContextMenu(const char* popupId);

  // Requests of the test hooks and the workbench.
  void undock(const std::string& name);
  void requestClose(const std::string& name) { model.requestClose(name); }
  void focus(const std::string& name);
  void forgetWindow(const std::string& name) { model.forgetWindow(name); }
  // Place and size of a window of its own, applied at its next begin.
  void setFloatingRect(const std::string& name, Rect rect);
  // After a layout text was read: each window of its own it holds takes its
  // saved place and size at its next begin, within the main window.
  void placeWindowsRead();

  // Queries.
  ImGuiWindow* imguiWindow(const std::string& name) const;
  bool active(const std::string& name) const;
  Id mainViewportId() const;

  // The colour to clear the frame with, under everything: the background of
  // the docked windows laid over `under` (the program's own clear colour).
  // Docked windows of the main window draw no background of their own, since
  // that would shade every pixel of the window a second time; software GL
  // spends most of a frame on that. Call after the frame's windows.
  ImVec4 clearColour(const ImVec4& under) const;

  // Layout text: false after a load whose text held no section of ours.
  bool sectionRead = false;

private:
  struct TabStyle {
    ImVec4 colours[8]{};
    bool tinted = false;
    ImVec4 overline{};
  };
  void drawSpace(Id id, Rect area, const std::string& hostName, Id hostViewport);
  void drawSplitters(Id spaceId);
  void drawTabBar(Node& leaf);
  void handleDrop();
  bool onClearedFrame(const Window& w) const;
  std::optional<std::pair<Id, std::optional<Direction>>> dropTarget(const Window& dragged, float mx, float my) const;

  ImGuiContext* context_ = nullptr;
  std::optional<std::pair<Id, bool>> nextDock_;
  std::vector<bool> begun_;
  std::vector<std::string> applyRect_;  // floating windows whose model rect wins once
  std::vector<std::string> readRect_;   // the same, for a rect read from a layout text
  std::vector<std::string> raise_;      // floating windows to bring to the front once
  std::vector<std::string> startMove_;  // tabs dragged out: the new window follows the mouse
  std::string moving_;                  // floating window the user moves (last frame)
  std::map<std::string, TabStyle, std::less<>> styles_;
  ImGuiID mainSpace_ = 0;
  std::string hostName_;
};

} // namespace q7::dock
