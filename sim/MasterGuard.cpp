/*
 * Decides for each datagram whether its sender is served. A datagram from the served master
 * refreshes the time it was last heard; one from another master is weighed against the session
 * state, the closed mark and that time, and leads either to takeOver or to a refusal that may
 * carry a notice and a probe. The outcome of a probe comes back through unreachable, whose mark
 * the next onDatagram call reads.
 */
#include "sim/MasterGuard.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace q7::sim {

namespace {

// Bounds told_: once it is full, further masters are ignored without a notice, though they can
// still cause a probe.
constexpr std::size_t kToldAtMost = 64;

// The IPv4 address of an IPv4 socket address or of an IPv4-mapped IPv6 one.
std::optional<in_addr> ipv4Of(const sockaddr_storage& storage) {
  if (storage.ss_family == AF_INET) return reinterpret_cast<const sockaddr_in&>(storage).sin_addr;
  if (storage.ss_family != AF_INET6) return std::nullopt;
  const in6_addr& address = reinterpret_cast<const sockaddr_in6&>(storage).sin6_addr;
  if (!IN6_IS_ADDR_V4MAPPED(&address)) return std::nullopt;
  in_addr v4{};
  // A mapped address holds the IPv4 address in the last 4 of its 16 bytes, already in network byte
  // order.
  std::memcpy(&v4, address.s6_addr + 12, sizeof v4);
  return v4;
}

std::uint16_t portOf(const sockaddr_storage& storage) {
  if (storage.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(storage).sin_port);
  if (storage.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(storage).sin6_port);
  return 0;
}

} // namespace

MasterAddress masterAddress(const sockaddr_storage& storage, socklen_t length) {
  MasterAddress address;
  address.storage = storage;
  address.length = length;
  return address;
}

bool MasterAddress::operator==(const MasterAddress& other) const {
  if (portOf(storage) != portOf(other.storage)) return false;
  const std::optional<in_addr> mine = ipv4Of(storage);
  const std::optional<in_addr> theirs = ipv4Of(other.storage);
  if (mine || theirs) return mine && theirs && mine->s_addr == theirs->s_addr;
  if (storage.ss_family != AF_INET6 || other.storage.ss_family != AF_INET6) return false;
  const auto& a = reinterpret_cast<const sockaddr_in6&>(storage);
  const auto& b = reinterpret_cast<const sockaddr_in6&>(other.storage);
  // The scope is compared too, as the same link-local address can exist on several interfaces.
  return std::memcmp(&a.sin6_addr, &b.sin6_addr, sizeof a.sin6_addr) == 0 && a.sin6_scope_id == b.sin6_scope_id;
}

std::string MasterAddress::text() const {
  char host[INET6_ADDRSTRLEN] = "?";
  if (const std::optional<in_addr> v4 = ipv4Of(storage)) {
    ::inet_ntop(AF_INET, &*v4, host, sizeof host);
    return std::string(host) + ":" + std::to_string(portOf(storage));
  }
  if (storage.ss_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(storage).sin6_addr, host, sizeof host);
  return "[" + std::string(host) + "]:" + std::to_string(portOf(storage));
}

MasterGuard::Verdict MasterGuard::onDatagram(const MasterAddress& from, std::int64_t nowNs, const SessionView& session) {
  if (!served_ || *served_ == from) {
    if (!served_) {
      told_.clear();
      probedNs_.reset();
    }
    served_ = from;
    heardNs_ = nowNs;
    // A master that is heard again has an open port, so an earlier closed mark no longer holds.
    closed_ = false;
    return {true, false, {}, {}};
  }
  // The served master disconnected, or never connected: anyone may.
  if (!session.open) return takeOver(from, nowNs, false, {});
  // Tested before the silence rule, so a closed port ends the session even while DAQ runs.
  if (closed_) return takeOver(from, nowNs, true, "the port of the one at " + served_->text() + " is closed");
  if (!session.daqRunning && nowNs - heardNs_ > silenceLimitNs_)
    return takeOver(from, nowNs, true, "the one at " + served_->text() + " fell silent");
  Verdict ignored;
  const bool toldBefore = std::find(told_.begin(), told_.end(), from) != told_.end();
  if (!toldBefore && told_.size() < kToldAtMost) {
    told_.push_back(from);
    ignored.notice = "another master at " + from.text() + " ignored: serving the one at " + served_->text() +
                     " until it disconnects";
  }
  // A new probe is due if there was none, if the served master was heard after the last one, or
  // once the interval has passed.
  if (!probedNs_ || *probedNs_ < heardNs_ || nowNs - *probedNs_ >= kProbeIntervalNs) {
    probedNs_ = nowNs;
    ignored.probe = served_;
  }
  return ignored;
}

void MasterGuard::unreachable(const MasterAddress& to) {
  // A late report about a master served earlier must not mark the present one.
  if (served_ && *served_ == to) closed_ = true;
}

// The callers build the reason before the call, since it names the former master, whose address is
// overwritten here.
MasterGuard::Verdict MasterGuard::takeOver(const MasterAddress& from, std::int64_t nowNs, bool endSession,
                                           std::string why) {
  served_ = from;
  heardNs_ = nowNs;
  closed_ = false;
  probedNs_.reset();
  told_.clear();
  Verdict verdict{true, endSession, {}, {}};
  if (!why.empty()) verdict.notice = "master at " + from.text() + " served: " + why;
  return verdict;
}

} // namespace q7::sim
