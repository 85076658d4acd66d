#pragma once

#include <cstddef>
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
    std::size_t bytes = 0;   // the frame length it needs
    bool oneLoad = false;    // its bits lie within the eight bytes from firstByte
    bool motorola = false;
    std::uint8_t firstByte = 0;
    std::uint8_t shift = 0; // Intel: right shift of the little-endian word; Motorola: left shift of the big-endian one
    std::uint8_t length = 0;
    bool multiplexed = false;
    std::uint32_t muxValue = 0;
  };
  struct PlannedMessage {
    std::string name;
    std::vector<PlannedSignal> signals;
    int multiplexor = -1; // position in signals
  };

  // The signal's raw bits from a frame copied into eight zero bytes more.
  static std::uint64_t rawBits(const PlannedSignal& planned, const std::uint8_t* padded, std::size_t length);

  const dbc::Database& database_;
  std::vector<PlannedMessage> messages_; // as database_.messages
};

} // namespace q7::tools
