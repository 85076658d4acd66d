// Statics of functions (tests/fixtures/function_statics.c and .cpp) are
// variables named after their function, "step::kept_local", written to the
// A2L as "step__kept_local": chosen by --add patterns, paired again by an
// update, and at the address of their symbol, whatever the compiler and its
// optimization make of the functions.
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "a2l/A2lReader.h"
#include "studio/tests/StudioFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestEnv.h"

namespace q7::studio::test {
namespace {

namespace fs = std::filesystem;

class FunctionStaticsTest : public ::testing::Test {
protected:
  // statics.elf built from the fixture by the compiler; false, with a line
  // that says why, when it cannot be built here.
  bool build(const std::vector<std::string>& compiler, const std::string& fixture) {
    std::vector<std::string> args(compiler.begin() + 1, compiler.end());
    args.insert(args.end(), {"-g", "-o", (dir / "statics.elf").string(),
                             (q7::test::sourceDir() / "studio/tests/fixtures" / fixture).string()});
    const q7::test::RunResult run = q7::test::runProgram(compiler.front(), args);
    if (run.exitCode == 0) return true;
    std::printf("skipped %s: it cannot build %s here (%s)\n", compiler.front().c_str(), fixture.c_str(),
                q7::test::firstLineOf(run.err).c_str());
    return false;
  }

  q7::test::RunResult studio(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--elf", "statics.elf"});
    return runStudio(dir.path(), std::move(args));
  }

  // "name 0xADDRESS" of every MEASUREMENT written, in file order; each first
  // leaf of a variable also at the address of a data symbol named after it.
  std::vector<std::string> objects(const std::string& a2l) const {
    // nm's data symbols, with the weak and unique ones that the statics of
    // inline C++ functions are.
    std::map<std::uint64_t, std::string> symbols;
    std::istringstream lines(q7::test::runProgram("nm", {(dir / "statics.elf").string()}).out);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string address, type, name;
      if (fields >> address >> type >> name && std::string("bBdDuV").find(type) != std::string::npos)
        symbols[std::stoull(address, nullptr, 16)] += name + " ";
    }
    auto file = a2l::load(dir / a2l);
    EXPECT_TRUE(file.ok()) << file.error().message;
    std::vector<std::string> found;
    if (!file.ok()) return found;
    for (const a2l::Measurement& m : file.value().modules.front().measurements) {
      const std::uint64_t at = m.ecuAddress.value_or(0);
      char hex[24];
      std::snprintf(hex, sizeof hex, " 0x%llX", static_cast<unsigned long long>(at));
      found.push_back(m.name + hex);
      // The variable's own name: after its function's, before its members and elements.
      std::string own = m.name.substr(m.name.rfind("__") == std::string::npos ? 0 : m.name.rfind("__") + 2);
      if (own.find_first_of(".[") != std::string::npos && !own.ends_with("[0]") && !own.ends_with(".a")) continue;
      own = own.substr(0, own.find_first_of(".["));
      EXPECT_NE(symbols[at].find(own), std::string::npos) << m.name << " at" << hex;
    }
    return found;
  }

  q7::test::TempDir dir;
};

std::vector<std::string> namesOf(const std::vector<std::string>& objects) {
  std::vector<std::string> names;
  for (const std::string& object : objects) names.push_back(object.substr(0, object.find(' ')));
  return names;
}

TEST_F(FunctionStaticsTest, StaticsOfFunctionsAreNamedAfterTheirFunction) {
  const std::vector<std::vector<std::string>> compilers = {
      {"gcc", "-O0"}, {"gcc", "-O2", "-flto"}, {"clang", "-O0"}, {"clang", "-O2"}};
  for (const std::vector<std::string>& compiler : compilers) {
    SCOPED_TRACE(compiler.front() + " " + compiler.back());
    if (!build(compiler, "function_statics.c")) continue;
    const auto run = studio({"--export", "all.a2l", "--add", "*"});
    EXPECT_EQ(run.exitCode, 3) << run.err;
    const std::vector<std::string> written = objects("all.a2l");
    EXPECT_EQ(namesOf(written),
              (std::vector<std::string>{"counter", "helper__hits", "other__kept_local", "step__history[0]",
                                        "step__history[1]", "step__history[2]", "step__inner_block.a",
                                        "step__inner_block.b", "step__kept_local", "step__n"}));
    // The two n of step's blocks share their name, as two statics of one
    // name in two files do.
    const std::string firstN = written.back().substr(written.back().find(' ') + 1);
    EXPECT_EQ(run.err, "warning: 2 variables named step::n, written as step__n: the first, at 0x" +
                           std::string(8 - (firstN.size() - 2), '0') + firstN.substr(2) +
                           ", is added; the others cannot be told apart by name\n");
  }
}

TEST_F(FunctionStaticsTest, PatternsChooseThemAndAnUpdatePairsThemAgain) {
  if (!build({"gcc", "-O0"}, "function_statics.c")) GTEST_SKIP() << "gcc cannot build the fixture here";
  const auto byOwnName = studio({"--export", "k.a2l", "--add", "kept_local"});
  EXPECT_EQ(byOwnName.exitCode, 1);
  EXPECT_EQ(byOwnName.err, "warning: --add 'kept_local' matches no variable by that name: "
                           "variables of namespaces and classes and the statics of functions are named after their scope, as other::kept_local, and '*::kept_local' adds them\n"
                           "nothing to write to k.a2l: no ELF variable is chosen for adding\n");

  const auto chosen = studio({"--export", "k.a2l", "--add", "*::kept_local", "--add", "step::history*"});
  EXPECT_EQ(chosen.exitCode, 0) << chosen.err;
  EXPECT_EQ(namesOf(objects("k.a2l")), (std::vector<std::string>{"other__kept_local", "step__history[0]",
                                                                   "step__history[1]", "step__history[2]",
                                                                   "step__kept_local"}));
  const std::string text = q7::test::readFile(dir / "k.a2l");
  const auto update = studio({"--a2l", "k.a2l", "--update"});
  EXPECT_EQ(update.exitCode, 0) << update.err;
  EXPECT_EQ(update.out, "0 address(es), 0 type(s), 0 bit mask(s), 0 conversion(s), 0 kind change(s), 0 object(s) added "
                        "-> k.a2l (unchanged: nothing written, the .bak left as it was)\n");
  EXPECT_EQ(q7::test::readFile(dir / "k.a2l"), text);
}

// Optimized, clang leaves these functions without a name in the debug
// information: the statics' mangled symbols name them, as the functions'
// linkage names do in gcc's.
TEST_F(FunctionStaticsTest, StaticsOfCppFunctionsAreNamedAfterTheirFunction) {
  for (const std::vector<std::string>& compiler : std::vector<std::vector<std::string>>{{"g++", "-O2"}, {"clang++", "-O2"}}) {
    SCOPED_TRACE(compiler.front());
    if (!build(compiler, "function_statics.cpp")) continue;
    const auto run = studio({"--export", "all.a2l", "--add", "*"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // As a debugger names them, with the parameters where the C++ name
    // tells them: "ns::Counter::bump(int)::total".
    const std::vector<std::string> names = namesOf(objects("all.a2l"));
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0].rfind("helper", 0), 0u) << names[0];
    EXPECT_EQ(names[1], "ns__Counter__bump_int___total");
    EXPECT_EQ(names[2], "ns__tick____ticks");
  }
}

} // namespace
} // namespace q7::studio::test
