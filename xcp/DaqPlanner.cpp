/*
 * Turns a set of signals into DAQ lists and estimates what sending those lists costs on a CAN bus
 * or a serial line. planDaq checks each signal, groups the signals by event channel and has
 * buildList pack each group into ODTs, assign record offsets and append the placements. It then
 * checks the ODT counts against the PIDs available. The two estimators take a finished plan and
 * add up the DTOs, one per ODT at the list's rate, using the same length and rate helpers. Nothing
 * is kept between calls.
 */
#include "xcp/DaqPlanner.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "platform/CanFrame.h"

namespace q7::xcp {

namespace {

constexpr std::size_t kMaxEntriesPerOdt = 255;
// PIDs 0xFC..0xFF are responses, errors, events and service requests.
constexpr std::uint64_t kMaxPids = 252;
// The overload bit is the top bit of the PID, so 0x7C with it set would read as 0xFC, a response.
// That leaves PIDs 0 to 0x7B, which are 124.
constexpr std::uint64_t kMaxPidsWithOverloadBit = 124;
constexpr std::uint64_t kMaxRecordSize = 0xFFFF;

// Signals with exactly the same address, extension and size share one entry.
struct Item {
  Address address;
  std::uint8_t size = 0;
  std::vector<std::uint64_t> ids;
  std::size_t odt = 0;
  std::size_t entry = 0;
};

struct OdtSpace {
  std::size_t capacity = 0;
  std::size_t used = 0;
};

// Packs one event's signals first-fit, largest first, then numbers the offsets once the packing is
// final. Expects a payload larger than timestampBytes and no signal larger than the payload;
// planDaq checks both. On failure the placements are untouched, as they are appended last.
Result<DaqList> buildList(std::uint16_t event, const std::vector<const DaqSignal*>& signals, std::uint16_t listIndex,
                          const DaqInfo& info, std::size_t payload, std::size_t timestampBytes,
                          std::vector<SignalPlacement>& placements, PlanFault& fault) {
  DaqList list;
  list.event = event;
  list.timestamped = timestampBytes > 0;
  std::uint8_t prescaler = 255;
  // The list runs at the pace of its fastest signal: prescalers 4 and 2 give 2. A 0 is raised to 1
  // before the comparison, or it would win the minimum.
  for (const DaqSignal* signal : signals) prescaler = std::min<std::uint8_t>(prescaler, std::max<std::uint8_t>(signal->prescaler, 1));
  list.prescaler = info.prescalerSupported ? prescaler : 1;

  std::vector<Item> items;
  for (const DaqSignal* signal : signals) {
    auto same = std::find_if(items.begin(), items.end(), [&](const Item& item) {
      return item.address == signal->address && item.size == signal->size;
    });
    if (same != items.end()) same->ids.push_back(signal->id);
    else items.push_back({signal->address, signal->size, {signal->id}, 0, 0});
  }

  // Sorts indices rather than the items, which stay in the caller's order. Equal sizes keep that
  // order too, so the same input gives the same layout.
  std::vector<std::size_t> order(items.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return items[a].size > items[b].size; });

  std::vector<OdtSpace> space;
  for (std::size_t index : order) {
    Item& item = items[index];
    std::size_t target = space.size();
    for (std::size_t k = 0; k < space.size(); ++k) {
      // An ODT can be full in two ways: by bytes or by its number of entries. Many one-byte
      // signals on a large DTO reach the second limit first.
      if (space[k].capacity - space[k].used >= item.size && list.odts[k].entries.size() < kMaxEntriesPerOdt) {
        target = k;
        break;
      }
    }
    if (target == space.size()) {
      // Only the first ODT gives up room to the time stamp.
      const std::size_t capacity = space.empty() ? payload - timestampBytes : payload;
      space.push_back({capacity, 0});
      list.odts.emplace_back();
      // Only possible for the first ODT, beside its time stamp. The signal goes into a second ODT
      // and the first stays open for smaller ones. With payload 7 and a 4-byte time stamp, a
      // 4-byte signal takes ODT 1 and a later 2-byte signal still fits the 3 bytes of ODT 0.
      if (item.size > capacity) {
        space.push_back({payload, 0});
        list.odts.emplace_back();
      }
      target = space.size() - 1;
    }
    item.odt = target;
    item.entry = list.odts[target].entries.size();
    list.odts[target].entries.push_back({item.address, item.size, 0});
    space[target].used += item.size;
  }

  if (list.odts.empty() || list.odts[0].entries.empty()) {
    // The largest signal, placed first, found no room there.
    if (!order.empty())
      fault = {PlanFault::Kind::firstOdtEmpty, items[order.front()].ids.front(), timestampBytes,
               payload - timestampBytes};
    return invalidArgument("first ODT of event " + std::to_string(event) +
                           " is empty (signals too large next to the timestamp)");
  }

  // Offsets are checked in 64 bits: a record must fit the 16-bit sizes and
  // offsets of the plan, or the decoder would place bytes wrongly.
  std::uint64_t offset = 0;
  for (Odt& odt : list.odts) {
    std::uint64_t odtSize = 0;
    for (OdtEntry& entry : odt.entries) {
      if (offset + entry.size > kMaxRecordSize)
        return invalidArgument("record of event " + std::to_string(event) + " exceeds " +
                               std::to_string(kMaxRecordSize) + " bytes");
      entry.offset = static_cast<std::uint16_t>(offset);
      offset += entry.size;
      odtSize += entry.size;
    }
    odt.size = static_cast<std::uint16_t>(odtSize);
  }
  list.recordSize = static_cast<std::uint16_t>(offset);

  // Signals that share an entry each get a placement of their own, with the same offset. This must
  // follow the offset loop, since entries hold offset 0 until then.
  for (const Item& item : items)
    for (std::uint64_t id : item.ids)
      placements.push_back({id, listIndex, list.odts[item.odt].entries[item.entry].offset, item.size});
  return list;
}

// Bus time in seconds of one CAN frame carrying n payload bytes. The factor
// 1.1 allows for stuff bits; CAN FD frames above 16 bytes have the longer CRC.
double canFrameTime(std::size_t n, bool extended, std::uint32_t bitrate, std::uint32_t dataBitrate) {
  const double arbitration = extended ? 1.1 * (38 + 12) : 1.1 * (19 + 12);
  if (dataBitrate != 0) {
    // CAN FD has no frame length between certain steps, so 9 bytes travel as 12.
    const double c = static_cast<double>(hal::roundUpFdLength(n));
    const double data = c > 16 ? 1.1 * (8 * c + 9 + 21 + 1) : 1.1 * (8 * c + 9 + 17 + 1);
    return arbitration / bitrate + data / dataBitrate;
  }
  const std::uint64_t bits8 = 8 * static_cast<std::uint64_t>(n);
  // The last term is the worst case of stuff bits. Eight bytes with a standard identifier: 64 + 47
  // + 97 / 4 = 135 bits, or 0.27 ms at 500 kbit/s.
  const std::uint64_t bits = extended ? bits8 + 67 + (bits8 + 54 - 1) / 4 : bits8 + 47 + (bits8 + 34 - 1) / 4;
  return static_cast<double>(bits) / bitrate;
}

std::size_t dtoLength(const DaqList& list, std::size_t odt, const DaqInfo& info) {
  std::size_t n = identificationFieldSize(info.idFieldType) + list.odts[odt].size;
  if (odt == 0 && list.timestamped) n += info.timestampSize;
  return n;
}

// Records per second: a 10 ms cycle with prescaler 2 gives 50. The cycle must not be 0; callers
// leave such lists out first.
double listRate(const DaqList& list, const DaqEvent& event) {
  return 1e9 / static_cast<double>(event.cycleNs) / std::max<double>(list.prescaler, 1);
}

} // namespace

Result<DaqPlan> planDaq(std::span<const DaqSignal> signals, const DaqInfo& info, const DaqPlanOptions& options,
                        PlanFault* faultOut) {
  PlanFault unused;
  PlanFault& fault = faultOut ? *faultOut : unused;
  fault = {};
  const std::size_t idBytes = identificationFieldSize(info.idFieldType);
  std::size_t timestampBytes = 0;
  // A slave with a fixed time stamp sends it whatever the options ask, so its bytes must be
  // reserved even then.
  if (info.timestampSize != 0 && (info.timestampFixed || (options.useTimestamps && info.timestampSupported)))
    timestampBytes = info.timestampSize;
  if (options.maxDto <= idBytes + timestampBytes)
    return invalidArgument("MAX_DTO too small for identification field and timestamp");
  const std::size_t payload = options.maxDto - idBytes;
  std::size_t largestEntry = info.maxOdtEntrySize != 0 ? info.maxOdtEntrySize : payload;
  largestEntry = std::min(largestEntry, payload);
  const std::size_t granularity = std::max<std::size_t>(info.odtEntryGranularity, 1);

  std::map<std::uint16_t, std::vector<const DaqSignal*>> groups;
  for (const DaqSignal& signal : signals) {
    if (signal.size == 0 || signal.size > largestEntry || signal.size % granularity != 0) {
      fault = {PlanFault::Kind::entrySize, signal.id, 0, 0};
      return invalidArgument("signal of " + std::to_string(signal.size) +
                             " bytes does not fit into an ODT entry (max " + std::to_string(largestEntry) + ")");
    }
    const bool offered = info.events.empty() ? signal.event < info.maxEventChannel : info.findEvent(signal.event) != nullptr;
    if (!offered) return invalidArgument("event channel " + std::to_string(signal.event) + " does not exist");
    // The groups point into the caller's span and are used only during this call. The map's order
    // makes the lists ascend by event channel.
    groups[signal.event].push_back(&signal);
  }

  DaqPlan plan;
  for (const auto& [event, members] : groups) {
    auto list = buildList(event, members, static_cast<std::uint16_t>(plan.lists.size()), info, payload,
                          timestampBytes, plan.placements, fault);
    if (!list.ok()) return list.error();
    plan.lists.push_back(std::move(list.value()));
  }

  const std::uint64_t pidLimit = info.overloadMsb ? kMaxPidsWithOverloadBit : kMaxPids;
  // Absolute PIDs are shared by the whole plan, so the ODTs of all lists count together: three
  // lists of 50 ODTs pass 124 but not 252.
  if (info.idFieldType == kIdFieldAbsolute && !plan.lists.empty()) {
    std::uint64_t odts = 0;
    for (const DaqList& list : plan.lists) odts += list.odts.size();
    if (odts > pidLimit)
      return invalidArgument(std::to_string(odts) + " ODTs exceed the " + std::to_string(pidLimit) + " available PIDs");
  } else {
    // Relative identification: the PID is the ODT number within its list.
    for (const DaqList& list : plan.lists)
      if (list.odts.size() > pidLimit)
        return invalidArgument(std::to_string(list.odts.size()) + " ODTs of event " + std::to_string(list.event) +
                               " exceed the " + std::to_string(pidLimit) + " available PIDs");
  }
  if (!info.dynamicConfig) return Error{ErrorCode::unsupported, "static DAQ configuration is not supported"};

  std::stable_sort(plan.placements.begin(), plan.placements.end(),
                   [](const SignalPlacement& a, const SignalPlacement& b) { return a.id < b.id; });
  return plan;
}

BusLoad estimateCanLoad(const DaqPlan& plan, const DaqInfo& info, std::uint32_t bitrate, bool extendedIds,
                        std::uint32_t dataBitrate, bool fillToMaxDlc, std::uint8_t maxDlc) {
  // A filled frame always carries MAX_DLC bytes: 8 on classic CAN, and on
  // CAN FD the configured length rather than the largest one.
  const std::size_t filled = dataBitrate != 0 ? std::min<std::size_t>(maxDlc == 0 ? 64 : maxDlc, 64) : 8;
  BusLoad result;
  double busTime = 0; // seconds of bus time per second
  for (const DaqList& list : plan.lists) {
    // Without event descriptions no list has a known cycle, so the result stays zero and is marked
    // incomplete.
    if (info.events.empty()) {
      result.incomplete = true;
      break;
    }
    const DaqEvent* event = info.findEvent(list.event);
    if (!event || event->cycleNs == 0) {
      result.incomplete = true;
      continue;
    }
    const double rate = listRate(list, *event);
    for (std::size_t k = 0; k < list.odts.size(); ++k) {
      result.framesPerSecond += rate;
      if (bitrate != 0)
        busTime += rate * canFrameTime(fillToMaxDlc ? filled : dtoLength(list, k, info), extendedIds, bitrate,
                                       dataBitrate);
    }
  }
  // With a bit rate of 0 only the frame rate is reported.
  if (bitrate != 0) {
    result.bitsPerSecond = bitrate * busTime;
    result.load = busTime;
  }
  return result;
}

BusLoad estimateSerialLoad(const DaqPlan& plan, const DaqInfo& info, std::uint32_t baudrate) {
  BusLoad result;
  for (const DaqList& list : plan.lists) {
    const DaqEvent* event = info.findEvent(list.event);
    if (!event || event->cycleNs == 0) {
      result.incomplete = true;
      continue;
    }
    const double rate = listRate(list, *event);
    for (std::size_t k = 0; k < list.odts.size(); ++k) {
      // An 8-byte DTO takes 13 bytes on the line, so 130 bits; from 252 bytes on, COBS adds one
      // more.
      const std::size_t n = dtoLength(list, k, info);
      // The packet with its CRC, COBS overhead and the two frame delimiters.
      const double bytes = static_cast<double>(n + 5 + (n + 2) / 254);
      result.framesPerSecond += rate;
      result.bitsPerSecond += 10 * bytes * rate; // start and stop bit per byte
    }
  }
  // Without a baud rate the bits per second still stand, and the load stays 0.
  if (baudrate != 0) result.load = result.bitsPerSecond / baudrate;
  return result;
}

} // namespace q7::xcp
