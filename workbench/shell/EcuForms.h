#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "a2l/Model.h"
#include "workbench/shell/App.h"

namespace q7::gui {

// The number of a text field: decimal, "0x" hexadecimal or "0" octal, with
// blanks around it. Anything else (a unit such as "500k", a sign, a value past
// 32 bits) is none, never a wrapped or cut number.
std::optional<std::uint32_t> parseUnsigned(const std::string& text);

// The first reason the ECU editor's input cannot be taken over; empty when none.
std::string ecuFormHint(const App::EcuForm& form);
// The first reason the bus editor's input cannot be taken over; empty when none.
std::string busFormHint(const App::BusForm& form);

// The form's texts written into its configuration, as "Add"/"Apply" takes them.
void applyEcuFormTexts(App::EcuForm& form);
// The bus the bus editor's input describes.
BusEntry busEntryFromForm(const App::BusForm& form);

// A fresh ECU form for the source (null: a new ECU), the serial ports left empty.
App::EcuForm ecuFormFor(const std::string* name, const session::SessionConfig* config);

// The transport the A2L offers first of those the editor has (CAN, UDP/IP,
// serial) selected, with what the A2L gives for it filled in; other fields
// and a file without such a transport leave the form as it is, and one that
// offers only XCP on TCP/IP gets the form's note saying so.
void takeA2lTransport(App::EcuForm& form, const a2l::IfDataXcp& xcp);

// What the editor, which has no CAN FD fields, says under the CAN fields:
// how the ECU is connected, and for a classic one how an ECU on CAN FD is.
std::string canFdNote(const session::CanSettings& can);

// The "CMD/RES" column of the ECU list: the CAN identifiers ("A2L" for one
// the A2L file gives), else the ECU's transport, or the bus's kind.
std::string transportColumnText(const CatalogSource& source);

// The "Default DAQ event" as typed, within the 16 bits of an event number.
std::uint16_t clampedEvent(int typed);

std::string ecuFingerprint(const App::EcuForm& form);
std::string busFingerprint(const App::BusForm& form);

} // namespace q7::gui
