// CPU time to build one plot frame (ImGui NewFrame to Render, no GPU) with
// ten Y axes: 16 raw series of 1,000,000 points each, and 16 signals as the
// scope draws them from envelope columns (a band and two lines each, 2,000
// columns). Goals: under 4 ms and under 1 ms on one core, named on each
// result's line. Run from a Release build.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <imgui.h>

#include "workbench/plot/Plot.h"

namespace {

using namespace q7::plot;

constexpr int kSeries = 16;

class Gui {
public:
  Gui() {
    ImGui::CreateContext();
    CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1920, 1080);
    io.DeltaTime = 1.0f / 60.0f;
    io.IniFilename = nullptr;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.Fonts->SetTexID(ImTextureID(1));
  }
  ~Gui() {
    DestroyContext();
    ImGui::DestroyContext();
  }

  template <class Items>
  void frame(double xMin, double xMax, Items items) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("bench", nullptr, ImGuiWindowFlags_NoDecoration);
    if (BeginPlot("##bench", ImVec2(-1, -1), PlotFlags_NoTitle)) {
      SetupAxis(Axis_X1, "t [s]");
      for (int k = 0; k < kYAxisCount; ++k) {
        char label[8];
        std::snprintf(label, sizeof label, "Y%d", k + 1);
        SetupAxis(axisY(k), label, AxisFlags_AutoFit | (k % 2 ? AxisFlags_Opposite : 0));
      }
      SetupAxisLimits(Axis_X1, xMin, xMax, Cond_Always);
      SetupLegend(Location_North, LegendFlags_Outside | LegendFlags_Horizontal);
      SetupFinish();
      items();
      EndPlot();
    }
    ImGui::End();
    ImGui::Render();
  }
};

struct RawData {
  std::vector<double> t;
  std::vector<std::vector<double>> values;
  RawData(std::size_t points) : t(points), values(kSeries, std::vector<double>(points)) {
    for (std::size_t i = 0; i < points; ++i)
      t[i] = double(i) * 1e-3; // 1 kHz, 1000 s
    for (int s = 0; s < kSeries; ++s)
      for (std::size_t i = 0; i < points; ++i)
        values[s][i] = std::sin(t[i] * (0.5 + s)) + 0.1 * std::sin(double(i) * 7.3) + s;
  }
};

// Raw series: all 1000 s shown (every point read once), or a tenth of them.
void BM_RawSeries(benchmark::State& state) {
  static RawData data(1000000);
  Gui gui;
  const double shown = 1000.0 * double(state.range(0)) / 100.0;
  std::vector<std::string> labels;
  for (int s = 0; s < kSeries; ++s)
    labels.push_back("series " + std::to_string(s));
  auto items = [&] {
    for (int s = 0; s < kSeries; ++s) {
      SetAxes(Axis_X1, axisY(s % kYAxisCount));
      PlotLine(labels[s].c_str(), data.t.data(), data.values[s].data(), int(data.t.size()));
    }
  };
  for (int i = 0; i < 3; ++i)
    gui.frame(0, shown, items);
  for (auto _ : state)
    gui.frame(0, shown, items);
  char label[96];
  std::snprintf(label, sizeof label, "%d %% of 16 x 1,000,000 points visible (goal: under 4 ms)", int(state.range(0)));
  state.SetLabel(label);
}
BENCHMARK(BM_RawSeries)->Arg(100)->Arg(10)->Arg(1)->Unit(benchmark::kMillisecond);

// What the scope draws: per signal a band between the column minima and
// maxima and a line along each edge.
void BM_EnvelopeColumns(benchmark::State& state) {
  const std::size_t columns = 2000;
  std::vector<double> t(columns);
  std::vector<std::vector<double>> minima(kSeries, std::vector<double>(columns));
  std::vector<std::vector<double>> maxima(kSeries, std::vector<double>(columns));
  for (std::size_t c = 0; c < columns; ++c)
    t[c] = double(c) * 0.05;
  for (int s = 0; s < kSeries; ++s)
    for (std::size_t c = 0; c < columns; ++c) {
      const double v = std::sin(t[c] * (0.3 + 0.1 * s)) + s;
      minima[s][c] = v - 0.2 - 0.1 * std::sin(double(c) * 1.7);
      maxima[s][c] = v + 0.2 + 0.1 * std::cos(double(c) * 2.3);
    }
  Gui gui;
  std::vector<std::string> labels;
  for (int s = 0; s < kSeries; ++s)
    labels.push_back("signal " + std::to_string(s) + "##ecu:signal" + std::to_string(s));
  auto items = [&] {
    for (int s = 0; s < kSeries; ++s) {
      const ImVec4 color = GetColormapColor(s);
      SetAxes(Axis_X1, axisY(s % kYAxisCount));
      SetNextFillStyle(color, 0.3f);
      PlotShaded(labels[s].c_str(), t.data(), minima[s].data(), maxima[s].data(), int(columns));
      SetNextLineStyle(color, 1.0f);
      PlotLine(labels[s].c_str(), t.data(), minima[s].data(), int(columns));
      SetNextLineStyle(color, 1.0f);
      PlotLine(labels[s].c_str(), t.data(), maxima[s].data(), int(columns));
    }
  };
  for (int i = 0; i < 3; ++i)
    gui.frame(0, t.back(), items);
  for (auto _ : state)
    gui.frame(0, t.back(), items);
  state.SetLabel("16 signals of 2,000 columns, a band and two lines each (goal: under 1 ms)");
}
BENCHMARK(BM_EnvelopeColumns)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
