/*
 * Lays out, once per DBC database, the byte records a passive bus's frames are decoded into, and
 * fills them frame by frame. buildBusLayout first sorts each message's signals into records
 * through recordFor, giving each field a type and an aligned offset, then walks the finished
 * records to describe each field as a measurement signal. fillRecord relies on that same type and
 * offset to write a frame's raw bits; scaling is left to the signal's conversion.
 */
#include "session/DbcBusLayout.h"

#include <cmath>
#include <limits>

#include "platform/Logger.h"

namespace q7::session {

namespace {

// Field offsets travel as 16-bit numbers in the bus signals.
constexpr std::size_t kMaxFieldOffset = std::numeric_limits<std::uint16_t>::max();

std::size_t appendRecord(DbcBusLayout& layout, std::string name, std::size_t message) {
  BusRecord record;
  record.name = std::move(name);
  record.message = message;
  layout.records.push_back(std::move(record));
  return layout.records.size() - 1;
}

// Finds the signal's record or creates it on first use. A new record may reallocate
// layout.records, so the result is an index, and a reference to a record must be fetched after
// this call, not kept across it.
std::size_t recordFor(DbcBusLayout& layout, const dbc::Message& message, std::size_t messageIndex,
                      const dbc::Signal& signal) {
  MessageRecords& entry = layout.messageRecords[messageIndex];
  if (signal.muxKind == dbc::MuxKind::Multiplexed) {
    for (const auto& [value, index] : entry.multiplexed)
      if (value == signal.muxValue) return index;
    const std::size_t index =
        appendRecord(layout, message.name + "[m" + std::to_string(signal.muxValue) + "]", messageIndex);
    entry.multiplexed.emplace_back(signal.muxValue, index);
    return index;
  }
  if (entry.plain < 0) entry.plain = static_cast<std::int32_t>(appendRecord(layout, message.name, messageIndex));
  return static_cast<std::size_t>(entry.plain);
}

// Decimals for an integer signal's physical value: enough to show one step
// of the factor, at most 9.
int decimalsFor(double factor) {
  const double f = std::fabs(factor);
  if (!(f > 0 && f < 1)) return 0;
  // Taking off 1e-9 before rounding up keeps a tiny error in log10 from adding a decimal: 0.01
  // gives 2, and 0.05 (about 1.3 before rounding) gives 2 as well.
  const double d = std::ceil(-1e-9 - std::log10(f));
  if (!(d > 0)) return 0;
  return d > 9 ? 9 : static_cast<int>(d);
}

} // namespace

// Picks the smallest integer type that holds the signal's bits, so a 12-bit signed signal becomes
// an SWORD; Float and Double ignore the length.
a2l::DataType busFieldType(const dbc::Signal& signal) {
  using a2l::DataType;
  const unsigned bits = signal.length;
  switch (signal.valueType) {
  case dbc::ValueType::Float: return DataType::FLOAT32_IEEE;
  case dbc::ValueType::Double: return DataType::FLOAT64_IEEE;
  case dbc::ValueType::Signed:
    return bits <= 8 ? DataType::SBYTE : bits <= 16 ? DataType::SWORD : bits <= 32 ? DataType::SLONG : DataType::A_INT64;
  case dbc::ValueType::Unsigned: break;
  }
  return bits <= 8 ? DataType::UBYTE : bits <= 16 ? DataType::UWORD : bits <= 32 ? DataType::ULONG : DataType::A_UINT64;
}

a2l::Conversion busSignalConversion(const dbc::Signal& signal) {
  a2l::ConversionSpec spec;
  spec.unit = signal.unit;
  // NaN compares unequal, so it counts as scaled.
  const bool scaled = !(signal.factor == 1.0 && signal.offset == 0.0);
  for (const dbc::ValueDescription& description : signal.valueDescriptions) {
    const double value = static_cast<double>(description.value);
    spec.verbal.push_back({value, value, description.text});
  }
  if (!spec.verbal.empty() && !scaled) {
    spec.type = a2l::ConversionType::TAB_VERB;
  } else if (scaled) {
    // A scaled signal keeps its scaling even with value descriptions: they
    // stay in the conversion's verbal list for look-ups, but a verbal table would read the raw
    // value as the physical one.
    spec.type = a2l::ConversionType::LINEAR;
    spec.linear = {signal.factor, signal.offset};
  }
  if (signal.valueType == dbc::ValueType::Unsigned || signal.valueType == dbc::ValueType::Signed)
    spec.format = "%." + std::to_string(decimalsFor(signal.factor));
  auto conversion = a2l::Conversion::create(spec);
  // A spec that create rejects yields a default conversion, so one odd signal does not stop the
  // layout of the whole bus.
  if (!conversion) return a2l::Conversion{};
  return std::move(conversion).value();
}

DbcBusLayout buildBusLayout(const dbc::Database& database) {
  DbcBusLayout layout;
  layout.messageRecords.resize(database.messages.size());
  for (std::size_t m = 0; m < database.messages.size(); ++m) {
    const dbc::Message& message = database.messages[m];
    for (std::size_t s = 0; s < message.signals.size(); ++s) {
      const dbc::Signal& signal = message.signals[s];
      BusRecord& record = layout.records[recordFor(layout, message, m, signal)];
      const a2l::DataType type = busFieldType(signal);
      const std::size_t size = a2l::dataTypeSize(type);
      // Rounds the record's current end up to a multiple of the field's size: after 3 bytes, a
      // 4-byte field starts at (3 + 3) / 4 * 4 = 4, leaving one padding byte.
      const std::size_t offset = (record.bytes.size() + size - 1) / size * size;
      if (offset > kMaxFieldOffset) {
        logger()->warn("DBC bus: signal {}.{} left out, its record would be larger than 65535 bytes", message.name,
                       signal.name);
        continue;
      }
      // The three lists grow together because they are read by one common field index; a signal
      // skipped above enters none of them and so gets no bus signal either.
      record.signalIndices.push_back(s);
      record.offsets.push_back(static_cast<std::uint32_t>(offset));
      record.types.push_back(static_cast<std::uint8_t>(type));
      record.bytes.resize(offset + size, 0);
    }
  }

  // A second pass is needed because records fill up interleaved: plain A, multiplexed B and plain
  // C make the records {A, C} and {B}, so the bus signals come out as A, C, B.
  for (std::size_t r = 0; r < layout.records.size(); ++r) {
    const BusRecord& record = layout.records[r];
    const dbc::Message& message = database.messages[record.message];
    for (std::size_t f = 0; f < record.signalIndices.size(); ++f) {
      const dbc::Signal& signal = message.signals[record.signalIndices[f]];
      PlannedSignal planned;
      planned.event = 0;
      planned.daqList = static_cast<std::uint16_t>(r);
      planned.recordOffset = static_cast<std::uint16_t>(record.offsets[f]);
      SignalSpec& spec = planned.spec;
      spec.name = message.name + "." + signal.name;
      spec.longIdentifier = signal.comment;
      spec.displayIdentifier = signal.name;
      spec.kind = SignalKind::Measurement;
      spec.dataType = static_cast<a2l::DataType>(record.types[f]);
      spec.msbFirst = false;
      spec.conversion = busSignalConversion(signal);
      const auto [lower, upper] = signal.physicalRange();
      spec.lowerLimit = lower;
      spec.upperLimit = upper;
      spec.writable = false;
      layout.busSignals.push_back(std::move(planned));
    }
  }
  return layout;
}

bool fillRecord(BusRecord& record, const dbc::Message& message, std::span<const std::uint8_t> payload) {
  bool complete = true;
  for (std::size_t f = 0; f < record.signalIndices.size(); ++f) {
    const dbc::Signal& signal = message.signals[record.signalIndices[f]];
    if (payload.size() < signal.bytesNeeded()) {
      complete = false;
      continue;
    }
    std::uint64_t raw = signal.rawBits(payload);
    // Extends the sign to the wider field: the 12-bit value 0xFFE has bit 11 set, becomes
    // 0xFFFFFFFFFFFFFFFE and is stored in an SWORD as FE FF, which is -2. The length checks keep
    // both shifts within 0 to 63.
    if (signal.valueType == dbc::ValueType::Signed && signal.length > 0 && signal.length < 64 && ((raw >> (signal.length - 1)) & 1u))
      raw |= ~std::uint64_t{0} << signal.length;
    const std::size_t size = a2l::dataTypeSize(static_cast<a2l::DataType>(record.types[f]));
    std::uint8_t* out = record.bytes.data() + record.offsets[f];
    // Shifting gives little-endian bytes whatever the host's own order; floating-point signals are
    // copied as bit patterns too.
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(raw >> (8 * i));
  }
  return complete;
}

} // namespace q7::session
