// orvane-gui run for real under Xvfb with Mesa's software GL. Each run is
// paced at 60 frames per second, so the runs are few and short.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/ChildProcess.h"
#include "tests/support/PpmImage.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TestEnv.h"
#include "tests/support/XvfbRun.h"
#include "tests/support/gui/GuiProgramRun.h"
#include "workbench/project/ProjectFile.h"
#include "workbench/project/Settings.h"
#include "workbench/shell/App.h"

namespace q7::gui {
namespace {

using test::RunResult;
using test::TempDir;
using test::gui;
using test::guiOptions;
using test::underXvfb;

// Both runs use runProgram directly, with no Xvfb around them, so the options have to be handled
// before a window is needed.
TEST(GuiProgram, HelpListsTheOptionsAndAnUnknownOptionIsRefused) {
  RunResult help = test::runProgram(gui(), {"--help"});
  EXPECT_EQ(help.exitCode, 0);
  // The first line says what the workbench does, on every transport it has.
  EXPECT_NE(help.out.find("orvane-gui - workbench for measuring and calibrating ECUs over XCP on CAN, UDP/IP or "
                          "serial, with passive DBC buses on CAN"),
            std::string::npos)
      << help.out;
  for (const char* text : {"-P,--project", "Session configuration of an ECU (JSON); repeat for several ECUs",
                           "--demo-write TEXT ...", "--video-fps INT=30", "--width INT=1600", "--height INT=950",
                           "Import a project zip (unpacked next to it) and open it"})
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  // The order of registration is the order of the help text.
  EXPECT_LT(help.out.find("--test-keys"), help.out.find("--demo-write"));
  EXPECT_LT(help.out.find("--export-as"), help.out.find("--import"));
  // The exact status matters: runs that fail later, such as those in
  // ABadWindowSizeOrScreenshotPathFails, end with 1, so 109 tells a refused option from a run that
  // started and then failed. The option's name must also appear on standard error.
  RunResult unknown = test::runProgram(gui(), {"--bogus"});
  EXPECT_EQ(unknown.exitCode, 109);
  EXPECT_NE(unknown.err.find("--bogus"), std::string::npos);
}

TEST(GuiProgram, ScreenshotOfTheLastFrameIsABinaryPpmOfTheWindow) {
  TempDir dir;
  RunResult run = underXvfb(dir, {gui(), "--settings", (dir / "s.json").string(), "--frames", "3", "--screenshot",
                                  (dir / "a.ppm").string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string bytes = test::readFile(dir / "a.ppm");
  // The header takes 3 + 9 + 4 = 16 bytes and the pixels 1600 * 950 * 3 = 4,560,000, so the file
  // must have exactly 4,560,016 bytes. The size is asserted first, so a truncated file stops the
  // test before any pixel is counted. The size and header also pin the default window size.
  ASSERT_EQ(bytes.size(), std::string("P6\n1600 950\n255\n").size() + 1600u * 950u * 3u);
  EXPECT_EQ(bytes.substr(0, 16), "P6\n1600 950\n255\n");
  std::optional<test::PpmImage> image = test::readPpm(dir / "a.ppm");
  ASSERT_TRUE(image);
  // The windows' dark background covers most of it, the page's blue title
  // bar and the log's text some of it.
  EXPECT_GT(image->count({15, 15, 15}, 8), 1600u * 950u / 2);
  // Together with the count above, this rules out an image that is dark all over, which a window
  // that was cleared but never drawn into would give.
  EXPECT_GT(image->countOther({15, 15, 15}, 8), 1000u);
}

TEST(GuiProgram, ABadWindowSizeOrScreenshotPathFails) {
  TempDir dir;
  // There is no --frames here: the run has to end because of the width itself, not because a frame
  // count was reached.
  RunResult noWidth = underXvfb(dir, {gui(), "--settings", (dir / "s.json").string(), "--width", "0"});
  EXPECT_EQ(noWidth.exitCode, 1);
  RunResult noFolder = underXvfb(dir, {gui(), "--settings", (dir / "s.json").string(), "--frames", "2",
                                       "--screenshot", (dir / "missing" / "a.ppm").string()});
  EXPECT_EQ(noFolder.exitCode, 1);
  // So does a video into a missing folder, which ffmpeg cannot write.
  const std::string video = (dir / "missing" / "v.mp4").string();
  RunResult noVideo = underXvfb(dir, {gui(), "--settings", (dir / "s.json").string(), "--frames", "5", "--video",
                                      video, "--video-fps", "1"});
  EXPECT_EQ(noVideo.exitCode, 1) << noVideo.err;
  // The status number between the two searched parts is left open, since it is ffmpeg's own. What
  // is fixed is that the message names the cause and the whole path of the video that was not
  // written.
  EXPECT_NE(noVideo.err.find("video: ffmpeg ended with status "), std::string::npos) << noVideo.err;
  EXPECT_NE(noVideo.err.find(", " + video + " not written"), std::string::npos) << noVideo.err;
}

// The name holds a space, a semicolon and a command substitution. A shell would split it at the
// first two and replace the third, so a file of exactly this name exists only if the path reaches
// ffmpeg without being interpreted. The name is relative, and the file is looked for in the test's
// folder.
TEST(GuiProgram, AVideoThroughFfmpegKeepsItsPathWhole) {
  TempDir dir;
  const std::string name = "a b;$(x).mp4";
  // The video takes as many frames as the run lasts seconds at its rate: at
  // one a second a slow run on a busy machine does not also make ffmpeg
  // encode more, which would slow the run further.
  RunResult run = underXvfb(dir, {gui(), "--settings", (dir / "s.json").string(), "--frames", "120", "--video",
                                  name, "--video-fps", "1"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ASSERT_TRUE(std::filesystem::exists(dir / name));
  // The "file:" prefix makes ffprobe take the rest as a plain file name, whatever characters it
  // holds. With csv=p=0 the section name is left out, so the output is one line of bare values
  // that can be compared whole.
  RunResult probe = test::runProgram("/usr/bin/ffprobe",
                                     {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                      "stream=codec_name,width,height,pix_fmt", "-of", "csv=p=0",
                                      "file:" + (dir / name).string()});
  EXPECT_EQ(probe.out, "h264,1600,950,yuv444p\n") << probe.err;
}

TEST(GuiProgram, WithoutFfmpegTheRunGoesOnWithoutVideo) {
  TempDir dir;
  std::filesystem::create_directories(dir / "empty");
  // env changes PATH only for the program it starts, so the search for ffmpeg meets an empty
  // folder while the X server outside is unaffected. env looks up its own command with the new
  // PATH too, so gui() has to give a path with a slash in it.
  RunResult run = underXvfb(dir, {"/usr/bin/env", "PATH=" + (dir / "empty").string(), gui(), "--settings",
                                  (dir / "s.json").string(), "--frames", "20", "--video", "v.mp4"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // Counts each occurrence by searching again one character after the last hit. Exactly one is
  // expected over 20 frames: a start that was retried for each frame would repeat the message.
  std::size_t count = 0;
  for (std::size_t at = run.err.find("cannot start ffmpeg"); at != std::string::npos;
       at = run.err.find("cannot start ffmpeg", at + 1))
    ++count;
  EXPECT_EQ(count, 1u) << run.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "v.mp4"));
}

TEST(GuiProgram, FramesArePacedAndTheWindowCarriesItsTitle) {
  TempDir dir;
  // The shell around the run is the test's own: it times the program and
  // asks the X server for the window tree while it runs.
  const std::string script =
      "start=$(date +%s%N); \"$0\" --settings \"$1\" --frames 120 & pid=$!; "
      "for i in $(seq 1 200); do xwininfo -root -tree > \"$2\" 2>/dev/null; "
      "grep -q 'Orvane - new project' \"$2\" && break; sleep 0.02; done; "
      "wait $pid; rc=$?; end=$(date +%s%N); echo $(( (end - start) / 1000000 )) > \"$3\"; exit $rc";
  // With sh -c the first argument after the script becomes $0, so gui() is $0, the settings $1,
  // the window tree $2 and the time $3. The script keeps the program's status in rc before it
  // calls date and echo, which would otherwise replace it, and exits with it so that the assertion
  // below sees the program's own result.
  RunResult run = underXvfb(dir, {"/bin/sh", "-c", script, gui(), (dir / "s.json").string(),
                                  (dir / "tree.txt").string(), (dir / "ms.txt").string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(test::readFile(dir / "tree.txt").find("\"Orvane - new project\""), std::string::npos);
  const int ms = std::stoi(test::readFile(dir / "ms.txt"));
  // 120 frames at 60 per second: pacing keeps the run from being faster. On a
  // machine busy with other tests a software-rendered frame can take far
  // longer than 1/60 s; a run gone wrong meets the run's own time limit.
  EXPECT_GE(ms, 1500);
}

// The simulator as the ECU, its configuration saved by the client, and the
// workbench connecting at start.
void connectsAtStart(const TempDir& dir, test::SimProcess& sim, std::vector<std::string> link,
                     const std::string& expected, test::ChildProcess::Options options) {
  // A failed ASSERT returns from this helper only, not from the test that called it. Both callers
  // therefore make the call their last statement; code added after it would still run following a
  // failure here.
  ASSERT_TRUE(sim.started()) << sim.err();
  // The client's general options come first, then the link, then the save-config command with its
  // target file. The link is the only part that differs between the UDP and the CAN test.
  std::vector<std::string> save{"--a2l", (dir / "sim.a2l").string()};
  save.insert(save.end(), link.begin(), link.end());
  save.push_back("save-config");
  save.push_back((dir / "sim.json").string());
  RunResult saved = test::runProgram(test::binDir() / "orvane-cli", save, options);
  ASSERT_EQ(saved.exitCode, 0) << saved.err;
  RunResult run = underXvfb(dir, {gui(), "--settings", (dir / "s.json").string(), "-c",
                                  (dir / "sim.json").string(), "--connect", "--frames", "300"},
                            options);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // "NAME: A2L sim.a2l, N measurements, M parameters, LINK"
  const std::size_t summary = run.err.find(": A2L sim.a2l, ");
  ASSERT_NE(summary, std::string::npos) << run.err;
  // Cuts the summary from its colon to the end of that line, so the two counts are looked for in
  // this line and not elsewhere in the log. If no newline follows, the length becomes huge and
  // substr stops at the end of the text.
  const std::string line = run.err.substr(summary, run.err.find('\n', summary) - summary);
  EXPECT_NE(line.find(" measurements, "), std::string::npos) << line;
  EXPECT_NE(line.find(" parameters, "), std::string::npos) << line;
  EXPECT_NE(run.err.find(expected), std::string::npos) << run.err;
}

TEST(GuiProgram, ConnectsToTheSimulatorOnUdp) {
  TempDir dir;
  // Port 0 lets the system pick a free port, so tests running side by side do not collide. The
  // port actually taken is read back from the simulator and used both for the link and for the
  // message expected in the log.
  test::SimProcess sim({"udp", "--udp", "0", "--local", "--a2l", (dir / "sim.a2l").string()});
  const std::string port = std::to_string(sim.udpPort());
  connectsAtStart(dir, sim, {"--udp", "127.0.0.1:" + port}, ": connected on udp:127.0.0.1:" + port + " (DAQ)",
                  guiOptions(dir));
}

TEST(GuiProgram, ConnectsToTheSimulatorOnTheVirtualCanBus) {
  TempDir dir;
  auto options = guiOptions(dir);
  // The variables are added one by one so that those guiOptions has already set are kept.
  // Simulator, client and workbench must all get the environment for the same bus folder, or they
  // would not meet on one virtual bus.
  for (auto& [k, v] : test::virtualCanEnv(dir / "bus")) options.env[k] = v;
  test::ChildProcess::Options simOptions;
  simOptions.env = test::virtualCanEnv(dir / "bus");
  test::SimProcess sim({"PCAN_USBBUS1", "-b", "500000", "--a2l", (dir / "sim.a2l").string()}, simOptions);
  connectsAtStart(dir, sim, {"-i", "PCAN_USBBUS1"}, ": connected on PCAN_USBBUS1", options);
}

// A project of one page with one scope that shows `signals`.
Result<void> writeOneScopeProject(const std::filesystem::path& path, std::vector<std::string> signals) {
  Project project;
  project.pages = {PageConfig{0, "Page 1", ""}};
  DisplayConfig scope;
  scope.title = "Scope 1";
  // Signals of an ECU are written with its name in front, as in "SIM:sim_ramp", and those of a
  // recording without, as in "rec_speed". The callers pass whichever fits the run.
  scope.signals = std::move(signals);
  project.displays = {scope};
  return writeProject(path, project);
}

TEST(GuiProgram, ViewsARecordingAndSavesTheProject) {
  TempDir dir;
  const std::filesystem::path rec = test::writeTwoSignalRecording(dir / "run1.rec", "rec_speed", "rec_gear");
  RunResult run = underXvfb(dir, {gui(), "-r", rec.string(), "--frames", "10", "--save-as", "v.q7p"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("recording run1.rec (hand-made)"), std::string::npos) << run.err;
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "v.q7p"));

  // A recording that cannot be opened is reported in the log but does not fail the run, unlike a
  // screenshot or video that cannot be written: the status stays 0.
  RunResult missing = underXvfb(dir, {gui(), "-r", (dir / "none.rec").string(), "--frames", "10"});
  EXPECT_EQ(missing.exitCode, 0) << missing.err;
  EXPECT_NE(missing.err.find("recording: "), std::string::npos) << missing.err;
}

TEST(GuiProgram, MeasuresAtStartAndLeavesOneRecordingOfTheEcu) {
  TempDir dir;
  test::SimProcess sim({"udp", "--udp", "0", "--local", "--a2l", (dir / "sim.a2l").string()});
  ASSERT_TRUE(sim.started()) << sim.err();
  test::RunResult saved = test::saveUdpSimConfig(dir, sim, dir / "sim.json");
  ASSERT_EQ(saved.exitCode, 0) << saved.err;
  // A measurement takes the signals of the displays.
  ASSERT_TRUE(writeOneScopeProject(dir / "m.q7p", {"SIM:sim_counter_u8", "SIM:sim_ramp"}));

  RunResult run = underXvfb(dir, {gui(), "-P", (dir / "m.q7p").string(), "-c", (dir / "sim.json").string(),
                                  "--measure", "--stop-after", "150", "--frames", "400"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("measuring - SIM: 2 signal(s)"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("measurement stopped - SIM: "), std::string::npos) << run.err;
  // The recordings folder appears beside the project in the test's folder. The count is asserted
  // before front() is used, since front() on an empty vector is undefined; more than one entry
  // would mean that a single measurement was split or started twice.
  std::vector<std::filesystem::path> recordings;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "recordings")) recordings.push_back(entry.path());
  ASSERT_EQ(recordings.size(), 1u);
  // The recording is read back by a separate program, so the test shows that the file is complete
  // on disk after the workbench has ended, not merely that the workbench claims to have written
  // it.
  RunResult read = test::runProgram(test::binDir() / "q7-rec", {recordings.front().string()});
  EXPECT_EQ(read.exitCode, 0) << read.err;
  EXPECT_NE(read.out.find("SIM"), std::string::npos) << read.out;
  EXPECT_NE(read.out.find("sim_counter_u8"), std::string::npos) << read.out;
}

// A window squeezed to a strip or a pixel, viewing a recording or measuring:
// the run ends normally, and so its project is saved.
TEST(GuiProgram, ATinyWindowViewsAndMeasuresWithoutAnAssertion) {
  TempDir dir;
  const std::filesystem::path rec = test::writeTwoSignalRecording(dir / "run1.rec", "rec_speed", "rec_gear");
  ASSERT_TRUE(writeOneScopeProject(dir / "r.q7p", {"rec_speed"}));
  // One pixel by one is the smallest size that is accepted, as a width of 0 is refused with status
  // 1. Saving happens at the end of the run, so the existence of v.q7p shows that the run got
  // there.
  RunResult viewing = underXvfb(dir, {gui(), "-P", (dir / "r.q7p").string(), "-r", rec.string(), "--width", "1",
                                      "--height", "1", "--frames", "20", "--save-as", "v.q7p"});
  EXPECT_EQ(viewing.exitCode, 0) << viewing.err;
  EXPECT_EQ(viewing.err.find("Assertion"), std::string::npos) << viewing.err;
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "v.q7p"));

  test::SimProcess sim({"udp", "--udp", "0", "--local", "--a2l", (dir / "sim.a2l").string()});
  ASSERT_TRUE(sim.started()) << sim.err();
  ASSERT_EQ(test::saveUdpSimConfig(dir, sim, dir / "sim.json").exitCode, 0);
  ASSERT_TRUE(writeOneScopeProject(dir / "m.q7p", {"SIM:sim_counter_u8", "SIM:sim_ramp"}));
  // The second case is a strip 30 pixels high, hardly more than the menu bar, while signals
  // arrive. The log must still report two signals, so the run counts only if it really measured.
  RunResult measuring = underXvfb(dir, {gui(), "-P", (dir / "m.q7p").string(), "-c", (dir / "sim.json").string(),
                                        "--width", "300", "--height", "30", "--measure", "--stop-after", "150",
                                        "--frames", "200", "--save-as", "m2.q7p"});
  EXPECT_EQ(measuring.exitCode, 0) << measuring.err;
  EXPECT_EQ(measuring.err.find("Assertion"), std::string::npos) << measuring.err;
  EXPECT_NE(measuring.err.find("measuring - SIM: 2 signal(s)"), std::string::npos) << measuring.err;
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "m2.q7p"));
}

TEST(GuiProgram, TwoNamelessConfigurationsAreSavedReopenedAndRemovedAsTwoEcus) {
  TempDir dir;
  test::SimProcess sim({"udp", "--udp", "0", "--local", "--a2l", (dir / "sim.a2l").string()});
  ASSERT_TRUE(sim.started()) << sim.err();
  // Both files describe the same simulator, so nothing but the name given on loading can keep the
  // two ECUs apart. The assertion on the file's text secures the premise: if the client began to
  // store a name, the test would no longer cover this case.
  for (const char* config : {"a.json", "b.json"}) {
    test::RunResult saved = test::saveUdpSimConfig(dir, sim, dir / config);
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    ASSERT_NE(test::readFile(dir / config).find("\"name\": \"\""), std::string::npos);
  }
  // Uses EXPECT because an ASSERT cannot be used in a function that returns a value. An unreadable
  // file is therefore recorded as a failure and yields an empty list, which then fails the
  // caller's comparison as well.
  auto ecuNames = [&](const char* file) {
    std::vector<std::string> names;
    Result<Project> read = readProject(dir / file);
    EXPECT_TRUE(read) << file;
    if (read)
      for (const EcuEntry& ecu : read.value().ecus) names.push_back(ecu.name);
    return names;
  };
  const std::string settings = (dir / "s.json").string();
  RunResult run = underXvfb(dir, {gui(), "--settings", settings, "-c", (dir / "a.json").string(), "-c",
                                  (dir / "b.json").string(), "--frames", "60", "--save-as", "two.q7p"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ecuNames("two.q7p"), (std::vector<std::string>{"SIM", "SIM_2"})) << run.err;

  // The second round starts from the saved project with no -c. It shows that the names given on
  // the first load are stored and are not numbered again on opening, which could turn SIM_2 into
  // something else.
  run = underXvfb(dir, {gui(), "--settings", settings, "-P", "two.q7p", "--frames", "60", "--save-as", "again.q7p"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ecuNames("again.q7p"), (std::vector<std::string>{"SIM", "SIM_2"})) << run.err;

  // Removing SIM must leave SIM_2 under its own name: the remaining ECU does not move up into the
  // freed name, which would break signals that refer to it by the "NAME:signal" form.
  run = underXvfb(dir, {gui(), "--settings", settings, "-P", "again.q7p", "--remove-ecu", "SIM", "--frames", "90",
                        "--save-as", "one.q7p"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("SIM removed"), std::string::npos) << run.err;
  EXPECT_EQ(ecuNames("one.q7p"), std::vector<std::string>{"SIM_2"}) << run.err;
}

TEST(GuiProgram, AFullDiskStopsTheMeasurementAndTheLogSaysWhereWhyAndWhatIsOnDisk) {
  TempDir dir;
  test::SimProcess sim({"udp", "--udp", "0", "--local", "--a2l", (dir / "sim.a2l").string()});
  ASSERT_TRUE(sim.started()) << sim.err();
  test::RunResult saved = test::saveUdpSimConfig(dir, sim, dir / "sim.json");
  ASSERT_EQ(saved.exitCode, 0) << saved.err;
  ASSERT_TRUE(writeOneScopeProject(dir / "m.q7p", {"SIM:sim_counter_u32", "SIM:sim_ramp"}));
  // No file of the run grows beyond 4 blocks of 512 bytes: meta.json fits,
  // and the 1 ms list's record file reaches that within a few hundred
  // records, long before the last frame. That the failure is told while the
  // measurement runs, not only at its end, the App's own tests show.
  RunResult run = underXvfb(dir, {"/bin/sh", "-c", "ulimit -f 4 && exec \"$0\" \"$@\"", gui(), "--settings",
                                  (dir / "s.json").string(), "-P", (dir / "m.q7p").string(), "-c",
                                  (dir / "sim.json").string(), "--measure", "--frames", "500"});
  // Growing a file past the limit sends SIGXFSZ, which ends a process by default. Status 0
  // therefore means that the run survived it and met the limit as an ordinary write error.
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ASSERT_NE(run.err.find("measuring - SIM: "), std::string::npos) << run.err;
  // The three searches below start at this position, so they find only what was logged after the
  // write error. "File too large" is the system's text for EFBIG, the error a write gets at the
  // file size limit.
  const std::size_t failed = run.err.find("[error] recording: write error in " + (dir / "recordings").string());
  ASSERT_NE(failed, std::string::npos) << run.err;
  const std::size_t told = run.err.find(": File too large - measurement stopped", failed);
  const std::size_t stopped = run.err.find("measurement stopped - SIM: ", failed);
  const std::size_t counted = run.err.find(" records on disk, ", failed);
  EXPECT_NE(told, std::string::npos) << run.err;
  EXPECT_NE(stopped, std::string::npos) << run.err;
  EXPECT_NE(counted, std::string::npos) << run.err;
  // The reason has to be in the log before the general line that the measurement stopped, so that
  // a reader meets the cause first. The count of records is only required to follow the error.
  EXPECT_LT(told, stopped);
}

// ---- the dock layer in real runs ----

std::vector<std::string> linesContaining(const std::string& text, const std::string& part) {
  // Splits at newlines and keeps a last line that has none. For "a\nb" the first pass takes "a"
  // and sets from to 2; the second finds no newline, takes end as 3, adds "b" and sets from to 4,
  // which ends the loop. Callers compare the size with 1, so a state that is logged twice fails as
  // well as one that is missing.
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(from, end - from);
    if (line.find(part) != std::string::npos) out.push_back(line);
    from = end + 1;
  }
  return out;
}

TEST(GuiDock, ANewProjectShowsSignalsLeftLogBelowAndTheDisplaysOfPage1) {
  TempDir dir;
  RunResult run = underXvfb(dir, {gui(), "--settings", (dir / "s.json").string(), "--frames", "3", "--screenshot",
                                  (dir / "a.ppm").string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::optional<test::PpmImage> image = test::readPpm(dir / "a.ppm");
  ASSERT_TRUE(image);
  const int w = image->width, h = image->height;
  // Selected tabs are blue in the dark style (brighter for the focused one).
  auto tabPixels = [&](float x0, float y0, float x1, float y1) {
    // The corners are fractions of the image, and the right and lower edges are excluded, so
    // neighbouring regions share no pixels.
    std::size_t n = 0;
    for (int y = static_cast<int>(y0 * h); y < static_cast<int>(y1 * h); ++y)
      for (int x = static_cast<int>(x0 * w); x < static_cast<int>(x1 * w); ++x) {
        const test::PpmImage::Rgb p = image->at(x, y);
        // Blue must be bright and also clearly above red and green. Greys such as the background
        // (15, 15, 15) and white text fail because their channels are equal, so only coloured
        // areas count.
        if (p.b >= 100 && p.b - p.r >= 60 && p.b - p.g >= 25) ++n;
      }
    return n;
  };
  // Everything lies below the main menu bar (its buttons are blue too: left out).
  const float m = 0.024f;
  // At 1600 x 950 this region covers columns 0 to 239 and rows 22 to 40, or 4560 pixels, of which
  // more than 300 must be blue. A tab fills only part of it, so the threshold does not depend on
  // its exact width.
  EXPECT_GT(tabPixels(0, m, 0.15f, m + 0.02f), 300u);         // "Signals", the left quarter
  EXPECT_GT(tabPixels(0.24f, m, 0.32f, m + 0.019f), 300u);    // "Page 1" right of it
  EXPECT_GT(tabPixels(0.24f, 0.77f, 0.32f, 0.82f), 300u);     // "Log" in the bottom fifth
  // Nothing else in the page's content below the scope's line of controls (its buttons are blue).
  EXPECT_EQ(tabPixels(0.24f, m + 0.085f, 1.0f, 0.77f), 0u);
  // This gives 0.24 + 0.532 = 0.772, or column 1235 of 1600, where the page's right part begins.
  const float valuesX = 0.24f + 0.76f * 0.7f;                 // the page's right part is 0.3 of it
  EXPECT_GT(tabPixels(0.24f, m + 0.022f, 0.32f, m + 0.04f), 300u); // "Scope 1" at the page's left
  EXPECT_GT(tabPixels(valuesX, m + 0.022f, valuesX + 0.08f, m + 0.04f), 300u); // "Values 1" at its right
  // No tab may lie between the two. If "Values 1" had been docked as a second tab beside "Scope 1"
  // instead of in a part of its own, its tab would fall into this gap.
  EXPECT_EQ(tabPixels(0.32f, m + 0.022f, valuesX - 0.01f, m + 0.04f), 0u);
}

TEST(GuiDock, AnUndockedDisplayHasAViewportOfItsOwn) {
  TempDir dir;
  // The state is logged at frame 290, so the run needs a few frames more than that; 292 ends it
  // soon afterwards.
  RunResult run = underXvfb(dir, {gui(), "--settings", (dir / "s.json").string(), "--frames", "292",
                                  "--test-undock", "--test-close-page"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> scope = linesContaining(run.err, "test 290: display \"Scope 1\" open page 0, window yes");
  ASSERT_EQ(scope.size(), 1u) << run.err;
  // A dock node of 0 means the window is docked nowhere. The viewport must then be neither 0,
  // which is none, nor 0x11111111, the ID Dear ImGui gives its main viewport: the scope has a
  // system window of its own. "Values 1" and the page are checked below to have stayed in the main
  // one.
  EXPECT_NE(scope[0].find("node 0x00000000 root 0x00000000 viewport 0x"), std::string::npos) << scope[0];
  EXPECT_EQ(scope[0].find("viewport 0x11111111"), std::string::npos) << scope[0];
  EXPECT_EQ(scope[0].find("viewport 0x00000000"), std::string::npos) << scope[0];
  const std::vector<std::string> values = linesContaining(run.err, "test 290: display \"Values 1\" open page 0");
  ASSERT_EQ(values.size(), 1u) << run.err;
  EXPECT_NE(values[0].find("viewport 0x11111111"), std::string::npos) << values[0];
  const std::vector<std::string> page = linesContaining(run.err, "test 290: page \"Page 1\" dock 0x");
  ASSERT_EQ(page.size(), 1u) << run.err;
  // In Dear ImGui only the part from "###" on forms the window's ID, so the page keeps its
  // identity, and with it its docking, whatever title stands in front.
  EXPECT_NE(page[0].find("node yes host Page 1###page0, window viewport 0x11111111"), std::string::npos) << page[0];
}

TEST(GuiDock, APageTakenOutWithAScopeComesBackAsATab) {
  TempDir dir;
  RunResult run = underXvfb(dir, {gui(), "--settings", (dir / "s.json").string(), "--frames", "322",
                                  "--test-page-scope", "--test-close-page"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(linesContaining(run.err, "test frame 200: Scope 1=open@Page 1 Values 1=open@Page 1 Scope 2=open@Page 2").size(),
            1u)
      << run.err;
  EXPECT_EQ(linesContaining(run.err, "page \"Page 2\" is a tab of the main window again").size(), 1u) << run.err;
  // The same state is checked at two frames, 30 apart, so that a page which docks for a moment and
  // then comes loose again does not pass.
  for (const char* frame : {"290", "320"}) {
    const std::string at = std::string("test ") + frame + ": ";
    const std::vector<std::string> scope = linesContaining(run.err, at + "display \"Scope 2\" open page 1, window yes");
    ASSERT_EQ(scope.size(), 1u) << run.err;
    char root[64];
    // The root must be the dockspace of the second page, as pages count from 0. Comparing with
    // pageDockspaceId shows that the scope came back inside its page and not merely somewhere in
    // the main window. The format has to match the log's: eight upper-case hex digits.
    std::snprintf(root, sizeof root, "root 0x%08X viewport 0x11111111", pageDockspaceId(1));
    EXPECT_NE(scope[0].find(root), std::string::npos) << scope[0];
    const std::vector<std::string> page = linesContaining(run.err, at + "page \"Page 2\" dock");
    ASSERT_EQ(page.size(), 1u) << run.err;
    EXPECT_NE(page[0].find("node yes host Page 2###page1, window viewport 0x11111111"), std::string::npos) << page[0];
  }
}

TEST(GuiDock, SaveOpenSaveKeepsTheLayoutAndTheTitleUnmarked) {
  TempDir dir;
  const std::string first = (dir / "first.q7p").string();
  const std::string second = (dir / "second.q7p").string();
  RunResult saved = underXvfb(dir, {gui(), "--settings", (dir / "s.json").string(), "--frames", "20", "--save-as",
                                    first});
  ASSERT_EQ(saved.exitCode, 0) << saved.err;
  // The second run's last window title, as the X server has it.
  const std::string script =
      "\"$0\" --settings \"$1\" -P \"$2\" --frames 50 --save-as \"$3\" & pid=$!; "
      "while kill -0 $pid 2>/dev/null; do xwininfo -root -tree > \"$4.new\" 2>/dev/null; "
      "grep -q 'Orvane - ' \"$4.new\" && mv \"$4.new\" \"$4\"; sleep 0.05; done; wait $pid";
  // The script looks at the windows until the program is gone; kill -0 only asks whether the
  // process exists. Each snapshot goes to a temporary file and replaces the kept one only if it
  // shows the title, so a look taken after the window has closed cannot overwrite the last good
  // one. The final wait passes on the program's status.
  RunResult reopened = underXvfb(dir, {"/bin/sh", "-c", script, gui(), (dir / "s.json").string(), first, second,
                                       (dir / "tree.txt").string()});
  ASSERT_EQ(reopened.exitCode, 0) << reopened.err;
  const std::string tree = test::readFile(dir / "tree.txt");
  EXPECT_NE(tree.find("\"Orvane - first.q7p\""), std::string::npos) << tree;
  EXPECT_EQ(tree.find("first.q7p *"), std::string::npos) << tree;
  Result<Project> a = readProject(first);
  Result<Project> b = readProject(second);
  ASSERT_TRUE(a && b);
  // Takes the dock layer's section from its heading to the next blank line, or to the end if there
  // is none. Only this section is compared; differences elsewhere in the ini text do not matter
  // here.
  auto ours = [](const std::string& ini) {
    const std::size_t at = ini.find("[Q7Dock][Data]");
    return at == std::string::npos ? std::string() : ini.substr(at, ini.find("\n\n", at) - at);
  };
  // Without this check two files that both lack the section would compare as equal, and the test
  // would pass with no layout saved at all.
  EXPECT_FALSE(ours(a.value().imguiIni).empty()) << a.value().imguiIni;
  EXPECT_EQ(ours(a.value().imguiIni), ours(b.value().imguiIni));
}


// The project's lifecycle for real: --test-exit, the window title, the
// shortcuts, export and save at the end and the recent-projects menu.
class GuiLifecycle : public ::testing::Test {
protected:
  // Runs before each test, so each starts with its own folder and an untouched x.q7p. A failed
  // ASSERT here keeps the test's body from running.
  void SetUp() override {
    Project project;
    project.pages.push_back(PageConfig{0, "Page 1", ""});
    ASSERT_TRUE(writeProject(dir / "x.q7p", project));
  }
  // Puts the program and the settings file in front of a test's own options. Successive runs
  // within one test share that settings file, and TheRecentMenuHoversEachEntryWithoutIdConflicts
  // relies on this to prepare it beforehand.
  std::vector<std::string> base(std::vector<std::string> more) {
    std::vector<std::string> args{gui(), "--settings", (dir / "s.json").string()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  TempDir dir;
};

TEST_F(GuiLifecycle, TestExitEndsAtFrame70UnlessTheDeviceSetChanged) {
  // The screenshot is taken at the last frame only: a run that exits at
  // frame 70 writes none.
  const std::string script =
      "\"$0\" --settings \"$1\" -P \"$2\" --test-exit --frames 300 --screenshot \"$3\" & pid=$!; "
      "for i in $(seq 1 200); do xwininfo -root -tree > \"$4\" 2>/dev/null; "
      "grep -q 'Orvane - x.q7p' \"$4\" && break; sleep 0.02; done; wait $pid";
  RunResult run = underXvfb(dir, {"/bin/sh", "-c", script, gui(), (dir / "s.json").string(), (dir / "x.q7p").string(),
                                  (dir / "a.ppm").string(), (dir / "tree.txt").string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(test::readFile(dir / "tree.txt").find("\"Orvane - x.q7p\""), std::string::npos);
  // The absence is the proof: with --frames 300 a screenshot would have been written at the end,
  // so the run must have ended earlier through --test-exit.
  EXPECT_FALSE(std::filesystem::exists(dir / "a.ppm"));

  // The same command with an added ECU changes the project's devices. The exit then has to stop at
  // the question, and the run goes on to frame 300 and writes its screenshot.
  test::writeFile(dir / "sim.json", R"({"name": "SIM", "can": {"interface": "PCAN_USBBUS1"}})");
  run = underXvfb(dir, base({"-P", (dir / "x.q7p").string(), "-c", (dir / "sim.json").string(), "--test-exit",
                             "--frames", "300", "--screenshot", (dir / "b.ppm").string()}));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "b.ppm")) << "the unsaved-changes question keeps it running";
}

TEST_F(GuiLifecycle, ExportAsAndSaveAsWriteBothExportFirst) {
  RunResult run = underXvfb(dir, base({"-P", (dir / "x.q7p").string(), "--frames", "10", "--export-as",
                                       (dir / "o.zip").string(), "--save-as", (dir / "y.q7p").string()}));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ASSERT_TRUE(std::filesystem::exists(dir / "o.zip"));
  ASSERT_TRUE(std::filesystem::exists(dir / "y.q7p"));
  const std::size_t exported = run.err.find("project exported to ");
  const std::size_t saved = run.err.find("project saved to ");
  ASSERT_NE(exported, std::string::npos) << run.err;
  ASSERT_NE(saved, std::string::npos) << run.err;
  // Both messages are known to be present, so comparing their positions gives the real order:
  // export first, then save.
  EXPECT_LT(exported, saved);
}

// The two outputs are tried in turn with one of them aimed at a missing folder. Either failure
// sets status 1, but neither may keep the other from being written, so no work is lost because of
// one bad path.
TEST_F(GuiLifecycle, AFailedExportAsOrSaveAsEndsWithStatusOneAndTheOtherIsStillWritten) {
  const std::string missing = (dir / "missing" / "o").string();
  RunResult run = underXvfb(dir, base({"-P", (dir / "x.q7p").string(), "--frames", "3", "--export-as",
                                       missing + ".zip", "--save-as", (dir / "y.q7p").string()}));
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("export: "), std::string::npos) << run.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "y.q7p"));

  run = underXvfb(dir, base({"-P", (dir / "x.q7p").string(), "--frames", "3", "--export-as",
                             (dir / "o.zip").string(), "--save-as", missing + ".q7p"}));
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("save: "), std::string::npos) << run.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "o.zip"));
}

TEST_F(GuiLifecycle, CtrlSSavesAndCtrlShiftSOnlyAsks) {
  // The file's time is set back by an hour, so any save changes it visibly even where the file
  // system's timestamps are coarse.
  const auto before = std::filesystem::last_write_time(dir / "x.q7p") - std::chrono::hours(1);
  std::filesystem::last_write_time(dir / "x.q7p", before);
  RunResult run = underXvfb(dir, base({"-P", (dir / "x.q7p").string(), "--frames", "80", "--test-keys", "ctrl+s"}));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(std::filesystem::last_write_time(dir / "x.q7p"), before);

  // The time is set back again because the first run has just saved the file. The shortcut with
  // Shift must not also be taken as plain Ctrl+S: the time stays as it was, and the log, which
  // would show a save to any other path too, reports none.
  std::filesystem::last_write_time(dir / "x.q7p", before);
  run = underXvfb(dir, base({"-P", (dir / "x.q7p").string(), "--frames", "80", "--test-keys", "ctrl+shift+s"}));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(std::filesystem::last_write_time(dir / "x.q7p"), before);
  EXPECT_EQ(run.err.find("project saved to "), std::string::npos) << run.err;
}

TEST_F(GuiLifecycle, TheRecentMenuHoversEachEntryWithoutIdConflicts) {
  Settings settings;
  for (const char* name : {"a.q7p", "b.q7p", "c.q7p"}) {
    ASSERT_TRUE(writeProject(dir / name, *std::make_unique<Project>()));
    settings.recentProjects.push_back(dir / name);
  }
  // The settings are written before the program starts and at the path base() passes, since the
  // menu takes its three entries from there.
  ASSERT_TRUE(saveSettings(dir / "s.json", settings));
  RunResult run = underXvfb(dir, base({"--frames", "100", "--test-recent-menu"}));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("test recent menu: 3 entries hovered, ID conflicts: 0"), std::string::npos) << run.err;
}


TEST(GuiProgram, WhileMeasuringTheStatusLineShowsTheEcuInTheMeasuringColour) {
  TempDir dir;
  test::SimProcess sim({"udp", "--udp", "0", "--local", "--a2l", (dir / "sim.a2l").string()});
  ASSERT_TRUE(sim.started()) << sim.err();
  test::RunResult saved = test::saveUdpSimConfig(dir, sim, dir / "sim.json");
  ASSERT_EQ(saved.exitCode, 0) << saved.err;
  ASSERT_TRUE(writeOneScopeProject(dir / "m.q7p", {"SIM:sim_counter_u8"}));
  // With --measure the frames count from the measurement's start.
  RunResult run = underXvfb(dir, {gui(), "--settings", (dir / "s.json").string(), "-P", (dir / "m.q7p").string(),
                                  "-c", (dir / "sim.json").string(), "--measure", "--frames", "30", "--screenshot",
                                  (dir / "m.ppm").string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ASSERT_NE(run.err.find("measuring - SIM: "), std::string::npos) << run.err;
  std::optional<test::PpmImage> image = test::readPpm(dir / "m.ppm");
  ASSERT_TRUE(image);
  // The measuring colour (0.3, 0.9, 0.4) in the menu bar, where "SIM" stands.
  EXPECT_GT(image->count({77, 230, 102}, 40, 0, 0, image->width, 24), 20u);
}

} // namespace
} // namespace q7::gui
