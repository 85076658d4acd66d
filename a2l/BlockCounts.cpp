/*
 * Estimates a text's object blocks by finding each "/begin" and testing how the word after it
 * starts, without building tokens or a tree.
 */
#include "a2l/BlockCounts.h"

namespace q7::a2l {
namespace {

bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

} // namespace

ObjectBlockCounts countObjectBlocks(std::string_view text) {
  constexpr std::string_view kBegin = "/begin";
  ObjectBlockCounts counts;
  for (std::size_t at = text.find(kBegin); at != std::string_view::npos; at = text.find(kBegin, at)) {
    at += kBegin.size();
    while (at < text.size() && isWhiteSpace(text[at])) ++at;
    // At the end of the text this is an empty view, which matches no keyword, and the next find
    // ends the loop.
    const std::string_view keyword = text.substr(at);
    if (keyword.starts_with("MEASUREMENT")) {
      ++counts.measurements;
    } else if (keyword.starts_with("CHARACTERISTIC")) {
      ++counts.characteristics;
    } else if (keyword.starts_with("AXIS_PTS")) {
      ++counts.axisPts;
    }
  }
  return counts;
}

} // namespace q7::a2l
