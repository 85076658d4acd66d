#include "sim/UdpSlaveServer.h"

#include "platform/SteadyClock.h"
#include "platform/ThreadName.h"
#include "xcp/UdpTransport.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <poll.h>

#include <cerrno>
#include <cstring>

namespace q7::sim {

namespace {

constexpr std::size_t kHeaderSize = 4; // LEN and CTR
constexpr std::size_t kReceiveBufferSize = 65536;
// How long a probe of the served master's port waits for its answer.
constexpr int kProbeWaitMs = 20;

std::uint16_t lengthAt(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

Error socketError(std::string message, int error) {
  Error failure{ErrorCode::ioError, std::move(message) + platform::socketErrorText(error)};
  failure.osError = error;
  return failure;
}

} // namespace

UdpSlaveServer::UdpSlaveServer(UdpServerConfig config) : config_(config) {
  datagram_.reserve(kHeaderSize + 1024);
}

UdpSlaveServer::~UdpSlaveServer() { stop(); }

Result<void> UdpSlaveServer::start(PacketCallback onPacket) {
  if (running_) return {};
  onPacket_ = std::move(onPacket);

  // One dual-stack socket serves IPv4 masters too (as IPv4-mapped addresses).
  // Without IPv6 in the kernel we fall back to a plain IPv4 socket.
  bool ipv6 = true;
  platform::Socket socket = platform::openSocket(AF_INET6, SOCK_DGRAM, 0);
  if (socket == platform::kInvalidSocket && platform::lastSocketError() == EAFNOSUPPORT) {
    ipv6 = false;
    socket = platform::openSocket(AF_INET, SOCK_DGRAM, 0);
  }
  if (socket == platform::kInvalidSocket) return socketError("UDP socket: ", platform::lastSocketError());
  // No SO_REUSEADDR: a port that another program holds must fail to bind
  // instead of splitting the datagrams between two slaves.
  sockaddr_storage local{};
  socklen_t localLength = 0;
  if (ipv6) {
    platform::setSocketOption(socket, IPPROTO_IPV6, IPV6_V6ONLY, 0);
    auto* address = reinterpret_cast<sockaddr_in6*>(&local);
    address->sin6_family = AF_INET6;
    address->sin6_port = htons(config_.port);
    if (config_.localOnly) inet_pton(AF_INET6, "::ffff:127.0.0.1", &address->sin6_addr);
    else address->sin6_addr = in6addr_any;
    localLength = sizeof(sockaddr_in6);
  } else {
    auto* address = reinterpret_cast<sockaddr_in*>(&local);
    address->sin_family = AF_INET;
    address->sin_port = htons(config_.port);
    address->sin_addr.s_addr = htonl(config_.localOnly ? INADDR_LOOPBACK : INADDR_ANY);
    localLength = sizeof(sockaddr_in);
  }
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&local), localLength) != 0) {
    const int error = platform::lastSocketError();
    platform::closeSocket(socket);
    return socketError("cannot bind UDP port " + std::to_string(config_.port) + ": ", error);
  }
  if (oneMaster_) {
    // ICMP errors for datagrams sent tell a master's closed port: an
    // unconnected socket hears of them only through its error queue.
    platform::setSocketOption(socket, IPPROTO_IP, IP_RECVERR, 1);
    if (ipv6) platform::setSocketOption(socket, IPPROTO_IPV6, IPV6_RECVERR, 1);
  }
  sockaddr_storage bound{};
  socklen_t boundLength = sizeof bound;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &boundLength) == 0) {
    boundPort_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port
                                                   : reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
  }
  {
    std::lock_guard lock(sendMutex_);
    socket_ = socket;
  }
  stopEvent_.clear();
  running_ = true;
  receiveThread_ = std::thread([this] { receiveLoop(); });
  return {};
}

void UdpSlaveServer::stop() {
  if (!running_.exchange(false)) return;
  stopEvent_.signal();
  if (receiveThread_.joinable()) receiveThread_.join();
  std::lock_guard lock(sendMutex_);
  platform::closeSocket(socket_);
  socket_ = platform::kInvalidSocket;
}

void UdpSlaveServer::receiveLoop() {
  platform::setThreadName("sim-udp");
  std::vector<std::uint8_t> buffer(kReceiveBufferSize);
  pollfd waits[2] = {{socket_, POLLIN, 0}, {stopEvent_.fd(), POLLIN, 0}};
  while (running_) {
    // Sleeps until a datagram or the stop event arrives; the timeout only
    // bounds the wait should the stop event be missing.
    const int ready = ::poll(waits, stopEvent_.valid() ? 2 : 1, 50);
    if (ready > 0 && (waits[0].revents & POLLERR)) takeSocketErrors();
    if (ready <= 0 || !(waits[0].revents & POLLIN)) continue;
    sockaddr_storage from{};
    socklen_t fromLength = sizeof from;
    const int received = platform::receiveFrom(socket_, buffer.data(), static_cast<int>(buffer.size()),
                                               reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (received <= 0) continue;
    handleDatagram(buffer.data(), static_cast<std::size_t>(received), from, fromLength);
  }
}

bool UdpSlaveServer::startsWithFrame(const std::uint8_t* datagram, std::size_t length) {
  if (length < kHeaderSize) return false;
  const std::size_t first = lengthAt(datagram);
  return first != 0 && kHeaderSize + first <= length;
}

std::size_t UdpSlaveServer::forEachPacket(const std::uint8_t* datagram, std::size_t length,
                                          const PacketCallback& onPacket) {
  // CTR is not checked: the master's counter is its own business.
  std::size_t count = 0;
  for (std::size_t offset = kHeaderSize; offset <= length;) {
    const std::size_t n = lengthAt(datagram + offset - kHeaderSize);
    if (n == 0 || offset + n > length) break;
    if (onPacket) onPacket(datagram + offset, n);
    ++count;
    offset += n + kHeaderSize;
  }
  return count;
}

void UdpSlaveServer::handleDatagram(const std::uint8_t* datagram, std::size_t length, const sockaddr_storage& from,
                                    socklen_t fromLength) {
  // Only a datagram that holds at least one whole frame may move the answer
  // address: stray or broken datagrams must not divert the master's answers.
  if (!startsWithFrame(datagram, length)) return;
  if (oneMaster_) {
    // The slave's session is asked outside the send mutex: the slave sends
    // its DTOs with its own lock held.
    const MasterAddress sender = masterAddress(from, fromLength);
    MasterGuard::Verdict verdict = guard_.onDatagram(sender, platform::steadyNs(), oneMaster_->view());
    if (verdict.probe && portClosed(*verdict.probe))
      verdict = guard_.onDatagram(sender, platform::steadyNs(), oneMaster_->view());
    if (!verdict.notice.empty() && oneMaster_->notice) oneMaster_->notice(verdict.notice);
    if (!verdict.serve) return;
    if (verdict.endSession) oneMaster_->end();
  }
  {
    std::lock_guard lock(sendMutex_);
    std::memcpy(&lastSender_, &from, sizeof from);
    lastSenderLength_ = fromLength;
  }
  forEachPacket(datagram, length, onPacket_);
}

bool UdpSlaveServer::portClosed(const MasterAddress& master) {
  {
    std::lock_guard lock(sendMutex_);
    // An empty datagram: a master ignores it, a closed port answers it
    // with an ICMP port unreachable.
    if (platform::sendTo(socket_, nullptr, 0, reinterpret_cast<const sockaddr*>(&master.storage), master.length) < 0 &&
        platform::lastSocketError() == ECONNREFUSED)
      platform::sendTo(socket_, nullptr, 0, reinterpret_cast<const sockaddr*>(&master.storage), master.length);
  }
  // On this machine the answer is there at once; from afar a later
  // datagram of the waiting master finds it, taken by the receive loop.
  pollfd wait{socket_, 0, 0};
  if (::poll(&wait, 1, kProbeWaitMs) > 0 && (wait.revents & POLLERR)) takeSocketErrors();
  return guard_.closed();
}

void UdpSlaveServer::serveOneMaster(MasterSession session) { oneMaster_ = std::move(session); }

void UdpSlaveServer::takeSocketErrors() {
  for (;;) {
    sockaddr_storage to{};
    std::uint8_t payload[64];
    iovec data{payload, sizeof payload};
    alignas(cmsghdr) char control[512];
    msghdr message{};
    message.msg_name = &to;
    message.msg_namelen = sizeof to;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (::recvmsg(socket_, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
      const bool queued = (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_RECVERR) ||
                          (header->cmsg_level == IPPROTO_IPV6 && header->cmsg_type == IPV6_RECVERR);
      if (!queued) continue;
      sock_extended_err error{};
      std::memcpy(&error, CMSG_DATA(header), sizeof error);
      if (error.ee_errno == ECONNREFUSED) guard_.unreachable(masterAddress(to, message.msg_namelen));
    }
  }
}

void UdpSlaveServer::skipCounter(std::uint16_t n) {
  std::lock_guard lock(sendMutex_);
  counter_ = static_cast<std::uint16_t>(counter_ + n);
}

bool UdpSlaveServer::send(const std::uint8_t* data, std::size_t n) {
  std::lock_guard lock(sendMutex_);
  if (lastSenderLength_ == 0 || socket_ == platform::kInvalidSocket) return false;
  const std::uint16_t counter = counter_++;
  datagram_.clear();
  xcp::appendEthernetFrame(datagram_, {data, n}, counter);
  auto sendOnce = [this] {
    return platform::sendTo(socket_, datagram_.data(), static_cast<int>(datagram_.size()),
                            reinterpret_cast<const sockaddr*>(&lastSender_), lastSenderLength_);
  };
  int sent = sendOnce();
  // A closed port an earlier datagram met is reported once, by the next
  // call, whatever its address: that datagram has not gone out yet.
  if (sent < 0 && platform::lastSocketError() == ECONNREFUSED) sent = sendOnce();
  return sent == static_cast<int>(datagram_.size());
}

} // namespace q7::sim
