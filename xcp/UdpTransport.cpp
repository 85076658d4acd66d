#include "xcp/UdpTransport.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/Logger.h"
#include "platform/SteadyClock.h"
#include "platform/ThreadName.h"

namespace q7::xcp {

namespace {
constexpr int kPollMs = 50; // bounds how long stop() waits for the thread
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;
constexpr int kMaxDatagram = 65536;
// A count only the receive thread writes: no locked add needed.
void bump(std::atomic<std::uint64_t>& count) {
  count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}
} // namespace

void appendEthernetFrame(std::vector<std::uint8_t>& out, Bytes packet, std::uint16_t counter) {
  const auto length = static_cast<std::uint16_t>(packet.size());
  out.push_back(static_cast<std::uint8_t>(length));
  out.push_back(static_cast<std::uint8_t>(length >> 8));
  out.push_back(static_cast<std::uint8_t>(counter));
  out.push_back(static_cast<std::uint8_t>(counter >> 8));
  out.insert(out.end(), packet.begin(), packet.end());
}

UdpTransport::UdpTransport(UdpTransportConfig config) : config_(std::move(config)) {}

UdpTransport::~UdpTransport() { stop(); }

Result<void> UdpTransport::start() {
  if (running_.load()) return {};
  if (config_.host.empty()) return Error{ErrorCode::invalidArgument, "XCP on UDP: no host configured"};
  platform::ensureWinsock();

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(config_.port);
  const int resolved = ::getaddrinfo(config_.host.c_str(), service.c_str(), &hints, &list);
  if (resolved != 0) {
    // EAI_SYSTEM carries its reason in errno.
    const std::string reason = resolved == EAI_SYSTEM ? platform::socketErrorText(errno) : ::gai_strerror(resolved);
    return Error{ErrorCode::notFound, "XCP on UDP: cannot resolve " + config_.host + ": " + reason};
  }

  platform::Socket connected = platform::kInvalidSocket;
  int lastError = 0;
  for (addrinfo* entry = list; entry; entry = entry->ai_next) {
    const platform::Socket candidate = platform::openSocket(entry->ai_family, entry->ai_socktype, entry->ai_protocol);
    if (candidate == platform::kInvalidSocket) {
      lastError = platform::lastSocketError();
      continue;
    }
    if (::connect(candidate, entry->ai_addr, entry->ai_addrlen) == 0) {
      connected = candidate;
      break;
    }
    lastError = platform::lastSocketError();
    platform::closeSocket(candidate);
  }
  ::freeaddrinfo(list);
  if (connected == platform::kInvalidSocket) {
    Error error{ErrorCode::ioError, "XCP on UDP: cannot open socket to " + config_.host + ":" + service + ": " +
                                        platform::socketErrorText(lastError)};
    error.osError = lastError;
    return error;
  }
  platform::setSocketOption(connected, SOL_SOCKET, SO_RCVBUF, kReceiveBufferBytes);
  // The kernel's arrival times tell how long datagrams waited in the socket
  // (a receiver held up): the wraps of short DAQ time stamps are counted by
  // them. Its count of the datagrams it had no room for tells losses past
  // the range of the slave's CTR.
  platform::enableArrivalTimes(connected);
  platform::countDroppedDatagrams(connected);
  // The receive thread waits in its receive, a system call a datagram less
  // than a poll before it; the limit bounds how long stop() waits for it.
  platform::setReceiveTimeout(connected, kPollMs);

  socket_ = connected;
  follower_.reset();
  // What the follower counts is of this start's packets, as is told.
  lostPackets_.store(0);
  duplicates_.store(0);
  lostInKernelDrops_.store(0);
  lostCertainty_.store(UdpCounterFollower::Certainty::exact);
  restartExpected_.store(false);
  kernelDropped_ = 0;
  running_.store(true);
  receiveThread_ = std::thread([this] { receiveLoop(); });
  return {};
}

void UdpTransport::stop() {
  if (!running_.exchange(false)) return;
  // The receive thread need not wait out its poll.
  platform::stopReceiving(socket_);
  if (receiveThread_.joinable()) receiveThread_.join();
  platform::closeSocket(socket_);
  socket_ = platform::kInvalidSocket;
}

Result<void> UdpTransport::send(Bytes packet) {
  if (!running_.load()) return Error{ErrorCode::notOpen, "XCP on UDP: transport not started"};
  if (packet.empty() || packet.size() > config_.maxPacketSize)
    return Error{ErrorCode::invalidArgument, "XCP packet too large for the transport"};
  std::lock_guard lock(sendMutex_);
  // CTR counts every datagram we send, also failed ones, so the slave can see gaps.
  const std::uint16_t counter = sendCounter_++;
  std::vector<std::uint8_t> datagram;
  datagram.reserve(packet.size() + 4);
  appendEthernetFrame(datagram, packet, counter);
  const int sent = platform::sendBytes(socket_, datagram.data(), static_cast<int>(datagram.size()));
  if (sent < 0) {
    const int error = platform::lastSocketError();
    // A connected UDP socket reports an ICMP "port unreachable" for an earlier
    // datagram on a later send. The datagram is as good as lost on the way:
    // the master's timeouts and attempts deal with it.
    if (error == ECONNREFUSED) return {};
    Error failure{ErrorCode::ioError, "XCP on UDP: send: " + platform::socketErrorText(error)};
    failure.osError = error;
    return failure;
  }
  return {};
}

void UdpTransport::expectCounterRestart() { restartExpected_.store(true); }

UdpTransportStats UdpTransport::statistics() const {
  return {datagrams_.load(),   packets_.load(),           malformed_.load(),
          counterGaps_.load(), duplicates_.load(),        lostPackets_.load(),
          kernelDrops_.load(), lostInKernelDrops_.load(), lostCertainty_.load()};
}

void UdpTransport::countMalformed(std::size_t size, std::size_t at, const char* what) {
  malformed_.fetch_add(1);
  if (malformedTold_) return;
  malformedTold_ = true;
  logger()->debug("XCP on UDP: first malformed datagram: {} bytes, {} at byte {}", size, what, at);
}

void UdpTransport::publishCounts(std::uint16_t counter) {
  const std::uint64_t lost = follower_.lost();
  lostInKernelDrops_.store(follower_.lostInKernelDrops());
  lostCertainty_.store(follower_.certainty());
  if (lost > lostPackets_.load(std::memory_order_relaxed) && !lossTold_) {
    lossTold_ = true;
    logger()->debug("XCP on UDP: first lost packets: {} packet(s) of the slave lost before CTR {}", lost, counter);
  }
  lostPackets_.store(lost);
  duplicates_.store(follower_.copies());
  if (!follower_.justIgnored()) return;
  // Once each: from now on the figures leave out what that CTR would tell.
  const auto tell = [](bool& told, const char* what) {
    if (told) return;
    told = true;
    logger()->warn("XCP on UDP: the ECU's CTR does not count its {}: copies and losses of them are not found", what);
  };
  if (follower_.ignores(UdpCounterFollower::Kind::command)) tell(commandIgnoredTold_, "responses and events");
  if (follower_.ignores(UdpCounterFollower::Kind::dto)) tell(dtoIgnoredTold_, "DTOs");
}

void UdpTransport::receiveLoop() {
  platform::setThreadName("xcp-udp-rx");
  std::vector<std::uint8_t> buffer(kMaxDatagram, 0);
  while (running_.load()) {
    std::int64_t arrivalNs = 0;
    std::uint32_t dropped = kernelDropped_;
    const int received =
        platform::receiveStamped(socket_, buffer.data(), static_cast<int>(buffer.size()), arrivalNs, &dropped);
    if (received <= 0) continue;
    // The kernel's count runs on modulo 2^32.
    const auto newlyDropped = static_cast<std::uint32_t>(dropped - kernelDropped_);
    kernelDropped_ = dropped;
    if (newlyDropped > 0) kernelDrops_.fetch_add(newlyDropped);
    handleDatagram(Bytes(buffer.data(), static_cast<std::size_t>(received)), static_cast<std::uint64_t>(arrivalNs),
                   newlyDropped);
  }
}

void UdpTransport::handleDatagram(Bytes datagram, std::uint64_t arrivalNs, std::uint64_t kernelDrops) {
  const auto hostNs = static_cast<std::uint64_t>(platform::steadyNs());
  bump(datagrams_);
  if (restartExpected_.load(std::memory_order_relaxed) && restartExpected_.exchange(false)) follower_.expectRestart();
  follower_.beginDatagram(kernelDrops);
  if (datagram.size() < 4) {
    countMalformed(datagram.size(), 0, "no complete frame header");
    return;
  }
  // Frames one after the other, each packet handed on as it is read; a
  // frame cut short ends the datagram, its CTR still read.
  PacketTime carried{hostNs, arrivalNs, follower_.lostEver() + cutPackets_, 0, UdpCounterFollower::kRange,
                     follower_.cameLate()};
  for (std::size_t pos = 0;;) {
    const std::size_t length = datagram[pos] | (datagram[pos + 1] << 8);
    const auto counter = static_cast<std::uint16_t>(datagram[pos + 2] | (datagram[pos + 3] << 8));
    if (length == 0 || pos + 4 + length > datagram.size()) {
      countMalformed(datagram.size(), pos, length == 0 ? "a frame of LEN 0" : "a frame that runs past the end");
      // The slave sent a packet with this CTR, and it is lost.
      follower_.followDamaged(counter);
      ++cutPackets_;
      publishCounts(counter);
      return;
    }
    const Bytes packet = datagram.subspan(pos + 4, length);
    const auto kind = packet[0] >= 0xFC ? UdpCounterFollower::Kind::command : UdpCounterFollower::Kind::dto;
    const UdpCounterFollower::Verdict verdict = follower_.follow(counter, kind, packet);
    // A packet in line changes no count.
    if (!verdict.inLine) {
      publishCounts(counter);
      carried.linkLosses = follower_.lostEver() + cutPackets_;
      carried.linkLate = follower_.cameLate();
      if (!verdict.copy) bump(counterGaps_);
    }
    // A copy of an answer would be taken for the next command's, a copy of
    // a DTO recorded twice.
    if (!verdict.copy) {
      bump(packets_);
      if (IPacketSink* sink = sink_) sink->onPacket(packet, carried);
    }
    pos += 4 + length;
    const std::size_t remaining = datagram.size() - pos;
    if (remaining == 0) return;
    if (remaining < 4) {
      countMalformed(datagram.size(), pos, "bytes after the last frame");
      return;
    }
  }
}

} // namespace q7::xcp
