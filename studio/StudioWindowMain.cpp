// The window mode's place; the window itself is still to come.
#include <cstdio>

#include "studio/StudioMain.h"

namespace q7::studio {

int runWindow(const StudioOptions&, const WindowOptions&) {
  std::fputs("q7-a2l-studio: the window is not built yet; use --typedefs, --export or --update\n", stderr);
  return 1;
}

} // namespace q7::studio
