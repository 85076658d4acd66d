#pragma once

// The colours the studio window gives row statuses and its highlights.

#include <imgui.h>

#include "studio/StudioDocument.h"

namespace q7::studio {

inline const ImVec4 kHighlightColour{1.0f, 0.8f, 0.3f, 1.0f};
inline const ImVec4 kRuleColour{0.45f, 0.75f, 1.0f, 1.0f};

inline ImVec4 statusColour(RowStatus status) {
  switch (status) {
  case RowStatus::Changed: return {1.0f, 0.8f, 0.3f, 1.0f};
  case RowStatus::Check: return {1.0f, 0.45f, 0.35f, 1.0f};
  case RowStatus::A2lOnly: return {0.6f, 0.6f, 0.6f, 1.0f};
  case RowStatus::ElfOnly: return {0.45f, 0.75f, 1.0f, 1.0f};
  default: return {0.55f, 0.85f, 0.55f, 1.0f};
  }
}

} // namespace q7::studio
