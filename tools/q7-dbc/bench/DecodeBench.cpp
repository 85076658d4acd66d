// Speed of q7-dbc --decode on 1,000,000 generated candump frames of a large
// published DBC, written to /dev/null, beside cat of the same input and of
// output of the same size: the floor that reading and writing set. Runs the
// q7-dbc that lies beside it; run from a Release build.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "dbc/DbcReader.h"
#include "tests/support/bench/BenchSupport.h"

namespace {

// Both goals are only printed beside the measured figures; missing them does not change the exit
// status.
constexpr double kGoalFramesPerSecond = 5e6;
constexpr double kGoalTimesFloor = 3.0;

struct Run {
  // Stays negative until a run succeeds: timeProgram returns a default Run on failure, and main
  // takes any value below 0 as a failed run.
  double seconds = -1; // wall clock
  double cpuSeconds = 0;
};

// Runs the program with standard output to `output`; the best of `runs`.
Run timeProgram(const std::vector<std::string>& args, const std::string& output, int runs) {
  Run best;
  for (int i = 0; i < runs; ++i) {
    q7::bench::ChildProcess::Options options;
    options.outPath = output;
    // The clock spans process start to exit, so a decode run also pays for starting q7-dbc and
    // loading the DBC.
    const auto start = std::chrono::steady_clock::now();
    // args[0] is the program and the rest its arguments, so args must not be empty.
    q7::bench::ChildProcess child(args[0], std::vector<std::string>(args.begin() + 1, args.end()), options);
    const std::optional<int> code = child.wait(std::chrono::minutes(10));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::optional<rusage> usage = child.usage();
    // An empty exit code compares unequal to 0, so a run that yields no code counts as failed,
    // just like one that exits with an error.
    if (code != 0 || !usage) {
      std::fprintf(stderr, "%s failed:\n%s", args[0].c_str(), child.err().c_str());
      // One failed run discards the times of the earlier ones.
      return {};
    }
    if (best.seconds < 0 || seconds < best.seconds) {
      best.seconds = seconds;
      // The CPU time belongs to the run with the best wall time; it is not a minimum of its own.
      best.cpuSeconds = q7::bench::cpuSeconds(*usage);
    }
  }
  return best;
}

// The fixed seed gives the same log for the same DBC and frame count, so results can be compared
// between builds. The database must hold at least one message, or the modulo below divides by
// zero; main checks this before the call.
bool writeLog(const q7::dbc::Database& database, const std::filesystem::path& path, std::size_t frames) {
  std::mt19937_64 random(1);
  std::ofstream out(path, std::ios::binary);
  std::string line;
  char text[64];
  for (std::size_t i = 0; i < frames; ++i) {
    const auto& message = database.messages[random() % database.messages.size()];
    // Longer messages are cut to their first 8 bytes, so signals that lie beyond those are not
    // part of the measurement.
    const std::size_t size = std::min<std::size_t>(message.size, 8); // classic CAN frames
    // Time stamps advance by 1 ms per frame: i = 1234 gives 1700000001.234000.
    std::snprintf(text, sizeof text, "(%zu.%06zu) can0 ", 1700000000 + i / 1000, (i % 1000) * 1000);
    line = text;
    // The number of digits tells the two kinds of identifier apart: three for standard, eight for
    // extended.
    std::snprintf(text, sizeof text, message.extended ? "%08X#" : "%03X#", static_cast<unsigned>(message.id));
    line += text;
    for (std::size_t b = 0; b < size; ++b) {
      std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(random() & 0xFF));
      line += text;
    }
    line += '\n';
    out << line;
  }
  // Flushing before the result is taken lets a late write error, such as a full disk, show up
  // here.
  return static_cast<bool>(out.flush());
}

} // namespace

int main(int argc, char** argv) {
  std::size_t frames = 1000000;
  std::filesystem::path dbcPath = Q7_BENCH_DBC_FILE;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf("q7-bench-dbc-decode - q7-dbc --decode on generated candump frames, beside cat\n"
                  "usage: q7-bench-dbc-decode [--frames N] [DBC]\n"
                  "  --frames N  frames to decode (default 1000000)\n"
                  "  DBC         the database (default: the published ford_lincoln_base_pt.dbc)\n");
      return 0;
    }
    if (arg == "--frames" && i + 1 < argc) {
      frames = std::strtoull(argv[++i], nullptr, 10);
    } else {
      dbcPath = arg;
    }
  }
  // The link resolves to the running executable, so q7-dbc is found whatever the current directory
  // is.
  const std::filesystem::path bin = std::filesystem::canonical("/proc/self/exe").parent_path();
  const std::string q7dbc = (bin / "q7-dbc").string();
  auto database = q7::dbc::load(dbcPath);
  if (!database || database.value().messages.empty()) {
    std::fprintf(stderr, "cannot use %s\n", dbcPath.c_str());
    return 1;
  }
  const q7::bench::TempDir temp;
  const std::filesystem::path& folder = temp.path();
  const std::string log = (folder / "frames.log").string();
  const std::string decoded = (folder / "decoded.txt").string();
  int failed = 0;
  if (!writeLog(database.value(), log, frames)) {
    std::fprintf(stderr, "cannot write %s\n", log.c_str());
    failed = 1;
  } else {
    // Once into a file for the output size, then timed into /dev/null.
    const Run toFile = timeProgram({q7dbc, dbcPath.string(), "--decode", log}, decoded, 1);
    const Run decode = timeProgram({q7dbc, dbcPath.string(), "--decode", log}, "/dev/null", 3);
    const Run catInput = timeProgram({"/bin/cat", log}, "/dev/null", 3);
    const Run catOutput = timeProgram({"/bin/cat", decoded}, "/dev/null", 3);
    if (toFile.seconds < 0 || decode.seconds < 0 || catInput.seconds < 0 || catOutput.seconds < 0) {
      std::fprintf(stderr, "a run failed\n");
      failed = 1;
    } else {
      // The two cat times are added because decoding has to read the one file and write as much as
      // the other. With 0.05 s and 0.10 s the floor is 0.15 s, and a decode of 0.30 s takes 2.0
      // times the floor.
      const double floor = catInput.seconds + catOutput.seconds;
      std::printf("decode %zu frames of %s (%.0f MB in, %.0f MB out): %.3f s (cpu %.3f s), %.2f million frames/s "
                  "(goal: at least %.0f million/s)\n",
                  frames, dbcPath.filename().c_str(), static_cast<double>(std::filesystem::file_size(log)) / 1e6,
                  static_cast<double>(std::filesystem::file_size(decoded)) / 1e6, decode.seconds, decode.cpuSeconds,
                  static_cast<double>(frames) / decode.seconds / 1e6, kGoalFramesPerSecond / 1e6);
      std::printf("cat of the input %.3f s + cat of the output %.3f s = floor %.3f s: decoding takes %.1f times "
                  "the floor (goal: within %.0f times)\n",
                  catInput.seconds, catOutput.seconds, floor, decode.seconds / floor, kGoalTimesFloor);
    }
  }
  return failed;
}
