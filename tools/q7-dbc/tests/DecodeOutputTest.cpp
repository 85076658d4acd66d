// q7-dbc --decode writes byte for byte what a plain decoder with printf
// ("%X %s", " %s=%.10g") writes: on a generated DBC with signals of every
// kind and on every published DBC, for random payloads.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "dbc/DbcReader.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestEnv.h"

namespace q7::test {
namespace {

// The reference: the decoder as it was, one printf per piece.
std::string referenceLine(const dbc::Message& message, std::uint32_t id, std::span<const std::uint8_t> payload) {
  char text[512];
  std::snprintf(text, sizeof text, "%X %s", static_cast<unsigned>(id), message.name.c_str());
  std::string line = text;
  for (const auto& signal : message.signals) {
    if (!message.signalPresent(signal, payload)) continue;
    std::snprintf(text, sizeof text, " %s=%.10g", signal.name.c_str(),
                  signal.decode(payload) * signal.factor + signal.offset);
    line += text;
  }
  return line + "\n";
}

std::string hexBytes(std::span<const std::uint8_t> bytes) {
  std::string out;
  char text[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(text, sizeof text, "%02X", b);
    out += text;
  }
  return out;
}

// Messages with signals of every layout the decoder treats apart: Intel and
// Motorola, signed, unsigned, float and double, 1 to 64 bits, within eight
// bytes and across more, multiplexed, with value tables, on 8- and 64-byte
// payloads, scaled by all sorts of factors.
std::string generatedDbc(std::mt19937_64& random) {
  const char* factors[] = {"1", "0.1", "0.25", "0.01", "-0.5", "3.3333333333e-2", "1e-06", "1e10", "0.0625", "7"};
  const char* offsets[] = {"0", "-40", "0.5", "-273.15", "1000000", "1e-5"};
  std::string dbc = "VERSION \"\"\n\nBS_:\n\nBU_: A B\n\n";
  std::string extra;
  for (int m = 0; m < 40; ++m) {
    const bool fd = m % 4 == 3;
    const int size = fd ? 64 : 8;
    const std::uint64_t raw = m % 3 == 0 ? (0x80000000u | (0x1000u + m)) : 0x100u + m;
    dbc += "BO_ " + std::to_string(raw) + " M" + std::to_string(m) + ": " + std::to_string(size) + " A\n";
    const bool multiplexed = m % 5 == 1;
    if (multiplexed) dbc += " SG_ Mux M : 0|4@1+ (1,0) [0|0] \"\" B\n";
    for (int s = 0; s < 12; ++s) {
      const bool motorola = random() % 2;
      const int length = s == 0 ? 64 : s == 1 ? 32 : static_cast<int>(random() % 64) + 1;
      const int start = static_cast<int>(random() % (size * 8));
      std::string name = "S" + std::to_string(s);
      std::string mux;
      if (multiplexed && s % 2) mux = " m" + std::to_string(random() % 3);
      dbc += " SG_ " + name + mux + " : " + std::to_string(start) + "|" + std::to_string(length) + "@" +
             (motorola ? "0" : "1") + (random() % 2 ? "-" : "+") + " (" + factors[random() % std::size(factors)] +
             "," + offsets[random() % std::size(offsets)] + ") [0|0] \"\" B\n";
      if (length == 32 && random() % 2) extra += "SIG_VALTYPE_ " + std::to_string(raw) + " " + name + " : 1;\n";
      if (length == 64 && random() % 2) extra += "SIG_VALTYPE_ " + std::to_string(raw) + " " + name + " : 2;\n";
      if (s == 5) extra += "VAL_ " + std::to_string(raw) + " " + name + " 0 \"zero\" 1 \"one\" ;\n";
    }
    dbc += "\n";
  }
  return dbc + extra;
}

struct Log {
  std::string text;
  std::string expected;
};

// Random frames of the database's messages (and of none), in the line forms
// candump writes, with the reference output.
Log makeLog(const dbc::Database& database, std::mt19937_64& random, std::size_t frames) {
  Log log;
  for (std::size_t i = 0; i < frames; ++i) {
    const dbc::Message& message = database.messages[random() % database.messages.size()];
    std::size_t length = message.size;
    if (random() % 8 == 0) length = random() % (length + 1); // short frames leave signals out
    const bool fd = length > 8 || (message.size > 8 && random() % 2);
    if (fd) {
      static const std::size_t kFdLengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
      std::size_t rounded = 64;
      for (std::size_t l : kFdLengths)
        if (l >= length) {
          rounded = l;
          break;
        }
      length = rounded;
    }
    std::vector<std::uint8_t> payload(length);
    for (auto& b : payload) b = static_cast<std::uint8_t>(random());
    const bool known = random() % 16 != 0;
    const std::uint32_t id = known ? message.id : (message.extended ? 0x1FFFFFFFu : 0x7FFu);
    char idText[16];
    std::snprintf(idText, sizeof idText, message.extended ? "%08X" : "%03X", static_cast<unsigned>(id));
    const std::string token = std::string(idText) + (fd ? "##" + std::to_string(random() % 4) : "#") + hexBytes(payload);
    switch (random() % 4) {
    case 0: log.text += token + "\n"; break;
    case 1: log.text += "(1700000000.000000) can0 " + token + "\n"; break;
    case 2: log.text += "  (1700000000.123456)  vcan1  " + token + "  \r\n"; break;
    default: log.text += "# comment\n\n" + token + "\n"; break;
    }
    if (known && database.findMessage(id, message.extended) == &message) log.expected += referenceLine(message, id, payload);
  }
  return log;
}

void expectSameOutput(const std::filesystem::path& dbcPath, std::size_t frames, std::uint64_t seed) {
  auto loaded = dbc::load(dbcPath);
  ASSERT_TRUE(loaded) << loaded.error().message;
  std::mt19937_64 random(seed);
  const Log log = makeLog(loaded.value(), random, frames);
  TempDir dir;
  writeFile(dir / "frames.log", log.text);
  const auto result = runProgram(binDir() / "q7-dbc", {dbcPath.string(), "--decode", (dir / "frames.log").string()});
  EXPECT_EQ(result.exitCode, 0) << result.err.substr(0, 500);
  ASSERT_EQ(result.out.size(), log.expected.size()) << dbcPath;
  EXPECT_TRUE(result.out == log.expected) << dbcPath; // no diff of megabytes
  for (std::size_t i = 0; i < result.out.size(); ++i) {
    if (result.out[i] == log.expected[i]) continue;
    const std::size_t line = log.expected.rfind('\n', i) + 1;
    ADD_FAILURE() << "first difference:\n" << result.out.substr(line, 300) << "\nexpected:\n"
                  << log.expected.substr(line, 300);
    break;
  }
}

TEST(DecodeOutput, SameAsPrintfOnEveryKindOfSignal) {
  std::mt19937_64 random(22);
  TempDir dir;
  writeFile(dir / "kinds.dbc", generatedDbc(random));
  expectSameOutput(dir / "kinds.dbc", 100000, 23);
}

TEST(DecodeOutput, SameAsPrintfOnThePublishedFiles) {
  std::uint64_t seed = 1;
  for (const auto& entry : std::filesystem::directory_iterator(repoTestdataDir() / "dbc"))
    if (entry.path().extension() == ".dbc") expectSameOutput(entry.path(), 5000, ++seed);
}

// Standard input in pieces, as a live pipe gives it, and a last line
// without a line feed.
TEST(DecodeOutput, InputInPiecesAndWithoutFinalLineFeed) {
  std::mt19937_64 random(5);
  TempDir dir;
  writeFile(dir / "kinds.dbc", generatedDbc(random));
  auto loaded = dbc::load(dir / "kinds.dbc");
  ASSERT_TRUE(loaded);
  Log log = makeLog(loaded.value(), random, 3000);
  while (!log.text.empty() && (log.text.back() == '\n' || log.text.back() == '\r')) log.text.pop_back();
  ChildProcess::Options options;
  options.stdinText = log.text;
  const auto result = runProgram(binDir() / "q7-dbc", {(dir / "kinds.dbc").string(), "--decode", "-"}, options);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_TRUE(result.out == log.expected);
}

} // namespace
} // namespace q7::test
