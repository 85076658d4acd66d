#pragma once
#include <string>

#include "session/SessionConfig.h"

namespace q7::session {

// An ECU as a project keeps it: its name and its connection configuration.
struct EcuEntry {
  std::string name;
  SessionConfig config;
};

} // namespace q7::session
