#include "tools/q7-dbc/DbcInspector.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dbc/DbcReader.h"
#include "platform/CanFrame.h"
#include "platform/ErrnoText.h"
#include "platform/FileCalls.h"
#include "platform/HexDigit.h"
#include "platform/OutputBuffer.h"
#include "platform/ProcessServices.h"
#include "platform/Utf8Text.h"
#include "tools/q7-dbc/ClassicFrameToken.h"
#include "tools/q7-dbc/FrameDecoder.h"

namespace q7::tools {

namespace {

const char* valueTypeName(dbc::ValueType type) {
  switch (type) {
  case dbc::ValueType::Signed:
    return "signed";
  case dbc::ValueType::Float:
    return "float";
  case dbc::ValueType::Double:
    return "double";
  case dbc::ValueType::Unsigned:
    break;
  }
  return "unsigned";
}

void printSummary(const std::string& fileArgument, const dbc::Database& database) {
  std::size_t signals = 0;
  for (const auto& message : database.messages) signals += message.signals.size();
  const bool hasVersion = !database.version.empty();
  std::printf("%s: %zu messages, %zu signals, %zu nodes%s%s\n", fileArgument.c_str(), database.messages.size(),
              signals, database.nodes.size(), hasVersion ? ", version " : "",
              hasVersion ? database.version.c_str() : "");
}

void printListing(const dbc::Database& database) {
  for (const auto& message : database.messages) {
    std::printf("%s 0x%X %s: %u bytes", message.extended ? "EXT" : "STD", static_cast<unsigned>(message.id),
                message.name.c_str(), static_cast<unsigned>(message.size));
    if (message.cycleTimeMs) std::printf(", %u ms", static_cast<unsigned>(*message.cycleTimeMs));
    if (!message.transmitter.empty()) std::printf(", from %s", message.transmitter.c_str());
    std::printf("\n");
    for (const auto& signal : message.signals) {
      std::string mux;
      if (signal.muxKind == dbc::MuxKind::Multiplexor)
        mux = " [multiplexor]";
      else if (signal.muxKind == dbc::MuxKind::Multiplexed)
        mux = " [mux " + std::to_string(signal.muxValue) + "]";
      std::printf("  %-32s %3u|%-2u %s %-8s x %g + %g %s%s%s\n", signal.name.c_str(),
                  static_cast<unsigned>(signal.startBit), static_cast<unsigned>(signal.length),
                  signal.motorola ? "Motorola" : "Intel   ", valueTypeName(signal.valueType), signal.factor,
                  signal.offset, platform::utf8OrWindows1252(signal.unit).c_str(), mux.c_str(),
                  signal.valueDescriptions.empty() ? "" : " (value table)");
    }
  }
}

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The last white-space separated token of the line that holds a '#': the
// one around the line's last '#'.
std::string_view frameToken(std::string_view line) {
  const std::size_t hash = line.rfind('#');
  if (hash == std::string_view::npos) return {};
  std::size_t start = hash;
  while (start > 0 && !isBlank(line[start - 1])) --start;
  std::size_t end = hash + 1;
  while (end < line.size() && !isBlank(line[end])) ++end;
  return line.substr(start, end - start);
}

// What the lines of a candump input held.
struct DecodeCounts {
  std::size_t lines = 0;    // not blank
  std::size_t frames = 0;   // a frame, in the DBC or not, error frames too
  std::size_t invalid = 0;  // a frame token that is no frame
  std::size_t unknown = 0;  // a frame of no message of the DBC
  std::size_t errorFrames = 0;
  std::size_t firstErrorFrameLine = 0;
  std::size_t defaultForm = 0; // frames as plain candump writes them, not read
};

bool isHexDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (platform::hexDigitValue(c) < 0) return false;
  return true;
}

// candump's error frames carry CAN_ERR_FLAG (0x20000000) in their 8-digit
// identifier: "20000080#0000000000000000".
bool isErrorFrameToken(std::string_view token) {
  const std::size_t hash = token.find('#');
  if (hash != 8 || !isHexDigits(token.substr(0, 8))) return false;
  const unsigned long id = std::strtoul(std::string(token.substr(0, 8)).c_str(), nullptr, 16);
  return (id & 0x20000000ul) != 0 && id <= 0x3FFFFFFFul;
}

// A frame in candump's default form, without '#': "can0  7E0   [8]  01 02 ..."
// (also with a time stamp before it, or "[12]" of a CAN FD frame): an
// identifier in hex followed by the length in brackets.
bool isCandumpDefaultForm(std::string_view line) {
  std::string_view previous;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && isBlank(line[at])) ++at;
    std::size_t end = at;
    while (end < line.size() && !isBlank(line[end])) ++end;
    const std::string_view token = line.substr(at, end - at);
    if (token.size() >= 3 && token.size() <= 4 && token.front() == '[' && token.back() == ']') {
      const std::string_view length = token.substr(1, token.size() - 2);
      bool digits = true;
      for (const char c : length) digits = digits && c >= '0' && c <= '9';
      if (digits && previous.size() <= 8 && isHexDigits(previous)) return true;
    }
    if (!token.empty()) previous = token;
    at = end;
  }
  return false;
}

bool isBlankLine(std::string_view line) {
  for (char c : line)
    if (!isBlank(c)) return false;
  return true;
}

// The summary on standard error; 1 when the input held not one frame (an
// empty file, a binary one, a log of another format), which is no decoding run.
int reportCounts(const DecodeCounts& counts, const std::string& inputName) {
  if (counts.invalid != 0) std::fprintf(stderr, "%zu invalid line(s)\n", counts.invalid);
  if (counts.unknown != 0) std::fprintf(stderr, "%zu frame(s) not in the DBC\n", counts.unknown);
  if (counts.errorFrames != 0)
    std::fprintf(stderr, "%zu error frame(s), which carry no signals (the first in line %zu)\n", counts.errorFrames,
                 counts.firstErrorFrameLine);
  if (counts.defaultForm != 0)
    std::fprintf(stderr, "%zu line(s) in candump's default form were not read: write the log with candump -L\n",
                 counts.defaultForm);
  if (counts.frames == 0) {
    std::fprintf(stderr, "no CAN frame in %s (%zu line(s) read)\n", inputName.c_str(), counts.lines);
    return 1;
  }
  return 0;
}

// The text with its control bytes and backslashes as escapes ("\x1B",
// "\\"), so that a bad line shows what it holds and does nothing to the
// terminal it is shown on.
std::string escapedText(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      escaped += "\\\\";
    } else if (byte < 0x20 || byte == 0x7F) {
      static constexpr char kDigits[] = "0123456789ABCDEF";
      escaped += "\\x";
      escaped += kDigits[byte >> 4];
      escaped += kDigits[byte & 0xF];
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// The longest line that can carry a frame: candump's widest layouts of a
// 64-byte CAN FD frame (time stamp, interface, flags, bytes apart and as
// ASCII) stay far below it. A longer line is invalid; it is never held
// whole, so a stream without line feeds (/dev/zero) is read in flat memory.
constexpr std::size_t kLongestLine = 1024;
// How much of an overlong line its message shows.
constexpr std::size_t kShownOfLongLine = 32;

void reportLongLine(std::size_t lineNumber, std::string_view start) {
  std::string shown(start.substr(0, kShownOfLongLine));
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  std::fprintf(stderr, "line %zu: \"%s...\" is longer than any CAN frame (more than %zu bytes)\n", lineNumber,
               shown.c_str(), kLongestLine);
}

// Decodes the candump lines of the input, read in large blocks and split in
// place. Output goes out after each block read, so a live pipe (candump |
// q7-dbc) shows its frames as they come. Decoding ends at the first failed
// write: nothing reads the output any more (a closed pipe). 0, or 1 after a
// read or write error or when no line held a frame.
int decodeFrames(int fd, const std::string& inputName, const dbc::Database& database) {
  const FrameDecoder decoder(database);
  // Blocks of a size that leaves the input, the output (about four times
  // as long) and the decoder's tables in the core's own cache together.
  platform::OutputBuffer out(STDOUT_FILENO, std::size_t{1} << 19);
  std::vector<char> buffer(std::size_t{1} << 17);
  std::size_t begin = 0; // the first byte not yet decoded
  std::size_t end = 0;   // past the last byte read
  std::size_t lineNumber = 1;
  bool skipping = false; // in the rest of an overlong line, up to its line feed
  DecodeCounts counts;
  const auto longLine = [&](std::string_view start) {
    ++counts.lines;
    ++counts.invalid;
    out.flush();
    reportLongLine(lineNumber, start);
  };
  const auto decodeLine = [&](std::string_view line) {
    ClassicFrame classic;
    if (parseClassicLine(line, classic)) {
      ++counts.lines;
      ++counts.frames;
      if (!decoder.decodeClassic(classic.id, classic.extended, classic.payload, classic.length, out)) ++counts.unknown;
      return;
    }
    if (isBlankLine(line)) return;
    ++counts.lines;
    const std::string_view token = frameToken(line);
    if (token.empty()) {
      // Blank lines, comments and headers stay silent; frames in another
      // form are not, or a log would seem to hold none of them.
      if (isCandumpDefaultForm(line)) ++counts.defaultForm;
      return;
    }
    if (isErrorFrameToken(token)) {
      ++counts.frames;
      if (counts.errorFrames++ == 0) counts.firstErrorFrameLine = lineNumber;
      return;
    }
    auto frame = hal::parseFrame(token);
    if (!frame) {
      ++counts.invalid;
      out.flush(); // keeps the order where both streams go to one place
      std::fprintf(stderr, "line %zu: %s: %s\n", lineNumber, escapedText(token).c_str(),
                   escapedText(frame.error().text()).c_str());
      return;
    }
    ++counts.frames;
    if (!decoder.decode(frame.value(), out)) ++counts.unknown;
  };
  const auto writeFailed = [&] {
    std::fprintf(stderr, "cannot write the decoded frames: %s\n", platform::errnoText(out.error()).c_str());
    return 1;
  };
  for (;;) {
    // Room for more: drop what was decoded. What is left is part of one line
    // of at most kLongestLine bytes, so the buffer never fills.
    if (begin > 0) {
      std::memmove(buffer.data(), buffer.data() + begin, end - begin);
      end -= begin;
      begin = 0;
    }
    const ssize_t got = ::read(fd, buffer.data() + end, buffer.size() - end);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      out.flush();
      std::fprintf(stderr, "cannot read %s: %s\n", inputName.c_str(), platform::errnoText(error).c_str());
      return 1;
    }
    if (got == 0) break;
    end += static_cast<std::size_t>(got);
    const char* data = buffer.data();
    while (begin < end) {
      const void* newline = std::memchr(data + begin, '\n', end - begin);
      if (newline == nullptr) {
        if (skipping) {
          begin = end;
        } else if (end - begin > kLongestLine) {
          longLine(std::string_view(data + begin, end - begin));
          skipping = true;
          begin = end;
        }
        break;
      }
      const auto lineEnd = static_cast<std::size_t>(static_cast<const char*>(newline) - data);
      const std::string_view line(data + begin, lineEnd - begin);
      if (skipping)
        skipping = false;
      else if (line.size() > kLongestLine)
        longLine(line);
      else
        decodeLine(line);
      begin = lineEnd + 1;
      ++lineNumber;
    }
    if (!out.flush()) return writeFailed();
  }
  // A last line without a line feed.
  if (begin < end && !skipping) decodeLine(std::string_view(buffer.data() + begin, end - begin));
  if (!out.flush()) return writeFailed();
  return reportCounts(counts, inputName);
}

} // namespace

int dbcInspectorMain(int argc, char** argv) {
  CLI::App app("q7-dbc - contents of a DBC file and decoding of CAN frames");
  app.footer("");
  std::string file;
  bool list = false;
  std::string decode;
  app.add_option("file", file, "DBC file")->required()->type_name("TEXT");
  app.add_flag("--list", list, "List messages and signals");
  app.add_option("--decode", decode, "Decode frames in candump notation from this file (- = stdin)")
      ->type_name("TEXT");
  CLI11_PARSE(app, argc, argv);
  // A reader that goes away (q7-dbc ... | head) makes writes fail, which
  // ends the program with its message instead of killing it.
  platform::ignoreOutputSignals();

  auto loaded = dbc::load(file);
  if (!loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().text().c_str());
    return 1;
  }
  const dbc::Database& database = loaded.value();
  for (const auto& warning : database.warnings) std::fprintf(stderr, "warning: %s\n", warning.c_str());

  if (!decode.empty()) {
    if (decode == "-") return decodeFrames(STDIN_FILENO, "standard input", database);
    const platform::FileCalls& calls = platform::fileCalls();
    const int fd = calls.open(decode.c_str(), O_RDONLY | O_CLOEXEC, 0);
    struct stat info {};
    // A directory opens, but does not read.
    if (fd < 0 || calls.fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
      if (fd >= 0) calls.close(fd);
      std::fprintf(stderr, "cannot open %s\n", decode.c_str());
      return 1;
    }
    const int status = decodeFrames(fd, decode, database);
    calls.close(fd);
    return status;
  }
  if (list)
    printListing(database);
  else
    printSummary(file, database);
  // A listing that did not reach its reader (a closed pipe, a full disk) is
  // no success.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "cannot write the output\n");
    return 1;
  }
  return 0;
}

} // namespace q7::tools
