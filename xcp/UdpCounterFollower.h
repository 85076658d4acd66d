#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include "xcp/Transport.h"

namespace q7::xcp {

// Follows the CTR of the packets a slave sends on UDP, one counter for all
// of them: which packets are copies the network made, how many of the
// slave's packets never came, and whether the slave's CTR counts at all.
//
// The last 4096 CTRs are kept, each as came (with a hash of its bytes) or
// missing. A packet ahead of the one before tells the CTRs it skipped lost,
// at once, so that it carries the loss to the decoder; one of them that
// comes after all (held back on the way) takes its loss back, and is handed
// on as any other. A copy has the CTR and the bytes of a packet that came,
// or, in a datagram whose first packet is a copy, the CTR of one that came
// (the network copies datagrams whole): it is dropped, however late it comes.
// So is an answer or event whose CTR is behind the first packet followed
// (the answer to CONNECT): sent before it, a copy or one held back on the
// way, it answers no command sent since. After the kernel dropped datagrams,
// the CTR tells the packets they held modulo its range; the datagrams that
// came tell how many packets one holds, and so the rest. A packet behind by
// more than is kept, and an answer or event ahead by more than a network
// holds packets back (a thousand), may be a slave that counts anew: the
// packet after it tells, and only then is a loss counted.
//
// Some slaves count nothing: their CTR stays 0, or is random on responses.
// Three packets of a kind, with none of that kind in line between them,
// whose CTR is a repeat with other bytes or a leap (by a thousand or more,
// ahead or back) show that the kind's CTR does not count: its packets are
// then taken as they come, without a loss or a copy found by their CTR, and
// the losses they were counted for are taken back.
class UdpCounterFollower {
public:
  enum class Kind : std::uint8_t { command, dto }; // command: responses, errors, events, service requests
  static constexpr std::uint64_t kRange = 65536;

  struct Verdict {
    bool copy = false;   // a copy of a packet that came before: drop it
    bool inLine = true;  // its CTR followed the one before (or it is the first)
    bool late = false;   // counted lost before, it came after all
  };

  // How sure the count of lost packets is.
  enum class Certainty : std::uint8_t {
    exact,   // from the CTR, and where the kernel dropped datagrams, the packets each held
    about,   // the packets of datagrams the kernel dropped, reckoned from those that came
    atLeast, // the kernel dropped datagrams before any came to tell their packets
  };

  // A datagram begins; kernelDrops: the datagrams the kernel dropped since
  // the one before.
  void beginDatagram(std::uint64_t kernelDrops);
  // One whole packet of the datagram, with its CTR. Inline: what every
  // packet in line costs.
  Verdict follow(std::uint16_t counter, Kind kind, Bytes packet) {
    ++packetsInDatagram_;
    if (kind != Kind::dto) datagramOfDtos_ = false;
    KindState& state = kinds_[index(kind)];
    if (counter != static_cast<std::uint16_t>(last_ + 1) || !started_ || pending_ || dropsBefore_ != 0 ||
        restartExpected_ || state.ignored)
      return followIrregular(counter, kind, packet);
    state.misfits = 0;
    last_ = counter;
    lastKind_ = kind;
    // The network copies datagrams whole: the first packet's bytes tell a
    // copy of the datagram, the CTRs of the rest that they are in it.
    if (packetsInDatagram_ == 1)
      remember(counter, hashOf(packet));
    else
      seen(counter) = {0, counter, Mark::cameInDatagram};
    return {};
  }
  // A packet cut short whose CTR could be read: it came, damaged.
  void followDamaged(std::uint16_t counter);
  // The next answer may count anew: the slave restarted when it answers the
  // CONNECT about to be sent with a CTR that does not follow.
  void expectRestart() { restartExpected_ = true; }
  // Forgets all, for a new start of the link.
  void reset() { *this = UdpCounterFollower(); }

  // The slave's packets that never came, as counted so far: those that came
  // late and counts taken back (a kind found not to count) lower it.
  std::uint64_t lost() const { return lost_ - takenBack_ - late_; }
  // Every loss ever counted, also those taken back or that came late: only
  // grows, as PacketTime::linkLosses must.
  std::uint64_t lostEver() const { return lost_; }
  // Of lostEver(), the packets that came late after all: only grows, as
  // PacketTime::linkLate must.
  std::uint64_t cameLate() const { return late_; }
  // Of lost(), the packets in datagrams the kernel dropped.
  std::uint64_t lostInKernelDrops() const { return lostInDrops_ < lost() ? lostInDrops_ : lost(); }
  Certainty certainty() const { return certainty_; }
  std::uint64_t copies() const { return copies_; }
  // Whether the CTR of a kind was found not to count.
  bool ignores(Kind kind) const { return kinds_[index(kind)].ignored; }
  // Whether the last follow() found that a kind's CTR does not count (one
  // that then tells the packet out of line).
  bool justIgnored() const { return justIgnored_; }

private:
  static constexpr std::uint16_t kWindow = 4096; // CTRs kept, a power of 2
  // cameInDatagram: came after the first packet of its datagram, whose hash
  // stands for it. beforeStart: sent before the first packet followed.
  enum class Mark : std::uint8_t { none, came, cameInDatagram, missingByCommand, missingByDto, beforeStart };
  static bool isMissing(Mark mark) { return mark == Mark::missingByCommand || mark == Mark::missingByDto; }
  struct Seen {
    std::uint64_t hash = 0;
    std::uint16_t counter = 0;
    Mark mark = Mark::none;
  };
  struct KindState {
    int misfits = 0;             // packets in a row whose CTR did not fit
    std::uint64_t lostByIt = 0;  // losses counted at packets of this kind
    bool ignored = false;
  };
  static std::size_t index(Kind kind) { return kind == Kind::dto ? 1 : 0; }
  static std::uint64_t load64(const std::uint8_t* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
  }
  // Eight bytes a step, mixed once at the end: a copy has every byte of its
  // packet, and the hash runs for every packet that comes.
  static std::uint64_t hashOf(Bytes packet) {
    constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
    const std::size_t size = packet.size();
    const std::uint8_t* bytes = packet.data();
    std::uint64_t hash = size;
    if (size < 8) {
      for (std::size_t i = 0; i < size; ++i) hash = hash << 8 | bytes[i];
    } else {
      const std::uint8_t* const last = bytes + size - 8;
      for (; bytes + 8 < last; bytes += 16)
        hash = ((hash ^ load64(bytes)) * kMultiplier ^ load64(bytes + 8)) * kMultiplier;
      if (bytes < last) hash = (hash ^ load64(bytes)) * kMultiplier;
      // The last eight bytes, some of them read twice.
      hash = (hash ^ load64(last)) * kMultiplier;
    }
    hash ^= hash >> 29;
    return hash * kMultiplier ^ hash >> 32;
  }
  Verdict followIrregular(std::uint16_t counter, Kind kind, Bytes packet);
  Seen& seen(std::uint16_t counter) { return seen_[counter & (kWindow - 1)]; }
  void remember(std::uint16_t counter, std::uint64_t hash) { seen(counter) = {hash, counter, Mark::came}; }
  // The CTRs after last_ up to `counter` lost, counted at a packet of `kind`.
  void skipTo(std::uint16_t counter, Kind kind);
  // Packets lost across datagrams the kernel dropped, before `counter`.
  void countKernelDrops(std::uint16_t counter, Kind kind);
  void countLost(Kind kind, std::uint64_t packets);
  // A packet behind last_ whose CTR is kept: a copy, one that came late, or
  // none of those (nullopt).
  std::optional<Verdict> placeBehind(std::uint16_t counter, Kind kind, std::uint64_t hash);
  // The count starts at `counter`: the CTRs behind it not kept were sent
  // before it.
  void startAt(std::uint16_t counter, Kind kind, std::uint64_t hash);
  // A CTR of a kind that did not fit; the third in a row ignores the kind.
  void misfit(Kind kind);
  void adopt(std::uint16_t counter, Kind kind);
  Verdict followOutOfLine(std::uint16_t counter, Kind kind, std::uint64_t hash);

  bool started_ = false;
  std::uint16_t last_ = 0;
  Kind lastKind_ = Kind::command; // of the packet that set last_
  struct Pending {
    std::uint16_t counter;
    Kind kind;
  };
  std::optional<Pending> pending_; // a CTR that did not follow, until the next packet tells
  std::array<Seen, kWindow> seen_{};
  std::array<KindState, 2> kinds_{};
  // The datagram being read: the kernel's drops before it, its packets.
  std::uint64_t dropsBefore_ = 0;
  std::uint64_t packetsInDatagram_ = 0;
  bool datagramOfDtos_ = true; // whole, and only DTOs: what tells the packets of the datagrams dropped
  bool datagramIsCopy_ = false; // its first packet was a copy
  // The whole datagrams that came (with at least one packet): their packets.
  std::uint64_t datagramsSeen_ = 0;
  std::uint64_t packetsSeen_ = 0;
  std::uint64_t fewestPackets_ = 0; // in one datagram; 0 before the first
  std::uint64_t mostPackets_ = 0;
  std::uint64_t lost_ = 0;
  std::uint64_t takenBack_ = 0;
  std::uint64_t late_ = 0;
  std::uint64_t lostInDrops_ = 0;
  Certainty certainty_ = Certainty::exact;
  std::uint64_t copies_ = 0;
  bool restartExpected_ = false;
  bool justIgnored_ = false;
};

} // namespace q7::xcp
