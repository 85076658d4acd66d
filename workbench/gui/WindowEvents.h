#pragma once

struct GLFWwindow;

namespace q7::gui {

// Notes every input and window event that GLFW delivers for one window, so
// that a frame loop which waits for events can tell input from a time-out.
// Installed after the ImGui backend: each callback hands the event on to the
// one it replaced, so ImGui sees every event as before.
void watchWindowEvents(GLFWwindow* window);

// True when an event arrived since the last call.
bool takeWindowEvents();

} // namespace q7::gui
