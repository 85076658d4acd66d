/*
 * Supplies the project tests with a project that uses nearly each kind of setting, a member by
 * member comparison, and a check of the file format by an independent JSON writer. A test saves
 * the project from fullProject, reads it back and hands both to expectSameProject. Values are
 * picked so that a lost, reordered or narrowed one shows up.
 */
#include "workbench/project/tests/ProjectFixtures.h"

#include <gtest/gtest.h>

#include "session/SessionConfig.h"
#include "tests/support/ChildProcess.h"

namespace q7::gui::test {

// The path stays empty until writeProject sets it, and the DBC and A2L files are only named, not
// created.
Project fullProject(const std::filesystem::path& folder) {
  Project p;
  EcuEntry engine;
  engine.name = "engine";
  engine.config.name = "engine";
  engine.config.a2l = folder / "a2l" / "engine.a2l";
  engine.config.udp.host = "127.0.0.1";
  engine.config.udp.port = 5555;
  engine.config.measurement = {"rpm", "Ölstand"};
  EcuEntry brake;
  brake.name = "brake";
  brake.config.a2l = folder / "brake.a2l";
  brake.config.can.interface = "PCAN_USBBUS1";
  brake.config.can.bitrate = 500000;
  brake.config.can.cmdId = 0x7E0;
  // 2147483939 in decimal, beyond a signed 32-bit number, so narrowing to one would show.
  brake.config.can.resId = 0x80000123u;
  brake.config.daq.maxBusLoad = 0.35;
  p.ecus = {engine, brake};

  p.buses.push_back({"body", folder / "dbc" / "body.dbc", "PCAN_USBBUS2", 500000, true, 2000000});
  p.nameDisplay = true;
  p.syncCursors = true;
  p.recordingsDir = "/data/recordings";
  // 65535 is the largest event number the reader accepts.
  p.events = {{"engine:rpm", 2}, {"brake:pressure", 65535}};
  // The ids 0 and 3 leave a gap: displays name their page by id, so a mix-up with the position
  // would show.
  p.pages = {{0, "Überblick", "#336699"}, {3, "Brakes", "#aa0000"}};

  DisplayConfig scope;
  scope.kind = DisplayKind::Scope;
  scope.title = "Scope 1";
  scope.signals = {"engine:rpm", "brake:pressure"};
  scope.seconds = 12.5;
  scope.cursor = true;
  scope.axes = {{"engine:rpm", 0}, {"brake:pressure", 3}};
  scope.id = 0;
  scope.page = 0;
  // Both ends are set, since half a range is not written. The fractions are exact in binary and
  // compare equal after the round trip.
  scope.view.axes[0].min = 1.25;
  scope.view.axes[0].max = 11.75;
  scope.view.axes[2].invert = true;
  scope.view.legend.location = "SE";
  scope.view.steps = true;
  scope.color = "#112233";
  scope.colors = {{"engine:rpm", "#ff0000"}};
  DisplayConfig values;
  values.kind = DisplayKind::Numeric;
  values.title = "Values 1";
  values.signals = {"engine:rpm"};
  values.id = 1;
  values.page = 3;
  values.writable = {"engine:trim", "engine:gain"};
  DisplayConfig bars;
  bars.kind = DisplayKind::Bars;
  bars.title = "Bars 1";
  bars.signals = {"brake:pressure"};
  bars.id = 7;
  bars.page = 3;
  // In the order scaleMin, scaleMax, min, max; the missing min must stay unset beside a max.
  bars.limits = {{"brake:pressure", {0.0, 200.0, std::nullopt, 180.5}}};
  DisplayConfig console;
  console.kind = DisplayKind::Console;
  console.title = "engine console";
  console.id = 8;
  console.ecu = "engine";
  console.timestamps = false;
  p.displays = {scope, values, bars, console};
  p.imguiIni = "[Window][Signals]\nPos=0,0\n\n[Q7Dock][Main]\n";
  return p;
}

// A failed ASSERT returns from this function only, and the calling test goes on. The sizes are
// asserted before the loops because these index into the actual project.
void expectSameProject(const Project& expected, const Project& actual) {
  EXPECT_EQ(actual.path, expected.path);
  ASSERT_EQ(actual.ecus.size(), expected.ecus.size());
  for (std::size_t i = 0; i < expected.ecus.size(); ++i) {
    SCOPED_TRACE("ECU " + std::to_string(i));
    EXPECT_EQ(actual.ecus[i].name, expected.ecus[i].name);
    EXPECT_EQ(actual.ecus[i].config.a2l, expected.ecus[i].config.a2l);
    // Configurations are compared in their written form, so a member that is not written would not
    // be noticed here.
    EXPECT_EQ(session::writeConnectionConfig(actual.ecus[i].config),
              session::writeConnectionConfig(expected.ecus[i].config));
  }
  EXPECT_EQ(actual.buses, expected.buses);
  EXPECT_EQ(actual.nameDisplay, expected.nameDisplay);
  EXPECT_EQ(actual.syncCursors, expected.syncCursors);
  EXPECT_EQ(actual.recordingsDir, expected.recordingsDir);
  EXPECT_EQ(actual.events, expected.events);
  EXPECT_EQ(actual.pages, expected.pages);
  ASSERT_EQ(actual.displays.size(), expected.displays.size());
  for (std::size_t i = 0; i < expected.displays.size(); ++i) {
    SCOPED_TRACE("display " + std::to_string(i));
    EXPECT_EQ(actual.displays[i], expected.displays[i]);
  }
  EXPECT_EQ(actual.imguiIni, expected.imguiIni);
  EXPECT_EQ(actual.layoutFromBeforePages, expected.layoutFromBeforePages);
}

// Python reads each file and writes it again with sorted keys, an indent of two, unescaped text
// and a final newline. The result is empty when the bytes agree; the script stops at the first
// file that differs.
std::string pythonRedumpDifferences(const std::vector<std::filesystem::path>& files) {
  std::vector<std::string> args{"-c", R"(
import json, sys
for name in sys.argv[1:]:
    text = open(name, "rb").read().decode("utf-8")
    again = json.dumps(json.loads(text), indent=2, sort_keys=True, ensure_ascii=False) + "\n"
    if again != text:
        print("differs: " + name)
        sys.exit(1)
print("same")
)"};
  // With -c, sys.argv[0] is "-c" itself, so the files begin at index 1.
  for (const auto& file : files) args.push_back(file.string());
  const auto result = q7::test::runProgram("/usr/bin/python3", args);
  if (result.exitCode == 0 && result.out == "same\n") return "";
  // A decoding or syntax error arrives as a traceback on the error stream, which is why both
  // outputs are returned.
  return result.out + result.err;
}

} // namespace q7::gui::test
