#include "xcp/DaqConfig.h"

#include <algorithm>
#include <cstdio>

#include "platform/Logger.h"
#include "xcp/Names.h"

namespace q7::xcp {

namespace {

constexpr std::uint8_t kTimestampSupported = 0x10;
// A configuration whose allocation may have run twice starts again this often.
constexpr int kConfigureAttempts = 20;

const char kReplacement[] = "\xEF\xBF\xBD";


void applyResolutionDefaults(DaqInfo& info, const ConnectInfo& connection) {
  info.odtEntryGranularity = 1;
  info.maxOdtEntrySize = static_cast<std::uint8_t>(std::min<unsigned>(connection.maxDto - 1u, 255u));
  info.timestampSize = 0;
  info.timestampFixed = false;
  info.timestampTickNs = 0;
  info.timestampSupported = false;
}

// Reads `length` name bytes from where GET_DAQ_EVENT_INFO left the MTA. The
// caller holds the transaction, so nothing moves the MTA in between.
std::string readEventName(Master& master, Master::Transaction& held, const ConnectInfo& connection,
                          std::uint16_t channel, std::size_t length) {
  const bool motorola = connection.motorola();
  const std::size_t ag = connection.addressGranularity();
  const std::size_t perResponse = std::min<std::size_t>((connection.maxCto - ag) / ag, 255);
  std::string name;
  bool restarted = false;
  // An UPLOAD repeated after SYNCH would read from an MTA moved by the lost
  // one: ask for the event again, which points the MTA at the name's start.
  const Master::BeforeRepeat rewind = [&](Master::Transaction& again) -> Result<void> {
    auto info = master.command(again, encodeGetDaqEventInfo(channel, motorola), 0);
    if (!info.ok()) return info.error();
    restarted = true;
    return {};
  };
  while (name.size() < length) {
    const std::size_t elements = std::min((length - name.size() + ag - 1) / ag, perResponse);
    restarted = false;
    auto answer = master.command(held, encodeUpload(static_cast<std::uint8_t>(elements)), 0, rewind);
    if (!answer.ok()) break;
    const Cto& response = answer.value();
    if (response.length < ag + elements * ag) break;
    if (restarted) name.clear();
    const std::size_t take = std::min(elements * ag, length - name.size());
    name.append(reinterpret_cast<const char*>(response.data.data() + ag), take);
  }
  return sanitizeSlaveText(name);
}

// With absolute identification every ODT of every list has a PID of its own,
// from the list's first PID on; lists whose PIDs meet would have one list's
// DTOs decoded as another's. A slave that answers START_STOP_DAQ_LIST with a
// bare positive response gives no first PID at all, which reads as 0.
//
// PIDs from 0xFC on are the slave's service requests, events, errors and
// responses: a DTO there would be taken for one of them (with OVERLOAD_MSB
// its low 7 bits are the PID, so from 0x7C on).
Result<void> checkPidRanges(const std::vector<DaqList>& lists, const DaqInfo& info,
                            const std::vector<std::uint8_t>& firstPids, const std::vector<bool>& pidGiven) {
  if (info.idFieldType != kIdFieldAbsolute) return {};
  const std::size_t highest = info.overloadMsb ? 0x7B : 0xFB;
  for (std::size_t l = 0; l < lists.size(); ++l) {
    if (lists[l].odts.empty() || firstPids[l] + lists[l].odts.size() - 1 <= highest) continue;
    char highestText[8];
    std::snprintf(highestText, sizeof highestText, "0x%02zX", highest);
    const std::size_t last = firstPids[l] + lists[l].odts.size() - 1;
    return Error{ErrorCode::protocolError, "DAQ list " + std::to_string(info.minDaq + l) +
                                               ": the ECU's START_STOP_DAQ_LIST answer gives first PID " +
                                               std::to_string(firstPids[l]) + ", so its " +
                                               std::to_string(lists[l].odts.size()) + " ODT(s) would take PIDs " +
                                               std::to_string(firstPids[l]) + " to " + std::to_string(last) +
                                               ", above " + std::to_string(highest) + " (" + highestText +
                                               "), the highest PID of a DTO" +
                                               (info.overloadMsb ? " beside the overload bit" : "")};
  }
  for (std::size_t a = 0; a < lists.size(); ++a)
    for (std::size_t b = a + 1; b < lists.size(); ++b) {
      const std::size_t lower = firstPids[a] <= firstPids[b] ? a : b;
      const std::size_t upper = lower == a ? b : a;
      if (firstPids[lower] + lists[lower].odts.size() <= firstPids[upper]) continue;
      const std::string names = "DAQ lists " + std::to_string(info.minDaq + a) + " and " +
                                std::to_string(info.minDaq + b);
      const std::string cause = !pidGiven[a] || !pidGiven[b]
                                    ? "the ECU's START_STOP_DAQ_LIST answers give no first PID"
                                    : "the ECU's START_STOP_DAQ_LIST answers give overlapping PIDs";
      if (firstPids[a] == firstPids[b])
        return Error{ErrorCode::protocolError,
                     names + " both start at PID " + std::to_string(firstPids[a]) + ": " + cause};
      return Error{ErrorCode::protocolError, names + " share PIDs (list " + std::to_string(info.minDaq + lower) +
                                                 " has " + std::to_string(lists[lower].odts.size()) +
                                                 " ODTs from PID " + std::to_string(firstPids[lower]) +
                                                 ", list " + std::to_string(info.minDaq + upper) +
                                                 " starts at PID " + std::to_string(firstPids[upper]) + "): " +
                                                 cause};
    }
  return {};
}

Result<std::vector<std::uint8_t>> configureOnce(Master& master, Master::Transaction& held,
                                                const std::vector<DaqList>& lists, const DaqInfo& info,
                                                bool motorola, bool& allocationRepeated,
                                                std::optional<RefusedEntry>& refused, DaqShortage& shortage) {
  const auto send = [&](const Cto& packet) { return master.command(held, packet, 0); };
  // An allocation the slave refused for want of memory: what ran out.
  const auto allocationFailed = [&shortage](const Error& error, DaqShortage what) {
    if (error.nativeCode == kErrMemoryOverflow) shortage = what;
    return error;
  };
  if (auto freed = send(encodeFreeDaq()); !freed.ok()) return freed.error();
  std::vector<std::uint8_t> firstPids;
  std::vector<bool> pidGiven;
  if (lists.empty()) return firstPids;
  const auto daqNumber = [&](std::size_t index) { return static_cast<std::uint16_t>(info.minDaq + index); };

  // ALLOC_ODT and ALLOC_ODT_ENTRY cannot be repeated safely: when only the
  // response was lost the slave has allocated already, and only FREE_DAQ
  // tells it to forget. Such a repeat ends this attempt instead.
  const Master::BeforeRepeat noRepeat = [&](Master::Transaction&) -> Result<void> {
    allocationRepeated = true;
    return Error{ErrorCode::timeout, "DAQ allocation response lost"};
  };
  if (auto allocated = send(encodeAllocDaq(static_cast<std::uint16_t>(lists.size()), motorola));
      !allocated.ok())
    return allocationFailed(allocated.error(), DaqShortage::lists);
  for (std::size_t l = 0; l < lists.size(); ++l) {
    auto answer = master.command(
        held, encodeAllocOdt(daqNumber(l), static_cast<std::uint8_t>(lists[l].odts.size()), motorola), 0, noRepeat);
    if (!answer.ok()) return allocationFailed(answer.error(), DaqShortage::odts);
  }
  for (std::size_t l = 0; l < lists.size(); ++l)
    for (std::size_t j = 0; j < lists[l].odts.size(); ++j) {
      auto answer = master.command(held,
                                   encodeAllocOdtEntry(daqNumber(l), static_cast<std::uint8_t>(j),
                                                       static_cast<std::uint8_t>(lists[l].odts[j].entries.size()),
                                                       motorola),
                                   0, noRepeat);
      if (!answer.ok()) return allocationFailed(answer.error(), DaqShortage::entries);
    }

  for (std::size_t l = 0; l < lists.size(); ++l) {
    const DaqList& list = lists[l];
    const std::uint16_t d = daqNumber(l);
    for (std::size_t j = 0; j < list.odts.size(); ++j) {
      const auto odt = static_cast<std::uint8_t>(j);
      if (auto pointed = send(encodeSetDaqPtr(d, odt, 0, motorola)); !pointed.ok()) return pointed.error();
      const auto& entries = list.odts[j].entries;
      for (std::size_t e = 0; e < entries.size(); ++e) {
        // WRITE_DAQ advances the slave's DAQ pointer; after a lost response
        // point it at this entry again before the repeat.
        const Master::BeforeRepeat repoint = [&master, d, odt, e, motorola](Master::Transaction& again) -> Result<void> {
          auto answer = master.command(again, encodeSetDaqPtr(d, odt, static_cast<std::uint8_t>(e), motorola), 0);
          if (!answer.ok()) return answer.error();
          return {};
        };
        auto written =
            master.command(held, encodeWriteDaq(0xFF, entries[e].size, entries[e].address, motorola), 0, repoint);
        if (!written.ok()) {
          refused = RefusedEntry{l, j, e};
          return written.error();
        }
      }
    }
    const std::uint8_t mode = list.timestamped ? 0x10 : 0x00;
    if (auto set = send(encodeSetDaqListMode(mode, d, list.event, list.prescaler, 0, motorola)); !set.ok())
      return set.error();
    auto selected = send(encodeStartStopDaqList(2, d, motorola));
    if (!selected.ok()) return selected.error();
    pidGiven.push_back(selected.value().length >= 2);
    firstPids.push_back(pidGiven.back() ? selected.value().data[1] : 0);
  }
  if (auto distinct = checkPidRanges(lists, info, firstPids, pidGiven); !distinct.ok()) return distinct.error();
  return firstPids;
}

} // namespace

std::string sanitizeSlaveText(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\0'));
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x20 || c == 0x7F) {
      out += kReplacement;
      ++i;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (c >= 0xC2 && c <= 0xDF) length = 2, code = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) length = 3, code = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) length = 4, code = c & 0x07;
    bool valid = length != 0 && i + length <= bytes.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values above U+10FFFF are not UTF-8.
    if (valid && ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) ||
                  (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF))
      valid = false;
    if (!valid) {
      out += kReplacement;
      ++i;
      continue;
    }
    if (code < 0xA0) out += kReplacement; // C1 controls
    else out.append(bytes.substr(i, length));
    i += length;
  }
  return out;
}

Result<DaqInfo> queryDaqInfo(Master& master) {
  if (auto connected = master.requireConnected(); !connected.ok()) return connected.error();
  const ConnectInfo connection = master.connectInfo();
  if ((connection.resource & kResourceDaq) == 0)
    return Error{ErrorCode::unsupported, "slave does not offer the DAQ resource"};
  const bool motorola = connection.motorola();

  // One transaction for the whole query: GET_DAQ_EVENT_INFO points the MTA at
  // the event's name, and no other command of this master may come between it
  // and the name's uploads.
  Master::Transaction held = master.lockTransactions();
  const auto send = [&](const Cto& packet) { return master.command(held, packet, 0); };
  DaqInfo info;
  // The master refuses answers shorter than these commands' own.
  auto processor = send(encodeGetDaqProcessorInfo());
  if (!processor.ok()) return processor.error();
  const Cto& p = processor.value();
  const std::uint8_t properties = p.data[1];
  info.dynamicConfig = properties & 0x01;
  info.prescalerSupported = properties & 0x02;
  info.resumeSupported = properties & 0x04;
  info.pidOffSupported = properties & 0x20;
  info.overloadMsb = properties & 0x40;
  info.overloadEvent = properties & 0x80;
  info.maxDaq = getU16(p.bytes(), 2, motorola);
  info.maxEventChannel = getU16(p.bytes(), 4, motorola);
  info.minDaq = p.data[6];
  info.idFieldType = static_cast<std::uint8_t>(p.data[7] >> 6);
  info.addressExtensionType = static_cast<std::uint8_t>((p.data[7] >> 4) & 0x03);

  auto resolution = send(encodeGetDaqResolutionInfo());
  if (!resolution.ok() && resolution.error().nativeCode != kErrCmdUnknown) return resolution.error();
  // A short answer was refused: only a slave without the command gets the defaults.
  if (!resolution.ok()) {
    applyResolutionDefaults(info, connection);
  } else {
    const Cto& r = resolution.value();
    info.odtEntryGranularity = r.data[1] == 0 ? 1 : r.data[1];
    info.maxOdtEntrySize = r.data[2];
    if ((properties & kTimestampSupported) == 0) {
      info.timestampSize = 0;
      info.timestampFixed = false;
      info.timestampTickNs = 0;
      info.timestampSupported = false;
    } else {
      const std::uint8_t mode = r.data[5];
      info.timestampSize = mode & 0x07;
      info.timestampFixed = (mode & 0x08) != 0;
      const std::uint64_t ticks = getU16(r.bytes(), 6, motorola);
      info.timestampTickNs = mode <= 0x9F ? ticks * timestampUnitNs(static_cast<std::uint8_t>(mode >> 4)) : 0;
      const bool usable = info.timestampSize == 1 || info.timestampSize == 2 || info.timestampSize == 4;
      if (!usable) info.timestampSize = 0;
      info.timestampSupported = usable;
    }
  }

  for (std::uint32_t channel = 0; channel < info.maxEventChannel; ++channel) {
    const auto number = static_cast<std::uint16_t>(channel);
    auto answer = send(encodeGetDaqEventInfo(number, motorola));
    if (!answer.ok()) {
      // A slave that refuses to tell of its first event (ERR_CMD_UNKNOWN, or
      // any error it answers) tells of none; its A2L may.
      if (channel == 0 && answer.error().nativeCode >= 0) break;
      return answer.error();
    }
    const Cto& e = answer.value();
    DaqEvent event;
    event.channel = number;
    event.maxDaqList = e.data[2];
    const std::uint8_t nameLength = e.data[3];
    const std::uint8_t cycle = e.data[4];
    const std::uint8_t unit = e.data[5];
    event.priority = e.data[6];
    event.cycleNs = cycle != 0 && unit <= 9 ? cycle * timestampUnitNs(unit) : 0;
    if (nameLength != 0) event.name = readEventName(master, held, connection, number, nameLength);
    info.events.push_back(std::move(event));
  }
  return info;
}

Result<std::vector<std::uint8_t>> configureDaq(Master& master, const std::vector<DaqList>& lists,
                                               const DaqInfo& info, std::optional<RefusedEntry>* refusedOut,
                                               DaqShortage* shortage) {
  std::optional<RefusedEntry> unused;
  std::optional<RefusedEntry>& refused = refusedOut ? *refusedOut : unused;
  refused.reset();
  DaqShortage ignored = DaqShortage::none;
  DaqShortage& lacking = shortage != nullptr ? *shortage : ignored;
  const bool motorola = master.connectInfo().motorola();
  // The whole sequence under one transaction, so that no other command of this
  // master (another DAQ setup, a reconnect's FREE_DAQ) lands between its steps.
  Master::Transaction held = master.lockTransactions();
  for (int attempt = 1;; ++attempt) {
    bool allocationRepeated = false;
    lacking = DaqShortage::none;
    auto result = configureOnce(master, held, lists, info, motorola, allocationRepeated, refused, lacking);
    if (result.ok() || !allocationRepeated) return result;
    if (attempt >= kConfigureAttempts)
      return Error{ErrorCode::timeout, "DAQ configuration: allocation responses lost in " +
                                           std::to_string(kConfigureAttempts) + " attempts"};
    logger()->debug("DAQ configuration: allocation response lost, starting again with FREE_DAQ");
  }
}

Result<void> startDaq(Master& master) {
  if (auto answer = master.command(encodeStartStopSynch(1), 0); !answer.ok()) return answer.error();
  return {};
}

Result<void> stopDaq(Master& master) {
  if (auto answer = master.command(encodeStartStopSynch(0), 0); !answer.ok()) return answer.error();
  return {};
}

std::uint64_t odtCount(const std::vector<DaqList>& lists) {
  std::uint64_t count = 0;
  for (const DaqList& list : lists) count += list.odts.size();
  return count;
}

} // namespace q7::xcp
