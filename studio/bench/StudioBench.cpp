// Speed of the studio's document on generated inputs:
//  - plan() with 100,000 variables, 20,000 A2L objects and 50 rules (it runs
//    on every keystroke of the rules editor; goal 30 ms);
//  - a whole in-place update of a 50 MB A2L file: load and index the file,
//    plan, render, back up, write and reload (goal 3 s);
//  - loading an A2L file of 32,000 objects that the A2L reader skips, which
//    the plan marks with the reader's reasons, against the load of half as
//    many (goal: at most 2.5x, where a linear load takes 2x and one that
//    grows with the square of the objects 4x);
//  - frames of the studio window over a table of 100,000 variables while it
//    scrolls, in an ImGui context without a backend (goal 5 ms of CPU);
//  - opening the generated program of q7-bench-elf-read (20,000 globals,
//    here with about a million leaves) in the studio: the document built and
//    the table ready, against reading and flattening it alone (goals: within
//    3x, a peak of at most 118 MB) and against llvm-dwarfdump --debug-info
//    (goal: faster);
//  - `--export --add '*'` of the program as q7-bench-elf-read has it
//    (713,360 leaves; goals: 3 s of CPU, below 1 GB at its peak), and
//    `--update` of that export with nothing changed (goal: a peak within 3x
//    the A2L's size plus the peak of opening the program alone).
//  Each runs in a fresh process of this program, timed as that process's
//  processor time, best of five, alternating.
//
//   q7-bench-studio [--help]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <fstream>

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <imgui.h>

#include "elf/A2lNames.h"
#include "elf/ScalarVariable.h"
#include "elf/bench/GeneratedProgram.h"
#include "platform/FileReplacement.h"
#include "studio/A2lExport.h"
#include "studio/StudioApp.h"
#include "studio/StudioDocument.h"
#include "tests/support/bench/BenchSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using q7::studio::StudioDocument;

constexpr double kPlanGoalMs = 30;
constexpr double kUpdateGoalS = 3;
constexpr std::size_t kSkippedObjects = 32000;
constexpr double kSkippedGoalRatio = 2.5;
constexpr double kFrameGoalMs = 5;
constexpr double kLoadGoalRatio = 3;
// Half of the 236 MB the load took when every leaf kept its own copy of what
// it shares with the leaves at its place in other variables of its type.
constexpr double kLoadGoalBytes = 118e6;
constexpr double kExportGoalBytes = 1e9;
constexpr double kExportGoalSeconds = 3;
constexpr double kUpdateGoalTextRatio = 3;
constexpr int kProcessRuns = 5;
// About a million leaves: the generated program of q7-bench-elf-read with
// arrays of 8 structures where it has 3.
constexpr int kLargeArrayElements = 8;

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
    std::snprintf(name, sizeof name, "var_%06zu", i);
    q7::studio::LeafShape shape;
    shape.size = 2;
    shape.typeIndex = 0;
    shape.typedefs = doc.texts.chain({"T_Group" + std::to_string(i % 100), "uint16_t"});
    shape.typeText = shape.typedefs.front();
    shape.a2lType = q7::elf2a2l::a2lDataTypeOf(u16, 2);
    doc.variables.push_back({doc.texts.keep(name), 0x10000 + 2 * i, doc.texts.shape(shape)});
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
    std::string block = "    /begin MEASUREMENT " + std::string(v.name) + "_" +
                        std::to_string(i / doc.variables.size()) +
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

double cpuMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

bool benchPlan() {
  StudioDocument doc;
  addVariables(doc, 100000);
  {
    const q7::bench::TempDir folder;
    const std::filesystem::path file = folder / "plan.a2l";
    if (!q7::platform::replaceFile(file, a2lText(doc, 20000, 5, 120))) return false;
    if (!doc.loadA2l(file)) return false;
  }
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
  const q7::bench::TempDir folder;
  const std::filesystem::path file = folder / "update.a2l";
  if (!q7::platform::replaceFile(file, text)) return false;
  // Processor time, which a busy machine does not stretch as it does the
  // time on the clock; the program runs on one thread.
  const double start = cpuMs();
  auto loaded = doc.loadA2l(file);
  const double load = (cpuMs() - start) / 1e3;
  auto report = q7::studio::updateA2l(doc);
  const double total = (cpuMs() - start) / 1e3;
  if (!loaded || !report) {
    std::printf("update failed: %s\n", (!loaded ? loaded.error() : report.error()).text().c_str());
    return false;
  }
  std::printf("update: %.1f MB, %zu objects, %llu address patches: load and plan %.2f s, whole update %.2f s of CPU (goal %.0f s)\n",
              static_cast<double>(text.size()) / 1e6, doc.a2lIndex.objects.size(),
              static_cast<unsigned long long>(report.value().addresses), load, total, kUpdateGoalS);
  return total < kUpdateGoalS;
}

// `count` MEASUREMENTs, each without its upper limit when `skipped` is set,
// so that the reader leaves every one out with a reason.
std::string measurementsText(std::size_t count, bool skipped) {
  std::string text = "ASAP2_VERSION 1 71\n/begin PROJECT P \"\"\n  /begin MODULE M \"\"\n";
  char block[160];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(block, sizeof block,
                  "    /begin MEASUREMENT m_%06zu \"\" UWORD NO_COMPU_METHOD 0 0 0%s\n      ECU_ADDRESS 0x%08zX\n"
                  "    /end MEASUREMENT\n",
                  i, skipped ? "" : " 65535", 0x10000 + 2 * i);
    text += block;
  }
  return text + "  /end MODULE\n/end PROJECT\n";
}

// Processor time of the best of five loads (read, index, parse and plan).
double bestLoadSeconds(StudioDocument& doc, const std::filesystem::path& file) {
  double best = 1e9;
  for (int run = 0; run < 5; ++run) {
    const double start = cpuMs();
    if (!doc.loadA2l(file)) return -1;
    best = std::min(best, (cpuMs() - start) / 1e3);
  }
  return best;
}

bool benchSkippedObjects() {
  const q7::bench::TempDir folder;
  const std::filesystem::path all = folder / "skipped.a2l";
  const std::filesystem::path half = folder / "half.a2l";
  const std::filesystem::path read = folder / "read.a2l";
  if (!q7::platform::replaceFile(all, measurementsText(kSkippedObjects, true)) ||
      !q7::platform::replaceFile(half, measurementsText(kSkippedObjects / 2, true)) ||
      !q7::platform::replaceFile(read, measurementsText(kSkippedObjects, false)))
    return false;
  StudioDocument doc;
  const double readSeconds = bestLoadSeconds(doc, read);
  const double halfSeconds = bestLoadSeconds(doc, half);
  const double allSeconds = bestLoadSeconds(doc, all);
  const auto checks = std::count_if(doc.rows.begin(), doc.rows.end(), [](const q7::studio::VariableRow& row) {
    return row.status == q7::studio::RowStatus::Check && row.note.str().starts_with("the A2L reader skips it: ");
  });
  if (readSeconds < 0 || halfSeconds < 0 || allSeconds < 0 || static_cast<std::size_t>(checks) != kSkippedObjects) {
    std::printf("A2L load of skipped objects failed\n");
    return false;
  }
  const double ratio = allSeconds / halfSeconds;
  std::printf("A2L load: %zu objects the reader skips, each a check with its reason: %.3f s of CPU, %.1fx the %.3f s "
              "of half as many (goal <= %.1fx: linear); %zu objects it reads: %.3f s\n",
              kSkippedObjects, allSeconds, ratio, halfSeconds, kSkippedGoalRatio, kSkippedObjects, readSeconds);
  return ratio <= kSkippedGoalRatio;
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

// The child's side of benchElfLoad: one of the four jobs, then "<peak bytes> <leaves>".
// `a2lPath` is the file the export writes, or the one the update updates.
int measure(const std::string& job, const char* elfPath, const char* a2lPath) {
  std::size_t leaves = 0;
  if (job == "reader") {
    auto elf = q7::elf::loadElf(elfPath);
    auto info = elf ? q7::elf::readDwarf(elf.value()) : q7::Result<q7::elf::DebugInfo>(elf.error());
    if (!info) {
      std::fprintf(stderr, "%s\n", info.error().text().c_str());
      return 1;
    }
    std::vector<std::string> warnings;
    for (const q7::elf::GlobalVariable& variable : info.value().variables)
      leaves += q7::elf::flattenVariables(info.value(), variable, 65536, &warnings).size();
  } else {
    q7::studio::StudioOptions options;
    options.elf = elfPath;
    if (job == "update") options.a2l = a2lPath;
    q7::studio::StudioApp app(options);
    if (!app.elfLoaded() || (job == "update" && app.a2lPath.empty())) return 1;
    app.refreshVisibleRows();
    leaves = app.variables.size();
    if (job == "export") {
      // As the batch mode's --add '*' does.
      for (std::size_t i = 0; i < app.rows.size(); ++i)
        if (app.rows[i].status == q7::studio::RowStatus::ElfOnly && q7::studio::globMatch("*", app.rows[i].name))
          app.setAdd(i, true);
      auto report = q7::studio::exportA2l(app, a2lPath);
      if (!report) {
        std::fprintf(stderr, "%s\n", report.error().text().c_str());
        return 1;
      }
    } else if (job == "update") {
      auto report = q7::studio::updateA2l(app);
      if (!report) {
        std::fprintf(stderr, "%s\n", report.error().text().c_str());
        return 1;
      }
    }
  }
  std::printf("%ld %zu\n", q7::bench::statusKb("VmHWM") * 1024, leaves);
  return 0;
}

struct ProcessFigures {
  double seconds = 0; // processor time of the whole process
  double peakBytes = 0;
  std::size_t leaves = 0;
};

bool runMeasure(const char* self, const char* job, const std::filesystem::path& elf, const std::filesystem::path& a2l,
                ProcessFigures& figures) {
  const q7::bench::ChildRun run = q7::bench::runChild({self, "--measure", job, elf.string(), a2l.string()});
  if (!run.succeeded || std::sscanf(run.out.c_str(), "%lf %zu", &figures.peakBytes, &figures.leaves) != 2) return false;
  figures.seconds = q7::bench::cpuSeconds(run.usage);
  return true;
}

// Best of each job; the jobs alternate, so a change in the machine's load
// meets them alike. `before` runs ahead of each job (the update's copy of
// the export it starts from).
template <class Before>
bool bestOf(const char* self, const std::filesystem::path& program,
            const std::vector<std::tuple<const char*, std::filesystem::path, ProcessFigures*>>& jobs, Before before) {
  for (int run = 0; run < kProcessRuns; ++run) {
    for (const auto& [job, a2l, best] : jobs) {
      ProcessFigures figures;
      if (!before(job) || !runMeasure(self, job, program, a2l, figures)) {
        std::printf("ELF: the %s run failed\n", job);
        return false;
      }
      best->seconds = std::min(best->seconds, figures.seconds);
      best->peakBytes = std::max(best->peakBytes, figures.peakBytes);
      best->leaves = figures.leaves;
    }
  }
  return true;
}

bool benchElfOpen(const char* self) {
  const q7::bench::TempDir temp;
  std::string command;
  const std::filesystem::path program = q7::bench::buildGeneratedProgram(temp.path(), command, kLargeArrayElements);
  if (program.empty()) {
    std::printf("ELF load: cannot build the generated program with: %s\n", command.c_str());
    return false;
  }
  ProcessFigures reader{1e9}, load{1e9};
  q7::bench::ChildFigures dump{1e9};
  // llvm-dwarfdump runs between the others, as one more job of the round.
  const auto dumpToo = [&](const char* job) {
    if (std::strcmp(job, "reader") != 0) return true;
    const q7::bench::ChildFigures run = q7::bench::runDwarfdump(program);
    if (run.seconds < 0 || dump.seconds < 0) {
      dump.seconds = -1;
    } else if (run.seconds < dump.seconds) {
      dump = run;
    }
    return true;
  };
  if (!bestOf(self, program, {{"reader", {}, &reader}, {"load", {}, &load}}, dumpToo)) return false;
  const double ratio = load.seconds / reader.seconds;
  std::printf("ELF load: generated program, %zu leaves: reader alone %.2f s, peak %.0f MB; studio load (document built, "
              "table ready) %.2f s, peak %.0f MB (goal <= %.0f MB): %.1fx the reader (goal <= %.0fx)\n",
              reader.leaves, reader.seconds, reader.peakBytes / 1e6, load.seconds, load.peakBytes / 1e6,
              kLoadGoalBytes / 1e6, ratio, kLoadGoalRatio);
  if (dump.seconds < 0) {
    std::printf("ELF load: llvm-dwarfdump --debug-info did not run, not compared\n");
  } else {
    std::printf("ELF load: llvm-dwarfdump --debug-info of the program %.2f s, peak %.0f MB (goal: the studio's load "
                "faster)\n",
                dump.seconds, dump.peakBytes / 1e6);
  }
  return ratio <= kLoadGoalRatio && load.peakBytes <= kLoadGoalBytes && (dump.seconds < 0 || load.seconds < dump.seconds);
}

bool benchElfWrite(const char* self) {
  const q7::bench::TempDir temp;
  const std::filesystem::path& folder = temp.path();
  std::string command;
  const std::filesystem::path program = q7::bench::buildGeneratedProgram(folder, command);
  if (program.empty()) {
    std::printf("ELF export: cannot build the generated program with: %s\n", command.c_str());
    return false;
  }
  const std::filesystem::path exported = folder / "export.a2l";
  const std::filesystem::path updated = folder / "update.a2l";
  ProcessFigures load{1e9}, exportRun{1e9}, updateRun{1e9};
  const bool ran = bestOf(self, program, {{"load", {}, &load}, {"export", exported, &exportRun}, {"update", updated, &updateRun}},
                          [&](const char* job) {
                            std::error_code error;
                            if (std::strcmp(job, "update") == 0)
                              std::filesystem::copy_file(exported, updated,
                                                         std::filesystem::copy_options::overwrite_existing, error);
                            return !error;
                          });
  if (!ran) return false;
  const double exportBytes = static_cast<double>(std::filesystem::file_size(exported));
  const double updateGoalBytes = kUpdateGoalTextRatio * exportBytes + load.peakBytes;
  std::printf("ELF export: --export --add '*' of the generated program, %zu objects, %.0f MB of A2L: %.2f s of CPU "
              "(goal %.0f s), peak %.0f MB (goal < %.0f MB)\n",
              exportRun.leaves, exportBytes / 1e6, exportRun.seconds, kExportGoalSeconds, exportRun.peakBytes / 1e6,
              kExportGoalBytes / 1e6);
  std::printf("A2L update: --update of that export, nothing changed: %.2f s of CPU, peak %.0f MB (goal <= %.0f MB: "
              "%.0fx the A2L plus the %.0f MB of the studio's load of the program)\n",
              updateRun.seconds, updateRun.peakBytes / 1e6, updateGoalBytes / 1e6, kUpdateGoalTextRatio,
              load.peakBytes / 1e6);
  return exportRun.seconds <= kExportGoalSeconds && exportRun.peakBytes < kExportGoalBytes &&
         updateRun.peakBytes <= updateGoalBytes;
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--measure") == 0) return measure(argv[2], argv[3], argv[4]);
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::puts("q7-bench-studio: times the studio's plan (100,000 variables, 20,000 objects, 50 rules; goal 30 ms),\n"
              "a whole in-place update of a 50 MB A2L file (goal 3 s), the load of an A2L file of 32,000\n"
              "objects the A2L reader skips (goal: at most 2.5x the load of half as many), window frames\n"
              "over a table of 100,000 variables while it scrolls (goal 5 ms of CPU), and the studio's load\n"
              "of a generated program with 20,000 globals (goals: within 3x of the reader alone, a peak of\n"
              "at most 118 MB, faster than llvm-dwarfdump --debug-info), its export of every variable\n"
              "(goals: 3 s of CPU, below 1 GB) and the update of that export (goal: a peak within 3x the\n"
              "A2L plus the load's peak). Exit 1 when a goal is missed.\n"
              "  q7-bench-studio [--only plan|update|skipped|frames|elf|write]");
    return 0;
  }
  const std::string only = argc == 3 && std::strcmp(argv[1], "--only") == 0 ? argv[2] : "";
  const char* self = "/proc/self/exe";
  char selfPath[4096] = {};
  if (readlink(self, selfPath, sizeof selfPath - 1) > 0) self = selfPath;
  bool ok = true;
  if (only.empty() || only == "plan") ok = benchPlan() && ok;
  if (only.empty() || only == "update") ok = benchUpdate() && ok;
  if (only.empty() || only == "skipped") ok = benchSkippedObjects() && ok;
  if (only.empty() || only == "frames") ok = benchTableFrames() && ok;
  if (only.empty() || only == "elf") ok = benchElfOpen(self) && ok;
  if (only.empty() || only == "elf" || only == "write") ok = benchElfWrite(self) && ok;
  return ok ? 0 : 1;
}
