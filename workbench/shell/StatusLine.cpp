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
  while (total() > width) {
    std::size_t shortest = pieces.size();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (chosen[i] + 1 >= pieces[i].forms.size()) continue;
      if (shortest == pieces.size() || pieces[i].keep < pieces[shortest].keep) shortest = i;
    }
    if (shortest == pieces.size()) break; // as short as it gets
    ++chosen[shortest];
  }
  return chosen;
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
