// The "ECUs and buses" list, the ECU editor and the bus editor.
#include <algorithm>
#include <cstdio>

#include "a2l/A2lReader.h"
#include "platform/PcanAdapter.h"
#include "platform/SerialPortList.h"
#include "workbench/shell/App.h"
#include "workbench/shell/EcuForms.h"

namespace q7::gui {

namespace {

const ImVec4 kErrorColour{1.0f, 0.45f, 0.4f, 1.0f};
const ImVec4 kHintColour{1.0f, 0.65f, 0.2f, 1.0f};

// Asks the system anew on each call. The callers keep the result in the form instead of calling
// this for each frame.
std::vector<App::NamedPort> serialPortChoices() {
  std::vector<App::NamedPort> ports;
  for (const hal::SerialPortInfo& port : hal::listSerialPorts()) ports.push_back({port.name, port.friendlyName});
  return ports;
}

// The width of a text field followed by a square button of one frame height,
// so that the two line up with the fields above and below and leave the label
// its room.
void setFieldWidthBeforeButton() {
  // Holds for the next item only, so the call belongs directly before the field. With an item
  // width of 300, a frame height of 20 and a spacing of 4 the field gets 276, and 276 + 4 + 20 is
  // 300 again.
  ImGui::SetNextItemWidth(ImGui::CalcItemWidth() - ImGui::GetFrameHeight() - ImGui::GetStyle().ItemInnerSpacing.x);
}

std::string fileNameOf(const std::filesystem::path& path) { return path.filename().string(); }

} // namespace

// The editors compare this with the fingerprint stored on opening to tell whether there is input
// that closing would lose.
std::string App::ecuFormFingerprint() const { return ecuFingerprint(ecuForm); }
std::string App::busFormFingerprint() const { return busFingerprint(busForm); }

// Fills the form from a catalogue source, or with the defaults when `source` is null.
void App::openEcuEditor(const CatalogSource* source) {
  ecuForm = source ? ecuFormFor(&source->ecuEntry.name, &source->ecuEntry.config) : ecuFormFor(nullptr, nullptr);
  ecuForm.serialPorts = serialPortChoices();
  // Taken last, from the finished form, so that an editor nobody has typed in does not count as
  // changed.
  ecuForm.fingerprint = ecuFormFingerprint();
}

// Starts from a fresh form, so that texts, an error or a pending request of an earlier use do not
// carry over. `editedName` stays empty for a new bus; for an existing one it names the bus that
// submitting replaces.
void App::openBusEditor(const CatalogSource* source) {
  busForm = BusForm{};
  busForm.open = true;
  if (source) {
    busForm.editedName = source->ecuEntry.name;
    busForm.nameText = source->ecuEntry.name;
    busForm.dbcText = source->bus.dbc.string();
    busForm.interfaceText = source->bus.interface;
    if (source->bus.bitrate) busForm.bitrateText = std::to_string(*source->bus.bitrate);
    if (source->bus.dataBitrate) busForm.dataBitrateText = std::to_string(*source->bus.dataBitrate);
    busForm.fd = source->bus.fd;
  } else {
    // A new bus is offered the interface of the first ECU that has a CAN interface. Bus entries
    // are skipped, and without such an ECU the field keeps its default.
    for (const CatalogSource& other : liveCatalogue) {
      if (other.isBus || other.ecuEntry.config.can.interface.empty()) continue;
      busForm.interfaceText = other.ecuEntry.config.can.interface;
      break;
    }
  }
  busForm.fingerprint = busFormFingerprint();
}

// Puts the settings of a session file into the open editor. A file that does not load is logged
// and leaves the form as it was.
void App::loadEcuFormFromFile(const std::filesystem::path& path) {
  Result<session::SessionConfig> loaded = session::loadConnectionConfigFile(path);
  if (!loaded) {
    log(loaded.error().text(), LogLevel::error);
    return;
  }
  // A name already typed wins over the one in the file.
  const std::string name = ecuForm.nameText.empty() ? loaded.value().name : ecuForm.nameText;
  // Saved because the form is rebuilt below. The edited name keeps "Apply" replacing the same ECU,
  // and the old fingerprint makes the loaded settings count as input that closing would discard.
  const std::string editedName = ecuForm.editedName;
  const std::string fingerprint = ecuForm.fingerprint;
  ecuForm = ecuFormFor(&name, &loaded.value());
  ecuForm.serialPorts = serialPortChoices();
  ecuForm.editedName = editedName;
  ecuForm.fingerprint = fingerprint;
}

// The file dialog ends here; a typed path reaches the same second step when the user leaves the
// field.
void App::chooseEcuA2l(const std::filesystem::path& path) {
  ecuForm.a2lText = path.string();
  takeTransportOfEcuA2l();
}

// Takes the transport settings from the chosen A2L into the form. A path that is no file, a file
// that does not load or a module without XCP data changes nothing but the note.
void App::takeTransportOfEcuA2l() {
  // Cleared before the early returns, or the note of the previous file would stay beside the new
  // path.
  ecuForm.a2lNote.clear();
  const std::filesystem::path path(ecuForm.a2lText);
  std::error_code error;
  // The overload with an error code does not throw, so a half-typed or unreadable path simply ends
  // here.
  if (!std::filesystem::is_regular_file(path, error)) return;
  // Read here, once per choice: a file that does not load is reported by "Add".
  Result<a2l::A2lFile> loaded = a2l::load(path);
  if (!loaded) return;
  const a2l::Module& module = loaded.value().modules.front();
  if (module.xcp) takeA2lTransport(ecuForm, *module.xcp);
}

// Brings the texts into the config, then posts a copy of it, so later typing does not reach the
// running job. An empty `editedName` adds a new ECU, otherwise the named one is replaced.
void App::submitEcuForm() {
  EcuForm& form = ecuForm;
  applyEcuFormTexts(form);
  // A pending id disables the button and the discard question until takeRequestResult sets it back
  // to 0.
  form.requestId = nextRequestId++;
  form.errorText.clear();
  postAddEcu(EcuEntry{form.nameText, form.config}, form.editedName, form.requestId);
}

// Asked in each frame in which the editor is drawn in full, and returns at once while no request
// is pending or its answer is not there yet. For a collapsed editor the answer waits in the map.
void App::takeRequestResult(std::uint64_t& requestId, std::string& error, bool& open) {
  if (requestId == 0) return;
  std::lock_guard lock(shared.mutex);
  auto found = shared.requestResults.find(requestId);
  if (found == shared.requestResults.end()) return;
  error = found->second;
  // Each answer is taken once; setting the id to 0 then enables the button again.
  shared.requestResults.erase(found);
  requestId = 0;
  // Success closes the editor. A failure keeps it open with its input, so that the user can
  // correct it.
  open = !error.empty();
  // The worker published the device set before the answer: the project is
  // never behind what the editor shows.
  takeDeviceSetLocked();
}

// Asks before an editor with changed input closes. It must run in each frame between Begin and End
// of the editor, because the modal is drawn here and its id belongs to that window. With unchanged
// input the window closes without a question.
void App::drawDiscardPopup(bool& windowOpen, bool& popupRequested, bool inputChanged, const char* what) {
  if (!windowOpen && inputChanged) {
    // The close button has already cleared the flag; setting it again keeps the editor alive
    // behind the question.
    windowOpen = true;
    ImGui::OpenPopup("Discard input?");
    popupRequested = false;
  } else if (popupRequested) {
    ImGui::OpenPopup("Discard input?");
    popupRequested = false;
  }
  // EndPopup belongs only to a modal that was begun, hence the return without it.
  if (!ImGui::BeginPopupModal("Discard input?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  ImGui::Text("The input is not taken over: the %s is not added or changed.", what);
  ImGui::Spacing();
  if (ImGui::Button("Discard", ImVec2(120, 0))) {
    // The editor is not drawn from the next frame on, which drops the input. The other button and
    // Escape close only the question.
    windowOpen = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ImGui::Button("Back to the dialog", ImVec2(160, 0)) ||
      ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false))
    ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// A text field with a drop-down of the channels found. The text stays free, so an interface that
// is not plugged in can be entered as well. `channels` belongs to the caller and keeps the list
// between frames.
void App::drawCanInterfaceChooser(std::string& interfaceText, std::vector<CanChannelChoice>& channels) {
  // Sets the ids of the field and the drop-down apart from others in the same window.
  ImGui::PushID("CAN interface");
  setFieldWidthBeforeButton();
  inputString("##interface", interfaceText, 0, "e.g. PCAN_USBBUS1");
  ImGui::SameLine(0, ImGui::GetStyle().ItemInnerSpacing.x);
  if (ImGui::BeginCombo("##channels", nullptr, ImGuiComboFlags_NoPreview)) {
    // True only in the frame in which the list opens, so the adapter is asked once per opening and
    // not in every frame.
    if (ImGui::IsWindowAppearing()) {
      channels.clear();
      Result<std::vector<hal::CanChannelInfo>> listed = hal::pcanAdapter().listChannels();
      if (listed) {
        for (const hal::CanChannelInfo& channel : listed.value()) channels.push_back({channel.name, channel.description});
      } else {
        // A failed listing is kept as an entry without a name, which the loop below shows as grey
        // text that cannot be chosen.
        channels.push_back({{}, listed.error().message});
      }
    }
    if (channels.empty()) ImGui::TextDisabled("no CAN channel found");
    for (const CanChannelChoice& channel : channels) {
      if (channel.name.empty()) {
        ImGui::TextDisabled("%s", channel.description.c_str());
        continue;
      }
      std::string text = channel.name;
      if (!channel.description.empty()) text += "  (" + channel.description + ")";
      if (ImGui::Selectable(text.c_str(), channel.name == interfaceText)) interfaceText = channel.name;
    }
    ImGui::EndCombo();
  }
  ImGui::SameLine(0, ImGui::GetStyle().ItemInnerSpacing.x);
  // The label is drawn by hand, because the drop-down stands between it and the field, whose own
  // label is hidden by "##".
  ImGui::TextUnformatted("CAN interface");
  ImGui::PopID();
}

// Draws the device list and then the two editors. They are drawn outside the list's block, so an
// open editor stays when the list is closed.
void App::drawEcuDialog() {
  if (showEcuDialog) {
    ImGui::SetNextWindowSize(ImVec2(560, 0), ImGuiCond_Appearing);
    if (ImGui::Begin("ECUs and buses###ECUs", &showEcuDialog)) {
      const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV;
      if (ImGui::BeginTable("ecus", 5, flags)) {
        ImGui::TableSetupColumn("Name");
        ImGui::TableSetupColumn("A2L / DBC");
        ImGui::TableSetupColumn("Channel");
        ImGui::TableSetupColumn("CMD/RES");
        ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 110);
        ImGui::TableHeadersRow();
        // Copies: a button's job may replace the catalogue before the next frame.
        const std::vector<CatalogSource> sources = liveCatalogue;
        for (std::size_t i = 0; i < sources.size(); ++i) {
          const CatalogSource& source = sources[i];
          // The buttons have the same label in each row; the row index makes their ids distinct.
          ImGui::PushID(static_cast<int>(i));
          ImGui::TableNextRow();
          ImGui::TableNextColumn();
          // For a bus, too, the name is in `ecuEntry`; it is the key to the state, whose colour
          // the name takes.
          ImGui::TextColored(stateColor(deviceState(ecuStates, source.ecuEntry.name)), "%s",
                             source.ecuEntry.name.c_str());
          ImGui::TableNextColumn();
          ImGui::TextUnformatted(fileNameOf(source.isBus ? source.bus.dbc : source.ecuEntry.config.a2l).c_str());
          ImGui::TableNextColumn();
          ImGui::TextUnformatted(source.link.c_str());
          ImGui::TableNextColumn();
          const std::string ids = transportColumnText(source);
          // Normal text only for an ECU with a CAN interface; buses and ECUs on other transports
          // get it greyed out.
          if (!source.isBus && !source.ecuEntry.config.can.interface.empty()) ImGui::TextUnformatted(ids.c_str());
          else ImGui::TextDisabled("%s", ids.c_str());
          ImGui::TableNextColumn();
          // While a measurement runs, devices can be neither edited nor removed, nor added with
          // the buttons below.
          ImGui::BeginDisabled(measuring);
          if (ImGui::SmallButton("Edit")) {
            if (source.isBus) openBusEditor(&source);
            else openEcuEditor(&source);
          }
          ImGui::SameLine();
          if (ImGui::SmallButton("Remove")) postRemoveEcu(source.ecuEntry.name);
          ImGui::EndDisabled();
          ImGui::PopID();
        }
        ImGui::EndTable();
      }
      ImGui::BeginDisabled(measuring);
      if (ImGui::Button("Add ECU...")) openEcuEditor(nullptr);
      ImGui::SameLine();
      if (ImGui::Button("Add CAN bus (DBC)...")) openBusEditor(nullptr);
      ImGui::EndDisabled();
      ImGui::TextDisabled("ECUs and DBC buses on the same interface share the CAN channel");
    }
    // ImGui needs End even when Begin returned false, so it stands outside the inner block.
    ImGui::End();
  }
  drawBusEditor();
  if (ecuForm.open) drawEcuEditor();
}

// Draws the ECU editor for one frame. The order matters: the close question first, then the
// fields, the worker's answer, and last the button, which depends on both.
void App::drawEcuEditor() {
  EcuForm& form = ecuForm;
  ImGui::SetNextWindowSize(ImVec2(520, 0), ImGuiCond_Appearing);
  // ImGui takes the window's id from the part behind "###", so "Add ECU" and the title with an
  // ECU's name are one window that keeps its place and size.
  const std::string title = (form.editedName.empty() ? std::string("Add ECU") : "ECU " + form.editedName) +
                            "###ecuEditor";
  const bool shown = ImGui::Begin(title.c_str(), &form.open);
  // The close hook of the tests presses the close button after typing.
  if (dialog == "ecu-close" && frameCount == 20) form.open = false;
  // While a request is pending the input has been handed over, so closing then loses nothing and
  // asks nothing.
  const bool changed = form.requestId == 0 && ecuFormFingerprint() != form.fingerprint;
  // Before the return for a collapsed window, so that closing a collapsed editor asks as well.
  drawDiscardPopup(form.open, form.discardPopup, changed, "ECU");
  if (!shown) {
    ImGui::End();
    return;
  }
  // The check box, lists and number fields further down write into this config directly. The text
  // fields keep their strings, which are brought into it on submitting.
  session::SessionConfig& config = form.config;
  inputString("Name", form.nameText, 0, "from the A2L MODULE");

  setFieldWidthBeforeButton();
  inputString("##a2l", form.a2lText);
  // A typed path counts as chosen once the user leaves the field.
  if (ImGui::IsItemDeactivatedAfterEdit()) takeTransportOfEcuA2l();
  ImGui::SameLine(0, ImGui::GetStyle().ItemInnerSpacing.x);
  // The choice arrives in a later frame, so the callback captures `this` and not the local
  // references.
  if (ImGui::Button("...##a2l", ImVec2(ImGui::GetFrameHeight(), ImGui::GetFrameHeight())))
    fileDialog.open("Select A2L file", FileDialog::Mode::Open, std::filesystem::path(form.a2lText), {".a2l"},
                    [this](const std::filesystem::path& chosen) { chooseEcuA2l(chosen); });
  ImGui::SameLine(0, ImGui::GetStyle().ItemInnerSpacing.x);
  ImGui::TextUnformatted("A2L file");

  // The order is the meaning of `form.transport`: 0 is CAN, 1 is UDP and 2 is serial, as the
  // branches below expect.
  const char* transports[] = {"XCP on CAN", "XCP on UDP/IP", "XCP on serial (with text console)"};
  ImGui::Combo("Transport", &form.transport, transports, 3);
  if (!form.a2lNote.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, kHintColour);
    ImGui::TextWrapped("%s", form.a2lNote.c_str());
    ImGui::PopStyleColor();
  }

  if (form.transport == 0) {
    drawCanInterfaceChooser(form.interfaceText, canChannels);
    inputString("Bitrate [bit/s]", form.bitrateText, 0, "from the A2L");
    inputString("CMD CAN-ID", form.cmdIdText, 0, "from the A2L");
    inputString("RES CAN-ID", form.resIdText, 0, "from the A2L");
    // TextWrapped has no colour argument, so the grey is pushed around it; each push needs its
    // pop.
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextWrapped("%s", canFdNote(form.config.can).c_str());
    ImGui::PopStyleColor();
  } else if (form.transport == 1) {
    inputString("Host", form.hostText, 0, "from the A2L (ADDRESS)");
    inputString("Port", form.portText, 0, "from the A2L, else 5555");
  } else {
    setFieldWidthBeforeButton();
    inputString("##serialPort", form.serialPortText, 0, "/dev/ttyUSB0");
    ImGui::SameLine(0, ImGui::GetStyle().ItemInnerSpacing.x);
    if (ImGui::BeginCombo("##ports", nullptr, ImGuiComboFlags_NoPreview)) {
      // Read again when the list opens, so an adapter plugged in after the editor was opened
      // appears.
      if (ImGui::IsWindowAppearing()) form.serialPorts = serialPortChoices();
      if (form.serialPorts.empty()) ImGui::TextDisabled("no USB serial port found");
      for (const NamedPort& port : form.serialPorts) {
        std::string text = port.name;
        if (!port.description.empty()) text += "  (" + port.description + ")";
        if (ImGui::Selectable(text.c_str(), port.name == form.serialPortText)) form.serialPortText = port.name;
      }
      ImGui::EndCombo();
    }
    ImGui::SameLine(0, ImGui::GetStyle().ItemInnerSpacing.x);
    ImGui::TextUnformatted("Port");
    inputString("Baud rate", form.baudText, 0, "from the A2L, else 115200");
    inputString("Reset delay [ms]", form.resetDelayText, 0, "2000");
    ImGui::SameLine();
    ImGui::TextDisabled("(?)");
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("Opening the port resets an Arduino Nano (DTR); its boot loader runs\n"
                        "about 1-2 s before the firmware answers. 0 for boards without reset.\n"
                        "Disconnect releases the port, e.g. for flashing the firmware.");
  }

  ImGui::Checkbox("Use SHORT_UPLOAD", &config.xcp.useShortUpload);
  ImGui::SameLine();
  ImGui::TextDisabled("(off for the TKR)");
  // The index is cast to and from ReconnectPolicy, so the texts must stand in the order of its
  // values.
  const char* policies[] = {"abort", "retry", "retry forever"};
  int policy = static_cast<int>(config.reconnect.policy);
  if (ImGui::Combo("Reconnect", &policy, policies, 3))
    config.reconnect.policy = static_cast<session::ReconnectPolicy>(policy);
  ImGui::InputInt("Reconnect attempts", &config.reconnect.attempts, 1, 100);
  // Stored as a fraction and shown in percent: 80 on the slider is 0.8 in the config. It is
  // written back only on a change, since the way through float could otherwise alter the value and
  // make an untouched form look edited.
  float load = static_cast<float>(config.daq.maxBusLoad * 100.0);
  if (ImGui::SliderFloat("Max. bus load [%]", &load, 5.0f, 100.0f, "%.0f")) config.daq.maxBusLoad = load / 100.0;
  // Edited in a copy, so that only the clamped value reaches the config.
  int event = config.daq.defaultEvent;
  if (ImGui::InputInt("Default DAQ event", &event, 1, 100))
    config.daq.defaultEvent = clampedEvent(event);

  // Before the error text and the button, so that both already show the answer in the frame in
  // which it arrives.
  takeRequestResult(form.requestId, form.errorText, form.open);
  if (!form.errorText.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, kErrorColour);
    ImGui::TextWrapped("%s", form.errorText.c_str());
    ImGui::PopStyleColor();
  }

  // An empty hint means that the form can be submitted; otherwise it stands beside the disabled
  // button as the reason.
  const std::string hint = ecuFormHint(form);
  ImGui::BeginDisabled(!hint.empty() || form.requestId != 0);
  if (ImGui::Button(form.editedName.empty() ? "Add" : "Apply")) submitEcuForm();
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (form.requestId != 0) ImGui::TextDisabled("adding...");
  else if (!hint.empty()) ImGui::TextColored(kHintColour, "%s", hint.c_str());
  ImGui::SameLine();
  if (ImGui::Button("Load session file..."))
    fileDialog.open("Load session configuration", FileDialog::Mode::Open, std::filesystem::path(form.a2lText),
                    {".json"}, [this](const std::filesystem::path& chosen) { loadEcuFormFromFile(chosen); });
  ImGui::End();
}

// The bus editor, built like drawEcuEditor, with the same order of close question, fields, answer
// and button.
void App::drawBusEditor() {
  BusForm& form = busForm;
  if (!form.open) return;
  ImGui::SetNextWindowSize(ImVec2(520, 0), ImGuiCond_Appearing);
  const std::string title =
      (form.editedName.empty() ? std::string("Add CAN bus (DBC)") : "CAN bus " + form.editedName) + "###busEditor";
  const bool shown = ImGui::Begin(title.c_str(), &form.open);
  // As in the ECU editor, a pending request suppresses the question.
  const bool changed = form.requestId == 0 && busFormFingerprint() != form.fingerprint;
  drawDiscardPopup(form.open, form.discardPopup, changed, "bus");
  if (!shown) {
    ImGui::End();
    return;
  }
  ImGui::TextWrapped("Passive: the messages of the DBC are decoded and recorded during every measurement; "
                     "nothing is sent.");
  inputString("Name", form.nameText, 0, "from the DBC file name");
  setFieldWidthBeforeButton();
  inputString("##dbc", form.dbcText);
  ImGui::SameLine(0, ImGui::GetStyle().ItemInnerSpacing.x);
  // The callback runs after this frame and therefore writes to the member `busForm`.
  if (ImGui::Button("...##dbc", ImVec2(ImGui::GetFrameHeight(), ImGui::GetFrameHeight())))
    fileDialog.open("Select DBC file", FileDialog::Mode::Open, std::filesystem::path(form.dbcText), {".dbc"},
                    [this](const std::filesystem::path& chosen) { busForm.dbcText = chosen.string(); });
  ImGui::SameLine(0, ImGui::GetStyle().ItemInnerSpacing.x);
  ImGui::TextUnformatted("DBC file");

  // Both editors pass the same channel list; each opening of either drop-down fills it anew.
  drawCanInterfaceChooser(form.interfaceText, canChannels);
  // Offers the CAN interfaces already in use as buttons, so that the bus can share a channel.
  // Links that begin with "udp:" or "serial:" are no CAN interfaces, and each remaining one
  // appears once: two devices on PCAN_USBBUS1 give one button.
  std::vector<std::string> offered;
  for (const CatalogSource& source : liveCatalogue) {
    const std::string& link = source.link;
    if (link.empty() || link.rfind("udp:", 0) == 0 || link.rfind("serial:", 0) == 0) continue;
    if (std::find(offered.begin(), offered.end(), link) != offered.end()) continue;
    offered.push_back(link);
    ImGui::SameLine();
    if (ImGui::SmallButton(link.c_str())) form.interfaceText = link;
  }
  inputString("Bitrate [bit/s]", form.bitrateText, 0, "keep the current setting");
  ImGui::Checkbox("CAN FD", &form.fd);
  // Unticking CAN FD only hides the field; its text is kept and returns when the box is ticked
  // again.
  if (form.fd) inputString("Data bitrate [bit/s]", form.dataBitrateText, 0, "keep the current setting");

  takeRequestResult(form.requestId, form.errorText, form.open);
  if (!form.errorText.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, kErrorColour);
    ImGui::TextWrapped("%s", form.errorText.c_str());
    ImGui::PopStyleColor();
  }
  const std::string hint = busFormHint(form);
  // Disabled during a request too, so that a second click cannot post the same bus twice.
  ImGui::BeginDisabled(!hint.empty() || form.requestId != 0);
  if (ImGui::Button(form.editedName.empty() ? "Add" : "Apply")) {
    // The id is set before posting, and the entry is built from the form at this moment; the
    // answer comes back through takeRequestResult above in a later frame.
    form.requestId = nextRequestId++;
    form.errorText.clear();
    postAddBus(busEntryFromForm(form), form.editedName, form.requestId);
  }
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (form.requestId != 0) ImGui::TextDisabled("adding...");
  else if (!hint.empty()) ImGui::TextColored(kHintColour, "%s", hint.c_str());
  ImGui::End();
}

} // namespace q7::gui
