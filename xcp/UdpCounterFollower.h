#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "xcp/Transport.h"

namespace q7::xcp {

// Follows the CTR of the packets a slave sends on UDP, one counter for all
// of them: which packets are copies the network made, how many of the
// slave's packets never came, and whether the slave's CTR counts at all.
//
// A copy has the CTR and the bytes of a packet among the last 256: it is
// dropped, however late it comes. A DTO whose CTR is ahead of the one
// before tells that many packets lost, at once, so that it carries the loss
// to the decoder (after the kernel dropped datagrams, that many and whole
// ranges more, as many as the kernel's count needs); behind by more than a
// network holds packets back (a thousand), it is read ahead as well. An
// answer or event whose CTR does not follow, and a DTO a little behind, may
// be a packet the network held back or a slave that counts anew: the packet
// after it tells, and only then is a loss counted. An answer or event a
// little behind is stale: sent before the packet that came last, it answers
// no command that waits now. It is dropped as a copy is.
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
    bool copy = false;    // a copy of a packet that came before, or a stale answer: drop it
    bool inLine = true;   // its CTR followed the one before (or it is the first)
  };

  // One packet with its CTR; kernelDrops: datagrams the kernel dropped since
  // the datagram before this packet's (0 for all but a datagram's first).
  Verdict follow(std::uint16_t counter, Kind kind, Bytes packet, std::uint64_t kernelDrops = 0);
  // A packet cut short whose CTR could be read: it came, damaged.
  void followDamaged(std::uint16_t counter);
  // The next answer may count anew: the slave restarted when it answers the
  // CONNECT about to be sent with a CTR that does not follow.
  void expectRestart() { restartExpected_ = true; }
  // Forgets all, for a new start of the link.
  void reset() { *this = UdpCounterFollower(); }

  // The slave's packets that never came, as counted so far; counts taken
  // back (a kind found not to count) lower it.
  std::uint64_t lost() const { return lost_ - takenBack_; }
  // Every loss ever counted, also those taken back: only grows, as
  // PacketTime::linkLosses must.
  std::uint64_t lostEver() const { return lost_; }
  std::uint64_t copies() const { return copies_; }
  std::uint64_t staleAnswers() const { return stale_; }
  // Whether the CTR of a kind was found not to count.
  bool ignores(Kind kind) const { return kinds_[index(kind)].ignored; }
  // Whether the last follow() found that a kind's CTR does not count.
  bool justIgnored() const { return justIgnored_; }

private:
  struct Seen {
    std::uint16_t counter = 0;
    std::uint64_t hash = 0;
    bool valid = false;
  };
  struct KindState {
    int misfits = 0;             // packets in a row whose CTR did not fit
    std::uint64_t lostByIt = 0;  // losses counted at packets of this kind
    bool ignored = false;
  };
  static std::size_t index(Kind kind) { return kind == Kind::dto ? 1 : 0; }
  bool isCopy(std::uint16_t counter, std::uint64_t hash) const;
  void remember(std::uint16_t counter, std::uint64_t hash);
  void countLost(Kind kind, std::uint64_t packets);
  // A CTR of a kind that did not fit; the third in a row ignores the kind.
  void misfit(Kind kind);
  void adopt(std::uint16_t counter, Kind kind);

  bool started_ = false;
  std::uint16_t last_ = 0;
  Kind lastKind_ = Kind::command; // of the packet that set last_
  struct Pending {
    std::uint16_t counter;
    Kind kind;
  };
  std::optional<Pending> pending_; // a CTR that did not follow, until the next packet tells
  std::array<Seen, 256> seen_{};   // by CTR modulo 256
  std::array<KindState, 2> kinds_{};
  std::uint64_t lost_ = 0;
  std::uint64_t takenBack_ = 0;
  std::uint64_t copies_ = 0;
  std::uint64_t stale_ = 0;
  bool restartExpected_ = false;
  bool justIgnored_ = false;
};

} // namespace q7::xcp
