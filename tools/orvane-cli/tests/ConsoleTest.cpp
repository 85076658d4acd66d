/*
 * Checks the console's text output by feeding it hand-built records and comparing whole strings,
 * so spacing and line order count as well as values. A small plan describes two record lists, byte
 * helpers build records that match its offsets, and memory streams stand in for standard output
 * and error. Records pass through onRecord, and startPrinting sets the plan and the print
 * interval. State messages and the tick formatter are tested apart from the plan.
 */
#include "tools/orvane-cli/Console.h"
#include "tools/orvane-cli/Commands.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace q7::tools {
namespace {

// A memory stream that collects what the console prints.
class Captured {
public:
  // open_memstream keeps the addresses of buffer and size and updates both later, so they are
  // declared before file: their null and zero initializers must run before the stream is opened.
  Captured() : file(open_memstream(&buffer, &size)) {}
  ~Captured() {
    // Closing comes first because fclose may still write to the buffer; the memory then belongs to
    // the caller and needs free.
    std::fclose(file);
    std::free(buffer);
  }
  std::FILE* stream() { return file; }
  std::string text() {
    // buffer and size are only current after a flush, and later writes may move the buffer, hence
    // the copy.
    std::fflush(file);
    return std::string(buffer, size);
  }

private:
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* file;
};

session::PlannedSignal planned(const std::string& name, a2l::DataType type, std::uint16_t list, std::uint16_t offset,
                               a2l::ConversionSpec spec) {
  session::PlannedSignal signal;
  signal.spec.name = name;
  signal.spec.dataType = type;
  signal.spec.conversion = a2l::Conversion::create(spec).value();
  signal.daqList = list;
  signal.recordOffset = offset;
  return signal;
}

// List 0: a counter without unit and a scaled value in V with two decimals;
// list 1: a verbal state that has a unit, which is not shown.
session::MeasurementPlan testPlan() {
  session::MeasurementPlan plan;
  plan.signals.push_back(planned("count", a2l::DataType::ULONG, 0, 0, {}));
  a2l::ConversionSpec volts;
  volts.type = a2l::ConversionType::LINEAR;
  volts.linear = {0.5, 0};
  volts.unit = "V";
  volts.format = "%8.2";
  // Offset 4 follows the four bytes of count; raw 20 becomes 20 * 0.5 = 10.00 V.
  plan.signals.push_back(planned("volts", a2l::DataType::UWORD, 0, 4, volts));
  a2l::ConversionSpec state;
  state.type = a2l::ConversionType::TAB_VERB;
  state.verbal = {{0, 0, "OFF"}, {1, 1, "ON"}};
  state.defaultText = "unknown";
  state.unit = "bool";
  plan.signals.push_back(planned("state", a2l::DataType::UBYTE, 1, 0, state));
  return plan;
}

void feed(Console& console, std::uint16_t list, std::uint64_t timeNs, std::vector<std::uint8_t> data) {
  xcp::DaqRecord record;
  record.daqList = list;
  record.timeNs = timeNs;
  record.hostNs = timeNs;
  record.data = data;
  console.onRecord(record);
}

// Low byte first, count in bytes 0 to 3 and raw in bytes 4 and 5, matching the offsets of list 0
// in testPlan.
std::vector<std::uint8_t> list0(std::uint32_t count, std::uint16_t raw) {
  return {static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count >> 16),
          static_cast<std::uint8_t>(count >> 24), static_cast<std::uint8_t>(raw), static_cast<std::uint8_t>(raw >> 8)};
}

TEST(Console, PrintsTheFirstAndEveryNthRecordOfEachList) {
  Captured out, err;
  Console console(out.stream(), err.stream());
  const session::MeasurementPlan plan = testPlan();
  // Before printing starts, records are not counted, but the first one sets
  // the zero of the time column.
  feed(console, 1, 5'000'000'000, {1});
  console.startPrinting(&plan, 3);
  // With an interval of 3, i = 0, 3 and 6 are printed. The first time is 5.5 s - 5.0 s = 0.500.
  for (std::uint32_t i = 0; i < 7; ++i) feed(console, 0, 5'500'000'000 + i * 1'000'000ull, list0(i, 20 + i));
  // List 1 has its own count, so this record prints as its first and the next one is skipped.
  feed(console, 1, 6'250'000'000, {0});
  feed(console, 1, 6'251'000'000, {1});
  console.stopPrinting();
  EXPECT_FALSE(console.outputFailed()) << console.outputError();
  EXPECT_EQ(out.text(), "     0.500  count=0  volts=10.00 V\n"
                        "     0.503  count=3  volts=11.50 V\n"
                        "     0.506  count=6  volts=13.00 V\n"
                        "     1.250  state=OFF\n");
  EXPECT_EQ(err.text(), "");
}

TEST(Console, EveryRecordWithOneAndNoneWithZero) {
  Captured out, err;
  const session::MeasurementPlan plan = testPlan();
  {
    // The inner scope destroys the console before the text is compared, with no stopPrinting call.
    Console console(out.stream(), err.stream());
    console.startPrinting(&plan, 1);
    feed(console, 1, 100, {1});
    feed(console, 1, 200, {7}); // no verbal entry: the default text
    // Time is 1'000'100 - 100 ns = 0.001 s; volts would need bytes 4 and 5, so it prints as nan.
    feed(console, 0, 1'000'100, {1, 0, 0, 0}); // too short for volts
  }
  EXPECT_EQ(out.text(), "     0.000  state=ON\n     0.000  state=unknown\n     0.001  count=1  volts=nan V\n");
  Captured silent, silentErr;
  Console console(silent.stream(), silentErr.stream());
  console.startPrinting(&plan, 0);
  for (int i = 0; i < 5; ++i) feed(console, 0, 1000, list0(1, 1));
  EXPECT_EQ(silent.text(), "");
}

TEST(Console, StateChangesWithAMessageOnly) {
  Captured out, err;
  Console console(out.stream(), err.stream());
  // An empty message prints nothing, so connected is absent from the expected text.
  console.onStateChanged(session::SessionState::connected, "");
  console.onStateChanged(session::SessionState::failed, "connection lost: timeout");
  console.onStateChanged(session::SessionState::reconnecting, "attempt 1 of 5");
  EXPECT_EQ(err.text(), "** failed: connection lost: timeout\n** reconnecting: attempt 1 of 5\n");
  EXPECT_EQ(out.text(), "");
}

// info's DAQ line: a tick below 1 us must not read as 0.000 ms.
TEST(InfoLine, TimestampTickInMilliseconds) {
  // Ticks are in nanoseconds: from 1000 up three decimals are expected, from 1 to 999 six, and
  // zero stays at three.
  const std::vector<std::pair<std::uint64_t, std::string>> cases{
      {1000000, "1.000"}, {10000, "0.010"}, {1000, "0.001"},
      {1, "0.000001"},    {10, "0.000010"}, {999, "0.000999"}, {0, "0.000"}};
  for (const auto& [tick, text] : cases) EXPECT_EQ(formatTickMs(tick), text) << tick;
}

} // namespace
} // namespace q7::tools
