#pragma once

struct GLFWwindow;

namespace q7::gui {

// Takes every input and window event that GLFW delivers for one window, so
// that a frame loop which waits for events can tell input from a time-out.
// Installed after the ImGui backend. Window events go on to the callbacks
// they replaced; keys, mouse buttons, the cursor, the wheel and characters
// reach ImGui through an input queue (InputQueue.h), one transition per frame.
void watchWindowEvents(GLFWwindow* window);

// Waits up to that long for events (0: only takes those there), handing
// them to the callbacks.
void lookForEvents(double waitSeconds);

// After the backends' frame and before ImGui::NewFrame: the queued input this
// frame takes.
void feedQueuedInput();
// Input waits for a later frame, which is then due at once.
bool inputWaiting();

// True when an event arrived since the last call.
bool takeWindowEvents();

} // namespace q7::gui
