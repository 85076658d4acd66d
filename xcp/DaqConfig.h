#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Result.h"
#include "xcp/DaqInfo.h"
#include "xcp/DaqPlanner.h"
#include "xcp/Master.h"

namespace q7::xcp {

// Reads the slave's DAQ capabilities and event channels (with their names).
Result<DaqInfo> queryDaqInfo(Master& master);

// The ODT entry whose WRITE_DAQ the slave refused, for a caller that names
// its signal.
struct RefusedEntry {
  std::size_t list = 0; // index into the lists
  std::size_t odt = 0;
  std::size_t entry = 0;
};

// What the slave had no room for when it refused an allocation with
// ERR_MEMORY_OVERFLOW.
enum class DaqShortage : std::uint8_t { none, lists, odts, entries };

// Loads the plan's lists into the slave, from FREE_DAQ to selecting every
// list; returns the first PID of each list. A refused WRITE_DAQ fills
// `refused`, when given. A failure that is the slave's lack of room sets
// *shortage (when given), else it is set to none.
Result<std::vector<std::uint8_t>> configureDaq(Master& master, const std::vector<DaqList>& lists,
                                               const DaqInfo& info, std::optional<RefusedEntry>* refused = nullptr,
                                               DaqShortage* shortage = nullptr);

// START_STOP_SYNCH: start the selected lists / stop all lists.
Result<void> startDaq(Master& master);
Result<void> stopDaq(Master& master);

std::uint64_t odtCount(const std::vector<DaqList>& lists);

// Text from a slave made safe to keep and show: cut at the first NUL; bytes
// that are not UTF-8 and control characters become U+FFFD.
std::string sanitizeSlaveText(std::string_view bytes);

} // namespace q7::xcp
