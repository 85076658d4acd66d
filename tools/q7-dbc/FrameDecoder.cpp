#include "tools/q7-dbc/FrameDecoder.h"

#include <cstring>
#include <span>

namespace q7::tools {

namespace {

std::uint64_t loadLittleEndian(const std::uint8_t* bytes) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

std::uint64_t loadBigEndian(const std::uint8_t* bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = value << 8 | bytes[i];
  return value;
}

} // namespace

FrameDecoder::FrameDecoder(const dbc::Database& database) : database_(database) {
  messages_.reserve(database.messages.size());
  for (const dbc::Message& message : database.messages) {
    PlannedMessage& planned = messages_.emplace_back();
    planned.name = message.name;
    planned.multiplexor = message.multiplexorIndex();
    for (const dbc::Signal& signal : message.signals) {
      PlannedSignal& p = planned.signals.emplace_back();
      p.signal = &signal;
      p.prefix = " " + signal.name + "=";
      p.bytes = signal.bytesNeeded();
      p.motorola = signal.motorola;
      p.firstByte = static_cast<std::uint8_t>(signal.startBit / 8);
      p.length = static_cast<std::uint8_t>(signal.length);
      // Intel: bits startBit up, the lowest at startBit % 8 of the word.
      // Motorola: from bit startBit % 8 of the first byte downwards, which
      // is big-endian order: the top bit sits 7 - startBit % 8 from the top.
      p.shift = static_cast<std::uint8_t>(signal.motorola ? 7 - signal.startBit % 8 : signal.startBit % 8);
      p.oneLoad = signal.length >= 1 && p.shift + signal.length <= 64;
      p.multiplexed = signal.muxKind == dbc::MuxKind::Multiplexed;
      p.muxValue = signal.muxValue;
    }
  }
}

std::uint64_t FrameDecoder::rawBits(const PlannedSignal& planned, const std::uint8_t* padded, std::size_t length) {
  if (!planned.oneLoad) return planned.signal->rawBits(std::span<const std::uint8_t>(padded, length));
  if (planned.motorola) {
    const std::uint64_t word = loadBigEndian(padded + planned.firstByte) << planned.shift;
    return word >> (64 - planned.length);
  }
  const std::uint64_t word = loadLittleEndian(padded + planned.firstByte) >> planned.shift;
  return planned.length >= 64 ? word : word & ((std::uint64_t{1} << planned.length) - 1);
}

bool FrameDecoder::decode(const hal::CanFrame& frame, platform::OutputBuffer& out) const {
  const dbc::Message* message = database_.findMessage(frame.id, frame.isExtended());
  if (message == nullptr) return false;
  const PlannedMessage& planned = messages_[static_cast<std::size_t>(message - database_.messages.data())];

  // A remote frame asks for data and carries none. Bits past the payload
  // (and past 64 bytes) read as 0, as the codec reads them.
  const std::size_t length = frame.isRemote() ? 0 : frame.length;
  std::uint8_t padded[64 + 8] = {};
  std::memcpy(padded, frame.data.data(), length);

  out.appendHex(frame.id);
  out.append(' ');
  out.append(planned.name);
  bool muxKnown = false;
  std::uint64_t muxRaw = 0;
  if (planned.multiplexor >= 0) {
    const PlannedSignal& multiplexor = planned.signals[static_cast<std::size_t>(planned.multiplexor)];
    muxKnown = length >= multiplexor.bytes;
    if (muxKnown) muxRaw = rawBits(multiplexor, padded, length);
  }
  for (const PlannedSignal& signal : planned.signals) {
    if (length < signal.bytes) continue;
    if (signal.multiplexed && (!muxKnown || muxRaw != std::uint64_t{signal.muxValue})) continue;
    const dbc::Signal& s = *signal.signal;
    const double value = s.decodeRawBits(rawBits(signal, padded, length)) * s.factor + s.offset;
    out.append(signal.prefix);
    out.appendGeneral(value, 10);
  }
  out.append('\n');
  return true;
}

} // namespace q7::tools
