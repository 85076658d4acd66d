#pragma once

#include <cstdint>

namespace q7::platform {

// A file that another program cuts short under a read-only shared mapping
// leaves pages with no file behind them: a read there raises SIGBUS, which
// ends the process. While a range is guarded, such a read finds a page of
// zeros instead (the readers of mapped files take zeros for no data), and
// the range is marked as cut. SIGBUS outside every guarded range goes to
// the handler there was before. Guarding is cheap; a full table of ranges
// leaves a range unguarded (-1).
int guardMappedRange(const void* data, std::uint64_t size);
void unguardMappedRange(int slot);
// A read in the range found no file behind a page since it was guarded.
bool mappedRangeCut(int slot);

} // namespace q7::platform
