#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "session/SessionConfig.h"
#include "storage/Recording.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestEnv.h"

namespace q7::tools::test {

inline std::filesystem::path clientProgram() { return q7::test::binDir() / "orvane-cli"; }

// What a bound on the time the client takes to end allows beside the wait
// the bound is about: a run of the client on this machine now (a sanitizer
// build on a busy machine may need seconds to end alone).
inline std::chrono::steady_clock::duration timeOfAClientRun() {
  return q7::test::timeOfARun(clientProgram(), {"--help"});
}

inline q7::test::RunResult runClient(std::vector<std::string> args, q7::test::ChildProcess::Options options = {}) {
  return q7::test::runProgram(clientProgram(), std::move(args), std::move(options));
}

// The client's arguments for a slave in the test's process (one with
// writeA2l), its A2L in dir (written once), on this UDP port: the slave's
// own or a relay's.
template <typename Slave>
std::vector<std::string> udpArgs(const Slave& slave, const q7::test::TempDir& dir, std::uint16_t port,
                                 std::vector<std::string> rest) {
  const auto a2l = dir / "sim.a2l";
  if (!std::filesystem::exists(a2l)) slave.writeA2l(a2l);
  std::vector<std::string> args{"--a2l", a2l.string(), "--udp", "127.0.0.1:" + std::to_string(port)};
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

// A pipe for a client's standard output (ChildProcess::Options::stdoutFd):
// the test reads it at its own pace, or closes it as a reader that went away
// would. Both ends are close-on-exec, so the child holds only its output.
class OutputPipe {
public:
  // capacity 0 keeps the system's pipe size.
  explicit OutputPipe(int capacity = 0) {
    if (::pipe2(fds_, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2 failed";
    if (capacity > 0) ::fcntl(fds_[0], F_SETPIPE_SZ, capacity);
  }
  ~OutputPipe() {
    closeRead();
    closeWrite();
  }
  OutputPipe(const OutputPipe&) = delete;
  OutputPipe& operator=(const OutputPipe&) = delete;

  int writeEnd() const { return fds_[1]; }
  int readEnd() const { return fds_[0]; }
  // Once the child runs: then the end of the output is seen when it ends.
  void closeWrite() { closeFd(fds_[1]); }
  void closeRead() { closeFd(fds_[0]); }

  // Reads until the text holds `lines` line ends, the output ends or the time is up.
  std::string read(std::size_t lines, std::chrono::milliseconds timeout) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) < lines) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fds_[0], POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds_[0], buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }
  std::string readToEnd(std::chrono::milliseconds timeout) { return read(SIZE_MAX, timeout); }

private:
  static void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fds_[2] = {-1, -1};
};

// The value line of get and set: the name padded to 50 columns, then the text.
inline std::string valueLine(const std::string& name, const std::string& text) {
  std::string line = name;
  if (line.size() < 50) line.resize(50, ' ');
  return line + " " + text + "\n";
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// One line of measure: the seconds column, then NAME=TEXT of each signal,
// each TEXT with its unit after a blank when it has one.
struct RecordLine {
  std::string seconds;
  std::vector<std::pair<std::string, std::string>> values;
};

// Fails the test and returns nothing for a line of another form.
inline std::optional<RecordLine> parseRecordLine(const std::string& line) {
  RecordLine record;
  // "%10.3f", then "  NAME=TEXT" per signal; no TEXT holds two blanks.
  bool ok = line.size() > 12 && line.compare(10, 2, "  ") == 0;
  if (ok) {
    const std::string column = line.substr(0, 10);
    record.seconds = column.substr(column.find_first_not_of(' ') == std::string::npos ? 10 : column.find_first_not_of(' '));
    const std::size_t dot = record.seconds.find('.');
    ok = dot != std::string::npos && dot > 0 && record.seconds.size() == dot + 4 &&
         record.seconds.find_first_not_of("0123456789.") == std::string::npos;
  }
  for (std::size_t at = 12; ok;) {
    const std::size_t next = line.find("  ", at);
    const std::string field = line.substr(at, next == std::string::npos ? std::string::npos : next - at);
    const std::size_t equals = field.find('=');
    ok = equals != std::string::npos && equals > 0 && equals + 1 < field.size();
    if (ok) record.values.emplace_back(field.substr(0, equals), field.substr(equals + 1));
    if (next == std::string::npos) break;
    at = next + 2;
  }
  if (!ok) {
    ADD_FAILURE() << "not a record line: '" << line << "'";
    return std::nullopt;
  }
  return record;
}

// The counter values of one signal in the record lines, in print order.
inline std::vector<unsigned long long> printedCounts(const std::string& out, const std::string& name) {
  std::vector<unsigned long long> values;
  for (const std::string& line : lines(out)) {
    const auto record = parseRecordLine(line);
    if (!record) continue;
    for (const auto& [signal, text] : record->values) {
      if (signal != name) continue;
      if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        ADD_FAILURE() << "not a count: " << line;
      else
        values.push_back(std::stoull(text));
    }
  }
  return values;
}

// Runs orvane-cli measure (`args` with -t 0) until `sent()`, what the slave
// has sent, exceeds `count`, then ends it with Ctrl-C: the client then has
// every one of them to take, however slowly a busy machine lets the slave
// send. A client that ends by itself first is not waited for. The run's
// result; exit code -1 when it did not end.
inline q7::test::RunResult measureUntilSent(std::vector<std::string> args, const std::function<std::uint64_t()>& sent,
                                            std::uint64_t count) {
  q7::test::ChildProcess measuring(clientProgram(), std::move(args));
  if (measuring.waitForErrorOutput("measuring ", std::chrono::seconds(60))) {
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         sent() <= count && measuring.running() && std::chrono::steady_clock::now() < deadline;)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  measuring.signal(SIGINT);
  const auto code = measuring.wait(std::chrono::seconds(60));
  return {code.value_or(-1), measuring.out(), measuring.err()};
}

// Waits until a client that prints every n-th record has printed `counter`
// (+1 a cycle) stepping by more than `step` from one printed record to the
// next: it took a record the slave sent after a loss of more than
// step - n records. False when `timeout` passed first.
inline bool waitForPrintedStep(const q7::test::ChildProcess& measuring, const std::string& counter,
                               unsigned long long step, std::chrono::milliseconds timeout) {
  for (const auto deadline = std::chrono::steady_clock::now() + timeout;;) {
    const auto values = printedCounts(measuring.out(), counter);
    for (std::size_t i = 1; i < values.size(); ++i)
      if (values[i] > values[i - 1] + step) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The figures of measure's statistics line; nothing when it has another form.
struct MeasureStats {
  double seconds = 0;
  double withoutDataSeconds = 0; // " (N s without data)" after the reconnects
  unsigned long long records = 0, lostOdts = 0, missedCycles = 0, overloads = 0, reconnects = 0, canDropped = 0,
                     errorFrames = 0, shortDtos = 0, unknownPids = 0, stepsBack = 0, lostPackets = 0,
                     malformedDatagrams = 0, badFrames = 0, jumpsAhead = 0, unknownWraps = 0, duplicates = 0,
                     foreignResponses = 0, lateResponses = 0, foreignDtos = 0,
                     recorded = 0, dropped = 0;
  bool withRecording = false;
};
inline std::optional<MeasureStats> parseStatsLine(const std::string& line) {
  MeasureStats s;
  int end = 0;
  if (std::sscanf(line.c_str(), "%lf s: %llu records, lost ODTs %llu, missed cycles %llu, overloads %llu, reconnects %llu%n",
                  &s.seconds, &s.records, &s.lostOdts, &s.missedCycles, &s.overloads, &s.reconnects, &end) != 6)
    return std::nullopt;
  std::string rest = line.substr(static_cast<std::size_t>(end));
  // The time without data after the reconnects, when there were outages.
  int withoutEnd = 0;
  if (std::sscanf(rest.c_str(), " (%lf s without data)%n", &s.withoutDataSeconds, &withoutEnd) == 1 && withoutEnd > 0)
    rest = rest.substr(static_cast<std::size_t>(withoutEnd));
  end = 0;
  if (std::sscanf(rest.c_str(), ", CAN dropped %llu, error frames %llu%n", &s.canDropped, &s.errorFrames, &end) != 2)
    return std::nullopt;
  rest = rest.substr(static_cast<std::size_t>(end));
  // The counters that appear only when they are not zero, in their order.
  const auto optional = [&rest](const char* format, unsigned long long& value) {
    int fieldEnd = 0;
    if (std::sscanf(rest.c_str(), format, &value, &fieldEnd) == 1) rest = rest.substr(static_cast<std::size_t>(fieldEnd));
  };
  optional(", short DTOs %llu%n", s.shortDtos);
  optional(", unknown PIDs %llu%n", s.unknownPids);
  optional(", foreign DTOs %llu%n", s.foreignDtos);
  optional(", time stamps stepped back %llu%n", s.stepsBack);
  optional(", lost packets %llu%n", s.lostPackets);
  optional(", malformed datagrams %llu%n", s.malformedDatagrams);
  optional(", bad frames %llu%n", s.badFrames);
  optional(", time stamps jumped ahead %llu%n", s.jumpsAhead);
  optional(", time stamps of unknown wraps %llu%n", s.unknownWraps);
  optional(", duplicate packets %llu%n", s.duplicates);
  optional(", foreign responses %llu%n", s.foreignResponses);
  optional(", late responses %llu%n", s.lateResponses);
  if (rest.empty()) return s;
  int restEnd = 0;
  if (std::sscanf(rest.c_str(), ", recorded %llu (dropped %llu)%n", &s.recorded, &s.dropped, &restEnd) != 2 ||
      static_cast<std::size_t>(restEnd) != rest.size())
    return std::nullopt;
  s.withRecording = true;
  return s;
}

// A counter that rises by one a cycle, as a recording holds it: its
// records, the values between its first and its last that none holds, and
// the records that do not rise above the one before (a record taken twice).
struct CounterSpan {
  std::size_t records = 0;
  std::uint64_t missing = 0; // between the first record and the last
  std::uint64_t repeats = 0;
  double first = 0; // the raw values of the first and the last record
  double last = 0;
};

inline std::optional<CounterSpan> recordedCounterSpan(const std::filesystem::path& dir, const std::string& name) {
  auto opened = storage::Recording::open(dir);
  if (!opened) {
    ADD_FAILURE() << opened.error().message;
    return std::nullopt;
  }
  storage::Recording& recording = *opened.value();
  const auto signal = recording.findSignal(name);
  if (!signal) {
    ADD_FAILURE() << name << " is not in the recording";
    return std::nullopt;
  }
  auto samples = recording.samples(*signal, std::numeric_limits<std::int64_t>::min(),
                                   std::numeric_limits<std::int64_t>::max(), 10'000'000);
  if (!samples) {
    ADD_FAILURE() << name << ": " << samples.error().message;
    return std::nullopt;
  }
  CounterSpan span;
  span.records = samples.value().size();
  if (span.records > 0) {
    span.first = samples.value().front().raw;
    span.last = samples.value().back().raw;
  }
  for (std::size_t i = 1; i < span.records; ++i) {
    const double step = samples.value()[i].raw - samples.value()[i - 1].raw;
    if (step > 1) span.missing += static_cast<std::uint64_t>(step) - 1;
    if (step <= 0) ++span.repeats;
  }
  return span;
}

// A configuration file for a slave of the test's process (one with
// writeA2l) on this UDP port, its own or a relay's, with a quick supervisor
// that reconnects.
template <typename Slave>
std::filesystem::path reconnectingConfig(const Slave& slave, const q7::test::TempDir& dir, std::uint16_t port) {
  slave.writeA2l(dir / "sim.a2l");
  session::SessionConfig config;
  config.a2l = dir / "sim.a2l";
  config.udp.host = "127.0.0.1";
  config.udp.port = port;
  config.reconnect.policy = session::ReconnectPolicy::retry;
  config.reconnect.heartbeatMs = 100;
  config.reconnect.intervalMs = 50;
  config.reconnect.attempts = 20;
  const auto file = dir / "ecu.json";
  EXPECT_TRUE(session::saveConnectionConfigFile(file, config));
  return file;
}

// The summary of a measurement: its last statistics line (the lines that
// name what went missing come after it); nothing without one.
inline std::optional<MeasureStats> measureSummary(const std::string& err) {
  const auto errLines = lines(err);
  for (auto line = errLines.rbegin(); line != errLines.rend(); ++line)
    if (auto stats = parseStatsLine(*line)) return stats;
  return std::nullopt;
}

// The last line of a measurement that lost data the ECU sent.
inline bool endsWithDataMissing(const std::string& err) {
  const auto errLines = lines(err);
  return !errLines.empty() && errLines.back().rfind("measure: data missing: ", 0) == 0;
}

// The records the lines of the lists' stretches say may be missing across
// overruns nobody counted: "lost an unknown number of records, up to N,".
inline unsigned long long recordsUpToAcrossOverruns(const std::string& err) {
  const std::string told = "lost an unknown number of records, up to ";
  unsigned long long sum = 0;
  for (const std::string& line : lines(err)) {
    const std::size_t at = line.find(told);
    if (line.rfind("measure: DAQ list ", 0) == 0 && at != std::string::npos)
      sum += std::stoull(line.substr(at + told.size()));
  }
  return sum;
}

// Ends a client that measures into the recording `rec` with Ctrl-C, after a
// hold that lost data: its missed cycles, the records its lost packets held
// (packetsPerRecord DTOs each) and those missing across overruns are what
// the slave's counter `counter`
// (+1 a cycle) lacks in the recording. A run that counted the loss says so
// last and ends with 2. Its summary, for the test's own checks; nullopt
// after a failure.
inline std::optional<MeasureStats> expectLossesAsRecorded(q7::test::ChildProcess& measuring,
                                                          const std::filesystem::path& rec, const std::string& counter,
                                                          unsigned long long packetsPerRecord) {
  measuring.signal(SIGINT);
  const auto code = measuring.wait(std::chrono::seconds(60));
  if (!code) {
    ADD_FAILURE() << "the client did not end: " << measuring.err();
    return std::nullopt;
  }
  const bool lossCounted = endsWithDataMissing(measuring.err());
  EXPECT_EQ(*code, lossCounted ? 2 : 0) << measuring.err();
  const auto stats = measureSummary(measuring.err());
  if (!stats) {
    ADD_FAILURE() << "no summary: " << measuring.err();
    return std::nullopt;
  }
  const std::string& summary = measuring.err();
  const auto span = recordedCounterSpan(rec, counter);
  if (!span) return std::nullopt;
  EXPECT_EQ(span->records, stats->records) << summary;
  EXPECT_GT(span->missing, 50u) << summary;
  const auto counted = static_cast<double>(stats->missedCycles + stats->lostPackets / packetsPerRecord +
                                           recordsUpToAcrossOverruns(summary));
  EXPECT_GT(counted, 0.9 * static_cast<double>(span->missing)) << span->missing << " missing: " << summary;
  EXPECT_LT(counted, 1.1 * static_cast<double>(span->missing) + 20) << span->missing << " missing: " << summary;
  return stats;
}

} // namespace q7::tools::test
