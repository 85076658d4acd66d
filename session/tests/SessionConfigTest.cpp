// The connection configuration: defaults, the JSON text in both directions,
// the reader's errors and loading and saving files.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "session/SessionConfig.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/NotAFile.h"
#include "tests/support/TestEnv.h"

using namespace q7;
using namespace q7::session;

namespace {

// The exact text written for an untouched configuration: members sorted by name at each level, two
// spaces of indent, no newline at the end. Optional members without a value, such as bitrate and
// cmdId, do not appear, and neither do the udp and serial sections.
const char* const kDefaultText = R"({
  "a2l": "",
  "can": {
    "fd": false,
    "interface": "",
    "maxDlcRequired": false
  },
  "daq": {
    "defaultEvent": 0,
    "maxBusLoad": 0.8,
    "useTimestamps": true
  },
  "measurement": [],
  "name": "",
  "reconnect": {
    "attempts": 5,
    "heartbeatMs": 1000,
    "intervalMs": 1000,
    "policy": "abort"
  },
  "xcp": {
    "connectAttempts": 3,
    "useShortUpload": true
  }
})";

// Gives the members values that differ from their defaults, so one that gets lost on the way shows
// up as a difference. The braces fill the sections by position: reordering members in the
// configuration structs would change what is set here.
SessionConfig fullConfig() {
  SessionConfig c;
  c.name = "engine";
  c.a2l = "/data/ecu/engine.a2l";
  c.can = {"PCAN_USBBUS2", 500000, 2000000, true, 0x800007E0u, 0x7E8, true};
  c.udp = {"192.0.2.7", 5556};
  c.serial = {"ttyUSB0", 921600, 150};
  c.xcp = {std::array<std::uint16_t, 7>{10, 20, 30, 40, 50, 60, 70}, false, 0};
  c.daq = {false, 1.0, 7};
  c.reconnect = {ReconnectPolicy::retryForever, 9, 250, 300};
  c.measurement = {"sim_sine", "sim_ramp@1"};
  return c;
}

// Compares through the written text, which covers what the writer emits. The two serial members
// are compared directly as well, because the text says nothing of them when the serial section is
// left out.
void expectEqual(const SessionConfig& a, const SessionConfig& b) {
  EXPECT_EQ(writeConnectionConfig(a), writeConnectionConfig(b));
  EXPECT_EQ(a.serial.baudrate, b.serial.baudrate);
  EXPECT_EQ(a.serial.resetDelayMs, b.serial.resetDelayMs);
}

// Returns the message of a refused text, or "(read)" when the text was accepted, so the caller's
// comparison then fails with something readable instead of asking a good result for its error. It
// also holds each refusal to the same code, with osError 0 and nativeCode -1.
std::string readError(const std::string& text) {
  auto read = readConnectionConfig(text, {});
  if (read.ok()) return "(read)";
  EXPECT_EQ(read.error().code, ErrorCode::invalidArgument) << text;
  EXPECT_EQ(read.error().osError, 0);
  EXPECT_EQ(read.error().nativeCode, -1);
  return read.error().message;
}

// A failed read is reported here and replaced by a default configuration, so the calling test runs
// on and may report follow-up differences. `base` is the folder that a relative A2L path is
// resolved against.
SessionConfig readOk(const std::string& text, const std::filesystem::path& base = {}) {
  auto read = readConnectionConfig(text, base);
  EXPECT_TRUE(read.ok()) << text << ": " << (read.ok() ? "" : read.error().message);
  return read.ok() ? read.value() : SessionConfig{};
}

} // namespace

TEST(SessionConfig, EmptyObjectGivesDefaultsAndTheDefaultText) {
  const SessionConfig c = readOk("{}");
  EXPECT_TRUE(c.name.empty());
  EXPECT_TRUE(c.a2l.empty());
  // Unset is different from zero here: an empty optional is what lets the session factory fall
  // back to the A2L file or to its own default.
  EXPECT_FALSE(c.can.bitrate || c.can.dataBitrate || c.can.cmdId || c.can.resId || c.udp.port ||
               c.serial.baudrate || c.xcp.timeoutsMs);
  EXPECT_EQ(c.serial.resetDelayMs, 2000);
  EXPECT_TRUE(c.xcp.useShortUpload);
  EXPECT_EQ(c.xcp.connectAttempts, 3);
  EXPECT_TRUE(c.daq.useTimestamps);
  EXPECT_EQ(c.daq.maxBusLoad, 0.8);
  EXPECT_EQ(c.daq.defaultEvent, 0);
  EXPECT_EQ(c.reconnect.policy, ReconnectPolicy::abort);
  EXPECT_EQ(c.reconnect.attempts, 5);
  EXPECT_EQ(c.reconnect.intervalMs, 1000);
  EXPECT_EQ(c.reconnect.heartbeatMs, 1000);
  EXPECT_TRUE(c.measurement.empty());
  // Reading "{}" and constructing a SessionConfig must agree, otherwise the defaults of the reader
  // and those of the struct have drifted apart.
  EXPECT_EQ(writeConnectionConfig(c), kDefaultText);
  EXPECT_EQ(writeConnectionConfig(SessionConfig{}), kDefaultText);
}

TEST(SessionConfig, RoundTripKeepsEveryMember) {
  const SessionConfig full = fullConfig();
  const std::string text = writeConnectionConfig(full);
  // JSON has no hexadecimal numbers, so identifiers travel as strings. Bit 31, the extended flag,
  // stays part of the value: 0x800007E0 is the extended identifier 0x7E0.
  EXPECT_NE(text.find("\"cmdId\": \"0x800007E0\""), std::string::npos);
  EXPECT_NE(text.find("\"resId\": \"0x7E8\""), std::string::npos);
  // A whole-numbered load keeps its decimal point and is written as 1.0, not 1.
  EXPECT_NE(text.find("\"maxBusLoad\": 1.0"), std::string::npos);
  EXPECT_NE(text.find("\"policy\": \"retry_forever\""), std::string::npos);
  expectEqual(readOk(text), full);

  // What does not travel: udp and serial sections that are not written.
  SessionConfig lossy;
  // Without a port the serial section is not written, so the baud rate comes back unset and the
  // delay of 5 comes back as the default 2000.
  lossy.serial.baudrate = 9600;
  lossy.serial.resetDelayMs = 5;
  lossy.udp.port.reset();
  const SessionConfig back = readOk(writeConnectionConfig(lossy));
  EXPECT_FALSE(back.serial.baudrate);
  EXPECT_EQ(back.serial.resetDelayMs, 2000);

  // An empty host with a port is written, with the empty host.
  SessionConfig portOnly;
  portOnly.udp.port = 6000;
  EXPECT_EQ(readOk(writeConnectionConfig(portOnly)).udp.port, 6000);

  // Non-ASCII text is written as UTF-8, not escaped.
  SessionConfig utf8;
  // The escape \xA4 ends at the t because t is no hexadecimal digit. A letter from a to f in that
  // place would be taken into the escape.
  utf8.name = "Motorsteuger\xC3\xA4t";
  EXPECT_NE(writeConnectionConfig(utf8).find("\xC3\xA4"), std::string::npos);
  EXPECT_EQ(readOk(writeConnectionConfig(utf8)).name, utf8.name);
}

TEST(SessionConfig, CanIdentifiers) {
  struct Case {
    // Spliced into the object as it stands, so a string case has to bring its own quotes and a
    // number case has none.
    const char* json;
    std::uint32_t id;
  } good[] = {
      {R"("2016")", 0x7E0},        {R"("0x7E0")", 0x7E0},  {R"("  0x7e0")", 0x7E0},
      {R"("03740")", 0x7E0},       {"2016", 0x7E0},         {R"("0x7E0 words")", 0x7E0},
      {R"("0x80000700")", 0x80000700u}, {R"("+0x10")", 0x10}, {R"("0xg")", 0},
  };
  // Strings follow the usual C prefixes: 0x means hexadecimal and a leading 0 octal, so "03740" is
  // 3*512 + 7*64 + 4*8 = 2016 = 0x7E0. Leading spaces and a plus sign are skipped, and reading
  // stops at the first character that does not belong. That is why "0x7E0 words" passes and "0xg"
  // yields the 0 before the x.
  for (const auto& c : good) {
    const SessionConfig config = readOk(std::string(R"({"can": {"cmdId": )") + c.json + "}}");
    ASSERT_TRUE(config.can.cmdId) << c.json;
    EXPECT_EQ(*config.can.cmdId, c.id) << c.json;
  }
  // The form of the input is not kept: the number 2016 comes back as the string "0x7E0", without
  // padding zeros.
  EXPECT_NE(writeConnectionConfig(readOk(R"({"can": {"cmdId": 2016}})")).find("\"cmdId\": \"0x7E0\""),
            std::string::npos);
  EXPECT_NE(writeConnectionConfig(readOk(R"({"can": {"resId": "0x80000700"}})")).find("\"resId\": \"0x80000700\""),
            std::string::npos);

  // The same value can fail in different ways depending on its JSON type. The number -1 is refused
  // for its type, while the string "-1" wraps to 0xFFFFFFFF and is refused because bits 29 and 30
  // are set. Likewise 2 to the power of 32 "does not fit 32 bits" as a string but is "out of
  // range" as a number.
  struct Bad {
    const char* json;
    const char* message;
  } bad[] = {
      {R"("abc")", R"(configuration: member "can.cmdId": "abc" holds no number)"},
      {R"("")", R"(configuration: member "can.cmdId": "" holds no number)"},
      {R"("0x100000000")", R"(configuration: member "can.cmdId": "0x100000000" does not fit 32 bits)"},
      {"null", R"(configuration: member "can.cmdId": a CAN identifier (a string such as "0x7E0", or a number) was )"
               "expected, found null"},
      {"-1", R"(configuration: member "can.cmdId": a CAN identifier (a string such as "0x7E0", or a number) was )"
             "expected, found a number"},
      {"2016.0", R"(configuration: member "can.cmdId": a CAN identifier (a string such as "0x7E0", or a number) )"
                 "was expected, found a number"},
      {"true", R"(configuration: member "can.cmdId": a CAN identifier (a string such as "0x7E0", or a number) was )"
               "expected, found a boolean"},
      // An identifier has at most 29 bits besides the extended flag.
      {R"("0x40000000")",
       R"(configuration: member "can.cmdId": 0x40000000 is not a CAN identifier (bits 29 and 30 must be 0))"},
      {R"("-1")", R"(configuration: member "can.cmdId": 0xFFFFFFFF is not a CAN identifier (bits 29 and 30 must be 0))"},
      {"4294967296", R"(configuration: member "can.cmdId": 4294967296 is out of range (0 to 4294967295))"},
  };
  // The whole message is compared, so a change of wording in the reader has to be repeated in the
  // table.
  for (const auto& c : bad)
    EXPECT_EQ(readError(std::string(R"({"can": {"cmdId": )") + c.json + "}}"), c.message) << c.json;
}

TEST(SessionConfig, MemberTypesAndRanges) {
  // Integer members are more lenient than identifiers: a boolean counts as 0 or 1, and a fraction
  // is cut towards zero, so 500000.9 gives 500000 and -2.7 gives -2.
  const SessionConfig numbers =
      readOk(R"({"can": {"bitrate": true, "dataBitrate": 500000.9},
                 "serial": {"port": "ttyS1", "resetDelayMs": 3000000000},
                 "xcp": {"timeoutsMs": [1, 2, 3, 4, 5, 6, 7, 8], "connectAttempts": -2.7},
                 "daq": {"maxBusLoad": 1, "defaultEvent": false},
                 "reconnect": {"attempts": 0}})");
  EXPECT_EQ(numbers.can.bitrate, 1u);
  EXPECT_EQ(numbers.can.dataBitrate, 500000u);
  EXPECT_EQ(numbers.serial.resetDelayMs, 3000000000); // kept whole, not narrowed
  ASSERT_TRUE(numbers.xcp.timeoutsMs);
  // Seven timeouts are used and further elements are ignored. Index 6 is the last one used, so it
  // holds 7 and the 8 is dropped.
  EXPECT_EQ((*numbers.xcp.timeoutsMs)[6], 7);
  EXPECT_EQ(numbers.xcp.connectAttempts, -2);
  EXPECT_EQ(numbers.daq.maxBusLoad, 1.0);
  EXPECT_EQ(numbers.reconnect.attempts, 0);
  EXPECT_EQ(numbers.reconnect.policy, ReconnectPolicy::abort);
  // A section that is present but empty leaves the timeouts unset rather than filling them with
  // zeros.
  EXPECT_FALSE(readOk(R"({"xcp": {}})").xcp.timeoutsMs);

  // Each message names the member by its path, what was expected and what
  // was found.
  struct Case {
    // A complete document this time, not a fragment. Where it holds two mistakes, as with the
    // policy "Retry" beside the attempts "x", a single one is reported.
    const char* json;
    // Kept without the "configuration: " prefix, which the loop adds. Array indexes in a path
    // count from 0, while lines and columns count from 1: in {"name": "x"} x the closing brace is
    // column 13, so the stray x is column 15.
    std::string message;
  } cases[] = {
      {R"({"can": {"bitrate": null}})", R"(member "can.bitrate": a number was expected, found null)"},
      {R"({"can": {"bitrate": "500000"}})", R"(member "can.bitrate": a number was expected, found a string)"},
      {R"({"can": {"fd": 1}})", R"(member "can.fd": true or false was expected, found a number)"},
      {R"({"name": 5})", R"(member "name": a string was expected, found a number)"},
      {R"({"daq": {"maxBusLoad": true}})", R"(member "daq.maxBusLoad": a number was expected, found a boolean)"},
      {R"({"xcp": {"timeoutsMs": [1, 2, 3]}})",
       R"(member "xcp.timeoutsMs": an array of at least 7 elements was expected, found 3)"},
      {R"({"xcp": {"timeoutsMs": 5}})", R"(member "xcp.timeoutsMs": an array was expected, found a number)"},
      {R"({"xcp": {"timeoutsMs": [1, 2, 3, 4, 5, "6", 7]}})",
       R"(member "xcp.timeoutsMs[5]": a number was expected, found a string)"},
      {R"({"can": []})", R"(member "can": an object was expected, found an array)"},
      {R"({"reconnect": 1})", R"(member "reconnect": an object was expected, found a number)"},
      {R"([])", "the top level: an object was expected, found an array"},
      {R"({"measurement": "sim_sine"})", R"(member "measurement": an array was expected, found a string)"},
      {R"({"measurement": ["a", 1]})", R"(member "measurement[1]": a string was expected, found a number)"},
      {R"({"reconnect": {"policy": "Retry", "attempts": "x"}})",
       R"(member "reconnect.policy": unknown reconnect policy 'Retry' (abort, retry or retry_forever))"},
      // Numbers that do not fit are refused, not cut to their low bits.
      {R"({"udp": {"port": 70000}})", R"(member "udp.port": 70000 is out of range (0 to 65535))"},
      {R"({"udp": {"port": -1}})", R"(member "udp.port": -1 is out of range (0 to 65535))"},
      {R"({"can": {"bitrate": 5000000000}})", R"(member "can.bitrate": 5000000000 is out of range (0 to 4294967295))"},
      {R"({"xcp": {"timeoutsMs": [1, 2, 3, 4, 5, 6, 65536]}})",
       R"(member "xcp.timeoutsMs[6]": 65536 is out of range (0 to 65535))"},
      {R"({"xcp": {"connectAttempts": 3e12}})",
       R"(member "xcp.connectAttempts": 3000000000000.0 is out of range (-2147483648 to 2147483647))"},
      {R"({"reconnect": {"heartbeatMs": 1e300}})",
       R"(member "reconnect.heartbeatMs": 1e+300 is out of range (-9223372036854775808 to 9223372036854775807))"},
      // Syntax errors: the place and what was wrong.
      {R"({"name": "x"} x)", "line 1, column 15: more text after the value"},
      {"", "line 1, column 1: the text is empty"},
      {"// only a comment\n", "line 2, column 1: the text is empty"},
      {"{\n  \"udp\": {\"port\": 1,}\n}", R"(line 2, column 21: found "}" where a member name in double quotes was expected)"},
      {"{\"name\": \"x\"", "line 1, column 13: the text ends before the value is complete"},
  };
  for (const auto& c : cases) {
    const std::string message = readError(c.json);
    EXPECT_EQ(message, "configuration: " + c.message) << c.json;
    // The wording of the JSON library's own exceptions must not leak into a message meant for the
    // user.
    EXPECT_EQ(message.find("json.exception"), std::string::npos) << message;
  }
}

TEST(SessionConfig, CommentsAndPaths) {
  // Comments are accepted before the top-level value, between tokens and in the middle of a
  // member, in both the line and the block form, and leave no trace in the result.
  const SessionConfig plain = readOk(R"({"name": "a", "can": {"interface": "PCAN_USBBUS1"}})");
  const SessionConfig commented = readOk(R"(// leading comment
{ /* block
     comment */ "name": "a", // trailing
  "can": {"interface": /* inline */ "PCAN_USBBUS1"}
})");
  expectEqual(plain, commented);

  // The base folder is put in front of relative paths alone; an absolute path stays, and an empty
  // base changes nothing.
  EXPECT_EQ(readOk(R"({"a2l": "ecu.a2l"})", "/data/cfg").a2l, std::filesystem::path("/data/cfg/ecu.a2l"));
  EXPECT_EQ(readOk(R"({"a2l": "/abs/ecu.a2l"})", "/data/cfg").a2l, std::filesystem::path("/abs/ecu.a2l"));
  EXPECT_EQ(readOk(R"({"a2l": "ecu.a2l"})", "").a2l, std::filesystem::path("ecu.a2l"));
  // An empty path must not be joined to the base. The result would name the folder itself, and a
  // configuration without an A2L file would look as if it had one.
  EXPECT_TRUE(readOk(R"({"a2l": ""})", "/data/cfg").a2l.empty());
  SessionConfig relative;
  relative.a2l = "sub/dir/ecu.a2l";
  // The writer stores the path as it is held and does not make it absolute, so a configuration can
  // move together with its A2L file.
  EXPECT_NE(writeConnectionConfig(relative).find("\"a2l\": \"sub/dir/ecu.a2l\""), std::string::npos);
}

TEST(SessionConfigFile, SaveAndLoad) {
  q7::test::TempDir dir;
  const auto path = dir / "ecu.json";
  ASSERT_TRUE(saveConnectionConfigFile(path, SessionConfig{}).ok());
  // The file holds the same text as writeConnectionConfig returns, plus one newline at the end.
  EXPECT_EQ(q7::test::readFile(path), std::string(kDefaultText) + "\n");

  SessionConfig full = fullConfig();
  // A relative path, so that loading has to resolve it against the folder the file lies in.
  full.a2l = "engine.a2l";
  ::chmod(path.c_str(), 0640);
  // This save replaces a file that already exists, whose mode was just changed to 0640. A
  // replacement that came with default permissions would fail the check below.
  ASSERT_TRUE(saveConnectionConfigFile(path, full).ok());
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u); // the user's permissions stay
  auto loaded = loadConnectionConfigFile(path);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  EXPECT_EQ(loaded.value().a2l, dir.path() / "engine.a2l");
  // Only the target is left in the folder: no temporary file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  auto missing = loadConnectionConfigFile(dir / "none.json");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ErrorCode::notFound);
  EXPECT_EQ(missing.error().message, "cannot open configuration " + (dir / "none.json").string());
  q7::test::expectNotAFile(q7::test::errorOf([](const std::filesystem::path& path) { return loadConnectionConfigFile(path); }), "ecu.json");

  // The text is 17 characters long, so the missing rest is reported at column 18. When a file is
  // loaded, its path takes the place of the word "configuration" in front of the message.
  q7::test::writeFile(dir / "broken.json", R"({"measurement": [)");
  auto broken = loadConnectionConfigFile(dir / "broken.json");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().code, ErrorCode::invalidArgument);
  EXPECT_EQ(broken.error().message,
            (dir / "broken.json").string() + ": line 1, column 18: the text ends before the value is complete");
  q7::test::writeFile(dir / "policy.json", R"({"reconnect": {"policy": "Retry"}})");
  EXPECT_EQ(loadConnectionConfigFile(dir / "policy.json").error().message,
            (dir / "policy.json").string() +
                R"(: member "reconnect.policy": unknown reconnect policy 'Retry' (abort, retry or retry_forever))");
  q7::test::writeFile(dir / "port.json", R"({"udp": {"host": "ecu", "port": "5555"}})");
  EXPECT_EQ(loadConnectionConfigFile(dir / "port.json").error().message,
            (dir / "port.json").string() + R"(: member "udp.port": a number was expected, found a string)");

  // Saving does not create missing folders: the system's reason is added to the message and the
  // code is ioError, not notFound.
  const auto nowhere = dir / "no-such-dir" / "ecu.json";
  auto refused = saveConnectionConfigFile(nowhere, full);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, ErrorCode::ioError);
  EXPECT_EQ(refused.error().message, "cannot write " + nowhere.string() + ": No such file or directory");

  // A failed save leaves the old file whole.
  const std::string before = q7::test::readFile(path);
  std::filesystem::create_directory(dir / "blocker.json");
  EXPECT_FALSE(saveConnectionConfigFile(dir / "blocker.json", full).ok());
  EXPECT_EQ(q7::test::readFile(path), before);
}

// An independent JSON writer (Python's) reproduces every file we write.
TEST(SessionConfigFile, PythonRedumpReproducesTheText) {
  q7::test::TempDir dir;
  // Index 0 stays at the defaults, 1 sets all sections, 2 adds UDP by host alone and 3 serial by
  // port alone, so optional sections are tried both present and absent.
  std::vector<SessionConfig> configs(4);
  configs[1] = fullConfig();
  configs[2].udp.host = "localhost";
  configs[2].measurement = {"x", "y"};
  configs[3].serial.port = "/dev/ttyACM0";
  // 0.35 has no exact binary form, so the two writers agree only if both choose the same short
  // decimal text.
  configs[3].daq.maxBusLoad = 0.35;
  configs[3].reconnect.policy = ReconnectPolicy::retry;
  // sort_keys and the indent of 2 match our layout. json.dumps escapes non-ASCII characters by
  // default while our writer emits UTF-8, so the configurations above must stay ASCII. The script
  // stops at the first file that differs, names it and exits with 1.
  std::vector<std::string> args{"-c", R"(
import json, sys
for name in sys.argv[1:]:
    text = open(name, encoding="utf-8").read()
    again = json.dumps(json.loads(text), indent=2, sort_keys=True) + "\n"
    if again != text:
        print("differs: " + name)
        sys.exit(1)
print("same")
)"};
  for (std::size_t i = 0; i < configs.size(); ++i) {
    const auto path = dir / ("c" + std::to_string(i) + ".json");
    ASSERT_TRUE(saveConnectionConfigFile(path, configs[i]).ok());
    args.push_back(path.string());
  }
  // The arguments after the script text arrive as sys.argv[1:], one path for each saved file.
  const auto result = q7::test::runProgram("/usr/bin/python3", args);
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(result.out, "same\n");
}
