/*
 * Wraps the POSIX socket calls, with failures shown as negative or false results and the reason
 * left in errno for lastSocketError. enableArrivalTimes and countDroppedDatagrams make the kernel
 * attach control messages to datagrams, so they must be called before receiveStamped can report
 * those values. receiveStamped also moves the arrival time from the wall clock to the steady
 * clock.
 */
#include "platform/Socket.h"

#include "platform/ErrnoText.h"
#include "platform/SteadyClock.h"

#include <poll.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace q7::platform {

void ensureWinsock() {}

Socket openSocket(int family, int type, int protocol) {
  // Setting close-on-exec at creation leaves no moment in which another thread's fork and exec
  // could inherit the descriptor.
  const int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
  return fd < 0 ? kInvalidSocket : fd;
}

void closeSocket(Socket socket) {
  if (socket != kInvalidSocket) ::close(socket);
}

int pollReadable(Socket socket, int timeoutMs) {
  pollfd entry{socket, POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, timeoutMs);
    // A signal is not an error here: the poll is simply repeated.
    if (ready < 0 && errno == EINTR) continue;
    return ready;
  }
}

bool setSocketOption(Socket socket, int level, int option, int value) {
  return ::setsockopt(socket, level, option, &value, sizeof value) == 0;
}

int sendTo(Socket socket, const void* bytes, int length, const sockaddr* to, socklen_t toLength) {
  // MSG_NOSIGNAL makes a send to a closed stream fail with EPIPE instead of raising SIGPIPE, which
  // would end the process by default.
  return static_cast<int>(::sendto(socket, bytes, static_cast<size_t>(length), MSG_NOSIGNAL, to, toLength));
}

int sendBytes(Socket socket, const void* bytes, int length) {
  return static_cast<int>(::send(socket, bytes, static_cast<size_t>(length), MSG_NOSIGNAL));
}

int receiveBytes(Socket socket, void* buffer, int capacity) {
  return static_cast<int>(::recv(socket, buffer, static_cast<size_t>(capacity), 0));
}

bool countDroppedDatagrams(Socket socket) { return setSocketOption(socket, SOL_SOCKET, SO_RXQ_OVFL, 1); }

// Only shuts down; the descriptor stays open and still needs closeSocket.
void stopReceiving(Socket socket) { ::shutdown(socket, SHUT_RD); }

bool setReceiveTimeout(Socket socket, int timeoutMs) {
  // 1500 ms becomes 1 s and 500000 µs. Zero means no limit to SO_RCVTIMEO, whereas pollReadable
  // returns at once for 0.
  const timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  return ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0;
}

int receiveFrom(Socket socket, void* buffer, int capacity, sockaddr* from, socklen_t* fromLength) {
  return static_cast<int>(::recvfrom(socket, buffer, static_cast<size_t>(capacity), 0, from, fromLength));
}

bool enableArrivalTimes(Socket socket) { return setSocketOption(socket, SOL_SOCKET, SO_TIMESTAMPNS, 1); }

int receiveStamped(Socket socket, void* buffer, int capacity, std::int64_t& arrivalNs, std::uint32_t* droppedSoFar) {
  iovec part{buffer, static_cast<size_t>(capacity)};
  // Room for both control messages with their headers and padding; the kernel cuts off what does
  // not fit.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(std::uint32_t))];
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const auto received = ::recvmsg(socket, &message, 0);
  arrivalNs = 0;
  if (received < 0) return -1;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
    // Without a count attached, *droppedSoFar keeps its old value, so the caller must initialise
    // it.
    if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SO_RXQ_OVFL && droppedSoFar != nullptr)
      std::memcpy(droppedSoFar, CMSG_DATA(header), sizeof *droppedSoFar);
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_TIMESTAMPNS) continue;
    timespec stamp{};
    std::memcpy(&stamp, CMSG_DATA(header), sizeof stamp);
    // The kernel stamps on the wall clock: its age now, taken from the steady clock.
    timespec wall{};
    ::clock_gettime(CLOCK_REALTIME, &wall);
    const std::int64_t now = steadyNs();
    // The nanosecond part may be negative: a stamp of 10.9 s read at 11.1 s gives 1 s - 0.8 s =
    // 200,000,000 ns.
    const std::int64_t ageNs = (static_cast<std::int64_t>(wall.tv_sec) - stamp.tv_sec) * 1'000'000'000 +
                               (static_cast<std::int64_t>(wall.tv_nsec) - stamp.tv_nsec);
    // If the wall clock was set back since the stamp, the age is negative; clamping it to 0 keeps
    // the arrival from lying in the future.
    arrivalNs = now - std::max<std::int64_t>(ageNs, 0);
  }
  return static_cast<int>(received);
}

int lastSocketError() { return errno; }

std::string socketErrorText(int error) { return errnoText(error); }

} // namespace q7::platform
