/*
 * Carries ECU and bus settings between configurations and the editors' text fields. ecuFormFor
 * writes a configuration out as texts, and takeA2lTransport may then replace some of them with
 * what an A2L file gives. The hints check the texts, and applyEcuFormTexts and busEntryFromForm
 * parse them into a configuration. parseUnsigned gives none for blank and for malformed text
 * alike, so the hints have to be asked first: applying reports nothing. The transport numbers are
 * 0 for CAN, 1 for UDP and 2 for serial.
 */
#include "workbench/shell/EcuForms.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/Strtoul32.h"
#include "workbench/shell/FullPath.h"

namespace q7::gui {

namespace {

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// False when no character follows `from`, so a bare prefix is no number. Bases up to 10 compare
// against '0' + base: base 8 accepts '0' to '7'.
bool allDigitsOf(const std::string& text, std::size_t from, int base) {
  if (from >= text.size()) return false;
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    const bool digit = base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                                  : c >= '0' && c < static_cast<char>('0' + base);
    if (!digit) return false;
  }
  return true;
}

// The longest text, 0xFFFFFFFF with its terminator, takes 11 of the 16 bytes. parseUnsigned reads
// the result back as the same value, and the empty text as none.
std::string hexText(const std::optional<std::uint32_t>& value) {
  if (!value) return {};
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", *value);
  return text;
}

std::string decimalText(const std::optional<std::uint32_t>& value) {
  return value ? std::to_string(*value) : std::string();
}

// The hint for a number field whose text is given but is no number.
std::string numberHint(const char* field, const std::string& text) {
  if (text.find_first_not_of(" \t\r\n\v\f") == std::string::npos || parseUnsigned(text)) return {};
  return std::string(field) + ": \"" + text + "\" is not a whole number of 32 bits";
}

std::string canIdHint(const char* field, const std::string& text) {
  std::string hint = numberHint(field, text);
  if (!hint.empty()) return hint;
  // Example: 0x20000000 has bit 29 set and is refused, while 0x80000123 passes as an extended
  // identifier.
  const std::optional<std::uint32_t> id = parseUnsigned(text);
  // Bit 31 marks an extended identifier; bits 29 and 30 belong to no identifier.
  if (id && (*id & 0x60000000u) != 0) return std::string(field) + ": " + hexText(id) + " has bits above 29";
  return {};
}

std::string join(std::initializer_list<std::string> items) {
  std::string text;
  // A flag instead of a test for empty text: a leading empty item must still get its separator, so
  // {"", "x"} gives "\nx" and differs from {"x"}.
  bool first = true;
  for (const std::string& item : items) {
    if (!first) text += '\n';
    first = false;
    text += item;
  }
  return text;
}

// The only way to an ECU on CAN FD: the editor has no fields for it.
constexpr const char* kCanFdWay = "For CAN FD, load a session file whose \"can\" object has \"fd\": true and "
                                  "\"dataBitrate\" (Load session file..., or orvane-cli -c FILE)";

} // namespace

std::optional<std::uint32_t> parseUnsigned(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  const std::string number = text.substr(begin, end - begin);
  if (number.empty()) return std::nullopt;
  bool whole = false;
  // The size test sends a bare "0x" to the octal branch, where 'x' fails. "0" is octal zero, "010"
  // is 8 and "08" is none.
  if (number.size() > 2 && number[0] == '0' && (number[1] == 'x' || number[1] == 'X')) whole = allDigitsOf(number, 2, 16);
  else if (number[0] == '0') whole = allDigitsOf(number, 0, 8);
  else whole = allDigitsOf(number, 0, 10);
  if (!whole) return std::nullopt;
  const platform::Strtoul32 parsed = platform::strtoul32(number, 0);
  if (!parsed.anyDigit || parsed.overflow) return std::nullopt;
  return parsed.value;
}

std::string ecuFormHint(const App::EcuForm& form) {
  if (form.a2lText.empty()) return "the A2L file is needed";
  if (form.transport == 0 && form.interfaceText.empty()) return "choose a CAN channel";
  if (form.transport == 2 && form.serialPortText.empty()) return "choose a serial port";
  // Each transport's fields only: what is typed for another stays unused.
  if (form.transport == 0) {
    for (const std::string& hint : {canIdHint("CMD CAN-ID", form.cmdIdText),
                                    canIdHint("RES CAN-ID", form.resIdText), numberHint("Bitrate", form.bitrateText)})
      if (!hint.empty()) return hint;
  }
  if (form.transport == 1) {
    std::string hint = numberHint("Port", form.portText);
    if (!hint.empty()) return hint;
    // None here means a blank field, since malformed text has returned above. 70000 fits 32 bits
    // and passes numberHint, so the range needs its own test.
    const std::optional<std::uint32_t> port = parseUnsigned(form.portText);
    if (port && *port > 65535) return "Port: " + std::to_string(*port) + " is above 65535";
  }
  if (form.transport == 2) {
    for (const std::string& hint : {numberHint("Baud rate", form.baudText),
                                    numberHint("Reset delay", form.resetDelayText)})
      if (!hint.empty()) return hint;
  }
  return {};
}

std::string busFormHint(const App::BusForm& form) {
  if (form.dbcText.empty()) return "the DBC file is needed";
  if (form.interfaceText.empty()) return "choose a CAN channel";
  std::string hint = numberHint("Bitrate", form.bitrateText);
  if (hint.empty() && form.fd) hint = numberHint("Data bitrate", form.dataBitrateText);
  return hint;
}

// Overwrites the fields that have a text and leaves others in form.config, such as can.fd, as
// loaded. Call it after ecuFormHint returned empty, or malformed numbers become none without a
// message.
void applyEcuFormTexts(App::EcuForm& form) {
  session::SessionConfig& config = form.config;
  // In full, so that an error names where it was looked for.
  config.a2l = fullPath(std::filesystem::path(form.a2lText));
  // At most one of interface, host and serial port stays filled. ecuFormFor and
  // transportColumnText tell the transport from these names, so a leftover one could show the
  // wrong transport.
  config.can.interface = form.transport == 0 ? form.interfaceText : std::string();
  config.udp.host = form.transport == 1 ? form.hostText : std::string();
  config.serial.port = form.transport == 2 ? form.serialPortText : std::string();
  config.serial.baudrate.reset();
  if (form.transport == 2) {
    const std::optional<std::uint32_t> baud = parseUnsigned(form.baudText);
    if (baud && *baud != 0) config.serial.baudrate = baud;
  }
  // Blank gives 2000 ms, whichever transport is selected.
  config.serial.resetDelayMs = parseUnsigned(form.resetDelayText).value_or(2000);
  config.udp.port.reset();
  if (form.transport == 1) {
    // The hint refuses ports above 65535, so nothing is cut here.
    const std::optional<std::uint32_t> port = parseUnsigned(form.portText);
    if (port && *port <= 65535) config.udp.port = static_cast<std::uint16_t>(*port);
  }
  // Unlike the channel name, these are kept for every transport, so switching to UDP does not lose
  // them. A blank identifier becomes none, which transportColumnText shows as "A2L" for a CAN ECU.
  config.can.cmdId = parseUnsigned(form.cmdIdText);
  config.can.resId = parseUnsigned(form.resIdText);
  config.can.bitrate = parseUnsigned(form.bitrateText);
}

BusEntry busEntryFromForm(const App::BusForm& form) {
  BusEntry entry;
  entry.name = form.nameText;
  entry.dbc = fullPath(std::filesystem::path(form.dbcText));
  entry.interface = form.interfaceText;
  entry.bitrate = parseUnsigned(form.bitrateText);
  entry.fd = form.fd;
  if (form.fd) entry.dataBitrate = parseUnsigned(form.dataBitrateText);
  return entry;
}

App::EcuForm ecuFormFor(const std::string* name, const session::SessionConfig* config) {
  App::EcuForm form;
  form.open = true;
  // Both pointers are needed to edit; with either one null the texts below come from a default
  // configuration.
  if (name && config) {
    form.editedName = *name;
    form.nameText = *name;
    form.config = *config;
  } else {
    form.config.xcp.useShortUpload = true;
  }
  const session::SessionConfig& c = form.config;
  form.a2lText = c.a2l.string();
  form.interfaceText = c.can.interface;
  form.cmdIdText = hexText(c.can.cmdId);
  form.resIdText = hexText(c.can.resId);
  form.bitrateText = decimalText(c.can.bitrate);
  form.hostText = c.udp.host;
  form.portText = c.udp.port ? std::to_string(*c.udp.port) : std::string();
  form.serialPortText = c.serial.port;
  form.baudText = decimalText(c.serial.baudrate);
  form.resetDelayText = std::to_string(c.serial.resetDelayMs);
  // The transport follows from which names are filled, CAN first. With none filled, an existing
  // ECU is taken as UDP (1) and a new one as CAN (0).
  if (!c.can.interface.empty()) form.transport = 0;
  else if (!c.serial.port.empty()) form.transport = 2;
  else if ((name && config) || !c.udp.host.empty()) form.transport = 1;
  else form.transport = 0;
  return form;
}

void takeA2lTransport(App::EcuForm& form, const a2l::IfDataXcp& xcp) {
  using Kind = a2l::XcpTransportKind;
  // XCP on TCP/IP is no transport of ours: the next one is offered.
  const auto offered = std::find_if(xcp.transports.begin(), xcp.transports.end(),
                                    [](Kind kind) { return kind != Kind::tcpIp; });
  // Cleared before the early return, so a note about a previous file cannot outlive it.
  form.a2lNote.clear();
  if (offered == xcp.transports.end()) {
    if (!xcp.transports.empty())
      form.a2lNote = "the A2L file offers only XCP_ON_TCP_IP, and XCP on TCP/IP is not supported: "
                     "choose the transport by hand";
    return;
  }
  switch (*offered) {
    case Kind::can:
      form.transport = 0;
      if (xcp.can) {
        // Tested first because hexText of none is empty and would wipe what was typed.
        if (xcp.can->canIdMaster) form.cmdIdText = hexText(xcp.can->canIdMaster);
        if (xcp.can->canIdSlave) form.resIdText = hexText(xcp.can->canIdSlave);
        if (xcp.can->baudrate) form.bitrateText = decimalText(xcp.can->baudrate);
        // Either field marks CAN FD. A configuration that already has fd set needs no note.
        if ((xcp.can->maxDlc || xcp.can->canFdDataTransferBaudrate) && !form.config.can.fd)
          form.a2lNote = "the A2L file describes XCP on CAN FD, which this editor connects as classic CAN: " +
                         std::string(kCanFdWay);
      }
      break;
    case Kind::udpIp:
      form.transport = 1;
      // A later TCP/IP block of the file holds the address record instead.
      if (xcp.ip && !xcp.ip->tcp) {
        if (!xcp.ip->host.empty()) form.hostText = xcp.ip->host;
        form.portText = std::to_string(xcp.ip->port);
      }
      break;
    case Kind::sxi:
      form.transport = 2;
      if (xcp.sxi && xcp.sxi->baudrate) form.baudText = decimalText(xcp.sxi->baudrate);
      break;
    case Kind::tcpIp: break;
  }
}

std::string canFdNote(const session::CanSettings& can) {
  if (!can.fd) return std::string("Classic CAN. ") + kCanFdWay;
  if (can.dataBitrate)
    return "CAN FD, data bit rate " + std::to_string(*can.dataBitrate) + " bit/s, as the session file gave it";
  return "CAN FD, the data phase at the bit rate, as the session file gave it";
}

std::string transportColumnText(const CatalogSource& source) {
  if (source.isBus) return "DBC (passive)";
  const session::SessionConfig& config = source.ecuEntry.config;
  // Same precedence as in ecuFormFor. With a cmdId of 0x640 and no resId the column reads
  // "0x640/A2L".
  if (!config.can.interface.empty()) {
    const auto id = [](const std::optional<std::uint32_t>& value) { return value ? hexText(value) : "A2L"; };
    return id(config.can.cmdId) + "/" + id(config.can.resId);
  }
  if (!config.serial.port.empty()) return "serial";
  return "UDP";
}

// Clamped before the cast, which would wrap: 70000 gives 65535, not 4464, and -1 gives 0.
std::uint16_t clampedEvent(int typed) { return static_cast<std::uint16_t>(std::clamp(typed, 0, 65535)); }

// Puts the editor's inputs into one text, those without a text field taken from form.config. An
// input added to the form has to be listed here too, or two forms that differ in it give the same
// text.
std::string ecuFingerprint(const App::EcuForm& form) {
  const session::SessionConfig& c = form.config;
  char load[64];
  std::snprintf(load, sizeof load, "%f", c.daq.maxBusLoad);
  return join({form.nameText, form.a2lText, std::to_string(form.transport), form.interfaceText, form.bitrateText,
               form.cmdIdText, form.resIdText, form.hostText, form.portText, form.serialPortText, form.baudText,
               form.resetDelayText, c.xcp.useShortUpload ? "1" : "0",
               std::to_string(static_cast<int>(c.reconnect.policy)), std::to_string(c.reconnect.attempts), load,
               std::to_string(c.daq.defaultEvent)});
}

std::string busFingerprint(const App::BusForm& form) {
  return join({form.nameText, form.dbcText, form.interfaceText, form.bitrateText, form.fd ? "1" : "0",
               form.dataBitrateText});
}

} // namespace q7::gui
