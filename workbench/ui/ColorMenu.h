#pragma once
// The colour choices of the page, display and row menus: the palette's
// swatches and the custom colour picker.
#include <optional>
#include <string>

namespace q7::gui {

// The eight palette colours as one row of swatches, each drawn at
// `brightness` times its colour; the palette text of the one clicked.
std::optional<std::string> drawPaletteSwatches(float brightness);
// The "custom" picker, opened at `current` (grey when that is no colour); the
// text of the colour picked.
std::optional<std::string> drawCustomColor(const std::string& current);
// "#RRGGBB" of colour components 0 to 1.
std::string colourText(float red, float green, float blue);

} // namespace q7::gui
