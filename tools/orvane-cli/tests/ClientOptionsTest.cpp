/*
 * Checks how the client's command line becomes a session configuration, in two stages. The parser
 * first fills a ClientOptions and refuses malformed numbers and wrong subcommands;
 * formEffectiveConfig then lays those options over the configuration file, or over the defaults,
 * and refuses what only it can judge, such as an unknown reconnect policy. The helper parse() runs
 * the first stage and hands its result to the tests of the second. The text parsers for host,
 * serial port and CAN identifier are also tested directly, with values on both sides of their
 * limits.
 */
#include "tools/orvane-cli/ClientOptions.h"

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include "platform/PcanChannelName.h"
#include "tests/support/TestEnv.h"

namespace q7::tools {
namespace {

using q7::test::TempDir;

// Parses a command line as the client does; the exception's text on failure.
struct Parsed {
  ClientOptions options;
  // Empty when the parser accepted the line, so tests compare it with "" before they go on to the
  // options.
  std::string error;
};
Parsed parse(std::vector<std::string> args) {
  Parsed parsed;
  CLI::App app{"test", "orvane-cli"};
  addClientOptions(app, parsed.options);
  // The first entry stands for the program's name, which CLI11 does not read as an argument. The
  // other pointers refer into args, which outlives the call to parse.
  std::vector<const char*> argv{"orvane-cli"};
  for (const auto& arg : args) argv.push_back(arg.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), const_cast<char**>(argv.data()));
  } catch (const CLI::ParseError& e) {
    // The name is the kind of error in CLI11. A request for help is a ParseError there too, so it
    // would also give a text here.
    parsed.error = std::string(e.get_name()) + ": " + e.what();
  }
  return parsed;
}

TEST(ClientOptions, HostPortTexts) {
  struct Case {
    std::string text;
    std::string host;
    std::optional<std::uint16_t> port;
  };
  // Brackets set a port apart from an IPv6 address: "[fe80::1]:5555" has one, while the colons of
  // a bare "fe80::1" all belong to the host. Empty brackets are accepted and give an empty host.
  const std::vector<Case> cases = {
      {"192.168.0.10:5555", "192.168.0.10", 5555},
      {"[fe80::1]:5555", "fe80::1", 5555},
      {"fe80::1", "fe80::1", std::nullopt},
      {"[fe80::1]", "fe80::1", std::nullopt},
      {"[::1]:65535", "::1", 65535},
      {"localhost", "localhost", std::nullopt},
      {"[]", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parseHostPort(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().text();
    EXPECT_EQ(parsed.value().host, c.host) << c.text;
    EXPECT_EQ(parsed.value().port, c.port) << c.text;
  }
  // 65536 is one above the largest port, and the last number does not fit in 64 bits either. A
  // colon with nothing, a sign or a stray letter after it is an error, not a part of the host.
  for (const std::string bad : {"127.0.0.1:65536", "127.0.0.1:", "127.0.0.1:55x", "[::1]:-1", "h:99999999999999999999"}) {
    const auto parsed = parseHostPort(bad);
    ASSERT_FALSE(parsed) << bad;
    // rfind from position 0 matches only at the start, so the message has to begin with the option
    // and the text as typed.
    EXPECT_EQ(parsed.error().text().rfind("--udp " + bad + ": ", 0), 0u) << parsed.error().text();
  }
}

TEST(ClientOptions, SerialTexts) {
  struct Case {
    std::string text;
    std::string port;
    std::optional<std::uint32_t> baud;
  };
  // Only digits after the colon make a baud rate. Otherwise the whole text, colon included, is the
  // port's name, so "COM3:" stays as it is. 4294967295 is the largest value 32 bits hold.
  const std::vector<Case> cases = {
      {"COM7:115200", "COM7", 115200},
      {"/dev/ttyUSB0:4294967295", "/dev/ttyUSB0", 4294967295u},
      {"COM3:fast", "COM3:fast", std::nullopt},
      {"COM3:", "COM3:", std::nullopt},
      {"ttyACM0", "ttyACM0", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parseSerialText(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed.value().port, c.port) << c.text;
    EXPECT_EQ(parsed.value().baudrate, c.baud) << c.text;
  }
  // One above the largest 32-bit value: digits that do not fit are an error and do not fall back
  // to being part of the port's name.
  EXPECT_FALSE(parseSerialText("COM7:4294967296"));
}

TEST(ClientOptions, CanIdTexts) {
  // The prefix chooses the base as in C: "0100" is octal and gives 64, "2032" is decimal and
  // equals 0x7F0. Bit 31 may be set beside the 29 identifier bits, which makes 0x9FFFFFFF the
  // largest value accepted.
  const std::vector<std::pair<std::string, std::uint32_t>> good = {
      {"0x7F0", 0x7F0}, {"2032", 2032}, {"0", 0}, {"0100", 64}, {"0X80000123", 0x80000123u}, {"0x9FFFFFFF", 0x9FFFFFFFu}};
  for (const auto& [text, id] : good) {
    const auto parsed = parseCanIdText("--cmd-id", text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error().text();
    EXPECT_EQ(parsed.value(), id) << text;
  }
  // "089" fails because a leading 0 means octal, "7F0" because hexadecimal needs its 0x.
  // 0x1FFFFFFFF takes 33 bits, and the last two set bit 29 and bit 30.
  for (const std::string bad : {"", "0x", "x7F0", "7F0", "089", "-1", " 1", "0x1FFFFFFFF", "0x20000000", "0x40000000"}) {
    const auto parsed = parseCanIdText("--res-id", bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().text().rfind("--res-id " + bad + ": ", 0), 0u) << parsed.error().text();
  }
}

TEST(ClientOptions, CommandLineLaysOverTheConfigurationFile) {
  TempDir dir;
  session::SessionConfig file;
  // A relative path in the file counts from the file's own folder, as the first check of a2l below
  // shows; one given with --a2l is kept as typed.
  file.a2l = "ecu.a2l";
  file.serial.port = "/dev/ttyUSB0";
  file.serial.baudrate = 57600;
  file.serial.resetDelayMs = 500;
  file.udp.port = 5555;
  file.can.bitrate = 250000;
  file.measurement = {"a", "b@1"};
  ASSERT_TRUE(session::saveConnectionConfigFile(dir / "c.json", file));

  // --udp alone leaves the serial line of the file, so the link is UDP/IP.
  auto parsed = parse({"-c", (dir / "c.json").string(), "-i", "PCAN_USBBUS2", "--udp", "[fe80::1]", "--reset-delay",
                       "-5", "info"});
  ASSERT_EQ(parsed.error, "");
  auto config = formEffectiveConfig(parsed.options);
  ASSERT_TRUE(config) << config.error().text();
  EXPECT_EQ(config.value().a2l, dir / "ecu.a2l");
  // The interface is empty although -i was given: --udp wins over it, as it does over the file's
  // serial port. Only what selects the other links is cleared; the file's bit rate and reset delay
  // stay.
  EXPECT_EQ(config.value().can.interface, "");
  EXPECT_EQ(config.value().serial.port, "");
  EXPECT_EQ(config.value().udp.host, "fe80::1");
  // "[fe80::1]" names no port, so the file's 5555 remains.
  EXPECT_EQ(config.value().udp.port, 5555);
  // A negative delay on the command line leaves the file's 500 in place; the 0 in the next case is
  // a real value and replaces it.
  EXPECT_EQ(config.value().serial.resetDelayMs, 500);
  EXPECT_EQ(config.value().can.bitrate, 250000u);
  EXPECT_EQ(config.value().measurement, file.measurement);

  // --serial wins over --udp; a baud rate only with digits after the colon.
  parsed = parse({"-c", (dir / "c.json").string(), "--a2l", "other.a2l", "--udp", "h:1", "--serial", "COM3:fast",
                  "--reset-delay", "0", "--cmd-id", "0x80000100", "--res-id", "0101", "-b", "1000000",
                  "--no-short-upload", "--reconnect", "retry_forever", "get", "x"});
  ASSERT_EQ(parsed.error, "");
  config = formEffectiveConfig(parsed.options);
  ASSERT_TRUE(config) << config.error().text();
  EXPECT_EQ(config.value().a2l, "other.a2l");
  EXPECT_EQ(config.value().udp.host, "");
  EXPECT_EQ(config.value().serial.port, "COM3:fast");
  // "COM3:fast" holds no baud rate, so the file's 57600 remains.
  EXPECT_EQ(config.value().serial.baudrate, 57600u);
  EXPECT_EQ(config.value().serial.resetDelayMs, 0);
  EXPECT_EQ(config.value().can.cmdId, 0x80000100u);
  // "0101" is octal on the command line as it is in this literal: 65, not 101.
  EXPECT_EQ(config.value().can.resId, 0101u);
  EXPECT_EQ(config.value().can.bitrate, 1000000u);
  EXPECT_FALSE(config.value().xcp.useShortUpload);
  EXPECT_EQ(config.value().reconnect.policy, session::ReconnectPolicy::retryForever);

  // Without -c the defaults stand.
  parsed = parse({"info"});
  config = formEffectiveConfig(parsed.options);
  ASSERT_TRUE(config);
  // The configurations are compared as written text, so this covers the settings the writer puts
  // out.
  EXPECT_EQ(session::writeConnectionConfig(config.value()), session::writeConnectionConfig(session::SessionConfig{}));
}

TEST(ClientOptions, RefusedConfigurations) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The parser lets these through and formEffectiveConfig refuses them. Policy names are
  // case-sensitive, hence "Retry".
  const std::vector<Case> cases = {
      {{"--reconnect", "bogus", "info"}, "unknown reconnect policy bogus"},
      {{"--reconnect", "Retry", "info"}, "unknown reconnect policy Retry"},
      {{"-c", (dir / "none.json").string(), "info"},
       "configuration: cannot open configuration " + (dir / "none.json").string()},
      {{"--udp", "h:70000", "info"}, "--udp h:70000: a UDP port is 0..65535"},
      {{"--cmd-id", "0x40000000", "info"}, "--cmd-id 0x40000000: not a CAN identifier (bits 29 and 30 must be 0)"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse(c.args);
    // Shows that the refusal below comes from the second stage and not from the parser.
    ASSERT_EQ(parsed.error, "");
    const auto config = formEffectiveConfig(parsed.options);
    ASSERT_FALSE(config) << c.error;
    EXPECT_EQ(config.error().text(), c.error);
  }
}

TEST(ClientOptions, ParserRefusesNumbersThatDoNotFit) {
  // 4294967296 and 2147483648 are one above what 32 bits hold without and with a sign. " -3" has a
  // leading space, which the C number functions skip before they read the sign. The last three
  // lines have no subcommand, two of them, and a get without a name.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-b", "500k", "info"},
           {"-b", "4294967296", "info"},
           {"-b", "-1", "info"},
           {"--reset-delay", "2147483648", "info"},
           {"measure", "-p", "-3"},
           {"measure", "-p", " -3"},
           {"measure", "-t", "two"},
           {"measure", "-t", "-5"},
           {"measure", "-t", "-0.1"},
           {"measure", "-r", ""},
           {},
           {"info", "list"},
           {"get"},
       }) {
    // An empty line has no args[0] to name in the message, hence the test before it.
    EXPECT_NE(parse(args).error, "") << (args.empty() ? "" : args[0]);
  }
  // Repeated -s options add up in the order given. The 0 for -p differs from the default of 100
  // checked below, so it shows that the value was taken.
  const auto measure = parse({"measure", "-s", "a", "-s", "b@2", "-t", "2.5", "-r", "R", "-p", "0"});
  ASSERT_EQ(measure.error, "");
  EXPECT_EQ(measure.options.signals, (std::vector<std::string>{"a", "b@2"}));
  EXPECT_EQ(measure.options.durationSeconds, 2.5);
  EXPECT_EQ(measure.options.recordDir, "R");
  EXPECT_EQ(measure.options.printEvery, 0u);
  EXPECT_EQ(parse({"measure"}).options.printEvery, 100u);
  // Zero is the smallest duration accepted; -0.1 is refused above.
  EXPECT_EQ(parse({"measure", "-t", "0"}).error, "");
  // A negative duration would run until Ctrl-C; the parser names the value.
  EXPECT_NE(parse({"measure", "-t", "-5"}).error.find("-5"), std::string::npos) << parse({"measure", "-t", "-5"}).error;
}

} // namespace
} // namespace q7::tools

namespace q7::tools {
namespace {

// -i takes a PCAN channel name: its help says so, with an example the PCAN
// binding accepts.
TEST(ClientOptions, InterfaceHelpNamesAPcanChannel) {
  CLI::App app{"test", "orvane-cli"};
  ClientOptions options;
  addClientOptions(app, options);
  // get_option throws when there is no such option, so a renamed -i fails the test here.
  const std::string help = app.get_option("-i")->get_description();
  EXPECT_NE(help.find("PCAN channel"), std::string::npos) << help;
  const std::size_t example = help.find("PCAN_");
  ASSERT_NE(example, std::string::npos) << help;
  // Everything from "PCAN_" to the end of the help is parsed as the name, so the example has to
  // close the text: words after it would reach the parser too.
  EXPECT_TRUE(hal::parsePcanChannelName(help.substr(example))) << help;
}

} // namespace
} // namespace q7::tools
