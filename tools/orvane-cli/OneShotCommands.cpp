/*
 * Carries out the client's commands that do one job and return: saving the configuration, listing
 * A2L objects, showing what the ECU reports, reading values and writing them. The first two work
 * from files and the configuration alone; the others talk to the ECU through a session the caller
 * passes in. Each returns 0 on success and 1 on failure. Result lines go to stdout, with get and
 * set also putting a failed name's error there, so its line stays in sequence.
 */
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "a2l/A2lReader.h"
#include "a2l/DataType.h"
#include "platform/Logger.h"
#include "tools/orvane-cli/Commands.h"

namespace q7::tools {

namespace {

std::string lowered(const std::string& text) {
  std::string result = text;
  // std::tolower takes only unsigned char values or EOF, so a byte above 0x7F in a signed char has
  // to be converted first.
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

// The unit of the COMPU_METHOD a conversion names; empty without one.
const char* unitOf(const a2l::Module& module, const std::string& conversion) {
  // The returned text belongs to the module's CompuMethod, so it is good only while the module
  // lives and is unchanged.
  const a2l::CompuMethod* method = module.findCompuMethod(conversion);
  return method ? method->unit.c_str() : "";
}

} // namespace

// Always returns 1, so that a command can report and fail in a single return statement. An empty
// context drops the ": " as well.
int printError(const std::string& context, const Error& error) {
  std::fprintf(stderr, "%s%s%s\n", context.c_str(), context.empty() ? "" : ": ", error.text().c_str());
  return 1;
}

int cmdSaveConfig(const session::SessionConfig& config, const std::string& outputFile) {
  const auto saved = session::saveConnectionConfigFile(outputFile, config);
  if (!saved) return printError("save", saved.error());
  std::printf("%s written\n", outputFile.c_str());
  return 0;
}

void logA2lWarnings(const a2l::A2lFile& file) {
  for (const std::string& warning : file.warnings) logger()->warn("A2L: {}", warning);
}

int cmdList(const session::SessionConfig& config, const ClientOptions& options) {
  if (config.a2l.empty()) return printError("list", invalidArgument("no A2L file configured"));
  auto loaded = a2l::load(config.a2l);
  if (!loaded) return printError("list", loaded.error());
  logA2lWarnings(loaded.value());
  // A reference into loaded, which therefore has to stay in scope until the last object is
  // printed. Only the first module is listed.
  const a2l::Module& module = loaded.value().modules.front();
  const std::string pattern = lowered(options.pattern);
  // One flag alone hides the other kind; both flags together cancel out and list everything, as
  // neither does.
  const bool measurements = !(options.onlyParameters && !options.onlyMeasurements);
  const bool characteristics = !(options.onlyMeasurements && !options.onlyParameters);
  std::size_t printed = 0;
  if (measurements) {
    for (const a2l::Measurement& m : module.measurements) {
      // Substring match regardless of case: "AMP" finds sim_amplitude. An empty pattern is found
      // at position 0 of every name and so lists all.
      if (lowered(m.name).find(pattern) == std::string::npos) continue;
      // A measurement without an ECU address is shown with address 0x00000000.
      std::printf("M  %-50s %-13s %-8s 0x%08X%s\n", m.name.c_str(), a2l::dataTypeName(m.dataType),
                  unitOf(module, m.conversion), static_cast<unsigned>(m.ecuAddress.value_or(0)),
                  m.readWrite ? "  rw" : "");
      ++printed;
    }
  }
  if (characteristics) {
    for (const a2l::Characteristic& c : module.characteristics) {
      if (lowered(c.name).find(pattern) == std::string::npos) continue;
      std::printf("P  %-50s %-13s %-8s 0x%08X%s\n", c.name.c_str(),
                  c.type == a2l::CharacteristicType::VALUE ? "VALUE" : "CURVE/MAP...", unitOf(module, c.conversion),
                  static_cast<unsigned>(c.address), c.readOnly ? "  read-only" : "");
      ++printed;
    }
  }
  // The count goes to stderr, which keeps stdout to one line per object for piping.
  std::fprintf(stderr, "%zu object(s)\n", printed);
  return 0;
}

std::string formatTickMs(std::uint64_t tickNs) {
  // Three decimals hold every tick of a microsecond and more; a finer one
  // (down to 1 ns) needs six to be seen at all.
  char text[48];
  // For example, 1000 ns gives "0.001" and 100 ns gives "0.000100"; 0 stays with the short form,
  // "0.000".
  const double ms = static_cast<double>(tickNs) / 1e6;
  if (tickNs > 0 && tickNs < 1000) std::snprintf(text, sizeof text, "%.6f", ms);
  else std::snprintf(text, sizeof text, "%.3f", ms);
  return text;
}

// Prints section by section and carries on after a failed DAQ query, so the user still sees
// everything that was learned; the failure shows in the return code.
int cmdInfo(session::Session& session, const xcp::ConnectInfo& connectInfo) {
  const std::string& moduleName = session.a2l().modules.front().name;
  if (session.isUdp()) {
    std::printf("ECU            %s (XCP on UDP/IP, %s)\n", moduleName.c_str(), session.linkAddress().c_str());
  } else if (session.isSerial()) {
    std::printf("ECU            %s (XCP on serial, %s, %u baud)\n", moduleName.c_str(),
                session.linkAddress().c_str(), static_cast<unsigned>(session.serialBaud()));
  } else {
    const auto ids = session.xcpCanIds();
    const auto a2lNotation = [](const hal::CanId& id) {
      // A2L files mark an extended CAN identifier by setting bit 31, so extended 0x123 is printed
      // as 0x80000123 and can be compared with the A2L text.
      return static_cast<unsigned>(id.id | (id.extended ? 0x80000000u : 0u));
    };
    std::printf("ECU            %s (CMD 0x%X, RES 0x%X on %s)\n", moduleName.c_str(), a2lNotation(ids.cmd),
                a2lNotation(ids.res), session.linkName().c_str());
  }
  const std::uint8_t resource = connectInfo.resource;
  // Each bit is tested by itself: 0x05 prints "CAL/PAG DAQ".
  std::printf("resources      %s%s%s\n", (resource & 0x01) ? "CAL/PAG " : "", (resource & 0x04) ? "DAQ " : "",
              (resource & 0x10) ? "PGM" : "");
  std::printf("communication  %s, AG %zu, MAX_CTO %u, MAX_DTO %u\n",
              (connectInfo.commModeBasic & 0x01) ? "Motorola" : "Intel",
              static_cast<std::size_t>(connectInfo.addressGranularity()), static_cast<unsigned>(connectInfo.maxCto),
              static_cast<unsigned>(connectInfo.maxDto));
  if (const auto& daq = session.daqInfo()) {
    std::printf("DAQ            %s, timestamp %u byte x %s ms, max ODT entry %u\n",
                daq->dynamicConfig ? "dynamic" : "static", static_cast<unsigned>(daq->timestampSize),
                formatTickMs(daq->timestampTickNs).c_str(), static_cast<unsigned>(daq->maxOdtEntrySize));
    if (daq->eventsFromA2l) std::printf("  events from the A2L (IF_DATA XCP DAQ): the ECU reports none\n");
    for (const xcp::DaqEvent& event : daq->events) {
      // Integer division to whole milliseconds: 10000000 ns prints "10 ms".
      const std::string cycle =
          event.cycleNs < 1 ? std::string("not cyclic") : std::to_string(event.cycleNs / 1000000) + " ms";
      std::printf("  event %-3u %-20s %s\n", static_cast<unsigned>(event.channel), event.name.c_str(), cycle.c_str());
    }
  }
  // A command the ECU left unanswered, or answered too short, fails info;
  // one it refused (a DAQ query it does not offer) leaves out what it
  // would have told.
  int code = 0;
  if (const std::optional<Error>& daq = session.daqInfoError();
      daq && (daq->code == ErrorCode::timeout || (daq->code == ErrorCode::protocolError && daq->nativeCode < 0)))
    code = printError("info", *daq);
  // Asked even when the DAQ query failed; a good answer here does not clear the 1 already in code.
  const auto status = session.master().getStatus();
  if (status) {
    std::printf("status         session 0x%02X%s\n", static_cast<unsigned>(status.value().sessionStatus),
                (status.value().sessionStatus & 0x40) ? ", DAQ running" : "");
  } else if (status.error().code == ErrorCode::timeout) {
    code = printError("info", status.error());
  }
  return code;
}

// A name that fails does not stop the rest: each name gets one line, in the order given, and a
// single failure makes the result 1.
int cmdGet(session::Session& session, const ClientOptions& options) {
  int code = 0;
  for (const std::string& name : options.names) {
    const auto text = session.readText(name);
    if (text) {
      std::printf("%-50s %s\n", name.c_str(), text.value().c_str());
    } else {
      std::printf("%-50s ERROR %s\n", name.c_str(), text.error().text().c_str());
      code = 1;
    }
  }
  return code;
}

int cmdSet(session::Session& session, const ClientOptions& options) {
  // Every assignment is checked before the first write: one that cannot be
  // written leaves the ECU as it was, not half changed.
  struct Assignment {
    std::string name;
    std::string value;
  };
  std::vector<Assignment> assignments;
  bool refused = false;
  for (const std::string& assignment : options.assignments) {
    // Split at the first '=', so "a=b=c" assigns "b=c" to a. An empty name or value passes this
    // step and is left to checkWrite.
    const std::size_t equals = assignment.find('=');
    if (equals == std::string::npos) {
      std::fprintf(stderr, "%s: expected NAME=VALUE\n", assignment.c_str());
      refused = true;
      continue;
    }
    // The reference holds only until the next emplace_back, which may move the elements.
    Assignment& made = assignments.emplace_back(Assignment{assignment.substr(0, equals), assignment.substr(equals + 1)});
    if (const auto checked = session.checkWrite(made.name, made.value, options.allowMeasurements); !checked) {
      std::printf("%-50s ERROR %s\n", made.name.c_str(), checked.error().text().c_str());
      // The loop goes on after a refusal, so one run reports every bad assignment.
      refused = true;
    }
  }
  if (refused) {
    std::fprintf(stderr, "set: nothing written\n");
    return 1;
  }
  int code = 0;
  for (const Assignment& assignment : assignments) {
    const std::string& name = assignment.name;
    // A write can still fail after passing the check. The assignments before it stay written and
    // those after it are still tried.
    const auto written = session.write(name, assignment.value, options.allowMeasurements);
    if (!written) {
      std::printf("%-50s ERROR %s\n", name.c_str(), written.error().text().c_str());
      code = 1;
      continue;
    }
    // Shows what the ECU now holds, not the text that was typed. A failed read-back prints "?" but
    // leaves the result alone, since the write itself succeeded.
    const auto readBack = session.readText(name);
    std::printf("%-50s %s\n", name.c_str(), readBack ? readBack.value().c_str() : "?");
  }
  return code;
}

} // namespace q7::tools
