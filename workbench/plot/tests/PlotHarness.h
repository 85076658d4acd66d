#pragma once
// The headless ImGui context of the GUI tests with a plot context of its own,
// made after ImGui's and gone before it, as the programs hold them.
#include "tests/support/gui/HeadlessImGui.h"
#include "workbench/plot/Plot.h"

namespace q7::plot::test {

class PlotHarness : public q7::test::HeadlessImGui {
public:
  explicit PlotHarness(float width = 1280, float height = 800) : HeadlessImGui(width, height) {
    plot_ = CreateContext();
    SetCurrentContext(plot_);
  }
  ~PlotHarness() { DestroyContext(plot_); }
  PlotHarness(const PlotHarness&) = delete;
  PlotHarness& operator=(const PlotHarness&) = delete;

private:
  Context* plot_ = nullptr;
};

using q7::test::inTestWindow;

} // namespace q7::plot::test
