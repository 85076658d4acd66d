// The README's section "The workbench", run command by command against the
// programs of this build, so that the README cannot drift from them. What the
// section has the user do in the window between two commands (add the ECU,
// measure onto the scope, save the project) an App in this process does, the
// way the window's controls do it.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "tests/support/A2lOutputCheck.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TestEnv.h"
#include "tests/support/gui/AppHarness.h"
#include "tests/support/gui/GuiProgramRun.h"

namespace q7 {
namespace {

using test::RunResult;
using test::TempDir;

// The words of a shell command line; quotes only group.
std::vector<std::string> shellWords(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (char c : line) {
    if (quote != 0) {
      if (c == quote) quote = 0;
      else word += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      inWord = true;
    } else if (c == ' ') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

// The command lines ("    $ ...") of the README section with this title.
std::vector<std::vector<std::string>> sectionCommands(const std::string& readme, const std::string& title) {
  std::istringstream in(readme);
  std::vector<std::vector<std::string>> commands;
  bool inSection = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("## ", 0) == 0) inSection = line == "## " + title;
    else if (inSection && line.rfind("    $ ", 0) == 0) commands.push_back(shellWords(line.substr(6)));
  }
  return commands;
}

// The section's commands with this test's places: the programs of the build,
// files of the repository, the test's folder for /tmp, a free port for the
// simulator's, and the recording the measurement made for the sample name.
class Places {
public:
  Places(const TempDir& dir, int port) : dir_(dir), port_(std::to_string(port)) {}
  std::filesystem::path recording;

  std::string operator()(const std::string& word) const {
    static const std::regex recordingName(".*/recordings/[0-9]{8}-[0-9]{6}\\.q7rec");
    if (std::regex_match(word, recordingName)) return recording.string();
    if (word.rfind("build/bin/", 0) == 0) return (test::binDir() / word.substr(10)).string();
    if (word.rfind("/tmp/", 0) == 0) return (dir_ / word.substr(5)).string();
    if (word == "5555") return port_;
    if (word.find('/') != std::string::npos && std::filesystem::exists(test::sourceDir() / word))
      return (test::sourceDir() / word).string();
    return word;
  }

private:
  const TempDir& dir_;
  std::string port_;
};

std::filesystem::path onPath(const std::string& program) {
  std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
  for (std::string folder; std::getline(path, folder, ':');)
    if (std::filesystem::exists(std::filesystem::path(folder) / program)) return std::filesystem::path(folder) / program;
  return {};
}

bool has(const std::vector<std::string>& words, const std::string& word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The word after an option; empty when the option is not there.
std::string valueOf(const std::vector<std::string>& words, const std::string& option) {
  const auto found = std::find(words.begin(), words.end(), option);
  return found != words.end() && found + 1 != words.end() ? *(found + 1) : std::string();
}

// The user's steps in the window: Devices > Add ECU... with the simulator's
// A2L, Connect all, File > Save project as..., a signal onto "Scope 1", F5,
// F6. Returns the packed recording.
std::filesystem::path measureInTheWindow(const TempDir& dir, int port) {
  test::AppHarness harness; // the settings of the default place, as the program's
  gui::App& app = harness.app();
  harness.frames(2);
  app.openEcuEditor(nullptr);
  app.chooseEcuA2l(dir / "sim.a2l");
  EXPECT_EQ(app.ecuForm.transport, 1) << "XCP on UDP/IP, as the A2L offers";
  EXPECT_EQ(app.ecuForm.hostText, "127.0.0.1");
  EXPECT_EQ(app.ecuForm.portText, std::to_string(port));
  app.submitEcuForm();
  EXPECT_TRUE(harness.frameUntil([&] { return !app.ecuForm.open && !app.liveCatalogue.empty(); }))
      << app.ecuForm.errorText;
  app.postConnect("");
  EXPECT_TRUE(harness.frameUntil([&] { return app.ecuStates.count("SIM") && app.ecuStates.at("SIM") == session::SessionState::connected; }));
  EXPECT_TRUE(app.saveProject(dir / "demo.q7p"));

  gui::App::DisplayState* scope = nullptr;
  for (gui::App::DisplayState& display : app.displays)
    if (display.title == "Scope 1") scope = &display;
  if (scope == nullptr) {
    ADD_FAILURE() << "no Scope 1";
    return {};
  }
  app.addSignalToDisplay(*scope, "SIM:sim_sine");
  const auto press = [&](int key) {
    harness.imgui().setKey(key, true);
    harness.frames(2);
    harness.imgui().setKey(key, false);
    harness.frames(2);
  };
  // File > Open recording... looked at first and left with Escape; its F5
  // behind the dialog starts nothing.
  EXPECT_TRUE(harness.clickMenuItem("File", "Open recording..."));
  harness.frames(2);
  EXPECT_TRUE(q7::test::popupOpen("Open recording"));
  press(GLFW_KEY_F5);
  press(GLFW_KEY_ESCAPE);
  EXPECT_FALSE(q7::test::popupOpen("Open recording"));
  app.worker.waitIdle();
  harness.frames(2);
  EXPECT_FALSE(app.measuring);
  EXPECT_EQ(harness.countLogLines("measuring - "), 0u);
  // F5, F6: the recording is packed when the measurement ends.
  press(GLFW_KEY_F5);
  EXPECT_TRUE(harness.waitForLog("measuring - SIM: 1 signal(s)"));
  EXPECT_TRUE(harness.frameUntil([&] { return app.liveRecording && scope->drewData; }));
  press(GLFW_KEY_F6);
  EXPECT_TRUE(harness.waitForLog("recording packed: "));
  return app.recordingPath;
}

TEST(Readme, TheWorkbenchSectionRunsAsWritten) {
  const std::filesystem::path gcc = onPath("gcc");
  if (gcc.empty()) GTEST_SKIP() << "no gcc on PATH for the studio's ELF file";
  const std::vector<std::vector<std::string>> commands =
      sectionCommands(test::readFile(test::sourceDir() / "README.md"), "The workbench");
  ASSERT_EQ(commands.size(), 7u) << "the test knows each command of the section";

  TempDir dir;
  // Settings where the README says: ~/.config/orvane with this folder as home.
  setenv("HOME", dir.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / ".config").c_str(), 1);
  unsetenv("APPDATA");
  test::ChildProcess::Options home = test::guiOptions(dir);
  home.env["HOME"] = dir.path().string();
  home.env["XDG_CONFIG_HOME"] = (dir / ".config").string();
  home.env["APPDATA"] = "";

  const int port = test::freeUdpPort();
  Places places(dir, port);
  std::unique_ptr<test::SimProcess> sim;
  bool measured = false;
  for (const std::vector<std::string>& command : commands) {
    std::vector<std::string> words;
    for (const std::string& word : command) words.push_back(places(word));
    SCOPED_TRACE(words.front());
    const std::string program = std::filesystem::path(words.front()).filename();
    std::vector<std::string> args(words.begin() + 1, words.end());
    if (program == "q7-sim") {
      ASSERT_EQ(args.back(), "&") << "the simulator runs beside the workbench";
      args.pop_back();
      sim = std::make_unique<test::SimProcess>(args);
      ASSERT_TRUE(sim->started()) << sim->err();
    } else if (program == "orvane-gui") {
      args.insert(args.begin(), words.front());
      args.insert(args.end(), {"--frames", "40"});
      if (has(args, "-r")) {
        ASSERT_TRUE(measured) << "a recording to open";
      }
      const RunResult run = test::underXvfb(dir, args, home, std::chrono::seconds(120));
      EXPECT_EQ(run.exitCode, 0) << run.err;
      if (has(args, "-r")) {
        const std::string opened = "recording " + std::filesystem::path(valueOf(args, "-r")).filename().string();
        EXPECT_NE(run.err.find(opened + " ("), std::string::npos) << run.err;
      } else if (!measured) {
        ASSERT_TRUE(sim) << "the simulator first";
        places.recording = measureInTheWindow(dir, port);
        ASSERT_TRUE(std::filesystem::is_regular_file(places.recording)) << places.recording;
        EXPECT_EQ(places.recording.parent_path(), dir / "recordings");
        measured = true;
      }
    } else if (program == "gcc") {
      const RunResult built = test::runProgram(gcc, args);
      ASSERT_EQ(built.exitCode, 0) << built.err;
    } else if (program == "q7-a2l-studio") {
      if (has(args, "--export") || has(args, "--update")) {
        const RunResult batch = test::runProgram(words.front(), args);
        EXPECT_EQ(batch.exitCode, 0) << batch.err;
        EXPECT_NE(batch.out.find("-> " + (dir / "ecu.a2l").string()), std::string::npos) << batch.out;
      } else {
        args.insert(args.begin(), words.front());
        args.insert(args.end(), {"--frames", "30"});
        const RunResult run = test::underXvfb(dir, args, home, std::chrono::seconds(120));
        EXPECT_EQ(run.exitCode, 0) << run.err;
      }
    } else {
      ADD_FAILURE() << "a command the test does not know: " << program;
    }
  }

  // What the section says the programs wrote, and where.
  const std::string settings = test::readFile(dir / ".config/orvane/settings.json");
  EXPECT_NE(settings.find("demo.q7p"), std::string::npos) << settings;
  const std::string a2l = test::readFile(dir / "ecu.a2l");
  for (const char* name : {"cal_voltage", "cal_gain", "counter", "meas_supply"}) EXPECT_NE(a2l.find(name), std::string::npos) << name;
  EXPECT_TRUE(test::a2lReadsCleanly(dir / "ecu.a2l"));
  EXPECT_TRUE(std::filesystem::exists(dir / "ecu.a2l.bak"));
}

} // namespace
} // namespace q7
