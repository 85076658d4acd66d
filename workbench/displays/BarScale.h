#pragma once
// The arithmetic of the bars display and its limits dialog: scales, positions,
// dragged limit values and the texts of the dialog. No ImGui here.
#include <optional>
#include <string>
#include <utility>

#include "workbench/project/DisplaySettings.h"

namespace q7::gui {

struct CatalogEntry;

struct BarScale {
  double lo = 0;
  double hi = 1;
};

// The A2L limits when they span a range, else the values seen when they do,
// else 0 to 1; the scale values of `limits` replace either end, and an end
// not above the other is widened to lo + 1.
BarScale barScale(const CatalogEntry* entry, const std::optional<std::pair<double, double>>& seen,
                  const SignalLimits& limits);
// Pixel position of a value on a bar of width w that starts at `left`; clamped to the bar.
float barX(double value, const BarScale& scale, float left, float width);
// The value under the mouse in whole steps of a thousandth of the scale, within the scale.
double handleValue(float mouseX, const BarScale& scale, float left, float width);
// A dragged min stays at or below a set max, a dragged max at or above a set min.
double holdLimit(double value, bool isMax, const SignalLimits& limits);

enum class BarState { within, below, above };
// Below a set min wins over above a set max; a value on a limit is within.
BarState barState(double value, const SignalLimits& limits);

// A committed text of the limits dialog: empty is unset; else the number at
// its start (white space skipped, the rest ignored), shown again as "%.10g";
// a text with no number, or a number out of range or not finite, is unset
// and the text emptied.
struct LimitText {
  std::optional<double> value;
  std::string text;
};
LimitText commitLimitText(const std::string& text);
// "%.10g" of a set value, empty when unset.
std::string limitText(const std::optional<double>& value);

} // namespace q7::gui
