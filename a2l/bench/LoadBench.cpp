// Load time and peak memory of the A2L reader on a real ECU description (when
// it is there), on a generated file of about its size with CR LF line ends,
// and on a generated 50 MB file. Each load runs in a fresh process of this
// program, so the peak it reports belongs to that load alone.
//
//   q7-bench-a2l-load [FILE.a2l]   default: the published VXAE5X3.A2L, which
//                                  the repository may not carry
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <sys/wait.h>
#include <unistd.h>

#include "a2l/A2lReader.h"
#include "tests/support/bench/BenchSupport.h"

namespace {

// The goals are only printed beside the measured figures: missing one changes neither the run nor
// the exit status.
constexpr double kGoalMegabytesPerSecond = 100;
constexpr double kGoalBytesPerByte = 8;
constexpr int kRuns = 3;

// The child's side: one load, then "<seconds> <peak bytes above the start>".
int measure(const char* path) {
  // Read before the load, so that what the process already occupies is subtracted from the peak
  // and not charged to the reader.
  const long baseline = q7::bench::statusKb("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  auto file = q7::a2l::load(path);
  // The clock stops before the error check and the second memory reading, so neither counts as
  // load time.
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (!file) {
    std::fprintf(stderr, "%s\n", file.error().text().c_str());
    return 1;
  }
  // VmHWM is the highest resident size of the whole process, so buffers the reader has already
  // freed still count. A second load in the same process would inherit the first one's peak.
  const long peak = q7::bench::statusKb("VmHWM");
  // runChild scans these three fields in this order. The status values are in kB, hence the factor
  // 1024, and only the first MODULE's measurements are counted.
  std::printf("%.6f %ld %zu\n", elapsed.count(), (peak - baseline) * 1024, file.value().modules.at(0).measurements.size());
  return 0;
}

// Filled from one child's output line, and also used by report to gather the result of several
// runs, where time and peak may come from different runs.
struct Figures {
  double seconds = 0;
  double peakBytes = 0;
  std::size_t measurements = 0;
};

bool runChild(const char* self, const std::filesystem::path& path, Figures& figures) {
  // "--measure" with a path is the form main recognises before its other arguments; it makes the
  // child call measure.
  const q7::bench::ChildRun run = q7::bench::runChild({self, "--measure", path.string()});
  return run.succeeded &&
         std::sscanf(run.out.c_str(), "%lf %lf %zu", &figures.seconds, &figures.peakBytes, &figures.measurements) == 3;
}

void report(const char* self, const char* label, const std::filesystem::path& path) {
  const double size = static_cast<double>(std::filesystem::file_size(path));
  Figures best;
  // Keeps the fastest time and the highest peak. Runs of 0.30, 0.25 and 0.27 s with peaks of 300,
  // 310 and 305 MB report 0.25 s and 310 MB.
  for (int run = 0; run < kRuns; ++run) {
    Figures figures;
    if (!runChild(self, path, figures)) {
      std::printf("%s: load failed\n", label);
      return;
    }
    // The first run must be taken unconditionally: best.seconds starts at 0, and no measured time
    // would be less than that.
    if (run == 0 || figures.seconds < best.seconds) best.seconds = figures.seconds;
    best.peakBytes = std::max(best.peakBytes, figures.peakBytes);
    best.measurements = figures.measurements;
  }
  // Megabytes are 10^6 bytes here: 50,000,000 bytes in 0.25 s give 200 MB/s, and a peak of 310 MB
  // for them gives 6.2 bytes per byte.
  const double rate = size / 1e6 / best.seconds;
  const double perByte = best.peakBytes / size;
  std::printf("%s: %.1f MB, %zu measurements, %.1f ms, %.0f MB/s (goal >= %.0f), peak %.1f MB, %.2f bytes per byte "
              "(goal < %.0f)\n",
              label, size / 1e6, best.measurements, best.seconds * 1e3, rate, kGoalMegabytesPerSecond,
              best.peakBytes / 1e6, perByte, kGoalBytesPerByte);
}

// The text with each LF written as `lineEnd`.
void writeLines(std::ofstream& out, std::string_view text, std::string_view lineEnd) {
  for (std::size_t from = 0; from < text.size();) {
    // The minimum turns npos into the text's size, so a last piece without LF is written too, but
    // gets no line end. Then `from` passes the size and the loop stops.
    const std::size_t lf = std::min(text.find('\n', from), text.size());
    out.write(text.data() + from, static_cast<std::streamsize>(lf - from));
    if (lf < text.size()) out.write(lineEnd.data(), static_cast<std::streamsize>(lineEnd.size()));
    from = lf + 1;
  }
}

// A module of realistic objects, repeated up to about `bytes`.
void generate(const std::filesystem::path& path, std::size_t bytes, std::string_view lineEnd) {
  // Binary mode keeps the given line ends as they are. Opening truncates the file, which lets main
  // generate twice under one path.
  std::ofstream out(path, std::ios::binary);
  writeLines(out, "ASAP2_VERSION 1 71\n/begin PROJECT BENCH \"generated\"\n/begin MODULE ECU \"\"\n"
         "/begin MOD_COMMON \"\" BYTE_ORDER MSB_LAST /end MOD_COMMON\n"
         "/begin RECORD_LAYOUT RL_UWORD FNC_VALUES 1 UWORD ROW_DIR DIRECT /end RECORD_LAYOUT\n"
         "/begin RECORD_LAYOUT RL_MAP FNC_VALUES 1 SWORD COLUMN_DIR DIRECT /end RECORD_LAYOUT\n",
             lineEnd);
  // Counts the groups' text before the line ends are converted and without the header, so the file
  // comes out somewhat larger than `bytes`: with CR LF by one more byte per line.
  std::size_t written = 0;
  char block[2048];
  // The number i keeps the names unique. Signals lie 2 bytes apart, the size of a UWORD, and maps
  // 64 bytes apart, the size of 8 by 4 SWORD values; the event number cycles through 0 to 7.
  for (unsigned i = 0; written < bytes; ++i) {
    // One group must stay shorter than the buffer: snprintf returns the full length even when it
    // cuts the text, and that length is used for the view below.
    const int n = std::snprintf(
        block, sizeof block,
        "/* signal group %u */\n"
        "/begin MEASUREMENT sig_%u.value \"Generated signal %u\" UWORD CM_%u 1 100 0 6553.5\n"
        "  ECU_ADDRESS 0x%08X ECU_ADDRESS_EXTENSION 0 FORMAT \"%%8.1\" PHYS_UNIT \"rpm\"\n"
        "  /begin IF_DATA XCP /begin DAQ_EVENT FIXED_EVENT_LIST EVENT 0x%04X /end DAQ_EVENT /end IF_DATA\n"
        "/end MEASUREMENT\n"
        "/begin CHARACTERISTIC par_%u \"Generated map %u\" MAP 0x%08X RL_MAP 0 CM_%u -3276.8 3276.7\n"
        "  /begin AXIS_DESCR STD_AXIS sig_%u.value CM_%u 8 0 6553.5 FORMAT \"%%6.1\" /end AXIS_DESCR\n"
        "  /begin AXIS_DESCR STD_AXIS NO_INPUT_QUANTITY NO_COMPU_METHOD 4 0 100 /end AXIS_DESCR\n"
        "/end CHARACTERISTIC\n"
        "/begin COMPU_METHOD CM_%u \"\" LINEAR \"%%8.1\" \"rpm\" COEFFS_LINEAR 0.1 0 /end COMPU_METHOD\n"
        "/begin COMPU_VTAB VT_%u \"\" TAB_VERB 3 0 \"off\" 1 \"on\" 2 \"error\" DEFAULT_VALUE \"?\" /end COMPU_VTAB\n",
        i, i, i, i, 0x80000000u + i * 2, i % 8, i, i, 0x90000000u + i * 64, i, i, i, i, i);
    writeLines(out, std::string_view(block, static_cast<std::size_t>(n)), lineEnd);
    written += static_cast<std::size_t>(n);
  }
  writeLines(out, "/end MODULE\n/end PROJECT\n", lineEnd);
}

void usage(const char* program) {
  std::printf("usage: %s [FILE.a2l]\n"
              "Loads FILE (default: a2l/VXAE5X3.A2L of $Q7_TESTDATA_DIR, else of %s, when there),\n"
              "a generated file of 1.8 MB with CR LF line ends and a generated 50 MB file, three\n"
              "times each in a fresh process, and prints the best load rate and the peak memory\n"
              "per byte of file against their goals.\n",
              program, Q7_BENCH_TESTDATA_DIR);
}

} // namespace

int main(int argc, char** argv) {
  // Tested first, because the check below refuses more than one argument.
  if (argc == 3 && std::string(argv[1]) == "--measure") return measure(argv[2]);
  // Asking for help exits with 0, other options or too many arguments with 2.
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    const std::string option = argv[1];
    usage(argv[0]);
    return option == "--help" || option == "-h" ? 0 : 2;
  }
  const char* self = "/proc/self/exe";
  char selfPath[4096] = {};
  // readlink writes no terminator; the size less one leaves the last zero of the array in place.
  // If it fails, the link itself serves as the program's path.
  if (readlink(self, selfPath, sizeof selfPath - 1) > 0) self = selfPath;

  std::filesystem::path real = argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::path();
  if (real.empty()) {
    const char* testdata = std::getenv("Q7_TESTDATA_DIR");
    // A variable that is set but empty counts as unset.
    real = std::filesystem::path(testdata && *testdata ? testdata : Q7_BENCH_TESTDATA_DIR) / "a2l" / "VXAE5X3.A2L";
  }
  if (std::filesystem::exists(real)) {
    report(self, real.filename().c_str(), real);
  } else {
    std::printf("%s: not found, skipped (set Q7_TESTDATA_DIR to its folder, or give a file as the argument)\n",
                real.c_str());
  }

  const q7::bench::TempDir folder;
  const std::filesystem::path generated = folder / "generated.a2l";
  // Both generated files share one path, so the first must be reported before the second replaces
  // it.
  generate(generated, 1'800'000, "\r\n");
  report(self, "generated 1.8 MB CR LF", generated);
  generate(generated, 50'000'000, "\n");
  report(self, "generated 50 MB", generated);
  return 0;
}
