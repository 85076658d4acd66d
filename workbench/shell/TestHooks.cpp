// Keys and mouse the test options press, written into ImGui's input between
// the backends' frame and ImGui's (ImGui 1.86 has no input queue).
#include <algorithm>
#include <cctype>
#include <cstdio>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "workbench/shell/App.h"

namespace q7::gui {

namespace {

void mouseAt(ImGuiIO& io, float x, float y) { io.MousePos = ImVec2(x, y); }

// The key and modifiers of a chord such as "ctrl+shift+s"; no key for a
// chord that does not end in a letter.
struct Chord {
  int key = -1;
  bool ctrl = false;
  bool shift = false;
};

Chord parseChord(const std::string& text) {
  Chord chord;
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // The modifier words count in lower case only; the key letter in either case.
  chord.ctrl = text.find("ctrl") != std::string::npos;
  chord.shift = text.find("shift") != std::string::npos;
  if (!lower.empty() && lower.back() >= 'a' && lower.back() <= 'z') chord.key = GLFW_KEY_A + (lower.back() - 'a');
  return chord;
}

} // namespace

void App::injectTestInput() {
  ImGuiIO& io = ImGui::GetIO();
  const ImGuiViewport* viewport = ImGui::GetMainViewport();

  if (!testKeys.empty() && (frameCount == 60 || frameCount == 61)) {
    const bool down = frameCount == 60;
    const Chord chord = parseChord(testKeys);
    if (chord.key < 0) {
      if (down) log("test keys: \"" + testKeys + "\" ends in no letter key; nothing pressed", LogLevel::warning);
    } else {
      if (chord.ctrl) {
        io.KeyCtrl = down;
        io.KeysDown[GLFW_KEY_LEFT_CONTROL] = down;
      }
      if (chord.shift) {
        io.KeyShift = down;
        io.KeysDown[GLFW_KEY_LEFT_SHIFT] = down;
      }
      io.KeysDown[chord.key] = down;
    }
  }

  if (testRecentMenu) {
    if (frameCount >= 20 && frameCount <= 29) {
      mouseAt(io, viewport->Pos.x + 18, viewport->Pos.y + 10);
      if (frameCount == 22) io.MouseDown[0] = true;
      if (frameCount == 23) io.MouseDown[0] = false;
    } else if (frameCount >= 30 && frameCount <= 39) {
      if (recentMenuItemPos.x >= 0) mouseAt(io, recentMenuItemPos.x, recentMenuItemPos.y);
    } else if (frameCount >= 40) {
      if (!recentEntryPositions.empty()) {
        const TestPoint& entry =
            recentEntryPositions[static_cast<std::size_t>((frameCount - 40) / 6) % recentEntryPositions.size()];
        mouseAt(io, entry.x, entry.y);
      }
    }
    if (frameCount == 90)
      std::fprintf(stderr, "test recent menu: %zu entries hovered, ID conflicts: %d\n", recentEntryPositions.size(),
                   maxIdConflicts);
  }

  if ((testTabMenu || testPageMenu) && !displays.empty()) {
    if (frameCount == 20 && testTabMenu && pages.size() <= 1) newPage("");
    if (frameCount == 30 && testTabMenu && !pages.empty()) dock.focus(pageWindowName(pages.front()));
    if (frameCount == 40) {
      std::string name;
      if (testPageMenu && !pages.empty()) name = pageWindowName(pages.front());
      else if (testTabMenu) name = displayWindowName(displays.front());
      if (!name.empty() && dock.model.exists(name)) {
        if (const std::optional<dock::Rect> tab = dock.model.tabRect(name))
          tabClickPos = TestPoint{tab->x + tab->w / 2, tab->y + tab->h / 2};
      }
    }
    if (frameCount >= 41 && frameCount <= 60 && tabClickPos.x >= 0) {
      mouseAt(io, tabClickPos.x, tabClickPos.y);
      if (frameCount == 45) io.MouseDown[1] = true;
      if (frameCount == 46) io.MouseDown[1] = false;
    }
  }

  if (testDragLimit && limitHandlePos.x >= 0) {
    // The backend reads the real buttons every frame, so the button is held
    // down by writing it in each frame from the press to the release.
    if (frameCount >= 62 && frameCount < 72) io.MouseDown[0] = true;
    if (frameCount >= 60 && frameCount <= 63) {
      mouseAt(io, limitHandlePos.x, limitHandlePos.y);
    } else if (frameCount >= 64 && frameCount <= 73) {
      mouseAt(io, limitHandlePos.x - static_cast<float>(std::min(10 * (frameCount - 64), 60)), limitHandlePos.y);
    } else if (frameCount == 74) {
      for (const DisplayState& display : displays) {
        if (display.kind != DisplayKind::Bars || display.signals.empty()) continue;
        const std::string& first = display.signals.front();
        auto limit = display.limits.find(first);
        std::string value = "not set";
        if (limit != display.limits.end() && limit->second.max) {
          char text[64];
          std::snprintf(text, sizeof text, "%f", *limit->second.max);
          value = text;
        }
        log("test: max of " + first + " = " + value);
      }
    }
  }
}

} // namespace q7::gui
