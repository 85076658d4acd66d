#pragma once

// Scripted slaves that the client's and the workbench's tests both meet:
// one that keeps a START_STOP_SYNCH pending for good, one whose DTOs the
// decoder has to drop, one that flags overloads, one whose DTOs stop for a
// while, one whose DTOs get lost on the way and one that stops sending one of
// its lists.
//
// Header only: link q7_sim.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "platform/SteadyClock.h"
#include "tests/support/ScriptedUdpSim.h"

namespace q7::test {

inline const ScriptedUdpSim::Packet kCmdPending{0xFD, 0x05}; // EV_CMD_PENDING
inline constexpr std::uint8_t kStartStopSynch = 0xDD;

// Answers START_STOP_SYNCH of one mode (0 stop, 1 start) with EV_CMD_PENDING,
// repeated every 100 ms, for good. A stop never reaches the slave, which
// streams on; a start does, so DTOs come while the master waits.
class PendingSynchSlave {
public:
  using Packet = ScriptedUdpSim::Packet;

  explicit PendingSynchSlave(std::uint8_t mode)
      : slave([this](const Packet& dto) {
          ++dtos;
          return std::vector<Packet>{dto};
        }) {
    const auto isIt = [mode](const Packet& c) { return c.size() >= 2 && c[0] == kStartStopSynch && c[1] == mode; };
    if (mode == 0) {
      slave.setCommandScript([this, isIt](const Packet& command) -> std::optional<std::vector<Packet>> {
        if (!isIt(command)) return std::nullopt;
        pending = true;
        return std::vector<Packet>{kCmdPending};
      });
    } else {
      slave.setAnswerScript([this, isIt](const Packet& command, const Packet& answer) {
        if (!isIt(command)) return std::vector<Packet>{answer};
        pending = true;
        return std::vector<Packet>{kCmdPending};
      });
    }
    slave.setTicker(std::chrono::milliseconds(100),
                    [this] { return pending ? std::vector<Packet>{kCmdPending} : std::vector<Packet>{}; });
  }

  // Whether DTOs still come, over 300 ms (after the master has gone, say).
  bool streams() {
    const int before = dtos.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return dtos.load() != before;
  }

  std::atomic<bool> pending{false};
  std::atomic<int> dtos{0};
  ScriptedUdpSim slave; // last: its threads run on the members above
};

// Nine of ten DTOs of PID 0 (list 0 of the 1 ms event) come 5 bytes short,
// and every tenth of PID 1 (the 10 ms list) is followed by a copy with PID
// 0x50, which no list has. A copy with PID 0x50 also goes before the first
// DTO, as from a list the slave runs by itself: the stream never began
// clean, so the strays are no sign of another master. The counts say how
// many of each went out.
class DroppedDtosSlave {
public:
  using Packet = ScriptedUdpSim::Packet;

  DroppedDtosSlave()
      : slave([this](const Packet& dto) {
          std::vector<Packet> out{dto};
          const std::uint8_t pid = dto[0] & 0x7F; // without the overload bit
          if (!strayFirst_) {
            strayFirst_ = true;
            Packet stray = dto;
            stray[0] = 0x50;
            out.insert(out.begin(), stray);
            ++strays;
          }
          if (pid == 0 && ++listZero_ % 10 != 0) {
            out.back().resize(dto.size() - 5);
            ++shortened;
          } else if (pid == 1 && ++listOne_ % 10 == 0) {
            Packet stray = dto;
            stray[0] = 0x50;
            out.push_back(stray);
            ++strays;
          }
          return out;
        }) {}

  std::atomic<int> shortened{0};
  std::atomic<int> strays{0};

private:
  int listZero_ = 0; // on the tick thread only
  int listOne_ = 0;
  bool strayFirst_ = false;

public:
  ScriptedUdpSim slave; // last: its tick thread runs on the members above
};

// Every tenth DTO carries the overload bit in its PID (the slave's DAQ
// properties announce it in the PID's MSB), as from a slave that could not
// send the DTOs before it.
class OverloadingSlave {
public:
  using Packet = ScriptedUdpSim::Packet;

  OverloadingSlave()
      : slave([this](const Packet& dto) {
          std::vector<Packet> out{dto};
          if (++dtos_ % 10 == 0) {
            out[0][0] |= 0x80;
            ++flagged;
          }
          return out;
        }) {}

  std::atomic<int> flagged{0};

private:
  int dtos_ = 0; // on the tick thread only

public:
  ScriptedUdpSim slave; // last: its tick thread runs on the members above
};

// Every 50th DTO goes missing. Lost on the way, the slave uses up its CTR
// value and the master never sees it, as a network that drops datagrams
// does; in the ECU it is never sent, as from an ECU that missed the cycle.
class LostPacketsSlave {
public:
  using Packet = ScriptedUdpSim::Packet;
  enum class Where { onTheWay, inTheEcu };

  explicit LostPacketsSlave(Where where = Where::onTheWay)
      : slave([this, where](const Packet& dto) {
          if (++sent_ % 50 != 0) return std::vector<Packet>{dto};
          if (where == Where::onTheWay) slave.loseOnTheWay();
          ++lost;
          return std::vector<Packet>{};
        }) {}

  std::atomic<int> lost{0};

private:
  int sent_ = 0; // on the tick thread only

public:
  ScriptedUdpSim slave; // last: its tick thread runs on the members above
};

// Sends its DTOs except while silenced: a slave whose line drops out for a
// while and comes back, still measuring.
class SilencedSlave {
public:
  using Packet = ScriptedUdpSim::Packet;

  SilencedSlave()
      : slave([this](const Packet& dto) {
          if (platform::steadyNs() < silentUntilNs.load()) return std::vector<Packet>{};
          ++sent;
          return std::vector<Packet>{dto};
        }) {}

  // No DTO goes out for that long from now.
  void silenceFor(std::chrono::milliseconds span) {
    silentUntilNs = platform::steadyNs() + std::chrono::nanoseconds(span).count();
  }

  std::atomic<std::int64_t> silentUntilNs{0};
  std::atomic<std::uint64_t> sent{0}; // DTOs that went out
  ScriptedUdpSim slave; // last: its tick thread runs on the members above
};

// After 50 DTOs of PID 1 (the list of the 10 ms event, beside that of the
// 1 ms event on PID 0: half a second of the slave's own time, however late
// a busy machine runs its ticks) the slave sends no more of them, as a slave
// whose transmit queue is full for it does; its other lists go on.
class SilentListSlave {
public:
  using Packet = ScriptedUdpSim::Packet;

  SilentListSlave()
      : slave([this](const Packet& dto) {
          if ((dto[0] & 0x7F) != 1) return std::vector<Packet>{dto};
          if (++sentOfList1_ <= 50) return std::vector<Packet>{dto};
          silent = true;
          return std::vector<Packet>{};
        }) {}

  std::atomic<bool> silent{false};

private:
  int sentOfList1_ = 0; // on the tick thread only

public:
  ScriptedUdpSim slave; // last: its tick thread runs on the members above
};

} // namespace q7::test
