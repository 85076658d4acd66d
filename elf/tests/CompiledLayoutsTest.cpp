// Layouts whose leaves have no plain offset, from real compilers: packed
// bit-fields that straddle the unit of their type's size or whose unit would
// reach past their structure (x86-64, i386 and big-endian PowerPC 32), and
// the members of a virtual base. The i386 and
// PowerPC builds cannot run here, so their leaves are held against the
// layout the C rules give.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "elf/DebugInfo.h"
#include "elf/ElfFile.h"
#include "elf/ScalarVariable.h"
#include "elf/tests/CompiledFixtures.h"
#include "tests/support/TestEnv.h"

using namespace q7;
using namespace q7::elf;
using namespace q7::elf::test;

namespace {

struct Flattened {
  std::vector<std::string> leaves; // "name +offset size mask", in order
  std::vector<std::string> warnings;
};

Flattened flatten(const std::filesystem::path& file, const std::vector<std::string>& variables) {
  Flattened out;
  auto elf = loadElf(file);
  EXPECT_TRUE(elf) << elf.error().message;
  if (!elf) return out;
  auto info = readDwarf(elf.value());
  EXPECT_TRUE(info) << info.error().message;
  if (!info) return out;
  for (const GlobalVariable& variable : info.value().variables) {
    if (std::find(variables.begin(), variables.end(), variable.name) == variables.end()) continue;
    for (const ScalarVariable& leaf : flattenVariables(info.value(), variable, 65536, &out.warnings)) {
      char line[160];
      std::snprintf(line, sizeof line, "%s +%llu %llu 0x%llX", leaf.name.c_str(),
                    static_cast<unsigned long long>(leaf.address - variable.address),
                    static_cast<unsigned long long>(leaf.size), static_cast<unsigned long long>(leaf.bitMask));
      out.leaves.push_back(line);
    }
  }
  return out;
}

struct Target {
  std::string name;
  std::string command; // compiler and flags, before the output and the source
  std::vector<std::string> leaves;
};

} // namespace

// A unit never reaches past the structure: a write through it would rewrite
// the variable behind. g_straddle.b, whose 30 bits from bit 4 of 6 bytes only
// an 8-byte unit holds, is left out.
TEST(CompiledLayouts, StraddlingBitFieldsAreReadThroughAUnitThatHoldsThem) {
  const std::vector<std::string> littleEndian = {
      "g_straddle.a +0 1 0xF", "g_straddle.c +4 2 0xFFC", "g_late.tag +0 1 0x0", "g_late.value +1 4 0x0",
      "g_late.d +5 8 0x0",     "g_late.bf +13 2 0x3FF",   "g_huge.a +0 1 0xF",   "g_flags.mode +0 1 0x7",
      "g_flags.level +0 4 0x7FFFF8", "g_flags.spare +2 2 0xFF80"};
  const auto withWide = [](std::vector<std::string> leaves, std::vector<std::string> wide) {
    leaves.insert(leaves.begin() + 6, wide.begin(), wide.end());
    return leaves;
  };
  const std::vector<std::string> powerPc = {
      "g_straddle.a +0 1 0xF0", "g_straddle.c +4 2 0x3FF0", "g_late.tag +0 1 0x0", "g_late.value +1 4 0x0",
      "g_late.d +5 8 0x0", "g_late.bf +13 2 0xFFC0", "g_wide.x +0 4 0x0", "g_wide.e +8 8 0xFFFFFFFFFF000000",
      "g_huge.a +0 1 0xF0", "g_flags.mode +0 1 0xE0", "g_flags.level +0 4 0x1FFFFE00", "g_flags.spare +2 2 0x1FF"};
  const std::string gcc = " -O0 -nostdlib -Wl,-e,touch";
  const std::string powerPcClang = "clang --target=powerpc-linux-gnu -ffreestanding -nostdlib -fuse-ld=lld -O0 -Wl,-e,touch";
  const std::vector<Target> targets = {
      {"gcc DWARF 4", "gcc -gdwarf-4" + gcc, withWide(littleEndian, {"g_wide.x +0 4 0x0", "g_wide.e +8 8 0xFFFFFFFFFF"})},
      {"gcc DWARF 5", "gcc -gdwarf-5" + gcc, withWide(littleEndian, {"g_wide.x +0 4 0x0", "g_wide.e +8 8 0xFFFFFFFFFF"})},
      {"gcc -m32 DWARF 4", "gcc -m32 -gdwarf-4" + gcc,
       withWide(littleEndian, {"g_wide.x +0 4 0x0", "g_wide.e +4 8 0xFFFFFFFFFF"})},
      {"gcc -m32 DWARF 5", "gcc -m32 -gdwarf-5" + gcc,
       withWide(littleEndian, {"g_wide.x +0 4 0x0", "g_wide.e +4 8 0xFFFFFFFFFF"})},
      {"clang PowerPC 32 DWARF 4", powerPcClang + " -gdwarf-4", powerPc},
      {"clang PowerPC 32 DWARF 5", powerPcClang + " -gdwarf-5", powerPc},
  };
  q7::test::TempDir dir;
  const std::string source = quoted(fixtureSource("packed.c"));
  for (const Target& target : targets) {
    SCOPED_TRACE(target.name);
    const std::filesystem::path out = dir / "packed";
    const Shell build = shell(target.command + " -o " + quoted(out) + " " + source);
    if (build.exitCode != 0) {
      std::printf("skipped %s: it cannot be built here (%s)\n", target.name.c_str(), build.err.substr(0, 160).c_str());
      continue;
    }
    const Flattened got = flatten(out, {"g_straddle", "g_late", "g_wide", "g_huge", "g_flags"});
    EXPECT_EQ(got.leaves, target.leaves);
    EXPECT_EQ(got.warnings,
              (std::vector<std::string>{
                  "g_straddle.b: bit-field of 30 bits left out: no unit of 1, 2, 4 or 8 bytes inside its structure "
                  "holds all of it",
                  "g_huge.b: bit-field of 62 bits left out: no unit of 1, 2, 4 or 8 bytes inside its structure holds "
                  "all of it"}));
  }
}

TEST(CompiledLayouts, MembersOfAVirtualBaseAreLeftOutWithAWarning) {
  q7::test::TempDir dir;
  for (const char* compiler : {"g++ -gdwarf-4", "g++ -gdwarf-5", "clang++ -gdwarf-4", "clang++ -gdwarf-5"}) {
    SCOPED_TRACE(compiler);
    const std::filesystem::path exe = dir / "virtualbase";
    const Shell build = shell(std::string(compiler) + " -O0 -no-pie -o " + quoted(exe) + " " +
                              quoted(fixtureSource("virtualbase.cpp")));
    ASSERT_EQ(build.exitCode, 0) << build.err;
    const Flattened got = flatten(exe, {"g_virtual", "g_plain"});
    std::vector<std::string> names;
    for (const std::string& leaf : got.leaves) names.push_back(leaf.substr(0, leaf.find(' ')));
    // The vtable pointer is a member like any other; gcc names it _vptr.X,
    // clang _vptr$X.
    ASSERT_EQ(names.size(), 5u) << ::testing::PrintToString(got.leaves);
    EXPECT_EQ(names[0].rfind("g_virtual._vptr", 0), 0u) << names[0];
    EXPECT_EQ(std::vector<std::string>(got.leaves.begin() + 1, got.leaves.end()),
              (std::vector<std::string>{"g_virtual.own +8 4 0x0", "g_plain.b1 +0 4 0x0", "g_plain.b2 +4 4 0x0",
                                        "g_plain.p +8 4 0x0"}));
    EXPECT_EQ(got.warnings, std::vector<std::string>{"g_virtual: the members of its virtual base struct Base are left "
                                                     "out: their place in the object is known only at run time"});
  }
}
