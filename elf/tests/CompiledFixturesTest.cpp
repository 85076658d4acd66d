// The reader against real compilers: tests/fixtures/vars.c built at test time
// with gcc and clang, DWARF 2 to 5, 32- and 64-bit DWARF, -m32, type units
// and compressed sections, held against a runtime oracle (the same
// declarations printing their own leaves), nm, readelf and llvm-dwarfdump.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "elf/DebugInfo.h"
#include "elf/ElfFile.h"
#include "elf/ScalarVariable.h"
#include "elf/tests/CompiledFixtures.h"
#include "elf/tests/ElfBuilder.h"
#include "tests/support/TestEnv.h"

using namespace q7;
using namespace q7::elf;
using namespace q7::elf::test;

namespace {

const std::vector<std::string> kVariables = {"g_outer", "g_outers", "g_vector", "g_matrix",  "g_mode", "g_u64",
                                             "g_bits",  "g_const",  "g_pointer", "g_bytes", "g_anon"};

struct Variant {
  const char* name;
  const char* compiler;
  const char* flags;
  const char* after = ""; // a command run on the built file ("%s" is its path)
};

void PrintTo(const Variant& variant, std::ostream* out) { *out << variant.name; }

class CompiledFixture : public ::testing::TestWithParam<Variant> {};

std::string variableOf(const std::string& leafLine) {
  return leafLine.substr(0, leafLine.find_first_of(".[ "));
}

} // namespace

TEST_P(CompiledFixture, MatchesOracleNmReadelfAndDwarfdump) {
  const Variant& v = GetParam();
  q7::test::TempDir dir;
  const std::filesystem::path exe = dir / "oracle";
  const Shell build = shell(std::string(v.compiler) + " " + v.flags + " -O0 -no-pie -o " + quoted(exe) + " " +
                            quoted(fixtureSource("oracle.c")) + " -w");
  if (build.exitCode != 0) {
    if (std::string(v.flags).find("-m32") != std::string::npos)
      GTEST_SKIP() << v.name << ": no 32-bit C library (gcc-multilib)";
    FAIL() << v.name << ": build failed: " << build.err;
  }
  if (*v.after) {
    std::string command = v.after;
    command.replace(command.find("%s"), 2, exe.string());
    ASSERT_EQ(shell(command).exitCode, 0) << command;
  }
  auto elf = loadElf(exe);
  ASSERT_TRUE(elf) << elf.error().message;
  auto info = readDwarf(elf.value());
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_TRUE(info.value().warnings.empty());
  const auto nm = nmDataSymbols(exe);
  const auto dwarfdump = dwarfdumpVariables(exe);
  std::set<std::string> seen;
  for (const GlobalVariable& variable : info.value().variables) {
    seen.insert(variable.name);
    EXPECT_NE(variable.name, "g_tls");
    if (auto found = nmSymbolOf(nm, variable.name); found != nm.end()) {
      EXPECT_EQ(variable.address, found->second) << variable.name;
    }
    // llvm-dwarfdump shows the address of DW_OP_addr locations only, not
    // of DW_OP_addrx ones.
    if (auto shown = dwarfdump.find(variable.name); shown != dwarfdump.end()) {
      EXPECT_EQ(variable.address, shown->second) << variable.name;
    }
  }
  for (const auto& [name, address] : dwarfdump) EXPECT_TRUE(seen.count(name)) << name;
  if (std::string(v.compiler) == "gcc") { EXPECT_GE(dwarfdump.size(), kVariables.size()); }
  for (const std::string& name : kVariables) {
    EXPECT_TRUE(seen.count(name)) << name;
    EXPECT_TRUE(nm.count(name)) << name;
  }
  // A static of a function, named after it, at its symbol's address.
  EXPECT_TRUE(seen.count("touch::local_static"));
  EXPECT_NE(nmSymbolOf(nm, "touch::local_static"), nm.end());
  // Linkage as the source declares it, also where the DIE with the address
  // is an LTO build's concrete copy (whose link makes every symbol local, so
  // nm cannot tell).
  const std::set<std::string> statics = {"g_matrix", "g_bytes"};
  for (const GlobalVariable& variable : info.value().variables)
    if (std::find(kVariables.begin(), kVariables.end(), variable.name) != kVariables.end()) {
      EXPECT_EQ(variable.external, statics.count(variable.name) == 0) << variable.name;
    }

  const auto sections = readelfSections(exe);
  ASSERT_EQ(sections.size() + 1, elf.value().sections.size());
  for (const auto& [index, expect] : sections) {
    const ElfSection& s = elf.value().sections[index];
    EXPECT_EQ(s.name, expect.name);
    EXPECT_EQ(s.address, expect.address) << s.name;
    EXPECT_EQ(s.offset, expect.offset) << s.name;
    EXPECT_EQ(s.size, expect.size) << s.name;
    if (!sectionTypeName(s.type).empty()) { EXPECT_EQ(sectionTypeName(s.type), expect.type) << s.name; }
  }
  std::vector<ReadelfSegment> loaded;
  for (const ElfSegment& s : elf.value().segments)
    if (s.type == kPtLoad) loaded.push_back({s.address, s.memorySize, (s.flags & kPfWrite) != 0});
  EXPECT_FALSE(loaded.empty());
  EXPECT_EQ(loaded, readelfLoadSegments(exe));
  const std::vector<ElfSymbol> symbols = readSymbols(elf.value());
  for (const auto& [name, address] : nm) {
    // clang 14 does not let a lambda capture a structured binding.
    const auto matches = [&symbolName = name, &symbolValue = address](const ElfSymbol& s) {
      return s.name == symbolName && s.value == symbolValue;
    };
    EXPECT_TRUE(std::any_of(symbols.begin(), symbols.end(), matches)) << name;
  }

  // The oracle needs running; nm, readelf and llvm-dwarfdump above did not.
  // A kernel built without 32-bit support refuses -m32 programs that the
  // compiler builds all the same.
  const Shell oracle = shell(quoted(exe));
  if (oracle.exitCode == 126 && std::string(v.flags).find("-m32") != std::string::npos)
    GTEST_SKIP() << v.name << ": this kernel cannot run 32-bit programs, the run-time oracle is skipped "
                 << "(nm, readelf and llvm-dwarfdump were checked)";
  ASSERT_EQ(oracle.exitCode, 0) << oracle.err;
  const std::vector<std::string> expected = sortedLines(oracle.out);
  ASSERT_FALSE(expected.empty());
  std::vector<std::string> leaves;
  for (const std::string& line : readerLeaves(elf.value()))
    if (std::find(kVariables.begin(), kVariables.end(), variableOf(line)) != kVariables.end()) leaves.push_back(line);
  EXPECT_EQ(leaves, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Compilers, CompiledFixture,
    ::testing::Values(Variant{"gcc_dwarf2", "gcc", "-gdwarf-2"}, Variant{"gcc_dwarf3", "gcc", "-gdwarf-3"},
                      Variant{"gcc_dwarf4", "gcc", "-gdwarf-4"}, Variant{"gcc_dwarf5", "gcc", "-gdwarf-5"},
                      Variant{"gcc_dwarf64", "gcc", "-gdwarf-5 -gdwarf64"},
                      Variant{"gcc_m32_dwarf4", "gcc", "-m32 -gdwarf-4"}, Variant{"gcc_m32_dwarf5", "gcc", "-m32 -gdwarf-5"},
                      Variant{"clang_dwarf4", "clang", "-gdwarf-4"}, Variant{"clang_dwarf5", "clang", "-gdwarf-5"},
                      Variant{"clang_dwarf64", "clang", "-gdwarf-5 -gdwarf64"},
                      Variant{"clang_m32_dwarf5", "clang", "-m32 -gdwarf-5"},
                      Variant{"gcc_type_units4", "gcc", "-gdwarf-4 -fdebug-types-section"},
                      Variant{"gcc_type_units5", "gcc", "-gdwarf-5 -fdebug-types-section"},
                      Variant{"clang_type_units4", "clang", "-gdwarf-4 -fdebug-types-section"},
                      Variant{"gcc_compressed", "gcc", "-gdwarf-5 -gz"},
                      // The concrete DIEs of a link-time optimised build name
                      // their abstract ones for name, type and linkage.
                      Variant{"gcc_lto", "gcc", "-flto -gdwarf-5"},
                      Variant{"gcc_zdebug", "gcc", "-gdwarf-4", "objcopy --compress-debug-sections=zlib-gnu %s"}),
    [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

namespace {

// Mirrors a mask within a storage unit of `size` bytes: where a big-endian
// target puts the same field.
std::uint64_t mirrored(std::uint64_t mask, std::uint64_t size) {
  std::uint64_t out = 0;
  const unsigned bits = static_cast<unsigned>(8 * size);
  for (unsigned i = 0; i < bits; ++i)
    if (mask >> i & 1) out |= std::uint64_t{1} << (bits - 1 - i);
  return out;
}

struct Leaf {
  std::string name;
  std::uint64_t offset; // from its variable
  std::uint64_t size;
  std::uint64_t mask;
};

std::vector<Leaf> relativeLeaves(const std::filesystem::path& file, const std::map<std::string, std::uint64_t>& nm) {
  auto elf = loadElf(file);
  EXPECT_TRUE(elf);
  if (!elf) return {};
  auto info = readDwarf(elf.value());
  EXPECT_TRUE(info) << info.error().message;
  if (!info) return {};
  std::vector<Leaf> leaves;
  for (const GlobalVariable& variable : info.value().variables) {
    auto symbol = nmSymbolOf(nm, variable.name);
    EXPECT_NE(symbol, nm.end()) << variable.name;
    if (symbol != nm.end()) { EXPECT_EQ(variable.address, symbol->second) << variable.name; }
    for (const ScalarVariable& leaf : flattenVariables(info.value(), variable, 65536, nullptr))
      leaves.push_back({leaf.name, leaf.address - variable.address, leaf.size, leaf.bitMask});
  }
  return leaves;
}

} // namespace

// Targets that cannot run here: each big-endian build is held against nm and
// against the little-endian build of the same target, whose fields sit at the
// same offsets with their bits mirrored in the storage unit.
TEST(CompiledFixtureBigEndian, MatchesTheLittleEndianTwinWithMirroredBits) {
  const std::vector<std::pair<std::string, std::string>> pairs = {{"mips-linux-gnu", "mipsel-linux-gnu"},
                                                                  {"powerpc64-linux-gnu", "powerpc64le-linux-gnu"}};
  q7::test::TempDir dir;
  int built = 0;
  for (const auto& [big, little] : pairs) {
    for (const char* dwarf : {"-gdwarf-3", "-gdwarf-4", "-gdwarf-5"}) {
      std::vector<std::vector<Leaf>> results;
      for (const std::string& target : {big, little}) {
        const std::filesystem::path out = dir / (target + dwarf);
        const Shell build = shell("clang --target=" + target + " -ffreestanding -nostdlib -fuse-ld=lld -DFREESTANDING " +
                                  dwarf + " -O0 -Wl,-e,touch -o " + quoted(out) + " " + quoted(fixtureSource("vars.c")));
        if (build.exitCode != 0) {
          std::printf("skipped: clang cannot build for %s here (%s)\n", target.c_str(), build.err.substr(0, 120).c_str());
          break;
        }
        auto elf = loadElf(out);
        ASSERT_TRUE(elf);
        EXPECT_EQ(elf.value().littleEndian, target == little);
        const auto sections = readelfSections(out);
        ASSERT_EQ(sections.size() + 1, elf.value().sections.size()) << target;
        for (const auto& [index, expect] : sections) {
          const ElfSection& section = elf.value().sections[index];
          EXPECT_EQ(section.name, expect.name) << target;
          EXPECT_EQ(section.address, expect.address) << target << " " << section.name;
          EXPECT_EQ(section.offset, expect.offset) << target << " " << section.name;
          EXPECT_EQ(section.size, expect.size) << target << " " << section.name;
        }
        results.push_back(relativeLeaves(out, nmDataSymbols(out)));
      }
      if (results.size() != 2) continue;
      ++built;
      SCOPED_TRACE(big + " " + dwarf);
      ASSERT_EQ(results[0].size(), results[1].size());
      EXPECT_EQ(results[0].size(), 111u);
      for (std::size_t k = 0; k < results[0].size(); ++k) {
        const Leaf& b = results[0][k];
        const Leaf& l = results[1][k];
        EXPECT_EQ(b.name, l.name);
        EXPECT_EQ(b.offset, l.offset) << b.name;
        EXPECT_EQ(b.size, l.size) << b.name;
        EXPECT_EQ(b.mask, mirrored(l.mask, l.size)) << b.name;
      }
    }
  }
  if (built == 0) GTEST_SKIP() << "no big-endian target in clang/ld.lld here: skipped";
}

// C++: a variable in a namespace under its qualified name, base class
// members under the variable's name, a static data member defined outside its
// class under its class's name.
TEST(CompiledFixtureCpp, NamespacesBaseClassesAndStaticMembersMatchTheOracle) {
  q7::test::TempDir dir;
  for (const char* compiler : {"g++", "clang++"}) {
    for (const char* dwarf : {"-gdwarf-4", "-gdwarf-5"}) {
      SCOPED_TRACE(std::string(compiler) + " " + dwarf);
      const std::filesystem::path exe = dir / (std::string(compiler) + dwarf);
      const Shell build = shell(std::string(compiler) + " " + dwarf + " -O0 -no-pie -o " + quoted(exe) + " " +
                                quoted(fixtureSource("classes.cpp")));
      ASSERT_EQ(build.exitCode, 0) << build.err;
      const Shell oracle = shell(quoted(exe));
      ASSERT_EQ(oracle.exitCode, 0);
      auto elf = loadElf(exe);
      ASSERT_TRUE(elf);
      std::vector<std::string> leaves;
      for (const std::string& line : readerLeaves(elf.value())) {
        const std::string variable = variableOf(line);
        if (variable == "ns::g_derived" || variable == "Holder::s_member" || variable == "g_holder") leaves.push_back(line);
      }
      EXPECT_EQ(leaves, sortedLines(oracle.out));
    }
  }
}

namespace {

Shell dump(const std::string& what, const std::filesystem::path& file) {
  return shell(quoted(dumpProgram()) + " " + what + " " + quoted(file));
}

} // namespace

TEST(CompiledFixtureErrors, DumpProgramFailsWithTheReadersTexts) {
  q7::test::TempDir dir;
  const std::filesystem::path exe = dir / "vars";
  ASSERT_EQ(shell("gcc -gdwarf-5 -O0 -no-pie -o " + quoted(exe) + " " + quoted(fixtureSource("oracle.c")) + " -w").exitCode, 0);

  q7::test::writeFile(dir / "notes.txt", "just some text\n");
  ASSERT_EQ(shell("strip -g -o " + quoted(dir / "stripped") + " " + quoted(exe)).exitCode, 0);
  ASSERT_EQ(shell("head -c 60 " + quoted(exe) + " > " + quoted(dir / "head60")).exitCode, 0);
  ASSERT_EQ(shell("gcc -g -c -o " + quoted(dir / "vars.o") + " " + quoted(fixtureSource("vars.c"))).exitCode, 0);

  struct Case {
    const char* file;
    const char* message;
  };
  for (const Case& c : {Case{"notes.txt", " is not an ELF file"},
                        Case{"stripped", "stripped: no DWARF debug information (.debug_info) - build with -g"},
                        Case{"head60", ": truncated ELF header"}, Case{"vars.o", "link it first"},
                        Case{"missing", "error: cannot open "}}) {
    const Shell run = dump("variables", dir / c.file);
    EXPECT_EQ(run.exitCode, 1) << c.file;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.file << ": " << run.err;
    EXPECT_TRUE(run.out.empty()) << c.file;
  }

  // The object file's symbols and sections still read; none of its
  // variables is ever given as sitting at 0.
  EXPECT_EQ(dump("sections", dir / "vars.o").exitCode, 0);
  EXPECT_NE(dump("symbols", dir / "vars.o").out.find("g_outer"), std::string::npos);

  const Shell good = dump("variables", exe);
  EXPECT_EQ(good.exitCode, 0);
  EXPECT_NE(good.out.find("g_outer 0x"), std::string::npos);
  const Shell leaves = dump("leaves", exe);
  EXPECT_NE(leaves.out.find("g_outer.b.arr[1][2] 0x"), std::string::npos);
}

TEST(CompiledFixtureErrors, TruncatedCopiesFailCleanly) {
  q7::test::TempDir dir;
  const std::filesystem::path exe = dir / "vars";
  ASSERT_EQ(shell("gcc -gdwarf-4 -O0 -no-pie -o " + quoted(exe) + " " + quoted(fixtureSource("oracle.c")) + " -w").exitCode, 0);
  const std::string bytes = q7::test::readFile(exe);
  auto whole = loadElf(exe);
  ASSERT_TRUE(whole);
  // Every cut of the file fails to load (its section table is at the end).
  for (std::size_t length : {std::size_t{0}, std::size_t{16}, std::size_t{52}, std::size_t{63}, bytes.size() / 2, bytes.size() - 1}) {
    auto cut = parseElf(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length)), "cut");
    EXPECT_FALSE(cut) << length;
  }
  // .debug_info cut short in place: the header still loads, the DWARF
  // reader stops with an error or reads what is whole, and never crashes.
  const ElfSection* info = whole.value().section(".debug_info");
  ASSERT_NE(info, nullptr);
  const std::size_t index = static_cast<std::size_t>(info - whole.value().sections.data());
  int failed = 0;
  for (std::uint64_t size = 1; size < info->size; size += std::max<std::uint64_t>(1, info->size / 97)) {
    std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
    const std::size_t sizeField = whole.value().sectionHeaderOffset + index * whole.value().sectionHeaderSize + 32;
    for (int k = 0; k < 8; ++k) copy[sizeField + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(size >> (8 * k));
    auto elf = parseElf(std::move(copy), "cut");
    ASSERT_TRUE(elf);
    auto result = readDwarf(elf.value());
    if (!result) {
      ++failed;
      EXPECT_EQ(result.error().message.rfind("cut: DWARF: ", 0), 0u) << result.error().message;
    }
  }
  EXPECT_GT(failed, 0);
}

// What the reader cannot take is named, not passed over as a program
// without variables; where it can take part of a program, it reads that
// part and names the rest.
TEST(CompiledFixtureErrors, DebugInformationTheReaderDoesNotTakeIsNamed) {
  q7::test::TempDir dir;
  q7::test::writeFile(dir / "main.c", "int main_var = 7;\nextern int other(void);\nint main(void) { return main_var + other(); }\n");
  q7::test::writeFile(dir / "other.c", "int other_var = 5;\nint other(void) { return other_var; }\n");
  q7::test::writeFile(dir / "locals.c", "int main(int argc, char** argv) { int local = argc; (void)argv; return local; }\n");
  const std::string d = dir.path().string() + "/";
  ASSERT_EQ(shell("gcc -g -O0 -o " + d + "locals " + d + "locals.c").exitCode, 0);
  auto locals = loadElf(dir / "locals");
  ASSERT_TRUE(locals);
  auto noVariables = readDwarf(locals.value());
  ASSERT_TRUE(noVariables) << noVariables.error().message;
  EXPECT_EQ(noVariables.value().warnings,
            std::vector<std::string>{d + "locals: 1 variable DIEs, none with an address and a type"});

  // STABS for the whole program, and for one unit beside another's DWARF
  // (as avr-gcc -g builds a program against a C library of DWARF).
  const Shell stabs = shell("gcc -gstabs -O0 -c -o " + d + "main.o " + d + "main.c && gcc -gstabs -O0 -c -o " + d +
                            "other_stabs.o " + d + "other.c && gcc -g -O0 -c -o " + d + "other_dwarf.o " + d +
                            "other.c && gcc -o " + d + "stabs " + d + "main.o " + d + "other_stabs.o && gcc -o " + d +
                            "mixed " + d + "main.o " + d + "other_dwarf.o");
  if (stabs.exitCode != 0) GTEST_SKIP() << "gcc builds no STABS here: " << q7::test::firstLineOf(stabs.err);
  auto whole = loadElf(dir / "stabs");
  ASSERT_TRUE(whole);
  auto none = readDwarf(whole.value());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, d + "stabs: the program's debug information is STABS, not DWARF: build with "
                                      "-gdwarf-2 or newer");
  // The DWARF unit is read, the other named.
  auto mixed = loadElf(dir / "mixed");
  ASSERT_TRUE(mixed);
  auto some = readDwarf(mixed.value());
  ASSERT_TRUE(some) << some.error().message;
  std::vector<std::string> names;
  for (const GlobalVariable& variable : some.value().variables) names.push_back(variable.name);
  EXPECT_EQ(names, std::vector<std::string>{"other_var"});
  EXPECT_EQ(some.value().warnings,
            std::vector<std::string>{d + "mixed: 1 unit(s) described in STABS, not DWARF, left out (build them with "
                                         "-gdwarf-2 or newer): " + d + "main.c"});
}

// A linker that drops an unused variable leaves its debug information at 0
// or, as lld may, at a tombstone outside every section: left out either way,
// never written at an address that holds nothing of it.
TEST(CompiledFixtureErrors, AVariableTheLinkerRemovedIsLeftOutWhereverItsAddressWasLeft) {
  q7::test::TempDir dir;
  const std::string sources = "'" + fixtureSource("units_main.c").string() + "' '" +
                              fixtureSource("units_other.c").string() + "'";
  const std::string exe = (dir / "units").string();
  const Shell build = shell("gcc -gdwarf-4 -O0 -no-pie -fdata-sections -fuse-ld=lld -Wl,--gc-sections "
                            "-Wl,-z,dead-reloc-in-nonalloc=.debug_info=0xFFFFFFFF -o '" + exe + "' " + sources + " -w");
  if (build.exitCode != 0) GTEST_SKIP() << "gcc cannot link with lld's tombstones here: " << q7::test::firstLineOf(build.err);
  ASSERT_EQ(dwarfdumpVariables(exe).at("unused_var1"), 0xFFFFFFFFu);
  auto elf = loadElf(exe);
  ASSERT_TRUE(elf);
  auto read = readDwarf(elf.value());
  ASSERT_TRUE(read) << read.error().message;
  for (const GlobalVariable& variable : read.value().variables) EXPECT_NE(variable.name, "unused_var1");
  EXPECT_EQ(read.value().warnings,
            std::vector<std::string>{"DWARF: 1 variable(s) at address 0 or outside every section, left out as removed "
                                     "by the linker: unused_var1 (0xFFFFFFFF)"});
  EXPECT_EQ(read.value().warningVariables, std::vector<std::vector<std::string>>{{"unused_var1"}});
}

TEST(CompiledFixtureErrors, ACoreFileIsNamedAsOne) {
  const std::vector<std::uint8_t> core = buildElf(true, true, {}, 62, kEtCore);
  auto elf = parseElf(core, "core.1234");
  ASSERT_FALSE(elf);
  EXPECT_EQ(elf.error().message, "core.1234 is a core file, not a program: open the ELF file the program was built as");
}
