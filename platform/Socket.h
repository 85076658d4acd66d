#pragma once

#include <cstdint>
#include <string>

#include <sys/socket.h>

namespace q7::platform {

// A socket is the system's descriptor; -1 means none.
using Socket = int;
inline constexpr Socket kInvalidSocket = -1;

// POSIX sockets need no library start-up; kept so callers read the same everywhere.
void ensureWinsock();

// A new socket (close-on-exec), or kInvalidSocket.
Socket openSocket(int family, int type, int protocol);
void closeSocket(Socket socket);

// 1 when data is waiting, 0 when the time is up, negative on error.
int pollReadable(Socket socket, int timeoutMs);

bool setSocketOption(Socket socket, int level, int option, int value);
int sendTo(Socket socket, const void* bytes, int length, const sockaddr* to, socklen_t toLength);
int sendBytes(Socket socket, const void* bytes, int length);
int receiveBytes(Socket socket, void* buffer, int capacity);
// Asks the kernel to tell, with each datagram, how many it has dropped for
// want of room (SO_RXQ_OVFL), which receiveStamped hands out.
bool countDroppedDatagrams(Socket socket);
// Wakes a thread that waits for the socket in pollReadable or a receive,
// for good: what it reads then ends at once.
void stopReceiving(Socket socket);
// Bounds how long a receive waits for a datagram (SO_RCVTIMEO): one call
// then both waits and reads, as pollReadable and a receive do in two.
bool setReceiveTimeout(Socket socket, int timeoutMs);
int receiveFrom(Socket socket, void* buffer, int capacity, sockaddr* from, socklen_t* fromLength);

// Asks the kernel to stamp every datagram with the time it arrived
// (SO_TIMESTAMPNS), which receiveStamped hands out.
bool enableArrivalTimes(Socket socket);
// receiveBytes, with the datagram's arrival in the kernel on the steady
// clock (steadyNs), or 0 when it carries no time stamp: unlike the time it
// is read, that holds while the receiver is held up. On a socket that counts
// its drops, *droppedSoFar, when given, gets the kernel's count of the
// datagrams it dropped since the socket opened.
int receiveStamped(Socket socket, void* buffer, int capacity, std::int64_t& arrivalNs,
                   std::uint32_t* droppedSoFar = nullptr);

// errno of the calling thread's last failed call.
int lastSocketError();

// The system's text for a socket error (errnoText).
std::string socketErrorText(int error);

} // namespace q7::platform
