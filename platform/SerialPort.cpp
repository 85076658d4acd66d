#include "platform/SerialPort.h"

#include "platform/ErrnoText.h"
#include "platform/SteadyClock.h"

#include <cstring>
#include <system_error>
#include <thread>

// termios2 (BOTHER) sets any rate; it comes from the kernel's header, which
// cannot be combined with <termios.h>, so everything here goes through ioctl.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace q7::hal {
namespace {

// How long a driver may take to return from a call on a non-blocking
// descriptor before it counts as hanging.
constexpr std::int64_t kDriverAnswerNs = 1'000'000'000;

struct StandardRate {
  std::uint32_t baud;
  unsigned int code;
};

constexpr StandardRate kStandardRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// Raw 8N1: no parity, one stop bit, no flow control, no character handling,
// reads return what is there (VMIN = VTIME = 0).
void makeRaw(termios2& settings, std::uint32_t baudRate) {
  settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                             IXON | IXOFF | IXANY | INPCK | IUCLC | IMAXBEL);
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | CBAUD | CIBAUD);
  // HUPCL lowers DTR when the port closes, as it was before the open.
  settings.c_cflag |= CS8 | CREAD | CLOCAL | HUPCL;
  unsigned int code = BOTHER;
  for (const StandardRate& rate : kStandardRates)
    if (rate.baud == baudRate) code = rate.code;
  settings.c_cflag |= code;
  settings.c_ispeed = baudRate;
  settings.c_ospeed = baudRate;
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
}

Error portError(ErrorCode code, std::string message, int osError = 0) {
  Error error{code, std::move(message)};
  error.osError = osError;
  return error;
}

} // namespace

std::string lastErrorText() { return platform::errnoText(errno); }

std::string serialDevicePath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  return "/dev/" + name;
}

SerialPort::~SerialPort() { close(); }

Result<void> SerialPort::open(const std::string& name, std::uint32_t baudRate) {
  close();
  const std::string path = serialDevicePath(name);
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO: return portError(ErrorCode::notFound, "cannot open " + path + ": " + platform::errnoText(err), err);
    case EBUSY:
      return portError(ErrorCode::permissionDenied, "cannot open " + path + ": the port is in use by another program",
                       err);
    case EACCES:
    case EPERM: return portError(ErrorCode::permissionDenied, "cannot open " + path + ": " + platform::errnoText(err), err);
    default: return portError(ErrorCode::ioError, "cannot open " + path + ": " + platform::errnoText(err), err);
    }
  }

  termios2 settings{};
  if (::ioctl(fd, TCGETS2, &settings) != 0) {
    const std::string text = lastErrorText();
    ::close(fd);
    return portError(ErrorCode::ioError, path + " is not a serial port (" + text + ")");
  }
  // flock keeps out our own programs also when we run as root, for whom the
  // kernel ignores TIOCEXCL; TIOCEXCL keeps out everything else.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK)
      return portError(ErrorCode::permissionDenied, "cannot open " + path + ": the port is in use by another program",
                       err);
    return portError(ErrorCode::ioError, "cannot open " + path + ": " + platform::errnoText(err), err);
  }
  ::ioctl(fd, TIOCEXCL);

  // A rate of 0 would mean "hang up" to the driver.
  makeRaw(settings, baudRate);
  if (baudRate == 0 || ::ioctl(fd, TCSETS2, &settings) != 0) {
    const std::string text = baudRate == 0 ? platform::errnoText(EINVAL) : lastErrorText();
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
    return portError(ErrorCode::ioError, path + ": cannot set " + std::to_string(baudRate) + " baud: " + text);
  }
  // Pseudo terminals have no modem lines; that is no error.
  int lines = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(fd, TIOCMBIS, &lines);
  ::ioctl(fd, TCFLSH, TCIOFLUSH);

  fd_ = fd;
  name_ = name;
  return {};
}

void SerialPort::close() {
  if (fd_ >= 0) {
    const int fd = fd_;
    fd_ = -1;
    auto release = [fd] {
      // Dropping unsent output keeps close from waiting for the line to drain.
      ::ioctl(fd, TCFLSH, TCOFLUSH);
      ::ioctl(fd, TIOCNXCL);
      ::close(fd);
    };
    bool detached = false;
    if (driverUnresponsive_.load()) {
      // The driver may block this close for as long as it likes; the thread
      // owns only the descriptor value, never this object.
      try {
        std::thread(release).detach();
        detached = true;
      } catch (const std::system_error&) {
      }
    }
    if (!detached) release();
  }
  driverUnresponsive_.store(false);
}

Error SerialPort::portGone(const std::string& text) const {
  return portError(ErrorCode::closed, name_ + ": port gone (" + text + ")");
}

Error SerialPort::driverError() const {
  return portError(ErrorCode::closed, name_ + ": the driver does not respond (unplug the adapter)");
}

bool SerialPort::stalled(std::int64_t startNs) {
  if (platform::steadyNs() - startNs <= kDriverAnswerNs) return false;
  driverUnresponsive_.store(true);
  return true;
}

Result<std::size_t> SerialPort::read(std::span<std::uint8_t> buffer, std::int64_t timeoutMs) {
  if (fd_ < 0) return portError(ErrorCode::notOpen, "serial port not open");
  if (buffer.empty()) return std::size_t{0};
  const std::int64_t deadlineNs = platform::steadyNs() + (timeoutMs > 0 ? timeoutMs * 1'000'000 : 0);
  for (;;) {
    const std::int64_t leftNs = deadlineNs - platform::steadyNs();
    const int waitMs = leftNs > 0 ? static_cast<int>((leftNs + 999'999) / 1'000'000) : 0;
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, waitMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return portGone(lastErrorText());
    }
    if (ready == 0) return std::size_t{0};
    if (p.revents & POLLNVAL) return portGone(platform::errnoText(EBADF));
    if (driverUnresponsive_.load()) return driverError();

    const std::int64_t startNs = platform::steadyNs();
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    const int err = errno;
    const bool stall = stalled(startNs);
    if (n > 0) return static_cast<std::size_t>(n);
    if (stall) return driverError();
    if (n < 0 && err != EAGAIN && err != EINTR) return portGone(platform::errnoText(err));
    // With VMIN = 0 a tty read gives 0 both for "nothing yet" and after a
    // hang-up; only the hang-up flags tell them apart.
    if (n == 0 && (p.revents & (POLLHUP | POLLERR))) return portGone("the device hung up");
    if (platform::steadyNs() >= deadlineNs) return std::size_t{0};
  }
}

Result<void> SerialPort::write(std::span<const std::uint8_t> bytes, std::int64_t timeoutMs) {
  if (fd_ < 0) return portError(ErrorCode::notOpen, "serial port not open");
  if (driverUnresponsive_.load()) return driverError();
  if (bytes.empty()) return {};
  const std::int64_t deadlineNs = platform::steadyNs() + (timeoutMs > 1 ? timeoutMs : 1) * 1'000'000;
  std::size_t done = 0;
  for (;;) {
    const std::int64_t startNs = platform::steadyNs();
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    const int err = errno;
    if (n > 0) done += static_cast<std::size_t>(n);
    if (stalled(startNs)) return driverError();
    if (done == bytes.size()) return {};
    if (n < 0 && err != EAGAIN && err != EINTR)
      return portError(ErrorCode::closed, name_ + ": write: " + platform::errnoText(err));

    const std::int64_t leftNs = deadlineNs - platform::steadyNs();
    if (leftNs <= 0) return portError(ErrorCode::timeout, name_ + ": output blocked");
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>((leftNs + 999'999) / 1'000'000)) < 0 && errno != EINTR)
      return portError(ErrorCode::closed, name_ + ": write: " + lastErrorText());
  }
}

} // namespace q7::hal
