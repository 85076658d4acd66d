#include "xcp/DaqDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

#include "platform/Logger.h"
#include "xcp/WrappingArithmetic.h"

namespace q7::xcp {

namespace {
// "250 ns", "256 us", "10 ms": the largest unit that gives a whole number.
std::string durationText(std::uint64_t ns) {
  if (ns != 0 && ns % 1'000'000 == 0) return std::to_string(ns / 1'000'000) + " ms";
  if (ns != 0 && ns % 1000 == 0) return std::to_string(ns / 1000) + " us";
  return std::to_string(ns) + " ns";
}

std::uint64_t readLittleEndian(Bytes bytes, std::size_t pos, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value |= std::uint64_t{bytes[pos + i]} << (8 * i);
  return value;
}
// The slave's ticks from one record of a list to its next; 0 when the list
// has no cycle or no time stamp to count them by.
std::uint64_t ticksPerRecord(const DaqList& list, const DaqInfo& info) {
  const DaqEvent* event = info.findEvent(list.event);
  if (!event || event->cycleNs == 0 || info.timestampTickNs == 0) return 0;
  return event->cycleNs / info.timestampTickNs * std::max<std::uint8_t>(list.prescaler, 1);
}

// A counter that wraps within two records cannot tell one cycle from
// several: the host clock would have to, and its delays are longer.
bool wrapsWithinTwoRecords(std::uint64_t ticksPerRecord, const DaqInfo& info) {
  const unsigned timestampBits = info.timestampSize == 0 ? 32 : 8u * info.timestampSize;
  const std::uint64_t wrapTicks = std::uint64_t{1} << std::min(timestampBits, 32u);
  return wrapTicks <= 2 * ticksPerRecord;
}
} // namespace

bool DaqDecoder::countsMissedCycles(const DaqList& list, const DaqInfo& info) {
  const std::uint64_t ticks = ticksPerRecord(list, info);
  return list.timestamped && info.timestampSize != 0 && ticks != 0 && !wrapsWithinTwoRecords(ticks, info);
}

namespace {
std::vector<DaqLossAccount::List> lossListsOf(const DaqPlan& plan, const DaqInfo& info) {
  std::vector<DaqLossAccount::List> lists;
  for (const DaqList& list : plan.lists) {
    const bool byTime = DaqDecoder::countsMissedCycles(list, info);
    lists.push_back({std::max<std::uint64_t>(list.odts.size(), 1),
                     byTime ? ticksPerRecord(list, info) * info.timestampTickNs : 0});
  }
  return lists;
}
} // namespace

std::string droppedDtosText(const DaqDecoderStats& stats) {
  std::string text;
  if (stats.shortDtos != 0) text += ", short DTOs " + std::to_string(stats.shortDtos);
  if (stats.badPids != 0) text += ", unknown PIDs " + std::to_string(stats.badPids);
  return text;
}

DaqDecoder::DaqDecoder(const DaqPlan& plan, const DaqInfo& info, const std::vector<std::uint8_t>& firstPids)
    : info_(info), idBytes_(identificationFieldSize(info.idFieldType)), losses_(lossListsOf(plan, info)) {
  const unsigned timestampBits = info.timestampSize == 0 ? 32 : 8u * info.timestampSize;
  stampMask_ = (std::uint64_t{1} << std::min(timestampBits, 32u)) - 1;
  delayTicks_ = info.timestampTickNs == 0 ? 0 : static_cast<std::uint64_t>(kMaxTransmissionDelayNs) / info.timestampTickNs;
  lists_.reserve(plan.lists.size());
  for (const DaqList& list : plan.lists) {
    ListState state;
    state.unwrapper = TimestampUnwrapper(timestampBits, static_cast<std::int64_t>(info.timestampTickNs));
    state.record.assign(list.recordSize, 0);
    for (const Odt& odt : list.odts) {
      OdtSlot slot;
      slot.offset = odt.entries.empty() ? 0 : odt.entries.front().offset;
      // A plan whose payload would run past the record is cut, never
      // allowed to write beyond the buffer.
      slot.offset = std::min<std::size_t>(slot.offset, state.record.size());
      slot.size = std::min<std::size_t>(odt.size, state.record.size() - slot.offset);
      state.odts.push_back(slot);
    }
    state.timestamped = list.timestamped && info.timestampSize != 0;
    state.ticksPerRecord = ticksPerRecord(list, info);
    if (state.timestamped && state.ticksPerRecord != 0 && wrapsWithinTwoRecords(state.ticksPerRecord, info)) {
      const std::uint64_t wrapTicks = std::uint64_t{1} << std::min(timestampBits, 32u);
      notes_.push_back("DAQ list " + std::to_string(info.minDaq + lists_.size()) + " (event " +
                       std::to_string(list.event) + "): its time stamp of " + std::to_string(info.timestampSize) +
                       " byte(s) in ticks of " + durationText(info.timestampTickNs) + " wraps every " +
                       durationText(wrapTicks * info.timestampTickNs) + ", within two of its cycles of " +
                       durationText(state.ticksPerRecord * info.timestampTickNs) +
                       ": missed cycles are not counted for it");
      state.ticksPerRecord = 0;
    }
    // Without a cycle nothing tells a record of the slave's from another's,
    // nor where the time stamp wraps within a transmission delay either
    // side of a record: every stamp lies within one.
    state.screened = state.timestamped && state.ticksPerRecord != 0 &&
                     2 * (delayTicks_ + state.ticksPerRecord) <= stampMask_;
    lists_.push_back(std::move(state));
  }
  clocks_.resize(std::max<std::size_t>(lists_.size(), 1));
  clocks_[0].lists = lists_.size();
  if (info.idFieldType == kIdFieldAbsolute) {
    for (std::size_t l = 0; l < lists_.size() && l < firstPids.size(); ++l)
      for (std::size_t k = 0; k < lists_[l].odts.size(); ++k) {
        const std::size_t pid = firstPids[l] + k;
        if (pid < pidTable_.size()) pidTable_[pid] = {static_cast<std::int16_t>(l), static_cast<std::uint8_t>(k)};
      }
  }
}

void DaqDecoder::onDto(Bytes dto, const PacketTime& time) {
  if (DaqDecoder* previous = replaced_.exchange(nullptr)) previous->flush();
  dtos_.fetch_add(1, std::memory_order_relaxed);
  if (dto.size() < idBytes_) {
    losses_.onPacket(time);
    countShort(SIZE_MAX, 0, dto.size(), idBytes_, "its identification field");
    return;
  }
  const Target target = targetOf(dto);
  if (target.list < 0 || target.list >= static_cast<std::int64_t>(lists_.size()) ||
      target.odt >= lists_[static_cast<std::size_t>(target.list)].odts.size()) {
    losses_.onPacket(time);
    countBadPid(target.pid, target.list, target.odt, time.hostNs);
    return;
  }
  // A DTO held back reaches the loss account when its hold ends, in the
  // order the DTOs are decoded: a packet that overtook another is counted
  // lost until the other comes.
  if (screen(dto, time, static_cast<std::size_t>(target.list), target.odt)) return;
  losses_.onPacket(time);
  decode(dto, time, target);
}

DaqDecoder::Target DaqDecoder::targetOf(Bytes dto) const {
  Target target;
  std::uint8_t pid = dto[0];
  if (info_.overloadMsb) {
    target.overload = (pid & 0x80) != 0;
    pid &= 0x7F;
  }
  target.pid = pid;
  target.odt = pid;
  switch (info_.idFieldType) {
  case kIdFieldAbsolute:
    target.list = pidTable_[pid].list;
    target.odt = pidTable_[pid].odt;
    break;
  case kIdFieldRelativeByte: target.list = std::int64_t{dto[1]} - info_.minDaq; break;
  case kIdFieldRelativeWord: target.list = std::int64_t{dto[1] | (dto[2] << 8)} - info_.minDaq; break;
  case kIdFieldRelativeWordAligned: target.list = std::int64_t{dto[2] | (dto[3] << 8)} - info_.minDaq; break;
  default: break;
  }
  return target;
}

std::uint64_t DaqDecoder::ahead(std::uint32_t earlier, std::uint32_t later) const {
  return (std::uint64_t{later} - earlier) & stampMask_;
}

bool DaqDecoder::nextCycle(std::uint32_t earlier, std::uint32_t later, std::uint64_t ticksPerRecord) const {
  return 2 * ahead(earlier, later) < 3 * ticksPerRecord;
}

bool DaqDecoder::liesBetween(std::uint32_t from, std::uint32_t stamp, std::uint32_t to) const {
  const std::uint64_t span = 2 * delayTicks_ + ahead(from, to);
  if (span >= stampMask_) return true; // the time stamp wraps too soon to tell
  const auto earliest = static_cast<std::uint32_t>((from - delayTicks_) & stampMask_);
  return ahead(earliest, stamp) <= span;
}

bool DaqDecoder::goesOn(std::uint32_t earlier, std::uint32_t later, std::uint64_t ticksPerRecord) const {
  const std::uint64_t step = ahead(earlier, later);
  return step != 0 && (2 * step < 3 * ticksPerRecord || step <= delayTicks_);
}

// Which records are the slave's is told by their time stamps alone: by how
// far apart they lie in the list's cycles and in the slave time a packet
// may be held on its way, never by when they arrived.
bool DaqDecoder::screen(Bytes dto, const PacketTime& time, std::size_t index, std::size_t odt) {
  ListState& list = lists_[index];
  if (!list.screened) return false;
  const bool stamped = odt == 0 && dto.size() >= idBytes_ + info_.timestampSize;
  const auto stamp = stamped ? static_cast<std::uint32_t>(readLittleEndian(dto, idBytes_, info_.timestampSize)) : 0u;
  if (list.hasStray) settleStray(index, odt, stamped, stamp);
  if (odt != 0 && odt != list.nextOdt && list.heldRecordCount == 0) {
    // Out of sequence: whether the list goes on without it the next DTO
    // tells.
    list.hasStray = true;
    list.strayBetweenRecords = list.nextOdt == 0;
    list.stray.bytes.assign(dto.begin(), dto.end());
    list.stray.time = time;
    return true;
  }
  if (!stamped) {
    if (list.heldRecordCount == 0) return false;
    const HeldRecord& last = list.heldRecords[(list.heldFirst + list.heldRecordCount - 1) % kMaxHeldRecords];
    if (odt != 0 && last.dtos < list.odts.size()) {
      holdFurtherOdt(list, dto, time);
      return true;
    }
    // Nothing to judge by: the held records go out before it, believed.
    while (list.heldRecordCount > 0) releaseOldest(index, true, true);
    return false;
  }
  const std::uint64_t cycle = list.ticksPerRecord;
  if (!list.hasBelieved || (list.heldRecordCount == 0 && nextCycle(list.believed, stamp, cycle))) {
    list.hasBelieved = true;
    list.believed = stamp;
    return false;
  }
  if (list.heldRecordCount == 0) {
    hold(list, stamp, dto, time);
    return true;
  }
  if (nextCycle(list.believed, stamp, cycle)) {
    // The list goes on from the believed record and left no cycle for the
    // held ones: those more than a transmission delay away from both came
    // from elsewhere; the others were overtaken or overtook on the way. A
    // slave that sends one cycle's record with a stamp of another clock
    // leaves that cycle's room.
    const std::uint32_t from = list.believed;
    while (list.heldRecordCount > 0)
      releaseOldest(index, liesBetween(from, list.heldRecords[list.heldFirst].stamp, stamp), false);
    list.believed = stamp;
    return false;
  }
  // The list goes on from a held record (a reset, a jump, a gap): the held
  // records up to it are the slave's, those after it are judged by it.
  for (std::size_t k = list.heldRecordCount; k-- > 0;) {
    const std::uint32_t from = list.heldRecords[(list.heldFirst + k) % kMaxHeldRecords].stamp;
    if (ahead(from, stamp) == 0 || !nextCycle(from, stamp, cycle)) continue;
    for (std::size_t i = 0; i <= k; ++i) releaseOldest(index, true, true);
    while (list.heldRecordCount > 0)
      releaseOldest(index, liesBetween(from, list.heldRecords[list.heldFirst].stamp, stamp), false);
    list.believed = stamp;
    return false;
  }
  if (list.heldRecordCount == kMaxHeldRecords) settleOldest(index);
  hold(list, stamp, dto, time);
  return true;
}

void DaqDecoder::settleStray(std::size_t index, std::size_t odt, bool stamped, std::uint32_t stamp) {
  ListState& list = lists_[index];
  list.hasStray = false;
  // Between records it is the slave's only where the next record leaves a
  // cycle for the record whose ODT 0 was lost; within one, only where the
  // record does not go on without it.
  const bool foreign = list.strayBetweenRecords ? stamped && list.hasBelieved && list.heldRecordCount == 0 &&
                                                      nextCycle(list.believed, stamp, list.ticksPerRecord)
                                                : odt != 0 && odt == list.nextOdt;
  losses_.onPacket(list.stray.time);
  if (foreign) {
    foreignDtos_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  const Bytes dto(list.stray.bytes.data(), list.stray.bytes.size());
  decode(dto, list.stray.time, targetOf(dto));
}

void DaqDecoder::hold(ListState& list, std::uint32_t stamp, Bytes dto, const PacketTime& time) {
  if (list.heldDtos.empty()) list.heldDtos.resize(kMaxHeldRecords * list.odts.size());
  HeldRecord& record = list.heldRecords[(list.heldFirst + list.heldRecordCount) % kMaxHeldRecords];
  ++list.heldRecordCount;
  record.stamp = stamp;
  record.dtos = 0;
  holdFurtherOdt(list, dto, time);
}

void DaqDecoder::holdFurtherOdt(ListState& list, Bytes dto, const PacketTime& time) {
  const std::size_t slot = (list.heldFirst + list.heldRecordCount - 1) % kMaxHeldRecords;
  HeldRecord& record = list.heldRecords[slot];
  // No allocation once each buffer held an ODT of its size.
  HeldDto& held = list.heldDtos[slot * list.odts.size() + record.dtos++];
  held.bytes.assign(dto.begin(), dto.end());
  held.time = time;
}

void DaqDecoder::releaseOldest(std::size_t index, bool believe, bool advance) {
  ListState& list = lists_[index];
  const std::size_t slot = list.heldFirst;
  const HeldRecord record = list.heldRecords[slot];
  list.heldFirst = (slot + 1) % kMaxHeldRecords;
  --list.heldRecordCount;
  if (believe && advance) list.believed = record.stamp;
  if (!believe) foreignDtos_.fetch_add(record.dtos, std::memory_order_relaxed);
  for (std::size_t i = 0; i < record.dtos; ++i) {
    const HeldDto& held = list.heldDtos[slot * list.odts.size() + i];
    losses_.onPacket(held.time);
    if (!believe) continue;
    const Bytes dto(held.bytes.data(), held.bytes.size());
    decode(dto, held.time, targetOf(dto));
  }
}

void DaqDecoder::settleOldest(std::size_t index) {
  ListState& list = lists_[index];
  const std::uint64_t cycle = list.ticksPerRecord;
  const std::uint32_t stamp = list.heldRecords[list.heldFirst].stamp;
  // It is the slave's where it lies within a transmission delay of the
  // believed one or a later held record goes on from it; the list goes on
  // from it then. Where a later one goes on from the believed one with a
  // cycle's room between, it is the slave's record of that cycle, with
  // another clock's stamp.
  bool goesOnFromIt = liesBetween(list.believed, stamp, list.believed);
  bool inRoom = false;
  for (std::size_t i = 1; i < list.heldRecordCount && !goesOnFromIt; ++i) {
    const std::uint32_t later = list.heldRecords[(list.heldFirst + i) % kMaxHeldRecords].stamp;
    goesOnFromIt = goesOn(stamp, later, cycle);
    inRoom = inRoom || (ahead(list.believed, later) <= delayTicks_ && !nextCycle(list.believed, later, cycle));
  }
  releaseOldest(index, goesOnFromIt || inRoom, goesOnFromIt);
}

void DaqDecoder::flush() {
  if (DaqDecoder* previous = replaced_.exchange(nullptr)) previous->flush();
  for (std::size_t index = 0; index < lists_.size(); ++index) {
    if (lists_[index].hasStray) settleStray(index, SIZE_MAX, false, 0);
    while (lists_[index].heldRecordCount > 0) settleOldest(index);
  }
}

void DaqDecoder::decode(Bytes dto, const PacketTime& time, const Target& target) {
  const std::size_t n = dto.size();
  const std::int64_t listIndex = target.list;
  const std::size_t odtIndex = target.odt;
  const bool overload = target.overload;
  ListState& list = lists_[static_cast<std::size_t>(listIndex)];
  if (overload) {
    overloads_.fetch_add(1, std::memory_order_relaxed);
    list.overload = true;
  }

  // A record whose DTO came short, or whose ODTs came out of sequence, is
  // dropped whole: its further ODTs are taken in sequence and left out, so
  // that each fault is counted once, and the cycle it was sent in counts as
  // a record dropped, not as a cycle missed.
  std::size_t pos = idBytes_;
  const std::size_t expected = list.nextOdt;
  const auto index = static_cast<std::size_t>(listIndex);
  if (odtIndex == 0) {
    if (expected != 0) {
      // The record before ends here without its last ODTs.
      countLostOdts(list.odts.size() - expected);
      ++list.droppedRecords;
      if (IDaqRecordSink* sink = sink_.load()) sink->onRecordDropped(static_cast<std::uint16_t>(index), time.hostNs);
    }
    list.dropping = false;
    list.hostNs = time.hostNs;
    list.arrivalNs = static_cast<std::int64_t>(time.deviceNs != 0 ? time.deviceNs : time.hostNs);
    losses_.onRecordStart(index, time);
    list.hasTicks = false;
    if (list.timestamped) {
      const std::size_t size = info_.timestampSize;
      if (n < pos + size) {
        countShort(index, 0, n, pos + size, "the time stamp");
        list.dropping = true;
      } else {
        const auto raw = static_cast<std::uint32_t>(readLittleEndian(dto, pos, size));
        const auto hostNs = static_cast<std::int64_t>(time.hostNs);
        // The wraps between two values are counted by the link's own
        // arrival times where it has them: a receiver held up reads late,
        // but the adapter or the kernel stamped each packet as it came.
        list.ticks = list.unwrapper.started()
                         ? list.unwrapper.unwrap(raw, list.arrivalNs, latestTicks(list, hostNs))
                         : firstTicks(list, raw, hostNs, list.arrivalNs);
        list.mostTicks = mostTicksAt(list, hostNs);
        list.hasTicks = true;
        if (list.unwrapper.lastUndecided()) list.undecided = true;
        list.step = list.unwrapper.lastStep();
        if (list.step == TimestampUnwrapper::Step::back) timestampStepsBack_.fetch_add(1, std::memory_order_relaxed);
        // Kept until a record completes: a record dropped after the step
        // leaves the list on the far side of it all the same.
        if (list.step == TimestampUnwrapper::Step::back || list.step == TimestampUnwrapper::Step::jumpedAhead)
          list.clockChanged = true;
        pos += size;
      }
    }
  } else if (odtIndex != expected) {
    countLostOdts(expected != 0 ? (expected < odtIndex ? odtIndex - expected : 1) : odtIndex);
    list.dropping = true;
  }

  if (!list.dropping) {
    const OdtSlot& slot = list.odts[odtIndex];
    if (n < pos + slot.size) {
      countShort(index, odtIndex, n, pos + slot.size, "its ODT entries");
      list.dropping = true;
    } else if (slot.size > 0) {
      // Bytes after the payload (fill bytes of a CAN frame) are ignored.
      std::memcpy(list.record.data() + slot.offset, dto.data() + pos, slot.size);
    }
  }
  if (odtIndex + 1 < list.odts.size()) {
    list.nextOdt = odtIndex + 1;
    return;
  }
  list.nextOdt = 0;
  if (list.dropping) {
    list.dropping = false;
    ++list.droppedRecords;
    if (IDaqRecordSink* sink = sink_.load()) sink->onRecordDropped(static_cast<std::uint16_t>(index), time.hostNs);
    return;
  }
  completeRecord(index);
}

std::uint64_t DaqDecoder::firstTicks(ListState& list, std::uint32_t raw, std::int64_t hostNs, std::int64_t arrivalNs) {
  const SlaveClock& clock = clocks_[list.clock].clock;
  const std::optional<std::int64_t> best = clock.bestOffset();
  const auto tickNs = static_cast<std::int64_t>(info_.timestampTickNs);
  const std::int64_t slaveNs = best ? wrappingSubtract(hostNs, *best) : -1;
  // The first list of the slave sets the clock with its own first value.
  if (slaveNs < 0 || tickNs <= 0) return list.unwrapper.unwrap(raw, arrivalNs);
  // The others join it. No packet comes much sooner after its time stamp
  // than the quickest one seen, so their first value is the one that gives
  // their arrival a delay from a quarter of a wrap under the smallest delay
  // seen to three quarters of a wrap over it: right while their first packet
  // is delayed by less than three quarters of a wrap more than the quickest.
  const double wrapNs = static_cast<double>(list.unwrapper.modulus()) * static_cast<double>(tickNs);
  const std::int64_t spreadNs = clock.delaySpreadNs();
  if (0.75 * wrapNs < static_cast<double>(spreadNs) && wrapTooShortSpreadNs_.load() == 0)
    wrapTooShortSpreadNs_.store(std::max<std::int64_t>(spreadNs, 1));
  // A wrap of 2^32 ticks of some seconds each is past what 64 bits of ns hold.
  const std::int64_t quarterWrapNs =
      wrapNs / 4 < 0x1p63 ? static_cast<std::int64_t>(wrapNs / 4) : std::numeric_limits<std::int64_t>::max();
  const std::int64_t nearNs = slaveNs > quarterWrapNs ? slaveNs - quarterWrapNs : 0;
  return list.unwrapper.startNear(raw, arrivalNs, static_cast<std::uint64_t>(nearNs / tickNs));
}

std::uint64_t DaqDecoder::latestTicks(const ListState& list, std::int64_t hostNs) const {
  // A list whose time stamp wraps within two of its cycles (or that has no
  // cycle) is left to the host clock: its delays may span whole wraps, and
  // so may the quickest one.
  if (list.ticksPerRecord == 0) return UINT64_MAX;
  const std::optional<std::int64_t> best = clocks_[list.clock].clock.bestOffset();
  const auto tickNs = static_cast<std::int64_t>(info_.timestampTickNs);
  const std::int64_t slaveNs = best ? wrappingSubtract(hostNs, *best) : -1;
  if (slaveNs < 0 || tickNs <= 0) return UINT64_MAX;
  // No packet comes much sooner after its time stamp than the quickest one
  // seen: a quarter of a wrap over the slave's time there covers the jitter
  // of that quickest delay, and a packet held for up to three quarters of a
  // wrap is not read whole wraps ahead.
  return static_cast<std::uint64_t>(slaveNs / tickNs) + list.unwrapper.modulus() / 4;
}

std::uint64_t DaqDecoder::mostTicksAt(const ListState& list, std::int64_t hostNs) const {
  const std::optional<std::int64_t> best = clocks_[list.clock].clock.bestOffset();
  if (!best || info_.timestampTickNs == 0) return UINT64_MAX;
  const std::int64_t slaveNs = wrappingSubtract(hostNs, *best);
  if (slaveNs < 0) return UINT64_MAX;
  return (static_cast<std::uint64_t>(slaveNs) + static_cast<std::uint64_t>(kMaxTransmissionDelayNs)) /
         info_.timestampTickNs;
}

std::optional<std::string> DaqDecoder::clockNotice() const {
  const std::int64_t spreadNs = wrapTooShortSpreadNs_.load();
  if (spreadNs == 0) return std::nullopt;
  char text[240];
  std::snprintf(text, sizeof text,
                "the ECU's %u-byte DAQ time stamps wrap every %.3f ms, too soon for delays that differ by up to "
                "%.3f ms: its DAQ lists may lie whole wraps apart",
                static_cast<unsigned>(info_.timestampSize),
                static_cast<double>(std::uint64_t{1} << std::min(8u * info_.timestampSize, 32u)) *
                    static_cast<double>(info_.timestampTickNs) / 1e6,
                static_cast<double>(spreadNs) / 1e6);
  return std::string(text);
}

void DaqDecoder::countLostOdts(std::uint64_t lost) {
  lostOdts_.fetch_add(lost, std::memory_order_relaxed);
  sequenceGaps_.fetch_add(1, std::memory_order_relaxed);
  (void)losses_.onLostOdts(lost);
}

void DaqDecoder::countShort(std::size_t list, std::size_t odt, std::size_t length, std::size_t needed,
                            const char* what) {
  shortDtos_.fetch_add(1, std::memory_order_relaxed);
  if (shortDtoTold_.exchange(true, std::memory_order_relaxed)) return;
  const std::string where = list == SIZE_MAX ? std::string("a DTO")
                                             : "DAQ list " + std::to_string(info_.minDaq + list) + " ODT " +
                                                   std::to_string(odt);
  logger()->debug("DAQ: first short DTO: {} has {} of the {} bytes it needs for {}", where, length, needed, what);
}

void DaqDecoder::countBadPid(std::uint8_t pid, std::int64_t list, std::size_t odt, std::uint64_t hostNs) {
  // Only this thread counts them: the first is the one that finds it 0.
  const bool first = badPids_.fetch_add(1, std::memory_order_relaxed) == 0;
  if (!first && !beganClean_) return;
  const bool absolute = info_.idFieldType == kIdFieldAbsolute;
  const std::string what = absolute ? "PID " + std::to_string(pid)
                                    : "DAQ list " + std::to_string(list + info_.minDaq) + " ODT " + std::to_string(odt);
  if (first) {
    logger()->debug("DAQ: first DTO with an unknown PID: {} {}", what,
                    absolute ? "is no ODT of a planned DAQ list" : "is not planned");
    beganClean_ = records_.load(std::memory_order_relaxed) > 0;
  }
  if (beganClean_ && foreignListener_ != nullptr) foreignListener_->onForeignDto(what, hostNs);
}

void DaqDecoder::completeRecord(std::size_t index) {
  ListState& list = lists_[index];
  list.nextOdt = 0;
  DaqRecord record;
  record.daqList = static_cast<std::uint16_t>(index);
  record.hostNs = list.hostNs;
  record.timeNs = list.hostNs;
  record.slaveTicks = list.ticks;
  record.hasSlaveTime = list.hasTicks;
  record.overload = list.overload;
  record.data = std::span<const std::uint8_t>(list.record.data(), list.record.size());
  list.recordOverloaded = list.overload;
  list.overload = false;

  if (list.hasTicks) {
    // Modulo 2^64 like the ticks: a list that stepped back below its first
    // value maps to slave times just below 0.
    const auto slaveNs = static_cast<std::int64_t>(list.ticks * info_.timestampTickNs);
    const auto hostNs = static_cast<std::int64_t>(list.hostNs);
    const std::int64_t offset = wrappingSubtract(hostNs, slaveNs);
    if (list.clockChanged) {
      joinAgreeingClock(list, offset);
      list.clockChanged = false;
    } else if (clocks_[list.clock].lists == 1 && lists_.size() > 1) {
      // A list alone on its clock goes back to the others as soon as it
      // agrees with them again: it may have left them for a stretch of stale
      // time stamps, and the host clock need not read its way back as a step
      // (a jump ahead by less than the receiver held the packet).
      joinOtherAgreeingClock(list, offset);
    }
    auto timeNs = static_cast<std::uint64_t>(clocks_[list.clock].clock.toHostTime(slaveNs, hostNs));
    // A record never goes back behind its predecessor: after a step back,
    // and while a less delayed sample improves the mapping.
    if (list.hasLastTime && static_cast<std::int64_t>(timeNs - list.lastTimeNs) <= 0) timeNs = list.lastTimeNs + 1;
    if (list.undecided) {
      list.undecided = false;
      wrapsUndecided_.fetch_add(1, std::memory_order_relaxed);
      std::lock_guard lock(stretchesMutex_);
      unplaced_.push_back({index, static_cast<std::int64_t>(list.hasLastTime ? list.lastTimeNs : timeNs),
                           static_cast<std::int64_t>(timeNs)});
    }
    record.timeNs = timeNs;
    list.lastTimeNs = timeNs;
    list.hasLastTime = true;
    countMissedCycles(index);
  }
  losses_.onRecord(index, static_cast<std::int64_t>(record.timeNs), list.arrivalNs);
  records_.fetch_add(1, std::memory_order_relaxed);
  if (IDaqRecordSink* sink = sink_.load()) sink->onRecord(record);
}

void DaqDecoder::countMissedCycles(std::size_t index) {
  using Step = TimestampUnwrapper::Step;
  ListState& list = lists_[index];
  const std::uint64_t dropped = list.droppedRecords;
  list.droppedRecords = 0;
  // A record that came out of order, or with a time stamp its clock cannot
  // have read, is no cycle missed: it goes with the next gap as one that
  // was dropped.
  const auto cameAnyway = [&list, dropped] { list.droppedRecords = dropped + 1; };
  if (list.step == Step::back) {
    // Neither a cycle nor a gap: whether the list goes on from here (a slave
    // reset) or from before it (a stale packet) the next record tells.
    losses_.onStampsUnreliable(index);
    list.outOfOrderTicks = list.ticks;
    list.hasOutOfOrderTicks = true;
    cameAnyway();
    return;
  }
  const auto remember = [this, &list, index] {
    list.previousTicks = list.ticks;
    list.hasPreviousTicks = true;
    list.hasOutOfOrderTicks = false;
    losses_.markInOrder(index);
  };
  const bool lossBefore = list.hasPreviousTicks && losses_.lostSinceInOrder(index);
  if (list.step == Step::jumpedAhead && !list.hasOutOfOrderTicks && !lossBefore) {
    // More slave time than host time passed, and the link lost nothing: the
    // slave's clock jumped, and no cycles were missed for it. After a loss
    // the same jump is the time of the packets that never came (those a
    // held receiver's socket or CAN queue had no room for), counted below;
    // after a step back it is the list going on from before the step.
    timestampJumpsAhead_.fetch_add(1, std::memory_order_relaxed);
    losses_.onStampsUnreliable(index);
    remember();
    return;
  }
  const auto after = [&](std::uint64_t earlier) { return static_cast<std::int64_t>(list.ticks - earlier) > 0; };
  std::uint64_t from = 0;
  if (list.hasPreviousTicks && after(list.previousTicks)) {
    from = list.previousTicks;
  } else if (list.hasOutOfOrderTicks && after(list.outOfOrderTicks)) {
    from = list.outOfOrderTicks; // the list goes on behind the step back
  } else if (list.hasPreviousTicks) {
    list.outOfOrderTicks = list.ticks;
    list.hasOutOfOrderTicks = true;
    cameAnyway();
    return;
  } else {
    from = list.ticks; // the first record
  }
  const std::uint64_t x = list.ticksPerRecord;
  if (x != 0 && from != list.ticks) {
    // A packet is sent before it arrives: a time stamp beyond what the
    // slave's clock read at the record's arrival is a clock that jumped,
    // not cycles that passed.
    if (list.ticks > list.mostTicks) {
      timestampJumpsAhead_.fetch_add(1, std::memory_order_relaxed);
      losses_.onStampsUnreliable(index);
      remember();
      cameAnyway();
      return;
    }
    // The cycles in between of records that came but were dropped are not
    // missed: their faults are counted already.
    const std::uint64_t cycles = (x / 2 + (list.ticks - from)) / x;
    const std::uint64_t missing = cycles > 1 + dropped ? cycles - 1 - dropped : 0;
    const auto counted = losses_.onMissing(index, missing, cycles > 0 ? std::min(dropped, cycles - 1) : 0,
                                           list.recordOverloaded, list.arrivalNs);
    if (counted == DaqLossAccount::Missing::clockJumped) {
      timestampJumpsAhead_.fetch_add(1, std::memory_order_relaxed);
      losses_.onStampsUnreliable(index);
      remember();
      cameAnyway();
      return;
    }
  }
  remember();
}

bool DaqDecoder::agreesWith(const Clock& clock, std::int64_t offset) {
  const std::optional<std::int64_t> best = clock.clock.bestOffset();
  if (!best) return false;
  const std::int64_t difference = wrappingSubtract(offset, *best);
  return difference <= kMaxTransmissionDelayNs && difference >= -kMaxTransmissionDelayNs;
}

bool DaqDecoder::joinOtherAgreeingClock(ListState& list, std::int64_t offset) {
  for (std::size_t i = 0; i < clocks_.size(); ++i)
    if (i != list.clock && clocks_[i].lists > 0 && agreesWith(clocks_[i], offset)) {
      moveToClock(list, i);
      return true;
    }
  return false;
}

void DaqDecoder::joinAgreeingClock(ListState& list, std::int64_t offset) {
  Clock& own = clocks_[list.clock];
  if (!own.clock.bestOffset() || agreesWith(own, offset)) return;
  if (joinOtherAgreeingClock(list, offset)) return;
  // No list agrees: samples of its own, from this record on.
  if (own.lists == 1) {
    own.clock.clear();
    return;
  }
  for (std::size_t i = 0; i < clocks_.size(); ++i)
    if (clocks_[i].lists == 0) {
      moveToClock(list, i);
      return;
    }
}

void DaqDecoder::moveToClock(ListState& list, std::size_t clock) {
  // The samples the list leaves behind still hold for the lists that stay.
  Clock& left = clocks_[list.clock];
  if (--left.lists == 0) left.clock.clear();
  clocks_[clock].lists += 1;
  list.clock = clock;
}

DaqDecoderStats DaqDecoder::statistics() const {
  const DaqLossAccount::Stats losses = losses_.statistics();
  return {dtos_.load(),         records_.load(),   lostOdts_.load(), sequenceGaps_.load(),
          losses.missedCycles,  overloads_.load(), badPids_.load(),  shortDtos_.load(),
          timestampStepsBack_.load(), timestampJumpsAhead_.load(), losses.lostOdtsOnLink, losses.lostUncounted,
          wrapsUndecided_.load(), losses.recordsLostInOverload, losses.missingAcrossOverruns,
          foreignDtos_.load()};
}

std::vector<UnplacedStretch> DaqDecoder::unplacedStretches() const {
  std::lock_guard lock(stretchesMutex_);
  return unplaced_;
}

std::vector<LossStretch> DaqDecoder::lossStretches(std::size_t most) const { return losses_.stretches(most); }

void DaqDecoder::reset() {
  for (ListState& list : lists_) {
    list.nextOdt = 0;
    list.dropping = false;
    list.droppedRecords = 0;
    list.hasTicks = false;
    list.hasPreviousTicks = false;
    list.hasOutOfOrderTicks = false;
    list.clockChanged = false;
    list.undecided = false;
    list.unwrapper.reset();
    list.clock = 0;
    list.hasBelieved = false;
    list.hasStray = false;
    list.heldFirst = 0;
    list.heldRecordCount = 0;
  }
  for (Clock& clock : clocks_) {
    clock.clock.clear();
    clock.lists = 0;
  }
  clocks_[0].lists = lists_.size();
  losses_.reset();
}

} // namespace q7::xcp
