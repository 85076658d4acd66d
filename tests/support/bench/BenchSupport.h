#pragma once
// What the benchmark programs share: the memory figures of this process, and
// (from tests/support) the temporary folder of a run.
#include "tests/support/TempDir.h"

namespace q7::bench {

using q7::test::TempDir;

// A kB field of /proc/self/status ("VmRSS", "VmHWM"); -1 when it is missing.
long statusKb(const char* field);

} // namespace q7::bench
