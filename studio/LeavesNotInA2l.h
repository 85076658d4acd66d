#pragma once

// The leaves of variables the A2L describes in part: an array grown, a
// member added since the A2L was written. An update names them, as the
// A2L no longer describes all of those variables.

#include <string>
#include <vector>

#include "studio/StudioDocument.h"

namespace q7::studio {

// One line per variable that has a leaf paired with an object and leaves
// that are not: "table: table[6], table[7] in the ELF, not in the A2L". A
// leaf the plan adds is no longer lacking, and one of no A2L data type
// cannot be described. In row order.
std::vector<std::string> leavesNotInA2l(const StudioDocument& doc);

} // namespace q7::studio
