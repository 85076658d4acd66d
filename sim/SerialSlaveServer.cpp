#include "sim/SerialSlaveServer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform/FileCalls.h"
#include "platform/ThreadName.h"
#include "xcp/SerialFrame.h"

namespace q7::sim {
namespace {

using Clock = std::chrono::steady_clock;

// Room for frames the terminal has not taken yet; about half a second of a
// busy 1 ms DAQ list at 115200 baud is far less.
constexpr std::size_t kQueueLimit = 64 * 1024;
// How often a hung-up terminal is looked at for a new client.
constexpr int kClientProbeMs = 50;
// A frame whose bytes stop coming for this long is given up, as the master does.
constexpr auto kFrameSilence = std::chrono::milliseconds(200);
constexpr std::size_t kReadBufferSize = 4096;

Error systemError(const std::string& context, int err) {
  return errnoError(ErrorCode::ioError, err, context);
}

int msUntil(Clock::time_point when, Clock::time_point now) {
  if (when <= now) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(when - now).count());
}

// The shorter of two poll limits, -1 meaning none.
int shorter(int a, int b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return std::min(a, b);
}

} // namespace

SerialSlaveServer::SerialSlaveServer(SerialServerConfig config) : config_(std::move(config)) {}

SerialSlaveServer::~SerialSlaveServer() { stop(); }

Result<void> SerialSlaveServer::start(PacketCallback onPacket) {
  if (running_.load()) return {};
  onPacket_ = std::move(onPacket);
  if (!wakeup_.valid()) return Error{ErrorCode::ioError, "serial server: no wake-up event"};

  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return systemError("pseudo terminal", errno);
  char name[128] = {};
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
    const int err = errno;
    ::close(master);
    return systemError("pseudo terminal", err);
  }
  // Raw at once: with the default line settings the terminal would echo
  // what we write back to us and translate line ends.
  termios settings{};
  ::tcgetattr(master, &settings);
  ::cfmakeraw(&settings);
  ::tcsetattr(master, TCSANOW, &settings);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

  master_ = master;
  devicePath_ = name;
  if (auto linked = makeLink(); !linked) {
    ::close(master_);
    master_ = -1;
    devicePath_.clear();
    return linked;
  }
  hungUp_.store(false);
  {
    std::lock_guard lock(queueMutex_);
    queue_.clear();
  }
  wakeup_.clear();
  running_.store(true);
  worker_ = std::thread([this] { workerLoop(); });
  return {};
}

void SerialSlaveServer::stop() {
  if (!running_.exchange(false)) return;
  wakeup_.signal();
  worker_.join();
  {
    std::lock_guard lock(queueMutex_);
    ::close(master_);
    master_ = -1;
    queue_.clear();
  }
  removeLink();
}

Result<void> SerialSlaveServer::makeLink() {
  if (config_.link.empty()) return {};
  const std::string link = config_.link.string();
  struct stat st{};
  // Only a link of ours from an earlier run is replaced, never a file.
  if (::lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
    return Error{ErrorCode::ioError, "cannot create link " + link + ": it exists and is not a symbolic link"};
  // A fresh link renamed over the old one: a master never finds none.
  const std::string temporary = link + ".q7sim-" + std::to_string(::getpid());
  const platform::FileCalls& calls = platform::fileCalls();
  calls.unlink(temporary.c_str());
  if (::symlink(devicePath_.c_str(), temporary.c_str()) != 0) return systemError("cannot create link " + link, errno);
  if (calls.rename(temporary.c_str(), link.c_str()) != 0) {
    const int err = errno;
    calls.unlink(temporary.c_str());
    return systemError("cannot create link " + link, err);
  }
  return {};
}

void SerialSlaveServer::removeLink() {
  if (config_.link.empty()) return;
  const std::string link = config_.link.string();
  char target[256] = {};
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  // A later simulator may have taken the link over; leave it to that one.
  if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == devicePath_) platform::fileCalls().unlink(link.c_str());
}

bool SerialSlaveServer::send(const std::uint8_t* data, std::size_t n) {
  if (!running_.load()) return false;
  std::lock_guard lock(queueMutex_);
  frameBuffer_.clear();
  xcp::appendSerialFrame(frameBuffer_, xcp::Bytes(data, n));
  if (!queueIfRoomLocked(frameBuffer_.data(), frameBuffer_.size())) return false;
  packetsOut_.fetch_add(1);
  return true;
}

bool SerialSlaveServer::sendLineBytes(const std::uint8_t* data, std::size_t n) {
  if (!running_.load()) return false;
  std::lock_guard lock(queueMutex_);
  return queueIfRoomLocked(data, n);
}

bool SerialSlaveServer::queueIfRoomLocked(const std::uint8_t* data, std::size_t n) {
  if (hungUp_.load() || master_ < 0 || queue_.size() + n > kQueueLimit) {
    dropped_.fetch_add(1);
    return false;
  }
  const bool wasEmpty = queue_.empty();
  queueLocked(data, n);
  // The worker waits for room on the terminal only while the queue holds bytes.
  if (wasEmpty && !queue_.empty()) wakeup_.signal();
  return true;
}

void SerialSlaveServer::queueLocked(const std::uint8_t* data, std::size_t n) {
  std::size_t written = 0;
  if (queue_.empty()) {
    const ssize_t k = ::write(master_, data, n);
    if (k > 0) written = static_cast<std::size_t>(k);
  }
  queue_.insert(queue_.end(), data + written, data + n);
}

void SerialSlaveServer::flushQueueLocked() {
  std::size_t taken = 0;
  while (taken < queue_.size()) {
    const ssize_t k = ::write(master_, queue_.data() + taken, queue_.size() - taken);
    if (k <= 0) break;
    taken += static_cast<std::size_t>(k);
  }
  queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(taken));
}

std::string SerialSlaveServer::devicePath() const { return devicePath_; }

SerialServerStats SerialSlaveServer::stats() const {
  return {packetsIn_.load(), packetsOut_.load(), dropped_.load()};
}

std::string SerialSlaveServer::statusText(std::uint64_t upSeconds) const {
  return "q7-sim status: up " + std::to_string(upSeconds) + " s, packets in " + std::to_string(packetsIn_.load()) +
         ", out " + std::to_string(packetsOut_.load()) + ", dropped " + std::to_string(dropped_.load()) + "\n";
}

// The simulated ECU has no reader for text lines from the master; each line
// goes to standard output so that the user sees what reached the ECU. Control
// characters are left out, so the line cannot steer the user's terminal.
void SerialSlaveServer::printMasterText(std::string& text) {
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n')) {
    std::string line;
    for (std::size_t i = 0; i < end; ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c >= 0x20 && c != 0x7F) line += static_cast<char>(c);
    }
    std::printf("text from the master: %s\n", line.c_str());
    std::fflush(stdout);
    text.erase(0, end + 1);
  }
  // A line without end is kept only up to a bound.
  if (text.size() > kMaxMasterLine) text.clear();
}

void SerialSlaveServer::workerLoop() {
  platform::setThreadName("sim-serial");
  xcp::SerialFrameReceiver receiver;
  std::vector<std::uint8_t> buffer(kReadBufferSize);
  const auto started = Clock::now();
  const auto statusPeriod = std::chrono::milliseconds(config_.statusMs);
  auto nextStatus = started + statusPeriod;
  auto lastByte = started;

  while (running_.load()) {
    const bool hung = hungUp_.load();
    bool wantOut = false;
    {
      std::lock_guard lock(queueMutex_);
      wantOut = !queue_.empty();
    }
    auto now = Clock::now();
    int timeoutMs = hung ? kClientProbeMs : -1;
    if (config_.statusMs > 0) timeoutMs = shorter(timeoutMs, msUntil(nextStatus, now));
    if (receiver.inFrame()) timeoutMs = shorter(timeoutMs, msUntil(lastByte + kFrameSilence, now));

    // A hung-up terminal reports POLLHUP without end, so it is left out of
    // the wait and looked at once per probe instead.
    pollfd fds[2] = {{wakeup_.fd(), POLLIN, 0},
                     {hung ? -1 : master_, static_cast<short>(POLLIN | (wantOut ? POLLOUT : 0)), 0}};
    if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) wakeup_.clear();
    if (!running_.load()) break;
    now = Clock::now();

    if (hung) {
      pollfd probe{master_, POLLIN, 0};
      ::poll(&probe, 1, 0);
      if (!(probe.revents & POLLHUP)) hungUp_.store(false);
    } else if (fds[1].revents & POLLHUP) {
      // The client closed the port: what waits for it is of no use to the next.
      std::lock_guard lock(queueMutex_);
      hungUp_.store(true);
      queue_.clear();
      receiver.abandonFrame();
    } else {
      if (fds[1].revents & POLLIN) {
        const ssize_t n = ::read(master_, buffer.data(), buffer.size());
        if (n > 0) {
          lastByte = now;
          receiver.feed(xcp::Bytes(buffer.data(), static_cast<std::size_t>(n)), [&](xcp::Bytes packet) {
            packetsIn_.fetch_add(1);
            if (onPacket_) onPacket_(packet.data(), packet.size());
          });
        }
      }
      if (fds[1].revents & POLLOUT) {
        std::lock_guard lock(queueMutex_);
        flushQueueLocked();
      }
    }
    if (receiver.inFrame() && now - lastByte >= kFrameSilence) receiver.abandonFrame();
    printMasterText(receiver.text());

    if (config_.statusMs > 0 && now >= nextStatus) {
      std::lock_guard lock(queueMutex_);
      if (!hungUp_.load()) {
        const std::string text = statusText(static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(now - started).count()));
        if (queue_.size() + text.size() <= kQueueLimit)
          queueLocked(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
      }
      nextStatus += statusPeriod;
      if (nextStatus <= now) nextStatus = now + statusPeriod;
    }
  }
}

} // namespace q7::sim
