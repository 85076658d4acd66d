/*
 * Looks up event channels, puts the differences between two DAQ descriptions into words, and turns
 * unit codes and identification field types into nanoseconds and byte counts. The comparison
 * passes field after field to one collector, which keeps those that differ and joins them, so the
 * text follows the order of the calls. No state outlives a call.
 */
#include "xcp/DaqInfo.h"

#include <string>

namespace q7::xcp {

// A linear search that returns the first match, or null. The pointer goes into `events`, so it
// dangles once that vector is changed or its DaqInfo is gone.
const DaqEvent* DaqInfo::findEvent(std::uint16_t channel) const {
  for (const auto& event : events)
    if (event.channel == channel) return &event;
  return nullptr;
}

namespace {

class Changes {
public:
  // Both values must have the same type T, which also picks the text() overload: bool and
  // std::string take the plain functions, the numbers the template.
  template <class T>
  void compare(const std::string& name, const T& was, const T& now) {
    if (!(was == now)) add(name + " " + text(was) + " -> " + text(now));
  }
  void add(const std::string& change) { text_ += (text_.empty() ? "" : ", ") + change; }
  const std::string& text() const { return text_; }

private:
  static std::string text(bool value) { return value ? "yes" : "no"; }
  static std::string text(const std::string& value) { return "\"" + value + "\""; }
  template <class T>
  static std::string text(const T& value) {
    // to_string promotes a std::uint8_t to int, so 7 reads as "7" and not as a control character.
    return std::to_string(value);
  }
  std::string text_;
};

} // namespace

std::string daqInfoChanges(const DaqInfo& was, const DaqInfo& now) {
  Changes changes;
  // Worded here because compare() would show the bool as yes or no.
  if (was.dynamicConfig != now.dynamicConfig)
    changes.add(std::string("DAQ_CONFIG_TYPE ") + (was.dynamicConfig ? "dynamic" : "static") + " -> " +
                (now.dynamicConfig ? "dynamic" : "static"));
  changes.compare("PRESCALER_SUPPORTED", was.prescalerSupported, now.prescalerSupported);
  changes.compare("RESUME_SUPPORTED", was.resumeSupported, now.resumeSupported);
  changes.compare("TIMESTAMP_SUPPORTED", was.timestampSupported, now.timestampSupported);
  changes.compare("PID_OFF_SUPPORTED", was.pidOffSupported, now.pidOffSupported);
  changes.compare("OVERLOAD_MSB", was.overloadMsb, now.overloadMsb);
  changes.compare("OVERLOAD_EVENT", was.overloadEvent, now.overloadEvent);
  if (!was.dynamicConfig || !now.dynamicConfig) changes.compare("MAX_DAQ", was.maxDaq, now.maxDaq);
  changes.compare("MAX_EVENT_CHANNEL", was.maxEventChannel, now.maxEventChannel);
  changes.compare("MIN_DAQ", was.minDaq, now.minDaq);
  changes.compare("identification field type", was.idFieldType, now.idFieldType);
  changes.compare("address extension type", was.addressExtensionType, now.addressExtensionType);
  changes.compare("GRANULARITY_ODT_ENTRY_SIZE_DAQ", was.odtEntryGranularity, now.odtEntryGranularity);
  changes.compare("MAX_ODT_ENTRY_SIZE_DAQ", was.maxOdtEntrySize, now.maxOdtEntrySize);
  changes.compare("TIMESTAMP_SIZE", was.timestampSize, now.timestampSize);
  changes.compare("TIMESTAMP_FIXED", was.timestampFixed, now.timestampFixed);
  if (was.timestampTickNs != now.timestampTickNs)
    changes.add("time stamp tick " + std::to_string(was.timestampTickNs) + " -> " +
                std::to_string(now.timestampTickNs) + " ns");
  changes.compare("event channels", was.events.size(), now.events.size());
  // Events are paired by position, not by channel number. Those beyond the shorter list show only
  // in the count above.
  for (std::size_t i = 0; i < was.events.size() && i < now.events.size(); ++i) {
    const DaqEvent& a = was.events[i];
    const DaqEvent& b = now.events[i];
    // Labelled with the earlier description's channel, even where the number itself changed.
    const std::string event = "event " + std::to_string(a.channel);
    changes.compare(event + " number", a.channel, b.channel);
    changes.compare(event + " name", a.name, b.name);
    if (a.cycleNs != b.cycleNs)
      changes.add(event + " cycle " + std::to_string(a.cycleNs) + " -> " + std::to_string(b.cycleNs) + " ns");
    changes.compare(event + " MAX_DAQ_LIST", a.maxDaqList, b.maxDaqList);
    changes.compare(event + " priority", a.priority, b.priority);
  }
  return changes.text();
}

std::uint64_t timestampUnitNs(std::uint8_t unitCode) {
  if (unitCode > 9) return 0;
  std::uint64_t ns = 1;
  // Code 6 multiplies six times: 1'000'000 ns, a millisecond.
  for (std::uint8_t i = 0; i < unitCode; ++i) ns *= 10;
  return ns;
}

std::uint8_t identificationFieldSize(std::uint8_t idFieldType) {
  switch (idFieldType) {
  case kIdFieldAbsolute: return 1;
  case kIdFieldRelativeByte: return 2;
  case kIdFieldRelativeWord: return 3;
  // One PID byte, one fill byte and two for the DAQ number.
  case kIdFieldRelativeWordAligned: return 4;
  default: return 1;
  }
}

} // namespace q7::xcp
