#include "elf/bench/GeneratedProgram.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/support/bench/BenchSupport.h"

namespace q7::bench {

// 2,000 structure types: the first 100 hold only scalars and bit-fields,
// the others add a two-dimensional array and an array of one of the first.
void writeGeneratedProgram(const std::filesystem::path& path, int arrayElements) {
  std::ofstream out(path);
  out << "#include <stdint.h>\n";
  const char* scalars[] = {"uint8_t", "int16_t", "uint32_t", "float", "double", "int64_t"};
  for (int k = 0; k < 2000; ++k) {
    out << "struct t" << k << " {\n";
    for (int m = 0; m < 4; ++m) out << "  " << scalars[(k + m) % 6] << " s" << m << ";\n";
    out << "  unsigned b0 : " << 1 + k % 7 << ";\n  unsigned b1 : 5;\n  int b2 : 3;\n";
    if (k >= 100) {
      out << "  int16_t arr[" << 2 + k % 3 << "][4];\n";
      out << "  struct t" << k % 100 << " inner[2];\n";
    }
    out << "};\n";
  }
  for (int i = 0; i < 20000; ++i) {
    if (i % 10 == 0) {
      out << "struct t" << i % 2000 << " g" << i << "[" << arrayElements << "];\n";
    } else if (i % 10 == 1) {
      out << "static uint32_t g" << i << "[8];\n";
    } else {
      out << "struct t" << i % 2000 << " g" << i << ";\n";
    }
  }
  out << "uint32_t* keep(int i) { switch (i) {\n";
  for (int i = 1; i < 20000; i += 10) out << "  case " << i << ": return g" << i << ";\n";
  out << "  } return 0; }\nint main(void) { return keep(0) != 0; }\n";
}

std::filesystem::path buildGeneratedProgram(const std::filesystem::path& folder, std::string& command, int arrayElements) {
  const std::filesystem::path source = folder / "generated.c";
  const std::filesystem::path program = folder / "generated";
  writeGeneratedProgram(source, arrayElements);
  // $CC may carry options of its own ("gcc -m32"): its words, as make splits them.
  const char* cc = std::getenv("CC");
  std::vector<std::string> args;
  std::istringstream words(cc != nullptr && *cc != '\0' ? cc : "cc");
  for (std::string word; words >> word;) args.push_back(word);
  // The folder is mapped to "." as reproducible builds do, so the unit name
  // does not carry the random temporary folder.
  args.insert(args.end(), {"-g", "-O0", "-w", "-ffile-prefix-map=" + folder.string() + "=.", "-o", program.string(),
                           source.string()});
  command.clear();
  for (const std::string& arg : args) command += (command.empty() ? "" : " ") + arg;
  if (!runChild(args).succeeded) return {};
  return program;
}

} // namespace q7::bench
