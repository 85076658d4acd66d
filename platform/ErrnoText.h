#pragma once

#include <string>

namespace q7::platform {

// The system's text for an errno value, without a trailing line break or full
// stop. A number the C library has no text for (glibc's "Unknown error N")
// gives "error N", so messages never claim to know what went wrong.
std::string errnoText(int errnum);

} // namespace q7::platform
