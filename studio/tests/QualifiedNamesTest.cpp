// Variables are named as a debugger names them, with their namespaces,
// classes and functions (tests/fixtures/scopes.cpp, built with g++ and
// clang++): every one is an object of its own, an update keeps each object
// on its variable, and an older file's name binds only where one variable
// of the ELF has it.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "elf/A2lNames.h"
#include "elf/tests/CompiledFixtures.h"
#include "studio/StudioApp.h"
#include "studio/tests/StudioFixture.h"
#include "tests/support/A2lBlocks.h"
#include "tests/support/A2lOutputCheck.h"
#include "tests/support/TestEnv.h"

namespace q7::studio::test {
namespace {

using q7::test::readFile;
using q7::test::writeFile;

class QualifiedNamesTest : public ::testing::Test {
protected:
  // v1.elf and v2.elf built by the compiler; false, with a line that says
  // why, where it cannot build them.
  bool build(const std::string& compiler) {
    const std::string source = (q7::test::sourceDir() / "studio/tests/fixtures/scopes.cpp").string();
    for (const char* version : {"1", "2"}) {
      const elf::test::Shell built = elf::test::shell(compiler + " -g -O0 -no-pie -DVERSION=" + version + " -o '" +
                                                      (dir / ("v" + std::string(version) + ".elf")).string() + "' '" +
                                                      source + "'");
      if (built.exitCode != 0) {
        std::printf("skipped %s: it cannot build scopes.cpp here (%s)\n", compiler.c_str(),
                    q7::test::firstLineOf(built.err).c_str());
        return false;
      }
    }
    return true;
  }

  q7::test::RunResult studio(std::vector<std::string> args) const { return runStudio(dir.path(), std::move(args)); }

  std::string block(const std::string& a2l, const std::string& name) const {
    return q7::test::a2lBlock(readFile(dir / a2l), "MEASUREMENT", name);
  }

  q7::test::TempDir dir;
};

TEST_F(QualifiedNamesTest, EachVariableIsAnObjectThatAnUpdateKeepsOnIt) {
  for (const char* compiler : {"g++", "clang++"}) {
    SCOPED_TRACE(compiler);
    if (!build(compiler)) continue;
    const std::map<std::string, std::uint64_t> before = leafAddresses(dir / "v1.elf");
    const std::map<std::string, std::uint64_t> after = leafAddresses(dir / "v2.elf");
    for (const char* name : {"front::value", "rear::value", "ctl::gain", "motor::tick()::n", "pump::tick()::n"})
      EXPECT_EQ(before.count(name), 1u) << name;
    // The class's name as the compiler gives it: "Holder<short>" (clang) or
    // "Holder<short int>" (gcc).
    const auto holder = before.lower_bound("ns::Holder<short");
    ASSERT_NE(holder, before.end());
    EXPECT_TRUE(holder->first.starts_with("ns::Holder<short") && holder->first.ends_with(">::value")) << holder->first;
    ASSERT_EQ(after.at("rear::value"), before.at("front::value")); // the layout the test is about

    const auto exported = studio({"--elf", "v1.elf", "--export", "ns.a2l", "--add", "*"});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    EXPECT_EQ(exported.out.find("6 object(s) added"), exported.out.find("object(s) added") - 2) << exported.out;
    EXPECT_NE(block("ns.a2l", elf2a2l::sanitizeIdentifier(holder->first)), "");
    EXPECT_NE(block("ns.a2l", "motor__tick____n"), "");
    EXPECT_NE(block("ns.a2l", "pump__tick____n"), "");

    const auto update = studio({"--elf", "v2.elf", "--a2l", "ns.a2l", "--update"});
    EXPECT_EQ(update.exitCode, 0) << update.out << update.err;
    const std::string front = block("ns.a2l", "front__value");
    EXPECT_NE(front.find(" SWORD "), std::string::npos) << front;
    EXPECT_NE(front.find("ECU_ADDRESS " + elf2a2l::formatHex(after.at("front::value"), 8)), std::string::npos) << front;
    const std::string rear = block("ns.a2l", "rear__value");
    EXPECT_NE(rear.find(" FLOAT64_IEEE "), std::string::npos) << rear;
    EXPECT_NE(rear.find("ECU_ADDRESS " + elf2a2l::formatHex(after.at("rear::value"), 8)), std::string::npos) << rear;
    EXPECT_TRUE(q7::test::a2lReadsCleanly(dir / "ns.a2l"));

    // Patterns match the qualified name.
    const auto onlyRear = studio({"--elf", "v1.elf", "--export", "rear.a2l", "--add", "rear::*"});
    ASSERT_EQ(onlyRear.exitCode, 0) << onlyRear.err;
    EXPECT_NE(onlyRear.out.find(" 1 object(s) added"), std::string::npos) << onlyRear.out;
    EXPECT_NE(block("rear.a2l", "rear__value"), "");
  }
}

// An A2L written before names had their scopes: "gain" is ctl::gain's, the
// only variable of that name; "value" may be any of three, and is left as
// it is, at an address that is now another one's.
TEST_F(QualifiedNamesTest, AnOlderNameBindsOnlyWhereOneVariableHasIt) {
  for (const char* compiler : {"g++", "clang++"}) {
    SCOPED_TRACE(compiler);
    if (!build(compiler)) continue;
    const std::map<std::string, std::uint64_t> before = leafAddresses(dir / "v1.elf");
    const std::map<std::string, std::uint64_t> after = leafAddresses(dir / "v2.elf");
    const std::string value = "    /begin MEASUREMENT value \"\" SWORD NO_COMPU_METHOD 0 0 -32768 32767\n      ECU_ADDRESS " +
                              elf2a2l::formatHex(before.at("front::value"), 8) + "\n    /end MEASUREMENT\n";
    const std::string gain = "    /begin MEASUREMENT gain \"\" SLONG NO_COMPU_METHOD 0 0 -2147483648 2147483647\n"
                             "      ECU_ADDRESS " + elf2a2l::formatHex(before.at("ctl::gain") + 0x100, 8) +
                             "\n    /end MEASUREMENT\n";
    writeFile(dir / "old.a2l", "ASAP2_VERSION 1 71\n/begin PROJECT P \"\"\n  /begin MODULE M \"\"\n" + value + gain +
                                   "  /end MODULE\n/end PROJECT\n");
    const auto update = studio({"--elf", "v2.elf", "--a2l", "old.a2l", "--update"});
    EXPECT_EQ(update.exitCode, 3) << update.err;
    const auto holder = after.lower_bound("ns::Holder<short");
    ASSERT_NE(holder, after.end());
    EXPECT_EQ(update.out, "1 address(es), 0 type(s), 0 bit mask(s), 0 conversion(s), 0 kind change(s), 0 object(s) "
                          "added, 1 object(s) need a check -> old.a2l\n"
                          "check: value: 3 variables of the ELF have this name without their scope: rear::value, "
                          "front::value, " + holder->first + " (ambiguous, not changed)\n");
    const std::string text = readFile(dir / "old.a2l");
    EXPECT_NE(text.find(value), std::string::npos) << text;
    EXPECT_NE(block("old.a2l", "gain").find("ECU_ADDRESS " + elf2a2l::formatHex(after.at("ctl::gain"), 8)),
              std::string::npos)
        << text;
  }
}

// A session saved before names had their scopes: its choices under "gain"
// go to ctl::gain, the only variable of that name; those under "value" and
// "tick::n", which several variables have, and under a name none has, are each
// told and dropped, in the window's log and on standard error. A choice
// under a qualified name stays.
TEST_F(QualifiedNamesTest, AnOlderSessionsChoicesAttachOnlyWhereOneVariableHasTheName) {
  for (const char* compiler : {"g++", "clang++"}) {
    SCOPED_TRACE(compiler);
    if (!build(compiler)) continue;
    writeFile(dir / "old.q7studio", R"({"elf": "v2.elf", "added": {"gain": true, "value": true, "tick::n": false,)"
                                    R"( "gone": true, "rear::value": true}, "kinds": {"gain": "parameter",)"
                                    R"( "tick::n": "parameter"}})");
    const std::vector<std::string> dropped = {
        "session: choice gone (add) dropped: no variable of the ELF has this name",
        "session: choice tick::n (do not add, parameter) dropped: 2 variables of the ELF have this name without their "
        "scope: ",
        "session: choice value (add) dropped: 3 variables of the ELF have this name without their scope: "};

    const auto exported = studio({"--session", "old.q7studio", "--export", "out.a2l"});
    EXPECT_EQ(exported.exitCode, 3) << exported.err;
    EXPECT_NE(exported.out.find(" 2 object(s) added"), std::string::npos) << exported.out;
    for (const std::string& line : dropped) EXPECT_NE(exported.err.find("warning: " + line), std::string::npos) << line;
    const std::string text = readFile(dir / "out.a2l");
    EXPECT_NE(q7::test::a2lBlock(text, "CHARACTERISTIC", "ctl__gain"), "") << text;
    EXPECT_NE(block("out.a2l", "rear__value"), "") << text;
    EXPECT_EQ(block("out.a2l", "front__value"), "") << text;
    EXPECT_EQ(text.find("tick"), std::string::npos) << text;

    StudioOptions options;
    options.session = dir / "old.q7studio";
    StudioApp app(options);
    EXPECT_EQ(app.toAddCount(), 2u);
    ASSERT_EQ(app.choices.count("ctl::gain"), 1u);
    EXPECT_EQ(app.choices.at("ctl::gain").add, true);
    EXPECT_EQ(app.choices.at("ctl::gain").kind, ObjectKind::Parameter);
    EXPECT_EQ(app.choices.size(), 2u);
    ASSERT_EQ(app.sessionWarnings.size(), 3u);
    // In the order of the compiler's units.
    for (const char* name : {"motor::tick()::n", "pump::tick()::n"})
      EXPECT_NE(app.sessionWarnings[1].find(name), std::string::npos) << app.sessionWarnings[1];
    EXPECT_TRUE(app.sessionWarnings[1].ends_with(" (ambiguous)")) << app.sessionWarnings[1];
    for (std::size_t k = 0; k < dropped.size(); ++k) {
      EXPECT_TRUE(app.sessionWarnings[k].starts_with(dropped[k])) << app.sessionWarnings[k];
      EXPECT_EQ(std::count_if(app.logLines.begin(), app.logLines.end(),
                              [&](const std::string& line) { return line.ends_with(app.sessionWarnings[k]); }),
                1);
    }
    // Saved again, the choices are under the names the ELF has.
    ASSERT_TRUE(app.saveSession(dir / "new.q7studio"));
    const auto again = studio({"--session", "new.q7studio", "--export", "again.a2l"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(readFile(dir / "again.a2l"), text);
  }
}

} // namespace
} // namespace q7::studio::test
