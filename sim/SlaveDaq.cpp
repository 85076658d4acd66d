/*
 * Lets a master configure cyclic measurements and sends their data. The allocation commands carve
 * lists, ODTs and entries from fixed pools, with allocState recording the stage reached: 0 empty,
 * 1 lists, 2 ODTs, 3 entries. WRITE_DAQ then fills the entries through daqPtr, SET_DAQ_LIST_MODE
 * ties a list to an event, and a start command checks the layout before it sets running.
 * processEvent does the sending: for the running lists due at an event it reads the memory behind
 * their entries and hands one DTO per ODT to the transmitter.
 */
#include "sim/SlaveEngine.h"

#include "sim/SlaveBytes.h"
#include "sim/SlaveProtocol.h"

#include <algorithm>
#include <cstring>

namespace q7::xcpslave {

namespace {
// Dynamic configuration, prescaler, timestamps, overload flag in the PID's MSB.
constexpr std::uint8_t kDaqProperties = 0x53;
// Absolute ODT numbers as identification field, free address extension.
constexpr std::uint8_t kDaqKeyByte = 0x00;
constexpr std::uint8_t kMinDaq = 0;
constexpr std::uint8_t kModeTimestamp = 0x10;
constexpr std::uint8_t kModeRefused = 0x01 | 0x02 | 0x20; // alternating, STIM, PID off
constexpr std::uint8_t kPidOverload = 0x80;
constexpr std::uint8_t kTimestampModeUnit1ms = 0x60;
} // namespace

std::size_t Engine::dtoLimit() const { return std::min<std::size_t>(maxDto, kMaxDtoLength); }

// Length of one DTO: the PID, the time stamp in the first ODT only, then the entries. k counts
// within the list; with a 2-byte stamp and one 4-byte entry, ODT 0 takes 1 + 2 + 4 = 7 bytes and a
// like ODT 1 takes 5.
std::size_t Engine::odtLength(const DaqList& list, std::size_t k) const {
  std::size_t length = 1;
  if (k == 0 && (list.mode & kModeTimestamp)) length += timestampSize;
  const Odt& odt = odts[list.firstOdt + k];
  for (std::size_t e = 0; e < odt.entryCount; ++e) length += entries[odt.firstEntry + e].size;
  return length;
}

bool Engine::odtsFit(const DaqList& list) const {
  // A list without ODTs has nothing to send and cannot be started.
  if (list.odtCount == 0) return false;
  for (std::size_t k = 0; k < list.odtCount; ++k)
    if (odtLength(list, k) > dtoLimit()) return false;
  return true;
}

// Returns the length of the answer. Each case that takes parameters checks len before it reads
// them and changes state only after its checks have passed, so a refused command leaves the
// configuration as it was.
std::size_t Engine::handleDaqCommand(const std::uint8_t* command, std::size_t len, std::uint8_t* response) {
  switch (command[0]) {
  case cmd::freeDaq:
    resetDaq();
    return okResponse(response);

  case cmd::allocDaq: {
    if (len < 4) return errorResponse(err::cmdSyntax, response);
    // A repeated ALLOC_DAQ may replace the count until the first ODTs are allocated; after that,
    // the pools must be reset first.
    if (allocState >= 2) return errorResponse(err::sequence, response);
    const std::uint16_t count = getU16(command + 2);
    if (count > kMaxDaqLists) return errorResponse(err::memoryOverflow, response);
    daqCount = count;
    allocState = 1;
    return okResponse(response);
  }

  case cmd::allocOdt: {
    if (len < 5) return errorResponse(err::cmdSyntax, response);
    if (allocState == 0 || allocState == 3) return errorResponse(err::sequence, response);
    const std::uint16_t listNumber = getU16(command + 2);
    const std::uint8_t count = command[4];
    if (listNumber >= daqCount) return errorResponse(err::outOfRange, response);
    DaqList& list = daqLists[listNumber];
    // One allocation per list keeps its ODTs in one block, which firstOdt and odtCount can
    // describe: after a list of 3 ODTs at 0, the next one starts at 3.
    if (list.odtCount != 0) return errorResponse(err::outOfRange, response);
    if (std::size_t{odtCount} + count > kMaxOdts) return errorResponse(err::memoryOverflow, response);
    list.firstOdt = odtCount;
    list.odtCount = count;
    odtCount = static_cast<std::uint16_t>(odtCount + count);
    allocState = 2;
    return okResponse(response);
  }

  case cmd::allocOdtEntry: {
    if (len < 6) return errorResponse(err::cmdSyntax, response);
    if (allocState < 2) return errorResponse(err::sequence, response);
    const std::uint16_t listNumber = getU16(command + 2);
    const std::uint8_t odtNumber = command[4];
    const std::uint8_t count = command[5];
    if (listNumber >= daqCount) return errorResponse(err::outOfRange, response);
    const DaqList& list = daqLists[listNumber];
    if (odtNumber >= list.odtCount) return errorResponse(err::outOfRange, response);
    Odt& odt = odts[list.firstOdt + odtNumber];
    if (odt.entryCount != 0) return errorResponse(err::outOfRange, response);
    if (std::size_t{entryCount} + count > kMaxEntries) return errorResponse(err::memoryOverflow, response);
    odt.firstEntry = entryCount;
    odt.entryCount = count;
    entryCount = static_cast<std::uint16_t>(entryCount + count);
    // From here on ALLOC_ODT is refused, while further ODTs may still get their entries.
    allocState = 3;
    return okResponse(response);
  }

  case cmd::setDaqPtr: {
    if (len < 6) return errorResponse(err::cmdSyntax, response);
    const std::uint16_t listNumber = getU16(command + 2);
    const std::uint8_t odtNumber = command[4];
    const std::uint8_t entryNumber = command[5];
    if (listNumber >= daqCount) return errorResponse(err::outOfRange, response);
    const DaqList& list = daqLists[listNumber];
    if (odtNumber >= list.odtCount || entryNumber >= odts[list.firstOdt + odtNumber].entryCount)
      return errorResponse(err::outOfRange, response);
    if (list.running) return errorResponse(err::daqActive, response);
    // A valid pointer needs an existing entry, thus allocState 3, where ALLOC_DAQ and ALLOC_ODT
    // are refused. The stored numbers therefore stay in range until resetDaq clears them.
    daqPtr = DaqPointer{listNumber, odtNumber, entryNumber, true};
    return okResponse(response);
  }

  case cmd::writeDaq: {
    if (len < 8) return errorResponse(err::cmdSyntax, response);
    if (!daqPtr.valid) return errorResponse(err::sequence, response);
    const DaqList& list = daqLists[daqPtr.list];
    const Odt& odt = odts[list.firstOdt + daqPtr.odt];
    // The pointer moves on after each write and may end one past the last entry: with 2 entries
    // the third write is refused.
    if (daqPtr.entry >= odt.entryCount) return errorResponse(err::sequence, response);
    // A running list keeps the layout its start was checked with, so no DTO
    // can outgrow MAX_DTO while it runs.
    if (list.running) return errorResponse(err::daqActive, response);
    const std::uint8_t bitOffset = command[1];
    const std::uint8_t size = command[2];
    // Bit offset 0xFF means no single bit is selected; only whole bytes at address extension 0 are
    // taken.
    if (bitOffset != 0xFF || command[3] != 0) return errorResponse(err::outOfRange, response);
    if (size == 0 || size > kMaxEntrySize) return errorResponse(err::outOfRange, response);
    const std::uint32_t address = getU32(command + 4);
    // A trial read whose data is thrown away: an unreadable address is refused now instead of
    // yielding zeros during the measurement. The size check above keeps the read inside the
    // buffer.
    std::uint8_t probe[kMaxEntrySize];
    if (memory == nullptr || !memory->read(address, probe, size)) return errorResponse(err::accessDenied, response);
    entries[odt.firstEntry + daqPtr.entry] = OdtEntry{address, size};
    ++daqPtr.entry;
    return okResponse(response);
  }

  case cmd::setDaqListMode: {
    if (len < 8) return errorResponse(err::cmdSyntax, response);
    const std::uint8_t mode = command[1];
    const std::uint16_t listNumber = getU16(command + 2);
    const std::uint16_t event = getU16(command + 4);
    const std::uint8_t prescaler = command[6];
    if (listNumber >= daqCount || event >= eventCount || prescaler == 0 || (mode & kModeRefused))
      return errorResponse(err::outOfRange, response);
    DaqList& list = daqLists[listNumber];
    if (list.running) return errorResponse(err::daqActive, response);
    list.event = event;
    list.mode = mode & kModeTimestamp;
    list.prescaler = prescaler;
    list.priority = command[7];
    list.prescalerCount = 0;
    return okResponse(response);
  }

  case cmd::getDaqListMode: {
    if (len < 4) return errorResponse(err::cmdSyntax, response);
    const std::uint16_t listNumber = getU16(command + 2);
    if (listNumber >= daqCount) return errorResponse(err::outOfRange, response);
    const DaqList& list = daqLists[listNumber];
    response[0] = kPidResponse;
    // A running, selected list with time stamps reports 0x10 | 0x01 | 0x40 = 0x51.
    response[1] = static_cast<std::uint8_t>(list.mode | (list.selected ? 0x01 : 0x00) | (list.running ? 0x40 : 0x00));
    response[2] = 0x00;
    response[3] = 0x00;
    putU16(response + 4, list.event);
    response[6] = list.prescaler;
    response[7] = list.priority;
    return 8;
  }

  case cmd::startStopDaqList: {
    if (len < 4) return errorResponse(err::cmdSyntax, response);
    const std::uint8_t mode = command[1];
    const std::uint16_t listNumber = getU16(command + 2);
    if (listNumber >= daqCount || mode > 2) return errorResponse(err::outOfRange, response);
    DaqList& list = daqLists[listNumber];
    if (mode != 0 && !odtsFit(list)) return errorResponse(err::daqConfig, response);
    if (mode == 0) {
      list.running = false;
    } else if (mode == 1) {
      list.running = true;
      list.prescalerCount = 0;
    } else {
      // Only marks the list; START_STOP_SYNCH acts on the mark later.
      list.selected = true;
    }
    response[0] = kPidResponse;
    // The number in the PID of the list's first DTO, by which the master can assign incoming DTOs
    // to lists.
    response[1] = static_cast<std::uint8_t>(list.firstOdt);
    return 2;
  }

  case cmd::startStopSynch: {
    // Mode 0 stops every allocated list, 1 starts the selected ones and 2 stops them.
    if (len < 2 || command[1] > 2) return errorResponse(err::outOfRange, response);
    const std::uint8_t mode = command[1];
    const std::size_t count = std::min<std::size_t>(daqCount, kMaxDaqLists);
    if (mode == 1) {
      // The layout may have changed since the list was selected: check again,
      // and start none when one no longer fits.
      for (std::size_t i = 0; i < count; ++i)
        if (daqLists[i].selected && !odtsFit(daqLists[i])) return errorResponse(err::daqConfig, response);
    }
    for (std::size_t i = 0; i < count; ++i) {
      DaqList& list = daqLists[i];
      if (mode == 0) {
        list.running = false;
      } else if (list.selected) {
        // The prescalers restart at 0, so lists started together on one event with equal
        // prescalers stay in step.
        list.prescalerCount = 0;
        list.running = mode == 1;
      }
    }
    // Modes 1 and 2 use up the selection; stopping everything leaves the marks.
    if (mode != 0)
      for (std::size_t i = 0; i < count; ++i) daqLists[i].selected = false;
    return okResponse(response);
  }

  case cmd::getDaqClock:
    response[0] = kPidResponse;
    response[1] = 0x00;
    response[2] = 0x00; // TRIGGER_INFO
    response[3] = 0x00; // PAYLOAD_FMT
    putU32(response + 4, daqClock);
    return 8;

  case cmd::getDaqProcessorInfo:
    response[0] = kPidResponse;
    response[1] = kDaqProperties;
    putU16(response + 2, static_cast<std::uint16_t>(kMinDaq + daqCount));
    putU16(response + 4, eventCount);
    response[6] = kMinDaq;
    response[7] = kDaqKeyByte;
    return 8;

  case cmd::getDaqResolutionInfo:
    response[0] = kPidResponse;
    response[1] = 0x01; // granularity of ODT entries for DAQ
    response[2] = kMaxEntrySize;
    response[3] = 0x01; // granularity for STIM
    response[4] = kMaxEntrySize;
    response[5] = static_cast<std::uint8_t>(kTimestampModeUnit1ms | (timestampSize & 0x07));
    putU16(response + 6, 1); // one tick per unit
    return 8;

  case cmd::getDaqEventInfo: {
    if (len < 4) return errorResponse(err::cmdSyntax, response);
    const std::uint16_t event = getU16(command + 2);
    if (event >= eventCount || events == nullptr) return errorResponse(err::outOfRange, response);
    const EventInfo& info = events[event];
    const std::size_t nameLength = info.name != nullptr ? std::strlen(info.name) : 0;
    response[0] = kPidResponse;
    response[1] = info.properties;
    response[2] = info.maxDaqList;
    response[3] = static_cast<std::uint8_t>(std::min<std::size_t>(nameLength, 255));
    response[4] = info.timeCycle;
    response[5] = info.timeUnit;
    response[6] = info.priority;
    // UPLOAD can now fetch the name: event 3 points to kEventNameBase + 768. The 256-byte spacing
    // fits the reported length, capped at 255 above.
    mta = kEventNameBase + std::uint32_t{event} * 256;
    return 7;
  }

  default:
    return errorResponse(err::cmdUnknown, response);
  }
}

void Engine::processEvent(std::uint16_t event, std::uint32_t timestamp, IDtoTransmitter& transmitter) {
  const std::size_t limit = dtoLimit();
  const std::size_t count = std::min<std::size_t>(daqCount, kMaxDaqLists);
  for (std::size_t l = 0; l < count; ++l) {
    DaqList& list = daqLists[l];
    if (!list.running || list.event != event) continue;
    // With prescaler 5 the list sends on the 5th, 10th and 15th event after its start.
    if (++list.prescalerCount < list.prescaler) continue;
    list.prescalerCount = 0;
    for (std::size_t k = 0; k < list.odtCount; ++k) {
      // Never build past the buffer or MAX_DTO; a running list cannot grow,
      // so this only guards against a broken configuration.
      if (odtLength(list, k) > limit) continue;
      std::uint8_t* dto = dtoBuffer_.data();
      std::size_t n = 0;
      // The PID is the absolute ODT number, so it must stay below 0x80 to be told from the
      // overload flag: ODT 4 after a lost DTO goes out as 0x84.
      dto[n++] = static_cast<std::uint8_t>((list.firstOdt + k) | (overloadPending ? kPidOverload : 0));
      if (k == 0 && (list.mode & kModeTimestamp)) {
        // Sends the low bytes first; beyond the fourth it writes 0, because a shift by 32 or more
        // is undefined.
        for (std::size_t b = 0; b < timestampSize; ++b)
          dto[n++] = b < 4 ? static_cast<std::uint8_t>(timestamp >> (8 * b)) : 0;
      }
      const Odt& odt = odts[list.firstOdt + k];
      for (std::size_t e = 0; e < odt.entryCount; ++e) {
        const OdtEntry& entry = entries[odt.firstEntry + e];
        if (entry.size == 0) continue;
        // A failed read is sent as zeros so the entries behind it keep their places.
        if (memory == nullptr || !memory->read(entry.address, dto + n, entry.size)) std::memset(dto + n, 0, entry.size);
        n += entry.size;
      }
      if (transmitter.transmit(dto, n)) {
        overloadPending = false;
      } else {
        ++overloadCount;
        overloadPending = true;
        // Gives up the rest of this list's sample but goes on with the other lists. The flag stays
        // set until a DTO gets through, which then carries it to the master.
        break;
      }
    }
  }
}

} // namespace q7::xcpslave
