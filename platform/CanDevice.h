#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/CanFrame.h"
#include "platform/Result.h"

namespace q7::hal {

struct CanBitTiming {
  std::uint32_t bitrate = 0;     // bit/s
  std::uint16_t samplePoint = 0; // per mille; 0: driver default (800 nominal, 750 data)

  friend bool operator==(const CanBitTiming&, const CanBitTiming&) = default;
};

struct CanChannelConfig {
  std::string interfaceName;            // "PCAN_USBBUS1"
  bool fd = false;
  std::optional<CanBitTiming> nominal;  // required to open
  std::optional<CanBitTiming> data;     // FD data phase; nominal when absent
  bool listenOnly = false;
  std::uint64_t maxBatch = 64;          // most frames per onFrames call
  std::uint64_t sendTimeoutMs = 20;     // retry time while the transmit queue is full
};

struct CanChannelInfo {
  std::string name;
  std::string description;
};

enum class BusState : std::uint8_t { none = 0, errorActive = 1, warning = 2, errorPassive = 3, busOff = 4 };

enum class BusEventKind : std::uint8_t { stateChanged = 0, rxOverrun = 1, deviceError = 3 };

struct BusEvent {
  BusEventKind kind = BusEventKind::stateChanged;
  std::uint64_t timeNs = 0;
  BusState state = BusState::none;
  std::uint32_t code = 0; // 0 state change, 1 overrun, driver status for a device error
};

struct CanChannelStats {
  std::uint64_t rxFrames = 0;
  std::uint64_t txFrames = 0;
  std::uint64_t rxOverruns = 0;
  std::uint64_t errorFrames = 0;
  std::uint64_t busOffEvents = 0;
  std::uint64_t txErrors = 0;
};

// Receives frames and bus events on the channel's receive thread.
class IFrameSink {
public:
  virtual ~IFrameSink() = default;
  // A batch of 1..maxBatch frames in reception order, valid during the call.
  virtual void onFrames(std::span<const CanFrame> frames) = 0;
  virtual void onBusEvent(const BusEvent& event) { (void)event; }
};

class ICanChannel {
public:
  virtual ~ICanChannel() = default;
  virtual void setFrameSink(IFrameSink* sink) = 0;
  virtual Result<void> open() = 0;
  virtual void close() = 0;
  virtual bool isOpen() const = 0;
  virtual Result<void> send(const CanFrame& frame) = 0;
  virtual const std::string& name() const = 0;
  virtual BusState busState() const = 0;
  virtual CanChannelStats statistics() const = 0;
};

class ICanAdapter {
public:
  virtual ~ICanAdapter() = default;
  virtual std::string name() const = 0;
  virtual Result<std::vector<CanChannelInfo>> listChannels() = 0;
  // A new, closed channel; only the name is checked here.
  virtual Result<std::unique_ptr<ICanChannel>> openChannel(const CanChannelConfig& config) = 0;
};

} // namespace q7::hal
