#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "xcp/Transport.h"

namespace q7::xcp {

// XCP on a serial line: each packet travels as a zero byte, the COBS encoding
// of the packet followed by its CRC-16/CCITT-FALSE (low byte first), and a
// zero byte. Every byte outside a frame is console text. Both the master's
// transport and the simulated ECU frame and unframe with these functions.

// Encoded bytes a receiver buffers for one frame before it gives up on it.
inline constexpr std::size_t kSerialFrameCapacity = 65798;

// Polynomial 0x1021, initial value 0xFFFF, no reflection, no final XOR.
std::uint16_t crc16CcittFalse(Bytes data);

// Bytes on the line for a packet of n bytes, both delimiters included.
constexpr std::size_t serialFrameSize(std::size_t n) { return n + 5 + (n + 2) / 254; }

// Appends the whole frame of one packet to out.
void appendSerialFrame(std::vector<std::uint8_t>& out, Bytes packet);

// The encoded bytes between two delimiters: when they hold a packet whose CRC
// matches, decodes it in place at the start of the span and returns its
// length. Otherwise the bytes are left as they were (they become text).
std::optional<std::size_t> decodeSerialFrame(std::span<std::uint8_t> frame);

// Splits the bytes of a line into packets and text. Packets are handed over
// as views into the receiver's frame buffer as their frames close; text
// collects in text() until the owner takes it. No allocation per packet.
class SerialFrameReceiver {
public:
  SerialFrameReceiver() : frame_(kSerialFrameCapacity) {}

  // onPacket(Bytes packet) runs for each frame that passes its check.
  template <class OnPacket>
  void feed(Bytes bytes, OnPacket&& onPacket) {
    for (const std::uint8_t b : bytes) {
      if (!inFrame_) {
        if (b != 0) text_.push_back(static_cast<char>(b));
        else startFrame();
      } else if (b != 0) {
        if (length_ == frame_.size()) overflow(b);
        else frame_[length_++] = b;
      } else if (length_ > 0) {
        // Runs of zero bytes are empty frames and carry nothing.
        if (auto n = decodeSerialFrame({frame_.data(), length_})) {
          onPacket(Bytes(frame_.data(), *n));
          leaveFrame();
        } else {
          reject();
        }
      }
    }
  }

  bool inFrame() const { return inFrame_; }
  // After a silence on the line: a partial frame becomes text and the
  // receiver waits for the next opening zero.
  void abandonFrame();

  std::string& text() { return text_; }
  // Frames turned into text: failed check, too long, or abandoned.
  std::uint64_t malformed() const { return malformed_; }

private:
  void startFrame() {
    inFrame_ = true;
    length_ = 0;
  }
  void leaveFrame() {
    inFrame_ = false;
    length_ = 0;
  }
  void overflow(std::uint8_t b);
  // The closing zero of a rejected frame opens the next one.
  void reject();

  std::vector<std::uint8_t> frame_;
  std::size_t length_ = 0;
  bool inFrame_ = false;
  std::string text_;
  std::uint64_t malformed_ = 0;
};

} // namespace q7::xcp
