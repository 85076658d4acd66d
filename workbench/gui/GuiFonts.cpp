#include "workbench/gui/GuiFonts.h"

#include <system_error>
#include <utility>

namespace q7::gui {

namespace {

constexpr ImWchar kReplacement = 0xFFFD;

const ImWchar kRanges[] = {
    0x0100, 0x024F, // Latin Extended-A and -B
    0x0370, 0x03FF, // Greek and Coptic
    0x0400, 0x04FF, // Cyrillic
    0x1E00, 0x1EFF, // Latin Extended Additional
    0x2000, 0x206F, // General Punctuation: dashes, quotes, the ellipsis
    0x20A0, 0x20CF, // Currency Symbols
    0x2100, 0x214F, // Letterlike Symbols
    0x2190, 0x21FF, // Arrows
    0x2200, 0x22FF, // Mathematical Operators
    kReplacement, kReplacement,
    0,
};

bool isFile(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

ImFont* addFont(ImFontAtlas& atlas, float pixels, const std::filesystem::path* merged) {
  ImFontConfig base;
  base.SizePixels = pixels;
  ImFont* font = atlas.AddFontDefault(&base);
  if (merged == nullptr) return font;
  ImFontConfig extra;
  extra.MergeMode = true;
  // As ImGui's own font: whole pixels, no oversampling, so both look alike.
  extra.OversampleH = 1;
  extra.OversampleV = 1;
  extra.PixelSnapH = true;
  atlas.AddFontFromFileTTF(merged->c_str(), pixels, &extra, kRanges);
  return font;
}

// A hollow box the size of a capital letter, for the replacement character
// where no system font gives one.
void drawReplacementBoxes(ImFontAtlas& atlas, const std::vector<int>& rects) {
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
  for (const int id : rects) {
    const ImFontAtlasCustomRect* rect = atlas.GetCustomRectByIndex(id);
    if (rect == nullptr || !rect->IsPacked()) continue;
    for (int y = 0; y < rect->Height; ++y)
      for (int x = 0; x < rect->Width; ++x) {
        const bool edge = x == 0 || y == 0 || x == rect->Width - 1 || y == rect->Height - 1;
        pixels[(rect->Y + y) * width + rect->X + x] = edge ? 0xFF : 0x00;
      }
  }
}

} // namespace

std::vector<std::filesystem::path> systemFontFiles() {
  return {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"};
}

const ImWchar* mergedGlyphRanges() { return kRanges; }

GuiFonts addGuiFonts(ImFontAtlas& atlas, const std::vector<std::filesystem::path>& fontFiles) {
  const std::filesystem::path* merged = nullptr;
  for (const std::filesystem::path& file : fontFiles)
    if (isFile(file)) {
      merged = &file;
      break;
    }
  constexpr int kTextPixels = 13;
  constexpr int kMenuPixels = 16;
  GuiFonts fonts;
  fonts.text = addFont(atlas, kTextPixels, merged);
  fonts.menu = addFont(atlas, kMenuPixels, merged);
  std::vector<int> boxes;
  if (merged == nullptr)
    for (const auto& [font, size] : {std::pair{fonts.text, kTextPixels}, std::pair{fonts.menu, kMenuPixels}}) {
      const int box = size * 7 / 13;
      boxes.push_back(atlas.AddCustomRectFontGlyph(font, kReplacement, box, box, static_cast<float>(box + 1),
                                                   ImVec2(0, static_cast<float>(size - box) * 0.6f)));
    }
  atlas.Build();
  drawReplacementBoxes(atlas, boxes);
  return fonts;
}

} // namespace q7::gui
