#include "tools/q7-dbc/FrameDecoder.h"

#include <cmath>
#include <cstring>
#include <span>

namespace q7::tools {

FrameDecoder::FrameDecoder(const dbc::Database& database)
    : database_(database), standardMessages_(0x800, -1) {
  for (std::uint32_t id = 0; id < 0x800; ++id)
    if (const dbc::Message* message = database.findMessage(id, false))
      standardMessages_[id] = static_cast<std::int32_t>(message - database.messages.data());
  messages_.reserve(database.messages.size());
  for (const dbc::Message& message : database.messages) {
    PlannedMessage& planned = messages_.emplace_back();
    planned.name = " " + message.name;
    if (planned.name.size() <= sizeof planned.shortName)
      std::memcpy(planned.shortName, planned.name.data(), planned.name.size());
    planned.multiplexor = message.multiplexorIndex();
    for (const dbc::Signal& signal : message.signals) {
      PlannedSignal& p = planned.signals.emplace_back();
      p.signal = &signal;
      p.prefix = " " + signal.name + "=";
      if (p.prefix.size() <= sizeof p.shortPrefix) std::memcpy(p.shortPrefix, p.prefix.data(), p.prefix.size());
      p.bytes = signal.bytesNeeded();
      p.motorola = signal.motorola;
      p.firstByte = static_cast<std::uint8_t>(signal.startBit / 8);
      p.length = static_cast<std::uint8_t>(signal.length);
      // Intel: bits startBit up, the lowest at startBit % 8 of the word.
      // Motorola: from bit startBit % 8 of the first byte downwards, which
      // is big-endian order: the top bit sits 7 - startBit % 8 from the top.
      p.shift = static_cast<std::uint8_t>(signal.motorola ? 7 - signal.startBit % 8 : signal.startBit % 8);
      p.oneLoad = signal.length >= 1 && p.shift + signal.length <= 64;
      const bool integer = signal.valueType == dbc::ValueType::Unsigned || signal.valueType == dbc::ValueType::Signed;
      p.isSigned = signal.valueType == dbc::ValueType::Signed;
      p.plainInteger = integer && signal.length <= 33 && signal.factor == 1.0 && signal.offset == 0.0 &&
                       !std::signbit(signal.offset);
      p.multiplexed = signal.muxKind == dbc::MuxKind::Multiplexed;
      p.muxValue = signal.muxValue;
    }
  }
}

std::uint64_t FrameDecoder::slowRawBits(const PlannedSignal& planned, const std::uint8_t* padded,
                                        std::size_t length) {
  return planned.signal->rawBits(std::span<const std::uint8_t>(padded, length));
}

const FrameDecoder::PlannedMessage* FrameDecoder::find(const hal::CanFrame& frame) const {
  if (!frame.isExtended() && frame.id < standardMessages_.size()) {
    const std::int32_t position = standardMessages_[frame.id];
    return position < 0 ? nullptr : &messages_[static_cast<std::size_t>(position)];
  }
  const dbc::Message* message = database_.findMessage(frame.id, frame.isExtended());
  return message == nullptr ? nullptr : &messages_[static_cast<std::size_t>(message - database_.messages.data())];
}

bool FrameDecoder::decode(const hal::CanFrame& frame, platform::OutputBuffer& out) const {
  const PlannedMessage* found = find(frame);
  if (found == nullptr) return false;
  const PlannedMessage& planned = *found;

  // A remote frame asks for data and carries none. Bytes past the payload
  // are copied too but never end up in a value: a signal is printed only when
  // the payload holds all its bits. The eight bytes after the 64 let a load
  // start at any byte.
  const std::size_t length = frame.isRemote() ? 0 : frame.length;
  std::uint8_t padded[64 + 8];
  std::memcpy(padded, frame.data.data(), 64);
  std::memset(padded + 64, 0, 8);

  out.appendHex(frame.id);
  appendText(out, planned.name, planned.shortName);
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
    appendText(out, signal.prefix, signal.shortPrefix);
    const std::uint64_t raw = rawBits(signal, padded, length);
    if (signal.plainInteger) {
      // Sign-extended as the codec does; below 2^33 in magnitude.
      std::int64_t value = static_cast<std::int64_t>(raw);
      if (signal.isSigned && ((raw >> (signal.length - 1)) & 1u))
        value = static_cast<std::int64_t>(raw | (~std::uint64_t{0} << signal.length));
      out.appendInteger(value);
      continue;
    }
    const dbc::Signal& s = *signal.signal;
    out.appendGeneral(s.decodeRawBits(raw) * s.factor + s.offset, 10);
  }
  out.append('\n');
  return true;
}

} // namespace q7::tools
