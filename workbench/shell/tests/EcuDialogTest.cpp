// The ECU and bus editors: number fields, form to configuration, and the
// editors driven in a headless ImGui context.
#include <gtest/gtest.h>

#include <array>

#include <imgui.h>
#include <imgui_internal.h>

#include "tests/support/TestEnv.h"
#include "tests/support/gui/AppHarness.h"
#include "workbench/shell/EcuForms.h"

namespace q7::gui {
namespace {

using test::testOptions;

// ImGui keeps a window's record after the window is no longer shown, so finding it by name is not
// enough. Active tells whether it was submitted in the latest frame, and a closed window gives
// null like one that never existed.
ImGuiWindow* activeWindow(const char* name) {
  ImGuiWindow* window = ImGui::FindWindowByName(name);
  return window && window->Active ? window : nullptr;
}

// A click on the close button of a window's title bar.
void clickClose(test::AppHarness& harness, const ImGuiWindow& window) {
  // The close button is a square of the font size at the right end of the title bar, inset by the
  // frame padding. Half a font size further in is its centre.
  const ImGuiStyle& style = ImGui::GetStyle();
  const float size = ImGui::GetFontSize();
  harness.imgui().setMouse(window.Pos.x + window.Size.x - style.FramePadding.x - size * 0.5f,
                           window.Pos.y + style.FramePadding.y + size * 0.5f);
  // One frame with the pointer resting on the button comes before the press, and press and release
  // get frames of their own, because an ImGui button answers to the release over the spot that was
  // pressed.
  harness.frame();
  harness.imgui().setMouseDown(0, true);
  harness.frame();
  harness.imgui().setMouseDown(0, false);
  // The first frame handles the release, and the second gives what it caused, such as a question,
  // time to appear.
  harness.frames(2);
}

// Types into the window's first field ("Name").
void typeIntoFirstField(test::AppHarness& harness, const ImGuiWindow& window, const char* text) {
  // The content starts at CursorStartPos, and half a frame height below it is the middle of the
  // first line. The 20 pixels to the right land inside the field.
  const ImVec2 at(window.DC.CursorStartPos.x + 20, window.DC.CursorStartPos.y + ImGui::GetFrameHeight() * 0.5f);
  harness.imgui().setMouse(at.x, at.y);
  harness.frame();
  harness.imgui().setMouseDown(0, true);
  harness.frame();
  harness.imgui().setMouseDown(0, false);
  harness.frame();
  // Characters queued in the IO go to the input that is active, so the click above has to have
  // given the field the focus first.
  ImGui::GetIO().AddInputCharactersUTF8(text);
  harness.frames(2);
}

TEST(ParseUnsigned, ReadsWholeNumbersOf32BitsAndRefusesEverythingElse) {
  // The prefix decides the base as in C: "0x7E0" is 7*256 + 14*16 = 2016, "010" is octal 8, and
  // "09" is refused because 9 is no octal digit. 4294967295 is the largest value of 32 bits, so
  // one more is refused and not wrapped. Blanks around the number are accepted, blanks within it
  // are not.
  const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
      {"0x7E0", 2016u},      {"010", 8u},           {"500000", 500000u}, {" 42 ", 42u},
      {"4294967295", 0xFFFFFFFFu}, {"0x80000123", 0x80000123u},
      {"", std::nullopt},    {"   ", std::nullopt}, {"abc", std::nullopt}, {"4294967296", std::nullopt},
      {"500k", std::nullopt}, {"-1", std::nullopt}, {"+5", std::nullopt}, {"0x", std::nullopt},
      {"09", std::nullopt},  {"0x1FFFFFFFF", std::nullopt}, {"1 2", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parseUnsigned(text), expected) << '"' << text << '"';
}

TEST(EcuForm, SwitchingCanToUdpClearsTheLinkButKeepsIdsAndBitrate) {
  // Texts of all three transports are filled at once, so that applying the form has to choose
  // among them. Transport 0 is CAN, 1 is UDP and 2 is serial.
  App::EcuForm form = ecuFormFor(nullptr, nullptr);
  form.a2lText = "/x/ecu.a2l";
  form.interfaceText = "PCAN_USBBUS1";
  form.serialPortText = "ttyUSB0";
  // The configuration already holds a port too: the empty port expected below proves that applying
  // clears an old value, not just that it ignores the text.
  form.config.serial.port = "ttyUSB0";
  form.cmdIdText = "0x7E0";
  form.resIdText = "0x7E8";
  form.bitrateText = "500000";
  form.transport = 1;
  form.hostText = "127.0.0.1";
  form.portText = "5555";
  form.baudText = "115200";
  ASSERT_EQ(ecuFormHint(form), "");
  applyEcuFormTexts(form);
  const session::SessionConfig& config = form.config;
  EXPECT_EQ(config.a2l, std::filesystem::path("/x/ecu.a2l"));
  EXPECT_EQ(config.can.interface, "");
  EXPECT_EQ(config.serial.port, "");
  EXPECT_FALSE(config.serial.baudrate); // serial settings only for the serial transport
  EXPECT_EQ(config.udp.host, "127.0.0.1");
  EXPECT_EQ(config.udp.port, std::optional<std::uint16_t>(5555));
  // The identifiers and the bit rate do not choose the link, so they survive the switch and are
  // there when the user goes back to CAN.
  EXPECT_EQ(config.can.cmdId, std::optional<std::uint32_t>(0x7E0));
  EXPECT_EQ(config.can.resId, std::optional<std::uint32_t>(0x7E8));
  EXPECT_EQ(config.can.bitrate, std::optional<std::uint32_t>(500000));
}

TEST(EcuForm, SerialBaudZeroIsUnsetAndAnEmptyResetDelayIsTheDefault) {
  App::EcuForm form = ecuFormFor(nullptr, nullptr);
  form.a2lText = "ecu.a2l";
  form.transport = 2;
  form.serialPortText = "ttyACM0";
  form.baudText = "0";
  form.resetDelayText = "";
  // A value other than the default, so that the 2000 below can only come from applying the empty
  // text.
  form.config.serial.resetDelayMs = 5;
  applyEcuFormTexts(form);
  EXPECT_EQ(form.config.serial.port, "ttyACM0");
  EXPECT_FALSE(form.config.serial.baudrate);
  EXPECT_EQ(form.config.serial.resetDelayMs, 2000);
  EXPECT_FALSE(form.config.udp.port);
  form.baudText = "57600";
  // A typed 0 is a real delay of none, unlike the empty text. For the baud rate it is the other
  // way round: there 0 means unset.
  form.resetDelayText = "0";
  applyEcuFormTexts(form);
  EXPECT_EQ(form.config.serial.baudrate, std::optional<std::uint32_t>(57600));
  EXPECT_EQ(form.config.serial.resetDelayMs, 0);
}

TEST(EcuForm, HintsNameMissingInputFirstThenNumbersThatDoNotFit) {
  App::EcuForm form = ecuFormFor(nullptr, nullptr);
  // Only one hint is given at a time, so the steps below fill in what each hint asks for to
  // uncover the next one. The A2L file comes before the link.
  EXPECT_EQ(ecuFormHint(form), "the A2L file is needed");
  form.a2lText = "ecu.a2l";
  EXPECT_EQ(ecuFormHint(form), "choose a CAN channel");
  form.transport = 2;
  EXPECT_EQ(ecuFormHint(form), "choose a serial port");
  form.transport = 1;
  EXPECT_EQ(ecuFormHint(form), "");
  // With a channel set, the form has no hint of its own on CAN. The loop relies on this when it
  // switches a refused UDP port over to CAN and expects an empty hint.
  form.interfaceText = "PCAN_USBBUS1";
  struct Refused {
    // A pointer to member lets one loop put its text into a different field for each row.
    std::string App::EcuForm::*field;
    const char* text;
    int transport; // whose field it is
  };
  // The rows hold text that is no number and numbers out of range. 0x40000000 fits 32 bits but has
  // bit 30 set, above the 29 bits of an extended CAN identifier, and 70000 is above the largest
  // port, 65535.
  const Refused refused[] = {
      {&App::EcuForm::bitrateText, "500k", 0}, {&App::EcuForm::bitrateText, "4294967296", 0},
      {&App::EcuForm::cmdIdText, "-1", 0},     {&App::EcuForm::resIdText, "0x40000000", 0},
      {&App::EcuForm::portText, "70000", 1},   {&App::EcuForm::portText, "55x", 1},
  };
  for (const auto& [field, text, transport] : refused) {
    // Each row starts from a copy, so that a bad text does not leak into the next row.
    App::EcuForm typed = form;
    typed.*field = text;
    typed.transport = transport;
    // The hint has to quote the typed text, so that the user sees which input is meant.
    EXPECT_NE(ecuFormHint(typed).find(text), std::string::npos) << text << ": " << ecuFormHint(typed);
    // Another transport does not use the field: its hint goes with it.
    typed.transport = transport == 0 ? 1 : 0;
    EXPECT_EQ(ecuFormHint(typed), "") << text;
  }
  form.transport = 0;
  form.cmdIdText = "0x80000123"; // extended identifier
  EXPECT_EQ(ecuFormHint(form), "");
  form.transport = 2;
  form.serialPortText = "ttyUSB0";
  form.baudText = "115k";
  EXPECT_NE(ecuFormHint(form).find("Baud rate"), std::string::npos);
}

TEST(EcuForm, EventsAreClampedToSixteenBits) {
  // Values outside 0 to 65535 go to the nearer end instead of wrapping: a cast to 16 bits would
  // turn 70000 into 4464.
  EXPECT_EQ(clampedEvent(70000), 65535);
  EXPECT_EQ(clampedEvent(-3), 0);
  EXPECT_EQ(clampedEvent(12), 12);
}

TEST(EcuForm, AnExistingEcuFillsTheTextsAndKeepsItsHiddenSettings) {
  session::SessionConfig config;
  config.a2l = "/p/ecu.a2l";
  // A CAN identifier is set but no CAN interface, so it must not draw the form to CAN: the UDP
  // address decides the transport.
  config.can.cmdId = 0x7E0;
  // The CAN FD flag and the heartbeat below have no text in the form. They travel in form.config,
  // and applying the texts must leave them as they are.
  config.can.fd = true;
  config.udp.host = "10.0.0.2";
  config.udp.port = 5556;
  config.reconnect.heartbeatMs = 250;
  const std::string name = "ENGINE";
  App::EcuForm form = ecuFormFor(&name, &config);
  EXPECT_EQ(form.editedName, "ENGINE");
  EXPECT_EQ(form.transport, 1);
  EXPECT_EQ(form.cmdIdText, "0x7E0");
  // An identifier that is not set gives an empty text, not a zero, so that applying the form
  // leaves it unset.
  EXPECT_EQ(form.resIdText, "");
  EXPECT_EQ(form.portText, "5556");
  EXPECT_EQ(form.resetDelayText, "2000");
  applyEcuFormTexts(form);
  EXPECT_TRUE(form.config.can.fd);
  EXPECT_EQ(form.config.reconnect.heartbeatMs, 250);
  EXPECT_EQ(form.config.udp.port, std::optional<std::uint16_t>(5556));
}

TEST(EcuForm, TheA2lsFirstTransportOfOursIsSelectedWithWhatTheFileGives) {
  using Kind = a2l::XcpTransportKind;
  // All cases share this description, which has values for CAN, UDP and serial at once. Only the
  // list of transports changes, so the texts show that just the selected transport's values are
  // taken.
  a2l::IfDataXcp xcp;
  xcp.can.emplace();
  xcp.can->canIdMaster = 0x7E0;
  xcp.can->canIdSlave = 0x80000123;
  xcp.can->baudrate = 500000;
  xcp.ip = a2l::XcpOnIp{false, 5556, "192.168.1.20"};
  xcp.sxi = a2l::XcpOnSxi{57600};
  using Texts = std::array<std::string, 6>; // CMD, RES, bitrate, host, port, baud
  auto texts = [](const App::EcuForm& f) {
    return Texts{f.cmdIdText, f.resIdText, f.bitrateText, f.hostText, f.portText, f.baudText};
  };
  struct Case {
    std::vector<Kind> transports;
    int transport;
    Texts filled;
    bool named = false; // the note names XCP_ON_TCP_IP
  };
  // The first transport in the file's order that the editor supports wins: serial before CAN gives
  // serial, and TCP/IP before UDP is skipped. With none supported, or an empty list, the form
  // stays on CAN with its texts empty.
  const Case cases[] = {
      {{Kind::udpIp}, 1, {"", "", "", "192.168.1.20", "5556", ""}},
      {{Kind::can}, 0, {"0x7E0", "0x80000123", "500000", "", "", ""}},
      {{Kind::sxi, Kind::can}, 2, {"", "", "", "", "", "57600"}},
      {{Kind::tcpIp, Kind::udpIp}, 1, {"", "", "", "192.168.1.20", "5556", ""}}, // no TCP/IP here: the next one
      {{Kind::tcpIp}, 0, {}, true}, // nothing of ours: the form stays, and says why
      {{}, 0, {}},
  };
  for (const auto& [transports, transport, filled, named] : cases) {
    App::EcuForm form = ecuFormFor(nullptr, nullptr);
    // A note left from an earlier file has to be replaced or cleared, never kept, since it would
    // describe the wrong A2L.
    form.a2lNote = "from the file chosen before";
    xcp.transports = transports;
    takeA2lTransport(form, xcp);
    EXPECT_EQ(form.transport, transport) << transports.size();
    EXPECT_EQ(texts(form), filled) << transports.size();
    if (named)
      EXPECT_EQ(form.a2lNote, "the A2L file offers only XCP_ON_TCP_IP, and XCP on TCP/IP is not supported: "
                              "choose the transport by hand");
    else
      EXPECT_EQ(form.a2lNote, "") << transports.size();
  }

  // An A2L of XCP on CAN FD: the note names the only way to connect it so.
  App::EcuForm fd = ecuFormFor(nullptr, nullptr);
  xcp.transports = {Kind::can};
  // Classic CAN carries at most 8 data bytes in a frame, so a maximum of 64 means CAN FD.
  xcp.can->maxDlc = 64;
  takeA2lTransport(fd, xcp);
  EXPECT_NE(fd.a2lNote.find("describes XCP on CAN FD, which this editor connects as classic CAN"), std::string::npos)
      << fd.a2lNote;
  EXPECT_NE(fd.a2lNote.find("\"fd\": true and \"dataBitrate\" (Load session file..."), std::string::npos) << fd.a2lNote;
  // The same A2L gives no note once the configuration has CAN FD, because there is nothing left to
  // tell the user.
  fd.config.can.fd = true; // loaded from a session file that has it
  takeA2lTransport(fd, xcp);
  EXPECT_EQ(fd.a2lNote, "");
  // The description goes back to classic CAN for the check that follows, which uses it again.
  xcp.can->maxDlc.reset();

  // What the file does not give stays as typed.
  App::EcuForm form = ecuFormFor(nullptr, nullptr);
  // The file's bit rate is removed below. A missing value must not empty the field or overwrite it
  // with a default.
  form.bitrateText = "250000";
  xcp.can->baudrate.reset();
  xcp.transports = {Kind::can};
  takeA2lTransport(form, xcp);
  EXPECT_EQ(form.bitrateText, "250000");
}

TEST(EcuForm, TheCanFdNoteSaysHowTheEcuIsConnectedAndTheWayToCanFd) {
  session::CanSettings can;
  // The note has three forms: classic CAN with the way to CAN FD, CAN FD without a data bit rate,
  // and CAN FD with one.
  EXPECT_EQ(canFdNote(can), "Classic CAN. For CAN FD, load a session file whose \"can\" object has \"fd\": true and "
                            "\"dataBitrate\" (Load session file..., or orvane-cli -c FILE)");
  can.fd = true;
  EXPECT_EQ(canFdNote(can), "CAN FD, the data phase at the bit rate, as the session file gave it");
  can.dataBitrate = 2000000;
  EXPECT_EQ(canFdNote(can), "CAN FD, data bit rate 2000000 bit/s, as the session file gave it");
}

TEST(EcuList, TheCmdResColumnNamesEachEcusTransport) {
  CatalogSource can;
  can.ecuEntry.config.can.interface = "PCAN_USBBUS1";
  can.ecuEntry.config.can.cmdId = 0x7E0;
  // No response identifier is set here, and "A2L" stands in its place in the column.
  EXPECT_EQ(transportColumnText(can), "0x7E0/A2L");
  CatalogSource serial;
  serial.ecuEntry.config.serial.port = "/dev/ttyUSB0";
  EXPECT_EQ(transportColumnText(serial), "serial");
  CatalogSource udp;
  udp.ecuEntry.config.udp.host = "127.0.0.1";
  EXPECT_EQ(transportColumnText(udp), "UDP");
  CatalogSource bus;
  // The bus flag alone decides the text: no DBC file or interface is set.
  bus.isBus = true;
  EXPECT_EQ(transportColumnText(bus), "DBC (passive)");
}

TEST(BusForm, HintsAndEntry) {
  App::BusForm form;
  EXPECT_EQ(busFormHint(form), "the DBC file is needed");
  form.dbcText = "/d/bus.dbc";
  EXPECT_EQ(busFormHint(form), "choose a CAN channel");
  form.interfaceText = "PCAN_USBBUS2";
  form.bitrateText = "250000";
  form.dataBitrateText = "2000000";
  EXPECT_EQ(busFormHint(form), "");
  // The data bit rate typed above is valid, yet it stays out of the entry until FD is switched on.
  EXPECT_FALSE(busEntryFromForm(form).dataBitrate); // only with FD
  form.fd = true;
  const BusEntry entry = busEntryFromForm(form);
  EXPECT_EQ(entry.dbc, std::filesystem::path("/d/bus.dbc"));
  EXPECT_EQ(entry.bitrate, std::optional<std::uint32_t>(250000));
  EXPECT_EQ(entry.dataBitrate, std::optional<std::uint32_t>(2000000));
  form.dataBitrateText = "2M";
  EXPECT_NE(busFormHint(form).find("2M"), std::string::npos);
  // Typed relative, it is taken in full, so that its errors say where.
  form.dbcText = "dbc/../bus.dbc";
  // Path comparison goes by the elements and not by the file on disk, so this holds only if
  // "dbc/.." has been folded away as well as the current directory put in front.
  EXPECT_EQ(busEntryFromForm(form).dbc, std::filesystem::current_path() / "bus.dbc");
}

// The harness of the editor's tests; openEditor opens "Add ECU" and gives its window.
class EcuEditor : public ::testing::Test {
protected:
  ImGuiWindow* openEditor() {
    app.openEcuEditor(nullptr);
    // ImGui may need more than the frame that first submits a window to settle its layout, and the
    // clicks of the tests are computed from that layout.
    harness.frames(2);
    // ImGui takes the window's identity from the part after "###" only, so the title before it
    // could change without a different window being found.
    return activeWindow("Add ECU###ecuEditor");
  }

  // The order of these members matters: the harness takes its options from the directory, and app
  // refers into the harness. Destruction runs the other way, so the directory outlives the program
  // that uses it.
  test::TempDir dir;
  test::AppHarness harness{testOptions(dir)};
  App& app = harness.app();
};

TEST_F(EcuEditor, ANewEcuStartsOnCanWithTheDefaultsAndNeedsItsA2lFile) {
  ASSERT_TRUE(openEditor());
  const App::EcuForm& form = app.ecuForm;
  EXPECT_EQ(form.transport, 0);
  EXPECT_TRUE(form.config.xcp.useShortUpload);
  EXPECT_EQ(form.config.reconnect.policy, session::ReconnectPolicy::abort);
  EXPECT_EQ(form.config.reconnect.attempts, 5);
  EXPECT_DOUBLE_EQ(form.config.daq.maxBusLoad, 0.8);
  EXPECT_EQ(form.config.daq.defaultEvent, 0);
  EXPECT_EQ(form.requestId, 0u);
  EXPECT_EQ(ecuFormHint(form), "the A2L file is needed");
  // The fingerprint stored at opening is compared with one computed from the form now. Equal means
  // untouched, and this is what decides whether closing asks first.
  EXPECT_EQ(app.ecuFormFingerprint(), form.fingerprint);
}

TEST_F(EcuEditor, TypingChangesTheFingerprintAndClosingThenAsksFirst) {
  ImGuiWindow* window = openEditor();
  ASSERT_TRUE(window);
  typeIntoFirstField(harness, *window, "EN");
  EXPECT_EQ(app.ecuForm.nameText, "EN");
  EXPECT_NE(app.ecuFormFingerprint(), app.ecuForm.fingerprint);
  const std::string typed = app.ecuFormFingerprint();
  typeIntoFirstField(harness, *window, "G");
  // Further typing gives yet another fingerprint, so it depends on the text itself and is not a
  // mere flag for changed input.
  EXPECT_NE(app.ecuFormFingerprint(), typed);

  clickClose(harness, *window);
  // The form stays open behind the question, so the input is still there if the user does not
  // discard it.
  EXPECT_TRUE(app.ecuForm.open);
  EXPECT_TRUE(activeWindow("Discard input?"));
}

TEST_F(EcuEditor, ClosingUntouchedClosesAtOnce) {
  ImGuiWindow* window = openEditor();
  ASSERT_TRUE(window);
  clickClose(harness, *window);
  EXPECT_FALSE(app.ecuForm.open);
  EXPECT_FALSE(activeWindow("Discard input?"));
}

TEST_F(EcuEditor, AFailedRequestKeepsTheEditorWithItsTextAndSuccessClosesIt) {
  app.openEcuEditor(nullptr);
  app.ecuForm.a2lText = "ecu.a2l";
  harness.frame();
  // The test plays both the editor that posted a request and the worker that answers it. The
  // number is far from 1, where the program's own numbering starts.
  app.ecuForm.requestId = 77;
  harness.frames(2);
  EXPECT_TRUE(app.ecuForm.open);
  EXPECT_EQ(app.ecuForm.requestId, 77u); // still waiting
  {
    // The mutex guards the results shared with the worker. The braces release it before the next
    // frame runs.
    std::lock_guard lock(app.shared.mutex);
    // A text is the error of the request, and an empty string, as for 78 below, means success.
    app.shared.requestResults[77] = "E: boom";
  }
  harness.frame();
  EXPECT_TRUE(app.ecuForm.open);
  EXPECT_EQ(app.ecuForm.errorText, "E: boom");
  // Zero means that no request is pending, so the user can correct the input and try again.
  EXPECT_EQ(app.ecuForm.requestId, 0u);
  {
    std::lock_guard lock(app.shared.mutex);
    // The frame that took the result also removed it, so results do not pile up or get read twice.
    EXPECT_TRUE(app.shared.requestResults.empty());
    app.shared.requestResults[78] = "";
  }
  app.ecuForm.requestId = 78;
  harness.frames(2);
  EXPECT_FALSE(app.ecuForm.open);
  EXPECT_FALSE(activeWindow("Discard input?")); // a pending request never asks
}

// A click on the first button of the window's last line ("Add" or "Apply").
void clickLastLine(test::AppHarness& harness, const ImGuiWindow& window) {
  // CursorMaxPos.y is the bottom of the content laid out, so half a frame height above it is the
  // middle of the last line.
  harness.click(window.DC.CursorStartPos.x + 8, window.DC.CursorMaxPos.y - ImGui::GetFrameHeight() * 0.5f);
}

TEST_F(EcuEditor, AddIsDisabledWhileAHintAppliesAndAFailedAddShowsTheWorkersError) {
  ImGuiWindow* window = openEditor();
  ASSERT_TRUE(window);
  clickLastLine(harness, *window);
  EXPECT_EQ(app.ecuForm.requestId, 0u);
  // Not even a number was used up, so the click did not post a request that was then dropped.
  EXPECT_EQ(app.nextRequestId, 1u);

  // A relative path, named in full by the error.
  app.ecuForm.a2lText = "missing.a2l";
  // UDP needs no further input in a new form, so with the A2L text set the button becomes enabled.
  // The file itself is not looked for until the worker gets the request.
  app.ecuForm.transport = 1;
  harness.frames(2);
  clickLastLine(harness, *window);
  EXPECT_EQ(app.nextRequestId, 2u);
  // The worker answers on its own time, so frames are run until the editor has taken the result
  // instead of a fixed number of them.
  ASSERT_TRUE(harness.frameUntil([&] { return app.ecuForm.requestId == 0; }));
  EXPECT_TRUE(app.ecuForm.open);
  EXPECT_NE(app.ecuForm.errorText.find((std::filesystem::current_path() / "missing.a2l").string()), std::string::npos)
      << app.ecuForm.errorText;
}

TEST_F(EcuEditor, ASessionFileFillsTheFormButKeepsItsRoleAndCountsAsChanged) {
  app.openEcuEditor(nullptr);
  const std::string opened = app.ecuForm.fingerprint;
  // The parser fails at the "n", the third character of the only line, which is the position the
  // log has to name.
  test::writeFile(dir / "bad.json", "{ not json");
  app.loadEcuFormFromFile(dir / "bad.json");
  // A file that does not parse leaves the form exactly as it was, so no half-read settings get in.
  EXPECT_EQ(app.ecuFormFingerprint(), opened);
  EXPECT_TRUE(harness.waitForLog("bad.json: line 1, column 3: "));

  test::writeFile(dir / "ecu.json", R"({"name": "FROMFILE", "a2l": "/x/e.a2l",
    "serial": {"port": "ttyUSB3", "baudrate": 57600}, "reconnect": {"heartbeatMs": 300}})");
  app.loadEcuFormFromFile(dir / "ecu.json");
  const App::EcuForm& form = app.ecuForm;
  EXPECT_EQ(form.nameText, "FROMFILE");
  EXPECT_EQ(form.editedName, ""); // still adding
  EXPECT_EQ(form.transport, 2);
  EXPECT_EQ(form.serialPortText, "ttyUSB3");
  EXPECT_EQ(form.baudText, "57600");
  // Loading does not renew the stored fingerprint. The form therefore counts as changed, and
  // closing it would ask before throwing the loaded values away.
  EXPECT_EQ(form.fingerprint, opened);
  EXPECT_NE(app.ecuFormFingerprint(), opened);
}

// The field of the window's line `row` (0: "Name"), clicked at its left.
ImVec2 fieldOfRow(const ImGuiWindow& window, int row) {
  // A line is a field plus the spacing to the next one, so row 1, the A2L field, lies one such
  // step below the middle of row 0. This holds as long as the rows above are single fields.
  const float line = ImGui::GetFrameHeight() + ImGui::GetStyle().ItemSpacing.y;
  return {window.DC.CursorStartPos.x + 20, window.DC.CursorStartPos.y + line * static_cast<float>(row) +
                                               ImGui::GetFrameHeight() * 0.5f};
}

void clickAt(test::AppHarness& harness, ImVec2 at) { harness.click(at.x, at.y); }

TEST_F(EcuEditor, AnA2lOnUdpTypedOrChosenSelectsUdpWithItsAddressAndTheUserMayChangeIt) {
  // The simulator's kind of A2L: XCP on UDP/IP is its only transport.
  const std::filesystem::path a2l = test::repoTestdataDir() / "own/every_kind.a2l";
  ImGuiWindow* window = openEditor();
  ASSERT_TRUE(window);
  clickAt(harness, fieldOfRow(*window, 1));
  ImGui::GetIO().AddInputCharactersUTF8(a2l.string().c_str());
  harness.frames(2);
  EXPECT_EQ(app.ecuForm.a2lText, a2l.string());
  EXPECT_EQ(app.ecuForm.transport, 0) << "taken when the field is left, not while typing";
  // A click on the name field takes the focus from the A2L field, and that is the moment the file
  // is read.
  clickAt(harness, fieldOfRow(*window, 0));
  harness.frame();
  EXPECT_EQ(app.ecuForm.transport, 1);
  EXPECT_EQ(app.ecuForm.hostText, "127.0.0.1");
  EXPECT_EQ(app.ecuForm.portText, "5555");
  EXPECT_EQ(ecuFormHint(app.ecuForm), "");

  // The user's choice stays over the frames that follow.
  app.ecuForm.transport = 0;
  // If the A2L were applied in each frame and not just once on leaving the field, these frames
  // would put the form back on UDP.
  harness.frames(3);
  EXPECT_EQ(app.ecuForm.transport, 0);

  // The file dialog's choice does the same; a file that does not load changes nothing.
  app.openEcuEditor(nullptr);
  app.chooseEcuA2l(dir / "missing.a2l");
  EXPECT_EQ(app.ecuForm.transport, 0);
  app.chooseEcuA2l(a2l);
  EXPECT_EQ(app.ecuForm.a2lText, a2l.string());
  EXPECT_EQ(app.ecuForm.transport, 1);
  EXPECT_EQ(app.ecuForm.portText, "5555");
}

TEST(BusEditor, ANewBusTakesTheInterfaceOfTheFirstEcuOnCan) {
  test::TempDir dir;
  test::AppHarness harness(testOptions(dir));
  App& app = harness.app();
  CatalogSource udp;
  udp.ecuEntry.name = "UDPECU";
  udp.link = "udp:127.0.0.1:5555";
  CatalogSource can;
  can.ecuEntry.name = "CANECU";
  can.ecuEntry.config.can.interface = "PCAN_USBBUS3";
  can.link = "PCAN_USBBUS3";
  // The UDP ECU stands first on purpose: taking the first ECU of any kind would leave the
  // interface empty.
  app.liveCatalogue = {udp, can};
  app.openBusEditor(nullptr);
  EXPECT_TRUE(app.busForm.open);
  EXPECT_EQ(app.busForm.interfaceText, "PCAN_USBBUS3");
  // The interface filled in for the user is part of the opened state, so it does not count as a
  // change.
  EXPECT_EQ(app.busFormFingerprint(), app.busForm.fingerprint);
  app.busForm.nameText = "BODY";
  EXPECT_NE(app.busFormFingerprint(), app.busForm.fingerprint);
}

// The Devices menu opens the editors as the buttons of "ECUs and buses" do.
TEST(DevicesMenu, AddEcuAndAddBusOpenTheEditorsLikeTheirButtons) {
  test::TempDir dir;
  test::AppHarness harness(testOptions(dir));
  App& app = harness.app();
  // The empty project's catalogue first, so that it cannot replace this one.
  ASSERT_TRUE(harness.frameUntil([&] { return app.catalogueRevisionSeen > 0 && app.workerIdle(); }));
  CatalogSource can;
  can.ecuEntry.name = "CANECU";
  can.ecuEntry.config.can.interface = "PCAN_USBBUS2";
  // The ECU on CAN is needed for the last step, where the bus editor has to take over its
  // interface.
  app.liveCatalogue = {can};

  ASSERT_TRUE(harness.clickMenuItem("Devices", "Add ECU..."));
  harness.frame();
  ImGuiWindow* editor = activeWindow("Add ECU###ecuEditor");
  ASSERT_TRUE(editor);
  EXPECT_EQ(app.ecuFormFingerprint(), app.ecuForm.fingerprint);
  clickClose(harness, *editor);
  EXPECT_FALSE(app.ecuForm.open); // untouched: no question
  EXPECT_FALSE(activeWindow("Discard input?"));

  // The ECU editor is closed by now, so that it does not stand between the menu and the click.
  ASSERT_TRUE(harness.clickMenuItem("Devices", "Add CAN bus (DBC)..."));
  EXPECT_TRUE(app.busForm.open);
  EXPECT_EQ(app.busForm.interfaceText, "PCAN_USBBUS2");
  EXPECT_EQ(app.busFormFingerprint(), app.busForm.fingerprint);
}

} // namespace
} // namespace q7::gui
