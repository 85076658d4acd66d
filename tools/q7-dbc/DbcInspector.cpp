#include "tools/q7-dbc/DbcInspector.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "dbc/DbcReader.h"
#include "platform/CanFrame.h"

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
                  signal.offset, signal.unit.c_str(), mux.c_str(),
                  signal.valueDescriptions.empty() ? "" : " (value table)");
    }
  }
}

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The last white-space separated token of the line that holds a '#'.
std::string_view frameToken(std::string_view line) {
  std::string_view found;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isBlank(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !isBlank(line[i])) ++i;
    const std::string_view token = line.substr(start, i - start);
    if (token.find('#') != std::string_view::npos) found = token;
  }
  return found;
}

void decodeFrames(std::FILE* input, const dbc::Database& database) {
  std::size_t unknown = 0;
  char* buffer = nullptr;
  std::size_t capacity = 0;
  ssize_t got;
  while ((got = getline(&buffer, &capacity, input)) >= 0) {
    const std::string_view token = frameToken(std::string_view(buffer, static_cast<std::size_t>(got)));
    if (token.empty()) continue;
    auto frame = hal::parseFrame(token);
    if (!frame) {
      std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(token.size()), token.data(),
                   frame.error().text().c_str());
      continue;
    }
    const hal::CanFrame& can = frame.value();
    const dbc::Message* message = database.findMessage(can.id, can.isExtended());
    if (message == nullptr) {
      ++unknown;
      continue;
    }
    // A remote frame asks for data and carries none.
    const std::span<const std::uint8_t> payload(can.data.data(), can.isRemote() ? 0 : can.length);
    std::printf("%X %s", static_cast<unsigned>(can.id), message->name.c_str());
    for (const auto& signal : message->signals) {
      if (!message->signalPresent(signal, payload)) continue;
      std::printf(" %s=%.10g", signal.name.c_str(), signal.decode(payload) * signal.factor + signal.offset);
    }
    std::printf("\n");
  }
  std::free(buffer);
  if (unknown != 0) std::fprintf(stderr, "%zu frame(s) not in the DBC\n", unknown);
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

  auto loaded = dbc::load(file);
  if (!loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().text().c_str());
    return 1;
  }
  const dbc::Database& database = loaded.value();
  for (const auto& warning : database.warnings) std::fprintf(stderr, "warning: %s\n", warning.c_str());

  if (!decode.empty()) {
    if (decode == "-") {
      decodeFrames(stdin, database);
      return 0;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> input(std::fopen(decode.c_str(), "rb"), &std::fclose);
    struct stat info {};
    // A directory opens, but reads as nothing.
    if (!input || fstat(fileno(input.get()), &info) != 0 || S_ISDIR(info.st_mode)) {
      std::fprintf(stderr, "cannot open %s\n", decode.c_str());
      return 1;
    }
    decodeFrames(input.get(), database);
    return 0;
  }
  if (list) {
    printListing(database);
    return 0;
  }
  printSummary(file, database);
  return 0;
}

} // namespace q7::tools
