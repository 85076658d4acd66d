// The glyphs the programs' fonts hold for the names they show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "workbench/gui/GuiFonts.h"

namespace q7::gui {
namespace {

std::vector<unsigned int> codepoints(const std::string& text) {
  std::vector<unsigned int> out;
  for (const char* at = text.c_str(); *at != '\0';) {
    unsigned int c = 0;
    at += ImTextCharFromUtf8(&c, at, nullptr);
    out.push_back(c);
  }
  return out;
}

// A folder named as the file system has it: an en dash, umlauts, a sharp s,
// Polish and Czech letters, German quotes.
const std::string kName = "Fahrt 1 \xE2\x80\x93 \xC3\x96l\xC3\x9F \xC5\x81\xC3\xB3\xC4\x8F \xE2\x80\x9Ex\xE2\x80\x9C.rec";

TEST(GuiFonts, ANamesCharactersHaveTheirGlyphsAndTheRestShowsTheReplacementCharacter) {
  const std::vector<std::filesystem::path> files = systemFontFiles();
  bool installed = false;
  for (const std::filesystem::path& file : files) installed = installed || std::filesystem::is_regular_file(file);
  if (!installed) GTEST_SKIP() << "no DejaVu Sans (fonts-dejavu-core) in " << files.front();
  ImFontAtlas atlas;
  const GuiFonts fonts = addGuiFonts(atlas, files);
  for (ImFont* font : {fonts.text, fonts.menu}) {
    ASSERT_NE(font, nullptr);
    for (const unsigned int c : codepoints(kName))
      EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr) << "U+" << std::hex << c;
    // A character of no block merged (a CJK ideograph) shows the replacement character.
    EXPECT_EQ(font->FallbackChar, 0xFFFD);
    ASSERT_NE(font->FindGlyph(0x4E2D), nullptr);
    EXPECT_EQ(font->FindGlyph(0x4E2D)->Codepoint, 0xFFFDu);
  }
  EXPECT_EQ(fonts.text->FontSize, 13.0f);
  EXPECT_EQ(fonts.menu->FontSize, 16.0f);
}

// Without a system font: ImGui's own glyphs for Latin-1, and a box of its own,
// never "?", for every other character.
TEST(GuiFonts, WithoutASystemFontEveryOtherCharacterIsABox) {
  ImFontAtlas atlas;
  const GuiFonts fonts = addGuiFonts(atlas, {"/nonexistent/font.ttf"});
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
  for (ImFont* font : {fonts.text, fonts.menu}) {
    EXPECT_NE(font->FindGlyphNoFallback(0xD6), nullptr); // Ö
    EXPECT_EQ(font->FindGlyphNoFallback(0x2013), nullptr); // –
    EXPECT_EQ(font->FallbackChar, 0xFFFD);
    const ImFontGlyph* box = font->FindGlyph(0x2013);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->Codepoint, 0xFFFDu);
    // Its top left corner is drawn: the box's edge.
    const int x = static_cast<int>(box->U0 * static_cast<float>(width) + 0.5f);
    const int y = static_cast<int>(box->V0 * static_cast<float>(height) + 0.5f);
    EXPECT_EQ(pixels[y * width + x], 0xFF);
  }
}

} // namespace
} // namespace q7::gui
