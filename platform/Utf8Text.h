#pragma once

// Whether a text is UTF-8, and how a text that is not goes into a file that
// must be: a path on Linux is any string of bytes, and JSON holds only
// Unicode. Each byte that does not belong to a well-formed UTF-8 sequence is
// written as the noncharacter U+FDD0 followed by the byte's two upper-case hex
// digits; a U+FDD0 of the text itself is written byte for byte the same way,
// so that reading gives back exactly the bytes written. Text that is UTF-8
// without U+FDD0 stays as it is.

#include <string>
#include <string_view>

namespace q7::platform {

// True when the text is well-formed UTF-8 (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool isUtf8(std::string_view text);

// The text as it can be shown: each byte that does not belong to a
// well-formed UTF-8 sequence becomes one U+FFFD, everything else stays.
std::string replaceNonUtf8(std::string_view text);

// True when the text needs escapes: it is not UTF-8, or it holds U+FDD0.
bool needsUtf8Escapes(std::string_view text);

// The text as UTF-8, with the escapes above.
std::string escapeNonUtf8(std::string_view text);

// True when the text holds U+FDD0, and so may hold escapes.
bool holdsUtf8Escapes(std::string_view text);

// The bytes an escaped text stands for. A U+FDD0 not followed by two
// upper-case hex digits stays as it is.
std::string unescapeNonUtf8(std::string_view text);

// The text read as Windows-1252 (the code page of most older description
// files), in UTF-8; the five bytes that code page leaves undefined become
// U+FFFD.
std::string windows1252ToUtf8(std::string_view text);

// The text itself when it is UTF-8, else windows1252ToUtf8 of it: for showing
// a text of a file that does not say its encoding.
std::string utf8OrWindows1252(std::string_view text);

} // namespace q7::platform
