#include "workbench/gui/WindowEvents.h"

#include <GLFW/glfw3.h>

namespace q7::gui {

namespace {

// GLFW calls back on the thread that polls or waits for events, the GUI
// thread, so plain variables serve. One window per program.
bool eventSeen = false;

struct Previous {
  GLFWcursorposfun cursorPos = nullptr;
  GLFWcursorenterfun cursorEnter = nullptr;
  GLFWmousebuttonfun mouseButton = nullptr;
  GLFWscrollfun scroll = nullptr;
  GLFWkeyfun key = nullptr;
  GLFWcharfun character = nullptr;
  GLFWwindowfocusfun focus = nullptr;
  GLFWwindowsizefun size = nullptr;
  GLFWframebuffersizefun framebufferSize = nullptr;
  GLFWwindowrefreshfun refresh = nullptr;
  GLFWwindowiconifyfun iconify = nullptr;
  GLFWwindowmaximizefun maximize = nullptr;
  GLFWwindowclosefun close = nullptr;
  GLFWdropfun drop = nullptr;
} previous;

void onCursorPos(GLFWwindow* w, double x, double y) {
  eventSeen = true;
  if (previous.cursorPos) previous.cursorPos(w, x, y);
}
void onCursorEnter(GLFWwindow* w, int entered) {
  eventSeen = true;
  if (previous.cursorEnter) previous.cursorEnter(w, entered);
}
void onMouseButton(GLFWwindow* w, int button, int action, int mods) {
  eventSeen = true;
  if (previous.mouseButton) previous.mouseButton(w, button, action, mods);
}
void onScroll(GLFWwindow* w, double x, double y) {
  eventSeen = true;
  if (previous.scroll) previous.scroll(w, x, y);
}
void onKey(GLFWwindow* w, int key, int scancode, int action, int mods) {
  eventSeen = true;
  if (previous.key) previous.key(w, key, scancode, action, mods);
}
void onChar(GLFWwindow* w, unsigned int c) {
  eventSeen = true;
  if (previous.character) previous.character(w, c);
}
void onFocus(GLFWwindow* w, int focused) {
  eventSeen = true;
  if (previous.focus) previous.focus(w, focused);
}
void onSize(GLFWwindow* w, int width, int height) {
  eventSeen = true;
  if (previous.size) previous.size(w, width, height);
}
void onFramebufferSize(GLFWwindow* w, int width, int height) {
  eventSeen = true;
  if (previous.framebufferSize) previous.framebufferSize(w, width, height);
}
// The window was uncovered or damaged: its contents must be drawn again.
void onRefresh(GLFWwindow* w) {
  eventSeen = true;
  if (previous.refresh) previous.refresh(w);
}
void onIconify(GLFWwindow* w, int iconified) {
  eventSeen = true;
  if (previous.iconify) previous.iconify(w, iconified);
}
void onMaximize(GLFWwindow* w, int maximized) {
  eventSeen = true;
  if (previous.maximize) previous.maximize(w, maximized);
}
void onClose(GLFWwindow* w) {
  eventSeen = true;
  if (previous.close) previous.close(w);
}
void onDrop(GLFWwindow* w, int count, const char** paths) {
  eventSeen = true;
  if (previous.drop) previous.drop(w, count, paths);
}

} // namespace

void watchWindowEvents(GLFWwindow* window) {
  previous.cursorPos = glfwSetCursorPosCallback(window, onCursorPos);
  previous.cursorEnter = glfwSetCursorEnterCallback(window, onCursorEnter);
  previous.mouseButton = glfwSetMouseButtonCallback(window, onMouseButton);
  previous.scroll = glfwSetScrollCallback(window, onScroll);
  previous.key = glfwSetKeyCallback(window, onKey);
  previous.character = glfwSetCharCallback(window, onChar);
  previous.focus = glfwSetWindowFocusCallback(window, onFocus);
  previous.size = glfwSetWindowSizeCallback(window, onSize);
  previous.framebufferSize = glfwSetFramebufferSizeCallback(window, onFramebufferSize);
  previous.refresh = glfwSetWindowRefreshCallback(window, onRefresh);
  previous.iconify = glfwSetWindowIconifyCallback(window, onIconify);
  previous.maximize = glfwSetWindowMaximizeCallback(window, onMaximize);
  previous.close = glfwSetWindowCloseCallback(window, onClose);
  previous.drop = glfwSetDropCallback(window, onDrop);
}

bool takeWindowEvents() {
  const bool seen = eventSeen;
  eventSeen = false;
  return seen;
}

} // namespace q7::gui
