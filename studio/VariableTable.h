#pragma once

// The decisions of the variable table that need no window.

#include "studio/StudioApp.h"

namespace q7::studio {

// A click on the name of the visible row at `position`: Shift extends from
// the anchor (replacing the selection unless Ctrl is held too), Ctrl toggles
// the name, a plain click selects it alone. The Details tab follows the click.
void clickRow(StudioApp& app, int position, bool ctrl, bool shift);

} // namespace q7::studio
