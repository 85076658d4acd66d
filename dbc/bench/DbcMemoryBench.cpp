// Peak memory of reading a large DBC file, per byte of the file, for two
// generated files: the messages of a published file repeated under fresh
// identifiers, and dense short signal lines. Each file is read by a fresh
// process, so its peak is the reader's own. Run from a Release build.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "dbc/DbcReader.h"
#include "tests/support/bench/BenchSupport.h"

namespace {

// Only printed beside the measured figure: at 8.0, a file of 100 MB may peak at 800 MB. Going over
// it does not change the exit status.
constexpr double kGoalBytesPerByte = 8.0;

// Every "BO_" block of the text (its line and the indented lines after it).
std::vector<std::string> messageBlocks(const std::string& text) {
  std::vector<std::string> blocks;
  std::istringstream lines(text);
  std::string line;
  // The newest block stays open until it holds an empty line, seen as two line feeds in a row.
  // Indented lines after that belong to some other statement and no longer join it.
  while (std::getline(lines, line)) {
    if (line.rfind("BO_ ", 0) == 0) {
      blocks.push_back(line + "\n");
    } else if (!blocks.empty() && !line.empty() && (line[0] == ' ' || line[0] == '\t') &&
               blocks.back().find("\n\n") == std::string::npos) {
      blocks.back() += line + "\n";
    } else if (!blocks.empty()) {
      blocks.back() += "\n"; // ends the block
    }
  }
  // A block may end in several line feeds, because each later line that is not part of a message
  // adds one more. writeRepeated trims them.
  return blocks;
}

// Cycles through the messages of the source until `bytes` are written, so the result may exceed
// that size by part of one message. Returns false if the source cannot be opened or has no "BO_"
// line, which also keeps the modulo below from dividing by zero.
bool writeRepeated(const std::filesystem::path& source, const std::filesystem::path& target, std::size_t bytes) {
  std::ifstream in(source, std::ios::binary);
  if (!in) return false;
  std::stringstream content;
  content << in.rdbuf();
  const std::string text = content.str();
  const std::vector<std::string> blocks = messageBlocks(text);
  if (blocks.empty()) return false;
  std::ofstream out(target, std::ios::binary);
  std::size_t written = 0;
  std::string head = "VERSION \"\"\n\nNS_ :\n\tCM_\n\nBS_:\n\nBU_: A B C\n\n";
  out << head;
  written += head.size();
  for (std::uint64_t n = 1; written < bytes; ++n) {
    const std::string& block = blocks[n % blocks.size()];
    // "BO_ <id> <name>:" with a fresh extended identifier and name.
    const std::size_t idEnd = block.find(' ', 4);
    const std::size_t colon = block.find(':', idEnd);
    // With n = 1, "BO_ 100 Msg: 8 X" becomes "BO_ 2147483649 Msg_1: 8 X". The top bit marks the
    // identifier as extended and n fills the bits below it, so no two messages share an
    // identifier.
    const std::uint64_t id = 0x80000000u | n;
    std::string piece = "BO_ " + std::to_string(id) + block.substr(idEnd, colon - idEnd) + "_" + std::to_string(n) +
                        block.substr(colon, block.find_last_not_of('\n') + 1 - colon) + "\n";
    piece += "CM_ BO_ " + std::to_string(id) + " \"message " + std::to_string(n) + "\";\n";
    piece += "BA_ \"GenMsgCycleTime\" BO_ " + std::to_string(id) + " 100;\n\n";
    out << piece;
    written += piece.size();
  }
  // A stream keeps its failure state, so this one check after the flush also covers the writes in
  // the loop.
  return static_cast<bool>(out.flush());
}

// A message with its eight signals takes a little over 300 bytes, so 100 MB hold roughly 310,000
// messages and 2.5 million signals.
bool writeDense(const std::filesystem::path& target, std::size_t bytes) {
  std::ofstream out(target, std::ios::binary);
  std::size_t written = 0;
  out << "VERSION \"\"\n\nBS_:\n\nBU_: A B\n\n";
  for (std::uint64_t n = 1; written < bytes; ++n) {
    std::string piece = "BO_ " + std::to_string(0x80000000u | n) + " M" + std::to_string(n) + ": 8 A\n";
    // The signals tile the 64 bits without a gap: k = 7 covers bits 56 to 63. None overlap, so no
    // overlap warning adds to the memory measured.
    for (int k = 0; k < 8; ++k)
      piece += " SG_ S" + std::to_string(k) + " : " + std::to_string(k * 8) + "|8@1+ (1,0) [0|255] \"\" B\n";
    out << piece;
    written += piece.size();
  }
  return static_cast<bool>(out.flush());
}

// Reads the file in a fresh process and returns its peak resident memory in bytes.
long long peakOfLoad(const char* self, const std::filesystem::path& file) {
  const q7::bench::ChildRun run = q7::bench::runChild({self, "--load", file.string()});
  if (!run.succeeded) return -1;
  // Linux gives ru_maxrss in kilobytes, hence the factor; -1 above stands for a failed child.
  return static_cast<long long>(run.usage.ru_maxrss) * 1024;
}

int report(const char* self, const char* label, const std::filesystem::path& file) {
  const auto size = static_cast<double>(std::filesystem::file_size(file));
  const long long peak = peakOfLoad(self, file);
  if (peak < 0) {
    std::fprintf(stderr, "reading %s failed\n", file.c_str());
    return 1;
  }
  std::printf("%s: %.0f MB of DBC, peak memory %.0f MB: %.2f bytes per byte (goal: at most %.0f)\n", label,
              size / 1e6, static_cast<double>(peak) / 1e6, static_cast<double>(peak) / size, kGoalBytesPerByte);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  std::size_t megabytes = 100;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf("q7-bench-dbc-memory - peak memory of reading large generated DBC files\n"
                  "usage: q7-bench-dbc-memory [--megabytes N] [DBC]\n"
                  "  --megabytes N  size of each generated file (default 100)\n"
                  "  DBC            the file whose messages are repeated (default: the published\n"
                  "                 ford_lincoln_base_pt.dbc)\n");
      return 0;
    }
    // This is the child's side of peakOfLoad. It has to return before the generating part below,
    // or each child would start children of its own.
    if (arg == "--load" && i + 1 < argc) {
      auto database = q7::dbc::load(argv[i + 1]);
      if (!database) {
        std::fprintf(stderr, "%s\n", database.error().text().c_str());
        return 1;
      }
      return 0;
    }
  }
  std::filesystem::path source = Q7_BENCH_DBC_FILE;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--megabytes" && i + 1 < argc) {
      megabytes = std::strtoull(argv[++i], nullptr, 10);
    } else {
      source = arg;
    }
  }
  const q7::bench::TempDir temp;
  const std::filesystem::path& folder = temp.path();
  // On Linux this link names the running binary, whatever the working directory or argv[0].
  const char* self = "/proc/self/exe";
  int failed = 0;
  if (!writeRepeated(source, folder / "repeated.dbc", megabytes * 1000000)) {
    std::fprintf(stderr, "cannot generate from %s\n", source.c_str());
    failed = 1;
  } else {
    failed |= report(self, "repeated published messages", folder / "repeated.dbc");
  }
  // Removed before the second file is written, so that only one of the large files takes up disk
  // space at a time.
  std::filesystem::remove(folder / "repeated.dbc");
  if (!writeDense(folder / "dense.dbc", megabytes * 1000000)) {
    failed = 1;
  } else {
    failed |= report(self, "dense short signals", folder / "dense.dbc");
  }
  // Failures are gathered, so a failed first file does not keep the second from being measured.
  return failed;
}
