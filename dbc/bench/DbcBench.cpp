// Reading speed of a large DBC file, of one message of 200,000 signals, and
// decoding speed of signals, with the goals they aim at. Run from a Release
// build.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "dbc/DbcReader.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Reads a database `runs` times with `read`; the times in ms, sorted, and
// the last database, or none after a failure (said on standard error).
template <class Read>
std::optional<q7::dbc::Database> timedReads(int runs, std::vector<double>& times, Read read) {
  std::optional<q7::dbc::Database> last;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    auto database = read();
    times.push_back(msSince(start));
    if (!database) {
      std::fprintf(stderr, "%s\n", database.error().text().c_str());
      return std::nullopt;
    }
    last = std::move(database).value();
  }
  std::sort(times.begin(), times.end());
  return last;
}

int benchParse(const std::filesystem::path& path) {
  std::vector<double> times;
  const auto database = timedReads(20, times, [&] { return q7::dbc::load(path); });
  if (!database) return 1;
  std::printf("parse %s (%ju bytes, %zu messages): best %.2f ms, median %.2f ms over %zu runs (goal: under 20 ms)\n",
              path.filename().c_str(), static_cast<std::uintmax_t>(std::filesystem::file_size(path)),
              database->messages.size(), times.front(), times[times.size() / 2], times.size());
  return 0;
}

// One message of 200,000 signals, as a generator writes them: 8-bit signals
// side by side on pages of a multiplexor (a comment and a value table for
// every tenth), or plain ones each on the bits of the one before (every
// signal overlaps).
std::string oneMessageText(std::size_t signals, bool paged) {
  std::string text = "VERSION \"\"\nBU_: ECU\nBO_ 1024 Big: 64 ECU\n";
  if (paged) text += " SG_ Page M : 0|16@1+ (1,0) [0|0] \"\" ECU\n";
  std::string extra;
  for (std::size_t i = 0; i < signals; ++i) {
    const std::string name = "Signal_" + std::to_string(i);
    const std::size_t start = paged ? 16 + 8 * (i % 62) : 4 * (i % 126);
    text += " SG_ " + name + (paged ? " m" + std::to_string(i / 62) : std::string()) + " : " + std::to_string(start) +
            "|8@1+ (0.5,-10) [0|0] \"km/h\" ECU\n";
    if (i % 10 == 0) {
      extra += "CM_ SG_ 1024 " + name + " \"signal " + std::to_string(i) + "\";\n";
      extra += "VAL_ 1024 " + name + " 0 \"off\" 1 \"on\" ;\n";
    }
  }
  return text + "\n" + extra;
}

int benchOneMessage(bool paged) {
  constexpr std::size_t kSignals = 200000;
  const std::string text = oneMessageText(kSignals, paged);
  std::vector<double> times;
  const auto database = timedReads(5, times, [&] { return q7::dbc::parse(text); });
  if (!database) return 1;
  std::printf("parse one message of %zu %s signals (%zu bytes, %zu warning(s)): best %.1f ms, median %.1f ms over "
              "%zu runs (goal: under 1000 ms)\n",
              kSignals, paged ? "multiplexed" : "overlapping", text.size(), database->warnings.size(), times.front(),
              times[times.size() / 2], times.size());
  return 0;
}

void benchDecode() {
  // A typical 8-byte message: both byte orders, signed and unsigned, 1 to 16 bits.
  q7::dbc::Message message;
  const struct {
    std::uint16_t start, length;
    bool motorola, isSigned;
  } layout[] = {{0, 12, false, false}, {12, 4, false, false}, {23, 16, true, true}, {32, 8, false, false},
                {40, 1, false, false}, {41, 7, false, true}, {55, 10, true, false}, {61, 3, false, false}};
  for (const auto& l : layout) {
    q7::dbc::Signal signal;
    signal.name = "S";
    signal.name += std::to_string(message.signals.size());
    signal.startBit = l.start;
    signal.length = l.length;
    signal.motorola = l.motorola;
    signal.valueType = l.isSigned ? q7::dbc::ValueType::Signed : q7::dbc::ValueType::Unsigned;
    signal.factor = 0.125;
    signal.offset = -3;
    message.signals.push_back(signal);
  }
  std::mt19937 random(1);
  std::vector<std::array<std::uint8_t, 8>> frames(4096);
  for (auto& frame : frames)
    for (auto& byte : frame) byte = static_cast<std::uint8_t>(random());

  double sum = 0;
  std::size_t decoded = 0;
  const auto start = Clock::now();
  for (int pass = 0; pass < 500; ++pass) {
    for (const auto& frame : frames) {
      for (const auto& signal : message.signals) {
        if (!message.signalPresent(signal, frame)) continue;
        sum += signal.decode(frame) * signal.factor + signal.offset;
        ++decoded;
      }
    }
  }
  const double seconds = msSince(start) / 1000.0;
  std::printf("decode a message of 8 signals: %.1f million signals/s (goal: over 20 million/s; checksum %g)\n",
              decoded / seconds / 1e6, sum);
}

} // namespace

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    // --help, or anything it does not take: the usage instead of a run.
    const std::string option = argv[1];
    std::printf("usage: %s [FILE.dbc]\n"
                "Parses FILE (default %s) 20 times, parses two texts of one message of 200,000\n"
                "signals 5 times each and decodes a message of 8 signals, printing the best and\n"
                "median parse times and the signals decoded per second against their goals.\n",
                argv[0], Q7_BENCH_DBC_FILE);
    return option == "--help" || option == "-h" ? 0 : 2;
  }
  const std::filesystem::path path = argc > 1 ? argv[1] : Q7_BENCH_DBC_FILE;
  if (int failed = benchParse(path)) return failed;
  for (const bool paged : {true, false})
    if (int failed = benchOneMessage(paged)) return failed;
  benchDecode();
  return 0;
}
