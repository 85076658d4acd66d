#include "tests/support/bench/BenchSupport.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace q7::bench {

long statusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

} // namespace q7::bench
