#include "workbench/gui/WindowEvents.h"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include "workbench/gui/InputQueue.h"

namespace q7::gui {

namespace {

// GLFW calls back on the thread that polls or waits for events, the GUI
// thread, so plain variables serve. One window per program.
bool eventSeen = false;
// Keys, buttons, the cursor, the wheel and characters go to ImGui through
// this queue instead of the backend's callbacks.
InputQueue inputQueue;

struct Previous {
  GLFWcursorenterfun cursorEnter = nullptr;
  GLFWwindowfocusfun focus = nullptr;
  GLFWwindowsizefun size = nullptr;
  GLFWframebuffersizefun framebufferSize = nullptr;
  GLFWwindowrefreshfun refresh = nullptr;
  GLFWwindowiconifyfun iconify = nullptr;
  GLFWwindowmaximizefun maximize = nullptr;
  GLFWwindowclosefun close = nullptr;
  GLFWdropfun drop = nullptr;
} previous;

// When the loop last finished looking for events, and whether it waits for
// them now. An event delivered while it waits is stamped as it comes; one
// that came while a frame was drawn is delivered by the next look, late by
// up to a frame, and is stamped with the earliest time it can have come, so
// that a slow frame does not pull a double click's two clicks apart.
double lookEnded = 0;
bool waitingForEvents = false;

void queue(InputEvent event) {
  eventSeen = true;
  event.time = waitingForEvents ? glfwGetTime() : lookEnded;
  inputQueue.push(event);
}

void onCursorPos(GLFWwindow*, double x, double y) {
  queue({.kind = InputEvent::Kind::cursor, .x = x, .y = y});
}
void onCursorEnter(GLFWwindow* w, int entered) {
  eventSeen = true;
  if (previous.cursorEnter) previous.cursorEnter(w, entered);
}
void onMouseButton(GLFWwindow*, int button, int action, int) {
  queue({.kind = InputEvent::Kind::mouseButton, .code = button, .down = action == GLFW_PRESS});
}
void onScroll(GLFWwindow*, double x, double y) {
  queue({.kind = InputEvent::Kind::scroll, .x = x, .y = y});
}
// A held key's repeats change nothing ImGui reads (it repeats on its own clock).
void onKey(GLFWwindow*, int key, int, int action, int) {
  if (action == GLFW_REPEAT) return;
  queue({.kind = InputEvent::Kind::key, .code = key, .down = action == GLFW_PRESS});
}
void onChar(GLFWwindow*, unsigned int c) {
  queue({.kind = InputEvent::Kind::character, .character = c});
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
  glfwSetCursorPosCallback(window, onCursorPos);
  previous.cursorEnter = glfwSetCursorEnterCallback(window, onCursorEnter);
  glfwSetMouseButtonCallback(window, onMouseButton);
  glfwSetScrollCallback(window, onScroll);
  glfwSetKeyCallback(window, onKey);
  glfwSetCharCallback(window, onChar);
  previous.focus = glfwSetWindowFocusCallback(window, onFocus);
  previous.size = glfwSetWindowSizeCallback(window, onSize);
  previous.framebufferSize = glfwSetFramebufferSizeCallback(window, onFramebufferSize);
  previous.refresh = glfwSetWindowRefreshCallback(window, onRefresh);
  previous.iconify = glfwSetWindowIconifyCallback(window, onIconify);
  previous.maximize = glfwSetWindowMaximizeCallback(window, onMaximize);
  previous.close = glfwSetWindowCloseCallback(window, onClose);
  previous.drop = glfwSetDropCallback(window, onDrop);
}

void lookForEvents(double waitSeconds) {
  if (waitSeconds > 0) {
    waitingForEvents = true;
    glfwWaitEventsTimeout(waitSeconds);
    waitingForEvents = false;
  } else {
    glfwPollEvents();
  }
  lookEnded = glfwGetTime();
}

void feedQueuedInput() { inputQueue.feed(ImGui::GetIO(), glfwGetTime()); }

bool inputWaiting() { return inputQueue.waiting(); }

bool takeWindowEvents() {
  const bool seen = eventSeen;
  eventSeen = false;
  return seen;
}

} // namespace q7::gui
