#include "platform/Utf8Text.h"

#include <gtest/gtest.h>

namespace q7::platform {
namespace {

// Each byte of Windows-1252 as the code page has it: ASCII as it is, the
// letters and signs of 0x80 .. 0x9F by their own table, the five undefined
// bytes as U+FFFD, and 0xA0 .. 0xFF as the Latin-1 characters they are.
TEST(Utf8Text, Windows1252IsReadByItsCodePage) {
  const struct {
    const char* text;
    const char* utf8;
  } cases[] = {
      {"km/h", "km/h"},
      {"\xB0" "C", "\xC2\xB0" "C"},             // degree sign
      {"\xB5s", "\xC2\xB5s"},                   // micro sign
      {"\x80", "\xE2\x82\xAC"},                 // euro sign
      {"\x96\x9F", "\xE2\x80\x93\xC5\xB8"},     // en dash, Y with diaeresis
      {"\x81\x8D\x8F\x90\x9D", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xFF", "\xC3\xBF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windows1252ToUtf8(c.text), c.utf8) << c.text;
    EXPECT_TRUE(isUtf8(windows1252ToUtf8(c.text)));
  }
  // UTF-8 stays as it is; only a text that is not is taken for Windows-1252.
  EXPECT_EQ(utf8OrWindows1252("\xC2\xB0" "C"), "\xC2\xB0" "C");
  EXPECT_EQ(utf8OrWindows1252("\xB0" "C"), "\xC2\xB0" "C");
}

} // namespace
} // namespace q7::platform
