// A rebuild that links the RAM elsewhere (tests/fixtures/ram.c at 0x20000000,
// then at 0x20001000): every object of a variable that only moved follows it,
// whole structures and arrays included, and the leaves the A2L lacks are
// named one line per variable.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "a2l/A2lReader.h"
#include "studio/tests/StudioFixture.h"
#include "studio/tests/TwoBuilds.h"
#include "tests/support/A2lOutputCheck.h"
#include "tests/support/TestEnv.h"

namespace q7::studio::test {
namespace {

using q7::test::readFile;

// Every MEASUREMENT of the file, by name, at its address.
std::map<std::string, std::uint64_t> objectsOf(const std::filesystem::path& a2l) {
  auto file = a2l::load(a2l);
  EXPECT_TRUE(file.ok()) << file.error().message;
  std::map<std::string, std::uint64_t> out;
  if (file.ok())
    for (const a2l::Measurement& m : file.value().modules.front().measurements) out[m.name] = m.ecuAddress.value_or(0);
  return out;
}

// The variable an object of the export is for: "table_3" is table[3].
std::string variableOf(const std::string& object) {
  const std::size_t at = object.find('_');
  return at == std::string::npos ? object : object.substr(0, at) + "[" + object.substr(at + 1) + "]";
}

class MovedRamTest : public TwoBuildsTest {
protected:
  MovedRamTest()
      : TwoBuildsTest("ram.c", "UNUSED", {}, {"-Wl,--section-start=.data=0x20000000", "-Wl,--section-start=.data=0x20001000"}) {}
};

TEST_F(MovedRamTest, EveryObjectFollowsItsVariable) {
  const auto exported = studio({"--elf", v1.string(), "--export", "r.a2l", "--add", "*"});
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  const std::map<std::string, std::uint64_t> before = leafAddresses(v1);
  const std::map<std::string, std::uint64_t> after = leafAddresses(v2);
  ASSERT_EQ(after.at("pid.kp"), before.at("pid.kp") + 0x1000); // the layout the test is about

  const auto update = studio({"--elf", v2.string(), "--a2l", "r.a2l", "--update"});
  EXPECT_EQ(update.exitCode, 0) << update.out << update.err;
  EXPECT_EQ(update.out, "10 address(es), 0 type(s), 0 bit mask(s), 0 conversion(s), 0 kind change(s), 0 object(s) "
                        "added -> r.a2l\n");
  const std::map<std::string, std::uint64_t> objects = objectsOf(dir / "r.a2l");
  EXPECT_EQ(objects.size(), 10u);
  for (const auto& [name, address] : objects) EXPECT_EQ(address, after.at(variableOf(name))) << name;
  for (const auto& [name, row] : rows(v2, dir / "r.a2l")) EXPECT_EQ(row, "same: ") << name;
}

class GrownRamTest : public TwoBuildsTest {
protected:
  GrownRamTest()
      : TwoBuildsTest("ram.c", "UNUSED", {},
                      {"-Wl,--section-start=.data=0x20000000", "-Wl,--section-start=.data=0x20001000 -DGROWN"}) {}
};

TEST_F(GrownRamTest, NoObjectLandsOnAnotherVariableAndNewLeavesAreNamed) {
  const auto exported = studio({"--elf", v1.string(), "--export", "g.a2l", "--add", "*"});
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  const std::map<std::string, std::uint64_t> after = leafAddresses(v2);
  const auto update = studio({"--elf", v2.string(), "--a2l", "g.a2l", "--update"});
  EXPECT_EQ(update.exitCode, 3) << update.err;
  EXPECT_EQ(update.out, "10 address(es), 0 type(s), 0 bit mask(s), 0 conversion(s), 0 kind change(s), 0 object(s) "
                        "added -> g.a2l\n"
                        "new: pid: pid.kd in the ELF, not in the A2L\n"
                        "new: table: table[6], table[7] in the ELF, not in the A2L\n");
  const std::map<std::string, std::uint64_t> objects = objectsOf(dir / "g.a2l");
  EXPECT_EQ(objects.size(), 10u);
  for (const auto& [name, address] : objects) EXPECT_EQ(address, after.at(variableOf(name))) << name;
  EXPECT_EQ(objects.at("pid.limit"), after.at("pid.limit"));
  EXPECT_TRUE(q7::test::a2lReadsCleanly(dir / "g.a2l"));
}

} // namespace
} // namespace q7::studio::test
