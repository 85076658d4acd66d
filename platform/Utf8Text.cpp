/*
 * Tests, escapes, repairs and converts text of uncertain encoding. sequenceLength alone decides
 * what is well formed; the check, the escaping and the replacement walk a text by the length it
 * returns, and the latter two handle a single byte where it returns 0. unescapeNonUtf8 undoes
 * escapeNonUtf8, so the two must agree on the mark and the digit form. The Windows-1252 conversion
 * is separate, and utf8OrWindows1252 turns to it only when the UTF-8 check fails.
 */
#include "platform/Utf8Text.h"

#include "platform/HexDigit.h"

#include <cstddef>

namespace q7::platform {

namespace {

// U+FDD0: a noncharacter, which text meant for others does not hold.
constexpr std::string_view kEscape = "\xEF\xB7\x90";
constexpr char kHexDigits[] = "0123456789ABCDEF";

// The length of the well-formed UTF-8 sequence that begins the text as RFC
// 3629 has it (no overlong forms, no surrogates, nothing above U+10FFFF), as
// the JSON library checks it; 0 when there is none.
std::size_t sequenceLength(std::string_view text) {
  // Where plain char is signed, 0xC3 would compare as a negative number; the cast keeps the ranges
  // below valid.
  const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // The index test comes first, so a sequence cut off by the end of the text fails instead of
  // being read past it.
  const auto continues = [&](std::size_t i, unsigned lowest = 0x80, unsigned highest = 0xBF) {
    return i < text.size() && byteAt(i) >= lowest && byteAt(i) <= highest;
  };
  // The text must not be empty; the loops that call this stop at its end.
  const unsigned lead = byteAt(0);
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of characters below
  // 0x80.
  if (lead >= 0xC2 && lead <= 0xDF) return continues(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    // After 0xE0 a second byte below 0xA0 would be overlong; after 0xED one above 0x9F would be a
    // surrogate, as ED A0 80 would give U+D800.
    const unsigned lowest = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned highest = lead == 0xED ? 0x9F : 0xBF;
    return continues(1, lowest, highest) && continues(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // After 0xF0 a second byte below 0x90 would be overlong; after 0xF4 one above 0x8F would pass
    // the last code point, as F4 90 80 80 would give U+110000.
    const unsigned lowest = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned highest = lead == 0xF4 ? 0x8F : 0xBF;
    return continues(1, lowest, highest) && continues(2) && continues(3) ? 4 : 0;
  }
  return 0;
}

// Escapes are written with upper-case digits; with a lower-case one the text
// is no escape.
int escapeDigitValue(char c) { return c >= 'a' && c <= 'f' ? -1 : hexDigitValue(c); }

} // namespace

bool isUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = sequenceLength(text.substr(i));
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string escapeNonUtf8(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::string_view rest = text.substr(i);
    const std::size_t length = sequenceLength(rest);
    // A U+FDD0 in the text is well formed but must be escaped too, or hex digits after it would be
    // read back as an escape. Its first byte is escaped here; the other two cannot begin a
    // sequence and follow in the next rounds, so three bytes become fifteen.
    if (length != 0 && !rest.starts_with(kEscape)) {
      escaped.append(rest.substr(0, length));
      i += length;
      continue;
    }
    const auto byte = static_cast<unsigned char>(rest[0]);
    escaped.append(kEscape);
    escaped += kHexDigits[byte >> 4];
    escaped += kHexDigits[byte & 0x0F];
    ++i;
  }
  return escaped;
}

std::string replaceNonUtf8(std::string_view text) {
  if (isUtf8(text)) return std::string(text);
  std::string shown;
  // Each replaced byte grows from one to three, so the 8 spare bytes cover four of them; with more
  // the string reallocates.
  shown.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = sequenceLength(text.substr(i));
    if (length == 0) {
      shown.append("\xEF\xBF\xBD"); // U+FFFD, for this byte alone
      ++i;
    } else {
      shown.append(text.substr(i, length));
      i += length;
    }
  }
  return shown;
}

bool holdsUtf8Escapes(std::string_view text) { return text.find(kEscape) != std::string_view::npos; }

bool needsUtf8Escapes(std::string_view text) { return !isUtf8(text) || holdsUtf8Escapes(text); }

std::string unescapeNonUtf8(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::string_view rest = text.substr(i);
    if (rest.starts_with(kEscape) && rest.size() >= kEscape.size() + 2) {
      const int high = escapeDigitValue(rest[kEscape.size()]);
      const int low = escapeDigitValue(rest[kEscape.size() + 1]);
      if (high >= 0 && low >= 0) {
        bytes += static_cast<char>(high * 16 + low);
        i += kEscape.size() + 2;
        continue;
      }
    }
    // Only one byte is copied, so the rest of a mark that began no escape passes through in the
    // following rounds.
    bytes += rest[0];
    ++i;
  }
  return bytes;
}

std::string windows1252ToUtf8(std::string_view text) {
  // 0x80 .. 0x9F; 0 where the code page defines no character.
  static constexpr char16_t kHigh[32] = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  std::string utf8;
  utf8.reserve(text.size() + text.size() / 2);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    unsigned code = byte;
    // Outside 0x80 to 0x9F the byte value is already the code point.
    if (byte >= 0x80 && byte <= 0x9F) code = kHigh[byte - 0x80] != 0 ? kHigh[byte - 0x80] : 0xFFFD;
    if (code < 0x80) {
      utf8 += static_cast<char>(code);
    } else if (code < 0x800) {
      utf8 += static_cast<char>(0xC0 | (code >> 6));
      utf8 += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      // Three bytes are the most needed, as no code exceeds 0xFFFF. Byte 0x80 gives U+20AC and so
      // E2 82 AC.
      utf8 += static_cast<char>(0xE0 | (code >> 12));
      utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return utf8;
}

std::string utf8OrWindows1252(std::string_view text) {
  return isUtf8(text) ? std::string(text) : windows1252ToUtf8(text);
}

} // namespace q7::platform
