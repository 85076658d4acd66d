/*
 * Checks the thin socket functions with two UDP sockets on the loopback address: one datagram is
 * sent, waited for and received. The error texts follow the same wording as elsewhere, with a
 * fallback for unknown numbers.
 */
#include "platform/Socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace q7::platform {
namespace {

TEST(Socket, PollAndExchangeOnLoopback) {
  Socket receiver = openSocket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_NE(receiver, kInvalidSocket);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in the address is still 0, so the system picks a free one. getsockname then writes
  // the chosen port into address, which the sender uses as its target.
  ASSERT_EQ(::bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length);

  EXPECT_EQ(pollReadable(receiver, 0), 0);
  Socket sender = openSocket(AF_INET, SOCK_DGRAM, 0);
  EXPECT_EQ(sendTo(sender, "abc", 3, reinterpret_cast<sockaddr*>(&address), length), 3);
  EXPECT_EQ(pollReadable(receiver, 1000), 1);
  char buffer[8];
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  EXPECT_EQ(receiveFrom(receiver, buffer, sizeof buffer, reinterpret_cast<sockaddr*>(&from), &fromLength), 3);
  // The single datagram has been taken, so nothing is left to read.
  EXPECT_EQ(pollReadable(receiver, 0), 0);
  closeSocket(sender);
  closeSocket(receiver);
  // Closing the invalid socket must do no harm.
  closeSocket(kInvalidSocket);
}

TEST(Socket, ErrorTexts) {
  EXPECT_EQ(socketErrorText(ECONNREFUSED), "Connection refused");
  EXPECT_EQ(socketErrorText(99999), "error 99999");
  EXPECT_EQ(socketErrorText(-5), "error -5");
}

} // namespace
} // namespace q7::platform
