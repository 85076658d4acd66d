#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/WakeupEvent.h"
#include "sim/PacketServer.h"

namespace q7::sim {

struct SerialServerConfig {
  std::filesystem::path link;  // symbolic link made to the pseudo terminal; empty: none
  std::uint64_t statusMs = 5000; // status text between frames every N ms; 0: none
};

struct SerialServerStats {
  std::uint64_t packetsIn = 0;
  std::uint64_t packetsOut = 0;
  std::uint64_t dropped = 0; // packets that found no room, or no client
};

// The slave side of XCP on a serial line, on a pseudo terminal: masters open
// its /dev/pts path (or the link to it) as their serial port. Frames are the
// COBS frames with CRC-16 of the master's serial transport; text that the
// master writes between frames is read and ignored.
//
// Writes never block: frames that the terminal cannot take at once wait in a
// bounded queue, whole, so status text and later frames never land inside
// one; a packet that finds no room is dropped and counted. While no client
// has the terminal open the pair is hung up: that is no error, nothing is
// sent, and the thread "sim-serial" looks for a client a few times a second.
class SerialSlaveServer : public IPacketServer {
public:
  explicit SerialSlaveServer(SerialServerConfig config);
  ~SerialSlaveServer() override;
  SerialSlaveServer(const SerialSlaveServer&) = delete;
  SerialSlaveServer& operator=(const SerialSlaveServer&) = delete;

  Result<void> start(PacketCallback onPacket) override;
  // Also removes the link, when it still points to this terminal.
  void stop() override;
  bool send(const std::uint8_t* data, std::size_t n) override;
  // Fault injection: bytes that go on the line as they are, between frames
  // (a frame that a test damaged, say). False when they found no room.
  bool sendLineBytes(const std::uint8_t* data, std::size_t n);

  // /dev/pts/N once started; empty before.
  std::string devicePath() const;
  SerialServerStats stats() const;

private:
  void workerLoop();
  // queueMutex_ held: writes what the terminal takes now.
  void flushQueueLocked();
  void queueLocked(const std::uint8_t* data, std::size_t n);
  // queueMutex_ held: queues the bytes whole when there is a client and
  // room, else counts them dropped.
  bool queueIfRoomLocked(const std::uint8_t* data, std::size_t n);
  std::string statusText(std::uint64_t upSeconds) const;
  static constexpr std::size_t kMaxMasterLine = 4096;
  static void printMasterText(std::string& text);
  Result<void> makeLink();
  void removeLink();

  const SerialServerConfig config_;
  PacketCallback onPacket_;
  int master_ = -1;
  std::string devicePath_;
  std::thread worker_;
  std::atomic<bool> running_{false};
  std::atomic<bool> hungUp_{false}; // no client has the terminal open
  platform::WakeupEvent wakeup_;    // the queue has bytes to write, or stop

  std::mutex queueMutex_;
  std::vector<std::uint8_t> queue_;      // whole frames and text not yet taken
  std::vector<std::uint8_t> frameBuffer_; // reused per send

  std::atomic<std::uint64_t> packetsIn_{0};
  std::atomic<std::uint64_t> packetsOut_{0};
  std::atomic<std::uint64_t> dropped_{0};
};

} // namespace q7::sim
