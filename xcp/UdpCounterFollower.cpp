#include "xcp/UdpCounterFollower.h"

namespace q7::xcp {

namespace {

// Ahead by less is packets lost (or, behind, a packet the network held
// back); by more, either way, a CTR that may not count.
constexpr std::uint16_t kSmallStep = 1024;
constexpr int kMisfitsToIgnore = 3;

std::uint64_t hashOf(Bytes packet) {
  std::uint64_t hash = 14695981039346656037ull; // FNV-1a
  for (const std::uint8_t byte : packet) hash = (hash ^ byte) * 1099511628211ull;
  return hash ^ packet.size();
}

bool isLeap(std::uint16_t ahead) { return ahead >= kSmallStep && ahead <= 0x10000 - kSmallStep; }

} // namespace

bool UdpCounterFollower::isCopy(std::uint16_t counter, std::uint64_t hash) const {
  const Seen& seen = seen_[counter & 0xFF];
  return seen.valid && seen.counter == counter && seen.hash == hash;
}

void UdpCounterFollower::remember(std::uint16_t counter, std::uint64_t hash) {
  seen_[counter & 0xFF] = {counter, hash, true};
}

void UdpCounterFollower::adopt(std::uint16_t counter, Kind kind) {
  last_ = counter;
  lastKind_ = kind;
  started_ = true;
}

void UdpCounterFollower::countLost(Kind kind, std::uint64_t packets) {
  lost_ += packets;
  kinds_[index(kind)].lostByIt += packets;
}

void UdpCounterFollower::misfit(Kind kind) {
  KindState& state = kinds_[index(kind)];
  if (++state.misfits < kMisfitsToIgnore) return;
  state.ignored = true;
  takenBack_ += state.lostByIt;
  justIgnored_ = true;
  // The count stood where a packet of that kind put it: the next packet of
  // a kind that counts starts it anew.
  if (lastKind_ == kind) started_ = false;
  if (pending_ && pending_->kind == kind) pending_.reset();
}

UdpCounterFollower::Verdict UdpCounterFollower::follow(std::uint16_t counter, Kind kind, Bytes packet,
                                                       std::uint64_t kernelDrops) {
  justIgnored_ = false;
  KindState& state = kinds_[index(kind)];
  if (state.ignored) return {};
  const std::uint64_t hash = hashOf(packet);
  if (restartExpected_ && kind == Kind::command) {
    restartExpected_ = false;
    if (!started_ || counter != static_cast<std::uint16_t>(last_ + 1)) {
      // A slave that restarted counts anew from its answer to CONNECT, and
      // what it counted before says nothing of its packets from now on.
      seen_ = {};
      pending_.reset();
      adopt(counter, kind);
      remember(counter, hash);
      return {};
    }
  }
  if (!started_) {
    adopt(counter, kind);
    remember(counter, hash);
    return {};
  }
  if (isCopy(counter, hash)) {
    ++copies_;
    return {true, false};
  }
  if (pending_) {
    const Pending before = *pending_;
    pending_.reset();
    if (counter == static_cast<std::uint16_t>(before.counter + 1)) {
      // The packet before was right: the slave's count went on from there,
      // after packets lost on the way, or back a little (it counts anew).
      const auto ahead = static_cast<std::uint16_t>(before.counter - last_);
      if (ahead <= 0x10000 - kSmallStep) countLost(before.kind, static_cast<std::uint16_t>(ahead - 1));
      kinds_[index(before.kind)].misfits = 0;
      adopt(before.counter, before.kind);
    }
    // Otherwise that packet was out of its place (held back on the way, or
    // a CTR that does not count), or its place stays unknown.
  }
  const auto ahead = static_cast<std::uint16_t>(counter - last_);
  if (kind == Kind::command && ahead > 0x10000 - kSmallStep) {
    // An answer sent before the packet that came last: the command it
    // answers was sent before that one's, and has its answer, or none.
    ++stale_;
    return {true, false};
  }
  if (ahead == 1) {
    state.misfits = 0;
    adopt(counter, kind);
    remember(counter, hash);
    return {};
  }
  const Verdict outOfLine{false, false};
  if (kernelDrops > 0) {
    // The kernel's count of the datagrams it dropped is the least that was
    // lost; the CTR tells the rest, modulo its range.
    std::uint64_t lost = static_cast<std::uint16_t>(ahead - 1);
    if (lost < kernelDrops) lost += (kernelDrops - lost + kRange - 1) / kRange * kRange;
    countLost(kind, lost);
    state.misfits = 0;
    adopt(counter, kind);
    remember(counter, hash);
    return outOfLine;
  }
  if (ahead == 0) {
    // The CTR of the packet before with other bytes: no copy.
    misfit(kind);
    return outOfLine;
  }
  if (isLeap(ahead)) {
    misfit(kind);
    if (state.ignored) return outOfLine;
  }
  if (kind == Kind::dto && ahead <= 0x10000 - kSmallStep) {
    // At once, so that the DTO carries the loss before it: a step back by
    // more than a network holds packets back is a loss too, of more than
    // half the range.
    countLost(kind, ahead - 1);
    adopt(counter, kind);
  } else {
    // An answer or event out of line, or a DTO a little behind: the next
    // packet tells which count goes on.
    pending_ = Pending{counter, kind};
  }
  remember(counter, hash);
  return outOfLine;
}

void UdpCounterFollower::followDamaged(std::uint16_t counter) {
  // Most likely a DTO, the most and longest of a slave's packets.
  if (kinds_[index(Kind::dto)].ignored) return;
  if (!started_) {
    adopt(counter, Kind::dto);
    return;
  }
  const auto ahead = static_cast<std::uint16_t>(counter - last_);
  if (ahead == 0 || ahead >= kSmallStep) return;
  countLost(Kind::dto, ahead - 1);
  adopt(counter, Kind::dto);
}

} // namespace q7::xcp
