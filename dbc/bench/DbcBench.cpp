// Reading speed of a large DBC file and decoding speed of signals, with the
// goals they aim at. Run from a Release build.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "dbc/DbcReader.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int benchParse(const std::filesystem::path& path) {
  std::vector<double> times;
  std::size_t messages = 0;
  for (int run = 0; run < 20; ++run) {
    const auto start = Clock::now();
    auto database = q7::dbc::load(path);
    times.push_back(msSince(start));
    if (!database) {
      std::fprintf(stderr, "%s\n", database.error().text().c_str());
      return 1;
    }
    messages = database.value().messages.size();
  }
  std::sort(times.begin(), times.end());
  std::printf("parse %s (%ju bytes, %zu messages): best %.2f ms, median %.2f ms over %zu runs (goal: under 20 ms)\n",
              path.filename().c_str(), static_cast<std::uintmax_t>(std::filesystem::file_size(path)), messages,
              times.front(), times[times.size() / 2], times.size());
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
                "Parses FILE (default %s) 20 times and decodes a message of 8 signals,\n"
                "printing the best and median parse time and the signals decoded per second against\n"
                "their goals.\n",
                argv[0], Q7_BENCH_DBC_FILE);
    return option == "--help" || option == "-h" ? 0 : 2;
  }
  const std::filesystem::path path = argc > 1 ? argv[1] : Q7_BENCH_DBC_FILE;
  if (int failed = benchParse(path)) return failed;
  benchDecode();
  return 0;
}
