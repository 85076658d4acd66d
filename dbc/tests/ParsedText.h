#pragma once

#include <string>

#include "dbc/DbcReader.h"

namespace q7::dbc {

// The database of a DBC text the test expects to read; empty, with the test
// failed, when it does not.
Database parseOk(const std::string& text);
// The message of a DBC text the test expects to be refused (an invalid
// argument, with no system error behind it), or "(no error)".
std::string parseError(const std::string& text);

} // namespace q7::dbc
