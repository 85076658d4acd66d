/*
 * Turns the resident page count, the second number in statm, into bytes; an unreadable file gives
 * 0.
 */
#include "tests/support/ResidentMemory.h"

#include <fstream>

#include <unistd.h>

namespace q7::test {

std::int64_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t size = 0;
  std::int64_t resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

} // namespace q7::test
