// A DBC file turned into the record layouts of a passive bus, and a DbcSource
// that measures frames on it. The input is the DBC text up to its first NUL
// byte (a DBC file never holds one), then frames: a selector byte (mostly one
// of the database's messages, else a raw identifier), flags, a length and the
// payload. Every field lies inside its record, every recording group would
// be accepted by the recording writer, and every record handed on has its
// layout's size and group.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "a2l/DataType.h"
#include "dbc/DbcReader.h"
#include "fuzz/FuzzInput.h"
#include "session/DbcBusLayout.h"
#include "session/DbcSource.h"
#include "session/SharedChannel.h"
#include "tests/support/FakeCanChannel.h"

using namespace q7;

namespace {

constexpr std::uint16_t kGroupBase = 7;
constexpr std::size_t kMaxFrames = 256;

void checkLayout(const session::DbcBusLayout& layout, const dbc::Database& database) {
  if (layout.messageRecords.size() != database.messages.size()) std::abort();
  std::size_t fields = 0;
  for (const session::BusRecord& record : layout.records) {
    if (record.message >= database.messages.size()) std::abort();
    const dbc::Message& message = database.messages[record.message];
    const std::size_t n = record.signalIndices.size();
    if (record.offsets.size() != n || record.types.size() != n) std::abort();
    for (std::size_t i = 0; i < n; ++i) {
      if (record.signalIndices[i] >= message.signals.size()) std::abort();
      const auto type = static_cast<a2l::DataType>(record.types[i]);
      if (std::uint64_t{record.offsets[i]} + a2l::dataTypeSize(type) > record.bytes.size()) std::abort();
    }
    fields += n;
  }
  if (layout.busSignals.size() != fields) std::abort();
}

void checkGroups(const session::DbcSource& source) {
  for (const storage::GroupInfo& group : source.recordingGroups("bus"))
    for (const storage::SignalInfo& signal : group.signals)
      if (std::uint64_t{signal.recordOffset} + a2l::dataTypeSize(signal.type) > group.recordSize) std::abort();
}

class CheckingSink : public xcp::IDaqRecordSink {
public:
  explicit CheckingSink(const session::DbcSource& source) : source_(source) {}
  void onRecord(const xcp::DaqRecord& record) override {
    const auto index = static_cast<std::uint16_t>(record.daqList - kGroupBase);
    if (index >= source_.records().size()) std::abort();
    if (record.data.size() != source_.records()[index].bytes.size()) std::abort();
    ++records;
  }
  std::uint64_t records = 0;

private:
  const session::DbcSource& source_;
};

hal::CanFrame nextFrame(fuzz::FuzzInput& input, const dbc::Database& database) {
  hal::CanFrame frame;
  const std::uint8_t selector = input.byte();
  if (selector < 0xF0 && !database.messages.empty()) {
    const dbc::Message& message = database.messages[selector % database.messages.size()];
    frame.id = message.id;
    if (message.extended) frame.flags |= hal::CanFlags::extended;
  } else {
    frame.id = input.u32() & 0x1FFFFFFF;
    if (input.flag()) frame.flags |= hal::CanFlags::extended;
  }
  frame.flags |= input.byte() & (hal::CanFlags::fd | hal::CanFlags::brs | hal::CanFlags::remote);
  frame.length = static_cast<std::uint8_t>(input.byte() % (frame.data.size() + 1));
  const auto payload = input.bytes(frame.length);
  std::copy(payload.begin(), payload.end(), frame.data.begin());
  frame.hostTimeNs = input.u32();
  return frame;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* end = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
  const std::size_t textSize = end == nullptr ? size : static_cast<std::size_t>(end - data);
  auto database = dbc::parse(fuzz::FuzzInput::text({data, textSize}));
  if (!database.ok()) return 0;

  const session::DbcBusLayout layout = session::buildBusLayout(database.value());
  checkLayout(layout, database.value());

  hal::CanChannelConfig config;
  config.interfaceName = "PCAN_USBBUS1";
  auto owned = std::make_unique<test::FakeCanChannel>(config.interfaceName);
  test::FakeCanChannel& channel = *owned;
  auto shared = std::make_shared<session::SharedChannel>(std::move(owned), config);
  session::DbcSource source(session::BusConfig{"bus", {}, config}, std::move(database).value(), shared);
  checkGroups(source);

  CheckingSink sink(source);
  if (!source.startMeasurement(nullptr, kGroupBase, &sink).ok()) std::abort();
  fuzz::FuzzInput input(data + textSize, size - textSize);
  (void)input.byte(); // the NUL
  std::size_t frames = 0;
  while (!input.empty() && frames++ < kMaxFrames) channel.deliver(nextFrame(input, source.database()));
  if (source.statistics().records != sink.records) std::abort();
  source.stopMeasurement();
  return 0;
}
