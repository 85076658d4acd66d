/*
 * Lets a test start its own X server and act on another program's window through Xlib.
 * VirtualScreen starts Xvfb and learns its display name, which a WindowPeer then connects to.
 * waitForWindow has to succeed first, because it stores the window that title, requestClose,
 * typeKey and capture work on; until then those return empty results or do nothing. The free
 * functions compare two captures and judge from the CPU time in /proc whether a program has
 * stopped drawing.
 */
#include "tests/support/gui/WindowPeer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace q7::test {

namespace {

// The window may go away between a query and the next (the program ends):
// such errors are the test's to see in the program's state, not a reason for
// Xlib to end the test process.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

// WM_CLASS holds an instance name and a class name, and only the class is compared. Xlib allocates
// both strings, so both are freed, after the comparison has used one.
bool hasClass(Display* display, Window window, const std::string& windowClass) {
  XClassHint hint{};
  if (XGetClassHint(display, window, &hint) == 0) return false;
  const bool match = hint.res_class != nullptr && windowClass == hint.res_class;
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return match;
}

// IsViewable means that the window and its ancestors are mapped. A window that exists but is not
// shown yet does not pass.
bool isViewable(Display* display, Window window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

} // namespace

VirtualScreen::VirtualScreen() {
  // Xvfb writes the number of the display it found free to -displayfd; here
  // that is its standard output, a pipe.
  int fds[2];
  // On failure display_ stays empty, which is what ok() reports.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  ChildProcess::Options options;
  options.stdoutFd = fds[1];
  server_ = std::make_unique<ChildProcess>(
      "/usr/bin/Xvfb", std::vector<std::string>{"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
      options);
  ::close(fds[1]);
  // This process has closed its write end by now, so a server that exits early gives end of file
  // instead of a long wait. The number is read byte by byte up to the newline: "99" becomes ":99".
  // The 60 s limit applies to each byte.
  std::string number;
  pollfd readable{fds[0], POLLIN, 0};
  while (::poll(&readable, 1, 60000) > 0) {
    char c = 0;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (!number.empty()) display_ = ":" + number;
}

double differingShare(const WindowImage& a, const WindowImage& b) {
  // Empty images count as wholly different, so two failed captures do not pass as equal, and the
  // division below never has a zero divisor.
  if (a.width != b.width || a.height != b.height || a.pixels.empty()) return 1.0;
  std::size_t differing = 0;
  // In a 100x100 image, 250 differing pixels give 250/10000 = 0.025.
  for (std::size_t i = 0; i < a.pixels.size(); ++i) differing += a.pixels[i] != b.pixels[i] ? 1 : 0;
  return static_cast<double>(differing) / static_cast<double>(a.pixels.size());
}

WindowPeer::WindowPeer(const std::string& display) {
  // The handler applies to the whole process, not just to this connection, and stays set after the
  // object is gone.
  XSetErrorHandler(ignoreXError);
  display_ = XOpenDisplay(display.c_str());
}

WindowPeer::~WindowPeer() {
  if (display_) XCloseDisplay(display_);
}

bool WindowPeer::waitForWindow(const std::string& windowClass, std::chrono::milliseconds timeout) {
  if (!display_) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // Looks at direct children of the root window. Without a window manager to put frames around
    // them, top-level windows are found there.
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) != 0) {
      for (unsigned int i = 0; i < count && window_ == 0; ++i)
        if (hasClass(display_, children[i], windowClass) && isViewable(display_, children[i])) window_ = children[i];
      if (children) XFree(children);
    }
    if (window_ != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string WindowPeer::title() {
  char* name = nullptr;
  if (!display_ || window_ == 0 || XFetchName(display_, window_, &name) == 0 || name == nullptr) return {};
  std::string text = name;
  XFree(name);
  return text;
}

void WindowPeer::requestClose() {
  if (!display_ || window_ == 0) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window_;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  // Format 32 means the data is read as the longs in data.l.
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window.
  XSendEvent(display_, window_, False, NoEventMask, &event);
  // XSendEvent only queues the request; without the flush it could stay in Xlib's buffer.
  XFlush(display_);
}

void WindowPeer::typeKey(const char* keysymName, std::chrono::milliseconds held) {
  if (!display_ || window_ == 0) return;
  XEvent event{};
  event.xkey.type = KeyPress;
  event.xkey.display = display_;
  event.xkey.window = window_;
  event.xkey.root = DefaultRootWindow(display_);
  event.xkey.time = CurrentTime;
  event.xkey.same_screen = True;
  // Keycodes depend on the server's keyboard mapping, so the name is looked up on this display.
  event.xkey.keycode = XKeysymToKeycode(display_, XStringToKeysym(keysymName));
  XSendEvent(display_, window_, True, KeyPressMask, &event);
  // Flushed before the sleep; otherwise press and release could reach the program together, with
  // no time held between them.
  XFlush(display_);
  std::this_thread::sleep_for(held);
  event.xkey.type = KeyRelease;
  XSendEvent(display_, window_, True, KeyReleaseMask, &event);
  XFlush(display_);
}

WindowImage WindowPeer::capture() {
  WindowImage image;
  XWindowAttributes attributes{};
  if (!display_ || window_ == 0 || XGetWindowAttributes(display_, window_, &attributes) == 0) return image;
  XImage* x = XGetImage(display_, window_, 0, 0, static_cast<unsigned>(attributes.width),
                        static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  // A window that is no longer viewable yields no image. The empty result then counts as fully
  // different in differingShare.
  if (x == nullptr) return image;
  image.width = attributes.width;
  image.height = attributes.height;
  image.pixels.reserve(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
  // The mask keeps the 24 colour bits and drops whatever the server puts above them.
  for (int y = 0; y < image.height; ++y)
    for (int col = 0; col < image.width; ++col)
      image.pixels.push_back(static_cast<std::uint32_t>(XGetPixel(x, col, y) & 0xFFFFFF));
  XDestroyImage(x);
  return image;
}

double processCpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return -1;
  // The name in parentheses may hold blanks; the fields after it are fixed.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  // The search from the right copes with a name that itself holds ')'. For "12 (a b) S 1 ..." the
  // rest starts at "S", which is field 3 of the line, so counting starts at 3.
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field); // utime, stime
  // With 100 ticks per second, 250 ticks are 2.5 s.
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

bool waitUntilResting(ChildProcess& program, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < deadline && program.running()) {
    const auto start = std::chrono::steady_clock::now();
    const double before = processCpuSeconds(program.pid());
    // The patience is checked before each sample, so the wait can run past it by about a second.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double used = processCpuSeconds(program.pid()) - before;
    // The sleep may last longer than asked on a busy machine, so the share is taken of the
    // measured time: 0.05 s of CPU in 1.2 s is below the limit of 0.12 s.
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (before >= 0 && used < 0.1 * wall) return true;
  }
  return false;
}

} // namespace q7::test
