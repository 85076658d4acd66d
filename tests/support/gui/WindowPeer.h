#pragma once
// What a window manager and a user do to a program's window, done by a test:
// on an X server of the test's own, find the window, ask it to close as a
// close button does, type a key, look at what it shows.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

struct _XDisplay; // Xlib's Display

namespace q7::test {

// How long a test waits for a window to show a state. Generous for a busy
// machine: every wait ends as soon as its state is there, so only a run that
// never gets there waits this long.
inline constexpr std::chrono::seconds kWindowPatience{120};

// Xvfb on a display number it picks itself, with a 1920x1080x24 screen,
// ended with the object.
class VirtualScreen {
public:
  VirtualScreen();
  bool ok() const { return !display_.empty(); }
  // ":N", the DISPLAY of the programs shown on it.
  const std::string& display() const { return display_; }
  std::string err() const { return server_ ? server_->err() : std::string(); }

private:
  std::unique_ptr<ChildProcess> server_;
  std::string display_;
};

// The pixels of a window, 0xRRGGBB each, row after row.
struct WindowImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
};

// The share of pixels (0 to 1) in which two images differ; 1 when their
// sizes differ.
double differingShare(const WindowImage& a, const WindowImage& b);

// An X client that acts on one top-level window of another program.
class WindowPeer {
public:
  explicit WindowPeer(const std::string& display);
  ~WindowPeer();
  WindowPeer(const WindowPeer&) = delete;
  WindowPeer& operator=(const WindowPeer&) = delete;

  bool connected() const { return display_ != nullptr; }
  // Waits until a top-level window whose class (WM_CLASS) is `windowClass`
  // is shown, and acts on it from then on.
  bool waitForWindow(const std::string& windowClass, std::chrono::milliseconds timeout);
  std::string title();
  // WM_DELETE_WINDOW, the message a window manager sends for the close button.
  void requestClose();
  // Press, then release after `held`, of a key by its keysym name ("Escape").
  void typeKey(const char* keysymName, std::chrono::milliseconds held);
  WindowImage capture();

private:
  _XDisplay* display_ = nullptr;
  unsigned long window_ = 0;
};

// User and system CPU time of a process so far, in seconds; negative when
// it cannot be read.
double processCpuSeconds(pid_t pid);

// Waits until the program spends less than a tenth of a core over a second:
// it waits for events instead of drawing. A loop that draws every frame
// costs most of a core with software GL. False when it ended or the
// patience ran out first.
bool waitUntilResting(ChildProcess& program, std::chrono::milliseconds patience = kWindowPatience);

} // namespace q7::test
