#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/PcanBasic.h"
#include "platform/vcan/VcanWire.h"

namespace q7::vcan {

struct NodeSettings {
  pcan::TPCANHandle handle = 0;
  std::string channelName; // canonical: PCAN_USBBUS1
  bool fd = false;
  std::uint32_t nominalBitrate = 0;
  std::uint32_t dataBitrate = 0; // the nominal rate on a classic channel
  bool listenOnly = false;
};

struct ReceivedMessage {
  pcan::TPCANMessageType type = 0;
  std::uint32_t id = 0;
  std::uint8_t length = 0; // bytes
  std::uint8_t data[64] = {};
  std::uint64_t timeUs = 0; // monotonic clock when the frame reached the bus
};

// One process's place on one virtual bus. Every node of a channel binds a UDP
// socket on 127.0.0.1 and registers its port as a file in the channel's
// folder of the registry (a folder private to the user); a frame goes to
// every registered port but the sender's own. A receiver takes datagrams only
// from 127.0.0.1 that carry the registry's key, a random number in a file
// that only the user can read.
class Node {
public:
  // The registry folder: $Q7_VCAN_DIR, else /tmp/q7vcan-<uid>.
  static std::string registryFolder();

  // PCAN_ERROR_OK and the node, or a PCAN status (after a line on standard
  // error that says why).
  static pcan::TPCANStatus create(const NodeSettings& settings, std::unique_ptr<Node>& node);
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  const NodeSettings& settings() const { return settings_; }
  // Readable while datagrams wait: the receive event of CAN_GetValue.
  int receiveFd() const { return socket_; }

  pcan::TPCANStatus write(pcan::TPCANMessageType type, std::uint32_t id, const std::uint8_t* data,
                          std::uint8_t length);
  // The next frame this node can read: PCAN_ERROR_OK, PCAN_ERROR_QOVERRUN when
  // frames of its sender were lost before it, PCAN_ERROR_QRCVEMPTY when none.
  pcan::TPCANStatus read(ReceivedMessage& message);
  pcan::TPCANStatus status() const;

  bool transmitQueueFull = false;
  bool busOff = false;
  bool unplugged = false;

private:
  explicit Node(NodeSettings settings);
  void refreshPeers(bool force);
  bool readsFrameOf(const WireFrame& frame) const;
  // What a controller does with a frame it cannot read (at other bit rates,
  // or in another FD mode): error frames that every other node sees.
  void signalError();
  void tap(const WireFrame& frame);

  NodeSettings settings_;
  std::uint64_t nodeId_ = 0;
  std::uint64_t busKey_[2] = {};
  int socket_ = -1;
  std::uint16_t port_ = 0;
  std::string channelFolder_;
  std::string registryFile_;
  int tapFd_ = -1;

  std::set<std::uint16_t> peers_; // ports of the other nodes
  timespec peersMtime_{};
  std::chrono::steady_clock::time_point peersRead_{};
  std::chrono::steady_clock::time_point staleCheck_{};
  std::map<std::uint16_t, std::uint32_t> sentSequence_;     // by receiver port
  std::map<std::uint64_t, std::uint32_t> receivedSequence_; // by sender node
  bool busHeavy_ = false; // the last frame seen on the bus was one this node cannot read
};

} // namespace q7::vcan
