#include "platform/Socket.h"

#include "platform/ErrnoText.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace q7::platform {

void ensureWinsock() {}

Socket openSocket(int family, int type, int protocol) {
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
    if (ready < 0 && errno == EINTR) continue;
    return ready;
  }
}

bool setSocketOption(Socket socket, int level, int option, int value) {
  return ::setsockopt(socket, level, option, &value, sizeof value) == 0;
}

int sendTo(Socket socket, const void* bytes, int length, const sockaddr* to, socklen_t toLength) {
  return static_cast<int>(::sendto(socket, bytes, static_cast<size_t>(length), MSG_NOSIGNAL, to, toLength));
}

int sendBytes(Socket socket, const void* bytes, int length) {
  return static_cast<int>(::send(socket, bytes, static_cast<size_t>(length), MSG_NOSIGNAL));
}

int receiveBytes(Socket socket, void* buffer, int capacity) {
  return static_cast<int>(::recv(socket, buffer, static_cast<size_t>(capacity), 0));
}

int receiveFrom(Socket socket, void* buffer, int capacity, sockaddr* from, socklen_t* fromLength) {
  return static_cast<int>(::recvfrom(socket, buffer, static_cast<size_t>(capacity), 0, from, fromLength));
}

int lastSocketError() { return errno; }

std::string socketErrorText(int error) { return errnoText(error); }

} // namespace q7::platform
