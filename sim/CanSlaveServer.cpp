/*
 * Carries an XCP slave's packets over a CAN channel, one packet per frame. start checks the
 * configured sizes, stores the callback and opens the channel; from then on onFrames passes the
 * payload of matching command frames to the callback, and send wraps a packet in a frame with the
 * response identifier.
 */
#include "sim/CanSlaveServer.h"

#include <algorithm>
#include <string>

#include "platform/CanFrame.h"

namespace q7::sim {

namespace {

constexpr std::size_t kClassicPayload = 8;
constexpr std::size_t kFdPayload = 64;

} // namespace

CanSlaveServer::CanSlaveServer(hal::ICanChannel& channel, const SlaveConfig& config)
    : channel_(channel), config_(config) {}

CanSlaveServer::~CanSlaveServer() { stop(); }

Result<void> CanSlaveServer::checkFits(const SlaveConfig& config) {
  const std::size_t capacity = config.fd ? kFdPayload : kClassicPayload;
  const std::size_t largest = std::max<std::size_t>(config.maxCto, config.maxDto);
  if (largest > capacity)
    return Error{ErrorCode::invalidArgument, "MAX_CTO/MAX_DTO " + std::to_string(largest) +
                                                 " does not fit a CAN frame (at most 8 bytes, 64 with --fd)"};
  // With padding, MAX_CTO itself becomes a frame length, so it must be one that CAN FD has: 10
  // would round up to 12 and is refused.
  if (config.pad && config.fd && hal::roundUpFdLength(config.maxCto) != config.maxCto)
    return Error{ErrorCode::invalidArgument,
                 "--pad: MAX_CTO " + std::to_string(config.maxCto) +
                     " is no CAN FD frame length (8, 12, 16, 20, 24, 32, 48 or 64)"};
  return {};
}

Result<void> CanSlaveServer::start(PacketCallback onPacket) {
  if (auto fits = checkFits(config_); !fits) return fits;
  onPacket_ = std::move(onPacket);
  // The callback and the sink are in place before the channel opens, because frames may arrive as
  // soon as it is open.
  channel_.setFrameSink(this);
  return channel_.open();
}

void CanSlaveServer::stop() { channel_.close(); }

bool CanSlaveServer::send(const std::uint8_t* data, std::size_t n) {
  hal::CanFrame frame;
  frame.id = config_.resId;
  if (config_.resExtended) frame.flags |= hal::CanFlags::extended;
  if (config_.fd) frame.flags |= hal::CanFlags::fd | hal::CanFlags::brs;
  // Unpadded classic frames keep this length, while a 9-byte packet on CAN FD goes out as 12.
  std::size_t length = n;
  if (config_.pad)
    length = std::max<std::size_t>(config_.maxCto, n);
  else if (config_.fd)
    length = hal::roundUpFdLength(n);
  // checkFits keeps MAX_CTO and MAX_DTO within a frame; a longer packet is
  // refused rather than written past the frame.
  if (length > (config_.fd ? kFdPayload : kClassicPayload)) return false;
  std::copy(data, data + n, frame.data.begin());
  frame.length = static_cast<std::uint8_t>(length);
  return channel_.send(frame).ok();
}

void CanSlaveServer::onFrames(std::span<const hal::CanFrame> frames) {
  for (const auto& frame : frames) {
    // A remote request carries no command bytes.
    if (frame.id != config_.cmdId || frame.isExtended() != config_.cmdExtended || frame.length == 0 ||
        frame.isRemote())
      continue;
    onPacket_(frame.data.data(), frame.length);
  }
}

} // namespace q7::sim
