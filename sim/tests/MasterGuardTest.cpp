// Which master a simulated ECU on UDP/IP serves while others speak to it.
#include "sim/MasterGuard.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace q7::sim {
namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

MasterAddress ipv4(const char* host, std::uint16_t port) {
  sockaddr_storage storage{};
  auto& address = reinterpret_cast<sockaddr_in&>(storage);
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, host, &address.sin_addr);
  return masterAddress(storage, sizeof address);
}

MasterAddress ipv6(const char* host, std::uint16_t port) {
  sockaddr_storage storage{};
  auto& address = reinterpret_cast<sockaddr_in6&>(storage);
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(port);
  address.sin6_flowinfo = 7; // a flow label is no part of the master's address
  ::inet_pton(AF_INET6, host, &address.sin6_addr);
  return masterAddress(storage, sizeof address);
}

TEST(MasterGuard, AddressesCompareByHostAndPort) {
  EXPECT_EQ(ipv4("127.0.0.1", 40000), ipv6("::ffff:127.0.0.1", 40000));
  EXPECT_FALSE(ipv4("127.0.0.1", 40000) == ipv4("127.0.0.1", 40001));
  EXPECT_FALSE(ipv4("127.0.0.1", 40000) == ipv4("127.0.0.2", 40000));
  EXPECT_FALSE(ipv6("::1", 40000) == ipv4("127.0.0.1", 40000));
  EXPECT_EQ(ipv6("::1", 40000), ipv6("::1", 40000));
  EXPECT_EQ(ipv4("192.168.1.20", 5555).text(), "192.168.1.20:5555");
  EXPECT_EQ(ipv6("::ffff:127.0.0.1", 40000).text(), "127.0.0.1:40000");
  EXPECT_EQ(ipv6("fe80::1", 40000).text(), "[fe80::1]:40000");
}

// The master that spoke first is served until it disconnects, or falls
// silent past the limit while no DAQ list runs for it; another one is told
// of once meanwhile and not served.
TEST(MasterGuard, TheFirstMasterIsServedUntilItDisconnectsOrFallsSilent) {
  const MasterAddress a = ipv4("127.0.0.1", 1000);
  const MasterAddress b = ipv4("127.0.0.1", 2000);
  const SessionView closed{false, false};
  const SessionView idle{true, false};
  const SessionView measuring{true, true};
  struct Step {
    const char* what;
    const MasterAddress& from;
    double seconds;
    SessionView session;
    bool serve;
    bool endSession;
    const char* notice;
  };
  const Step steps[] = {
      {"the first datagram", a, 0.0, closed, true, false, ""},
      {"its session runs", a, 1.0, idle, true, false, ""},
      {"another master", b, 1.5, idle, false, false,
       "another master at 127.0.0.1:2000 ignored: serving the one at 127.0.0.1:1000 until it disconnects"},
      {"told once", b, 1.6, idle, false, false, ""},
      {"heard again", a, 5.0, idle, true, false, ""},
      {"silent for less than the limit", b, 9.9, idle, false, false, ""},
      {"a measuring master may be silent", b, 10.1, measuring, false, false, ""},
      {"silent past the limit", b, 10.2, idle, true, true,
       "master at 127.0.0.1:2000 served: the one at 127.0.0.1:1000 fell silent"},
      {"the first one is the other now", a, 10.3, idle, false, false,
       "another master at 127.0.0.1:1000 ignored: serving the one at 127.0.0.1:2000 until it disconnects"},
      {"after a disconnect", b, 11.0, closed, true, false, ""},
      {"anyone may connect", a, 11.1, closed, true, false, ""},
  };
  MasterGuard guard(5 * kSecond);
  for (const Step& step : steps) {
    const auto verdict = guard.onDatagram(step.from, static_cast<std::int64_t>(step.seconds * kSecond), step.session);
    EXPECT_EQ(verdict.serve, step.serve) << step.what;
    EXPECT_EQ(verdict.endSession, step.endSession) << step.what;
    EXPECT_EQ(verdict.notice, step.notice) << step.what;
  }
}

// A closed port of the master served ends its claim at once, also while
// its DAQ runs; the errors of another address change nothing.
TEST(MasterGuard, AClosedPortEndsTheClaimWhileItsDaqRuns) {
  const MasterAddress a = ipv4("127.0.0.1", 1000);
  const MasterAddress b = ipv4("127.0.0.1", 2000);
  const SessionView measuring{true, true};
  MasterGuard guard(5 * kSecond);
  ASSERT_TRUE(guard.onDatagram(a, 0, measuring).serve);
  guard.unreachable(b);
  EXPECT_FALSE(guard.onDatagram(b, kSecond, measuring).serve);
  guard.unreachable(a);
  const auto verdict = guard.onDatagram(b, 2 * kSecond, measuring);
  EXPECT_TRUE(verdict.serve);
  EXPECT_TRUE(verdict.endSession);
  EXPECT_EQ(verdict.notice, "master at 127.0.0.1:2000 served: the port of the one at 127.0.0.1:1000 is closed");
  // Heard again, a master's port is open again.
  guard.unreachable(b);
  EXPECT_TRUE(guard.onDatagram(b, 3 * kSecond, measuring).serve);
  EXPECT_FALSE(guard.onDatagram(a, 4 * kSecond, measuring).serve);
}

// Another master that is not served asks for a probe of the served one's
// port, at most once per interval; a closed port found so gives it the slave.
TEST(MasterGuard, AnotherMasterProbesTheServedOnesPort) {
  const MasterAddress a = ipv4("127.0.0.1", 1000);
  const MasterAddress b = ipv4("127.0.0.1", 2000);
  const SessionView connected{true, false};
  MasterGuard guard(5 * kSecond);
  ASSERT_TRUE(guard.onDatagram(a, 0, connected).serve);
  EXPECT_FALSE(guard.onDatagram(a, 1, connected).probe) << "the served master is never probed for itself";
  const auto first = guard.onDatagram(b, kSecond, connected);
  EXPECT_FALSE(first.serve);
  ASSERT_TRUE(first.probe);
  EXPECT_EQ(*first.probe, a);
  EXPECT_FALSE(guard.onDatagram(b, kSecond + MasterGuard::kProbeIntervalNs / 2, connected).probe);
  EXPECT_TRUE(guard.onDatagram(b, kSecond + MasterGuard::kProbeIntervalNs, connected).probe);
  EXPECT_TRUE(guard.onDatagram(a, kSecond + MasterGuard::kProbeIntervalNs + 1, connected).serve);
  EXPECT_TRUE(guard.onDatagram(b, kSecond + MasterGuard::kProbeIntervalNs + 2, connected).probe)
      << "heard since the last probe";
  guard.unreachable(a);
  EXPECT_TRUE(guard.closed());
  const auto taken = guard.onDatagram(b, kSecond + MasterGuard::kProbeIntervalNs + 3, connected);
  EXPECT_TRUE(taken.serve);
  EXPECT_TRUE(taken.endSession);
  EXPECT_FALSE(taken.probe);
  EXPECT_FALSE(guard.closed());
}

} // namespace
} // namespace q7::sim
