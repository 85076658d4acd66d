// A firmware linked with its unused sections removed (tests/fixtures/
// firmware.c): the variables the linker removed keep address 0 in the debug
// information, where the flash holds the vector table. They are left out with
// a note, never exported at 0; a variable that a data section at 0 holds is.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "studio/tests/StudioFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestEnv.h"

namespace q7::studio::test {
namespace {

namespace fs = std::filesystem;
using q7::test::readFile;

struct Toolchain {
  const char* name;
  std::vector<std::string> command; // compiler and its flags, before -T, -o and the source
};

const std::vector<Toolchain>& toolchains() {
  static const std::vector<Toolchain> all = {
      {"gcc", {"gcc", "-ffreestanding", "-nostdlib", "-static", "-no-pie", "-Wl,--build-id=none"}},
      {"clang for a Cortex-M4 with lld",
       {"clang", "--target=arm-none-eabi", "-mcpu=cortex-m4", "-mthumb", "-ffreestanding", "-nostdlib", "-fuse-ld=lld"}},
  };
  return all;
}

// Flash and RAM where the memory map puts them, the vector table first.
std::string linkerScript(const char* flash, const char* ram) {
  return std::string("ENTRY(reset_handler)\nMEMORY { FLASH (rx) : ORIGIN = ") + flash +
         ", LENGTH = 64K\n  RAM (rwx) : ORIGIN = " + ram +
         ", LENGTH = 16K }\n"
         "SECTIONS {\n  .vectors : { KEEP(*(.vectors)) } > FLASH\n  .text : { *(.text*) *(.rodata*) } > FLASH\n"
         "  .data : { *(.data*) } > RAM AT > FLASH\n  .bss : { *(.bss*) *(COMMON) } > RAM\n"
         "  /DISCARD/ : { *(.note*) *(.eh_frame*) }\n}\n";
}

class RemovedVariablesTest : public ::testing::Test {
protected:
  // firmware.elf built by the toolchain with that memory map; false, with a
  // line that says why, when the toolchain cannot build it here.
  bool build(const Toolchain& toolchain, const char* flash, const char* ram, const char* more = nullptr) {
    q7::test::writeFile(dir / "firmware.ld", linkerScript(flash, ram));
    std::vector<std::string> args(toolchain.command.begin() + 1, toolchain.command.end());
    for (const char* flag : {"-g", "-O0", "-ffunction-sections", "-fdata-sections", "-Wl,--gc-sections"}) args.push_back(flag);
    args.insert(args.end(), {"-Wl,-T," + (dir / "firmware.ld").string(), "-o", (dir / "firmware.elf").string(),
                             (q7::test::sourceDir() / "studio/tests/fixtures/firmware.c").string()});
    if (more) args.push_back((q7::test::sourceDir() / "studio/tests/fixtures" / more).string());
    const q7::test::RunResult run = q7::test::runProgram(toolchain.command.front(), args);
    if (run.exitCode == 0) return true;
    std::printf("skipped %s: it cannot build the fixture here (%s)\n", toolchain.name,
                q7::test::firstLineOf(run.err).c_str());
    return false;
  }

  q7::test::RunResult exportAll() const {
    return runStudio(dir.path(), {"--elf", "firmware.elf", "--export", "all.a2l", "--add", "*"});
  }

  q7::test::TempDir dir;
};

const char* const kRemovedNote =
    "note: DWARF: 3 variable(s) at address 0, left out as removed by the linker: unused_counter unused_table "
    "unused_bss\n";

TEST_F(RemovedVariablesTest, VariablesTheLinkerRemovedAreNotExportedAtTheVectorTable) {
  for (const Toolchain& toolchain : toolchains()) {
    SCOPED_TRACE(toolchain.name);
    if (!build(toolchain, "0", "0x20000000")) continue;
    const auto run = exportAll();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "0 address(es), 0 type(s), 0 bit mask(s), 0 conversion(s), 0 kind change(s), 6 object(s) added "
                       "-> all.a2l\n");
    EXPECT_EQ(run.err, kRemovedNote);
    const std::string text = readFile(dir / "all.a2l");
    EXPECT_EQ(text.find("unused"), std::string::npos) << text;
    EXPECT_EQ(text.find("ECU_ADDRESS 0x00000000"), std::string::npos) << text;

    // Without its symbol table, the read-only section at 0 tells the same.
    const auto stripped = q7::test::runProgram(
        "llvm-objcopy", {"--remove-section=.symtab", "--remove-section=.strtab", (dir / "firmware.elf").string()});
    if (stripped.exitCode != 0) {
      std::printf("skipped the file without its symbol table: llvm-objcopy cannot write it here (%s)\n",
                  q7::test::firstLineOf(stripped.err).c_str());
      continue;
    }
    const auto again = exportAll();
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.err, kRemovedNote);
    EXPECT_EQ(readFile(dir / "all.a2l"), text);
  }
}

// Where RAM starts at 0 the first variable of its data section lies there.
TEST_F(RemovedVariablesTest, AVariableThatADataSectionAtZeroHoldsIsExported) {
  for (const Toolchain& toolchain : toolchains()) {
    SCOPED_TRACE(toolchain.name);
    if (!build(toolchain, "0x08000000", "0")) continue;
    const auto run = exportAll();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, kRemovedNote);
    const std::string text = readFile(dir / "all.a2l");
    EXPECT_NE(text.find("/begin MEASUREMENT kept_counter \"uint32_t\"\n      ULONG NO_COMPU_METHOD 0 0 0 4294967295\n"
                        "      ECU_ADDRESS 0x00000000\n"),
              std::string::npos)
        << text;
  }
}

// A removed static of another file, of the name of the variable at 0, is
// no copy of it: removed, and said to be.
TEST_F(RemovedVariablesTest, ARemovedStaticOfTheNameOfTheVariableAtZeroIsNamed) {
  for (const Toolchain& toolchain : toolchains()) {
    SCOPED_TRACE(toolchain.name);
    if (!build(toolchain, "0x08000000", "0", "firmware_twin.c")) continue;
    const auto run = exportAll();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "note: DWARF: 4 variable(s) at address 0, left out as removed by the linker: unused_counter "
                       "unused_table unused_bss kept_counter\n");
    const std::string text = readFile(dir / "all.a2l");
    EXPECT_NE(text.find("/begin MEASUREMENT kept_counter \"uint32_t\"\n      ULONG NO_COMPU_METHOD 0 0 0 4294967295\n"
                        "      ECU_ADDRESS 0x00000000\n"),
              std::string::npos)
        << text;
  }
}

} // namespace
} // namespace q7::studio::test
