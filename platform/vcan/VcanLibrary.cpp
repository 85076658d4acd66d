// libq7vcan.so: the PCAN-Basic functions over the virtual bus of VcanNode,
// so that the toolset, its tests and its demo run without adapters.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/PcanBasic.h"
#include "platform/PcanChannelName.h"
#include "platform/vcan/VcanBitrate.h"
#include "platform/vcan/VcanHooks.h"
#include "platform/vcan/VcanNode.h"

// C linkage keeps the names unmangled so that they can be looked up with dlsym, and default
// visibility exports them even from a build that hides symbols.
#define Q7VCAN_EXPORT extern "C" __attribute__((visibility("default")))

using namespace q7::pcan;
using q7::vcan::Node;

namespace {

// The type bits CAN_Write accepts; any other bit makes it refuse the message.
constexpr std::uint8_t kClassicTypeBits = PCAN_MESSAGE_RTR | PCAN_MESSAGE_EXTENDED;
// The type bits CAN_WriteFD accepts. It then checks which of them may go together.
constexpr std::uint8_t kFdTypeBits = kClassicTypeBits | PCAN_MESSAGE_FD | PCAN_MESSAGE_BRS | PCAN_MESSAGE_ESI;

constexpr const char* kApiVersion = "4.6.2"; // programs for PCAN-Basic ask for 4.2.0 or later
constexpr const char* kHardwareName = "q7vcan";

// What a program sets on a channel: listen-only before initialisation, the
// rest while it is initialised. Uninitialising forgets it all.
struct ChannelOptions {
  // Copied into the node's settings by initialize(), which is why CAN_SetValue refuses to change
  // it afterwards.
  bool listenOnly = false;
  bool allowStatusFrames = true; // the adapter's library starts with these two on
  bool allowRtrFrames = true;
  bool allowErrorFrames = false; // the virtual bus has no error frames to show
  // While off, passes() lets no frame through, and each read discards what has queued up.
  bool receiving = true;         // PCAN_RECEIVE_STATUS
  bool busOffAutoReset = false;
  // Becomes PCAN_FILTER_CUSTOM only through CAN_FilterMessages, since that value needs a range.
  std::uint32_t filter = PCAN_FILTER_OPEN;
  // PCAN_FILTER_CUSTOM: identifiers in [from, to] of the kind of mode pass.
  std::uint32_t filterFrom = 0, filterTo = 0;
  bool filterExtended = false;
  TPCANBaudrate btr0btr1 = 0; // as initialised: classic channels
  std::string bitrateFd;      // as initialised: FD channels
};

// The state shared by all exported functions. Every node has an entry in options, but options may
// have an entry without a node: after listen-only was set ahead of initialisation, or after an
// initialisation that failed.
struct Process {
  std::mutex mutex; // guards everything below, and every node
  // The map owns the nodes, so erasing an entry destroys its node.
  std::map<TPCANHandle, std::unique_ptr<Node>> nodes;
  std::map<TPCANHandle, ChannelOptions> options;
};

// Never destroyed: a receive thread may still call in while the process
// ends. Registry entries of nodes still open are removed at exit.
Process& process() {
  // The static's initialiser runs once, even when several threads make the first call. The exit
  // handler calls process() again, but only after the pointer has been set.
  static Process* instance = [] {
    auto* created = new Process;
    std::atexit([] {
      Process& p = process();
      // A thread that still holds the mutex at exit might not give it back, so waiting could block
      // the end of the process. In that case the nodes are left alone.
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
  // Built anew from the environment at each call. The order matters, because a channel's place in
  // the list is its device number.
  std::vector<TPCANHandle> handles;
  const char* configured = std::getenv("Q7_VCAN_CHANNELS");
  if (!configured || !*configured) {
    // The results are dereferenced unchecked: these four names must be ones that
    // parsePcanChannelName knows.
    for (const char* name : {"PCAN_USBBUS1", "PCAN_USBBUS2", "PCAN_USBBUS3", "PCAN_USBBUS4"})
      handles.push_back(*q7::hal::parsePcanChannelName(name));
    return handles;
  }
  std::string_view rest(configured);
  while (!rest.empty()) {
    // A semicolon separates names as well. Text that does not parse as a channel name is skipped;
    // if no name parses, the list is empty and the four default channels do not take its place.
    const auto end = rest.find_first_of(", ;");
    const auto name = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (auto handle = q7::hal::parsePcanChannelName(name)) {
      bool known = false;
      // A handle named twice keeps its first place, so device numbers have no gaps.
      for (auto h : handles) known = known || h == *handle;
      if (!known) handles.push_back(*handle);
    }
  }
  return handles;
}

// 1 for the first offered channel, 2 for the next ...; 0 for one not offered.
std::uint32_t deviceIdOf(TPCANHandle handle) {
  // With "PCAN_USBBUS3,PCAN_USBBUS1" the third USB channel has number 1 and the first has number
  // 2.
  const auto handles = offeredChannels();
  for (std::size_t i = 0; i < handles.size(); ++i)
    if (handles[i] == handle) return static_cast<std::uint32_t>(i + 1);
  return 0;
}

bool isOffered(TPCANHandle handle) { return deviceIdOf(handle) != 0; }

TPCANStatus initialize(TPCANHandle channel, bool fd, std::uint32_t nominal, std::uint32_t data,
                       TPCANBaudrate btr0btr1, const char* bitrateFd) {
  // Needs only the environment, so it is checked before the lock is taken.
  if (!isOffered(channel)) return PCAN_ERROR_ILLHW;
  Process& p = process();
  std::lock_guard lock(p.mutex);
  // A process can initialise a channel once; it has to be uninitialised before the next time.
  if (p.nodes.count(channel)) return PCAN_ERROR_NETINUSE;
  // Finds the entry that an earlier PCAN_LISTEN_ONLY made, or creates one with the defaults. It
  // stays when creating the node fails, so the listen-only wish still holds for the next attempt.
  ChannelOptions& options = p.options[channel];
  options.btr0btr1 = btr0btr1;
  // Classic channels pass nullptr, which std::string cannot be assigned from.
  options.bitrateFd = bitrateFd ? bitrateFd : "";
  q7::vcan::NodeSettings settings;
  settings.handle = channel;
  settings.channelName = q7::hal::pcanChannelName(channel).value_or("PCAN_UNKNOWN");
  settings.fd = fd;
  settings.nominalBitrate = nominal;
  settings.dataBitrate = data;
  settings.listenOnly = options.listenOnly;
  std::unique_ptr<Node> node;
  // The node is entered in the map only on success, so a channel found there is an initialised
  // one.
  const TPCANStatus status = Node::create(settings, node);
  if (status != PCAN_ERROR_OK) return status;
  p.nodes[channel] = std::move(node);
  return PCAN_ERROR_OK;
}

TPCANStatus attachedChannels(void* buffer, std::uint32_t length) {
  const auto handles = offeredChannels();
  // The caller gets all records or none. PCAN_ATTACHED_CHANNELS_COUNT tells beforehand how many
  // there will be.
  if (length < handles.size() * sizeof(TPCANChannelInformation)) return PCAN_ERROR_ILLPARAMVAL;
  auto* records = static_cast<TPCANChannelInformation*>(buffer);
  for (std::size_t i = 0; i < handles.size(); ++i) {
    TPCANChannelInformation record{};
    record.channel_handle = handles[i];
    record.device_features = FEATURE_FD_CAPABLE;
    // One byte less than the field: the record was zeroed, so the last byte stays as the
    // terminator.
    std::strncpy(record.device_name, kHardwareName, sizeof record.device_name - 1);
    // The same numbering as deviceIdOf, taken from the index here to avoid building the list again
    // for each channel.
    record.device_id = static_cast<std::uint32_t>(i + 1);
    record.channel_condition = PCAN_CHANNEL_AVAILABLE;
    std::memcpy(&records[i], &record, sizeof record);
  }
  return PCAN_ERROR_OK;
}

const char* errorText(TPCANStatus error) {
  struct Row {
    TPCANStatus status;
    const char* text;
  };
  // Static storage, so the returned text stays valid after the function has ended.
  static constexpr Row kRows[] = {
      {PCAN_ERROR_OK, "No error. Success."},
      {PCAN_ERROR_XMTFULL, "Transmit buffer in CAN controller is full."},
      {PCAN_ERROR_OVERRUN, "CAN controller was read too late."},
      {PCAN_ERROR_BUSLIGHT, "Bus error: an error counter reached the 'light' limit."},
      {PCAN_ERROR_BUSHEAVY, "Bus error: an error counter reached the 'heavy' limit."},
      {PCAN_ERROR_BUSPASSIVE, "Bus error: the CAN controller is error passive."},
      {PCAN_ERROR_BUSOFF, "Bus error: the CAN controller is in bus-off state."},
      {PCAN_ERROR_QRCVEMPTY, "Receive queue is empty."},
      {PCAN_ERROR_QOVERRUN, "Receive queue was read too late."},
      {PCAN_ERROR_QXMTFULL, "Transmit queue is full."},
      {PCAN_ERROR_REGTEST, "Test of the CAN controller hardware registers failed (no hardware found)."},
      {PCAN_ERROR_NODRIVER, "Driver not loaded."},
      {PCAN_ERROR_HWINUSE, "Hardware already in use by a Net."},
      {PCAN_ERROR_NETINUSE, "A Client is already connected to the Net."},
      {PCAN_ERROR_ILLHW, "Hardware handle is invalid."},
      {PCAN_ERROR_ILLNET, "Net handle is invalid."},
      {PCAN_ERROR_ILLCLIENT, "Client handle is invalid."},
      {PCAN_ERROR_RESOURCE, "Resource (FIFO, Client, timeout) cannot be created."},
      {PCAN_ERROR_ILLPARAMTYPE, "Invalid parameter."},
      {PCAN_ERROR_ILLPARAMVAL, "Invalid parameter value."},
      {PCAN_ERROR_UNKNOWN, "Unknown error."},
      {PCAN_ERROR_ILLDATA, "Invalid data, function, or action."},
      {PCAN_ERROR_ILLMODE, "Driver object state is wrong for the attempted operation."},
      {PCAN_ERROR_CAUTION, "An operation was successfully carried out, however, irregularities were registered."},
      {PCAN_ERROR_INITIALIZE, "Channel is not initialized."},
      {PCAN_ERROR_ILLOPERATION, "Invalid operation."},
  };
  for (const Row& row : kRows)
    if (row.status == error) return row.text;
  return nullptr;
}

// Runs action(node) under the process lock; PCAN_ERROR_INITIALIZE without a node.
template <class Action>
TPCANStatus withNode(TPCANHandle channel, Action action) {
  Process& p = process();
  // Held for the whole action. std::mutex is not recursive, so an action must not call anything
  // that takes the lock again, such as withChannel, initialize or channelFreeValue.
  std::lock_guard lock(p.mutex);
  auto found = p.nodes.find(channel);
  if (found == p.nodes.end()) return PCAN_ERROR_INITIALIZE;
  return action(*found->second);
}

// The same with the channel's options.
template <class Action>
TPCANStatus withChannel(TPCANHandle channel, Action action) {
  Process& p = process();
  std::lock_guard lock(p.mutex);
  auto found = p.nodes.find(channel);
  if (found == p.nodes.end()) return PCAN_ERROR_INITIALIZE;
  // initialize() made the options entry before the node, so the lookup finds it and creates
  // nothing.
  return action(*found->second, p.options[channel]);
}

// Decides on one received frame: first the switches that hold back everything, then remote frames,
// then the identifier range. The allowStatusFrames and allowErrorFrames options play no part here.
bool passes(const q7::vcan::ReceivedMessage& message, const ChannelOptions& options) {
  if (!options.receiving || options.filter == PCAN_FILTER_CLOSE) return false;
  if ((message.type & PCAN_MESSAGE_RTR) && !options.allowRtrFrames) return false;
  if (options.filter == PCAN_FILTER_CUSTOM) {
    const bool extended = (message.type & PCAN_MESSAGE_EXTENDED) != 0;
    // A standard range lets standard identifiers through; an extended one both kinds.
    if (extended && !options.filterExtended) return false;
    // Both ends belong to the range: with 0x100 to 0x1FF, the identifiers 0x100 and 0x1FF pass and
    // 0x200 does not.
    if (message.id < options.filterFrom || message.id > options.filterTo) return false;
  }
  return true;
}

// The next frame the channel's settings let through. Frames it holds back
// are gone, as they are from the adapter's queue; a loss before any of them
// still shows with the frame that is read.
TPCANStatus readPassing(Node& node, const ChannelOptions& options, q7::vcan::ReceivedMessage& message) {
  // Remembers a loss across the frames that are skipped. If the first read reports
  // PCAN_ERROR_QOVERRUN with a frame the filter holds back and the second reports OK with one that
  // passes, the caller gets that second frame with PCAN_ERROR_QOVERRUN.
  bool lost = false;
  for (;;) {
    const TPCANStatus status = node.read(message);
    // PCAN_ERROR_QOVERRUN comes with a valid frame. Any other status, such as an empty queue, ends
    // the search and goes to the caller.
    if (status != PCAN_ERROR_OK && status != PCAN_ERROR_QOVERRUN) return status;
    lost = lost || status == PCAN_ERROR_QOVERRUN;
    if (passes(message, options)) return lost ? PCAN_ERROR_QOVERRUN : PCAN_ERROR_OK;
  }
}

TPCANStatus putNumber(void* buffer, std::uint32_t length, std::uint32_t value) {
  // A longer buffer is accepted; only its first four bytes are written.
  if (length < sizeof value) return PCAN_ERROR_ILLPARAMVAL;
  std::memcpy(buffer, &value, sizeof value);
  return PCAN_ERROR_OK;
}

TPCANStatus putText(void* buffer, std::uint32_t length, const std::string& text) {
  // The terminating zero needs room too. A text that does not fit is refused, not cut.
  if (length < text.size() + 1) return PCAN_ERROR_ILLPARAMVAL;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return PCAN_ERROR_OK;
}

std::uint32_t onOff(bool on) { return on ? PCAN_PARAMETER_ON : PCAN_PARAMETER_OFF; }

// The value of a parameter that needs no initialised channel, or nullopt.
std::optional<TPCANStatus> channelFreeValue(TPCANHandle channel, TPCANParameter parameter, void* buffer,
                                            std::uint32_t length) {
  // Must be called without the process lock, because PCAN_LISTEN_ONLY takes it below. A nullopt
  // means the parameter is not handled here, and CAN_GetValue goes on with those that need a node.
  switch (parameter) {
  case PCAN_API_VERSION:
    return putText(buffer, length, kApiVersion);
  case PCAN_ATTACHED_CHANNELS_COUNT:
    return putNumber(buffer, length, static_cast<std::uint32_t>(offeredChannels().size()));
  case PCAN_ATTACHED_CHANNELS:
    return attachedChannels(buffer, length);
  // A channel that is not offered is an answer here, while the cases below report it as
  // PCAN_ERROR_ILLHW.
  case PCAN_CHANNEL_CONDITION:
    // Any number of processes share a virtual channel, so it is never occupied.
    return putNumber(buffer, length, isOffered(channel) ? PCAN_CHANNEL_AVAILABLE : PCAN_CHANNEL_UNAVAILABLE);
  case PCAN_CHANNEL_FEATURES:
    if (!isOffered(channel)) return PCAN_ERROR_ILLHW;
    return putNumber(buffer, length, FEATURE_FD_CAPABLE);
  case PCAN_DEVICE_ID:
    if (!isOffered(channel)) return PCAN_ERROR_ILLHW;
    return putNumber(buffer, length, deviceIdOf(channel));
  case PCAN_HARDWARE_NAME:
    if (!isOffered(channel)) return PCAN_ERROR_ILLHW;
    return putText(buffer, length, kHardwareName);
  case PCAN_CHANNEL_VERSION:
    if (!isOffered(channel)) return PCAN_ERROR_ILLHW;
    return putText(buffer, length, std::string(kHardwareName) + " virtual channel, wire format " +
                                       std::to_string(q7::vcan::kWireVersion));
  case PCAN_CONTROLLER_NUMBER:
    if (!isOffered(channel)) return PCAN_ERROR_ILLHW;
    return putNumber(buffer, length, 0);
  case PCAN_LISTEN_ONLY: {
    Process& p = process();
    std::lock_guard lock(p.mutex);
    // find() instead of [], so that merely asking does not create an options entry.
    auto found = p.options.find(channel);
    return putNumber(buffer, length, onOff(found != p.options.end() && found->second.listenOnly));
  }
  default:
    return std::nullopt;
  }
}

std::uint8_t lengthOfDlc(std::uint8_t dlc) {
  // Up to 8 the code is the length; above that CAN FD steps through the larger sizes, so 9 stands
  // for 12 bytes and 15 for 64. The mask keeps the index inside the table.
  constexpr std::uint8_t kLengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
  return kLengths[dlc & 0x0F];
}

std::uint8_t dlcOfLength(std::uint8_t length) {
  // Rounds up to the next length a frame can have: 10 bytes give code 9, which stands for 12.
  // Anything above 64 gives 15.
  for (std::uint8_t dlc = 0; dlc < 16; ++dlc)
    if (lengthOfDlc(dlc) >= length) return dlc;
  return 15;
}

} // namespace

// The hardware type and the two parameters after it are accepted and ignored. A classic channel
// has a single rate, which is passed for both the nominal and the data phase.
Q7VCAN_EXPORT TPCANStatus CAN_Initialize(TPCANHandle channel, TPCANBaudrate btr0btr1, TPCANType, std::uint32_t,
                                         std::uint16_t) {
  const std::uint32_t rate = q7::vcan::btr0btr1Bitrate(btr0btr1);
  return initialize(channel, false, rate, rate, btr0btr1, nullptr);
}

Q7VCAN_EXPORT TPCANStatus CAN_InitializeFD(TPCANHandle channel, TPCANBitrateFD bitrateFd) {
  if (bitrateFd == nullptr) return PCAN_ERROR_ILLPARAMVAL;
  // A text that does not decode is refused before any channel state is touched.
  auto rates = q7::vcan::decodeFdBitrate(bitrateFd);
  if (!rates) return PCAN_ERROR_ILLPARAMVAL;
  // The text is kept as given, so that PCAN_BITRATE_INFO_FD can return it unchanged.
  return initialize(channel, true, rates->nominal, rates->data, 0, bitrateFd);
}

Q7VCAN_EXPORT TPCANStatus CAN_Uninitialize(TPCANHandle channel) {
  Process& p = process();
  std::lock_guard lock(p.mutex);
  // Erasing the node closes the channel. When there was none, the function returns early and a
  // listen-only setting made for a later initialisation stays in place.
  if (p.nodes.erase(channel) == 0) return PCAN_ERROR_INITIALIZE;
  p.options.erase(channel); // the next initialisation starts from the defaults again
  return PCAN_ERROR_OK;
}

Q7VCAN_EXPORT TPCANStatus CAN_GetStatus(TPCANHandle channel) {
  return withNode(channel, [](Node& node) { return node.status(); });
}

Q7VCAN_EXPORT TPCANStatus CAN_Read(TPCANHandle channel, TPCANMsg* message, TPCANTimestamp* timestamp) {
  if (message == nullptr) return PCAN_ERROR_ILLPARAMVAL;
  return withChannel(channel, [&](Node& node, const ChannelOptions& options) -> TPCANStatus {
    // A channel is used through the functions of its own kind: CAN_Read and CAN_Write serve
    // classic channels, CAN_ReadFD and CAN_WriteFD those initialised for FD.
    if (node.settings().fd) return PCAN_ERROR_ILLOPERATION;
    q7::vcan::ReceivedMessage received;
    const TPCANStatus status = readPassing(node, options, received);
    // Without a frame the caller's message and timestamp stay untouched.
    if (status != PCAN_ERROR_OK && status != PCAN_ERROR_QOVERRUN) return status;
    *message = TPCANMsg{};
    message->ID = received.id;
    message->MSGTYPE = received.type;
    message->LEN = received.length;
    // All eight bytes are copied whatever the length; LEN tells how many of them count.
    std::memcpy(message->DATA, received.data, sizeof message->DATA);
    if (timestamp) {
      // Splits microseconds into three fields: 5000123 us gives millis 5000 and micros 123. Once
      // the milliseconds exceed 32 bits, after about 49.7 days, the upper part goes into
      // millis_overflow.
      const std::uint64_t millis = received.timeUs / 1000;
      timestamp->millis = static_cast<std::uint32_t>(millis);
      timestamp->millis_overflow = static_cast<std::uint16_t>(millis >> 32);
      timestamp->micros = static_cast<std::uint16_t>(received.timeUs % 1000);
    }
    // May be PCAN_ERROR_QOVERRUN although a message was delivered, so a caller must not discard
    // the message on that status.
    return status;
  });
}

Q7VCAN_EXPORT TPCANStatus CAN_ReadFD(TPCANHandle channel, TPCANMsgFD* message, TPCANTimestampFD* timestamp) {
  if (message == nullptr) return PCAN_ERROR_ILLPARAMVAL;
  return withChannel(channel, [&](Node& node, const ChannelOptions& options) -> TPCANStatus {
    if (!node.settings().fd) return PCAN_ERROR_ILLOPERATION;
    q7::vcan::ReceivedMessage received;
    const TPCANStatus status = readPassing(node, options, received);
    if (status != PCAN_ERROR_OK && status != PCAN_ERROR_QOVERRUN) return status;
    *message = TPCANMsgFD{};
    message->ID = received.id;
    message->MSGTYPE = received.type;
    // FD messages carry a length code instead of a byte count.
    message->DLC = dlcOfLength(received.length);
    std::memcpy(message->DATA, received.data, sizeof message->DATA);
    // The FD timestamp is the plain count of microseconds and needs no splitting.
    if (timestamp) *timestamp = received.timeUs;
    return status;
  });
}

Q7VCAN_EXPORT TPCANStatus CAN_Write(TPCANHandle channel, TPCANMsg* message) {
  if (message == nullptr) return PCAN_ERROR_ILLPARAMVAL;
  return withNode(channel, [&](Node& node) -> TPCANStatus {
    if (node.settings().fd) return PCAN_ERROR_ILLOPERATION;
    // The length must be checked before the copy below, which would otherwise run past the eight
    // bytes of both arrays.
    if ((message->MSGTYPE & ~kClassicTypeBits) != 0 || message->LEN > 8) return PCAN_ERROR_ILLPARAMVAL;
    // 29 bits for an extended identifier, 11 bits for a standard one.
    const std::uint32_t limit = (message->MSGTYPE & PCAN_MESSAGE_EXTENDED) ? 0x1FFFFFFF : 0x7FF;
    if (message->ID > limit) return PCAN_ERROR_ILLPARAMVAL;
    std::uint8_t data[8] = {};
    // A remote frame asks for data and carries none. Its length is still passed on, with zeros as
    // the data.
    if (!(message->MSGTYPE & PCAN_MESSAGE_RTR)) std::memcpy(data, message->DATA, message->LEN);
    return node.write(message->MSGTYPE, message->ID, data, message->LEN);
  });
}

Q7VCAN_EXPORT TPCANStatus CAN_WriteFD(TPCANHandle channel, TPCANMsgFD* message) {
  if (message == nullptr) return PCAN_ERROR_ILLPARAMVAL;
  return withNode(channel, [&](Node& node) -> TPCANStatus {
    if (!node.settings().fd) return PCAN_ERROR_ILLOPERATION;
    const std::uint8_t type = message->MSGTYPE;
    // Bounds the code to 0 to 15. Without this, lengthOfDlc would mask a larger one and silently
    // send another length.
    if ((type & ~kFdTypeBits) != 0 || message->DLC > 15) return PCAN_ERROR_ILLPARAMVAL;
    const bool fdFrame = type & PCAN_MESSAGE_FD;
    // Three combinations are refused: BRS or ESI on a frame without the FD bit, a length code
    // above 8 on such a frame, and a remote request on an FD frame. An FD channel may still send
    // classic frames.
    if ((!fdFrame && (type & (PCAN_MESSAGE_BRS | PCAN_MESSAGE_ESI))) || (!fdFrame && message->DLC > 8) ||
        (fdFrame && (type & PCAN_MESSAGE_RTR)))
      return PCAN_ERROR_ILLPARAMVAL;
    const std::uint32_t limit = (type & PCAN_MESSAGE_EXTENDED) ? 0x1FFFFFFF : 0x7FF;
    if (message->ID > limit) return PCAN_ERROR_ILLPARAMVAL;
    // For example, code 13 gives 32 bytes. The longest result is 64, the size of the array below.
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
  // Comes first and outside the lock, so these parameters are answered for channels that are not
  // initialised too.
  if (auto status = channelFreeValue(channel, parameter, buffer, length)) return *status;
  switch (parameter) {
  case PCAN_RECEIVE_EVENT:
    // The value is a file descriptor, so the buffer must hold an int.
    if (length < sizeof(int)) return PCAN_ERROR_ILLPARAMVAL;
    return withNode(channel, [&](Node& node) {
      const int fd = node.receiveFd();
      std::memcpy(buffer, &fd, sizeof fd);
      return PCAN_ERROR_OK;
    });
  case PCAN_ALLOW_STATUS_FRAMES:
  case PCAN_ALLOW_RTR_FRAMES:
  case PCAN_ALLOW_ERROR_FRAMES:
  case PCAN_RECEIVE_STATUS:
  case PCAN_BUSOFF_AUTORESET:
  case PCAN_MESSAGE_FILTER:
    return withChannel(channel, [&](Node&, const ChannelOptions& options) {
      // Only the six parameters of the outer labels get here, and the default answers for
      // PCAN_MESSAGE_FILTER. A parameter added to those labels needs its own case, or it would
      // return the filter.
      switch (parameter) {
      case PCAN_ALLOW_STATUS_FRAMES: return putNumber(buffer, length, onOff(options.allowStatusFrames));
      case PCAN_ALLOW_RTR_FRAMES: return putNumber(buffer, length, onOff(options.allowRtrFrames));
      case PCAN_ALLOW_ERROR_FRAMES: return putNumber(buffer, length, onOff(options.allowErrorFrames));
      case PCAN_RECEIVE_STATUS: return putNumber(buffer, length, onOff(options.receiving));
      case PCAN_BUSOFF_AUTORESET: return putNumber(buffer, length, onOff(options.busOffAutoReset));
      default: return putNumber(buffer, length, options.filter);
      }
    });
  case PCAN_BUSSPEED_NOMINAL:
    return withNode(channel, [&](Node& node) { return putNumber(buffer, length, node.settings().nominalBitrate); });
  // On a classic channel this equals the nominal rate, because CAN_Initialize passes the same rate
  // twice.
  case PCAN_BUSSPEED_DATA:
    return withNode(channel, [&](Node& node) { return putNumber(buffer, length, node.settings().dataBitrate); });
  case PCAN_BITRATE_INFO:
    return withChannel(channel, [&](Node& node, const ChannelOptions& options) {
      if (node.settings().fd) return PCAN_ERROR_ILLOPERATION;
      // Checked against the size of the register value itself, not the four bytes putNumber asks
      // for.
      if (length < sizeof options.btr0btr1) return PCAN_ERROR_ILLPARAMVAL;
      std::memcpy(buffer, &options.btr0btr1, sizeof options.btr0btr1);
      return PCAN_ERROR_OK;
    });
  case PCAN_BITRATE_INFO_FD:
    return withChannel(channel, [&](Node& node, const ChannelOptions& options) {
      if (!node.settings().fd) return PCAN_ERROR_ILLOPERATION;
      return putText(buffer, length, options.bitrateFd);
    });
  default:
    return PCAN_ERROR_ILLPARAMTYPE;
  }
}

Q7VCAN_EXPORT TPCANStatus CAN_SetValue(TPCANHandle channel, TPCANParameter parameter, void* buffer,
                                       std::uint32_t length) {
  // Every parameter is read as a 32-bit number, so a shorter buffer is refused whatever the
  // parameter is.
  if (buffer == nullptr || length < sizeof(std::uint32_t)) return PCAN_ERROR_ILLPARAMVAL;
  std::uint32_t value = 0;
  std::memcpy(&value, buffer, sizeof value);
  // Worked out once for the on/off parameters, which refuse any other number instead of taking it
  // as on.
  const bool onOffValue = value == PCAN_PARAMETER_OFF || value == PCAN_PARAMETER_ON;
  switch (parameter) {
  case PCAN_LISTEN_ONLY: {
    if (!onOffValue) return PCAN_ERROR_ILLPARAMVAL;
    Process& p = process();
    std::lock_guard lock(p.mutex);
    if (p.nodes.count(channel)) return PCAN_ERROR_ILLOPERATION; // fixed at initialisation
    // Creates the options entry if needed; initialize() picks the setting up from there.
    p.options[channel].listenOnly = value == PCAN_PARAMETER_ON;
    return PCAN_ERROR_OK;
  }
  case PCAN_ALLOW_STATUS_FRAMES:
  case PCAN_ALLOW_RTR_FRAMES:
  case PCAN_ALLOW_ERROR_FRAMES:
  case PCAN_RECEIVE_STATUS:
  case PCAN_BUSOFF_AUTORESET:
  case PCAN_CHANNEL_IDENTIFYING: // the adapter's LED blinks; a virtual one has none
    if (!onOffValue) return PCAN_ERROR_ILLPARAMVAL;
    // PCAN_CHANNEL_IDENTIFYING matches none of the lines below: it succeeds on an initialised
    // channel and changes nothing.
    return withChannel(channel, [&](Node&, ChannelOptions& options) {
      const bool on = value == PCAN_PARAMETER_ON;
      if (parameter == PCAN_ALLOW_STATUS_FRAMES) options.allowStatusFrames = on;
      if (parameter == PCAN_ALLOW_RTR_FRAMES) options.allowRtrFrames = on;
      if (parameter == PCAN_ALLOW_ERROR_FRAMES) options.allowErrorFrames = on;
      if (parameter == PCAN_RECEIVE_STATUS) options.receiving = on;
      if (parameter == PCAN_BUSOFF_AUTORESET) options.busOffAutoReset = on;
      return PCAN_ERROR_OK;
    });
  case PCAN_MESSAGE_FILTER:
    // PCAN_FILTER_CUSTOM is refused because this call has no way to give the range.
    if (value != PCAN_FILTER_CLOSE && value != PCAN_FILTER_OPEN) return PCAN_ERROR_ILLPARAMVAL;
    return withChannel(channel, [&](Node&, ChannelOptions& options) {
      // The old range stays stored but has no effect. The next CAN_FilterMessages sees a filter
      // that is not custom and starts a new range.
      options.filter = value;
      return PCAN_ERROR_OK;
    });
  case PCAN_DEVICE_ID: // kept in the adapter's memory; a virtual channel's number is its place in the list
    // Going through withNode gives an uninitialised channel PCAN_ERROR_INITIALIZE instead of this
    // answer.
    return withNode(channel, [](Node&) { return PCAN_ERROR_ILLOPERATION; });
  case PCAN_RECEIVE_EVENT: // the Linux library hands out its descriptor; nothing to attach
    return PCAN_ERROR_OK;
  default:
    return PCAN_ERROR_ILLPARAMTYPE;
  }
}

// Empties the channel's receive queue; what was sent is on the bus already.
Q7VCAN_EXPORT TPCANStatus CAN_Reset(TPCANHandle channel) {
  return withNode(channel, [](Node& node) {
    q7::vcan::ReceivedMessage dropped;
    // Reads straight from the node, so the channel's filter plays no part. Whatever status ends
    // the loop, the reset itself reports success.
    for (;;) {
      const TPCANStatus status = node.read(dropped);
      if (status != PCAN_ERROR_OK && status != PCAN_ERROR_QOVERRUN) break;
    }
    return PCAN_ERROR_OK;
  });
}

// Narrows the filter to identifiers fromId .. toId; ranges given one after
// another widen it to the smallest range that holds them all.
Q7VCAN_EXPORT TPCANStatus CAN_FilterMessages(TPCANHandle channel, std::uint32_t fromId, std::uint32_t toId,
                                             std::uint8_t mode) {
  if (mode != PCAN_MODE_STANDARD && mode != PCAN_MODE_EXTENDED) return PCAN_ERROR_ILLPARAMVAL;
  const std::uint32_t limit = mode == PCAN_MODE_EXTENDED ? 0x1FFFFFFF : 0x7FF;
  // Also refuses a range that is the wrong way round, which no identifier could match.
  if (fromId > toId || toId > limit) return PCAN_ERROR_ILLPARAMVAL;
  return withChannel(channel, [&](Node&, ChannelOptions& options) {
    // 0x100 to 0x10F followed by 0x200 to 0x20F becomes 0x100 to 0x20F, so 0x180 passes as well
    // although neither call named it.
    if (options.filter == PCAN_FILTER_CUSTOM) {
      options.filterFrom = std::min(options.filterFrom, fromId);
      options.filterTo = std::max(options.filterTo, toId);
      // One extended range is enough to let extended identifiers through for the whole merged
      // range.
      options.filterExtended = options.filterExtended || mode == PCAN_MODE_EXTENDED;
    } else {
      // The first range replaces an open or closed filter; merging with the unused bounds 0 to 0
      // would make the range start at 0.
      options.filter = PCAN_FILTER_CUSTOM;
      options.filterFrom = fromId;
      options.filterTo = toId;
      options.filterExtended = mode == PCAN_MODE_EXTENDED;
    }
    return PCAN_ERROR_OK;
  });
}

// The texts of the maker's library, one status code at a time: a code with
// several bits gives PCAN_ERROR_ILLPARAMVAL, as there, and the caller asks
// for each bit.
Q7VCAN_EXPORT TPCANStatus CAN_GetErrorText(TPCANStatus error, std::uint16_t language, char* buffer) {
  if (buffer == nullptr) return PCAN_ERROR_ILLPARAMVAL;
  switch (language) {
  case 0x00: case 0x07: case 0x09: case 0x0A: case 0x0C: case 0x10: break; // all answered in English
  default: return PCAN_ERROR_ILLPARAMVAL;
  }
  const char* text = errorText(error);
  if (text == nullptr) {
    // Leaves an empty string, so a caller that prints the buffer regardless does not print old
    // content.
    buffer[0] = '\0';
    return PCAN_ERROR_ILLPARAMVAL;
  }
  // The function is not told the buffer's size: the caller must provide at least kErrorTextBuffer
  // bytes.
  std::snprintf(buffer, kErrorTextBuffer, "%s", text);
  return PCAN_ERROR_OK;
}

Q7VCAN_EXPORT TPCANStatus Q7VCAN_SetTransmitQueueFull(TPCANHandle channel, int on) {
  return withNode(channel, [on](Node& node) {
    // Set under the process lock, like all access to nodes. The flag belongs to the node, so it
    // lasts until it is switched off or the channel is uninitialised.
    node.transmitQueueFull = on != 0;
    return PCAN_ERROR_OK;
  });
}

Q7VCAN_EXPORT TPCANStatus Q7VCAN_SetBusOff(TPCANHandle channel, int on) {
  return withNode(channel, [on](Node& node) {
    // Only sets the flag. No recovery starts here, so the test has to pass 0 to bring the channel
    // back.
    node.busOff = on != 0;
    return PCAN_ERROR_OK;
  });
}

Q7VCAN_EXPORT TPCANStatus Q7VCAN_SetUnplugged(TPCANHandle channel, int on) {
  return withNode(channel, [on](Node& node) {
    // The node stays in the map while unplugged, so the channel still counts as initialised and
    // can be plugged in again with 0.
    node.unplugged = on != 0;
    return PCAN_ERROR_OK;
  });
}

Q7VCAN_EXPORT TPCANStatus Q7VCAN_GetBitrates(TPCANHandle channel, std::uint32_t* nominal, std::uint32_t* data,
                                             int* fd) {
  return withNode(channel, [&](Node& node) {
    // Each output may be null when the caller does not need that value.
    if (nominal) *nominal = node.settings().nominalBitrate;
    if (data) *data = node.settings().dataBitrate;
    if (fd) *fd = node.settings().fd ? 1 : 0;
    return PCAN_ERROR_OK;
  });
}
