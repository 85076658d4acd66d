/*
 * Carries XCP packets over a shared CAN channel, one packet per frame. start checks the configured
 * frame size and subscribes to the response and DTO identifiers; from then on the broker calls
 * onFrame and onBusEvent, which pass packets, with running loss counts, and bus events to the
 * sink. send pads a packet and hands it to the broker. Set the sink before start, as frames that
 * arrive without one are dropped.
 */
#include "xcp/CanTransport.h"

#include <algorithm>

#include "platform/Logger.h"

namespace q7::xcp {

namespace {

// The mask covers all 11 or 29 identifier bits, so a filter admits exactly one identifier, and
// only in its own format.
broker::FrameFilter filterFor(const hal::CanId& id) {
  if (id.extended) return broker::FrameFilter{id.id, 0x1FFFFFFF, 2};
  return broker::FrameFilter{id.id, 0x7FF, 1};
}

} // namespace

CanTransport::CanTransport(broker::ChannelBroker& broker, CanTransportConfig config)
    : broker_(broker), config_(std::move(config)) {}

// The broker holds a raw pointer to this object, so the subscription has to end first.
CanTransport::~CanTransport() { stop(); }

Result<void> CanTransport::start() {
  if (subscribed_) return {};
  const std::size_t maxDlc = config_.maxDlc;
  // A valid FD length rounds up to itself: 12 passes, 13 does not.
  const bool valid = config_.fd ? (maxDlc >= 8 && maxDlc <= 64 && hal::roundUpFdLength(maxDlc) == maxDlc)
                                : maxDlc == 8;
  if (!valid) return Error{ErrorCode::invalidArgument, "invalid XCP on CAN MAX_DLC"};
  std::vector<broker::FrameFilter> filters{filterFor(config_.resId)};
  for (const auto& id : config_.dtoIds) filters.push_back(filterFor(id));
  subscriptionId_ = broker_.subscribe(std::move(filters), this);
  subscribed_ = true;
  return {};
}

void CanTransport::stop() {
  if (!subscribed_) return;
  broker_.unsubscribe(subscriptionId_);
  subscribed_ = false;
}

Result<void> CanTransport::send(Bytes packet) {
  if (packet.empty() || packet.size() > config_.maxDlc)
    return Error{ErrorCode::invalidArgument, "XCP packet does not fit into a CAN frame"};
  hal::CanFrame frame;
  frame.id = config_.cmdId.id;
  if (config_.cmdId.extended) frame.flags |= hal::CanFlags::extended;
  if (config_.fd) {
    frame.flags |= hal::CanFlags::fd;
    if (config_.brs) frame.flags |= hal::CanFlags::brs;
  }
  std::size_t length = packet.size();
  // Without maxDlcRequired a classic frame keeps the packet's length, while an FD packet of 10
  // bytes goes out as 12, the last two being fillByte.
  if (config_.maxDlcRequired)
    length = config_.maxDlc;
  else if (config_.fd)
    length = hal::roundUpFdLength(length);
  std::copy(packet.begin(), packet.end(), frame.data.begin());
  std::fill(frame.data.begin() + static_cast<std::ptrdiff_t>(packet.size()),
            frame.data.begin() + static_cast<std::ptrdiff_t>(length), config_.fillByte);
  frame.length = static_cast<std::uint8_t>(length);
  return broker_.send(frame);
}

void CanTransport::onFrame(const hal::CanFrame& frame) {
  IPacketSink* sink = sink_;
  if (sink == nullptr || frame.isRemote()) return;
  if (frame.length == 0) {
    // No PID, so no packet: told as malformed, never handed on.
    if (emptyFrames_.fetch_add(1) == 0)
      logger()->debug("XCP on CAN: first empty frame: identifier 0x{:X} with payload length 0", frame.id);
    return;
  }
  // An empty frame is a packet of the slave that came without its bytes;
  // an overrun lost frames that nobody counted.
  sink->onPacket(Bytes(frame.data.data(), frame.length),
                 PacketTime{frame.hostTimeNs, frame.deviceTimeNs, emptyFrames_.load(std::memory_order_relaxed),
                            overruns_.load(std::memory_order_relaxed)});
}

void CanTransport::onBusEvent(const hal::BusEvent& event) {
  // The channel reports an overrun before the frames read after it, so the
  // next packet carries the loss where it happened.
  if (event.kind == hal::BusEventKind::rxOverrun) overruns_.fetch_add(1);
  // Overruns are counted even with no sink set.
  if (IPacketSink* sink = sink_) sink->onBusEvent(event);
}

} // namespace q7::xcp
