#pragma once

// Sessions saved before variables were named with their scopes keep the
// user's choices (picks for adding, kinds) under the names the variables had
// then: "value" for "front::value". Such a choice moves to the one variable
// of the loaded ELF that has that name; where several have it, or none, it
// is dropped and said, never put on one of them.

#include <cstddef>
#include <string>
#include <vector>

#include "studio/StudioDocument.h"

namespace q7::studio {

struct SessionChoiceNames {
  std::size_t attached = 0;          // choices moved to a variable's new name
  std::vector<std::string> dropped;  // one line per choice dropped
  bool changed() const { return attached > 0 || !dropped.empty(); }
};

// Over the document's `choices`, against its ELF and rows: a choice that
// names a row stays as it is. The rows are not planned again.
SessionChoiceNames attachSessionChoiceNames(StudioDocument& document);

} // namespace q7::studio
