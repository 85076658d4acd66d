/*
 * Translates CAN and CAN FD frames to and from compact text and maps payload lengths to DLC codes.
 * One length table drives the conversions, and rounding and the FD length check are built on a
 * round trip through it. Parsing splits the text at the first '#', reads the identifier, then the
 * flags and payload, and ends in validateFrame, so parsed frames meet the same limits as those a
 * caller checks itself. Formatting does not validate; it bounds its reads instead.
 */
#include "platform/CanFrame.h"

#include "platform/HexDigit.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace q7::hal {

namespace {

// Indexed by DLC code. The ascending order matters: lengthToDlc takes the first entry that is
// large enough.
constexpr std::uint8_t kDlcLengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};

Error frameError(std::string_view text, std::string_view reason) {
  return Error{ErrorCode::invalidArgument,
               "invalid CAN frame '" + std::string(text) + "': " + std::string(reason)};
}

// Reads hex byte pairs, with blanks and dots allowed between bytes.
Result<std::size_t> parsePayload(std::string_view payload, std::size_t limit, CanFrame& frame) {
  std::size_t count = 0;
  int high = -1; // first digit of a byte in progress
  for (char c : payload) {
    if (c == ' ' || c == '.') {
      // "11 22" and "11.22" pass, but "1 122" stops here because the first digit still waits for
      // its partner.
      if (high >= 0) return Error{ErrorCode::invalidArgument, "separator inside a byte"};
      continue;
    }
    const int digit = platform::hexDigitValue(c);
    if (digit < 0) return Error{ErrorCode::invalidArgument, "payload is not hexadecimal"};
    if (high < 0) {
      high = digit;
      continue;
    }
    // Tested before the store, so a limit no larger than the array keeps writes inside it. With a
    // limit of 8, an 18th digit ends here, while 17 digits are reported as an odd number.
    if (count == limit) return Error{ErrorCode::invalidArgument, "payload too long"};
    frame.data[count++] = static_cast<std::uint8_t>(high << 4 | digit);
    high = -1;
  }
  if (high >= 0) return Error{ErrorCode::invalidArgument, "odd number of payload digits"};
  return count;
}

} // namespace

std::uint8_t dlcToLength(std::uint8_t dlc) { return kDlcLengths[dlc > 15 ? 15 : dlc]; }

std::uint8_t lengthToDlc(std::size_t length) {
  if (length <= 8) return static_cast<std::uint8_t>(length);
  // Above 8 the steps are uneven: 10 bytes give code 9, which carries 12. Anything over 48, even
  // beyond 64, ends as 15.
  for (std::uint8_t dlc = 9; dlc < 15; ++dlc)
    if (length <= kDlcLengths[dlc]) return dlc;
  return 15;
}

std::size_t roundUpFdLength(std::size_t length) { return dlcToLength(lengthToDlc(length)); }

// A length is valid when rounding leaves it alone: 12 stays 12, but 13 becomes 16.
bool isValidFdLength(std::size_t length) { return length <= 64 && roundUpFdLength(length) == length; }

Result<void> validateFrame(const CanFrame& frame) {
  const std::uint32_t maxId = frame.isExtended() ? 0x1FFFFFFFu : 0x7FFu;
  if (frame.id > maxId) return Error{ErrorCode::invalidArgument, "CAN identifier out of range"};
  if (frame.isFd()) {
    if (!isValidFdLength(frame.length))
      return Error{ErrorCode::invalidArgument, "invalid CAN FD payload length"};
    if (frame.isRemote())
      return Error{ErrorCode::invalidArgument, "CAN FD does not support remote frames"};
  } else {
    if (frame.length > 8)
      return Error{ErrorCode::invalidArgument, "CAN payload longer than classic 8 bytes"};
    if (frame.flags & (CanFlags::brs | CanFlags::esi))
      return Error{ErrorCode::invalidArgument, "BRS/ESI flags require a CAN FD frame"};
  }
  return {};
}

std::string formatFrame(const CanFrame& frame) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(std::max<std::size_t>(30, 2u * frame.length + 16));
  char id[16];
  std::snprintf(id, sizeof id, frame.isExtended() ? "%08X" : "%03X", static_cast<unsigned>(frame.id));
  text += id;
  text += '#';
  if (frame.isFd()) {
    text += '#';
    // Bit 0 is BRS and bit 1 is ESI, so both together print as 3; parseFrame reads the digit the
    // same way.
    text += kHex[((frame.flags & CanFlags::brs) ? 1 : 0) | ((frame.flags & CanFlags::esi) ? 2 : 0)];
  } else if (frame.isRemote()) {
    text += 'R';
    if (frame.length != 0) text += static_cast<char>('0' + frame.length % 10);
    return text;
  }
  // The length is a byte and may say up to 255 in an unchecked frame; the array ends at 64.
  const std::size_t length = std::min<std::size_t>(frame.length, frame.data.size());
  for (std::size_t i = 0; i < length; ++i) {
    text += kHex[frame.data[i] >> 4];
    text += kHex[frame.data[i] & 0xF];
  }
  return text;
}

Result<CanFrame> parseFrame(std::string_view text) {
  const auto hash = text.find('#');
  if (hash == std::string_view::npos) return frameError(text, "missing '#'");
  const std::string_view idText = text.substr(0, hash);
  if (idText.size() != 3 && idText.size() != 8)
    return frameError(text, "identifier must have 3 (standard) or 8 (extended) hex digits");
  CanFrame frame;
  for (char c : idText) {
    const int digit = platform::hexDigitValue(c);
    if (digit < 0) return frameError(text, "identifier is not hexadecimal");
    // Eight digits fill the 32 bits exactly, so the shift loses nothing. Three digits can still
    // give 0x800, above the 11-bit limit, which validateFrame rejects.
    frame.id = frame.id << 4 | static_cast<std::uint32_t>(digit);
  }
  if (idText.size() == 8) frame.flags |= CanFlags::extended;

  std::string_view rest = text.substr(hash + 1);
  std::size_t limit = 8;
  if (!rest.empty() && rest.front() == '#') {
    frame.flags |= CanFlags::fd;
    if (rest.size() == 1) return frameError(text, "missing CAN FD flags nibble");
    const char nibble = rest[1];
    if (nibble < '0' || nibble > '3') return frameError(text, "invalid CAN FD flags nibble");
    if ((nibble - '0') & 1) frame.flags |= CanFlags::brs;
    if ((nibble - '0') & 2) frame.flags |= CanFlags::esi;
    rest = rest.substr(2);
    limit = 64;
  } else if (!rest.empty() && (rest.front() == 'R' || rest.front() == 'r')) {
    frame.flags |= CanFlags::remote;
    if (rest.size() == 2 && rest[1] >= '0' && rest[1] <= '8') {
      frame.length = static_cast<std::uint8_t>(rest[1] - '0');
    } else if (rest.size() != 1) {
      return frameError(text, "invalid remote frame length");
    }
    rest = {};
  }

  if (!frame.isRemote()) {
    auto count = parsePayload(rest, limit, frame);
    if (!count) return frameError(text, count.error().message);
    frame.length = static_cast<std::uint8_t>(count.value());
    // Nine payload bytes become length 12; the three added bytes are the zeros data was
    // initialised with.
    if (frame.isFd()) frame.length = static_cast<std::uint8_t>(roundUpFdLength(frame.length));
  }
  if (auto valid = validateFrame(frame); !valid) return frameError(text, valid.error().message);
  return frame;
}

} // namespace q7::hal
