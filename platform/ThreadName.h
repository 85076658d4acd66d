#pragma once

#include <string>

namespace q7::platform {

// The name the system can hold (15 bytes): a longer "rx-PCAN_..." first loses
// the "PCAN_" after "rx-", then any name is cut to 15 bytes.
std::string shortThreadName(const char* name);

// Names the calling thread; failures are ignored.
void setThreadName(const char* name);

} // namespace q7::platform
