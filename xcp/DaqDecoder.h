#pragma once

#include <array>
#include <optional>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "xcp/DaqInfo.h"
#include "xcp/DaqLossAccount.h"
#include "xcp/DaqPlanner.h"
#include "xcp/SlaveClock.h"
#include "xcp/TimestampUnwrapper.h"
#include "xcp/Transport.h"

namespace q7::xcp {

// One complete DAQ record; `data` is valid only during onRecord.
struct DaqRecord {
  std::uint16_t daqList = 0; // index into the plan's lists
  std::uint64_t timeNs = 0;  // slave time mapped to host time, or hostNs without time stamps
  std::uint64_t hostNs = 0;  // reception of the DTO that carried ODT 0
  std::uint64_t slaveTicks = 0;
  bool hasSlaveTime = false;
  bool overload = false;
  std::span<const std::uint8_t> data; // recordSize bytes, laid out as the placements say
};

class IDaqRecordSink {
public:
  virtual ~IDaqRecordSink() = default;
  virtual void onRecord(const DaqRecord& record) = 0;
  // A record of the list whose DTOs came but that was dropped for what
  // they carried (short, out of sequence): counted as that fault, it is no
  // cycle the ECU left out. hostNs: the arrival of its last DTO.
  virtual void onRecordDropped(std::uint16_t daqList, std::uint64_t hostNs) {
    (void)daqList;
    (void)hostNs;
  }
};

struct DaqDecoderStats {
  std::uint64_t dtos = 0;
  std::uint64_t records = 0;
  std::uint64_t lostOdts = 0;
  std::uint64_t sequenceGaps = 0;
  std::uint64_t missedCycles = 0;
  std::uint64_t overloads = 0;
  std::uint64_t badPids = 0;
  std::uint64_t shortDtos = 0;
  std::uint64_t timestampStepsBack = 0; // time stamps behind their list's last one, as after a slave reset
  // Time stamps far ahead of the host's clock with no sign of a loss on the
  // link, or beyond what the slave's clock can have read at their arrival:
  // a slave clock that jumped, whose cycles are not counted as missed.
  std::uint64_t timestampJumpsAhead = 0;
  // Of lostOdts, those that the packets the link lost explain.
  std::uint64_t lostOdtsOnLink = 0;
  // Packets the link lost beyond what it counted, as the time stamps show:
  // whole ranges of a loss counter that went round unseen. Records the link
  // lost are never missedCycles, which are the cycles the ECU sent nothing
  // for.
  std::uint64_t lostUncounted = 0;
  // Records that came so long after their list's one before that the
  // link's arrival times could not tell how often their short time stamp
  // wrapped in between: their time is the nearest guess.
  std::uint64_t wrapsUndecided = 0;
  // Records missing before a record whose DTO carried the overload bit: the
  // ECU sampled them and could not send them. Never missedCycles.
  std::uint64_t recordsLostInOverload = 0;
  // Records the time stamps lack across a loss of the link that nobody
  // counted (a CAN receive overrun): lost there, or never sent, nothing
  // tells. Neither lost packets nor missedCycles.
  std::uint64_t missingAcrossOverruns = 0;
  // DTOs refused as no packet of the slave's: the time stamp of their
  // record fits neither the list's records before nor those after, which
  // go on from each other (a frame of another node on the slave's
  // identifier), or nothing after it goes on from it and it lies more than
  // a transmission delay from the record before; or a time-stamped list's
  // DTO of a further ODT out of sequence that the list went on without.
  // Never recorded, never counted as a step or a loss.
  std::uint64_t foreignDtos = 0;
};

// A stretch of a list across which its time stamps' wraps could not be
// told: from the record before (its time) to the first one after (its
// time), on the clock of the record times.
struct UnplacedStretch {
  std::size_t list = 0; // index into the plan's lists
  std::int64_t fromNs = 0;
  std::int64_t toNs = 0;
  bool operator==(const UnplacedStretch&) const = default;
};

// ", short DTOs N" and ", unknown PIDs N" for the counts that are not zero:
// DTOs dropped for what they carried, where a summary names them.
std::string droppedDtosText(const DaqDecoderStats& stats);

// Told of each DTO whose PID this client's plan does not know, in a stream
// that began clean: the first unknown PID came after records of the plan.
// Many of them are lists another master has configured in the slave, and
// what comes from them is not this client's data; one alone is a stray. On
// the receive thread; `what` names the DTO ("PID 7", "DAQ list 3 ODT 0"),
// hostNs is its arrival.
class IForeignDtoListener {
public:
  virtual ~IForeignDtoListener() = default;
  virtual void onForeignDto(const std::string& what, std::uint64_t hostNs) = 0;
};

// Turns the DTOs of a configured plan back into records. Runs on the
// transport's receive thread; counts what goes wrong instead of failing.
//
// The lists of a slave share its clock, so they share the samples that map
// slave time to host time, and a list's first time stamp is read on the
// clock the lists before it set (short time stamps wrap often, and each
// list's first value alone says nothing of the wraps before it). A list whose time stamps step back or jump far
// ahead no longer agrees with those samples: it moves to the samples of the
// lists it agrees with now, or to samples of its own, and the others keep
// theirs. A record's time never goes back behind its list's previous one.
class DaqDecoder : public IDtoSink {
public:
  // firstPids: one per list, as configureDaq returned them.
  DaqDecoder(const DaqPlan& plan, const DaqInfo& info, const std::vector<std::uint8_t>& firstPids);

  void setRecordSink(IDaqRecordSink* sink) { sink_.store(sink); }
  // Before the decoder gets its first DTO.
  void setForeignDtoListener(IForeignDtoListener* listener) { foreignListener_ = listener; }
  void onDto(Bytes dto, const PacketTime& time) override;
  DaqDecoderStats statistics() const;
  // What the decoder cannot check, for its owner to tell once: a list whose
  // time stamp wraps too fast to count missed cycles by.
  const std::vector<std::string>& notes() const { return notes_; }
  // Whether a decoder counts the missed cycles of a list from its time
  // stamps: it is time-stamped, its event has a cycle, and its time stamp
  // does not wrap within two of its cycles.
  static bool countsMissedCycles(const DaqList& list, const DaqInfo& info);
  // Ends the hold of the records held back for the records after them, in
  // every list (and those of the decoder this one replaced): once no more
  // DTOs come. A held record is handed out where it lies within a
  // transmission delay of the record before, or a later held one goes on
  // from it or from the record before with room for it; else it is refused.
  void flush();
  // Before this decoder gets DTOs: the one it replaces, which gets none any
  // more. Its held records are handed out ahead of this decoder's first
  // DTO, on the thread that delivers it, or by flush().
  void replacing(DaqDecoder* previous) { replaced_.store(previous); }
  // Forgets sequence and time stamp state; not while DTOs are delivered.
  // Records after it still never go back behind the records before it.
  void reset();
  // Hands out the record of list `list` after its last ODT was copied.
  void completeRecord(std::size_t list);
  // What the owner should tell once: the time stamps wrap too soon to place
  // a list's first record on the clock the others set. Any thread.
  std::optional<std::string> clockNotice() const;
  // Every stretch counted in wrapsUndecided, in the order found. Any thread.
  std::vector<UnplacedStretch> unplacedStretches() const;
  // The first `most` stretches in which a list lost records, or may have,
  // in the order found, and how many there are. Any thread.
  std::vector<LossStretch> lossStretches(std::size_t most = SIZE_MAX) const;
  std::size_t lossStretchCount() const { return losses_.stretchCount(); }

private:
  struct OdtSlot {
    std::size_t offset = 0; // of its payload in the record
    std::size_t size = 0;   // payload bytes copied into the record
  };
  // A DTO of a record held back, as it came.
  struct HeldDto {
    std::vector<std::uint8_t> bytes;
    PacketTime time;
  };
  // A record held back: its raw time stamp and how many of its DTOs came.
  struct HeldRecord {
    std::uint32_t stamp = 0;
    std::size_t dtos = 0;
  };
  // Records of a list held back at most: a burst of another node's frames
  // between two of the slave's records, or the first records after a step.
  static constexpr std::size_t kMaxHeldRecords = 8;
  struct ListState {
    std::vector<std::uint8_t> record;
    std::vector<OdtSlot> odts;
    bool timestamped = false;
    std::size_t nextOdt = 0;
    bool dropping = false;            // the record in progress is dropped: a DTO short, or out of sequence
    std::uint64_t droppedRecords = 0; // since the last record handed out
    std::uint64_t hostNs = 0;
    std::int64_t arrivalNs = 0; // of ODT 0 by the link's clock where it has one
    std::uint64_t ticks = 0;
    bool hasTicks = false;
    TimestampUnwrapper::Step step = TimestampUnwrapper::Step::first; // of the current record's time stamp
    bool clockChanged = false; // a step since the last record: find the clock the list agrees with
    bool undecided = false;    // since the last record: a time stamp whose wraps the arrival times could not tell
    bool recordOverloaded = false; // the current record's DTO carried the overload bit
    // The last record whose time stamp followed its predecessor's, and the
    // last one that did not: missed cycles are counted between records in
    // order only.
    std::uint64_t previousTicks = 0;
    bool hasPreviousTicks = false;
    std::uint64_t outOfOrderTicks = 0;
    bool hasOutOfOrderTicks = false;
    // The most the current record's time stamp can read by its slave's
    // clock at its arrival; UINT64_MAX where the clock cannot tell.
    std::uint64_t mostTicks = UINT64_MAX;
    std::size_t clock = 0;        // index into clocks_
    std::uint64_t lastTimeNs = 0; // of the previous record with a slave time stamp
    bool hasLastTime = false;
    std::uint64_t ticksPerRecord = 0; // 0: no check
    bool overload = false;
    TimestampUnwrapper unwrapper{32, 0};
    // A record whose time stamp is not the next cycle's after the last one
    // believed is held back until later records tell whether the list goes
    // on from it (a slave reset, a clock that jumped) or from the believed
    // one (then it was no packet of the slave's). At most kMaxHeldRecords.
    bool screened = false; // time-stamped, with a cycle: its records are screened
    bool hasBelieved = false;
    std::uint32_t believed = 0; // raw time stamp of the last record believed
    std::array<HeldRecord, kMaxHeldRecords> heldRecords{}; // a ring from heldFirst
    std::size_t heldFirst = 0;
    std::size_t heldRecordCount = 0;
    // kMaxHeldRecords slots of one record's ODTs each, once one was held;
    // the buffers are kept from hold to hold.
    std::vector<HeldDto> heldDtos;
    // A DTO of a further ODT out of sequence, held until the list's next
    // DTO tells whether the list went on without it.
    bool hasStray = false;
    bool strayBetweenRecords = false; // it came while the list waited for an ODT 0
    HeldDto stray;
  };
  struct Clock {
    SlaveClock clock;
    std::size_t lists = 0; // lists that map their time with it; 0: free
  };
  struct PidEntry {
    std::int16_t list = -1;
    std::uint8_t odt = 0;
  };

  DaqInfo info_;
  std::size_t idBytes_;
  std::uint64_t stampMask_ = 0;       // the time stamp's range, less one
  std::uint64_t delayTicks_ = 0;      // a transmission delay in the slave's ticks
  std::vector<ListState> lists_;
  std::array<PidEntry, 256> pidTable_{};
  std::vector<std::string> notes_;
  // Where a DTO goes: its list and ODT; list -1 when no list of the plan has it.
  struct Target {
    std::int64_t list = -1;
    std::size_t odt = 0;
    std::uint8_t pid = 0; // without the overload bit
    bool overload = false;
  };
  Target targetOf(Bytes dto) const;
  // Takes the DTO of a list's ODT into its record.
  void decode(Bytes dto, const PacketTime& time, const Target& target);
  // Holds the DTO back, or ends the hold of the records before it; true
  // when the DTO is held.
  bool screen(Bytes dto, const PacketTime& time, std::size_t list, std::size_t odt);
  // Slave ticks from one raw time stamp forward to another, modulo the
  // time stamp's range.
  std::uint64_t ahead(std::uint32_t earlier, std::uint32_t later) const;
  // Whether `later` is the record of the cycle after `earlier`'s (or of the
  // same cycle) by a list with that many ticks a cycle.
  bool nextCycle(std::uint32_t earlier, std::uint32_t later, std::uint64_t ticksPerRecord) const;
  // Whether `stamp` lies within a transmission delay of the stretch from
  // `from` to `to`: a record of the slave's that overtook or was overtaken.
  bool liesBetween(std::uint32_t from, std::uint32_t stamp, std::uint32_t to) const;
  // Whether the held record `later` goes on from the held record `earlier`:
  // ahead of it by a cycle, or by no more than a transmission delay.
  bool goesOn(std::uint32_t earlier, std::uint32_t later, std::uint64_t ticksPerRecord) const;
  void hold(ListState& list, std::uint32_t stamp, Bytes dto, const PacketTime& time);
  void holdFurtherOdt(ListState& list, Bytes dto, const PacketTime& time);
  // Ends the hold of the list's oldest held record: its DTOs are decoded
  // when believed (and it becomes the believed one where `advance`), else
  // refused.
  void releaseOldest(std::size_t list, bool believe, bool advance);
  // Ends the hold of the oldest record before a record came that tells:
  // believed where it lies within a transmission delay of the believed one,
  // or a later held record goes on from it or from the believed one with
  // room for it between.
  void settleOldest(std::size_t list);
  // Ends the hold of the list's stray DTO by the list's next DTO (its ODT,
  // and its time stamp where `stamped`): refused where the list went on
  // without it, else decoded. SIZE_MAX: no more DTOs come.
  void settleStray(std::size_t list, std::size_t odt, bool stamped, std::uint32_t stamp);
  void countMissedCycles(std::size_t index);
  // Counts lost ODTs of a list and the sequence gap they make.
  void countLostOdts(std::uint64_t lost);
  // Count a DTO dropped for being short or for its PID; the first of each
  // kind is also told at debug level, with what it was.
  void countShort(std::size_t list, std::size_t odt, std::size_t length, std::size_t needed, const char* what);
  // PID without its overload bit: the one the PID table was looked up by.
  void countBadPid(std::uint8_t pid, std::int64_t list, std::size_t odt, std::uint64_t hostNs);
  // The unwrapped first time stamp of a list.
  // arrivalNs: as the list's unwrapper counts time (PacketTime::deviceNs, or hostNs without it).
  std::uint64_t firstTicks(ListState& list, std::uint32_t raw, std::int64_t hostNs, std::int64_t arrivalNs);
  // The most a started list's counter can read at hostNs by its clock's
  // least delayed packets; UINT64_MAX where the clock cannot tell.
  std::uint64_t latestTicks(const ListState& list, std::int64_t hostNs) const;
  // The most a time stamp can read at hostNs by the slave time of its
  // clock's least delayed packets, a transmission delay granted;
  // UINT64_MAX where the clock cannot tell.
  std::uint64_t mostTicksAt(const ListState& list, std::int64_t hostNs) const;
  static bool agreesWith(const Clock& clock, std::int64_t offset);
  void joinAgreeingClock(ListState& list, std::int64_t offset);
  // Moves the list to a clock of other lists that agrees with the offset; false when none does.
  bool joinOtherAgreeingClock(ListState& list, std::int64_t offset);
  void moveToClock(ListState& list, std::size_t clock);

  std::vector<Clock> clocks_; // one per list at most; the first holds every list at start
  std::atomic<IDaqRecordSink*> sink_{nullptr};
  IForeignDtoListener* foreignListener_ = nullptr;
  std::atomic<DaqDecoder*> replaced_{nullptr}; // its held records not yet handed out
  bool beganClean_ = false; // the first unknown PID came after records; receive thread only

  std::atomic<std::uint64_t> dtos_{0};
  std::atomic<std::uint64_t> records_{0};
  std::atomic<std::uint64_t> lostOdts_{0};
  std::atomic<std::uint64_t> sequenceGaps_{0};
  std::atomic<std::uint64_t> overloads_{0};
  std::atomic<std::uint64_t> badPids_{0};
  std::atomic<std::uint64_t> shortDtos_{0};
  std::atomic<std::uint64_t> timestampStepsBack_{0};
  std::atomic<std::uint64_t> timestampJumpsAhead_{0};
  std::atomic<std::uint64_t> wrapsUndecided_{0};
  std::atomic<std::uint64_t> foreignDtos_{0};
  // Guards unplaced_: the receive thread adds, the owner reads.
  mutable std::mutex stretchesMutex_;
  std::vector<UnplacedStretch> unplaced_;
  // What the lists lack and where, each record counted once.
  DaqLossAccount losses_;
  // The delay spread seen when a list's first time stamp could not be
  // placed for sure; 0 while none.
  std::atomic<std::int64_t> wrapTooShortSpreadNs_{0};
  std::atomic<bool> shortDtoTold_{false};
};

} // namespace q7::xcp
