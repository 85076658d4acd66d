// libq7vcan.so: the PCAN-Basic functions over the virtual bus of VcanNode,
// so that the toolset, its tests and its demo run without adapters.

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/PcanBasic.h"
#include "platform/PcanChannelName.h"
#include "platform/vcan/VcanBitrate.h"
#include "platform/vcan/VcanHooks.h"
#include "platform/vcan/VcanNode.h"

#define Q7VCAN_EXPORT extern "C" __attribute__((visibility("default")))

using namespace q7::pcan;
using q7::vcan::Node;

namespace {

constexpr std::uint8_t kClassicTypeBits = PCAN_MESSAGE_RTR | PCAN_MESSAGE_EXTENDED;
constexpr std::uint8_t kFdTypeBits = kClassicTypeBits | PCAN_MESSAGE_FD | PCAN_MESSAGE_BRS | PCAN_MESSAGE_ESI;

struct Process {
  std::mutex mutex; // guards everything below, and every node
  std::map<TPCANHandle, std::unique_ptr<Node>> nodes;
  std::map<TPCANHandle, bool> listenOnly; // set before initialisation
};

// Never destroyed: a receive thread may still call in while the process
// ends. Registry entries of nodes still open are removed at exit.
Process& process() {
  static Process* instance = [] {
    auto* created = new Process;
    std::atexit([] {
      Process& p = process();
      if (!p.mutex.try_lock()) return;
      p.nodes.clear();
      p.mutex.unlock();
    });
    return created;
  }();
  return *instance;
}

// $Q7_VCAN_CHANNELS (names separated by commas or blanks), else PCAN_USBBUS1 to 4.
std::vector<TPCANHandle> offeredChannels() {
  std::vector<TPCANHandle> handles;
  const char* configured = std::getenv("Q7_VCAN_CHANNELS");
  if (!configured || !*configured) {
    for (const char* name : {"PCAN_USBBUS1", "PCAN_USBBUS2", "PCAN_USBBUS3", "PCAN_USBBUS4"})
      handles.push_back(*q7::hal::parsePcanChannelName(name));
    return handles;
  }
  std::string_view rest(configured);
  while (!rest.empty()) {
    const auto end = rest.find_first_of(", ;");
    const auto name = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (auto handle = q7::hal::parsePcanChannelName(name)) {
      bool known = false;
      for (auto h : handles) known = known || h == *handle;
      if (!known) handles.push_back(*handle);
    }
  }
  return handles;
}

bool isOffered(TPCANHandle handle) {
  for (auto h : offeredChannels())
    if (h == handle) return true;
  return false;
}

TPCANStatus initialize(TPCANHandle channel, bool fd, std::uint32_t nominal, std::uint32_t data) {
  if (!isOffered(channel)) return PCAN_ERROR_ILLHW;
  Process& p = process();
  std::lock_guard lock(p.mutex);
  if (p.nodes.count(channel)) return PCAN_ERROR_NETINUSE;
  q7::vcan::NodeSettings settings;
  settings.handle = channel;
  settings.channelName = q7::hal::pcanChannelName(channel).value_or("PCAN_UNKNOWN");
  settings.fd = fd;
  settings.nominalBitrate = nominal;
  settings.dataBitrate = data;
  settings.listenOnly = p.listenOnly[channel];
  std::unique_ptr<Node> node;
  const TPCANStatus status = Node::create(settings, node);
  if (status != PCAN_ERROR_OK) return status;
  p.nodes[channel] = std::move(node);
  return PCAN_ERROR_OK;
}

// Runs action(node) under the process lock; PCAN_ERROR_INITIALIZE without a node.
template <class Action>
TPCANStatus withNode(TPCANHandle channel, Action action) {
  Process& p = process();
  std::lock_guard lock(p.mutex);
  auto found = p.nodes.find(channel);
  if (found == p.nodes.end()) return PCAN_ERROR_INITIALIZE;
  return action(*found->second);
}

std::uint8_t lengthOfDlc(std::uint8_t dlc) {
  constexpr std::uint8_t kLengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
  return kLengths[dlc & 0x0F];
}

std::uint8_t dlcOfLength(std::uint8_t length) {
  for (std::uint8_t dlc = 0; dlc < 16; ++dlc)
    if (lengthOfDlc(dlc) >= length) return dlc;
  return 15;
}

TPCANStatus attachedChannels(void* buffer, std::uint32_t length) {
  const auto handles = offeredChannels();
  if (length < handles.size() * sizeof(TPCANChannelInformation)) return PCAN_ERROR_ILLPARAMVAL;
  auto* records = static_cast<TPCANChannelInformation*>(buffer);
  for (std::size_t i = 0; i < handles.size(); ++i) {
    TPCANChannelInformation record{};
    record.channel_handle = handles[i];
    record.device_features = FEATURE_FD_CAPABLE;
    std::strncpy(record.device_name, "q7vcan", sizeof record.device_name - 1);
    record.device_id = static_cast<std::uint32_t>(i + 1);
    // Any number of processes share a virtual channel, so it is never occupied.
    record.channel_condition = PCAN_CHANNEL_AVAILABLE;
    std::memcpy(&records[i], &record, sizeof record);
  }
  return PCAN_ERROR_OK;
}

} // namespace

Q7VCAN_EXPORT TPCANStatus CAN_Initialize(TPCANHandle channel, TPCANBaudrate btr0btr1, TPCANType, std::uint32_t,
                                         std::uint16_t) {
  const std::uint32_t rate = q7::vcan::btr0btr1Bitrate(btr0btr1);
  return initialize(channel, false, rate, rate);
}

Q7VCAN_EXPORT TPCANStatus CAN_InitializeFD(TPCANHandle channel, TPCANBitrateFD bitrateFd) {
  if (bitrateFd == nullptr) return PCAN_ERROR_ILLPARAMVAL;
  auto rates = q7::vcan::decodeFdBitrate(bitrateFd);
  if (!rates) return PCAN_ERROR_ILLPARAMVAL;
  return initialize(channel, true, rates->nominal, rates->data);
}

Q7VCAN_EXPORT TPCANStatus CAN_Uninitialize(TPCANHandle channel) {
  Process& p = process();
  std::lock_guard lock(p.mutex);
  if (p.nodes.erase(channel) == 0) return PCAN_ERROR_INITIALIZE;
  p.listenOnly.erase(channel); // the next initialisation starts from the default again
  return PCAN_ERROR_OK;
}

Q7VCAN_EXPORT TPCANStatus CAN_GetStatus(TPCANHandle channel) {
  return withNode(channel, [](Node& node) { return node.status(); });
}

Q7VCAN_EXPORT TPCANStatus CAN_Read(TPCANHandle channel, TPCANMsg* message, TPCANTimestamp* timestamp) {
  if (message == nullptr) return PCAN_ERROR_ILLPARAMVAL;
  return withNode(channel, [&](Node& node) -> TPCANStatus {
    if (node.settings().fd) return PCAN_ERROR_ILLOPERATION;
    q7::vcan::ReceivedMessage received;
    const TPCANStatus status = node.read(received);
    if (status != PCAN_ERROR_OK && status != PCAN_ERROR_QOVERRUN) return status;
    *message = TPCANMsg{};
    message->ID = received.id;
    message->MSGTYPE = received.type;
    message->LEN = received.length;
    std::memcpy(message->DATA, received.data, sizeof message->DATA);
    if (timestamp) {
      const std::uint64_t millis = received.timeUs / 1000;
      timestamp->millis = static_cast<std::uint32_t>(millis);
      timestamp->millis_overflow = static_cast<std::uint16_t>(millis >> 32);
      timestamp->micros = static_cast<std::uint16_t>(received.timeUs % 1000);
    }
    return status;
  });
}

Q7VCAN_EXPORT TPCANStatus CAN_ReadFD(TPCANHandle channel, TPCANMsgFD* message, TPCANTimestampFD* timestamp) {
  if (message == nullptr) return PCAN_ERROR_ILLPARAMVAL;
  return withNode(channel, [&](Node& node) -> TPCANStatus {
    if (!node.settings().fd) return PCAN_ERROR_ILLOPERATION;
    q7::vcan::ReceivedMessage received;
    const TPCANStatus status = node.read(received);
    if (status != PCAN_ERROR_OK && status != PCAN_ERROR_QOVERRUN) return status;
    *message = TPCANMsgFD{};
    message->ID = received.id;
    message->MSGTYPE = received.type;
    message->DLC = dlcOfLength(received.length);
    std::memcpy(message->DATA, received.data, sizeof message->DATA);
    if (timestamp) *timestamp = received.timeUs;
    return status;
  });
}

Q7VCAN_EXPORT TPCANStatus CAN_Write(TPCANHandle channel, TPCANMsg* message) {
  if (message == nullptr) return PCAN_ERROR_ILLPARAMVAL;
  return withNode(channel, [&](Node& node) -> TPCANStatus {
    if (node.settings().fd) return PCAN_ERROR_ILLOPERATION;
    if ((message->MSGTYPE & ~kClassicTypeBits) != 0 || message->LEN > 8) return PCAN_ERROR_ILLPARAMVAL;
    const std::uint32_t limit = (message->MSGTYPE & PCAN_MESSAGE_EXTENDED) ? 0x1FFFFFFF : 0x7FF;
    if (message->ID > limit) return PCAN_ERROR_ILLPARAMVAL;
    std::uint8_t data[8] = {};
    if (!(message->MSGTYPE & PCAN_MESSAGE_RTR)) std::memcpy(data, message->DATA, message->LEN);
    return node.write(message->MSGTYPE, message->ID, data, message->LEN);
  });
}

Q7VCAN_EXPORT TPCANStatus CAN_WriteFD(TPCANHandle channel, TPCANMsgFD* message) {
  if (message == nullptr) return PCAN_ERROR_ILLPARAMVAL;
  return withNode(channel, [&](Node& node) -> TPCANStatus {
    if (!node.settings().fd) return PCAN_ERROR_ILLOPERATION;
    const std::uint8_t type = message->MSGTYPE;
    if ((type & ~kFdTypeBits) != 0 || message->DLC > 15) return PCAN_ERROR_ILLPARAMVAL;
    const bool fdFrame = type & PCAN_MESSAGE_FD;
    if ((!fdFrame && (type & (PCAN_MESSAGE_BRS | PCAN_MESSAGE_ESI))) || (!fdFrame && message->DLC > 8) ||
        (fdFrame && (type & PCAN_MESSAGE_RTR)))
      return PCAN_ERROR_ILLPARAMVAL;
    const std::uint32_t limit = (type & PCAN_MESSAGE_EXTENDED) ? 0x1FFFFFFF : 0x7FF;
    if (message->ID > limit) return PCAN_ERROR_ILLPARAMVAL;
    const std::uint8_t length = lengthOfDlc(message->DLC);
    std::uint8_t data[64] = {};
    if (!(type & PCAN_MESSAGE_RTR)) std::memcpy(data, message->DATA, length);
    // The controller sets ESI itself; a sender cannot ask for it.
    return node.write(static_cast<std::uint8_t>(type & ~PCAN_MESSAGE_ESI), message->ID, data, length);
  });
}

Q7VCAN_EXPORT TPCANStatus CAN_GetValue(TPCANHandle channel, TPCANParameter parameter, void* buffer,
                                       std::uint32_t length) {
  if (buffer == nullptr) return PCAN_ERROR_ILLPARAMVAL;
  switch (parameter) {
  case PCAN_ATTACHED_CHANNELS_COUNT: {
    if (length < sizeof(std::uint32_t)) return PCAN_ERROR_ILLPARAMVAL;
    const auto count = static_cast<std::uint32_t>(offeredChannels().size());
    std::memcpy(buffer, &count, sizeof count);
    return PCAN_ERROR_OK;
  }
  case PCAN_ATTACHED_CHANNELS:
    return attachedChannels(buffer, length);
  case PCAN_RECEIVE_EVENT:
    if (length < sizeof(int)) return PCAN_ERROR_ILLPARAMVAL;
    return withNode(channel, [&](Node& node) {
      const int fd = node.receiveFd();
      std::memcpy(buffer, &fd, sizeof fd);
      return PCAN_ERROR_OK;
    });
  case PCAN_LISTEN_ONLY: {
    if (length < sizeof(std::uint32_t)) return PCAN_ERROR_ILLPARAMVAL;
    Process& p = process();
    std::lock_guard lock(p.mutex);
    const std::uint32_t value = p.listenOnly[channel] ? PCAN_PARAMETER_ON : PCAN_PARAMETER_OFF;
    std::memcpy(buffer, &value, sizeof value);
    return PCAN_ERROR_OK;
  }
  default:
    return PCAN_ERROR_ILLPARAMTYPE;
  }
}

Q7VCAN_EXPORT TPCANStatus CAN_SetValue(TPCANHandle channel, TPCANParameter parameter, void* buffer,
                                       std::uint32_t length) {
  if (buffer == nullptr || length < sizeof(std::uint32_t)) return PCAN_ERROR_ILLPARAMVAL;
  std::uint32_t value = 0;
  std::memcpy(&value, buffer, sizeof value);
  switch (parameter) {
  case PCAN_LISTEN_ONLY: {
    Process& p = process();
    std::lock_guard lock(p.mutex);
    if (p.nodes.count(channel)) return PCAN_ERROR_ILLOPERATION; // fixed at initialisation
    p.listenOnly[channel] = value != PCAN_PARAMETER_OFF;
    return PCAN_ERROR_OK;
  }
  case PCAN_BUSOFF_AUTORESET:
    return withNode(channel, [](Node&) { return PCAN_ERROR_OK; });
  case PCAN_RECEIVE_EVENT: // the Linux library hands out its descriptor; nothing to attach
    return PCAN_ERROR_OK;
  default:
    return PCAN_ERROR_ILLPARAMTYPE;
  }
}

Q7VCAN_EXPORT TPCANStatus Q7VCAN_SetTransmitQueueFull(TPCANHandle channel, int on) {
  return withNode(channel, [on](Node& node) {
    node.transmitQueueFull = on != 0;
    return PCAN_ERROR_OK;
  });
}

Q7VCAN_EXPORT TPCANStatus Q7VCAN_SetBusOff(TPCANHandle channel, int on) {
  return withNode(channel, [on](Node& node) {
    node.busOff = on != 0;
    return PCAN_ERROR_OK;
  });
}

Q7VCAN_EXPORT TPCANStatus Q7VCAN_SetUnplugged(TPCANHandle channel, int on) {
  return withNode(channel, [on](Node& node) {
    node.unplugged = on != 0;
    return PCAN_ERROR_OK;
  });
}

Q7VCAN_EXPORT TPCANStatus Q7VCAN_GetBitrates(TPCANHandle channel, std::uint32_t* nominal, std::uint32_t* data,
                                             int* fd) {
  return withNode(channel, [&](Node& node) {
    if (nominal) *nominal = node.settings().nominalBitrate;
    if (data) *data = node.settings().dataBitrate;
    if (fd) *fd = node.settings().fd ? 1 : 0;
    return PCAN_ERROR_OK;
  });
}
