#pragma once

#include <bit>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

#include "dbc/Database.h"
#include "platform/CanFrame.h"
#include "platform/OutputBuffer.h"

namespace q7::tools {

// The messages of a database laid out for decoding many frames: for each
// signal the bytes it needs and, where its bits lie within eight bytes, one
// 64-bit load with a shift in place of the bit walk. Prints exactly what the
// signal codec gives, formatted as printf's "%.10g".
class FrameDecoder {
public:
  // The database must outlive the decoder.
  explicit FrameDecoder(const dbc::Database& database);

  // Appends "ID NAME SIGNAL=VALUE ...\n" for a frame of a message of the
  // database; false (nothing appended) for a frame of no message.
  bool decode(const hal::CanFrame& frame, platform::OutputBuffer& out) const;

private:
  struct PlannedSignal {
    const dbc::Signal* signal = nullptr;
    std::string prefix;      // " NAME="
    // The prefix again, for a copy of fixed size, when it fits.
    char shortPrefix[platform::OutputBuffer::kShortText] = {};
    std::size_t bytes = 0;   // the frame length it needs
    bool oneLoad = false;    // its bits lie within the eight bytes from firstByte
    bool motorola = false;
    std::uint8_t firstByte = 0;
    std::uint8_t shift = 0; // Intel: right shift of the little-endian word; Motorola: left shift of the big-endian one
    std::uint8_t length = 0;
    // Unscaled integer of at most 33 bits: its value below 10^10 is printed
    // as the integer, which is what "%.10g" gives.
    bool plainInteger = false;
    bool isSigned = false;
    bool multiplexed = false;
    std::uint32_t muxValue = 0;
  };
  struct PlannedMessage {
    std::string name;
    char shortName[platform::OutputBuffer::kShortText] = {}; // when it fits
    std::vector<PlannedSignal> signals;
    int multiplexor = -1; // position in signals
  };

  // The signal's raw bits from a frame copied into eight zero bytes more.
  static std::uint64_t rawBits(const PlannedSignal& planned, const std::uint8_t* padded, std::size_t length) {
    if (!planned.oneLoad) return slowRawBits(planned, padded, length);
    if (planned.motorola) {
      const std::uint64_t word = loadBigEndian(padded + planned.firstByte) << planned.shift;
      return word >> (64 - planned.length);
    }
    const std::uint64_t word = loadLittleEndian(padded + planned.firstByte) >> planned.shift;
    return planned.length >= 64 ? word : word & ((std::uint64_t{1} << planned.length) - 1);
  }
  static void appendText(platform::OutputBuffer& out, const std::string& text, const char* shortText) {
    if (text.size() <= platform::OutputBuffer::kShortText)
      out.appendShort(shortText, text.size());
    else
      out.append(text);
  }
  static std::uint64_t slowRawBits(const PlannedSignal& planned, const std::uint8_t* padded, std::size_t length);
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

  const PlannedMessage* find(const hal::CanFrame& frame) const;

  const dbc::Database& database_;
  std::vector<PlannedMessage> messages_; // as database_.messages
  // Standard identifiers straight to their position (-1: none), spares the
  // hashing of the database's index; extended ones go through it.
  std::vector<std::int32_t> standardMessages_;
};

} // namespace q7::tools
