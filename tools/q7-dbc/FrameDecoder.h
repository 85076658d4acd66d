#pragma once

#include <bit>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "dbc/Database.h"
#include "platform/CanFrame.h"
#include "platform/OutputBuffer.h"

namespace q7::tools {

// The messages of a database laid out for decoding many frames: for each
// signal the shifts that take its bits out of the payload with one or two
// word operations, its kind of number and its " NAME=" text; for each message
// a bound of its output line, so that a line is written with no check per
// piece. Prints what the signal codec gives as printf's "%.10g" writes it
// wherever that holds every digit the value has; a value with more digits
// gets them all (see writeLongValue).
class FrameDecoder {
public:
  // The database must outlive the decoder.
  explicit FrameDecoder(const dbc::Database& database);

  // Appends "ID NAME SIGNAL=VALUE ...\n" for a frame of a message of the
  // database; false (nothing appended) for a frame of no message.
  bool decode(const hal::CanFrame& frame, platform::OutputBuffer& out) const;
  // The same for a frame of at most eight bytes given as a little-endian
  // word (byte 0 lowest, bytes past `length` zero).
  bool decodeClassic(std::uint32_t id, bool extended, std::uint64_t payload, std::size_t length,
                     platform::OutputBuffer& out) const;

private:
  static constexpr std::size_t kShortText = 48; // names copied with one store of this size
  static constexpr std::size_t kNumberChars = 32;

  enum class Kind : std::uint8_t {
    Unsigned,       // unscaled: the integer, which is "%.10g" below 10^10
    Signed,
    ScaledUnsigned, // raw * factor + offset
    ScaledSigned,
    Floating,       // IEEE bits, or anything else the codec decodes itself
  };
  struct Text {
    std::string text;
    char shortText[kShortText] = {}; // the text again, when it fits
  };
  // What decoding a signal needs, in one cache line: a frame touches a few
  // of the many signals of a large database, each once.
  static constexpr std::size_t kPrefixChars = 35; // " NAME=" of names up to 33 characters
  static constexpr std::uint8_t kLongPrefix = 0xFF;
  static constexpr std::uint8_t kNoExact = 0xFF;
  static constexpr std::uint8_t kInWord = 1;
  static constexpr std::uint8_t kMotorola = 2;
  static constexpr std::uint8_t kMultiplexed = 4;
  struct alignas(64) PlannedSignal {
    // Scaled values of few decimals: raw * scaledFactor + scaledOffset is
    // the value times 10^decimals, exact in integers; from exactDigits
    // digits on (kNoExact: never) it is what printf writes for the value
    // computed in doubles (see exactFrom in the .cpp).
    std::int64_t scaledFactor = 0;
    std::int64_t scaledOffset = 0;
    std::uint32_t muxValue = 0;
    std::uint16_t bytes = 0; // the frame length it needs
    Kind kind = Kind::Floating;
    // Within the first eight bytes, the raw bits are
    // (word << leftShift) >> (64 - length), with the little-endian word of
    // the payload for Intel and the big-endian one for Motorola.
    std::uint8_t leftShift = 0;
    std::uint8_t length = 0;
    std::uint8_t flags = 0; // kInWord, kMotorola, kMultiplexed
    // Decimals of factor and offset, which scaled values mostly keep; -1
    // when they have too many.
    std::int8_t decimals = -1;
    std::uint8_t exactDigits = kNoExact;
    std::uint8_t prefixSize = 0; // kLongPrefix: the prefix is in the signal's ColdSignal
    char prefix[kPrefixChars] = {}; // " NAME=", copied with one store of this size

    bool inWord() const { return flags & kInWord; }
    bool motorola() const { return flags & kMotorola; }
    bool multiplexed() const { return flags & kMultiplexed; }
  };
  static_assert(sizeof(PlannedSignal) == 64);
  // The rest, for long names, long frames and the codec's own decoding.
  struct ColdSignal {
    const dbc::Signal* signal = nullptr;
    double factor = 1.0;
    double offset = 0.0;
    std::string prefix;
    // Scaled values of a magnitude from longFrom on may have more than ten
    // digits (see writeLongValue).
    double longFrom = 0.0;
    // The decimal a scaled value stands for is (raw * exactFactor +
    // exactOffset) / 10^exactDecimals when exactDecimals >= 0.
    std::int64_t exactFactor = 0;
    std::int64_t exactOffset = 0;
    std::int8_t exactDecimals = -1;
    // Otherwise the decimals down to which the factor (and offset) resolve a value.
    std::int8_t resolvedDecimals = 0;
    bool doubleBits = false; // a double signal: its shortest text counts
    // Longer frames: where its bits lie within the eight bytes from
    // firstByte, one 64-bit load with a shift in place of the bit walk.
    bool oneLoad = false;
    std::uint8_t firstByte = 0;
    std::uint8_t shift = 0; // Intel: right shift of the little-endian word; Motorola: left shift of the big-endian one
  };
  struct PlannedMessage {
    Text name; // " NAME"
    std::vector<PlannedSignal> signals;
    std::vector<ColdSignal> cold; // beside signals
    int multiplexor = -1; // position in signals
    std::size_t maxLine = 0; // bytes the longest line may take, with the overhang of fixed-size copies
  };

  static std::uint64_t wordBits(const PlannedSignal& planned, std::uint64_t little, std::uint64_t big) {
    const std::uint64_t word = planned.motorola() ? big : little;
    return (word << planned.leftShift) >> (64 - planned.length);
  }
  // The signal's raw bits from a frame copied into eight zero bytes more.
  static std::uint64_t rawBits(const PlannedSignal& planned, const ColdSignal& cold, const std::uint8_t* padded,
                               std::size_t length) {
    if (!cold.oneLoad) return cold.signal->rawBits(std::span<const std::uint8_t>(padded, length));
    if (planned.motorola()) {
      const std::uint64_t word = loadBigEndian(padded + cold.firstByte) << cold.shift;
      return word >> (64 - planned.length);
    }
    const std::uint64_t word = loadLittleEndian(padded + cold.firstByte) >> cold.shift;
    return planned.length >= 64 ? word : word & ((std::uint64_t{1} << planned.length) - 1);
  }
  static std::uint64_t loadLittleEndian(const std::uint8_t* bytes) {
    std::uint64_t value;
    std::memcpy(&value, bytes, sizeof value);
    return std::endian::native == std::endian::little ? value : __builtin_bswap64(value);
  }
  static std::uint64_t loadBigEndian(const std::uint8_t* bytes) {
    std::uint64_t value;
    std::memcpy(&value, bytes, sizeof value);
    return std::endian::native == std::endian::big ? value : __builtin_bswap64(value);
  }
  static char* writeText(char* out, const Text& text) {
    if (text.text.size() <= kShortText)
      std::memcpy(out, text.shortText, kShortText);
    else
      std::memcpy(out, text.text.data(), text.text.size());
    return out + text.text.size();
  }
  // Two's complement of the signal's length, as the codec extends it.
  static std::int64_t extend(std::uint64_t raw, unsigned length) {
    const unsigned unused = 64u - length;
    return static_cast<std::int64_t>(raw << unused) >> unused;
  }
  // The exact integer path covers magnitudes from 10^(exactDigits - 1) up to
  // ten digits.
  static bool exactFits(std::uint64_t exact, const PlannedSignal& planned) {
    static constexpr std::uint64_t kLowest[] = {0, 1, 10, 100, 1000, 10000, 100000, 1000000, 10000000,
                                                100000000, 1000000000};
    const std::uint64_t lowest = kLowest[planned.exactDigits];
    return exact - lowest < 10000000000ull - lowest;
  }
  static void planExact(PlannedSignal& planned, const dbc::Signal& signal);
  static char* writePrefix(char* out, const PlannedSignal& planned, const ColdSignal& cold) {
    if (planned.prefixSize != kLongPrefix) {
      std::memcpy(out, planned.prefix, kPrefixChars);
      return out + planned.prefixSize;
    }
    std::memcpy(out, cold.prefix.data(), cold.prefix.size());
    return out + cold.prefix.size();
  }
  static char* writeValue(char* out, const PlannedSignal& planned, const ColdSignal& cold, std::uint64_t raw);
  static void planLongValues(ColdSignal& cold, const PlannedSignal& planned, const dbc::Signal& signal);
  static char* writeLongInteger(char* out, std::uint64_t magnitude, bool negative);
  static char* writeLongValue(char* out, const PlannedSignal& planned, const ColdSignal& cold, std::uint64_t raw,
                              double value);
  static char* writeLongDouble(char* out, double value);
  static char* writeHex(char* out, std::uint32_t value);

  const PlannedMessage* find(std::uint32_t id, bool extended) const;

  std::vector<PlannedMessage> messages_; // as the database's messages
  // Standard identifiers straight to their position (-1: none); extended
  // ones through an open-addressed table, kExtendedEmpty where none.
  std::vector<std::int32_t> standardMessages_;
  static constexpr std::uint32_t kExtendedEmpty = 0xFFFFFFFFu;
  std::vector<std::uint32_t> extendedIds_;
  std::vector<std::int32_t> extendedMessages_;
  unsigned extendedShift_ = 32; // 32 - log2 of the table size
};

} // namespace q7::tools
