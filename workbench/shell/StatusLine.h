#pragma once
// The status line at the end of the menu bar, in the width it has: every
// piece in the longest form that lets them all fit, the least needed ones
// shortened first, so that the window's edge never cuts a word. What a
// shortened piece leaves out its tooltip shows, as each ECU's name shows
// its own counts.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace q7::gui {

struct StatusPiece {
  std::vector<std::string> forms; // the longest first; an empty form leaves the piece out
  int keep = 0;                   // pieces with less to keep are shortened first
};

// The form of each piece (an index into its forms): the longest when all
// fit `width` with `spacing` after each piece shown; otherwise the pieces
// are shortened one form at a time, the one of least keep that can still be
// shortened first, until they fit or none can be shortened further. A piece
// is left out (an empty form) only when no other can be shortened instead,
// so a source keeps its counts while shorter names make room for them.
std::vector<std::size_t> fitStatusPieces(const std::vector<StatusPiece>& pieces, float width, float spacing,
                                         const std::function<float(const std::string&)>& textWidth);

// A source's name keeps its place longest: the counts are shortened before
// it, and where even the shortest forms do not fit, left out before it.
constexpr int kStatusNameKeep = 5;
// A source's name in full, as its first letters where it is long, and left
// out where the window has no room for it.
std::vector<std::string> statusNameForms(const std::string& name);

// The counts without those that are 0: the first item ("N records") and
// each other item of the comma-separated list that does not end in " 0".
std::string nonZeroCounts(const std::string& counts);

} // namespace q7::gui
