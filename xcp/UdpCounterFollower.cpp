#include "xcp/UdpCounterFollower.h"

#include <algorithm>
#include <cmath>

namespace q7::xcp {

namespace {

// Ahead by less is packets lost (or, behind, a packet the network held
// back); by more, either way, a CTR that may not count.
constexpr std::uint16_t kSmallStep = 1024;
constexpr std::uint16_t kHalfRange = 0x8000;
constexpr int kMisfitsToIgnore = 3;

bool isLeap(std::uint16_t ahead) { return ahead >= kSmallStep && ahead <= 0x10000 - kSmallStep; }

} // namespace

void UdpCounterFollower::adopt(std::uint16_t counter, Kind kind) {
  last_ = counter;
  lastKind_ = kind;
  started_ = true;
}

void UdpCounterFollower::countLost(Kind kind, std::uint64_t packets) {
  lost_ += packets;
  kinds_[index(kind)].lostByIt += packets;
}

void UdpCounterFollower::skipTo(std::uint16_t counter, Kind kind) {
  const auto skipped = static_cast<std::uint16_t>(counter - last_ - 1);
  countLost(kind, skipped);
  const Mark missing = kind == Kind::dto ? Mark::missingByDto : Mark::missingByCommand;
  for (std::uint16_t back = 1; back <= std::min<std::uint16_t>(skipped, kWindow); ++back) {
    const auto lost = static_cast<std::uint16_t>(counter - back);
    seen(lost) = {0, lost, missing};
  }
}

void UdpCounterFollower::countKernelDrops(std::uint16_t counter, Kind kind) {
  const std::uint64_t datagrams = dropsBefore_;
  dropsBefore_ = 0;
  pending_.reset();
  // The CTR tells the packets the datagrams held modulo its range, and each
  // held one at least.
  const std::uint64_t modulo = static_cast<std::uint16_t>(counter - last_ - 1);
  std::uint64_t packets = modulo;
  std::uint64_t inDrops = 0;
  Certainty certainty = Certainty::atLeast;
  if (datagramsSeen_ > 0 && fewestPackets_ == mostPackets_) {
    // Every datagram held as many: so did those dropped, and what the CTR
    // tells beyond them was lost on the way.
    inDrops = datagrams * mostPackets_;
    while (packets < inDrops) packets += kRange;
    certainty = packets - inDrops < kSmallStep ? Certainty::exact : Certainty::about;
  } else {
    if (datagramsSeen_ > 0) {
      const double reckoned = static_cast<double>(datagrams) * static_cast<double>(packetsSeen_) /
                              static_cast<double>(datagramsSeen_);
      const double ranges = std::round((reckoned - static_cast<double>(modulo)) / static_cast<double>(kRange));
      if (ranges > 0) packets += static_cast<std::uint64_t>(ranges) * kRange;
      certainty = Certainty::about;
    }
    while (packets < datagrams) packets += kRange;
    inDrops = packets;
  }
  countLost(kind, packets);
  lostInDrops_ += inDrops;
  certainty_ = std::max(certainty_, certainty);
  // The places of the CTRs skipped keep packets of one window back and
  // more, whose CTRs differ; only when the count nears its range again may
  // a place keep a CTR from the range before.
  if (packets >= kRange - kWindow) seen_ = {};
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

std::optional<UdpCounterFollower::Verdict> UdpCounterFollower::placeBehind(std::uint16_t counter, Kind kind,
                                                                           std::uint64_t hash) {
  Seen& place = seen(counter);
  if (place.counter != counter || place.mark == Mark::none) return std::nullopt;
  if (place.mark == Mark::beforeStart) {
    // Taken for the answer of the command waiting now, it would be another
    // command's; a DTO is left to the decoder, which knows its lists.
    if (kind != Kind::command) return std::nullopt;
    ++copies_;
    return Verdict{true, false, false};
  }
  if (place.mark == Mark::cameInDatagram) {
    if (!datagramIsCopy_) return std::nullopt;
    ++copies_;
    return Verdict{true, false, false};
  }
  if (place.mark == Mark::came) {
    if (place.hash != hash) return std::nullopt;
    ++copies_;
    if (packetsInDatagram_ == 1) datagramIsCopy_ = true;
    return Verdict{true, false, false};
  }
  // Held back on the way: its loss is taken back, unless the kind that
  // counted it was found not to count (taken back then already).
  KindState& counted = kinds_[index(place.mark == Mark::missingByDto ? Kind::dto : Kind::command)];
  if (!counted.ignored && counted.lostByIt > 0) {
    --counted.lostByIt;
    ++late_;
  }
  place = {hash, counter, Mark::came};
  return Verdict{false, false, true};
}

void UdpCounterFollower::startAt(std::uint16_t counter, Kind kind, std::uint64_t hash) {
  for (std::uint16_t back = 1; back < kWindow; ++back) {
    const auto before = static_cast<std::uint16_t>(counter - back);
    if (Seen& place = seen(before); place.mark == Mark::none) place = {0, before, Mark::beforeStart};
  }
  adopt(counter, kind);
  remember(counter, hash);
}

void UdpCounterFollower::beginDatagram(std::uint64_t kernelDrops) {
  if (packetsInDatagram_ > 0 && datagramOfDtos_) {
    ++datagramsSeen_;
    packetsSeen_ += packetsInDatagram_;
    fewestPackets_ = fewestPackets_ == 0 ? packetsInDatagram_ : std::min(fewestPackets_, packetsInDatagram_);
    mostPackets_ = std::max(mostPackets_, packetsInDatagram_);
  }
  packetsInDatagram_ = 0;
  datagramOfDtos_ = true;
  datagramIsCopy_ = false;
  dropsBefore_ += kernelDrops;
}

UdpCounterFollower::Verdict UdpCounterFollower::followIrregular(std::uint16_t counter, Kind kind, Bytes packet) {
  justIgnored_ = false;
  KindState& state = kinds_[index(kind)];
  if (state.ignored) {
    dropsBefore_ = 0; // a CTR that does not count tells nothing of them
    return {};
  }
  const std::uint64_t hash = hashOf(packet);
  if (restartExpected_ && kind == Kind::command) {
    restartExpected_ = false;
    if (!started_ || counter != static_cast<std::uint16_t>(last_ + 1)) {
      // A slave that restarted counts anew from its answer to CONNECT, and
      // what it counted before says nothing of its packets from now on.
      seen_ = {};
      pending_.reset();
      dropsBefore_ = 0;
      startAt(counter, kind, hash);
      return {};
    }
  }
  if (!started_) {
    dropsBefore_ = 0; // lost before any CTR to count from
    startAt(counter, kind, hash);
    return {};
  }
  if (counter == static_cast<std::uint16_t>(last_ + 1) && !pending_ && dropsBefore_ == 0) {
    state.misfits = 0;
    adopt(counter, kind);
    remember(counter, hash);
    return {};
  }
  return followOutOfLine(counter, kind, hash);
}

UdpCounterFollower::Verdict UdpCounterFollower::followOutOfLine(std::uint16_t counter, Kind kind,
                                                                std::uint64_t hash) {
  KindState& state = kinds_[index(kind)];
  const Verdict outOfLine{false, false, false};
  auto ahead = static_cast<std::uint16_t>(counter - last_);
  if (ahead == 0 || ahead > kRange - kWindow)
    if (const std::optional<Verdict> placed = placeBehind(counter, kind, hash)) return *placed;
  if (dropsBefore_ > 0) {
    countKernelDrops(counter, kind);
    state.misfits = 0;
    adopt(counter, kind);
    remember(counter, hash);
    return outOfLine;
  }
  if (pending_) {
    const Pending before = *pending_;
    pending_.reset();
    if (counter == static_cast<std::uint16_t>(before.counter + 1)) {
      // The packet before was right: the slave's count went on from there,
      // after packets lost on the way, or back a little (it counts anew).
      const auto skipped = static_cast<std::uint16_t>(before.counter - last_);
      if (skipped < kHalfRange)
        skipTo(before.counter, before.kind);
      else if (skipped <= 0x10000 - kSmallStep)
        countLost(before.kind, static_cast<std::uint16_t>(skipped - 1));
      kinds_[index(before.kind)].misfits = 0;
      adopt(before.counter, before.kind);
    }
    // Otherwise that packet was out of its place (held back on the way, or
    // a CTR that does not count), or its place stays unknown.
    ahead = static_cast<std::uint16_t>(counter - last_);
  }
  if (ahead == 1) {
    state.misfits = 0;
    adopt(counter, kind);
    remember(counter, hash);
    return {};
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
  if (ahead < kHalfRange && (kind == Kind::dto || ahead < kSmallStep)) {
    // At once, so that the packet carries the loss before it.
    skipTo(counter, kind);
    adopt(counter, kind);
  } else {
    // Behind by more than is kept, or an answer or event far ahead: the
    // next packet tells which count goes on.
    pending_ = Pending{counter, kind};
  }
  remember(counter, hash);
  return outOfLine;
}

void UdpCounterFollower::followDamaged(std::uint16_t counter) {
  datagramOfDtos_ = false;
  // Most likely a DTO, the most and longest of a slave's packets.
  if (kinds_[index(Kind::dto)].ignored) return;
  if (!started_) {
    dropsBefore_ = 0;
    adopt(counter, Kind::dto);
    return;
  }
  if (dropsBefore_ > 0) {
    countKernelDrops(counter, Kind::dto);
    adopt(counter, Kind::dto);
    return;
  }
  const auto ahead = static_cast<std::uint16_t>(counter - last_);
  if (ahead > kRange - kWindow) {
    // One counted lost that came late, damaged: it is no loss.
    if (const Seen& place = seen(counter); place.counter == counter && isMissing(place.mark))
      (void)placeBehind(counter, Kind::dto, place.hash);
    return;
  }
  if (ahead == 0 || ahead >= kSmallStep) return;
  skipTo(counter, Kind::dto);
  adopt(counter, Kind::dto);
}

} // namespace q7::xcp
