/*
 * Splits the work area into three rectangles that tile it; an area of 1000 by 500 gives signals
 * 240 by 500, log 760 by 110, pages 760 by 390.
 */
#include "workbench/shell/DefaultLayout.h"

namespace q7::gui {

DefaultLayoutRects defaultLayoutRects(float x, float y, float width, float height) {
  DefaultLayoutRects rects;
  const float signalsWidth = width * 0.24f;
  rects.signals = {x, y, signalsWidth, height};
  const float restX = x + signalsWidth;
  const float restWidth = width - signalsWidth;
  const float logHeight = height * 0.22f;
  rects.pages = {restX, y, restWidth, height - logHeight};
  rects.log = {restX, y + height - logHeight, restWidth, logHeight};
  return rects;
}

} // namespace q7::gui
