// The App against a slave that sends DTOs the decoder has to drop: short
// ones and ones with a PID no list has. The stop line counts both.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "session/SessionConfig.h"
#include "tests/support/ScriptedUdpSim.h"
#include "tests/support/TestEnv.h"
#include "tests/support/gui/AppHarness.h"

namespace q7::gui {
namespace {

using Packet = test::ScriptedUdpSim::Packet;
using namespace std::chrono_literals;

// The number after `key` in the text; nullopt when the key is not there.
std::optional<unsigned long long> countAfter(const std::string& text, const std::string& key) {
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return std::nullopt;
  return std::stoull(text.substr(at + key.size()));
}

// Nine of ten DTOs of list 0 come 5 bytes short, and every tenth of list 1
// is followed by a copy with a PID no list has.
TEST(AppDroppedDtos, ShortDtosAndUnknownPidsAreCountedInTheStopLine) {
  test::TempDir dir;
  std::atomic<int> shortened{0};
  std::atomic<int> strays{0};
  int listZero = 0; // on the tick thread only
  int listOne = 0;
  test::ScriptedUdpSim slave([&](const Packet& dto) {
    std::vector<Packet> out{dto};
    const std::uint8_t pid = dto[0] & 0x7F; // without the overload bit
    if (pid == 0 && ++listZero % 10 != 0) {
      out[0].resize(dto.size() - 5);
      ++shortened;
    } else if (pid == 1 && ++listOne % 10 == 0) {
      Packet stray = dto;
      stray[0] = 0x50;
      out.push_back(stray);
      ++strays;
    }
    return out;
  });
  ASSERT_TRUE(slave.start());
  slave.writeA2l(dir / "sim.a2l");
  session::SessionConfig config;
  config.name = "SIM";
  config.a2l = dir / "sim.a2l";
  config.udp.host = "127.0.0.1";
  config.udp.port = slave.port();
  ASSERT_TRUE(session::saveConnectionConfigFile(dir / "sim.json", config));
  AppOptions options;
  options.settingsFile = dir / "settings.json";
  options.configs = {(dir / "sim.json").string()};
  options.connect = true;
  test::AppHarness harness(options);
  App& app = harness.app();
  app.project.recordingsDir = dir / "recordings";
  ASSERT_TRUE(harness.frameUntil([&] {
    return app.ecuStates.count("SIM") != 0 && app.ecuStates.at("SIM") == session::SessionState::connected;
  })) << "SIM not connected";
  // The 1 ms list (counter and sine) and the 10 ms one (ramp).
  App::DisplayState scope;
  scope.kind = DisplayKind::Scope;
  scope.signals = {"SIM:sim_counter_u32", "SIM:sim_sine", "SIM:sim_ramp"};
  app.displays = {scope};
  app.postStartMeasurement();
  ASSERT_TRUE(harness.waitForLog("measuring - "));
  ASSERT_TRUE(harness.frameUntil([&] { return shortened.load() > 50 && strays.load() > 5; }));
  app.postStopMeasurement();
  ASSERT_TRUE(harness.waitForLog("measurement stopped - SIM: "));
  std::string stop;
  for (const std::string& line : harness.logLines())
    if (line.find("measurement stopped - SIM: ") != std::string::npos) stop = line;
  const auto shortDtos = countAfter(stop, ", short DTOs ");
  const auto unknownPids = countAfter(stop, ", unknown PIDs ");
  ASSERT_TRUE(shortDtos && unknownPids) << stop;
  EXPECT_GT(*shortDtos, 0u) << stop;
  EXPECT_GT(*unknownPids, 0u) << stop;
  slave.stop();
  EXPECT_LE(*shortDtos, static_cast<unsigned long long>(shortened.load())) << stop;
  EXPECT_LE(*unknownPids, static_cast<unsigned long long>(strays.load())) << stop;
}

} // namespace
} // namespace q7::gui
