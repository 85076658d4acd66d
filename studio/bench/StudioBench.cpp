// Speed of the studio's document on generated inputs:
//  - plan() with 100,000 variables, 20,000 A2L objects and 50 rules (it runs
//    on every keystroke of the rules editor; goal 30 ms);
//  - a whole in-place update of a 50 MB A2L file: load and index the file,
//    plan, render, back up, write and reload (goal 3 s);
//  - frames of the studio window over a table of 100,000 variables while it
//    scrolls, in an ImGui context without a backend (goal 5 ms of CPU).
//
//   q7-bench-studio [--help]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>

#include <imgui.h>

#include "elf/A2lNames.h"
#include "platform/FileReplacement.h"
#include "studio/A2lExport.h"
#include "studio/StudioApp.h"
#include "studio/StudioDocument.h"

namespace {

using Clock = std::chrono::steady_clock;
using q7::studio::StudioDocument;

constexpr double kPlanGoalMs = 30;
constexpr double kUpdateGoalS = 3;
constexpr double kFrameGoalMs = 5;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Variables "var_000000".. with typedef chains, an unsigned 16-bit type each.
void addVariables(StudioDocument& doc, std::size_t count) {
  doc.debugInfo = std::make_unique<q7::elf::DebugInfo>();
  q7::elf::TypeInfo u16;
  u16.kind = q7::elf::TypeKind::base;
  u16.name = "unsigned short";
  u16.byteSize = 2;
  u16.encoding = 7;
  doc.debugInfo->types.push_back(u16);
  doc.elfPath = "bench.elf";
  char name[32];
  for (std::size_t i = 0; i < count; ++i) {
    q7::studio::ElfVariable v;
    std::snprintf(name, sizeof name, "var_%06zu", i);
    v.name = name;
    v.address = 0x10000 + 2 * i;
    v.size = 2;
    v.typeIndex = 0;
    v.typedefs = {"T_Group" + std::to_string(i % 100), "uint16_t"};
    v.typeText = v.typedefs.front();
    v.a2lType = q7::elf2a2l::a2lTypeOf(u16, 2);
    doc.variables.push_back(std::move(v));
  }
}

// One MEASUREMENT per `step`-th variable, every tenth at a wrong address,
// padded with a comment to `objectBytes`.
std::string a2lText(const StudioDocument& doc, std::size_t objects, std::size_t step, std::size_t objectBytes) {
  std::string text = "ASAP2_VERSION 1 71\n/begin PROJECT P \"\"\n  /begin MODULE M \"\"\n";
  text.reserve(objects * (objectBytes + 16) + 1000);
  for (std::size_t i = 0; i < objects; ++i) {
    const q7::studio::ElfVariable& v = doc.variables[(i * step) % doc.variables.size()];
    const std::uint64_t address = i % 10 == 0 ? v.address + 1 : v.address;
    std::string block = "    /begin MEASUREMENT " + v.name + "_" + std::to_string(i / doc.variables.size()) +
                        " \"a measured value\" UWORD NO_COMPU_METHOD 0 0 0 65535\n      ECU_ADDRESS " +
                        q7::elf2a2l::formatHex(address, 8) + "\n";
    if (i < doc.variables.size()) block.replace(block.find(v.name) + v.name.size(), 2, "");
    if (block.size() + 30 < objectBytes) block += "      /* " + std::string(objectBytes - block.size() - 30, 'x') + " */\n";
    text += block + "    /end MEASUREMENT\n";
  }
  return text + "  /end MODULE\n/end PROJECT\n";
}

void addRules(StudioDocument& doc, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    q7::studio::ConversionRule rule;
    rule.name = "rule" + std::to_string(i);
    // All but the last few look through every chain without a match.
    rule.typedefPattern = i + 5 < count ? "T_None" + std::to_string(i) + "_*" : "T_Group" + std::to_string(i) + "*";
    rule.factor = 0.1;
    doc.rules.conversions.push_back(rule);
  }
  doc.rules.kinds.push_back({"var_0*", "", q7::studio::ObjectKind::Parameter, true});
}

bool benchPlan() {
  StudioDocument doc;
  addVariables(doc, 100000);
  const std::filesystem::path file = std::filesystem::temp_directory_path() / ("q7-bench-studio-plan-" + std::to_string(getpid()) + ".a2l");
  if (!q7::platform::replaceFile(file, a2lText(doc, 20000, 5, 120))) return false;
  if (!doc.loadA2l(file)) return false;
  std::filesystem::remove(file);
  addRules(doc, 50);
  std::vector<double> runs;
  for (int i = 0; i < 15; ++i) {
    const auto start = Clock::now();
    doc.plan();
    runs.push_back(seconds(start) * 1000);
  }
  std::sort(runs.begin(), runs.end());
  const double median = runs[runs.size() / 2];
  std::printf("plan: %zu rows (100000 variables, %zu objects, 50 rules): median %.1f ms, best %.1f ms (goal %.0f ms)\n",
              doc.rows.size(), doc.a2lIndex.objects.size(), median, runs.front(), kPlanGoalMs);
  return median < kPlanGoalMs;
}

bool benchUpdate() {
  StudioDocument doc;
  addVariables(doc, 100000);
  const std::string text = a2lText(doc, 200000, 1, 250);
  const std::filesystem::path file = std::filesystem::temp_directory_path() / ("q7-bench-studio-" + std::to_string(getpid()) + ".a2l");
  if (!q7::platform::replaceFile(file, text)) return false;
  const auto start = Clock::now();
  auto loaded = doc.loadA2l(file);
  const double load = seconds(start);
  auto report = q7::studio::updateA2l(doc);
  const double total = seconds(start);
  std::filesystem::path backup = file;
  backup += ".bak";
  std::filesystem::remove(file);
  std::filesystem::remove(backup);
  if (!loaded || !report) {
    std::printf("update failed: %s\n", (!loaded ? loaded.error() : report.error()).text().c_str());
    return false;
  }
  std::printf("update: %.1f MB, %zu objects, %llu address patches: load and plan %.2f s, whole update %.2f s (goal %.0f s)\n",
              static_cast<double>(text.size()) / 1e6, doc.a2lIndex.objects.size(),
              static_cast<unsigned long long>(report.value().addresses), load, total, kUpdateGoalS);
  return total < kUpdateGoalS;
}

double cpuMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The whole window drawn frame after frame while the wheel scrolls the table:
// the list clipper keeps each frame to the rows in view.
bool benchTableFrames() {
  q7::studio::StudioApp app{q7::studio::StudioOptions{}};
  addVariables(app, 100000);
  app.plan();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1700, 950);
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(1));
  std::vector<double> runs;
  std::size_t vertices = 0;
  for (int frame = 0; frame < 330; ++frame) {
    io.DeltaTime = 1.0f / 60.0f;
    io.MousePos = ImVec2(400, 500); // over the table
    io.MouseWheel = frame < 30 ? 0.0f : -2.0f;
    const double start = cpuMs();
    ImGui::NewFrame();
    app.draw();
    ImGui::Render();
    if (frame >= 30) runs.push_back(cpuMs() - start);
    vertices = static_cast<std::size_t>(ImGui::GetDrawData()->TotalVtxCount);
  }
  ImGui::DestroyContext();
  std::sort(runs.begin(), runs.end());
  const double median = runs[runs.size() / 2];
  std::printf("table frame: %zu rows, %zu visible, %zu vertices: median %.2f ms, worst %.2f ms of CPU (goal %.0f ms)\n",
              app.rows.size(), app.visibleRows.size(), vertices, median, runs.back(), kFrameGoalMs);
  return median < kFrameGoalMs;
}

} // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::puts("q7-bench-studio: times the studio's plan (100,000 variables, 20,000 objects, 50 rules; goal 30 ms),\n"
              "a whole in-place update of a 50 MB A2L file (goal 3 s) and window frames over a table of\n"
              "100,000 variables while it scrolls (goal 5 ms of CPU). Exit 1 when a goal is missed.");
    return 0;
  }
  const bool plan = benchPlan();
  const bool update = benchUpdate();
  const bool frames = benchTableFrames();
  return plan && update && frames ? 0 : 1;
}
