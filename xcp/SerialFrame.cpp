#include "xcp/SerialFrame.h"

#include <array>
#include <cstring>

namespace q7::xcp {
namespace {

constexpr std::array<std::uint16_t, 256> makeCrcTable() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t crc = static_cast<std::uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    table[i] = crc;
  }
  return table;
}

constexpr auto kCrcTable = makeCrcTable();

constexpr std::uint16_t crcUpdate(std::uint16_t crc, std::uint8_t b) {
  return static_cast<std::uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ b) & 0xFF]);
}

// A COBS group holds at most 254 data bytes (code 0xFF, no zero after it).
constexpr std::size_t kMaxGroup = 254;

} // namespace

std::uint16_t crc16CcittFalse(Bytes data) {
  std::uint16_t crc = 0xFFFF;
  for (const std::uint8_t b : data) crc = crcUpdate(crc, b);
  return crc;
}

void appendSerialFrame(std::vector<std::uint8_t>& out, Bytes packet) {
  const std::uint16_t crc = crc16CcittFalse(packet);
  const std::uint8_t crcBytes[2] = {static_cast<std::uint8_t>(crc & 0xFF), static_cast<std::uint8_t>(crc >> 8)};
  const std::size_t n = packet.size() + 2;
  auto at = [&](std::size_t i) { return i < packet.size() ? packet[i] : crcBytes[i - packet.size()]; };

  out.reserve(out.size() + serialFrameSize(packet.size()));
  out.push_back(0);
  std::size_t i = 0;
  for (;;) {
    const std::size_t codePos = out.size();
    out.push_back(0);
    std::size_t k = 0;
    while (i < n && at(i) != 0 && k < kMaxGroup) {
      out.push_back(at(i));
      ++i;
      ++k;
    }
    out[codePos] = static_cast<std::uint8_t>(k == kMaxGroup ? 0xFF : k + 1);
    if (i == n) break;
    if (k == kMaxGroup) continue; // a full group implies no zero: the next byte starts a group
    ++i;                          // the zero that ended the group
    if (i == n) {
      out.push_back(0x01);
      break;
    }
  }
  out.push_back(0);
}

std::optional<std::size_t> decodeSerialFrame(std::span<std::uint8_t> frame) {
  const std::size_t m = frame.size();
  if (m == 0) return std::nullopt;

  // First pass: check the structure and the CRC without touching the bytes,
  // so that a rejected frame can still be shown as the text it was. The CRC
  // runs two bytes behind the decoded stream; the last two are the CRC itself.
  std::uint16_t crc = 0xFFFF;
  std::uint8_t held[2] = {0, 0};
  std::size_t decoded = 0;
  auto push = [&](std::uint8_t b) {
    if (decoded >= 2) {
      crc = crcUpdate(crc, held[0]);
      held[0] = held[1];
      held[1] = b;
    } else {
      held[decoded] = b;
    }
    ++decoded;
  };
  for (std::size_t pos = 0;;) {
    const std::uint8_t code = frame[pos];
    if (code == 0 || pos + code > m) return std::nullopt;
    for (std::size_t j = 1; j < code; ++j) push(frame[pos + j]);
    pos += code;
    if (pos == m) break;
    if (code != 0xFF) push(0);
  }
  if (decoded < 3) return std::nullopt;
  if (crc != static_cast<std::uint16_t>(held[1] << 8 | held[0])) return std::nullopt;

  // Second pass: decode in place. The write position never passes the read
  // position, since every group gives back at most as many bytes as it takes.
  std::size_t out = 0;
  for (std::size_t pos = 0;;) {
    const std::uint8_t code = frame[pos];
    std::memmove(frame.data() + out, frame.data() + pos + 1, code - 1u);
    out += code - 1u;
    pos += code;
    if (pos == m) break;
    if (code != 0xFF) frame[out++] = 0;
  }
  return decoded - 2;
}

void SerialFrameReceiver::abandonFrame() {
  if (inFrame_ && length_ > 0) {
    ++malformed_;
    text_.append(reinterpret_cast<const char*>(frame_.data()), length_);
  }
  leaveFrame();
}

void SerialFrameReceiver::overflow(std::uint8_t b) {
  ++malformed_;
  text_.append(reinterpret_cast<const char*>(frame_.data()), length_);
  text_.push_back(static_cast<char>(b));
  leaveFrame();
}

void SerialFrameReceiver::reject() {
  ++malformed_;
  text_.append(reinterpret_cast<const char*>(frame_.data()), length_);
  length_ = 0;
}

} // namespace q7::xcp
