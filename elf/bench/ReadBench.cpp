// Time and peak memory of reading every variable of an ELF file and
// flattening it into scalar leaves, side by side with the time
// `llvm-dwarfdump --debug-info FILE > /dev/null` takes on the same file.
// Each read runs in a fresh process of this program, so the peak it reports
// belongs to that read alone; both sides are timed as the processor time of
// their whole process, seven runs each, alternating; the best and the median
// are reported.
//
//   q7-bench-elf-read [FILE ...]
// Without files: a generated C program (20,000 globals over 2,000 structure
// types with nested arrays and bit-fields, built with cc -g) and, when it
// lies beside this program and has debug information, orvane-cli (configure
// the build with -DCMAKE_CXX_FLAGS=-g for that).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "elf/DebugInfo.h"
#include "elf/ElfFile.h"
#include "elf/ScalarVariable.h"
#include "elf/bench/GeneratedProgram.h"
#include "tests/support/bench/BenchSupport.h"

namespace {

constexpr double kGoalBytesPerByte = 8;
constexpr int kRuns = 7;

// The child's side: one read, then "<seconds> <peak bytes above the start> <variables> <leaves>".
int measure(const char* path) {
  const long baseline = q7::bench::statusKb("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  auto elf = q7::elf::loadElf(path);
  if (!elf) {
    std::fprintf(stderr, "%s\n", elf.error().text().c_str());
    return 1;
  }
  auto info = q7::elf::readDwarf(elf.value());
  if (!info) {
    std::fprintf(stderr, "%s\n", info.error().text().c_str());
    return 1;
  }
  std::size_t leaves = 0;
  std::vector<std::string> warnings;
  for (const q7::elf::GlobalVariable& variable : info.value().variables)
    leaves += q7::elf::flattenVariables(info.value(), variable, 65536, &warnings).size();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  const long peak = q7::bench::statusKb("VmHWM");
  std::printf("%.6f %ld %zu %zu\n", elapsed.count(), (peak - baseline) * 1024, info.value().variables.size(), leaves);
  return 0;
}

double median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Figures {
  double seconds = 0;
  double peakBytes = 0;
  std::size_t variables = 0;
  std::size_t leaves = 0;
};

bool runChild(const char* self, const std::filesystem::path& path, Figures& figures) {
  const q7::bench::ChildRun run = q7::bench::runChild({self, "--measure", path.string()});
  double wall = 0;
  if (!run.succeeded ||
      std::sscanf(run.out.c_str(), "%lf %lf %zu %zu", &wall, &figures.peakBytes, &figures.variables, &figures.leaves) != 4)
    return false;
  figures.seconds = q7::bench::cpuSeconds(run.usage);
  return true;
}

// Returns false when a goal is missed.
bool report(const char* self, const char* label, const std::filesystem::path& path) {
  auto elf = q7::elf::loadElf(path);
  const std::uint64_t infoSize = elf ? q7::elf::findSection(elf.value(), ".debug_info").size : 0;
  if (infoSize == 0) {
    std::printf("%s: no .debug_info in %s, skipped\n", label, path.c_str());
    return true;
  }
  Figures best;
  std::vector<double> ours;
  std::vector<double> dumps;
  // The two alternate, so a change in the machine's load meets both alike.
  for (int run = 0; run < kRuns; ++run) {
    Figures figures;
    if (!runChild(self, path, figures)) {
      std::printf("%s: read failed\n", label);
      return false;
    }
    ours.push_back(figures.seconds);
    best.peakBytes = std::max(best.peakBytes, figures.peakBytes);
    best.variables = figures.variables;
    best.leaves = figures.leaves;
    const double seconds = q7::bench::runDwarfdump(path).seconds;
    if (seconds >= 0) dumps.push_back(seconds);
  }
  const double perByte = best.peakBytes / static_cast<double>(infoSize);
  const double oursMin = *std::min_element(ours.begin(), ours.end());
  const double dumpMin = dumps.empty() ? -1 : *std::min_element(dumps.begin(), dumps.end());
  std::printf("%s: .debug_info %.1f MB, %zu variables, %zu leaves: read and flatten %.1f ms (median %.1f), llvm-dwarfdump --debug-info "
              "%.1f ms (median %.1f) of processor time, whole processes, best of %d (goal: faster, %.1fx), peak %.1f MB, %.2f bytes per byte of .debug_info (goal <= %.0f)\n",
              label, static_cast<double>(infoSize) / 1e6, best.variables, best.leaves, oursMin * 1e3, median(ours) * 1e3,
              dumpMin * 1e3, median(dumps) * 1e3, kRuns, dumpMin > 0 ? dumpMin / oursMin : 0.0, best.peakBytes / 1e6, perByte,
              kGoalBytesPerByte);
  return dumpMin > oursMin && perByte <= kGoalBytesPerByte;
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--measure") return measure(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "--generate") {
    q7::bench::writeGeneratedProgram(argv[2]);
    return 0;
  }
  if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::printf("usage: q7-bench-elf-read [FILE ...]\n"
                "       q7-bench-elf-read --generate FILE.c   writes the generated C program\n"
                "Times reading and flattening every variable of each ELF file against\n"
                "llvm-dwarfdump --debug-info, and reports the reader's peak memory.\n"
                "Without files: a generated C program with 20,000 globals, and orvane-cli\n"
                "beside this program when it was built with -g.\n");
    return 0;
  }
  const char* self = "/proc/self/exe";
  char selfPath[4096] = {};
  if (readlink(self, selfPath, sizeof selfPath - 1) > 0) self = selfPath;

  bool ok = true;
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) ok = report(self, argv[i], argv[i]) && ok;
    return ok ? 0 : 1;
  }
  {
    const q7::bench::TempDir folder;
    std::string command;
    const std::filesystem::path program = q7::bench::buildGeneratedProgram(folder.path(), command);
    if (program.empty()) {
      std::printf("generated: cannot build with: %s\n", command.c_str());
      ok = false;
    } else {
      ok = report(self, "generated", program) && ok;
    }
  }
  const std::filesystem::path cli = std::filesystem::path(self).parent_path() / "orvane-cli";
  if (std::filesystem::exists(cli)) ok = report(self, "orvane-cli", cli) && ok;
  return ok ? 0 : 1;
}
