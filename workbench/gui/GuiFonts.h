#pragma once
// The fonts of both GUI programs. ImGui's own font holds ASCII and Latin-1
// alone; a file or signal name with an en dash or a Polish letter would read
// as "?". The glyphs a system font has for Latin Extended, General
// Punctuation and a few more blocks are merged into it, and the character
// shown for any other is the replacement character, a box, never "?".
#include <filesystem>
#include <vector>

#include <imgui.h>

namespace q7::gui {

struct GuiFonts {
  ImFont* text = nullptr; // 13 pixels, the default font
  ImFont* menu = nullptr; // 16 pixels, the menu bar's
};

// DejaVu Sans of Debian's fonts-dejavu-core, where it is installed.
std::vector<std::filesystem::path> systemFontFiles();

// The blocks merged from the system font, zero-terminated pairs for ImGui.
const ImWchar* mergedGlyphRanges();

// Adds both fonts to the atlas and builds it. The first of `fontFiles` that
// exists gives the merged glyphs; with none, ImGui's font alone, with a box
// of its own as the replacement character.
GuiFonts addGuiFonts(ImFontAtlas& atlas, const std::vector<std::filesystem::path>& fontFiles = systemFontFiles());

} // namespace q7::gui
