/*
 * Tests frame building and the sending loop separately. The frame tests call the static buildFrame
 * with a chosen time and counter, so the expected bytes depend on neither a thread nor a clock.
 * The loop tests start a transmitter on a fake channel, poll until enough frames or errors are
 * counted, stop it, and only then compare the totals with the elapsed time. The databases are DBC
 * text read by the real parser, so a parser error shows up here too.
 */
#include "sim/DbcTransmitter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "dbc/DbcReader.h"
#include "tests/support/FakeCanChannel.h"

namespace q7::sim {
namespace {

// A parse error is recorded as a test failure and yields an empty database, so the test goes on to
// its own lookup of a message instead of touching a missing value.
dbc::Database parseDbc(const std::string& text) {
  auto database = dbc::parse(text);
  EXPECT_TRUE(database) << database.error().message;
  return database ? std::move(database).value() : dbc::Database{};
}

// Turns the raw value back into the physical one. For Speed, with factor 0.5 and offset -20, raw
// 20 gives -10 and raw 540 gives 250. The name must be a signal of the message.
double physical(const dbc::Message& message, const char* name, const hal::CanFrame& frame) {
  const dbc::Signal* signal = message.findSignal(name);
  EXPECT_NE(signal, nullptr) << name;
  return signal->decode(std::span(frame.data.data(), frame.length)) * signal->factor + signal->offset;
}

TEST(DbcTransmitterFrames, MultiplexedPagesInTurn) {
  // Page 3 is declared before page 1 and used by two signals, so the order 1, 3, 1, 3 shows that
  // pages are sorted and counted once. Equal minimum and maximum pin A, B and C to 1, 2 and 3,
  // which makes a written byte easy to tell from an untouched one.
  const auto database = parseDbc("BO_ 100 M: 8 X\n"
                                 " SG_ Page M : 0|8@1+ (1,0) [0|0] \"\" X\n"
                                 " SG_ A m3 : 8|8@1+ (1,0) [1|1] \"\" X\n"
                                 " SG_ B m1 : 16|8@1+ (1,0) [2|2] \"\" X\n"
                                 " SG_ C m3 : 24|8@1+ (1,0) [3|3] \"\" X\n");
  const dbc::Message& message = database.messages.at(0);
  const std::uint8_t expectedPages[] = {1, 3, 1, 3};
  // Only the counter changes while the time stays at 0.0, so it alone picks the page: counter 2 is
  // back at page 1.
  for (std::uint64_t counter = 0; counter < 4; ++counter) {
    const hal::CanFrame frame = DbcTransmitter::buildFrame(message, 0.0, counter, false);
    const std::uint8_t page = expectedPages[counter];
    EXPECT_EQ(frame.data[0], page) << counter;
    // Signals of the other page stay zero; those of this page sit at their limit.
    EXPECT_EQ(frame.data[1], page == 3 ? 1 : 0) << counter;
    EXPECT_EQ(frame.data[2], page == 1 ? 2 : 0) << counter;
    EXPECT_EQ(frame.data[3], page == 3 ? 3 : 0) << counter;
  }
}

TEST(DbcTransmitterFrames, FlagsToggleEveryHalfSecond) {
  const auto database = parseDbc("BO_ 100 M: 1 X\n"
                                 " SG_ First : 0|1@1+ (1,0) [0|0] \"\" X\n"
                                 " SG_ Second : 1|1@1+ (1,0) [0|0] \"\" X\n");
  const dbc::Message& message = database.messages.at(0);
  // The two flags run in opposite phase: Second is set in the first half of each second, First in
  // the other half. Time 7.75 lies in a second half and gives 0b01, the same as 0.5.
  const struct {
    double t;
    std::uint8_t bits;
  } cases[] = {{0.0, 0b10}, {0.49, 0b10}, {0.5, 0b01}, {0.99, 0b01}, {1.0, 0b10}, {7.75, 0b01}};
  for (const auto& c : cases) EXPECT_EQ(DbcTransmitter::buildFrame(message, c.t, 0, false).data[0], c.bits) << c.t;
}

TEST(DbcTransmitterFrames, ValueTablesStepEachSecond) {
  const auto database = parseDbc("BO_ 100 M: 2 X\n"
                                 " SG_ Gear : 0|4@1+ (1,0) [0|0] \"\" X\n"
                                 " SG_ Mode : 8|4@1+ (1,0) [0|0] \"\" X\n"
                                 "VAL_ 100 Gear 5 \"D\" 0 \"P\" 2 \"N\" ;\n"
                                 "VAL_ 100 Mode -1 \"invalid\" ;\n");
  const dbc::Message& message = database.messages.at(0);
  // Gear steps through its table in the order written, 5, 0, 2, not by number, and wraps after
  // three seconds: at 3.1 it is back at the first entry, at 4.0 at the second. Mode has one entry
  // and so never changes.
  const struct {
    double t;
    std::uint8_t gear;
  } cases[] = {{0.2, 5}, {1.2, 0}, {2.9, 2}, {3.1, 5}, {4.0, 0}};
  for (const auto& c : cases) {
    const hal::CanFrame frame = DbcTransmitter::buildFrame(message, c.t, 0, false);
    EXPECT_EQ(frame.data[0], c.gear) << c.t;
    EXPECT_EQ(frame.data[1], 0x0F) << c.t; // -1 masked to the signal's 4 bits
  }
}

TEST(DbcTransmitterFrames, SinesStayWithinTheLimits) {
  // The DBC identifier 2147483748 is 0x80000064: the top bit marks the extended format and the
  // rest is 100, the id expected in the frame. F is a 32-bit float through its SIG_VALTYPE_ line,
  // Temp a signed Motorola signal.
  const auto database = parseDbc("BO_ 2147483748 M: 8 X\n"
                                 " SG_ F : 0|32@1- (1,0) [0|0] \"\" X\n"
                                 " SG_ Speed : 32|16@1+ (0.5,-20) [-10|250] \"\" X\n"
                                 " SG_ Temp : 55|8@0- (1,0) [0|0] \"\" X\n"
                                 "SIG_VALTYPE_ 2147483748 F : 1;\n");
  const dbc::Message& message = database.messages.at(0);
  std::map<std::string, std::pair<double, double>> seen;
  for (double t = 0; t < 10; t += 0.01) {
    const hal::CanFrame frame = DbcTransmitter::buildFrame(message, t, 0, false);
    EXPECT_EQ(frame.id, 100u);
    EXPECT_EQ(frame.flags, hal::CanFlags::extended);
    for (const char* name : {"F", "Speed", "Temp"}) {
      const double value = physical(message, name, frame);
      // The first value becomes both the minimum and the maximum; on later passes try_emplace
      // leaves the stored pair alone and the next two lines widen it.
      auto [it, fresh] = seen.try_emplace(name, value, value);
      it->second.first = std::min(it->second.first, value);
      it->second.second = std::max(it->second.second, value);
    }
  }
  // Limits of [0|0] count as none given: the float F then sweeps -100 to 100 and Temp everything
  // its 8 signed bits can hold, while Speed keeps to its own limits.
  const std::map<std::string, std::pair<double, double>> limits = {
      {"F", {-100, 100}}, {"Speed", {-10, 250}}, {"Temp", {-128, 127}}};
  for (const auto& [name, range] : limits) {
    EXPECT_GE(seen[name].first, range.first) << name;
    EXPECT_LE(seen[name].second, range.second) << name;
    // The sine sweeps nearly the whole range in its 10 s period.
    const double span = range.second - range.first;
    // Without this lower and upper check a constant signal would pass. For Speed the span is 260,
    // so the sweep must get below -4.8 and above 244.8.
    EXPECT_LT(seen[name].first, range.first + 0.02 * span) << name;
    EXPECT_GT(seen[name].second, range.second - 0.02 * span) << name;
  }
}

TEST(DbcTransmitterFrames, Lengths) {
  const auto database = parseDbc("BO_ 1 Twelve: 12 X\n"
                                 "BO_ 2 Nine: 9 X\n"
                                 "BO_ 3 Eight: 8 X\n"
                                 "BO_ 4 Empty: 3 X\n"
                                 "BO_ 5 Short: 2 X\n SG_ Far : 24|8@1+ (1,0) [0|0] \"\" X\n"
                                 "BO_ 6 TwentyFour: 24 X\n SG_ Past : 188|8@0+ (1,0) [0|0] \"\" X\n"
                                 "BO_ 7 Ten: 10 X\n SG_ Late : 96|8@1+ (1,0) [0|0] \"\" X\n");
  // Without fd a 12-byte message is cut to 8 bytes; with fd, one of 8 bytes still goes out as a
  // plain CAN frame with no flags. Short keeps its 2 bytes although Far lies in the fourth byte.
  // Late occupies bits 96 to 103, the 13th byte, so 12 is too short for Ten and 16 is taken.
  const struct {
    const char* name;
    bool fd;
    std::uint8_t length;
    std::uint8_t flags;
  } cases[] = {
      {"Twelve", false, 8, 0},
      {"Twelve", true, 12, hal::CanFlags::fd | hal::CanFlags::brs},
      {"Nine", true, 12, hal::CanFlags::fd | hal::CanFlags::brs},
      {"Eight", true, 8, 0},
      {"Empty", false, 3, 0},
      // A size a frame can have is the frame's, whatever reaches past it:
      // the Motorola signal Past needs 25 bytes.
      {"Short", false, 2, 0},
      {"TwentyFour", true, 24, hal::CanFlags::fd | hal::CanFlags::brs},
      // No CAN FD frame has 10 bytes: the next one that holds Late.
      {"Ten", true, 16, hal::CanFlags::fd | hal::CanFlags::brs},
  };
  for (const auto& c : cases) {
    const hal::CanFrame frame = DbcTransmitter::buildFrame(*database.findMessageByName(c.name), 1.0, 0, c.fd);
    EXPECT_EQ(frame.length, c.length) << c.name << c.fd;
    EXPECT_EQ(frame.flags, c.flags) << c.name << c.fd;
    EXPECT_TRUE(hal::validateFrame(frame)) << c.name;
    // The name is a char pointer, so it is made a string to compare text rather than addresses.
    // With no signals, the whole data array must stay zero, also beyond the length of 3.
    if (std::string(c.name) == "Empty") {
      for (std::uint8_t byte : frame.data) EXPECT_EQ(byte, 0);
    }
  }
}

// Waits until `done` holds, for at most `limit`.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the deadline, so it runs at least once, and the limit is a
  // ceiling, not a fixed delay.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Keeps the fraction of a millisecond, so the limits computed from it are not rounded down.
double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Message 1 carries its own cycle of 20 ms; message 2 has none and takes the default cycle handed
// to the transmitter.
const char* kScheduled = "BO_ 1 Fast: 8 X\nBO_ 2 Default: 8 X\nBA_ \"GenMsgCycleTime\" BO_ 1 20;\n";

TEST(DbcTransmitterLoop, SendsEachMessageAtItsCycle) {
  q7::test::FakeCanChannel channel;
  DbcTransmitter transmitter(parseDbc(kScheduled), &channel, {10, false});
  EXPECT_EQ(transmitter.messageCount(), 2u);
  const auto start = std::chrono::steady_clock::now();
  transmitter.start();
  transmitter.start(); // already running: nothing happens
  // Some 300 ms of sending, longer on a loaded machine.
  EXPECT_TRUE(waitFor([&] {
    auto counts = channel.sentCountsById();
    return counts[1] >= 8 && counts[2] >= 15;
  }));
  transmitter.stop();
  // Measured from before start to after stop, so it covers all the sending. Dividing by the cycle
  // and adding one for the frame sent at once gives the upper bound: 300 ms would allow 16 frames
  // of message 1 and 31 of message 2.
  const double elapsedMs = msSince(start);
  auto counts = channel.sentCountsById();
  // Never more often than the cycle allows.
  EXPECT_LE(counts[1], elapsedMs / 20 + 1);
  EXPECT_GE(counts[1], 8u);
  EXPECT_LE(counts[2], elapsedMs / 10 + 1);
  EXPECT_GE(counts[2], 15u);
  // An exact match is possible only because the transmitter is stopped; while it runs, a frame
  // could be counted on one side and not yet on the other.
  EXPECT_EQ(transmitter.framesSent(), counts[1] + counts[2]);
  EXPECT_EQ(transmitter.sendErrors(), 0u);

  // A new start keeps the counters and begins a fresh schedule.
  const std::uint64_t before = transmitter.framesSent();
  transmitter.start();
  EXPECT_TRUE(waitFor([&] { return transmitter.framesSent() > before; }));
  transmitter.stop();
  // Stopping a stopped transmitter must simply return, the counterpart of the double start above.
  transmitter.stop();
  EXPECT_GT(transmitter.framesSent(), before);
}

TEST(DbcTransmitterLoop, ZeroCycleSendsOnEveryPassAndFailuresAreCounted) {
  q7::test::FakeCanChannel failing;
  // Set before start, so that the very first frame already fails and framesSent can be expected to
  // stay at zero.
  failing.sendError = Error{ErrorCode::ioError, "refused"};
  DbcTransmitter transmitter(parseDbc("BO_ 7 M: 8 X\n"), &failing, {0, false});
  const auto start = std::chrono::steady_clock::now();
  transmitter.start();
  EXPECT_TRUE(waitFor([&] { return transmitter.sendErrors() >= 20; }));
  transmitter.stop();
  EXPECT_EQ(transmitter.framesSent(), 0u);
  EXPECT_GE(transmitter.sendErrors(), 20u);
  // One per 1 ms pass at most: a late pass is caught up, never repeated.
  EXPECT_LE(transmitter.sendErrors(), msSince(start) + 2);
}

} // namespace
} // namespace q7::sim
