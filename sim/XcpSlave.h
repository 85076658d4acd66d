#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sim/MinstdRandom.h"
#include "sim/SimModel.h"
#include "sim/SlaveEngine.h"

namespace q7::sim {

struct SlaveConfig {
  // CAN identifiers without the extended bit, and their formats.
  std::uint32_t cmdId = 0x7F0;
  bool cmdExtended = false;
  std::uint32_t resId = 0x7F1;
  bool resExtended = false;
  bool fd = false;            // CAN FD frames with bit-rate switch
  std::uint8_t maxCto = 8;    // on CAN also the frame length with pad
  std::uint16_t maxDto = 8;   // the engine uses at most 1024
  bool pad = false;           // every CAN frame carries maxCto bytes
  bool daqEvents = true;      // offer DAQ on the model's events
  std::uint8_t timestampSize = 4; // bytes of the DAQ time stamp
  double dropProbability = 0.0;   // of each response
  std::int64_t responseDelayUs = 0; // before each response; 0 or less: none
};

struct SlaveStats {
  std::uint64_t commands = 0;  // non-empty packets given to the engine
  std::uint64_t responses = 0; // responses sent
  std::uint64_t dropped = 0;   // responses the fault injection dropped
  std::uint64_t dtos = 0;      // DTOs sent
  std::uint64_t overloads = 0; // DTOs the transport refused
};

// Sends one packet to the master; false when it did not go out.
using PacketFunction = std::function<bool(const std::uint8_t* data, std::size_t n)>;

// The slave engine put on a transport and in time: commands come in through
// handlePacket, responses and DTOs leave through the packet function, tick
// runs the DAQ event channels, and responses can be dropped or delayed.
//
// Locks: the engine mutex serialises every use of the engine; the model takes
// its own mutex inside memory accesses (always in that order). Responses are
// sent outside the engine mutex, DTOs inside it.
class XcpSlave {
public:
  XcpSlave(SimModel& model, PacketFunction send, SlaveConfig config);
  XcpSlave(const XcpSlave&) = delete;
  XcpSlave& operator=(const XcpSlave&) = delete;

  // One command packet; may block for the configured response delay.
  void handlePacket(const std::uint8_t* data, std::size_t n);
  // One 1 ms step of the DAQ event channels.
  void tick(std::uint64_t tick);
  bool sendPacket(const std::uint8_t* data, std::size_t n);

  SlaveStats stats() const;
  bool isConnected() const;
  bool isDaqRunning() const; // connected with a DAQ list running
  void disconnect();
  void setDropProbability(double p);

  const SlaveConfig& config() const { return config_; }

private:
  class ModelMemory : public xcpslave::IMemory {
  public:
    explicit ModelMemory(SimModel& model) : model_(model) {}
    bool read(std::uint32_t address, std::uint8_t* destination, std::size_t n) override;
    bool write(std::uint32_t address, const std::uint8_t* source, std::size_t n) override;

  private:
    SimModel& model_;
  };

  // Sends the DTOs of the engine the way responses go; counts them.
  class CanDtoTransmitter : public xcpslave::IDtoTransmitter {
  public:
    explicit CanDtoTransmitter(XcpSlave& slave) : slave_(slave) {}
    bool transmit(const std::uint8_t* data, std::size_t n) override;

  private:
    XcpSlave& slave_;
  };

  bool shouldDrop();

  SimModel& model_;
  PacketFunction send_;
  SlaveConfig config_;
  std::vector<std::string> eventNames_; // EventInfo::name points into these
  std::vector<xcpslave::EventInfo> eventTable_;
  ModelMemory memory_;
  CanDtoTransmitter dtoTransmitter_;

  mutable std::mutex engineMutex_; // guards engine_
  xcpslave::Engine engine_;

  std::mutex faultMutex_; // guards dropRandom_ and dropProbability_
  MinstdRandom dropRandom_{12345};
  double dropProbability_ = 0.0;

  std::atomic<std::uint64_t> responses_{0};
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<std::uint64_t> dtos_{0};
};

// The XCP event channel record of a model event with a cycle in ms.
xcpslave::EventInfo eventInfoFor(const SimEvent& event, const char* name);

} // namespace q7::sim
