// The DAQ decoder: a slave's DAQ properties and a set of signals from the
// input are planned as the session plans them; the first PIDs the slave
// answered and then the DTOs it sends come from the input too.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "xcp/DaqDecoder.h"
#include "xcp/DaqPlanner.h"

using namespace q7;

namespace {

class CheckingSink : public xcp::IDaqRecordSink {
public:
  explicit CheckingSink(const xcp::DaqPlan& plan) : plan_(plan) {}
  void onRecord(const xcp::DaqRecord& record) override {
    // This check comes first because the next line uses daqList as an index into the plan's lists.
    if (record.daqList >= plan_.lists.size()) std::abort();
    if (record.data.size() != plan_.lists[record.daqList].recordSize) std::abort();
    // Touches each byte of the record, so that a span reaching outside its buffer is read here and
    // a sanitizer can see it.
    for (const std::uint8_t b : record.data) checksum_ += b;
  }

private:
  // Held by reference, so the plan must outlive the sink.
  const xcp::DaqPlan& plan_;
  std::uint64_t checksum_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  xcp::DaqInfo info;
  const std::uint8_t bits = input.byte();
  info.dynamicConfig = true;
  info.prescalerSupported = bits & 0x01;
  info.timestampSupported = bits & 0x02;
  info.pidOffSupported = bits & 0x04;
  info.overloadMsb = bits & 0x08;
  info.overloadEvent = bits & 0x10;
  info.timestampFixed = bits & 0x20;
  info.idFieldType = input.byte() & 0x03;
  info.maxDaq = input.u16();
  info.minDaq = input.byte();
  info.odtEntryGranularity = input.byte();
  info.maxOdtEntrySize = input.byte();
  static constexpr std::uint8_t kTimestampSizes[4] = {0, 1, 2, 4};
  // The size byte is read only when timestamps are supported; otherwise each later field starts
  // one byte earlier in the input.
  info.timestampSize = info.timestampSupported ? kTimestampSizes[input.byte() & 3] : 0;
  info.timestampTickNs = input.u32();
  const std::uint8_t eventCount = input.byte() & 0x07;
  for (std::uint16_t e = 0; e < eventCount; ++e)
    info.events.push_back({e, "", std::uint64_t{input.u32()}, 0xFF, 0});
  info.maxEventChannel = eventCount;

  xcp::DaqPlanOptions options;
  options.maxDto = input.u16();
  options.useTimestamps = input.flag();
  std::vector<xcp::DaqSignal> signals(input.byte() & 0x3F);
  for (std::size_t i = 0; i < signals.size(); ++i) {
    signals[i].id = i;
    signals[i].address.address = input.u32();
    signals[i].size = input.byte();
    // May name an event that was not declared: with 3 events the channels are 0 to 2, yet 5 can
    // come up here.
    signals[i].event = input.byte() & 0x07;
    signals[i].prescaler = input.byte();
  }
  auto plan = xcp::planDaq(signals, info, options);
  if (!plan.ok()) return 0;
  for (const xcp::DaqList& list : plan.value().lists) {
    std::size_t payload = 0;
    for (const xcp::Odt& odt : list.odts) payload += odt.size;
    // The ODT sizes of a list must add up to its record: 7, 7 and 2 need a recordSize of 16.
    if (payload != list.recordSize || list.odts.size() > 252) std::abort();
  }
  for (const xcp::SignalPlacement& placement : plan.value().placements) {
    if (placement.list >= plan.value().lists.size()) std::abort();
    // In a record of 8 bytes, offset 6 with size 2 just fits and size 4 aborts.
    if (placement.offset + placement.size > plan.value().lists[placement.list].recordSize) std::abort();
  }

  std::vector<std::uint8_t> firstPids;
  // One PID for each list, in list order. They are arbitrary, so lists may share one, and all are
  // 0 once the input has run out.
  for (std::size_t l = 0; l < plan.value().lists.size(); ++l) firstPids.push_back(input.byte());
  xcp::DaqDecoder decoder(plan.value(), info, firstPids);
  CheckingSink sink(plan.value());
  decoder.setRecordSink(&sink);
  std::uint64_t hostNs = 1'000'000;
  while (!input.empty()) {
    // Takes at least the length byte, so the loop ends. A length of 0 gives an empty DTO, and the
    // last one may be cut short.
    const xcp::Bytes dto = input.chunk();
    hostNs += 1'000'000;
    decoder.onDto(dto, {hostNs, 0});
    // The byte after each DTO decides on a reset: 02 11 22 A5 delivers 11 22, then resets.
    if (input.byte() == 0xA5) decoder.reset();
  }
  return 0;
}
