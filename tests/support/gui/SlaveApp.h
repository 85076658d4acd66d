#pragma once

// The workbench's App connected to a scripted slave: its A2L and connection
// configuration in the test's folder, connected at start as "SIM", with one
// scope of the given signals and recordings kept in the folder.
//
// Header only: link q7_sim and q7_app_test_support.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session/SessionConfig.h"
#include "tests/support/ScriptedUdpSim.h"
#include "tests/support/TestEnv.h"
#include "tests/support/gui/AppHarness.h"

namespace q7::test {

// `configure` changes the connection configuration before it is saved (the
// reconnect policy, say).
inline std::unique_ptr<AppHarness> appConnectedTo(const TempDir& dir, const ScriptedUdpSim& slave,
                                                  std::vector<std::string> signals,
                                                  const std::function<void(session::SessionConfig&)>& configure = {}) {
  slave.writeA2l(dir / "sim.a2l");
  session::SessionConfig config;
  config.name = "SIM";
  config.a2l = dir / "sim.a2l";
  config.udp.host = "127.0.0.1";
  config.udp.port = slave.port();
  if (configure) configure(config);
  EXPECT_TRUE(session::saveConnectionConfigFile(dir / "sim.json", config));
  gui::AppOptions options;
  options.settingsFile = dir / "settings.json";
  options.configs = {(dir / "sim.json").string()};
  options.connect = true;
  auto harness = std::make_unique<AppHarness>(options);
  gui::App& app = harness->app();
  app.project.recordingsDir = dir / "recordings";
  EXPECT_TRUE(harness->frameUntil([&] {
    return app.ecuStates.count("SIM") != 0 && app.ecuStates.at("SIM") == session::SessionState::connected;
  })) << "SIM not connected";
  gui::App::DisplayState scope;
  scope.kind = gui::DisplayKind::Scope;
  scope.signals = std::move(signals);
  app.displays = {scope};
  return harness;
}

// The number after `key` in a status or stop line ("..., overloads 3"); nullopt
// when the key is not there.
inline std::optional<unsigned long long> countAfter(const std::string& text, const std::string& key) {
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return std::nullopt;
  return std::stoull(text.substr(at + key.size()));
}

} // namespace q7::test
