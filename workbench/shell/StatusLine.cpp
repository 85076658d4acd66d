#include "workbench/shell/StatusLine.h"

namespace q7::gui {

std::vector<std::size_t> fitStatusPieces(const std::vector<StatusPiece>& pieces, float width, float spacing,
                                         const std::function<float(const std::string&)>& textWidth) {
  std::vector<std::size_t> chosen(pieces.size(), 0);
  const auto total = [&] {
    float sum = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (pieces[i].forms.empty()) continue;
      const std::string& form = pieces[i].forms[chosen[i]];
      if (!form.empty()) sum += textWidth(form) + spacing;
    }
    return sum;
  };
  // The piece of least keep whose next form is empty or not, as asked; of
  // pieces left out alike the last goes first, so the line reads from its start.
  const auto nextToShorten = [&](bool leaveOut) {
    std::size_t shortest = pieces.size();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (chosen[i] + 1 >= pieces[i].forms.size() || pieces[i].forms[chosen[i] + 1].empty() != leaveOut) continue;
      if (shortest == pieces.size() || pieces[i].keep < pieces[shortest].keep ||
          (leaveOut && pieces[i].keep == pieces[shortest].keep))
        shortest = i;
    }
    return shortest;
  };
  while (total() > width) {
    std::size_t shortest = nextToShorten(false);
    if (shortest == pieces.size()) shortest = nextToShorten(true);
    if (shortest == pieces.size()) break; // as short as it gets
    ++chosen[shortest];
  }
  return chosen;
}

std::vector<std::string> statusNameForms(const std::string& name) {
  constexpr std::size_t kLetters = 4;
  if (name.size() <= kLetters + 2) return {name, ""};
  std::size_t cut = kLetters;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut; // not inside a character
  return {name, name.substr(0, cut) + "..", ""};
}

std::string nonZeroCounts(const std::string& counts) {
  std::string kept;
  std::size_t begin = 0;
  for (bool first = true; begin <= counts.size(); first = false) {
    std::size_t end = counts.find(", ", begin);
    if (end == std::string::npos) end = counts.size();
    const std::string item = counts.substr(begin, end - begin);
    if (first || !item.ends_with(" 0")) kept += (kept.empty() ? "" : ", ") + item;
    begin = end + 2;
  }
  return kept;
}

} // namespace q7::gui
