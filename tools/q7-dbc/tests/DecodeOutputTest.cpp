// q7-dbc --decode writes byte for byte what a plain decoder with printf
// writes ("%X %s", " %s=" and the value: "%.10g" where that holds every
// digit the value has, else all its digits): on a generated DBC with signals
// of every kind and on every published DBC, for random payloads.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dbc/DbcReader.h"
#include "platform/CanFrame.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestEnv.h"

namespace q7::test {
namespace {

__extension__ typedef __int128 Int128;

std::string printed(const char* format, int precision, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, precision, value);
  return text;
}

std::string digitsOf(Int128 magnitude) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  return digits;
}

std::size_t significant(const std::string& digits) {
  const std::size_t last = digits.find_last_not_of('0');
  return last == std::string::npos ? 1 : last + 1;
}

// The fewest decimals 0 .. 8 that print the number back exactly, and the
// number times 10^that as an integer, read from the printed text; none when
// it needs more.
std::optional<std::pair<int, long long>> fewDecimals(double number) {
  for (int decimals = 0; decimals <= 8; ++decimals) {
    if (!(std::fabs(number) * std::pow(10.0, decimals) < 1e15)) return std::nullopt;
    std::string text = printed("%.*f", decimals, number);
    if (std::strtod(text.c_str(), nullptr) != number) continue;
    text.erase(std::remove(text.begin(), text.end(), '.'), text.end());
    return std::make_pair(decimals, std::stoll(text));
  }
  return std::nullopt;
}

// The reference value text: "%.10g" where that holds every digit the value
// has. Otherwise an unscaled integer in full; a scaled one as the decimal
// its raw value, factor and offset make, down to their last decimal (at
// most 17 digits but for whole numbers, and so at most 30 digits), or,
// where they have many decimals, rounded at the decade of the factor's first
// digit (at most 17 digits); a double signal with the digits of its shortest
// text that reads back.
std::string referenceValue(const dbc::Signal& signal, std::span<const std::uint8_t> payload) {
  const double value = signal.decode(payload) * signal.factor + signal.offset;
  const std::string ten = printed("%.*g", 10, value);
  if (signal.valueType == dbc::ValueType::Double) {
    int digits = 1;
    while (digits < 17 && std::strtod(printed("%.*g", digits, value).c_str(), nullptr) != value) ++digits;
    return digits <= 10 || !std::isfinite(value) ? ten : printed("%.*g", digits, value);
  }
  const bool integer = signal.valueType == dbc::ValueType::Unsigned || signal.valueType == dbc::ValueType::Signed;
  if (!integer || signal.length < 1 || signal.length > 64) return ten;
  const std::uint64_t bits = signal.rawBits(payload);
  const Int128 raw = signal.valueType == dbc::ValueType::Signed && signal.length < 64 && (bits >> (signal.length - 1)) & 1
                         ? static_cast<Int128>(bits) - (Int128{1} << signal.length)
                     : signal.valueType == dbc::ValueType::Signed && signal.length == 64
                         ? static_cast<Int128>(static_cast<std::int64_t>(bits))
                         : static_cast<Int128>(bits);
  const auto factor = fewDecimals(signal.factor);
  const auto offset = fewDecimals(signal.offset);
  const bool unscaled = signal.factor == 1.0 && signal.offset == 0.0 && !std::signbit(signal.offset);
  if (unscaled) {
    const std::string digits = digitsOf(raw < 0 ? -raw : raw);
    return significant(digits) <= 10 ? ten : (raw < 0 ? "-" : "") + digits;
  }
  const double rawMax = std::ldexp(1.0, signal.valueType == dbc::ValueType::Signed ? signal.length - 1 : signal.length);
  if (factor && offset) {
    const int decimals = std::max(factor->first, offset->first);
    const Int128 f = Int128{factor->second} * static_cast<Int128>(std::llround(std::pow(10.0, decimals - factor->first)));
    const Int128 o = Int128{offset->second} * static_cast<Int128>(std::llround(std::pow(10.0, decimals - offset->first)));
    if (rawMax * std::fabs(static_cast<double>(f)) + std::fabs(static_cast<double>(o)) < 1e30) {
      const Int128 exact = raw * f + o;
      const std::string digits = digitsOf(exact < 0 ? -exact : exact);
      if (significant(digits) <= 10) return ten;
      if (decimals > 0 && digits.size() > 17) return printed("%.*g", 17, value);
      std::string text = (exact < 0 ? "-" : "") + digits.substr(0, digits.size() - static_cast<std::size_t>(decimals));
      std::string fraction = digits.substr(digits.size() - static_cast<std::size_t>(decimals));
      while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
      return fraction.empty() ? text : text + "." + fraction;
    }
  }
  if (!std::isfinite(value) || value == 0.0) return ten;
  int resolved = signal.factor == 0.0 ? 0 : std::max(0, -static_cast<int>(std::floor(std::log10(std::fabs(signal.factor)))));
  if (offset) resolved = std::max(resolved, offset->first);
  const int digits = static_cast<int>(std::floor(std::log10(std::fabs(value)))) + 1 + resolved;
  if (digits <= 10) return ten;
  const int precision = std::min(digits, 17);
  const std::string mantissa = printed("%.*e", precision - 1, std::fabs(value));
  if (mantissa.substr(0, mantissa.find('e')).find_first_not_of('0', 11) == std::string::npos) return ten;
  return printed("%.*g", precision, value);
}

// The reference: a plain decoder, one printf per piece.
std::string referenceLine(const dbc::Message& message, std::uint32_t id, std::span<const std::uint8_t> payload) {
  char text[512];
  std::snprintf(text, sizeof text, "%X %s", static_cast<unsigned>(id), message.name.c_str());
  std::string line = text;
  for (const auto& signal : message.signals) {
    if (!message.signalPresent(signal, payload)) continue;
    line += " " + signal.name + "=" + referenceValue(signal, payload);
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
  EXPECT_EQ(result.out.size(), log.expected.size()) << dbcPath;
  EXPECT_TRUE(result.out == log.expected) << dbcPath; // no diff of megabytes
  for (std::size_t i = 0; i < std::min(result.out.size(), log.expected.size()); ++i) {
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

// The frame token as the decoder defines it: the blank-separated token
// around the line's last '#'.
std::string_view referenceToken(std::string_view line) {
  const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  const std::size_t hash = line.rfind('#');
  if (hash == std::string_view::npos) return {};
  std::size_t start = hash;
  while (start > 0 && !blank(line[start - 1])) --start;
  std::size_t end = hash + 1;
  while (end < line.size() && !blank(line[end])) ++end;
  return line.substr(start, end - start);
}

// Lines near the common candump form, mutated by a byte that hex parsing
// or the search for the token could mistake (letters past F, neighbours of
// the digits, control bytes, bytes above 0x7F, separators, '#', 'R'),
// dropped or doubled bytes, and identifiers out of range: decoded exactly
// as the general frame parser reads them.
// candump writes an error frame with CAN_ERR_FLAG (0x20000000) in an
// identifier of eight digits.
bool isErrorFrameNotation(std::string_view token) {
  if (token.find('#') != 8) return false;
  unsigned long id = 0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + 8, id, 16);
  return error == std::errc() && end == token.data() + 8 && (id & 0x20000000ul) != 0 && id <= 0x3FFFFFFFul;
}

TEST(DecodeOutput, OddTokensAsTheFrameParserReadsThem) {
  std::mt19937_64 random(31);
  TempDir dir;
  writeFile(dir / "kinds.dbc", generatedDbc(random));
  auto loaded = dbc::load(dir / "kinds.dbc");
  ASSERT_TRUE(loaded);
  const dbc::Database& database = loaded.value();
  const std::string tricky = std::string("GgZz@`/:;.# R#\t\r\x01\x10\x19\x1F\x7F\x80\xC6\xE6\xB0") + '\0';
  const char* prefixes[] = {"", "(1700000000.000000) can0 ", "(1.5)\tvcan0\t", "x\x01", "ab#cd ", " \x19 "};
  std::string text;
  std::string expected;
  std::string expectedErrors; // the parser's messages and the count of frames of no message
  std::size_t unknown = 0;
  std::size_t invalid = 0;
  std::size_t errorFrames = 0;
  std::size_t firstErrorFrame = 0;
  for (int i = 0; i < 20000; ++i) {
    const dbc::Message& message = database.messages[random() % database.messages.size()];
    char idText[16];
    std::uint32_t id = message.id;
    if (random() % 10 == 0) id = message.extended ? 0x20000000u + message.id : 0x800u + (message.id & 0xFF);
    std::snprintf(idText, sizeof idText, message.extended ? "%08X" : "%03X", static_cast<unsigned>(id));
    std::string token = std::string(idText) + "#";
    const std::size_t bytes = random() % 10;
    for (std::size_t b = 0; b < bytes; ++b) {
      char pair[3];
      std::snprintf(pair, sizeof pair, random() % 2 ? "%02X" : "%02x", static_cast<unsigned>(random() & 0xFF));
      token += pair;
    }
    const int mutations = static_cast<int>(random() % 3);
    for (int m = 0; m < mutations && !token.empty(); ++m) {
      const std::size_t at = random() % token.size();
      switch (random() % 3) {
      case 0: token[at] = tricky[random() % tricky.size()]; break;
      case 1: token.erase(at, 1); break;
      default: token.insert(at, 1, token[at]); break;
      }
    }
    const std::string line = prefixes[random() % std::size(prefixes)] + token + (random() % 4 == 0 ? " \r" : "");
    text += line + "\n";
    const std::string_view frameText = referenceToken(line);
    if (frameText.empty()) continue;
    if (isErrorFrameNotation(frameText)) {
      if (errorFrames++ == 0) firstErrorFrame = static_cast<std::size_t>(i) + 1;
      continue;
    }
    const auto frame = hal::parseFrame(frameText);
    if (!frame) {
      // With its line number, control bytes and backslashes escaped.
      const auto escaped = [](std::string_view piece) {
        std::string text;
        for (const char c : piece) {
          const auto byte = static_cast<unsigned>(static_cast<unsigned char>(c));
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", byte);
          text += c == '\\' ? "\\\\" : byte < 0x20 || byte == 0x7F ? std::string(hex) : std::string(1, c);
        }
        return text;
      };
      expectedErrors += "line " + std::to_string(i + 1) + ": " + escaped(frameText) + ": " +
                        escaped(frame.error().text()) + "\n";
      ++invalid;
      continue;
    }
    const dbc::Message* found = database.findMessage(frame.value().id, frame.value().isExtended());
    if (found == nullptr) {
      ++unknown;
      continue;
    }
    const std::size_t length = frame.value().isRemote() ? 0 : frame.value().length;
    expected += referenceLine(*found, frame.value().id, std::span(frame.value().data.data(), length));
  }
  writeFile(dir / "frames.log", text);
  const auto result = runProgram(binDir() / "q7-dbc", {(dir / "kinds.dbc").string(), "--decode", (dir / "frames.log").string()});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_GT(expected.size(), 100000u); // most lines still hold frames
  // After the DBC's warnings.
  expectedErrors += std::to_string(invalid) + " invalid line(s)\n" + std::to_string(unknown) + " frame(s) not in the DBC\n";
  ASSERT_GT(errorFrames, 0u); // extended identifiers with 0x20000000 added, as candump writes error frames
  expectedErrors += std::to_string(errorFrames) + " error frame(s), which carry no signals (the first in line " +
                    std::to_string(firstErrorFrame) + ")\n";
  EXPECT_TRUE(result.err.size() >= expectedErrors.size() &&
              result.err.compare(result.err.size() - expectedErrors.size(), expectedErrors.size(), expectedErrors) == 0);
  EXPECT_TRUE(result.out == expected);
  for (std::size_t i = 0; i < std::min(result.out.size(), expected.size()); ++i) {
    if (result.out[i] == expected[i]) continue;
    const std::size_t line = expected.rfind('\n', i) + 1;
    ADD_FAILURE() << "first difference:\n" << result.out.substr(line, 300) << "\nexpected:\n" << expected.substr(line, 300);
    break;
  }
}

// Scaled signals of few decimals are written from integers where the
// doubles the codec computes round to them: raw values around the one where
// factor and offset cancel (the doubles keep a trace of their rounding
// there), around powers of ten, at the ends of the raw range, for factors
// and offsets that no double holds exactly, up to 8 decimals, signed and
// unsigned, of 1 to 52 bits.
TEST(DecodeOutput, ScaledValuesNearCancellationAsPrintfWritesThem) {
  struct Scaled {
    const char* factor;
    const char* offset;
    int length;
    bool isSigned;
  };
  const Scaled cases[] = {{"0.01", "-273.15", 16, false}, {"0.1", "-40", 12, false},   {"0.05", "-1000", 16, false},
                          {"0.001", "-32.768", 16, false}, {"-0.1", "3276.8", 16, true}, {"0.0002", "-6.5", 16, false},
                          {"1e-08", "-0.00032768", 16, false}, {"0.3", "-0.9", 8, true}, {"0.7", "-7000.7", 52, false},
                          {"0.01", "-1e+06", 52, true}, {"2.5e-05", "-0.5", 32, false}, {"0.1", "0", 1, false},
                          {"0.123", "-12.3", 20, true}, {"1e-06", "-1e-06", 24, false}};
  std::string dbc = "VERSION \"\"\n\nBS_:\n\nBU_: A\n\n";
  for (std::size_t m = 0; m < std::size(cases); ++m)
    dbc += "BO_ " + std::to_string(0x200 + m) + " S" + std::to_string(m) + ": 8 A\n SG_ V : 0|" +
           std::to_string(cases[m].length) + "@1" + (cases[m].isSigned ? "-" : "+") + " (" + cases[m].factor + "," +
           cases[m].offset + ") [0|0] \"\" A\n\n";
  TempDir dir;
  writeFile(dir / "scaled.dbc", dbc);
  auto loaded = dbc::load(dir / "scaled.dbc");
  ASSERT_TRUE(loaded);
  std::mt19937_64 random(41);
  std::string text;
  std::string expected;
  for (std::size_t m = 0; m < std::size(cases); ++m) {
    const dbc::Message& message = loaded.value().messages[m];
    const dbc::Signal& signal = message.signals[0];
    const int length = cases[m].length;
    const auto lowest = cases[m].isSigned ? -(std::int64_t{1} << (length - 1)) : std::int64_t{0};
    const auto highest = cases[m].isSigned ? (std::int64_t{1} << (length - 1)) - 1 : (std::int64_t{1} << length) - 1;
    std::vector<std::int64_t> raws = {lowest, lowest + 1, highest - 1, highest, 0, 1, -1};
    const auto cancel = static_cast<std::int64_t>(std::llround(-signal.offset / signal.factor));
    for (std::int64_t d = -300; d <= 300; ++d) raws.push_back(cancel + d);
    for (double power = 1e-8; power < 1e12; power *= 10)
      for (double near : {power, -power}) {
        const double raw = std::round((near - signal.offset) / signal.factor);
        if (!(std::fabs(raw) < 0x1p53)) continue;
        for (std::int64_t d = -3; d <= 3; ++d) raws.push_back(static_cast<std::int64_t>(raw) + d);
      }
    for (int i = 0; i < 2000; ++i) raws.push_back(lowest + static_cast<std::int64_t>(random() % (highest - lowest + 1)));
    for (std::int64_t raw : raws) {
      if (raw < lowest || raw > highest) continue;
      std::vector<std::uint8_t> payload(8);
      signal.insertRaw(static_cast<std::uint64_t>(raw), payload);
      char idText[8];
      std::snprintf(idText, sizeof idText, "%03X", static_cast<unsigned>(message.id));
      text += std::string(idText) + "#" + hexBytes(payload) + "\n";
      expected += referenceLine(message, message.id, payload);
    }
  }
  writeFile(dir / "frames.log", text);
  const auto result = runProgram(binDir() / "q7-dbc", {(dir / "scaled.dbc").string(), "--decode", (dir / "frames.log").string()});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(result.out == expected);
  for (std::size_t i = 0; i < std::min(result.out.size(), expected.size()); ++i) {
    if (result.out[i] == expected[i]) continue;
    const std::size_t line = expected.rfind('\n', i) + 1;
    ADD_FAILURE() << "first difference:\n" << result.out.substr(line, 200) << "\nexpected:\n" << expected.substr(line, 200);
    break;
  }
}

// Values with more than ten digits print every digit they have; those that
// "%.10g" prints exactly print as ever.
TEST(DecodeOutput, ValuesOfMoreThanTenDigitsPrintThemAll) {
  const std::string dbc = "VERSION \"\"\n\nBS_:\n\nBU_: A\n\n"
                          "BO_ 256 Counter: 8 A\n SG_ C48 : 0|48@1+ (1,0) [0|0] \"\" A\n\n"
                          "BO_ 257 Big: 8 A\n SG_ U64 : 0|64@1+ (1,0) [0|0] \"\" A\n\n"
                          "BO_ 258 Signed: 8 A\n SG_ S64 : 0|64@1- (1,0) [0|0] \"\" A\n\n"
                          "BO_ 259 Milli: 8 A\n SG_ M40 : 0|40@1+ (0.001,0) [0|0] \"\" A\n\n"
                          "BO_ 260 Tens: 8 A\n SG_ T40 : 0|40@1+ (10,-5) [0|0] \"\" A\n\n"
                          "BO_ 261 Third: 8 A\n SG_ R40 : 0|40@1+ (0.0333333333333,0) [0|0] \"\" A\n\n"
                          "BO_ 262 Real: 8 A\n SG_ D : 0|64@1- (1,0) [0|0] \"\" A\n\n"
                          "SIG_VALTYPE_ 262 D : 2;\n";
  TempDir dir;
  writeFile(dir / "long.dbc", dbc);
  const struct {
    const char* frame;
    const char* line;
  } cases[] = {
      {"100#FFEEDDCCBBAA", "100 Counter C48=187723572702975"},
      {"100#202BCE733A0B", "100 Counter C48=1.23456789e+13"}, // exact in ten digits: as ever
      {"100#FFE30B540200", "100 Counter C48=9999999999"},
      {"101#FFBF04E02B902F89", "101 Big U64=9885278225217929215"},
      {"101#FFFFFFFFFFFFFFFF", "101 Big U64=18446744073709551615"},
      {"102#0000000000000080", "102 Signed S64=-9223372036854775808"},
      {"103#FFFFFFFFFF", "103 Milli M40=1099511627.775"},
      {"103#00E40B5402", "103 Milli M40=10000000"},
      {"103#E8E40B5402", "103 Milli M40=10000000.232"},
      {"104#FFFFFFFFFF", "104 Tens T40=10995116277745"},
      {"104#0100000000", "104 Tens T40=5"},
      {"105#FFFFFFFFFF", "105 Third R40=36650387592.46"},
      {"106#182D4454FB210940", "106 Real D=3.141592653589793"},
      {"106#9A9999999999B93F", "106 Real D=0.1"},
      {"106#229523A2807EF043", "106 Real D=1.901646056867877e+19"}, // shortest, not its binary value's digits
      {"106#F64AE1C7022DB544", "106 Real D=1e+23"},
  };
  std::string text;
  std::string expected;
  for (const auto& c : cases) {
    text += std::string(c.frame) + "\n";
    expected += std::string(c.line) + "\n";
  }
  writeFile(dir / "frames.log", text);
  const auto result = runProgram(binDir() / "q7-dbc", {(dir / "long.dbc").string(), "--decode", (dir / "frames.log").string()});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, expected);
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
