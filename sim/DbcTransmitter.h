#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "dbc/Database.h"
#include "platform/CanDevice.h"
#include "platform/CanFrame.h"

namespace q7::sim {

// Sends every message of a DBC database periodically on a CAN channel, with
// test patterns: multiplexed pages in turn, value-table entries stepping each
// second, one-bit flags toggling every half second, and sines of 10 s between
// the signal limits for everything else. Shares the channel with the XCP
// slave, whose sends come from other threads; the channel is borrowed.
class DbcTransmitter {
public:
  struct Options {
    std::uint64_t defaultCycleMs = 100; // messages without GenMsgCycleTime; 0: every pass
    bool fd = false;                    // messages longer than 8 bytes go out as CAN FD frames
  };

  DbcTransmitter(dbc::Database database, hal::ICanChannel* channel, Options options);
  ~DbcTransmitter();
  DbcTransmitter(const DbcTransmitter&) = delete;
  DbcTransmitter& operator=(const DbcTransmitter&) = delete;

  // Starts the transmit thread with a fresh schedule; nothing while running.
  void start();
  void stop();

  std::size_t messageCount() const { return database_.messages.size(); }
  std::uint64_t framesSent() const { return framesSent_.load(); }
  std::uint64_t sendErrors() const { return sendErrors_.load(); }

  // The payload a message needs: its size, or more where a signal reaches
  // past it. Its frame has the size alone where that is a length the frame
  // can have.
  static std::size_t payloadLength(const dbc::Message& message);
  // The frame of a message at t seconds after the start, for its counter'th
  // sending: on a classic bus at most 8 bytes of the payload.
  static hal::CanFrame buildFrame(const dbc::Message& message, double t, std::uint64_t counter, bool fd);

private:
  void transmitLoop();

  dbc::Database database_;
  hal::ICanChannel* channel_;
  Options options_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<std::uint64_t> framesSent_{0};
  std::atomic<std::uint64_t> sendErrors_{0};
};

} // namespace q7::sim
