#include "tools/q7-dbc/FrameDecoder.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

namespace q7::tools {

namespace {

std::uint32_t extendedSlot(std::uint32_t id, unsigned shift) { return (id * 0x9E3779B1u) >> shift; }

__extension__ typedef __int128 Signed128;
__extension__ typedef unsigned __int128 Unsigned128;

// The decimal digits of a magnitude (at least one), into `digits`; returns
// their count.
int decimalDigits(Unsigned128 magnitude, char (&digits)[40]) {
  char reversed[40];
  int count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + static_cast<int>(magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  for (int i = 0; i < count; ++i) digits[i] = reversed[count - 1 - i];
  return count;
}

// The digits without the trailing zeros: how many "%.Ng" needs for them.
int significantDigits(const char* digits, int count) {
  while (count > 1 && digits[count - 1] == '0') --count;
  return count;
}

// What "%.10g" writes, the decoder's text for every value of ten digits or
// fewer.
char* writeTenDigits(char* out, double value) { return platform::formatGeneral(out, out + 32, value, 10); }

} // namespace

FrameDecoder::FrameDecoder(const dbc::Database& database) : standardMessages_(0x800, -1) {
  std::vector<std::uint32_t> extended;
  for (const dbc::Message& message : database.messages)
    if (message.extended) extended.push_back(message.id);
  std::size_t slots = 2;
  extendedShift_ = 31;
  while (slots < 2 * extended.size()) {
    slots *= 2;
    --extendedShift_;
  }
  extendedIds_.assign(slots, kExtendedEmpty);
  extendedMessages_.assign(slots, -1);
  // Positions as the database's own look-up gives them, so that repeated
  // identifiers resolve as there.
  for (std::uint32_t id = 0; id < 0x800; ++id)
    if (const dbc::Message* message = database.findMessage(id, false))
      standardMessages_[id] = static_cast<std::int32_t>(message - database.messages.data());
  for (std::uint32_t id : extended) {
    const dbc::Message* message = database.findMessage(id, true);
    if (message == nullptr || id == kExtendedEmpty) continue;
    std::uint32_t slot = extendedSlot(id, extendedShift_);
    while (extendedIds_[slot] != kExtendedEmpty && extendedIds_[slot] != id) slot = (slot + 1) & (slots - 1);
    extendedIds_[slot] = id;
    extendedMessages_[slot] = static_cast<std::int32_t>(message - database.messages.data());
  }

  const auto makeText = [](std::string text) {
    Text made;
    made.text = std::move(text);
    if (made.text.size() <= kShortText) std::memcpy(made.shortText, made.text.data(), made.text.size());
    return made;
  };
  messages_.reserve(database.messages.size());
  for (const dbc::Message& message : database.messages) {
    PlannedMessage& planned = messages_.emplace_back();
    planned.name = makeText(" " + message.name);
    planned.multiplexor = message.multiplexorIndex();
    planned.maxLine = 8 + std::max(planned.name.text.size(), kShortText) + 1;
    planned.cold.reserve(message.signals.size());
    for (const dbc::Signal& signal : message.signals) {
      PlannedSignal& p = planned.signals.emplace_back();
      ColdSignal& cold = planned.cold.emplace_back();
      cold.signal = &signal;
      cold.prefix = " " + signal.name + "=";
      if (cold.prefix.size() <= kPrefixChars) {
        std::memcpy(p.prefix, cold.prefix.data(), cold.prefix.size());
        p.prefixSize = static_cast<std::uint8_t>(cold.prefix.size());
      } else {
        p.prefixSize = kLongPrefix;
      }
      planned.maxLine += std::max(cold.prefix.size(), kPrefixChars) + kNumberChars;
      p.bytes = static_cast<std::uint16_t>(std::min<std::size_t>(signal.bytesNeeded(), 0xFFFF));
      p.length = static_cast<std::uint8_t>(signal.length);
      cold.factor = signal.factor;
      cold.offset = signal.offset;
      const int factorDecimals = platform::shortDecimals(signal.factor);
      const int offsetDecimals = platform::shortDecimals(signal.offset);
      p.decimals = static_cast<std::int8_t>(factorDecimals < 0 || offsetDecimals < 0
                                                ? -1
                                                : std::max(factorDecimals, offsetDecimals));
      if (signal.motorola) p.flags |= kMotorola;
      if (signal.muxKind == dbc::MuxKind::Multiplexed) p.flags |= kMultiplexed;
      p.muxValue = signal.muxValue;
      // Intel: bits startBit up, the lowest at startBit % 8 of the word.
      // Motorola: from bit startBit % 8 of the first byte downwards, which
      // is big-endian order: the top bit sits 7 - startBit % 8 from the top.
      cold.firstByte = static_cast<std::uint8_t>(signal.startBit / 8);
      cold.shift = static_cast<std::uint8_t>(signal.motorola ? 7 - signal.startBit % 8 : signal.startBit % 8);
      cold.oneLoad = signal.length >= 1 && signal.length <= 64 && cold.shift + signal.length <= 64;
      const unsigned top = signal.motorola ? signal.startBit / 8 * 8u + cold.shift : signal.startBit;
      const bool inWord = signal.length >= 1 && signal.length <= 64 && top + signal.length <= 64;
      if (inWord) p.flags |= kInWord;
      if (inWord)
        p.leftShift = static_cast<std::uint8_t>(signal.motorola ? top : 64 - top - signal.length);

      const bool integer = signal.valueType == dbc::ValueType::Unsigned || signal.valueType == dbc::ValueType::Signed;
      const bool isSigned = signal.valueType == dbc::ValueType::Signed;
      // An offset of -0 would turn a raw 0 into +0 as well, but stays out.
      const bool unscaled = signal.factor == 1.0 && signal.offset == 0.0 && !std::signbit(signal.offset);
      if (!integer || signal.length < 1 || signal.length > 64)
        p.kind = Kind::Floating;
      else if (unscaled)
        p.kind = isSigned ? Kind::Signed : Kind::Unsigned;
      else
        p.kind = isSigned ? Kind::ScaledSigned : Kind::ScaledUnsigned;
      if ((p.kind == Kind::ScaledSigned || p.kind == Kind::ScaledUnsigned) && p.decimals >= 0)
        planExact(p, signal);
      planLongValues(cold, p, signal);
    }
  }
}

// The integer path for a scaled signal of factor F / 10^k and offset
// O / 10^k (k its decimals, F and O integers near factor and offset times
// 10^k): raw * F + O is the decimal D the value stands for, times 10^k. The
// value the codec computes in doubles, raw * factor + offset, lies within
// `bound` of D for every raw value of the signal: the distances of factor
// and offset from F / 10^k and O / 10^k, times the raw value, and two
// roundings. printf's ten digits round such a value to D itself when the
// bound is below half a step of ten digits at D's magnitude (a decade less,
// for D a power of ten and the value below it), 10^(n - 1 - k - 10) / 2 for
// D of n digits; D has at most ten digits and, as printf writes the fixed
// form from 10^-4 on, at least k - 3. So from some digit count on the
// integer alone gives the text; smaller magnitudes, where the doubles may
// have cancelled, go the double way.
void FrameDecoder::planExact(PlannedSignal& planned, const dbc::Signal& signal) {
  if (signal.length > 52 || planned.decimals < 0 || planned.decimals > platform::kMaxShortDecimals) return;
  const int decimals = planned.decimals;
  const double scale = std::pow(10.0, decimals); // exact up to 10^22
  const double factor = std::nearbyint(signal.factor * scale);
  const double offset = std::nearbyint(signal.offset * scale);
  const bool isSigned = planned.kind == Kind::ScaledSigned;
  const double rawMax = isSigned ? std::ldexp(1.0, signal.length - 1) : std::ldexp(1.0, signal.length) - 1.0;
  if (!(rawMax * std::fabs(factor) + std::fabs(offset) < 1e18)) return; // no overflow of 64 bits
  // The fused multiply-add gives each distance with one rounding only.
  const double factorError = std::fabs(std::fma(signal.factor, scale, -factor)) / scale;
  const double offsetError = std::fabs(std::fma(signal.offset, scale, -offset)) / scale;
  const double bound = 2.0 * (rawMax * factorError + offsetError) +
                       0x1p-51 * (2.0 * rawMax * std::fabs(signal.factor) + std::fabs(signal.offset));
  if (!std::isfinite(bound)) return;
  // A margin of two on top of the half step.
  int digits = std::max(1, decimals - 3);
  while (digits <= 10 && !(bound * 4.0 < std::pow(10.0, digits - 1 - decimals - 10))) ++digits;
  if (digits > 10) return;
  planned.scaledFactor = static_cast<std::int64_t>(factor);
  planned.scaledOffset = static_cast<std::int64_t>(offset);
  planned.exactDigits = static_cast<std::uint8_t>(digits);
}

const FrameDecoder::PlannedMessage* FrameDecoder::find(std::uint32_t id, bool extended) const {
  if (!extended) {
    if (id >= standardMessages_.size()) return nullptr;
    const std::int32_t position = standardMessages_[id];
    return position < 0 ? nullptr : &messages_[static_cast<std::size_t>(position)];
  }
  if (id == kExtendedEmpty) return nullptr;
  const std::size_t mask = extendedIds_.size() - 1;
  for (std::uint32_t slot = extendedSlot(id, extendedShift_);; slot = (slot + 1) & mask) {
    if (extendedIds_[slot] == id) return &messages_[static_cast<std::size_t>(extendedMessages_[slot])];
    if (extendedIds_[slot] == kExtendedEmpty) return nullptr;
  }
}

char* FrameDecoder::writeHex(char* out, std::uint32_t value) {
  if constexpr (std::endian::native != std::endian::little) {
    const int digits = (32 - std::countl_zero(value | 1u) + 3) / 4;
    for (int i = digits - 1; i >= 0; --i) {
      out[i] = "0123456789ABCDEF"[value & 0xFu];
      value >>= 4;
    }
    return out + digits;
  }
  // The eight nibbles spread to eight bytes, the lowest in byte 0, turned
  // into digits all at once; the leading zeros are shifted out and eight
  // bytes stored whatever the length, so no branch depends on it.
  std::uint64_t nibbles = value;
  nibbles = ((nibbles & 0xFFFF0000u) << 16) | (nibbles & 0xFFFFu);
  nibbles = ((nibbles & 0x0000FF000000FF00ull) << 8) | (nibbles & 0x000000FF000000FFull);
  nibbles = ((nibbles & 0x00F000F000F000F0ull) << 4) | (nibbles & 0x000F000F000F000Full);
  const std::uint64_t letters = ((nibbles + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;
  const std::uint64_t chars = __builtin_bswap64(nibbles + 0x3030303030303030ull + letters * 7);
  const int digits = (32 - std::countl_zero(value | 1u) + 3) / 4;
  const std::uint64_t shifted = chars >> (8 * (8 - digits));
  std::memcpy(out, &shifted, 8);
  return out + digits;
}

// Every value is printed as "%.10g" writes it where that holds all its
// digits, and otherwise with all of them: the integer of an unscaled signal
// in full; a scaled value down to the last decimal of its factor and offset
// (exactly, from integers, where both have few decimals; otherwise rounded
// there from the double), at most 17 significant digits except for a whole
// number; a double signal with the shortest text that reads back.
void FrameDecoder::planLongValues(ColdSignal& cold, const PlannedSignal& planned, const dbc::Signal& signal) {
  cold.doubleBits = planned.kind == Kind::Floating && signal.valueType == dbc::ValueType::Double;
  cold.longFrom = std::numeric_limits<double>::infinity();
  if (planned.kind != Kind::ScaledUnsigned && planned.kind != Kind::ScaledSigned) return;
  const int factorDecimals = platform::shortDecimals(signal.factor);
  const int offsetDecimals = platform::shortDecimals(signal.offset);
  const double rawMax = planned.kind == Kind::ScaledSigned ? std::ldexp(1.0, signal.length - 1)
                                                           : std::ldexp(1.0, signal.length);
  int decimals = -1;
  if (factorDecimals >= 0 && offsetDecimals >= 0) {
    const int k = std::max(factorDecimals, offsetDecimals);
    const double scale = std::pow(10.0, k);
    const double factor = std::nearbyint(signal.factor * scale);
    const double offset = std::nearbyint(signal.offset * scale);
    // At most 30 digits, so that the widest text fits kNumberChars.
    if (rawMax * std::fabs(factor) + std::fabs(offset) < 1e30) {
      cold.exactFactor = static_cast<std::int64_t>(factor);
      cold.exactOffset = static_cast<std::int64_t>(offset);
      cold.exactDecimals = static_cast<std::int8_t>(k);
      decimals = k;
    }
  }
  if (decimals < 0) {
    // The decade of the factor's first digit: a step of the factor changes
    // the value there, so the digits down to it tell values apart.
    int resolved = 0;
    if (std::isfinite(signal.factor) && signal.factor != 0.0)
      resolved = std::max(0, -static_cast<int>(std::floor(std::log10(std::fabs(signal.factor)))));
    resolved = std::max(resolved, offsetDecimals);
    cold.resolvedDecimals = static_cast<std::int8_t>(std::min(resolved, 100));
    decimals = cold.resolvedDecimals;
  }
  // More than ten digits need a magnitude of 10^(10 - decimals) at least.
  cold.longFrom = std::pow(10.0, 10 - decimals);
}

char* FrameDecoder::writeLongInteger(char* out, std::uint64_t magnitude, bool negative) {
  char digits[40];
  const int count = decimalDigits(magnitude, digits);
  if (significantDigits(digits, count) <= 10) {
    const double value = static_cast<double>(magnitude);
    return writeTenDigits(out, negative ? -value : value);
  }
  if (negative) *out++ = '-';
  std::memcpy(out, digits, static_cast<std::size_t>(count));
  return out + count;
}

char* FrameDecoder::writeLongValue(char* out, const PlannedSignal& planned, const ColdSignal& cold, std::uint64_t raw,
                                   double value) {
  const auto tenDigits = [&] {
    return platform::formatGeneralDecimals(out, out + kNumberChars, value, 10, planned.decimals);
  };
  if (cold.exactDecimals >= 0) {
    const Signed128 rawValue =
        planned.kind == Kind::ScaledSigned ? Signed128{extend(raw, planned.length)} : Signed128{raw};
    const Signed128 exact = rawValue * cold.exactFactor + cold.exactOffset;
    const bool negative = exact < 0;
    char digits[40];
    const int count = decimalDigits(static_cast<Unsigned128>(negative ? -exact : exact), digits);
    if (significantDigits(digits, count) <= 10) return tenDigits();
    const int decimals = cold.exactDecimals;
    if (decimals > 0 && count > 17) return platform::formatGeneral(out, out + kNumberChars, value, 17);
    // At least eleven digits, so the integer part has one at least.
    char* p = out;
    if (negative) *p++ = '-';
    const int integerDigits = count - decimals;
    std::memcpy(p, digits, static_cast<std::size_t>(integerDigits));
    p += integerDigits;
    int fraction = decimals;
    while (fraction > 0 && digits[integerDigits + fraction - 1] == '0') --fraction;
    if (fraction > 0) {
      *p++ = '.';
      std::memcpy(p, digits + integerDigits, static_cast<std::size_t>(fraction));
      p += fraction;
    }
    return p;
  }
  // Rounded at the factor's decade: the digits up to there, if ten do not
  // hold them all.
  if (!std::isfinite(value)) return tenDigits();
  const int digits = static_cast<int>(std::floor(std::log10(std::fabs(value)))) + 1 + cold.resolvedDecimals;
  if (!(digits > 10)) return tenDigits();
  const int precision = std::min(digits, 17);
  char scientific[48];
  const auto written =
      std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific, precision - 1);
  // "d.ddddde+XX": digits past the tenth that are all zero change nothing.
  const char* mantissa = scientific + (value < 0 ? 1 : 0);
  bool moreThanTen = false;
  for (const char* c = mantissa + 11; c < written.ptr && *c != 'e'; ++c) moreThanTen = moreThanTen || *c != '0';
  if (!moreThanTen) return tenDigits();
  return platform::formatGeneral(out, out + kNumberChars, value, precision);
}

char* FrameDecoder::writeLongDouble(char* out, double value) {
  char shortest[48];
  // Scientific: the fixed form of a large value writes every digit of its
  // exact binary value, not the shortest ones.
  const auto written = std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::scientific);
  // Its significant digits: those of the mantissa without leading and
  // trailing zeros.
  int first = -1;
  int last = -1;
  int position = 0;
  for (const char* c = shortest; c < written.ptr && *c != 'e'; ++c) {
    if (*c < '0' || *c > '9') continue;
    if (*c != '0') {
      if (first < 0) first = position;
      last = position;
    }
    ++position;
  }
  const int digits = first < 0 ? 1 : last - first + 1;
  if (digits <= 10) return writeTenDigits(out, value);
  return platform::formatGeneral(out, out + kNumberChars, value, digits);
}

char* FrameDecoder::writeValue(char* out, const PlannedSignal& planned, const ColdSignal& cold, std::uint64_t raw) {
  const auto extendRaw = [&] { return extend(raw, planned.length); };
  switch (planned.kind) {
  case Kind::Unsigned:
    if (raw < 10000000000ull) return platform::formatInteger(out, static_cast<long long>(raw));
    return writeLongInteger(out, raw, false);
  case Kind::Signed: {
    const std::int64_t value = extendRaw();
    if (value < 10000000000ll && value > -10000000000ll) return platform::formatInteger(out, value);
    return writeLongInteger(out, value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value),
                            value < 0);
  }
  case Kind::ScaledUnsigned:
  case Kind::ScaledSigned: {
    const double rawValue =
        planned.kind == Kind::ScaledSigned ? static_cast<double>(extendRaw()) : static_cast<double>(raw);
    const double value = rawValue * cold.factor + cold.offset;
    if (std::fabs(value) >= cold.longFrom) return writeLongValue(out, planned, cold, raw, value);
    return platform::formatGeneralDecimals(out, out + kNumberChars, value, 10, planned.decimals);
  }
  case Kind::Floating:
    break;
  }
  const double value = cold.signal->decodeRawBits(raw) * cold.factor + cold.offset;
  if (cold.doubleBits && std::isfinite(value)) return writeLongDouble(out, value);
  return writeTenDigits(out, value);
}

bool FrameDecoder::decodeClassic(std::uint32_t id, bool extended, std::uint64_t payload, std::size_t length,
                                 platform::OutputBuffer& out) const {
  const PlannedMessage* found = find(id, extended);
  if (found == nullptr) return false;
  const PlannedMessage& planned = *found;
  const std::uint64_t big = __builtin_bswap64(payload); // byte 0 on top
  // Pointers of their own: the compiler must assume that the characters
  // written below could change anything reached through `planned`.
  const PlannedSignal* const signals = planned.signals.data();
  const ColdSignal* const cold = planned.cold.data();
  const std::size_t count = planned.signals.size();
  const auto raw = [&](std::size_t index) {
    if (signals[index].inWord()) return wordBits(signals[index], payload, big);
    std::uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(payload >> (8 * i));
    return cold[index].signal->rawBits(std::span<const std::uint8_t>(bytes, length));
  };

  char* p = out.claim(planned.maxLine);
  p = writeHex(p, id);
  p = writeText(p, planned.name);
  bool muxKnown = false;
  std::uint64_t muxRaw = 0;
  if (planned.multiplexor >= 0) {
    const auto index = static_cast<std::size_t>(planned.multiplexor);
    muxKnown = length >= signals[index].bytes;
    if (muxKnown) muxRaw = raw(index);
  }
  for (std::size_t i = 0; i < count; ++i) {
    const PlannedSignal& signal = signals[i];
    if (length < signal.bytes) continue;
    if (signal.multiplexed() && (!muxKnown || muxRaw != std::uint64_t{signal.muxValue})) continue;
    // Everything read before the first character is written.
    const std::uint64_t bits = raw(i);
    const Kind kind = signal.kind;
    std::uint64_t exact = 0;
    bool negative = false;
    if (signal.exactDigits != kNoExact) {
      const std::int64_t value =
          (kind == Kind::ScaledSigned ? extend(bits, signal.length) : static_cast<std::int64_t>(bits)) *
              signal.scaledFactor +
          signal.scaledOffset;
      negative = value < 0;
      exact = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
      if (!exactFits(exact, signal)) exact = 0;
    }
    const int decimals = signal.decimals;
    p = writePrefix(p, signal, cold[i]);
    // The most frequent cases without a call.
    if (kind == Kind::Unsigned && bits < 1000)
      p = platform::formatSmallInteger(p, static_cast<unsigned>(bits));
    else if (exact != 0)
      p = platform::formatDecimal(p, exact, negative, decimals);
    else
      p = writeValue(p, signal, cold[i], bits);
  }
  *p++ = '\n';
  out.commit(p);
  return true;
}

bool FrameDecoder::decode(const hal::CanFrame& frame, platform::OutputBuffer& out) const {
  // A remote frame asks for data and carries none.
  const std::size_t length = frame.isRemote() ? 0 : frame.length;
  if (length <= 8) {
    std::uint64_t payload = 0;
    for (std::size_t i = 0; i < length; ++i) payload |= std::uint64_t{frame.data[i]} << (8 * i);
    return decodeClassic(frame.id, frame.isExtended(), payload, length, out);
  }
  const PlannedMessage* found = find(frame.id, frame.isExtended());
  if (found == nullptr) return false;
  const PlannedMessage& planned = *found;

  // Bytes past the payload are copied too but never end up in a value: a
  // signal is printed only when the payload holds all its bits. The eight
  // bytes after the 64 let a load start at any byte.
  std::uint8_t padded[64 + 8];
  std::memcpy(padded, frame.data.data(), 64);
  std::memset(padded + 64, 0, 8);

  char* p = out.claim(planned.maxLine);
  p = writeHex(p, frame.id);
  p = writeText(p, planned.name);
  bool muxKnown = false;
  std::uint64_t muxRaw = 0;
  if (planned.multiplexor >= 0) {
    const auto index = static_cast<std::size_t>(planned.multiplexor);
    muxKnown = length >= planned.signals[index].bytes;
    if (muxKnown) muxRaw = rawBits(planned.signals[index], planned.cold[index], padded, length);
  }
  for (std::size_t i = 0; i < planned.signals.size(); ++i) {
    const PlannedSignal& signal = planned.signals[i];
    if (length < signal.bytes) continue;
    if (signal.multiplexed() && (!muxKnown || muxRaw != std::uint64_t{signal.muxValue})) continue;
    p = writePrefix(p, signal, planned.cold[i]);
    p = writeValue(p, signal, planned.cold[i], rawBits(signal, planned.cold[i], padded, length));
  }
  *p++ = '\n';
  out.commit(p);
  return true;
}

} // namespace q7::tools
