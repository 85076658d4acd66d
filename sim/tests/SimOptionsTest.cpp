/*
 * Feeds command lines through addSimOptions and checks what comes out at each later stage. The
 * parser fills one SimOptions or throws; checkOptionRules then looks at the values and their
 * combinations and returns a message, or nothing when they are accepted. From the options,
 * slaveConfig, a2lOptions, modelOptions, udpServerConfig and applyCanTiming derive the settings of
 * the single parts. The tests therefore need neither hardware nor a running simulator.
 */
#include "sim/SimOptions.h"

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

namespace q7::sim {
namespace {

// Every call gets a fresh parser and fresh options, so nothing carries over between lines. The
// false says that the line holds arguments alone, without a program name; a refused line leaves as
// a CLI::ParseError.
SimOptions parse(const std::string& line) {
  SimOptions options;
  CLI::App app;
  addSimOptions(app, options);
  app.parse(line, false);
  return options;
}

TEST(SimOptions, Defaults) {
  const SimOptions o = parse("PCAN_USBBUS1");
  EXPECT_EQ(o.can.interfaceName, "PCAN_USBBUS1");
  EXPECT_EQ(o.cmdId, 0x7F0u);
  EXPECT_EQ(o.resId, 0x7F1u);
  // -1 stands for no UDP, because 0 is itself an accepted port number.
  EXPECT_EQ(o.udp, -1);
  EXPECT_EQ(o.baud, 115200u);
  EXPECT_EQ(o.statusMs, 5000u);
  EXPECT_EQ(o.dbcCycle, 100u);
  EXPECT_TRUE(o.onCan());
  EXPECT_FALSE(checkOptionRules(o));
}

TEST(SimOptions, Rules) {
  struct Case {
    const char* line;
    const char* message; // null: accepted
  };
  // When several rules are broken the order counts: with --dbc, --udp and --serial together the
  // --dbc message wins. An identifier of 0x800 is refused on CAN but passes beside --udp. The
  // signal limit comes from addresses: 0x10000 + 44 + 4 * 1073709045 = 0xFFFF0000. A count of -1
  // wraps to 2^64 - 1 in the parser and is caught by the rule.
  const std::vector<Case> cases = {
      {"x --no-xcp", "--no-xcp needs --dbc"},
      {"x --no-xcp --dbc f.dbc", nullptr},
      {"x --dbc f.dbc --udp 0", "--dbc needs a CAN interface, not --udp or --serial"},
      {"x --dbc f.dbc --serial s", "--dbc needs a CAN interface, not --udp or --serial"},
      {"x --dbc f.dbc --udp 5555 --serial s", "--dbc needs a CAN interface, not --udp or --serial"},
      {"x --udp 5555 --serial s", "--udp and --serial exclude each other"},
      {"x --udp 65535", nullptr},
      {"x --udp 65536", "--udp 65536: a UDP port is 0..65535"},
      {"x --udp -2", "--udp -2: a UDP port is 0..65535"},
      {"x --udp -1", nullptr},
      {"x --udp 1 --max-cto 7", "--max-cto 7: must be 8..255 (0 lets the transport decide)"},
      {"x --udp 1 --max-cto 256", "--max-cto 256: must be 8..255 (0 lets the transport decide)"},
      {"x --udp 1 --max-cto 8", nullptr},
      {"x --cmd-id 0x800",
       "--cmd-id 0x800: not a CAN identifier (11 bits, or 29 bits with bit 31 set for an extended one)"},
      {"x --res-id 0xA0000000",
       "--res-id 0xA0000000: not a CAN identifier (11 bits, or 29 bits with bit 31 set for an extended one)"},
      {"x --cmd-id 0x9FFFFFFF", nullptr},
      {"x --udp 1 --cmd-id 0x800", nullptr},
      {"x --signals 1073709045", nullptr},
      {"x --signals 1073709046",
       "--signals 1073709046: more than the ECU address space holds (at most 1073709045)"},
      {"x --signals -1",
       "--signals 18446744073709551615: more than the ECU address space holds (at most 1073709045)"},
  };
  for (const auto& c : cases) {
    const auto problem = checkOptionRules(parse(c.line));
    if (c.message) {
      ASSERT_TRUE(problem.has_value()) << c.line;
      EXPECT_EQ(*problem, c.message) << c.line;
    } else {
      EXPECT_FALSE(problem.has_value()) << c.line << ": " << problem.value_or("");
    }
  }
}

TEST(SimOptions, ParserRefusesValuesOutOfRange) {
  // These never reach checkOptionRules: a fraction outside 0..1, a negative bit rate and an
  // identifier wider than 32 bits are refused while parsing.
  for (const char* line : {"x --sample-point 1.5", "x --data-sample-point -0.1", "x --drop 1.01", "x --bitrate -1",
                           "x --cmd-id 0x100000000"}) {
    SimOptions options;
    CLI::App app;
    addSimOptions(app, options);
    EXPECT_THROW(app.parse(line, false), CLI::ParseError) << line;
  }
  SimOptions options;
  CLI::App app;
  addSimOptions(app, options);
  EXPECT_THROW(app.parse("--udp 1", false), CLI::ParseError) << "the interface is required";
}

TEST(SimOptions, SlaveConfiguration) {
  struct Case {
    const char* line;
    std::uint8_t maxCto;
    std::uint16_t maxDto;
    std::uint8_t timestampSize;
  };
  // Each transport brings its own limits, and --max-cto overrides them: on UDP/IP it lowers the
  // CTO alone, on CAN the DTO follows it, even with --fd.
  const std::vector<Case> cases = {
      {"x", 8, 8, 2},
      {"x --fd", 64, 64, 2},
      {"x --udp 0", 255, 1024, 4},
      {"x --serial s", 255, 255, 4},
      {"x --udp 0 --max-cto 64", 64, 1024, 4},
      {"x --max-cto 8 --fd", 8, 8, 2},
  };
  for (const auto& c : cases) {
    const SlaveConfig slave = slaveConfig(parse(c.line));
    EXPECT_EQ(slave.maxCto, c.maxCto) << c.line;
    EXPECT_EQ(slave.maxDto, c.maxDto) << c.line;
    EXPECT_EQ(slave.timestampSize, c.timestampSize) << c.line;
    EXPECT_TRUE(slave.daqEvents);
  }
  // Bit 31 marks an extended identifier and is split off into the flag: 0x98DA00F1 becomes
  // 0x18DA00F1 with cmdExtended set.
  const SlaveConfig slave =
      slaveConfig(parse("x --cmd-id 0x98DA00F1 --res-id 0x123 --pad --drop 0.25 --delay-us 500 --fd"));
  EXPECT_EQ(slave.cmdId, 0x18DA00F1u);
  EXPECT_TRUE(slave.cmdExtended);
  EXPECT_EQ(slave.resId, 0x123u);
  EXPECT_FALSE(slave.resExtended);
  EXPECT_TRUE(slave.pad);
  EXPECT_TRUE(slave.fd);
  EXPECT_EQ(slave.dropProbability, 0.25);
  EXPECT_EQ(slave.responseDelayUs, 500);
}

// How many FLOAT32 signals one measurement takes: on classic CAN one per
// ODT of 8 bytes, elsewhere the 512 ODT entries.
TEST(SimOptions, MeasurableSignals) {
  // Worked through for --max-cto 12: PID and 2-byte timestamp leave 9 bytes in the first ODT, and
  // the PID alone leaves 11 in each of the other 123. Both have room for 2 signals of 4 bytes, so
  // the sum is 248. With --fd alone the ODTs could hold more than 512, and the entries set the
  // limit.
  const struct {
    const char* line;
    std::uint64_t signals;
  } cases[] = {
      {"x", 124},
      {"x --fd", 512},
      {"x --fd --max-cto 12", 2 + 123 * 2},
      {"x --udp 0", 512},
      {"x --serial s", 512},
  };
  for (const auto& c : cases) EXPECT_EQ(measurableFloatSignals(slaveConfig(parse(c.line))), c.signals) << c.line;
}

TEST(SimOptions, CanTiming) {
  SimOptions o = parse("x -b 500000 --sample-point 0.875 -d 2000000");
  applyCanTiming(o.can, o.timing);
  ASSERT_TRUE(o.can.nominal.has_value());
  // The sample point is kept in thousandths: 0.875 becomes 875.
  EXPECT_EQ(*o.can.nominal, (hal::CanBitTiming{500000, 875}));
  ASSERT_TRUE(o.can.data.has_value());
  EXPECT_EQ(*o.can.data, (hal::CanBitTiming{2000000, 0})) << "sample point 0 leaves the driver's default";
  SimOptions none = parse("x --sample-point 0.8");
  applyCanTiming(none.can, none.timing);
  EXPECT_FALSE(none.can.nominal.has_value());
  EXPECT_FALSE(none.can.data.has_value());
}

TEST(SimOptions, A2lAndModelOptions) {
  const A2lOptions udp = a2lOptions(parse("x --udp 6000"));
  EXPECT_TRUE(udp.udp);
  EXPECT_EQ(udp.udpPort, 6000);
  EXPECT_EQ(udp.udpAddress, "127.0.0.1");
  // The serial rate is passed on only with --serial, so it is 0 here although --baud defaults to
  // 115200.
  EXPECT_EQ(udp.serialBaud, 0u);
  EXPECT_EQ(udp.bitrate, 500000u);
  const A2lOptions can = a2lOptions(parse("x -b 250000 -d 1000000"));
  EXPECT_FALSE(can.udp);
  EXPECT_EQ(can.udpPort, 5555);
  EXPECT_EQ(can.udpAddress, "");
  EXPECT_EQ(can.bitrate, 250000u);
  EXPECT_EQ(can.dataBitrate, 1000000u);
  EXPECT_EQ(a2lOptions(parse("x --serial s --baud 921600")).serialBaud, 921600u);
  const SimModel::Options model = modelOptions(parse("x --signals 5 --motorola"));
  EXPECT_EQ(model.baseAddress, 0x10000u);
  EXPECT_TRUE(model.motorola);
  EXPECT_EQ(model.extraSignals, 5u);
  EXPECT_EQ(udpServerConfig(parse("x --udp 6000 --local")).port, 6000);
  EXPECT_TRUE(udpServerConfig(parse("x --udp 6000 --local")).localOnly);
}

} // namespace
} // namespace q7::sim
