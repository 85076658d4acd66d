// q7-rec end to end: recordings made by the real writer, inspected and packed
// by the real program, the archives checked with GNU tar.
#include "storage/RecordingWriter.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace q7::tools {
namespace {

namespace fs = std::filesystem;
using q7::test::runProgram;
using q7::test::RunResult;
using q7::test::TempDir;

constexpr std::int64_t kStartHost = 5000;
constexpr std::int64_t kMs = 1000000;

storage::SignalInfo signal(const std::string& name, a2l::DataType type, std::uint32_t offset, double factor,
                           const std::string& unit) {
  storage::SignalInfo info;
  info.name = name;
  info.type = type;
  info.recordOffset = offset;
  info.conversion.type = a2l::ConversionType::LINEAR;
  info.conversion.linear = {factor, 0};
  info.conversion.unit = unit;
  return info;
}

// A recording of one group of these signals, started at kStartHost.
storage::RecordingInfo oneGroup(const std::string& name, std::uint32_t recordSize,
                                std::vector<storage::SignalInfo> signals) {
  storage::RecordingInfo info;
  info.startHostNs = kStartHost;
  storage::GroupInfo group;
  group.name = name;
  group.recordSize = recordSize;
  group.signals = std::move(signals);
  info.groups = {group};
  return info;
}

// Group 0 "Event 10ms" of Engine: speed (UWORD, 0.5 km/h) and count (ULONG),
// 100 records (or `records`) 10 ms apart; group 1 "idle" of Brake without records.
void writeRecording(const fs::path& dir, std::uint32_t records = 100) {
  storage::RecordingInfo info;
  info.source = "bench rig";
  info.startUtcNs = 1700000000123456789;
  info.startHostNs = kStartHost;
  storage::GroupInfo engine;
  engine.name = "Event 10ms";
  engine.ecu = "Engine";
  engine.recordSize = 6;
  engine.signals = {signal("speed", a2l::DataType::UWORD, 0, 0.5, "km/h"),
                    signal("count", a2l::DataType::ULONG, 2, 1, "")};
  storage::GroupInfo brake;
  brake.name = "idle";
  brake.ecu = "Brake";
  brake.recordSize = 1;
  brake.signals = {signal("count", a2l::DataType::UBYTE, 0, 1, "bar")};
  info.groups = {engine, brake};
  storage::WriterOptions options;
  options.queueBytes = 1 << 20;
  options.flushIntervalMs = 5;
  auto writer = storage::RecordingWriter::create(dir, info, options);
  ASSERT_TRUE(writer.ok()) << writer.error().message;
  for (std::uint32_t i = 0; i < records; ++i) {
    std::uint8_t record[6];
    const std::uint16_t speed = static_cast<std::uint16_t>(i);
    const std::uint32_t count = 1000 + i;
    std::memcpy(record, &speed, 2);
    std::memcpy(record + 2, &count, 4);
    ASSERT_TRUE(writer.value()->push(0, kStartHost + i * 10 * kMs, record));
  }
  ASSERT_TRUE(writer.value()->close().ok());
}

RunResult rec(std::vector<std::string> args, fs::path workDir = {}) {
  q7::test::ChildProcess::Options options;
  options.env["TZ"] = "UTC";
  options.workDir = std::move(workDir);
  return runProgram(q7::test::binDir() / "q7-rec", std::move(args), options);
}

RunResult shell(const std::string& command) { return runProgram("/bin/bash", {"-c", command}); }

std::string dropFirstLine(const std::string& text) { return text.substr(text.find('\n') + 1); }

std::string pad(const std::string& text, std::size_t width) {
  return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

class RecordingInspector : public ::testing::Test {
protected:
  void SetUp() override { writeRecording(dir / "run1.rec"); }
  fs::path folder() const { return dir / "run1.rec"; }
  TempDir dir;
};

TEST_F(RecordingInspector, Overview) {
  const RunResult result = rec({folder().string()});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, folder().string() + "\n"
                        "source: bench rig\n"
                        "started: 2023-11-14 22:13:20\n"
                        "group 0 \"Event 10ms\" of Engine: 100 samples, 0.000 .. 0.990 s\n"
                        "  " + pad("speed", 40) + " " + pad("UWORD", 13) + " km/h\n"
                        "  " + pad("count", 40) + " " + pad("ULONG", 13) + " \n"
                        "group 1 \"idle\" of Brake: 0 samples\n"
                        "  " + pad("count", 40) + " " + pad("UBYTE", 13) + " bar\n");
}

// A recording that was not closed says so: while its writer is at work,
// and once that writer was killed; its pack says it as well. One that was
// closed (the fixture's) says nothing of it.
TEST_F(RecordingInspector, TheOverviewSaysWhenTheRecordingWasNotClosed) {
  const fs::path live = dir / "live.rec";
  q7::test::ChildProcess writer([&live] {
    storage::RecordingInfo info;
    info.groups.push_back(storage::GroupInfo{"g", 4, 1000000, {signal("v", a2l::DataType::ULONG, 0, 1, "")}, ""});
    storage::WriterOptions options;
    options.flushIntervalMs = 5;
    auto created = storage::RecordingWriter::create(live, info, options);
    if (!created) return 1;
    for (std::uint32_t i = 0; i < 100; ++i)
      if (!created.value()->push(0, i * kMs, std::span(reinterpret_cast<const std::uint8_t*>(&i), 4))) return 1;
    while (created.value()->statistics().recordsWritten < 100) ::usleep(1000);
    ::usleep(50000); // flushed
    std::fputs("written\n", stdout);
    std::fflush(stdout);
    for (;;) ::pause(); // until the test kills it
  });
  ASSERT_TRUE(writer.waitForOutput("written\n", std::chrono::seconds(60)));
  RunResult result = rec({live.string()});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("\nstate: still being written\n"), std::string::npos) << result.out;
  writer.signal(SIGKILL);
  ASSERT_EQ(writer.wait(), 128 + SIGKILL);
  result = rec({live.string()});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("\nstate: its writer ended without closing it\ngroup 0 \"g\": 100 samples"),
            std::string::npos)
      << result.out;
  ASSERT_EQ(rec({"--pack", "--keep", live.string()}).exitCode, 0);
  result = rec({(dir / "live.q7rec").string()});
  EXPECT_NE(result.out.find("\nstate: its writer ended without closing it\n"), std::string::npos) << result.out;
  EXPECT_EQ(rec({folder().string()}).out.find("state:"), std::string::npos);
}

// What a recording lacks follows its groups: the records its writer dropped,
// what each link lost on the way, then each stretch without data in time
// order, an outage or a silent list of one ECU of several with the ECU's
// name.
TEST_F(RecordingInspector, OverviewListsTheStretchesWithoutData) {
  storage::RecordingInfo info;
  info.source = "bench rig";
  info.startHostNs = kStartHost;
  storage::GroupInfo engine;
  engine.name = "Event 10ms";
  engine.ecu = "Engine";
  engine.recordSize = 1;
  engine.signals = {signal("count", a2l::DataType::UBYTE, 0, 1, "")};
  storage::GroupInfo brake = engine;
  brake.ecu = "Brake";
  storage::GroupInfo body = engine;
  body.name = "Door";
  body.ecu = "Body";
  info.groups = {engine, brake, body};
  const fs::path folder = dir / "gaps.rec";
  auto writer = storage::RecordingWriter::create(folder, info, {});
  ASSERT_TRUE(writer.ok()) << writer.error().message;
  const std::uint8_t record[2] = {1, 2};
  for (std::int64_t i = 0; i < 10; ++i) ASSERT_TRUE(writer.value()->push(0, kStartHost + i * 1000 * kMs, {record, 1}));
  EXPECT_FALSE(writer.value()->push(0, kStartHost, {record, 2})); // the wrong size: dropped
  using Kind = storage::DataGap::Kind;
  // Added out of time order: the overview lists them by time.
  const storage::DataGap gaps[] = {
      {.kind = Kind::unplaced, .startNs = kStartHost + 12500 * kMs, .endNs = kStartHost + 40000 * kMs, .groups = {1},
       .reason = "its time stamps wrapped an unknown number of times"},
      {.kind = Kind::lost, .startNs = kStartHost + 12100 * kMs, .endNs = kStartHost + 12400 * kMs, .groups = {0},
       .reason = "frames lost in the CAN adapter's receive queue"},
      {.kind = Kind::bus, .startNs = kStartHost + 9600 * kMs, .endNs = kStartHost + 12000 * kMs, .groups = {2},
       .reason = "bus silent"},
      {.kind = Kind::silent, .startNs = kStartHost + 8000 * kMs, .endNs = kStartHost + 9500 * kMs, .groups = {1},
       .reason = "silent while the other lists went on"},
      {.kind = Kind::outage, .startNs = kStartHost + 4960 * kMs, .endNs = kStartHost + 7982 * kMs, .groups = {0},
       .reason = "link lost, reconnected"},
      {.kind = Kind::dropped, .startNs = kStartHost + 1200 * kMs, .endNs = kStartHost + 1400 * kMs, .groups = {},
       .reason = {}, .records = 1},
  };
  for (const storage::DataGap& gap : gaps) writer.value()->addGap(gap);
  writer.value()->addLinkLosses({"Engine", 36, 2, 0});
  writer.value()->addLinkLosses({"Brake", 0, 0, 0}); // nothing lost: not kept
  ASSERT_TRUE(writer.value()->close().ok());

  const RunResult result = rec({folder.string()});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const std::string tail = "records dropped by the writer: 1\n"
                           "link losses of Engine: lost packets 36, malformed datagrams 2\n"
                           "records dropped 1.200 .. 1.400 s: the disk did not keep up (1 record)\n"
                           "no data 4.960 .. 7.982 s: Engine: link lost, reconnected\n"
                           "no data 8.000 .. 9.500 s: Brake: group 1 \"Event 10ms\" silent while the other "
                           "lists went on\n"
                           "no data 9.600 .. 12.000 s: Body: bus silent\n"
                           "no data 12.100 .. 12.400 s: Engine: frames lost in the CAN adapter's receive queue\n"
                           "time uncertain 12.500 .. 40.000 s: Brake: group 1 \"Event 10ms\" its time stamps "
                           "wrapped an unknown number of times\n";
  ASSERT_GE(result.out.size(), tail.size());
  EXPECT_EQ(result.out.substr(result.out.size() - tail.size()), tail) << result.out;
}

// Values above 2^53, which a double rounds, print with every digit.
TEST(RecordingInspectorIntegers, SixtyFourBitValuesPrintEveryDigit) {
  TempDir dir;
  const storage::RecordingInfo info = oneGroup(
      "wide", 16, {signal("big", a2l::DataType::A_UINT64, 0, 1, ""), signal("neg", a2l::DataType::A_INT64, 8, 1, "")});
  {
    auto writer = storage::RecordingWriter::create(dir / "wide", info, {});
    ASSERT_TRUE(writer.ok()) << writer.error().message;
    const std::uint64_t big[] = {18446744073709551615ull, 9007199254740993ull, 18446744073709551557ull};
    const std::int64_t neg[] = {-9223372036854775807ll, 9223372036854775807ll, -9007199254740993ll};
    for (int i = 0; i < 3; ++i) {
      std::uint8_t record[16];
      std::memcpy(record, &big[i], 8);
      std::memcpy(record + 8, &neg[i], 8);
      ASSERT_TRUE(writer.value()->push(0, kStartHost + i * 10 * kMs, record));
    }
    ASSERT_TRUE(writer.value()->close().ok());
  }
  RunResult result = rec({(dir / "wide").string(), "-s", "big", "--samples", "3"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "    0.000000  18446744073709551615 \n    0.010000  9007199254740993 \n"
                        "    0.020000  18446744073709551557 \n");
  result = rec({(dir / "wide").string(), "-s", "neg", "--samples", "3"});
  EXPECT_EQ(result.out, "    0.000000  -9223372036854775807 \n    0.010000  9223372036854775807 \n"
                        "    0.020000  -9007199254740993 \n");
  result = rec({(dir / "wide").string(), "-s", "big", "-c", "1"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("min 9007199254740993 max 18446744073709551615 "), std::string::npos) << result.out;
  result = rec({(dir / "wide").string(), "-s", "neg", "-c", "1"});
  EXPECT_NE(result.out.find("min -9223372036854775807 max 9223372036854775807 "), std::string::npos) << result.out;
}

TEST_F(RecordingInspector, ColumnsAndSamplesOfOneSignal) {
  RunResult result = rec({folder().string(), "-s", "speed", "-c", "4"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "     0.000 ..      0.240 s        25 samples  min 0              max 12             km/h\n"
                        "     0.250 ..      0.490 s        25 samples  min 12.5           max 24.5           km/h\n"
                        "     0.500 ..      0.740 s        25 samples  min 25             max 37             km/h\n"
                        "     0.750 ..      0.990 s        25 samples  min 37.5           max 49.5           km/h\n");

  result = rec({folder().string(), "--signal", "Engine:count", "--samples", "3"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "    0.000000  1000 \n    0.010000  1001 \n    0.020000  1002 \n");

  result = rec({folder().string(), "-s", "speed", "-c", "200"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 200);
  EXPECT_NE(result.out.find("  (no data)\n"), std::string::npos);

  result = rec({folder().string(), "-s", "speed", "-c", "0"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "");

  result = rec({folder().string(), "-s", "Brake:count"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "no samples\n");

  result = rec({folder().string(), "-s", "Gear:speed"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(result.err.ends_with("signal Gear:speed not found\n")) << result.err;
}

// Integers print with all their digits, as orvane-cli prints them, and the
// columns' min and max are what the records hold, although the pyramid
// keeps them as float32 (which rounds 156398436 to 156398432).
TEST_F(RecordingInspector, IntegersPrintInFullAndTheirMinMaxExactly) {
  storage::RecordingInfo info = oneGroup(
      "1ms", 12, {signal("clock", a2l::DataType::A_UINT64, 0, 1, "ns"), signal("level", a2l::DataType::SLONG, 8, 1, "")});
  info.groups[0].signals[0].conversion.type = a2l::ConversionType::IDENTICAL;
  info.groups[0].signals[1].conversion.type = a2l::ConversionType::IDENTICAL;
  storage::WriterOptions options;
  options.queueBytes = 1 << 20;
  auto writer = storage::RecordingWriter::create(dir / "ints.rec", info, options);
  ASSERT_TRUE(writer.ok()) << writer.error().message;
  constexpr std::uint64_t kClock = 1953684366294;
  for (std::uint32_t i = 0; i < 8192; ++i) {
    std::uint8_t record[12];
    const std::uint64_t clock = kClock + 7 * i;
    // Down and up again: the lowest value lies in the middle of a column.
    const std::int32_t level = 156398436 + static_cast<std::int32_t>(i < 3000 ? 3000 - i : i - 3000);
    std::memcpy(record, &clock, 8);
    std::memcpy(record + 8, &level, 4);
    ASSERT_TRUE(writer.value()->push(0, kStartHost + i * kMs, record));
  }
  ASSERT_TRUE(writer.value()->close().ok());

  RunResult result = rec({(dir / "ints.rec").string(), "-s", "clock", "--samples", "2"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "    0.000000  1953684366294 ns\n    0.001000  1953684366301 ns\n");
  result = rec({(dir / "ints.rec").string(), "-s", "clock", "-c", "2"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "     0.000 ..      4.095 s      4096 samples  min 1953684366294  max 1953684394959  ns\n"
                        "     4.096 ..      8.191 s      4096 samples  min 1953684394966  max 1953684423631  ns\n");
  result = rec({(dir / "ints.rec").string(), "-s", "level", "-c", "2"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "     0.000 ..      4.095 s      4096 samples  min 156398436      max 156401436      \n"
                        "     4.096 ..      8.191 s      4096 samples  min 156399532      max 156403627      \n");
}

// Columns of more records than are cheap to read: the extremes of 64-bit
// integers above 2^53 that differ only in their last digits are exact.
TEST_F(RecordingInspector, SixtyFourBitExtremesAreExactInLongColumns) {
  const storage::RecordingInfo info = oneGroup("1ms", 8, {signal("wide", a2l::DataType::A_UINT64, 0, 1, "")});
  storage::WriterOptions options;
  options.queueBytes = 8 << 20; // room for every record: none is dropped
  auto writer = storage::RecordingWriter::create(dir / "wide.rec", info, options);
  ASSERT_TRUE(writer.ok()) << writer.error().message;
  for (std::uint64_t i = 0; i < 140000; ++i) {
    std::uint64_t value = (std::uint64_t{1} << 63) + (i << 40);
    if (i == 30000) value = 18446744073709551555ull;
    if (i == 100000) value = 18446744073709551557ull;
    if (i == 120000) value = 18446744073709551556ull;
    std::uint8_t record[8];
    std::memcpy(record, &value, 8);
    ASSERT_TRUE(writer.value()->push(0, kStartHost + static_cast<std::int64_t>(i) * kMs, record));
  }
  ASSERT_TRUE(writer.value()->close().ok());
  const RunResult result = rec({(dir / "wide.rec").string(), "-s", "wide", "-c", "2"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out,
            "     0.000 ..     69.631 s     69632 samples  min 9223372036854775808 max 18446744073709551555 \n"
            "    69.632 ..    139.999 s     70368 samples  min 9299933230520074240 max 18446744073709551557 \n");
}

// A name that stands in several groups is chosen with its ECU or its group;
// alone it is refused, with the groups that hold it.
TEST_F(RecordingInspector, ANameOfSeveralGroupsNamesThemAll) {
  RunResult result = rec({folder().string(), "-s", "count", "--samples", "1"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "signal count stands in groups 0 \"Event 10ms\" of Engine and 1 \"idle\" of Brake: name one "
                        "as Engine:count or Brake:count\n");
  for (const char* name : {"count@0", "count@Event 10ms", "Engine:count@0", "Engine:count"}) {
    result = rec({folder().string(), "-s", name, "--samples", "1"});
    EXPECT_EQ(result.exitCode, 0) << name << ": " << result.err;
    EXPECT_EQ(result.out, "    0.000000  1000 \n") << name;
  }
  for (const char* name : {"count@1", "count@idle", "Brake:count@1"}) {
    result = rec({folder().string(), "-s", name});
    EXPECT_EQ(result.exitCode, 0) << name << ": " << result.err;
    EXPECT_EQ(result.out, "no samples\n") << name;
  }
  for (const char* name : {"count@2", "count@Event", "Brake:count@0", "speed@1"}) {
    result = rec({folder().string(), "-s", name});
    EXPECT_EQ(result.exitCode, 1) << name;
    EXPECT_EQ(result.err, "signal " + std::string(name) + " not found\n");
  }
}

TEST_F(RecordingInspector, CommandLineErrors) {
  RunResult result = rec({(dir / "none").string()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(result.err.ends_with("no recording in " + (dir / "none").string() + ": cannot open " +
                                   (dir / "none/meta.json").string() + ": No such file or directory\n"))
      << result.err;
  result = rec({});
  EXPECT_NE(result.exitCode, 0);
  EXPECT_NE(result.exitCode, 1);
  result = rec({folder().string(), "-c", "many"});
  EXPECT_NE(result.exitCode, 0);
  EXPECT_NE(result.exitCode, 1);
  // A negative count is no count: not the largest one.
  for (const char* option : {"--samples", "-c"}) {
    result = rec({folder().string(), "-s", "speed", option, "-1"});
    EXPECT_NE(result.exitCode, 0) << option;
    EXPECT_NE(result.exitCode, 1) << option;
    EXPECT_EQ(result.out, "") << option;
  }
  result = rec({"--help"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.out.find("q7-rec - inspect a recording"), std::string::npos);
  EXPECT_NE(result.out.find("Columns for the min/max overview"), std::string::npos);
}

// A damaged description is reported with the recording's file and the
// member's path, in the folder and in an archive, and never with the JSON
// library's own text.
TEST_F(RecordingInspector, DamagedDescriptionsNameTheFileAndTheMember) {
  const std::string meta = q7::test::readFile(folder() / "meta.json");
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = meta;
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  struct Case {
    std::string text;
    std::string error; // after "FILE: "
  };
  const Case cases[] = {
      {replaced("\"startUtcNs\"", "\"startUtc\""), "member \"startUtcNs\" is missing"},
      {replaced("\"recordSize\": 6", "\"recordSize\": \"6\""),
       "member \"groups[0].recordSize\": a number was expected, found a string"},
      {replaced("\"recordOffset\": 2", "\"recordOffset\": -2"),
       "member \"groups[0].signals[1].recordOffset\": -2 is out of range (0 to 4294967295)"},
      {replaced("\"ULONG\"", "\"ulong\""), "member \"groups[0].signals[1].type\": unknown type ulong"},
      // Cut short after the indentation of its third line.
      {meta.substr(0, meta.find("\"groups\"")), "line 3, column 2: the text ends before the value is complete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    q7::test::writeFile(folder() / "meta.json", c.text);
    const RunResult result = rec({folder().string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.ends_with((folder() / "meta.json").string() + ": " + c.error + "\n")) << result.err;
    EXPECT_EQ(result.err.find("json.exception"), std::string::npos) << result.err;

    const fs::path archive = dir / "damaged.tar";
    const RunResult made =
        shell("tar --format=ustar -cf '" + archive.string() + "' -C '" + dir.path().string() + "' run1.rec");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const RunResult packed = rec({archive.string()});
    EXPECT_EQ(packed.exitCode, 1);
    EXPECT_TRUE(packed.err.ends_with(archive.string() + ": meta.json: " + c.error + "\n")) << packed.err;
    EXPECT_EQ(packed.err.find("json.exception"), std::string::npos) << packed.err;
  }
}

TEST_F(RecordingInspector, PackReadsLikeTheFolderAndUnpacksWithTar) {
  const RunResult folderSamples = rec({folder().string(), "-s", "speed", "--samples", "100"});
  const RunResult folderOverview = rec({folder().string()});
  const RunResult packed = rec({"--pack", "--keep", folder().string()});
  ASSERT_EQ(packed.exitCode, 0) << packed.err;
  EXPECT_EQ(packed.out, (dir / "run1.q7rec").string() + "\n");
  EXPECT_TRUE(packed.err.ends_with("\rpacking 100 %\n")) << packed.err;
  for (int low = 0; low < 10; ++low)
    EXPECT_EQ(packed.err.find("\rpacking   " + std::to_string(low) + " %"),
              std::string::npos);
  ASSERT_TRUE(fs::exists(folder() / "meta.json"));

  const RunResult list = shell("tar -tvf '" + (dir / "run1.q7rec").string() + "'");
  ASSERT_EQ(list.exitCode, 0) << list.err;
  const std::string firstLine = list.out.substr(0, list.out.find('\n'));
  EXPECT_TRUE(firstLine.ends_with(" run1.rec/meta.json")) << list.out;
  EXPECT_NE(list.out.find("run1.rec/g0001.tix"), std::string::npos);

  fs::create_directory(dir / "unpacked");
  const RunResult extract = shell("cd '" + (dir / "unpacked").string() + "' && tar -xf ../run1.q7rec && diff -r run1.rec '" +
                                  folder().string() + "'");
  EXPECT_EQ(extract.exitCode, 0) << extract.out << extract.err;
  EXPECT_EQ(extract.out, "");

  const RunResult packedSamples = rec({(dir / "run1.q7rec").string(), "-s", "speed", "--samples", "100"});
  EXPECT_EQ(packedSamples.out, folderSamples.out);
  EXPECT_EQ(std::count(packedSamples.out.begin(), packedSamples.out.end(), '\n'), 100);
  EXPECT_EQ(dropFirstLine(rec({(dir / "run1.q7rec").string()}).out), dropFirstLine(folderOverview.out));

  // The packed file stands: packing again is refused and keeps the folder.
  const RunResult again = rec({"--pack", folder().string()});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_EQ(again.err, "\n" + (dir / "run1.q7rec").string() + " exists already\n");
  EXPECT_EQ(again.out, "");
  ASSERT_TRUE(fs::exists(folder() / "meta.json"));

  fs::remove(dir / "run1.q7rec");
  const RunResult moved = rec({"--pack", folder().string()});
  EXPECT_EQ(moved.exitCode, 0) << moved.err;
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_EQ(dropFirstLine(rec({(dir / "run1.q7rec").string()}).out), dropFirstLine(folderOverview.out));
}

// Overwrites the magic of every time index and pyramid file in the bytes of a
// file: a recording whose side files are damaged, whatever its form.
void damageSideHeaders(const fs::path& file) {
  std::string bytes = q7::test::readFile(file);
  for (const std::string& magic : {std::string("Q7TIX\0\0\0", 8), std::string("Q7PYR\0\0\0", 8)})
    for (std::size_t at = bytes.find(magic); at != std::string::npos; at = bytes.find(magic, at + 1)) bytes[at] = 'X';
  fs::remove(file);
  q7::test::writeFile(file, bytes);
}

TEST_F(RecordingInspector, DamagedFilesAreNamedByEveryQueryThatReadsThem) {
  // Two columns of 50 records: the envelope reads the time index and level 1.
  // Damaged, they must count as absent: the answer is that of a copy without them.
  const fs::path bare = dir / "bare.rec";
  fs::copy(folder(), bare, fs::copy_options::recursive);
  for (const char* name : {"g0000.tix", "g0000_L1.pyr"}) ASSERT_TRUE(fs::remove(bare / name));
  const RunResult envelope = rec({bare.string(), "-s", "speed", "-c", "2"});
  ASSERT_EQ(envelope.exitCode, 0) << envelope.err;
  EXPECT_EQ(envelope.err, "warning: missing time index " + (bare / "g0000.tix").string() + ": rebuilt from the records\n");
  const RunResult samples = rec({folder().string(), "-s", "speed", "--samples", "5"});
  const RunResult overview = rec({folder().string()});
  ASSERT_EQ(rec({"--pack", "--keep", folder().string()}).exitCode, 0);
  const fs::path packed = dir / "run1.q7rec";
  damageSideHeaders(packed);
  for (const char* name : {"g0000.tix", "g0000_L1.pyr"}) damageSideHeaders(folder() / name);

  for (const fs::path& recording : {folder(), packed}) {
    SCOPED_TRACE(recording);
    // Answered from the record file, with each damaged file named.
    RunResult result = rec({recording.string(), "-s", "speed", "-c", "2"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, envelope.out);
    for (const char* name : {"g0000.tix", "g0000_L1.pyr"})
      EXPECT_NE(result.err.find("warning: invalid header in " + (recording / name).string() +
                                ": left out, the values come from the record file\n"),
                std::string::npos)
          << result.err;
    // Queries that read the record files and the time index (which tells
    // how far the records go) meet the damage of the index alone.
    const std::string indexDamage = "warning: invalid header in " + (recording / "g0000.tix").string() +
                                    ": left out, the values come from the record file\n";
    result = rec({recording.string(), "-s", "speed", "--samples", "5"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, samples.out);
    EXPECT_NE(result.err.find(indexDamage), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("_L1.pyr"), std::string::npos) << result.err;
    result = rec({recording.string()});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(dropFirstLine(result.out), dropFirstLine(overview.out));
    EXPECT_NE(result.err.find(indexDamage), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("_L1.pyr"), std::string::npos) << result.err;
  }
}

// Damage a crash, a sparse file or a stray writer leaves in the record file:
// the queries show the records around it, and a warning names the file,
// what was left out and where, when a query reads there. A tail that never
// comes back is cut (exit 0: what the writer wrote is all there); records
// left out of the middle make the exit status 1.
TEST_F(RecordingInspector, DamageInTheRecordFileLeavesOutOnlyTheDamagedRecords) {
  constexpr std::uint64_t kEntry = 14; // time stamp and 6 bytes of record
  const auto storeTime = [](const fs::path& records, std::uint64_t record, std::int64_t timeNs) {
    std::fstream file(records, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(32 + record * kEntry));
    file.write(reinterpret_cast<const char*>(&timeNs), 8);
  };
  const auto rewrite = [](const fs::path& records, const std::function<void(std::string&)>& change) {
    std::string bytes = q7::test::readFile(records);
    change(bytes);
    fs::remove(records);
    q7::test::writeFile(records, bytes);
  };
  struct Case {
    const char* what;
    std::function<void(const fs::path& records)> damage;
    std::string overview;         // its group 0 line
    std::string overviewWarning;  // after "warning: FILE: ", a line each; empty for none
    int overviewExit;
    std::size_t samples;          // of --samples 200
    std::string samplesWarning;   // after "warning: FILE: ", a line each
    int samplesExit;
  };
  const std::string all = "group 0 \"Event 10ms\" of Engine: 100 samples, 0.000 .. 0.990 s";
  const auto tailCut = [](std::uint64_t total) {
    return std::to_string(total - 100) + " of " + std::to_string(total) +
           " records left out, from record 100 on, where the time goes back";
  };
  const std::string zeroedTail = "4 of 100 records left out, from record 96 on, where the time goes back\n"
                                 "56 records left out at records 40 to 95: their time goes back";
  const std::vector<Case> cases = {
      {"1 MiB of zeros appended",
       [](const fs::path& records) {
         std::ofstream(records, std::ios::binary | std::ios::app) << std::string(std::size_t{1} << 20, '\0');
       },
       all, tailCut(100 + (std::uint64_t{1} << 20) / kEntry), 0, 100, tailCut(100 + (std::uint64_t{1} << 20) / kEntry),
       0},
      {"a sparse file of 100 GB", [](const fs::path& records) { fs::resize_file(records, 100'000'000'000ull); }, all,
       tailCut((100'000'000'000ull - 32) / kEntry), 0, 100, tailCut((100'000'000'000ull - 32) / kEntry), 0},
      // Where the overview does not look, it does not see them.
      {"20 records with a time of 1 ns",
       [&](const fs::path& records) {
         for (std::uint64_t i = 40; i < 60; ++i) storeTime(records, i, 1);
       },
       all, "", 0, 80, "20 records left out at records 40 to 59: their time goes back", 1},
      {"one record 5 s before its neighbours", [&](const fs::path& records) { storeTime(records, 50, kStartHost + 500 * kMs - 5000 * kMs); },
       all, "", 0, 99, "1 record left out at record 50: its time goes back", 1},
      // The block where they move is told; the bytes repeated are read once.
      {"512 bytes repeated",
       [&](const fs::path& records) {
         rewrite(records, [](std::string& bytes) { bytes.insert(1024, bytes.substr(512, 512)); });
       },
       all,
       "the records from record 64 on lie 512 bytes later than the ones before them: the bytes put in near "
       "offset 928 are no records, left out",
       1, 100, "", 1},
      // The count beside the range holds no more records than the range.
      {"the last 60 records zeroed",
       [&](const fs::path& records) {
         rewrite(records, [](std::string& bytes) { std::fill(bytes.begin() + 32 + 40 * kEntry, bytes.end(), '\0'); });
       },
       "group 0 \"Event 10ms\" of Engine: 40 samples, 0.000 .. 0.390 s", zeroedTail, 1, 40, zeroedTail, 1},
      {"cut in the middle of a record", [](const fs::path& records) { fs::resize_file(records, 32 + 50 * kEntry + 5); },
       "group 0 \"Event 10ms\" of Engine: 50 samples, 0.000 .. 0.490 s",
       "record file ends 0.5 s into a group its index says lasts 1.0 s", 1, 50,
       "record file ends 0.5 s into a group its index says lasts 1.0 s", 1},
  };
  const auto warned = [](const fs::path& records, const std::string& lines) {
    std::string text;
    std::istringstream each(lines);
    for (std::string line; std::getline(each, line);) text += "warning: " + records.string() + ": " + line + "\n";
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path damaged = dir / "damaged.rec";
    fs::remove_all(damaged);
    fs::copy(folder(), damaged, fs::copy_options::recursive);
    // As a build before block sums wrote it: the times alone tell.
    for (const auto& file : fs::directory_iterator(damaged))
      if (file.path().extension() == ".sum" || file.path().extension() == ".tsum") fs::remove(file.path());
    const fs::path records = damaged / "g0000.rec";
    c.damage(records);
    RunResult result = rec({damaged.string()});
    EXPECT_NE(result.out.find(c.overview + "\n"), std::string::npos) << result.out;
    if (c.overviewWarning.empty()) {
      EXPECT_EQ(result.exitCode, c.overviewExit) << result.err;
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_EQ(result.err, warned(records, c.overviewWarning));
      EXPECT_EQ(result.exitCode, c.overviewExit) << result.err;
    }
    // Every sample the file holds and no other, once each, in time order.
    result = rec({damaged.string(), "--signal", "Engine:count", "--samples", "200"});
    EXPECT_EQ(result.exitCode, c.samplesExit) << result.err;
    std::istringstream lines(result.out);
    std::size_t count = 0;
    double lastTime = -1;
    for (double time, value; lines >> time >> value; ++count) {
      EXPECT_NEAR(time, (value - 1000) * 0.01, 1e-9) << "not a record of the writer: " << time << " " << value;
      EXPECT_GT(time, lastTime);
      lastTime = time;
    }
    EXPECT_EQ(count, c.samples) << result.out;
    if (!c.samplesWarning.empty())
      EXPECT_EQ(result.err, warned(records, c.samplesWarning));
    else
      EXPECT_EQ(q7::test::countOf(result.err, "warning: " + records.string() + ": "), 1u) << result.err;
  }
}

// A record file missing or with a damaged header leaves its group without
// records; the others are shown, and the exit status says that not all was.
TEST_F(RecordingInspector, AMissingRecordFileLeavesTheOtherGroups) {
  const std::string overview = rec({folder().string()}).out;
  fs::rename(folder() / "g0000.rec", dir / "g0000.rec");
  RunResult result = rec({folder().string()});
  EXPECT_EQ(result.exitCode, 1);
  std::string expected = overview;
  expected.replace(expected.find("100 samples, 0.000 .. 0.990 s"), 29, "0 samples");
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.err,
            "warning: missing record file " + (folder() / "g0000.rec").string() + ": its group has no records\n");
  result = rec({folder().string(), "-s", "Brake:count"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "no samples\n");

  fs::rename(dir / "g0000.rec", folder() / "g0000.rec");
  q7::test::writeFile(folder() / "g0001.rec", "Q7REC");
  result = rec({folder().string()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, overview);
  EXPECT_EQ(result.err,
            "warning: invalid header in " + (folder() / "g0001.rec").string() + ": its group has no records\n");
}

// A damaged pyramid entry is not used: the columns are those of the
// records, and a warning names the entries. Its block sum finds it, the
// whole page it lies in; without sums (an older recording), the entry
// outside the entry of the level above it, with its siblings.
TEST_F(RecordingInspector, APyramidEntryThatDisagreesWithItsLevelIsNotUsed) {
  const fs::path longer = dir / "long.rec";
  writeRecording(longer, 5000);
  const fs::path bare = dir / "bare.rec";
  fs::copy(longer, bare, fs::copy_options::recursive);
  for (const auto& file : fs::directory_iterator(bare))
    if (file.path().extension() == ".pyr") fs::remove(file.path());
  const RunResult expected = rec({bare.string(), "-s", "speed", "-c", "10"});
  ASSERT_EQ(expected.exitCode, 0) << expected.err;
  // Four bits of the exponent of the maximum of speed in entry 100 of level 1.
  const fs::path level = longer / "g0000_L1.pyr";
  std::string bytes = q7::test::readFile(level);
  bytes[32 + 100 * 16 + 7] ^= 0x0f;
  fs::remove(level);
  q7::test::writeFile(level, bytes);
  RunResult result = rec({longer.string(), "-s", "speed", "-c", "10"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, expected.out);
  EXPECT_EQ(result.err, "warning: " + level.string() +
                            ": entries 0 to 253 (bytes 32 to 4095) fail their block sums: records 0 to 4063 "
                            "(0.000 to 40.630 s) are read instead\n");
  for (const auto& file : fs::directory_iterator(longer))
    if (file.path().extension() == ".sum" || file.path().extension() == ".tsum") fs::remove(file.path());
  result = rec({longer.string(), "-s", "speed", "-c", "10"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, expected.out);
  // Which of the 16 entries under one of level 2 is wrong the pyramid cannot tell.
  EXPECT_EQ(result.err, "warning: " + level.string() +
                            ": entries 96 to 111 disagree with the levels around them: records 1536 to 1791 "
                            "(15.360 to 17.910 s) are read instead\n");
}

// A damaged page of the time index is found by its block sum when a query
// first uses it: the overview, which does not, says nothing of it; the
// samples, which do, are the records' own, with one warning naming the
// entries, and nothing is missing from them (exit 0).
TEST_F(RecordingInspector, ADamagedIndexPageIsToldWhenAQueryUsesIt) {
  const fs::path intact = dir / "intact.rec";
  writeRecording(intact, 20000);
  const fs::path damaged = dir / "damaged.rec";
  fs::copy(intact, damaged, fs::copy_options::recursive);
  // Its third page: entries 510 to 765.
  const fs::path index = damaged / "g0000.tix";
  std::string bytes = q7::test::readFile(index);
  std::fill_n(bytes.begin() + 2 * 4096, 4096, '\0');
  fs::remove(index);
  q7::test::writeFile(index, bytes);
  RunResult result = rec({damaged.string()});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(dropFirstLine(result.out), dropFirstLine(rec({intact.string()}).out));
  result = rec({damaged.string(), "-s", "Engine:count", "--samples", "20000"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, rec({intact.string(), "-s", "Engine:count", "--samples", "20000"}).out);
  EXPECT_EQ(result.err, "warning: " + index.string() +
                            ": entries 510 to 765 (bytes 8192 to 12287, between 81.590 s and 122.560 s) fail their "
                            "block sums, left out: the records there are read by their own times\n");
}

// The offset of the tar header of a member of a packed recording.
std::size_t headerOf(const std::string& pack, const std::string& member) {
  for (std::size_t at = pack.find(member); at != std::string::npos; at = pack.find(member, at + 1))
    if (at % 512 == 0) return at;
  ADD_FAILURE() << "no header of " << member;
  return 0;
}

// A damaged pack is read as far as it holds members, past a damaged header
// to the next one, and exits 1 with what it lost, as its folder would.
TEST_F(RecordingInspector, ADamagedPackIsReadOnAndExitsAsItsFolderWould) {
  // Longer than the zeros a tar writer may pad an archive with.
  const fs::path longer = dir / "long.rec";
  writeRecording(longer, 5000);
  ASSERT_EQ(rec({"--pack", "--keep", longer.string()}).exitCode, 0);
  const fs::path packed = dir / "long.q7rec";
  const std::string intact = q7::test::readFile(packed);
  struct Case {
    const char* what;
    void (*damage)(std::string& pack);
    const char* samples; // group 0's line of the overview
    std::string (*warning)(const std::string& pack); // a part of what is said
  };
  const std::vector<Case> cases = {
      {"a header with a bad checksum", [](std::string& pack) { pack[headerOf(pack, "g0000.rec") + 136] ^= 1; },
       "group 0 \"Event 10ms\" of Engine: 0 samples\n",
       [](const std::string& pack) {
         return ": the tar header of member \"long.rec/g0000.rec\" has a bad checksum at offset " +
                std::to_string(headerOf(pack, "g0000.rec")) + "; read on from the next tar header at offset " +
                std::to_string(headerOf(pack, "g0001.rec")) + "\n";
       }},
      {"a header of zeros", [](std::string& pack) { std::fill_n(pack.begin() + headerOf(pack, "g0000.tix"), 512, '\0'); },
       "group 0 \"Event 10ms\" of Engine: 5000 samples, 0.000 .. 49.990 s\n",
       [](const std::string& pack) {
         return ": the packed recording is damaged after member g0000.sum: zeros where a tar header should be at "
                "offset " + std::to_string(headerOf(pack, "g0000.tix")) + "; read on from the next tar header at offset " +
                std::to_string(headerOf(pack, "g0000.tsum")) + "\n";
       }},
      // The time index, before the records, tells which records are gone.
      {"zeros from 60 % of its length",
       [](std::string& pack) { std::fill(pack.begin() + pack.size() * 6 / 10 / 512 * 512, pack.end(), '\0'); },
       nullptr, [](const std::string&) { return std::string(" records left out at records "); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = intact;
    c.damage(bytes);
    fs::remove(packed);
    q7::test::writeFile(packed, bytes);
    const RunResult result = rec({packed.string()});
    EXPECT_EQ(result.exitCode, 1) << result.err;
    if (c.samples) {
      EXPECT_NE(result.out.find(c.samples), std::string::npos) << result.out;
    }
    EXPECT_NE(result.err.find(c.warning(intact)), std::string::npos) << result.err;
  }

  // A record file cut short: its folder and its pack both say so and exit
  // 1, and so does the packing, which leaves out the cut record.
  fs::resize_file(longer / "g0000.rec", 32 + 40 * 14 + 3);
  fs::remove(packed);
  ASSERT_EQ(rec({"--pack", "--keep", longer.string()}).exitCode, 1);
  for (const fs::path& recording : {longer, packed}) {
    SCOPED_TRACE(recording);
    const RunResult result = rec({recording.string()});
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.out.find("group 0 \"Event 10ms\" of Engine: 40 samples"), std::string::npos) << result.out;
    EXPECT_NE(result.err.find("record file ends 0.4 s into a group its index says lasts 49.9 s"), std::string::npos)
        << result.err;
  }
}

TEST_F(RecordingInspector, ArchivesMadeByGnuTarOpen) {
  const std::string overview = dropFirstLine(rec({folder().string()}).out);
  for (const char* format : {"ustar", "pax", "gnu"}) {
    const fs::path archive = dir / (std::string(format) + ".tar");
    const RunResult made = shell("tar --format=" + std::string(format) + " -cf '" + archive.string() + "' -C '" +
                                 dir.path().string() + "' run1.rec");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const RunResult result = rec({archive.string()});
    EXPECT_EQ(result.exitCode, 0) << format << ": " << result.err;
    EXPECT_EQ(dropFirstLine(result.out), overview) << format;
  }
}

TEST_F(RecordingInspector, PackingFromInsideTheFolder) {
  const std::string overview = dropFirstLine(rec({folder().string()}).out);
  const RunResult packed = rec({"--pack", "."}, folder());
  ASSERT_EQ(packed.exitCode, 0) << packed.err;
  EXPECT_EQ(packed.out, fs::canonical(dir.path()).string() + "/run1.q7rec\n");
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_EQ(dropFirstLine(rec({(dir / "run1.q7rec").string()}).out), overview);
}

TEST_F(RecordingInspector, FailedPacksLeaveTheRecordingWhole) {
  const std::string overview = dropFirstLine(rec({folder().string()}).out);
  const RunResult full = shell("ulimit -f 4; exec '" + (q7::test::binDir() / "q7-rec").string() +
                               "' --pack '" + folder().string() + "'");
  EXPECT_EQ(full.exitCode, 1);
  EXPECT_TRUE(full.err.ends_with("cannot write " + (dir / "run1.q7rec").string() + ": File too large\n"))
      << full.err;
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(dir / "run1.q7rec"));
  EXPECT_EQ(dropFirstLine(rec({folder().string()}).out), overview);

  fs::create_directory(folder() / "notes");
  const RunResult extra = rec({"--pack", folder().string()});
  EXPECT_EQ(extra.exitCode, 1);
  EXPECT_TRUE(extra.err.ends_with("packed, but " + folder().string() + " cannot be removed: Directory not empty\n"))
      << extra.err;
  EXPECT_TRUE(fs::is_directory(folder() / "notes"));
  EXPECT_EQ(dropFirstLine(rec({(dir / "run1.q7rec").string()}).out), overview);
}

// A pack that leaves out records the folder was to hold is made, but the
// folder stays and the run fails: what is missing may still be found there.
TEST_F(RecordingInspector, APackThatLeavesOutRecordsKeepsTheFolder) {
  struct Case {
    const char* what;
    void (*damage)(const fs::path& folder);
    const char* note; // a part of the warning naming what is left out
  };
  const Case cases[] = {
      {"a missing record file", [](const fs::path& f) { fs::remove(f / "g0001.rec"); }, "missing record file "},
      {"a cut record file",
       [](const fs::path& f) { fs::resize_file(f / "g0000.rec", fs::file_size(f / "g0000.rec") - 3); },
       " left out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder());
    fs::remove(dir / "run1.q7rec");
    writeRecording(folder());
    c.damage(folder());
    const RunResult packed = rec({"--pack", folder().string()});
    EXPECT_EQ(packed.exitCode, 1) << packed.err;
    EXPECT_EQ(packed.out, (dir / "run1.q7rec").string() + "\n");
    EXPECT_NE(packed.err.find(c.note), std::string::npos) << packed.err;
    EXPECT_TRUE(packed.err.ends_with("warning: the packed recording leaves out what is told above: " +
                                     folder().string() + " stays\n"))
        << packed.err;
    EXPECT_TRUE(fs::exists(folder() / "meta.json"));
    EXPECT_TRUE(fs::exists(dir / "run1.q7rec"));
  }
}

} // namespace
} // namespace q7::tools
