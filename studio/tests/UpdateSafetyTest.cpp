// The studio on a compiled program of two units: an update changes only what
// it can compare with the ELF, writes limits the ELF's types hold, and names
// the objects the ELF no longer has; every file it writes reads cleanly.
#include <map>

#include <gtest/gtest.h>

#include "elf/A2lNames.h"
#include "elf/DebugInfo.h"
#include "elf/tests/FixtureBuild.h"
#include "studio/StudioDocument.h"
#include "studio/tests/HandMadeDocument.h"
#include "tests/support/A2lOutputCheck.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestEnv.h"

namespace q7::studio::test {
namespace {

using q7::test::readFile;
using q7::test::writeFile;

class UpdateSafetyTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string error;
    elf = elf::test::buildUnits(dir.path(), error);
    if (elf.empty()) GTEST_SKIP() << q7::test::firstLineOf(error);
    auto file = elf::loadElf(elf);
    ASSERT_TRUE(file) << file.error().message;
    auto info = elf::readDwarf(file.value());
    ASSERT_TRUE(info) << info.error().message;
    for (const elf::GlobalVariable& v : info.value().variables) addresses[v.name].push_back(v.address);
  }

  std::string at(const std::string& name, std::uint64_t plus = 0) const {
    return elf2a2l::formatHex(addresses.at(name).front() + plus, 8);
  }

  q7::test::RunResult studio(std::vector<std::string> args) {
    q7::test::ChildProcess::Options options;
    options.workDir = dir.path();
    return q7::test::runProgram(q7::test::binDir() / "q7-a2l-studio", std::move(args), options);
  }

  q7::test::TempDir dir;
  std::filesystem::path elf;
  std::map<std::string, std::vector<std::uint64_t>> addresses; // by variable name, in DWARF order
};

std::string placedMeasurement(const std::string& name, const std::string& type, const std::string& limits,
                        const std::string& address) {
  return "    /begin MEASUREMENT " + name + " \"\" " + type + " NO_COMPU_METHOD 0 0 " + limits + "\n      ECU_ADDRESS " +
         address + "\n    /end MEASUREMENT\n";
}

// The line of the text that holds `part`.
std::string lineWith(const std::string& text, const std::string& part) {
  const std::size_t at = text.find(part);
  if (at == std::string::npos) return {};
  const std::size_t from = text.rfind('\n', at) + 1;
  return text.substr(from, text.find('\n', at) - from);
}

TEST_F(UpdateSafetyTest, UpdateChangesOnlyWhatItCanCompare) {
  ASSERT_EQ(addresses.at("shared_count").size(), 2u);
  ASSERT_EQ(addresses.count("unused_var1"), 0u); // left at 0 by the linker
  std::string text = placedMeasurement("counter_max", "ULONG", "0 4294967295", "0x0001A00C ECU_ADDRESS_EXTENSION 1") +
                     placedMeasurement("counter_min", "ULONG", "0 4294967295", "0x80010004") +
                     placedMeasurement("counter_step", "ULONG", "0 4294967295", at("counter_max")) +
                     placedMeasurement("shared_count", "SLONG", "-2147483648 2147483647", at("counter_max")) +
                     placedMeasurement("unused_var1", "SLONG", "-2147483648 2147483647", "0x00004000") +
                     placedMeasurement("narrowed", "ULONG", "0 4294967295", at("narrowed")) +
                     placedMeasurement("signed_byte", "UBYTE", "0 255", at("signed_byte"));
  for (int i = 0; i < 4; ++i)
    text += placedMeasurement("samples_" + std::to_string(i), "UWORD", "0 65535", at("samples", 2u * i));
  const std::string old = moduleText(text);
  writeFile(dir / "w.a2l", old);

  StudioDocument doc;
  ASSERT_TRUE(doc.loadElf(elf).ok());
  ASSERT_TRUE(doc.loadA2l(dir / "w.a2l").ok());
  std::map<std::string, std::string> rows;
  for (const VariableRow& row : doc.rows)
    rows[std::string(row.name)] = std::string(rowStatusName(row.status)) + ": " + row.note.str();
  EXPECT_EQ(rows.at("counter_max"), "check: address 0x0001A00C, " + at("counter_max") +
                                        " in the ELF (address extension 1, not changed)");
  EXPECT_EQ(rows.at("counter_min"), "check: address 0x80010004, " + at("counter_min") +
                                        " in the ELF (A2L address outside the ELF's sections, not changed)");
  EXPECT_EQ(rows.at("shared_count"),
            "check: address " + at("counter_max") + ", 2 variables of this name in the ELF (ambiguous, not changed)");
  EXPECT_EQ(rows.at("unused_var1"), "A2L only: not in the ELF");
  // Past the end of the array an element the ELF lacks would write the
  // variables that follow it: the narrowed one, and the byte after it
  // with one of its two.
  EXPECT_EQ(rows.at("samples_2"), "check: not in the ELF; " + at("narrowed") + " is now inside narrowed");
  EXPECT_EQ(rows.at("samples_3"), "check: not in the ELF; " + at("signed_byte") + " is now inside signed_byte");

  const auto run = studio({"--elf", elf.string(), "--a2l", "w.a2l", "--update"});
  ASSERT_EQ(run.exitCode, 3) << run.err; // written, with objects to look at
  const auto check = [&](const std::string& name) { return "check: " + name + ": " + rows.at(name).substr(7) + "\n"; };
  // The limits of the two narrowed types are clamped to them, and named.
  EXPECT_EQ(run.out, "1 address(es), 2 type(s), 0 bit mask(s), 0 conversion(s), 0 kind change(s), 0 object(s) added, 3 "
                     "object(s) not in the ELF, 2 limit(s) moved, 5 object(s) need a check -> w.a2l\n" +
                         check("counter_max") + check("counter_min") + check("samples_2") + check("samples_3") +
                         check("shared_count") + "limit: narrowed: upper 4294967295 -> 65535\n"
                         "limit: signed_byte: upper 255 -> 127\n");
  EXPECT_EQ(run.err, "warning: DWARF: 1 variable(s) at address 0, left out as removed by the linker: unused_var1\n"
                     "warning: 1 A2L object(s) not in the ELF, left as they are: unused_var1\n");
  const std::string updated = readFile(dir / "w.a2l");
  std::string expected = old;
  const auto replace = [&](const std::string& object, const std::string& before, const std::string& after) {
    const std::size_t at = expected.find(before, expected.find("/begin MEASUREMENT " + object + " "));
    expected.replace(at, before.size(), after);
  };
  replace("counter_step", at("counter_max"), at("counter_step"));
  replace("narrowed", "ULONG NO_COMPU_METHOD 0 0 0 4294967295", "UWORD NO_COMPU_METHOD 0 0 0 65535");
  replace("signed_byte", "UBYTE NO_COMPU_METHOD 0 0 0 255", "SBYTE NO_COMPU_METHOD 0 0 0 127");
  EXPECT_EQ(updated, expected);
  EXPECT_TRUE(q7::test::a2lReadsCleanly(dir / "w.a2l"));

  // With the address of either static, the object is that one.
  writeFile(dir / "s.a2l", moduleText(placedMeasurement("shared_count", "SLONG", "-2147483648 2147483647",
                                              elf2a2l::formatHex(addresses.at("shared_count").back(), 8))));
  ASSERT_TRUE(doc.loadA2l(dir / "s.a2l").ok());
  for (const VariableRow& row : doc.rows)
    if (row.name == "shared_count") {
      EXPECT_EQ(rowStatusName(row.status), std::string("same")) << row.note;
    }
}

// Variables left out and objects left unverified end the run with status
// 3, each told on standard error.
TEST_F(UpdateSafetyTest, WhatIsLeftOutEndsWithStatusThree) {
  const auto statics = studio({"--elf", elf.string(), "--export", "s.a2l", "--add", "shared_count"});
  EXPECT_EQ(statics.exitCode, 3) << statics.err;
  EXPECT_EQ(statics.out, "0 address(es), 0 type(s), 0 bit mask(s), 0 conversion(s), 0 kind change(s), 1 object(s) "
                         "added -> s.a2l\n");
  EXPECT_EQ(statics.err, "note: DWARF: 1 variable(s) at address 0, left out as removed by the linker: unused_var1\n"
                         "warning: 2 variables named shared_count: the first, at " + at("shared_count") +
                             ", is added; the others cannot be told apart by name\n");

  // An object of a variable the ELF lost, at an address nothing holds now:
  // left as it is, unverified.
  const std::string lost = moduleText(placedMeasurement("gone_var", "ULONG", "0 4294967295", "0x00001000"));
  writeFile(dir / "g.a2l", lost);
  const auto update = studio({"--elf", elf.string(), "--a2l", "g.a2l", "--update"});
  EXPECT_EQ(update.exitCode, 3) << update.err;
  EXPECT_EQ(update.out, "0 address(es), 0 type(s), 0 bit mask(s), 0 conversion(s), 0 kind change(s), 0 object(s) "
                        "added, 1 object(s) not in the ELF -> g.a2l (unchanged: nothing written, the .bak left as "
                        "it was)\n");
  EXPECT_EQ(update.err, "note: DWARF: 1 variable(s) at address 0, left out as removed by the linker: unused_var1\n"
                        "warning: 1 A2L object(s) not in the ELF, left as they are: gone_var\n");
  EXPECT_EQ(readFile(dir / "g.a2l"), lost);
}

// An object the A2L reader cannot read whole (a field missing) is a check,
// in the window's rows and in a batch run, and stays as it is.
TEST_F(UpdateSafetyTest, AnObjectTheReaderCannotReadWholeIsACheck) {
  const std::string text = moduleText("    /begin MEASUREMENT counter_step \"\" ULONG NO_COMPU_METHOD 0 0 0\n"
                                      "      ECU_ADDRESS 0x00001000\n    /end MEASUREMENT\n" +
                                      placedMeasurement("counter_min", "ULONG", "0 4294967295", at("counter_min")));
  writeFile(dir / "m.a2l", text);
  StudioDocument doc;
  ASSERT_TRUE(doc.loadElf(elf).ok());
  ASSERT_TRUE(doc.loadA2l(dir / "m.a2l").ok());
  std::map<std::string, std::string> rows;
  for (const VariableRow& row : doc.rows)
    if (row.objectIndex >= 0) rows[std::string(row.name)] = std::string(rowStatusName(row.status)) + ": " + row.note.str();
  const std::string note = "the A2L reader skips it: upper limit must be a number, got 'ECU_ADDRESS' (not changed)";
  EXPECT_EQ(rows, (std::map<std::string, std::string>{{"counter_min", "same: "}, {"counter_step", "check: " + note}}));

  const auto run = studio({"--elf", elf.string(), "--a2l", "m.a2l", "--update"});
  EXPECT_EQ(run.exitCode, 3) << run.err;
  EXPECT_EQ(run.out, "0 address(es), 0 type(s), 0 bit mask(s), 0 conversion(s), 0 kind change(s), 0 object(s) added, "
                     "1 object(s) need a check -> m.a2l (unchanged: nothing written, the .bak left as it was)\n"
                     "check: counter_step: " + note + "\n");
  EXPECT_EQ(readFile(dir / "m.a2l"), text);
}

TEST_F(UpdateSafetyTest, ExportedLimitsFitTheFieldsAndStayFinite) {
  writeFile(dir / "big.q7rules", R"({"conversions": [{"name": "big", "variable": "dval", "factor": 10}]})");
  const auto run = studio({"--elf", elf.string(), "--rules", "big.q7rules", "--export", "new.a2l", "--add", "fields.*",
                           "flag", "dval"});
  // The program's unused_var1, removed by the linker, is none of those
  // chosen: a note.
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "note: DWARF: 1 variable(s) at address 0, left out as removed by the linker: unused_var1\n");
  EXPECT_EQ(run.out, "0 address(es), 0 type(s), 0 bit mask(s), 0 conversion(s), 0 kind change(s), 5 object(s) added -> new.a2l\n");
  const std::string text = readFile(dir / "new.a2l");
  EXPECT_EQ(lineWith(text, " NO_COMPU_METHOD 0 0 -256 "), "      SLONG NO_COMPU_METHOD 0 0 -256 255") << text; // int32_t e:9
  EXPECT_EQ(lineWith(text, " NO_COMPU_METHOD 0 0 -8 "), "      SLONG NO_COMPU_METHOD 0 0 -8 7") << text;       // int s4:4
  EXPECT_EQ(lineWith(text, " NO_COMPU_METHOD 0 0 0 7"), "      ULONG NO_COMPU_METHOD 0 0 0 7") << text;        // unsigned u3:3
  EXPECT_EQ(lineWith(text, " Q7E_bool "), "      UBYTE Q7E_bool 0 0 0 1") << text;
  EXPECT_EQ(lineWith(text, " Q7R_big "), "      FLOAT64_IEEE Q7R_big 0 0 -1.797693134e+308 1.797693134e+308") << text;
  EXPECT_TRUE(q7::test::a2lReadsCleanly(dir / "new.a2l"));
}

// A rule's limits that the variable's type cannot hold are written within
// its range, as every limit is, but not in silence: the run did not write
// what the rule asked for. A rule within the range is written as it stands.
TEST_F(UpdateSafetyTest, RuleLimitsTheTypeCannotHoldAreToldAndEndWithStatusThree) {
  writeFile(dir / "wide.q7rules", R"({"conversions": [{"name": "pct", "variable": "signed_byte", "min": -50, "max": 1000},
                                                    {"variable": "narrowed", "min": 10, "max": 20}]})");
  const auto run = studio({"--elf", elf.string(), "--rules", "wide.q7rules", "--export", "new.a2l", "--add",
                           "signed_byte", "narrowed"});
  EXPECT_EQ(run.exitCode, 3) << run.err;
  EXPECT_EQ(run.out, "0 address(es), 0 type(s), 0 bit mask(s), 0 conversion(s), 0 kind change(s), 2 object(s) added, "
                     "1 limit(s) moved -> new.a2l\n"
                     "limit: signed_byte: rule \"pct\" gives -50 .. 1000, which its type cannot hold: written -50 .. 127\n");
  const std::string text = readFile(dir / "new.a2l");
  EXPECT_EQ(lineWith(text, " Q7R_pct "), "      SBYTE Q7R_pct 0 0 -50 127") << text;
  EXPECT_EQ(lineWith(text, " Q7R_rule2 "), "      UWORD Q7R_rule2 0 0 10 20") << text;
}

} // namespace
} // namespace q7::studio::test
