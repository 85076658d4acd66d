#include "platform/vcan/VcanNode.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/CanFrame.h"
#include "platform/ErrnoText.h"

namespace q7::vcan {

using namespace pcan;

namespace {

constexpr int kSocketBufferBytes = 1 << 20;
constexpr auto kPeerReadInterval = std::chrono::milliseconds(20);
constexpr auto kStaleCheckInterval = std::chrono::seconds(1);

void complain(const std::string& text) { std::fprintf(stderr, "q7vcan: %s\n", text.c_str()); }

// mkdir when missing; then it must be a real folder of this user that nobody
// else can enter, so no other user can see or inject frames.
bool ensurePrivateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    complain("cannot create " + path + ": " + platform::errnoText(errno));
    return false;
  }
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 077) != 0) {
    complain(path + " is not a private folder of this user (mode 0700)");
    return false;
  }
  return true;
}

std::optional<std::uint16_t> portOfName(const char* name) {
  unsigned long value = 0;
  if (*name == '\0') return std::nullopt;
  for (const char* c = name; *c; ++c) {
    if (*c < '0' || *c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned long>(*c - '0');
    if (value > 65535) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

bool processGone(const std::string& file) {
  char text[32] = {};
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const auto n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return false;
  const long pid = std::strtol(text, nullptr, 10);
  return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// The key file is made once per registry: written under a name of its own and
// linked into place, so a reader never sees it half written.
bool loadBusKey(const std::string& registry, std::uint64_t (&key)[2]) {
  const std::string path = registry + "/key";
  if (::access(path.c_str(), F_OK) != 0) {
    std::uint64_t fresh[2] = {};
    if (::getrandom(fresh, sizeof fresh, 0) != static_cast<ssize_t>(sizeof fresh)) return false;
    const std::string temporary = path + "." + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool written = ::write(fd, fresh, sizeof fresh) == static_cast<ssize_t>(sizeof fresh);
    ::close(fd);
    if (written) ::link(temporary.c_str(), path.c_str()); // EEXIST: another node was first
    ::unlink(temporary.c_str());
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool read = ::read(fd, key, sizeof key) == static_cast<ssize_t>(sizeof key);
  ::close(fd);
  return read;
}

std::uint64_t monotonicUs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

} // namespace

std::string Node::registryFolder() {
  const char* configured = std::getenv("Q7_VCAN_DIR");
  if (configured && *configured) return configured;
  return "/tmp/q7vcan-" + std::to_string(::geteuid());
}

Node::Node(NodeSettings settings) : settings_(std::move(settings)) {}

TPCANStatus Node::create(const NodeSettings& settings, std::unique_ptr<Node>& node) {
  const std::string registry = registryFolder();
  const std::string channelFolder = registry + "/" + settings.channelName;
  if (!ensurePrivateFolder(registry) || !ensurePrivateFolder(channelFolder)) return PCAN_ERROR_RESOURCE;

  std::unique_ptr<Node> created(new Node(settings));
  if (!loadBusKey(registry, created->busKey_)) {
    complain("cannot read or create the key of " + registry);
    return PCAN_ERROR_RESOURCE;
  }
  created->channelFolder_ = channelFolder;
  created->socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (created->socket_ < 0) {
    complain(std::string("socket: ") + platform::errnoText(errno));
    return PCAN_ERROR_RESOURCE;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(created->socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(created->socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    complain(std::string("bind 127.0.0.1: ") + platform::errnoText(errno));
    return PCAN_ERROR_RESOURCE;
  }
  int bytes = kSocketBufferBytes;
  ::setsockopt(created->socket_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  ::setsockopt(created->socket_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  created->port_ = ntohs(address.sin_port);
  created->nodeId_ = (static_cast<std::uint64_t>(::getpid()) << 16) | created->port_;

  created->registryFile_ = channelFolder + "/" + std::to_string(created->port_);
  const int fd = ::open(created->registryFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    complain("cannot register in " + channelFolder + ": " + platform::errnoText(errno));
    created->registryFile_.clear();
    return PCAN_ERROR_RESOURCE;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  const bool written = ::write(fd, pid.data(), pid.size()) == static_cast<ssize_t>(pid.size());
  ::close(fd);
  if (!written) {
    complain("cannot register in " + channelFolder);
    return PCAN_ERROR_RESOURCE;
  }

  if (const char* tap = std::getenv("Q7_VCAN_TAP"); tap && *tap) {
    created->tapFd_ = ::open(tap, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (created->tapFd_ < 0) complain(std::string("cannot open the tap file ") + tap + ": " + platform::errnoText(errno));
  }
  created->refreshPeers(true);
  node = std::move(created);
  return PCAN_ERROR_OK;
}

Node::~Node() {
  if (!registryFile_.empty()) ::unlink(registryFile_.c_str());
  if (socket_ >= 0) ::close(socket_);
  if (tapFd_ >= 0) ::close(tapFd_);
}

void Node::refreshPeers(bool force) {
  const auto now = std::chrono::steady_clock::now();
  struct stat info {};
  if (::stat(channelFolder_.c_str(), &info) != 0) {
    peers_.clear();
    return;
  }
  // The folder's time changes when a node joins or leaves; timestamps are
  // coarse, so the list is read again now and then in any case.
  const bool changed = info.st_mtim.tv_sec != peersMtime_.tv_sec || info.st_mtim.tv_nsec != peersMtime_.tv_nsec;
  if (!force && !changed && now - peersRead_ < kPeerReadInterval) return;
  DIR* folder = ::opendir(channelFolder_.c_str());
  if (folder == nullptr) return;
  const bool checkStale = now - staleCheck_ >= kStaleCheckInterval;
  if (checkStale) staleCheck_ = now;
  peers_.clear();
  while (const dirent* entry = ::readdir(folder)) {
    const auto port = portOfName(entry->d_name);
    if (!port || *port == port_) continue;
    if (checkStale) {
      const std::string file = channelFolder_ + "/" + entry->d_name;
      if (processGone(file)) { // left behind by a process that ended without closing
        ::unlink(file.c_str());
        continue;
      }
    }
    peers_.insert(*port);
  }
  ::closedir(folder);
  peersMtime_ = info.st_mtim;
  peersRead_ = now;
}

TPCANStatus Node::write(TPCANMessageType type, std::uint32_t id, const std::uint8_t* data, std::uint8_t length) {
  if (unplugged) return PCAN_ERROR_ILLHW;
  if (busOff) return PCAN_ERROR_BUSOFF;
  if (settings_.listenOnly) return PCAN_ERROR_ILLOPERATION;
  if (transmitQueueFull) return PCAN_ERROR_QXMTFULL;

  WireFrame frame;
  frame.fdMode = settings_.fd ? 1 : 0;
  frame.msgType = type;
  frame.busKey[0] = busKey_[0];
  frame.busKey[1] = busKey_[1];
  frame.senderId = nodeId_;
  frame.sentUs = monotonicUs();
  frame.nominalBitrate = settings_.nominalBitrate;
  frame.dataBitrate = settings_.dataBitrate;
  frame.id = id;
  frame.length = length;
  std::memcpy(frame.data, data, length);

  // The tap line goes first: a reader then sees a request before its answer.
  tap(frame);
  refreshPeers(false);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (const std::uint16_t peer : peers_) {
    // Counted also when the datagram cannot go out, so the receiver sees the gap.
    frame.sequence = ++sentSequence_[peer];
    address.sin_port = htons(peer);
    ::sendto(socket_, &frame, sizeof frame, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&address),
             sizeof address);
  }
  return PCAN_ERROR_OK;
}

void Node::signalError() {
  // A controller in listen-only mode sends no error frames, one bus off none at all.
  if (unplugged || busOff || settings_.listenOnly) return;
  WireFrame frame;
  frame.msgType = PCAN_MESSAGE_ERRFRAME;
  frame.busKey[0] = busKey_[0];
  frame.busKey[1] = busKey_[1];
  frame.senderId = nodeId_;
  frame.sentUs = monotonicUs();
  refreshPeers(false);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // No sequence number: an error frame is no frame a receiver could miss.
  for (const std::uint16_t peer : peers_) {
    address.sin_port = htons(peer);
    ::sendto(socket_, &frame, sizeof frame, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&address),
             sizeof address);
  }
}

bool Node::readsFrameOf(const WireFrame& frame) const {
  if ((frame.fdMode != 0) != settings_.fd || frame.nominalBitrate != settings_.nominalBitrate) return false;
  return !settings_.fd || frame.dataBitrate == settings_.dataBitrate;
}

TPCANStatus Node::read(ReceivedMessage& message) {
  for (;;) {
    WireFrame frame;
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const auto n = ::recvfrom(socket_, &frame, sizeof frame, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                              &fromLength);
    if (n < 0) return unplugged ? PCAN_ERROR_ILLHW : PCAN_ERROR_QRCVEMPTY;
    // While unplugged or bus off the node reads nothing: the datagrams are
    // drained so that the receive descriptor goes quiet.
    if (unplugged || busOff) continue;
    if (n != static_cast<ssize_t>(sizeof frame) || frame.magic != kWireMagic || frame.version != kWireVersion ||
        frame.length > sizeof frame.data)
      continue;
    if (from.sin_family != AF_INET || from.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) continue;
    if (frame.busKey[0] != busKey_[0] || frame.busKey[1] != busKey_[1]) continue;
    // Every node sees the error frames of a node that could not read a
    // frame, the sender of that frame too: its error counter rises as well.
    if (frame.msgType & PCAN_MESSAGE_ERRFRAME) {
      busHeavy_ = true;
      continue;
    }
    if (!readsFrameOf(frame)) {
      busHeavy_ = true;
      signalError();
      continue;
    }
    busHeavy_ = false;
    auto [last, first] = receivedSequence_.try_emplace(frame.senderId, frame.sequence);
    const bool lost = !first && frame.sequence != last->second + 1;
    last->second = frame.sequence;

    message.type = frame.msgType;
    message.id = frame.id;
    message.length = frame.length;
    std::memcpy(message.data, frame.data, sizeof message.data);
    // Every node on the bus sees a frame when it is sent, however late its
    // reader comes to read it; all nodes run on this machine's clock.
    message.timeUs = frame.sentUs;
    return lost ? PCAN_ERROR_QOVERRUN : PCAN_ERROR_OK;
  }
}

TPCANStatus Node::status() const {
  if (unplugged) return PCAN_ERROR_ILLHW;
  if (busOff) return PCAN_ERROR_BUSOFF;
  if (busHeavy_) return PCAN_ERROR_BUSHEAVY;
  return PCAN_ERROR_OK;
}

void Node::tap(const WireFrame& wire) {
  if (tapFd_ < 0) return;
  hal::CanFrame frame;
  frame.id = wire.id;
  frame.length = wire.length;
  if (wire.msgType & PCAN_MESSAGE_EXTENDED) frame.flags |= hal::CanFlags::extended;
  if (wire.msgType & PCAN_MESSAGE_RTR) frame.flags |= hal::CanFlags::remote;
  if (wire.msgType & PCAN_MESSAGE_FD) frame.flags |= hal::CanFlags::fd;
  if (wire.msgType & PCAN_MESSAGE_BRS) frame.flags |= hal::CanFlags::brs;
  std::memcpy(frame.data.data(), wire.data, wire.length);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "(%lld.%06ld) ", static_cast<long long>(now.tv_sec), now.tv_nsec / 1000);
  // One write per line: appends of this size do not interleave between processes.
  const std::string line = stamp + settings_.channelName + " " + hal::formatFrame(frame) + "\n";
  [[maybe_unused]] const auto written = ::write(tapFd_, line.data(), line.size());
}

} // namespace q7::vcan
