/*
 * Checks opening, reading, writing and closing of a serial port against a pseudo terminal, whose
 * master end plays the device on the other side of the line. Data written to the master arrives at
 * the port, and the reverse. Timeouts are checked by the clock, with upper bounds so wide that a
 * loaded machine stays below them. Errors are checked for code and exact wording, since the text
 * names the port to the user.
 */
#include "platform/SerialPort.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/PseudoTerminal.h"

namespace q7::hal {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::PseudoTerminal;

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

TEST(SerialPortTest, OpenFailuresNameThePort) {
  SerialPort port;
  // /dev/null can be opened but is no terminal, so the failure comes after the open.
  auto notTty = port.open("/dev/null", 115200);
  ASSERT_FALSE(notTty.ok());
  EXPECT_EQ(notTty.error().code, ErrorCode::ioError);
  EXPECT_EQ(notTty.error().message, "/dev/null is not a serial port (Inappropriate ioctl for device)");
  // The system's wording is in the message, yet no errno is passed on for this case.
  EXPECT_EQ(notTty.error().osError, 0);
  EXPECT_FALSE(port.isOpen());

  auto missing = port.open("ttyQ7missing", 115200);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ErrorCode::notFound);
  EXPECT_EQ(missing.error().message, "cannot open /dev/ttyQ7missing: No such file or directory");
  EXPECT_EQ(missing.error().osError, ENOENT);
  EXPECT_EQ(missing.error().nativeCode, -1);

  PseudoTerminal pty;
  // The device opens and only the rate is refused. The port must not stay half open after that.
  auto zeroBaud = port.open(pty.slavePath(), 0);
  ASSERT_FALSE(zeroBaud.ok());
  EXPECT_EQ(zeroBaud.error().message, pty.slavePath() + ": cannot set 0 baud: Invalid argument");
  EXPECT_FALSE(port.isOpen());
}

TEST(SerialPortTest, PortIsHeldExclusively) {
  PseudoTerminal pty;
  SerialPort first;
  SerialPort second;
  ASSERT_TRUE(first.open(pty.slavePath(), 115200).ok());
  auto busy = second.open(pty.slavePath(), 115200);
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().code, ErrorCode::permissionDenied);
  EXPECT_EQ(busy.error().message, "cannot open " + pty.slavePath() + ": the port is in use by another program");
  // Only that some errno is kept is checked, not which one.
  EXPECT_NE(busy.error().osError, 0);
  // Closing gives up the exclusive hold, so the second port can open the same terminal at once.
  first.close();
  EXPECT_TRUE(second.open(pty.slavePath(), 115200).ok());
}

TEST(SerialPortTest, NamesWithoutSlashAreLookedUpInDevPathsStand) {
  EXPECT_EQ(serialDevicePath("ttyUSB0"), "/dev/ttyUSB0");
  EXPECT_EQ(serialDevicePath("/tmp/link"), "/tmp/link");
  EXPECT_EQ(serialDevicePath("./tty"), "./tty");
  EXPECT_EQ(serialDevicePath("links/tty"), "links/tty");
  PseudoTerminal pty;
  SerialPort port;
  // "pts/N" is a path of the current folder, not /dev/pts/N.
  const std::string inDev = pty.slavePath().substr(std::string("/dev/").size());
  auto notHere = port.open(inDev, 9600);
  ASSERT_FALSE(notHere.ok());
  EXPECT_EQ(notHere.error().message, "cannot open " + inDev + ": No such file or directory");
  const std::string relative = std::filesystem::relative(pty.slavePath()).string(); // "../../dev/pts/N"
  ASSERT_NE(relative.find('/'), std::string::npos);
  ASSERT_TRUE(port.open(relative, 9600).ok());
  EXPECT_EQ(port.name(), relative);
  // A non-standard rate goes through the driver's free rate setting.
  ASSERT_TRUE(port.open(pty.slavePath(), 250000).ok());
  // The port was still open under the relative name; the second open replaced both the connection
  // and the name.
  EXPECT_EQ(port.name(), pty.slavePath());
}

TEST(SerialPortTest, ClosedPortRefusesReadAndWrite) {
  SerialPort port;
  std::uint8_t buffer[8];
  // A closed port is reported even when the call would not have waited.
  auto r = port.read(buffer, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, ErrorCode::notOpen);
  EXPECT_EQ(r.error().message, "serial port not open");
  const std::uint8_t byte = 1;
  auto w = port.write({&byte, 1}, 10);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().message, "serial port not open");
}

TEST(SerialPortTest, ReadReturnsWhatHasArrived) {
  PseudoTerminal pty;
  SerialPort port;
  ASSERT_TRUE(port.open(pty.slavePath(), 115200).ok());
  std::uint8_t buffer[4];

  // Neither waits: the bounds are far below the minute a wait would take, so
  // that a busy machine cannot reach them.
  auto start = Clock::now();
  // Timeout 0 only looks. Nothing there is a success with 0 bytes, not an error.
  auto empty = port.read(buffer, 0);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value(), 0u);
  // With no room in the buffer the read returns at once, although it was given 60000 ms.
  EXPECT_EQ(port.read(std::span<std::uint8_t>(), 60000).value(), 0u);
  EXPECT_LT(Clock::now() - start, 20s);

  start = Clock::now();
  // An expired timeout is also a success with 0 bytes.
  EXPECT_EQ(port.read(buffer, 30).value(), 0u);
  const auto waited = Clock::now() - start;
  // 5 ms below the requested 30 ms, to leave room for timer rounding.
  EXPECT_GE(waited, 25ms);
  EXPECT_LT(waited, 20s);

  pty.write(bytesOf("ab"));
  auto two = port.read(buffer, 1000);
  ASSERT_TRUE(two.ok());
  // Two bytes end the wait although the buffer holds four: a read does not wait for a full buffer.
  ASSERT_EQ(two.value(), 2u);
  EXPECT_EQ(buffer[0], 'a');

  pty.write(bytesOf("123456"));
  std::this_thread::sleep_for(20ms); // let all six reach the line's input queue
  // Six bytes against a buffer of four: the first read takes "1234" and the next one the remaining
  // "56".
  EXPECT_EQ(port.read(buffer, 1000).value(), 4u);
  EXPECT_EQ(buffer[3], '4');
  EXPECT_EQ(port.read(buffer, 1000).value(), 2u);
  // The second read starts at the front of the buffer again, so '6' is at index 1.
  EXPECT_EQ(buffer[1], '6');
}

TEST(SerialPortTest, ReadWakesAsSoonAsBytesArrive) {
  PseudoTerminal pty;
  SerialPort port;
  ASSERT_TRUE(port.open(pty.slavePath(), 115200).ok());
  std::thread writer([&] {
    std::this_thread::sleep_for(20ms);
    pty.write(bytesOf("x"));
  });
  std::uint8_t buffer[16];
  const auto start = Clock::now();
  // The timeout is 10 s and the byte comes after about 20 ms. Ending within 5 s shows that the
  // arrival ended the wait, not the timeout.
  auto r = port.read(buffer, 10000);
  // Joined before any ASSERT can return: destroying a joinable thread would terminate the program.
  writer.join();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), 1u);
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST(SerialPortTest, LineIsRawInBothDirections) {
  PseudoTerminal pty;
  SerialPort port;
  ASSERT_TRUE(port.open(pty.slavePath(), 115200).ok());
  // CR, LF, Ctrl-C, XON, XOFF, NUL, DEL and 0xFF: none may be translated,
  // swallowed or turned into a signal.
  const std::vector<std::uint8_t> awkward = {0x0D, 0x0A, 0x03, 0x11, 0x13, 0x00, 0x7F, 0xFF, 0x04, 0x1A};
  ASSERT_TRUE(port.write(awkward, 1000).ok());
  EXPECT_EQ(pty.read(awkward.size(), 2s), awkward);

  pty.write(awkward);
  std::vector<std::uint8_t> got;
  std::uint8_t buffer[64];
  // The bytes may arrive in several pieces.
  while (got.size() < awkward.size()) {
    auto r = port.read(buffer, 2000);
    ASSERT_TRUE(r.ok());
    // A read that timed out gives 0 and would otherwise keep this loop running.
    ASSERT_GT(r.value(), 0u);
    got.insert(got.end(), buffer, buffer + r.value());
  }
  EXPECT_EQ(got, awkward);
  // An empty write succeeds at once, even with timeout 0.
  EXPECT_TRUE(port.write({}, 0).ok());
}

TEST(SerialPortTest, FullLineGivesOutputBlocked) {
  PseudoTerminal pty; // nobody reads the master end
  SerialPort port;
  ASSERT_TRUE(port.open(pty.slavePath(), 115200).ok());
  // 1048576 bytes, far more than the terminal takes in while nobody reads.
  const std::vector<std::uint8_t> big(1 << 20, 0x55);
  const auto start = Clock::now();
  auto r = port.write(big, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, ErrorCode::timeout);
  EXPECT_EQ(r.error().message, pty.slavePath() + ": output blocked");
  // Blocked for good otherwise: a bound a busy machine never reaches.
  EXPECT_LT(Clock::now() - start, 20s);
  // A timeout is not the end of the connection: the port stays open and the driver is not marked
  // as unresponsive.
  EXPECT_TRUE(port.isOpen());
  EXPECT_FALSE(port.driverUnresponsive());
  // Closing drops what is still queued instead of waiting for the line.
  const auto closeStart = Clock::now();
  port.close();
  EXPECT_LT(Clock::now() - closeStart, 20s);
}

TEST(SerialPortTest, VanishedDeviceIsPortGone) {
  PseudoTerminal pty;
  SerialPort port;
  ASSERT_TRUE(port.open(pty.slavePath(), 115200).ok());
  // Closing the master hangs up the line, which is how the port sees an adapter that has been
  // pulled out.
  pty.closeMaster();
  std::uint8_t buffer[16];
  auto r = port.read(buffer, 1000);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, ErrorCode::closed);
  // rfind with position 0 tests for a prefix; the reason inside the parentheses is left open.
  EXPECT_EQ(r.error().message.rfind(pty.slavePath() + ": port gone (", 0), 0u) << r.error().message;
  const std::uint8_t byte = 7;
  auto w = port.write({&byte, 1}, 100);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().code, ErrorCode::closed);
  EXPECT_EQ(w.error().message, pty.slavePath() + ": write: Input/output error");
  EXPECT_TRUE(port.isOpen()); // the owner decides when to close
}

TEST(SerialPortTest, ErrorTextIsTheSystemsWording) {
  // lastErrorText reads errno, so the test sets it directly instead of provoking a failure.
  errno = ENOENT;
  EXPECT_EQ(lastErrorText(), "No such file or directory");
  errno = 99999;
  EXPECT_EQ(lastErrorText(), "error 99999");
}

} // namespace
} // namespace q7::hal
