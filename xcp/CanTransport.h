#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/CanFrame.h"
#include "xcp/ChannelBroker.h"
#include "xcp/Transport.h"

namespace q7::xcp {

struct CanTransportConfig {
  hal::CanId cmdId;               // master to slave
  hal::CanId resId;               // responses, errors, events, service requests (and DTOs)
  std::vector<hal::CanId> dtoIds; // further DTO identifiers
  bool maxDlcRequired = false;    // fill every frame sent up to maxDlc
  bool fd = false;
  bool brs = false;               // only with fd
  std::uint8_t maxDlc = 8;        // 8 classic; 8..64, a valid FD length, with fd
  std::uint8_t fillByte = 0;
};

struct CanTransportStats {
  std::uint64_t emptyFrames = 0; // of payload length 0 on the transport's identifiers: no XCP packet
  std::uint64_t overruns = 0;    // receive overruns the channel reported: frames lost before they were read
};

// XCP on CAN and CAN FD: one packet per frame, over a shared channel's
// broker (which must outlive the transport). Received frames go to the sink
// whole, fill bytes of the slave included.
class CanTransport : public ITransport, private broker::IFrameHandler {
public:
  CanTransport(broker::ChannelBroker& broker, CanTransportConfig config);
  ~CanTransport() override;
  CanTransport(const CanTransport&) = delete;
  CanTransport& operator=(const CanTransport&) = delete;

  void setSink(IPacketSink* sink) override { sink_ = sink; }
  Result<void> start() override;
  void stop() override;
  Result<void> send(Bytes packet) override;
  std::uint64_t maxPacketSize() const override { return config_.maxDlc; }

  const CanTransportConfig& config() const { return config_; }
  CanTransportStats statistics() const { return {emptyFrames_.load(), overruns_.load()}; }

private:
  void onFrame(const hal::CanFrame& frame) override;
  void onBusEvent(const hal::BusEvent& event) override;

  broker::ChannelBroker& broker_;
  CanTransportConfig config_;
  IPacketSink* sink_ = nullptr;
  std::int32_t subscriptionId_ = 0;
  bool subscribed_ = false;
  // Written on the channel's receive thread only.
  std::atomic<std::uint64_t> emptyFrames_{0};
  std::atomic<std::uint64_t> overruns_{0};
};

} // namespace q7::xcp
